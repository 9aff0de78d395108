// The stored text form of a component: writing, reading back, and refusing bad
// input without touching the component.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "MainWindowPreset.h"
#include "QuotedText.h"
#include "RecordingOutput.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

// Every stored value of a component, compared as a whole.
std::string Snapshot(const TZTone& t) {
  // The fixed name "x" keeps the component's name out of the comparison. The amplitude, waveform,
  // frequency and array of the AM settings are not added below because the form always holds them.
  std::string s = WriteStoredForm(t, "x");
  // The stored form leaves out defaults; add them so that equal snapshots mean
  // equal components.
  s += std::to_string(t.Frequency()) + "," + std::to_string(t.Duration()) + "," +
       std::to_string(t.Waveform()) + "," + std::to_string(t.Attack()) + "," + std::to_string(t.Hold()) + "," +
       std::to_string(t.Decay()) + "," + std::to_string(t.Sustain()) + "," + std::to_string(t.Release()) +
       "," + std::to_string(t.Async()) + std::to_string(t.Loop()) + std::to_string(t.Stereo()) +
       std::to_string(t.AMUseMultiplier()) + "," + std::to_string(t.Resolution()) +
       std::to_string(t.Quality()) + "," + std::to_string(t.LeftVolume()) + "," +
       std::to_string(t.RightVolume()) + "," + std::to_string(t.AMLevel());
  return s;
}

// Used in both directions, as the exact text the writer must produce and as input for the reader,
// so indentation, property order and the four groups per line all matter. AMLevel stands before
// the single AM values because it selects the slot they go to.
const char kPresetForm[] =
    "object tz1: TZTone\n"
    "  Frequency = 93\n"
    "  Duration = 4000\n"
    "  Attack = 23\n"
    "  Hold = 20\n"
    "  Decay = 88\n"
    "  Sustain = 84\n"
    "  Release = 49\n"
    "  Loop = True\n"
    "  LeftVolume = 20\n"
    "  RightVolume = 20\n"
    "  AMLevel = tgAMLevel4\n"
    "  AMAmplitude = 21\n"
    "  AMWaveform = tgSine\n"
    "  AMFrequency = 71\n"
    "  AMUseMultiplier = False\n"
    "  AMArrayData = {\n"
    "    08000000 1A000000 00000000 00001543\n"
    "    14000000 00000000 00003743 18000000\n"
    "    00000000 00001143 15000000 00000000\n"
    "    00008E42 00000000 00000000 00002040\n"
    "    00000000 00000000 00004040 00000000\n"
    "    00000000 00006040 00000000 00000000\n"
    "    00008040 00000000 00000000 00009040\n"
    "  }\n"
    "end\n";

// Shared by the tests that need a component.
class StoredForm : public ::testing::Test {
 protected:
  // A member of the fixture, so it is built before the components in a test body and destroyed
  // after them. It records the volume writes; tests that count these clear it first.
  TRecordingOutput output;
};

}  // namespace

TEST_F(StoredForm, PresetIsWrittenInDeclarationOrderWithoutDefaults) {
  TZTone t;
  SetUpMainWindowPreset(t);
  // AMUseMultiplier = False is written here but is missing from a new component's form, so its
  // default is True. Booleans follow the same rule as the numbers: only a value that differs from
  // the default is stored.
  EXPECT_EQ(WriteStoredForm(t, "tz1"), kPresetForm);
}

TEST_F(StoredForm, NewComponentStoresOnlyTheAlwaysStoredValues) {
  TZTone t;
  // The four AM entries appear even though nothing was changed, so a reader gets them from the
  // text and needn't know their starting values.
  EXPECT_EQ(WriteStoredForm(t, "tz9"),
            "object tz9: TZTone\n"
            "  AMAmplitude = 0\n"
            "  AMWaveform = tgSine\n"
            "  AMFrequency = 0.5\n"
            "  AMArrayData = {\n"
            "    08000000 00000000 00000000 0000003F\n"
            "    00000000 00000000 0000803F 00000000\n"
            "    00000000 0000C03F 00000000 00000000\n"
            "    00000040 00000000 00000000 00002040\n"
            "    00000000 00000000 00004040 00000000\n"
            "    00000000 00006040 00000000 00000000\n"
            "    00008040 00000000 00000000 00009040\n"
            "  }\n"
            "end\n");
}

