// Note names: NoteToFrequency's grammar and rounding, and the current octaves that
// SetNote and SetAMNote keep for the main tone and for each partial slot.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "RecordingOutput.h"
#include "ZTone.h"

using namespace std::literals;

namespace {

struct TNoteCase {
  std::string_view text;
  int32_t octaveBefore;
  int32_t hertz;        // 0: refused
  int32_t octaveAfter;  // what NoteToFrequency writes back
};

// Octave 4 runs A, A#, B, C, ... G#; the C of an octave lies above its A.
const TNoteCase kNotes[] = {
    // Octave 4, every semitone, sharps and flats spelt both ways.
    {"A", 4, 440, 4},       {"A#", 4, 466, 4},    {"B", 4, 494, 4},    {"C", 4, 523, 4},
    {"C#", 4, 554, 4},      {"D", 4, 587, 4},     {"D#", 4, 622, 4},   {"E", 4, 659, 4},
    {"F", 4, 698, 4},       {"F#", 4, 740, 4},    {"G", 4, 784, 4},    {"G#", 4, 831, 4},
    {"a+", 4, 466, 4},      {"B-", 4, 466, 4},    {"D-", 4, 554, 4},   {"E-", 4, 622, 4},
    {"G-", 4, 740, 4},      {"C+", 4, 554, 4},    {"f#", 4, 740, 4},
    // Case, trimming of characters 0..32 at both ends.
    {"a", 4, 440, 4},       {" O4A ", 2, 440, 4}, {"\t\r\nA\x01", 4, 440, 4},
    {"\0A\0"sv, 4, 440, 4}, {"\x1f o4a \x20", 7, 440, 4},
    // A flat on A reaches G# of the octave below, and moves the octave with it.
    {"A-", 4, 415, 3},      {"A-", 9, 13290, 8},  {"O1A-", 4, 52, 0},
    // Octave prefixes.
    {"O5C", 4, 1047, 5},    {"o2g+", 4, 208, 2},  {"O0A", 9, 28, 0},
    {"<A", 4, 220, 3},      {"<<<<<A", 2, 28, 0}, {">>>>>>>>>>A", 4, 14080, 9},
    {">>D-", 4, 2217, 6},   {"<><E", 4, 330, 3},  {"<>A", 0, 55, 1},
    // The top of the range: D# of octave 9 is the highest note accepted.
    {"O9D#", 4, 19912, 9},  {"O9E-", 4, 19912, 9},
    // Valid notes above 20000 Hz are refused but still carry their octave back.
    {"O9E", 4, 0, 9},       {"O9G#", 4, 0, 9},    {">E", 8, 0, 9},
    // Note numbers: the octave is neither used nor changed.
    {"N48", 4, 440, 4},     {"N48", 7, 440, 7},   {"N0", 4, 28, 4},    {"N114", 2, 19912, 2},
    {"N$30", 4, 440, 4},    {"NX30", 4, 440, 4},  {"n0x30", 4, 440, 4}, {"N$72", 4, 19912, 4},
    {"N 48", 4, 440, 4},    {"N   +48", 4, 440, 4}, {"N+0", 4, 28, 4},  {"N048", 4, 440, 4},
    {"N000000000000000000000000000048", 4, 440, 4},
    {"N115", 4, 0, 4},      {"N121", 3, 0, 3},    {"N$79", 4, 0, 4},
    // Refused note numbers.
    {"N", 4, 0, 4},         {"N122", 4, 0, 4},    {"N$7A", 4, 0, 4},   {"N-1", 4, 0, 4},
    {"N-$1", 4, 0, 4},      {"N$", 4, 0, 4},      {"N0X", 4, 0, 4},    {"NX", 4, 0, 4},
    {"N4 8", 4, 0, 4},      {"N48A", 4, 0, 4},    {"N+", 4, 0, 4},     {"N+-4", 4, 0, 4},
    {"N\t48", 4, 0, 4},     {"N48.0", 4, 0, 4},   {"N$G", 4, 0, 4},    {"NN48", 4, 0, 4},
    {"N99999999999999999999999", 4, 0, 4},        {"N4294967344", 4, 0, 4},
    {"N$FFFFFFFFFFFFFFFFFFFF", 4, 0, 4},          {"N-99999999999999999999", 4, 0, 4},
    // Refused letter notes: nothing changes the octave.
    {"", 4, 0, 4},          {"   ", 4, 0, 4},     {"O", 4, 0, 4},      {"OA", 4, 0, 4},
    {"O4", 2, 0, 2},        {">", 4, 0, 4},       {"<<", 4, 0, 4},     {"H", 4, 0, 4},
    {"O4H", 2, 0, 2},       {"B#", 4, 0, 4},      {"E+", 4, 0, 4},     {"C-", 4, 0, 4},
    {"F-", 4, 0, 4},        {"A-", 0, 0, 0},      {"O0A-", 4, 0, 4},   {"<<<<<A-", 4, 0, 4},
    {"A##", 4, 0, 4},       {"A#-", 4, 0, 4},     {"Db", 4, 0, 4},     {"O4 A", 2, 0, 2},
    {"A #", 4, 0, 4},       {"O10A", 4, 0, 4},    {"<O4A", 4, 0, 4},   {"O4<A", 2, 0, 2},
    {"O4O4A", 2, 0, 2},     {"AA", 4, 0, 4},      {"A\x7f", 4, 0, 4},  {"A\xa0", 4, 0, 4},
    {"\xe1", 4, 0, 4},      {"A\0B"sv, 4, 0, 4},  {"+A", 4, 0, 4},     {"-A", 4, 0, 4},
};

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) {
      out += c;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
      out += buffer;
    }
  }
  return "\"" + out + "\"";
}