TEST_F(StoredForm, LoadingThePresetHasItsConsequences) {
  TZTone t;
  // Drops whatever was recorded while the component was being built, so that the comparison at the
  // end sees only the writes made by loading.
  output.calls.clear();
  TStoredFormResult r = ReadStoredForm(kPresetForm, t);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.Name, "tz1");
  // The preset fills slots 0 to 3; slots 4 to 8 keep the values of a new component, with amplitude
  // 0 and frequencies that rise by 0.5.
  const int16_t amplitudes[] = {26, 20, 24, 21, 0, 0, 0, 0, 0};
  const float frequencies[] = {149, 183, 145, 71, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f};
  for (int i = 0; i < kPartialSlots; ++i) {
    EXPECT_EQ(t.AMAmplitudes()[i], amplitudes[i]) << i;
    EXPECT_EQ(t.AMWaveforms()[i], tgSine) << i;
    EXPECT_EQ(t.AMFrequencies()[i], frequencies[i]) << i;
  }
  // tgAMLevel4 selects slot 3, since slots count from 0. The three single values below must
  // therefore match index 3 of the arrays above: 21, tgSine and 71.
  EXPECT_EQ(t.AMLevel(), tgAMLevel4);
  EXPECT_EQ(t.AMAmplitude(), 21);
  EXPECT_EQ(t.AMWaveform(), tgSine);
  EXPECT_EQ(t.AMFrequency(), 71.0f);
  EXPECT_FALSE(t.AMUseMultiplier());
  EXPECT_TRUE(t.Loop());
  // Async is not in the text; it stays at its default.
  EXPECT_TRUE(t.Async());
  // Loading must be off again once the read is over.
  EXPECT_FALSE(t.Loading());
  // The volumes reach the output as they load: left first, then both.
  EXPECT_EQ(output.VolumeWrites(), (std::vector<uint32_t>{0xFFFF3333u, 0x33333333u}));
}

TEST_F(StoredForm, RoundTripReproducesTheComponent) {
  TZTone source;
  SetUpMainWindowPreset(source);
  // The setters from here on change properties that the preset leaves at their defaults, so that
  // these are written and read back as well.
  source.SetWaveform(tgTriangle);
  source.SetResolution(tg8Bit);
  source.SetQuality(tgLoQ);
  source.SetStereo(true);
  source.SetAsync(false);
  // The arguments are slot, amplitude, frequency and waveform. Slot 8 is the last one, and neither
  // the negative amplitude nor the 0.1, which has no exact binary value, may change on the way.
  source.SetAMParameter(8, -12, 0.1f, tgNoise);
  // Extremes for the block: the largest float and a waveform given as a bare number, which must
  // come back unchanged.
  source.SetAMParameter(5, 300, 3.4028235e38f, static_cast<TTGWave>(7));
  source.SetAMLevel(tgAMLevel8);
  // Goes to slot 7, which the AMLevel call before it selected. One third has no finite decimal
  // form, so the text needs enough digits to read back as the same float.
  source.SetAMFrequency(1.0f / 3.0f);

  std::string text = WriteStoredForm(source, "tone");
  TZTone copy;
  TStoredFormResult r = ReadStoredForm(text, copy);
  ASSERT_TRUE(r.Ok) << r.Message << "\n" << text;
  EXPECT_EQ(Snapshot(copy), Snapshot(source));
  // Writing the copy again must give the same text, character for character.
  EXPECT_EQ(WriteStoredForm(copy, "tone"), text);
}

TEST_F(StoredForm, ReaderAppliesValuesInTheOrderTheyStand) {
  TZTone t;
  // AMAmplitude before AMLevel lands in slot 0; the later AMLevel selects slot 2
  // and loads it; the block, last, replaces only what its count field covers.
  TStoredFormResult r = ReadStoredForm(
      "object t: TZTone\n"
      "  AMAmplitude = 33\n"
      "  AMLevel = tgAMLevel3\n"
      "  Frequency = 99999\n"
      "  Duration = -4\n"
      "  AMArrayData = {01000000 05000000 01000000 0000C842\n"
      "                 06000000 02000000 00004843}\n"
      "end\n",
      t);
  ASSERT_TRUE(r.Ok) << r.Message;
  // The reader goes through the component's setters, so values outside the range are limited, not
  // refused: 99999 becomes 20000, and the -4 below becomes 10.
  EXPECT_EQ(t.Frequency(), 20000) << "clamped by the setter";
  EXPECT_EQ(t.Duration(), 10);
  // The 33 went to slot 0 first, and the block, which stands last, replaced it with 5.
  EXPECT_EQ(t.AMAmplitudes()[0], 5);
  EXPECT_EQ(t.AMWaveforms()[0], tgSquare);
  EXPECT_EQ(t.AMFrequencies()[0], 100.0f);
  // The count field is the highest slot index, not the number of slots: a count of 1 covers slots
  // 0 and 1.
  EXPECT_EQ(t.AMAmplitudes()[1], 6);
  EXPECT_EQ(t.AMFrequencies()[2], 1.5f) << "slot 2 is beyond the block's count";
  EXPECT_EQ(t.AMAmplitude(), 0) << "AMLevel loaded slot 2, which was 0";
}

TEST_F(StoredForm, BadInputNamesTheLineAndLeavesTheComponentAlone) {
  struct TCase {
    const char* what;
    const char* text;
    // The line the reader must report, counted from 1, or 0 when there is no text at all.
    int line;
    // A part of the message that points to the cause.
    const char* mentions;
  };
  // A wrong digit is reported on its own line, but an unclosed block on the line where it opens.
  // Some cases put a valid value before the fault, such as Frequency = 50, to show that nothing is
  // applied until the whole text has been read. A count of 1 needs two slots, so a block with one
  // is too short; a count of 9 goes past slot 8.
  const TCase cases[] = {
      {"unknown property", "object a: TZTone\n  Frequency = 50\n  Frequncy = 5\nend\n", 3, "Frequncy"},
      {"number expected", "object a: TZTone\n  Duration = long\nend\n", 2, "Duration"},
      {"float expected", "object a: TZTone\n  AMFrequency = 1.5.2\nend\n", 2, "AMFrequency"},
      {"boolean expected", "object a: TZTone\n  Loop = Yes\nend\n", 2, "Loop"},
      {"unknown identifier", "object a: TZTone\n  Waveform = tgPulse\nend\n", 2, "tgPulse"},
      {"identifier of another type", "object a: TZTone\n  Quality = tg8Bit\nend\n", 2, "tg8Bit"},
      {"text after end", "object a: TZTone\n  Hold = 7\nend\nmore\n", 4, "after"},
      {"no end", "object a: TZTone\n  Hold = 7\n", 2, "end"},
      {"not a TZTone", "object a: TButton\nend\n", 1, "TButton"},
      {"no header", "Frequency = 3\n", 1, "object"},
      {"empty text", "", 0, "no object"},
      {"missing value", "object a: TZTone\n  Attack =\nend\n", 2, "Attack"},
      {"odd hex digits", "object a: TZTone\n  AMArrayData = {080}\nend\n", 2, "odd"},
      {"non-hex digit", "object a: TZTone\n  AMArrayData = {\n 0800000G\n }\nend\n", 3, "'G'"},
      {"unclosed block", "object a: TZTone\n  AMArrayData = {08000000\nend\n", 2, "closed"},
      {"block shorter than its count",
       "object a: TZTone\n  Frequency = 50\n  AMArrayData = {01000000 05000000 01000000 0000C842}\nend\n", 3,
       "count"},
      {"count above 8",
       "object a: TZTone\n  AMArrayData = {09000000}\nend\n", 2, "room"},
  };
  for (const TCase& c : cases) {
    TZTone t;
    // The preset moves many values off their defaults, so a reader that reset the component would
    // be noticed as well.
    SetUpMainWindowPreset(t);
    const std::string before = Snapshot(t);
    // Setting up the preset may write volumes of its own; these must not count against the reader.
    output.calls.clear();
    TStoredFormResult r = ReadStoredForm(c.text, t);
    EXPECT_FALSE(r.Ok) << c.what;
    EXPECT_EQ(r.Line, c.line) << c.what << ": " << r.Message;
    EXPECT_NE(r.Message.find(c.mentions), std::string::npos) << c.what << ": " << r.Message;
    EXPECT_EQ(Snapshot(t), before) << c.what;
    // Putting old values back after a failed load could satisfy the snapshot but still be heard;
    // any volume write shows up here.
    EXPECT_TRUE(output.VolumeWrites().empty()) << c.what;
  }
}