// "O4C#", "N48": a letter, a number and what follows it.
std::string Numbered(char letter, int number, const char* rest = "") {
  std::string text(1, letter);
  text += std::to_string(number);
  text += rest;
  return text;
}

}  // namespace

TEST(NoteToFrequency, ExamplesTable) {
  for (const TNoteCase& c : kNotes) {
    SCOPED_TRACE(Printable(c.text) + " from octave " + std::to_string(c.octaveBefore));
    int32_t octave = c.octaveBefore;
    EXPECT_EQ(NoteToFrequency(c.text, octave), c.hertz);
    EXPECT_EQ(octave, c.octaveAfter);
  }
}

// SetNote takes the same notes, but keeps its octave when the note is refused, also
// when the note was valid and only its frequency too high.
TEST(SetNote, ExamplesTable) {
  TRecordingOutput output;
  for (const TNoteCase& c : kNotes) {
    SCOPED_TRACE(Printable(c.text) + " from octave " + std::to_string(c.octaveBefore));
    TZTone tone;
    ASSERT_NE(tone.SetNote(Numbered('O', c.octaveBefore, "C#")), 0);
    ASSERT_EQ(tone.Octave(), c.octaveBefore);
    tone.SetFrequency(1234);
    EXPECT_EQ(tone.SetNote(c.text), c.hertz);
    EXPECT_EQ(tone.Frequency(), c.hertz != 0 ? c.hertz : 1234);
    EXPECT_EQ(tone.Octave(), c.hertz != 0 ? c.octaveAfter : c.octaveBefore);
    for (int32_t slotOctave : tone.AMOctaves()) EXPECT_EQ(slotOctave, 4);
  }
}