TEST_F(StoredForm, LayoutIsFreeAroundValuesAndBlocks) {
  TZTone t;
  // Keywords, property names and identifiers are read without regard to case, lines may end in CR
  // LF or LF, and spaces around "=" and ":" are optional. A block may contain blank lines and
  // close on a line that holds data.
  TStoredFormResult r = ReadStoredForm(
      "\n\nOBJECT  tz2 :  tztone\r\n"
      "Stereo=true\r\n"
      "   quality   =   TGLOQ   \r\n"
      "  AMArrayData = {   08000000 1a000000 00000000 00001543 14000000 00000000 00003743\n"
      "\n"
      "18000000 00000000 00001143 15000000 00000000 00008E42 00000000 00000000 00002040 00000000 00000000\n"
      "00004040 00000000 00000000 00006040 00000000 00000000 00008040 00000000 00000000 00009040 }\n"
      "end\n\n",
      t);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.Name, "tz2");
  EXPECT_TRUE(t.Stereo());
  EXPECT_EQ(t.Quality(), tgLoQ);
  // Slot 3 stands after the blank line inside the block, so these two checks show that the groups
  // are counted across lines.
  EXPECT_EQ(t.AMAmplitudes()[3], 21);
  EXPECT_EQ(t.AMFrequencies()[3], 71.0f);
}

TEST_F(StoredForm, AByteOrderMarkIsNoPartOfTheForm) {
  TZTone withMark, without;
  // The mark is made a std::string first, because two character arrays can't be joined with "+".
  ASSERT_TRUE(ReadStoredForm(std::string("\xEF\xBB\xBF") + kPresetForm, withMark).Ok);
  ASSERT_TRUE(ReadStoredForm(kPresetForm, without).Ok);
  EXPECT_EQ(Snapshot(withMark), Snapshot(without));
  // Only at the start: anywhere else it is text the form does not know.
  TZTone t;
  TStoredFormResult r = ReadStoredForm("object a: TZTone\n\xEF\xBB\xBF  Hold = 7\nend\n", t);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Line, 2);
}

TEST(ReadSingle, TakesWhatAFloatHoldsAndNamesWhatItRefuses) {
  struct TCase {
    const char* text;
    TSingleText result;
    float value;
  };
  // The limits lie where rounding to a float changes the outcome: 3.4028235e38 rounds down to the
  // largest float, while 3.4028236e38 would round up to infinity. Likewise 1e-45 rounds to the
  // smallest float above 0, but 1e-320 would vanish. Leading spaces, hex notation and an exponent
  // without digits are not numbers here.
  const TCase cases[] = {
      {"71", TSingleText::Ok, 71.0f},
      {"+1.5", TSingleText::Ok, 1.5f},
      {"-2.25e1", TSingleText::Ok, -22.5f},
      {"3.4028235e38", TSingleText::Ok, 3.4028235e38f},     // the largest float
      {"1e-45", TSingleText::Ok, 1e-45f},                   // the smallest, rounded
      {"0e-999", TSingleText::Ok, 0.0f},                    // 0 written small is still 0
      {"3.4028236e38", TSingleText::OutOfRange, 0},         // rounds past the largest
      {"1e39", TSingleText::OutOfRange, 0},
      {"-1e400", TSingleText::OutOfRange, 0},
      {"1e-320", TSingleText::OutOfRange, 0},               // would become 0
      {"", TSingleText::NotANumber, 0},
      {"+", TSingleText::NotANumber, 0},
      {"++1", TSingleText::NotANumber, 0},
      {" 1", TSingleText::NotANumber, 0},
      {"1.5.2", TSingleText::NotANumber, 0},
      {"0x10", TSingleText::NotANumber, 0},
      {"1e", TSingleText::NotANumber, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker: a refused text must leave the caller's value as it was.
    float value = -7;
    EXPECT_EQ(ReadSingle(c.text, value), c.result);
    EXPECT_EQ(value, c.result == TSingleText::Ok ? c.value : -7.0f);
  }
  // Infinity and NaN are accepted by name. They stand outside the table because NaN is not equal
  // even to itself and needs isnan.
  float value = 0;
  EXPECT_EQ(ReadSingle("inf", value), TSingleText::Ok);
  EXPECT_TRUE(std::isinf(value));
  EXPECT_EQ(ReadSingle("nan", value), TSingleText::Ok);
  EXPECT_TRUE(std::isnan(value));
}

TEST_F(StoredForm, AFloatOutOfRangeIsNamedSo) {
  TZTone t;
  TStoredFormResult r = ReadStoredForm("object a: TZTone\n  AMFrequency = 1e39\nend\n", t);
  EXPECT_FALSE(r.Ok);
  // The whole message is compared, with the value quoted as it was typed. Too large and too close
  // to 0 are worded alike.
  EXPECT_EQ(r.Message, "line 2: AMFrequency is out of range of a 32-bit float: '1e39'");
  r = ReadStoredForm("object a: TZTone\n  AMFrequency = 1e-320\nend\n", t);
  EXPECT_EQ(r.Message, "line 2: AMFrequency is out of range of a 32-bit float: '1e-320'");
}

TEST(QuotedText, EscapesControlsAndCutsLongValues) {
  // Adds the outer quotes for the long cases, where the inner text is built by repetition.
  auto Quote = [](const std::string& inner) { return std::string("'").append(inner).append("'"); };
  struct TCase {
    std::string text;
    std::string quoted;
  };
  // The length of 3 is given because a plain literal would end at its zero byte. "\x9b" and "31m"
  // are separate literals, or the digits would become part of the escape. Bytes that don't form
  // valid UTF-8 are escaped one by one, and the "(" between them is kept. The limit of 60 counts
  // characters, not bytes: 59 letters and two notes are 61 characters, so one note stays and the
  // ellipsis replaces the other.
  const TCase cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {std::string("a\0b", 3), "'a\\0b'"},
      {"\n\t\r\x1b[1m\x7f", "'\\n\\t\\r\\x1B[1m\\x7F'"},
      {"caf\xc3\xa9 \xe2\x99\xaa", "'caf\xc3\xa9 \xe2\x99\xaa'"},              // UTF-8 kept
      {"\xc2\x9b" "31m", "'\\u009B31m'"},                                     // a C1 control
      {"\xff\xc3(\xed\xa0\x80\xc0\xaf", "'\\xFF\\xC3(\\xED\\xA0\\x80\\xC0\\xAF'"},  // not UTF-8
      {std::string(60, 'x'), Quote(std::string(60, 'x'))},
      {std::string(61, 'x'), Quote(std::string(60, 'x') + "…")},
      {std::string(59, 'x') + "\xe2\x99\xaa\xe2\x99\xaa", Quote(std::string(59, 'x') + "\xe2\x99\xaa…")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(QuotedText(c.text), c.quoted);
  }
}