TEST(NoteToFrequency, EveryNoteNumberRoundsToNearestHertz) {
  // Exact halves fall only on octaves of 440: n = 0 gives 27.5, rounded up.
  std::set<int32_t> seen;
  int32_t previous = 0;
  for (int n = 0; n <= 121; ++n) {
    SCOPED_TRACE(Numbered('N', n));
    int32_t octave = 5;
    int32_t hertz = NoteToFrequency(Numbered('N', n), octave);
    double exact = 440.0 * std::pow(2.0, (n - 48) / 12.0);
    if (n <= 114) {
      EXPECT_EQ(hertz, static_cast<int32_t>(std::floor(exact + 0.5)));
      EXPECT_GT(hertz, previous);
      previous = hertz;
    } else {
      EXPECT_GT(exact, 20000.0);
      EXPECT_EQ(hertz, 0);
    }
    EXPECT_EQ(octave, 5);
  }
}

TEST(NoteToFrequency, LetterNotesMatchNoteNumbers) {
  static const char* const kNames[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  for (int o = 0; o <= 9; ++o) {
    for (int s = 0; s < 12; ++s) {
      std::string letter = Numbered('O', o, kNames[s]);
      int32_t octave = 4, unused = 4;
      SCOPED_TRACE(letter);
      EXPECT_EQ(NoteToFrequency(letter, octave), NoteToFrequency(Numbered('N', 12 * o + s), unused));
      EXPECT_EQ(octave, o);
    }
  }
}

// A series moves through the octaves relative to the last accepted note.
TEST(SetNote, SequenceCarriesTheOctave) {
  TRecordingOutput output;
  TZTone tone;
  struct TStep { const char* note; int32_t hertz; int32_t octave; };
  const TStep kSteps[] = {
      {"A", 440, 4}, {"A-", 415, 3}, {"A", 220, 3}, {"O9E", 0, 3},   {"<<<<<A", 28, 0},
      {"A-", 0, 0},  {"N60", 880, 0}, {">C", 65, 1}, {"O9D#", 19912, 9}, {">A", 14080, 9},
  };
  for (const TStep& step : kSteps) {
    SCOPED_TRACE(step.note);
    EXPECT_EQ(tone.SetNote(step.note), step.hertz);
    EXPECT_EQ(tone.Octave(), step.octave);
  }
  EXPECT_EQ(tone.Frequency(), 14080);
}

// A component whose image is built, so that the change flags show what a call did.
class TBuiltTone : public ::testing::Test {
 protected:
  TRecordingOutput output;
  TZTone tone;
  void SetUp() override {
    ASSERT_TRUE(tone.PrepareMod());
    ASSERT_FALSE(tone.WaveChanged());
  }
  // Everything a note call may touch.
  struct TState {
    int16_t frequency;
    int32_t octave;
    std::array<float, kPartialSlots> frequencies;
    std::array<int32_t, kPartialSlots> octaves;
    float amFrequency;
    bool waveChanged, envelopeChanged;
    bool operator==(const TState&) const = default;
  };
  TState State() const {
    return {tone.Frequency(), tone.Octave(), tone.AMFrequencies(), tone.AMOctaves(), tone.AMFrequency(),
            tone.WaveChanged(), tone.EnvelopeChanged()};
  }
};

TEST_F(TBuiltTone, SetNoteAcceptedMarksTheWaveChanged) {
  EXPECT_EQ(tone.SetNote("C"), 523);
  EXPECT_EQ(tone.Frequency(), 523);
  EXPECT_TRUE(tone.WaveChanged());
}

TEST_F(TBuiltTone, SetNoteRefusedChangesNothing) {
  const TState before = State();
  for (const char* note : {"", "H", "B#", "O9E", "N122", "A##"}) {
    SCOPED_TRACE(note);
    EXPECT_EQ(tone.SetNote(note), 0);
    EXPECT_EQ(State(), before);
  }
}

TEST_F(TBuiltTone, SetAMNoteInHertzMovesOnlyItsSlotsOctave) {
  tone.SetAMUseMultiplier(false);
  ASSERT_TRUE(tone.PrepareMod());
  const TState before = State();

  EXPECT_EQ(tone.SetAMNote(3, ">A"), 880.0f);
  EXPECT_EQ(tone.AMOctaves()[3], 5);
  EXPECT_TRUE(tone.WaveChanged());
  EXPECT_EQ(tone.SetAMNote(3, ">A"), 1760.0f);
  EXPECT_EQ(tone.AMOctaves()[3], 6);
  EXPECT_EQ(tone.AMFrequencies()[3], 1760.0f);

  TState expected = before;
  expected.frequencies[3] = 1760.0f;
  expected.octaves[3] = 6;
  expected.waveChanged = true;
  EXPECT_EQ(State(), expected);
}

TEST_F(TBuiltTone, SetAMNoteLeavesTheSelectedSlotCopyAlone) {
  tone.SetAMUseMultiplier(false);
  ASSERT_EQ(tone.AMLevel(), tgAMLevel1);
  const float copy = tone.AMFrequency();
  EXPECT_EQ(tone.SetAMNote(0, "A"), 440.0f);
  EXPECT_EQ(tone.AMFrequencies()[0], 440.0f);
  EXPECT_EQ(tone.AMFrequency(), copy);
}

TEST_F(TBuiltTone, SetAMNoteAsMultiplierOfTheMainTone) {
  ASSERT_TRUE(tone.AMUseMultiplier());
  ASSERT_EQ(tone.Frequency(), 440);
  struct TCase { int slot; const char* note; float stored; };
  const TCase kCases[] = {
      {0, "E", 1.4977273f},    // 659 / 440
      {1, "A#", 1.0590909f},   // 466 / 440
      {2, ">A", 2.0f},
      {8, "N0", 0.063636363f}, // 28 / 440: slot 8 lies outside AMLevel's range but is a slot
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(tone.SetAMNote(c.slot, c.note), c.stored);
    EXPECT_EQ(tone.AMFrequencies()[c.slot], c.stored);
  }
  EXPECT_EQ(tone.AMOctaves()[2], 5);
  EXPECT_EQ(tone.AMOctaves()[8], 4);
  EXPECT_EQ(tone.Octave(), 4);

  // The quotient is rounded once, to the nearest float: 466/440 is 1.05909090...,
  // and the float just below it sounds at 465 Hz when multiplied out and truncated.
  EXPECT_LT(static_cast<double>(tone.AMFrequencies()[1]), 466.0 / 440.0);
  EXPECT_EQ(static_cast<int>(440.0 * tone.AMFrequencies()[1]), 465);
}

TEST_F(TBuiltTone, SetAMNoteRefusalsChangeNothing) {
  const TState before = State();
  struct TCase { int slot; const char* note; };
  const TCase kCases[] = {
      {0, "H"},  {4, "O9E"}, {4, ""},
      {-1, "A"}, {9, "A"},   {100, "A"}, {-2147483647 - 1, "A"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(std::string(c.note) + " on slot " + std::to_string(c.slot));
    EXPECT_EQ(tone.SetAMNote(c.slot, c.note), 0.0f);
    EXPECT_EQ(State(), before);
  }
}

// A multiple of a main tone of 0 Hz would be a division by zero; such a call is
// refused in multiplier mode, while hertz may still be stored.
TEST_F(TBuiltTone, SetAMNoteMultiplierOfSilentMainToneIsRefused) {
  tone.SetFrequency(0);
  ASSERT_TRUE(tone.PrepareMod());
  const TState before = State();
  EXPECT_EQ(tone.SetAMNote(2, "A"), 0.0f);
  EXPECT_EQ(tone.SetAMNote(2, ">A"), 0.0f);
  EXPECT_EQ(State(), before);
  for (float f : tone.AMFrequencies()) EXPECT_TRUE(std::isfinite(f));

  tone.SetAMUseMultiplier(false);
  EXPECT_EQ(tone.SetAMNote(2, ">A"), 880.0f);
  EXPECT_EQ(tone.AMOctaves()[2], 5);
}

TEST(NoteOctaves, KeptApartAndUntouchedByResetAM) {
  TRecordingOutput output;
  TZTone tone;
  tone.SetAMUseMultiplier(false);
  ASSERT_EQ(tone.SetNote("O7A"), 3520);
  ASSERT_EQ(tone.SetAMNote(1, "O2A"), 110.0f);
  ASSERT_EQ(tone.SetAMNote(5, "<<A"), 110.0f);
  tone.ResetAM();
  EXPECT_EQ(tone.Octave(), 7);
  const std::array<int32_t, kPartialSlots> expected{4, 2, 4, 4, 4, 2, 4, 4, 4};
  EXPECT_EQ(tone.AMOctaves(), expected);
  EXPECT_EQ(tone.SetNote("A"), 3520);
  EXPECT_EQ(tone.SetAMNote(1, "A"), 110.0f);
}

// Arbitrary short texts, mostly from the grammar's own characters so that many are
// notes, the rest with any byte: nothing may crash, a refusal leaves the octave alone
// unless the note was valid and only too high (which needs octave 9), and an accepted
// note is one of the 115 note frequencies with an octave 0..9.
TEST(NoteToFrequency, RandomTextsKeepTheContract) {
  std::set<int32_t> noteFrequencies;
  for (int n = 0; n <= 114; ++n) noteFrequencies.insert(static_cast<int32_t>(std::floor(440.0 * std::pow(2.0, (n - 48) / 12.0) + 0.5)));

  static const char kAlphabet[] = "NOABCDEFG<>#+-$X0123456789 noabcdefgx";
  static const char kOutside[] = "HIZhz.,;*\t\n\x7f\x80\xe1\xff";
  std::mt19937 rng(20240531);
  int accepted = 0, refused = 0, tooHigh = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string text;
    int length = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int k = 0; k < length; ++k) {
      int pick = std::uniform_int_distribution<int>(0, 99)(rng);
      if (pick < 85) text += kAlphabet[rng() % (sizeof kAlphabet - 1)];
      else if (pick < 93) text += kOutside[rng() % (sizeof kOutside - 1)];
      else text += static_cast<char>(rng() % 256);
    }
    int32_t before = std::uniform_int_distribution<int32_t>(0, 9)(rng);
    int32_t octave = before;
    int32_t hertz = NoteToFrequency(text, octave);
    SCOPED_TRACE(Printable(text) + " from octave " + std::to_string(before));
    if (hertz == 0) {
      ++refused;
      if (octave != before) {
        ++tooHigh;
        ASSERT_EQ(octave, 9);
      }
    } else {
      ++accepted;
      ASSERT_TRUE(noteFrequencies.count(hertz)) << hertz;
      ASSERT_GE(hertz, 28);
      ASSERT_LE(hertz, 19912);
      ASSERT_GE(octave, 0);
      ASSERT_LE(octave, 9);
    }
  }
  // The texts must reach every kind of outcome for the checks above to mean much.
  EXPECT_GT(accepted, 500);
  EXPECT_GT(refused, 1000);
  EXPECT_GT(tooHigh, 0);
}

// Tells a note too high for the component from a text that is no note.
TEST(NoteToUnboundedFrequency, GivesTheFrequencyOfEveryValidNote) {
  struct TCase {
    const char* note;
    int32_t octave;
    int32_t hertz;
  };
  const TCase cases[] = {
      {"A", 4, 440},      {"O9D#", 4, 19912}, {"O9E", 4, 21096}, {">G#", 9, 26580},
      {"N121", 0, 29834}, {"N122", 4, 0},     {"H", 4, 0},       {"B#", 9, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(NoteToUnboundedFrequency(c.note, c.octave), c.hertz);
    int32_t octave = c.octave;
    int32_t bounded = NoteToFrequency(c.note, octave);
    EXPECT_EQ(bounded, c.hertz <= 20000 ? c.hertz : 0);
  }
}
