// Session files from strangers: every number, however it is spelt, is read or refused
// with its line and never throws; what a file may ask for is bounded; tone layers
// that play the same tone share one loop.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "SessionEngine.h"
#include "SessionFile.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

const std::string kBeat = "length 60\nlayer a binaural carrier 200 beat 4 level -20\n";
// The value is 1e-401, while the smallest positive double is about 4.9e-324. kHuge is 1e400
// against a largest double of about 1.8e308. A conversion such as std::stod throws
// std::out_of_range for numbers like these.
const std::string kTiny = "0." + std::string(400, '0') + "1";   // below the smallest double
const std::string kHuge = "1" + std::string(400, '0');           // above the largest

// A file, and the first problem it must report: its line and what the message says.
struct TLimitCase {
  std::string text;
  int line;
  // Any part of the message will do: the test searches for it, so the long digit strings need not
  // be repeated.
  std::string message;
};

TEST(SessionLimitsTest, NumbersOfAnySpellingAreRefusedWithTheirLineNeverThrown) {
  const TLimitCase cases[] = {
      {kBeat + "at 1." + std::string(400, '0') + "1 a.beat 5\nat 1 a.beat 6\n", 4, "a.beat already has a value at 0:01 (line 3)"},
      {kBeat + "at " + kTiny + " a.beat 5\n", 3, "a.beat already has a value at 0:00 (line 2)"},
      {kBeat + "at 99999999999 a.beat 5\n", 3, "time '99999999999' is past the longest session, 24:00:00"},
      {kBeat + "at " + kHuge + ":00 a.beat 5\n", 3, "is past the longest session"},
      {"length 99999999999\n", 1, "length must be more than 0 and at most 24:00:00, not '99999999999'"},
      {"length " + kTiny + "\n", 1, "length must be more than 0"},
      {"length 60\nlayer a binaural carrier " + kHuge + " beat 4 level -20\n", 2, "carrier must be 20 to 20000 Hz"},
      {"length 60\nlayer a binaural carrier 200 beat -" + kHuge + " level -20\n", 2, "beat must be -100 to 100 Hz"},
      {"length 60\nlayer a binaural carrier 200 beat 4 level " + kHuge + "\n", 2, "level must be 0 dB or less"},
      {"length 60\nlayer a binaural carrier 200 beat " + kTiny + " level -20\nat 10 a.beat " + kHuge + "\n", 3,
       "a.beat must be -100 to 100 Hz"},
      {"length 60\nfade-in " + kHuge + "\n", 2, "fade-in must be at most the longest session, 24:00:00"},
      {"length 60\npace 007\n", 2, "pace must be a whole number from 0 to 20, not '007'"},
      {"length 60\npace 4\nlayer a noise colour pink level -20\nat 10 pace " + kHuge + "\n", 4, "pace must be a whole number"},
  };
  for (const TLimitCase& c : cases) {
    TSession session;
    TSessionProblems problems;
    // The result is assigned inside the macro but declared outside, so the checks after it can
    // read it. Failure text is cut to 80 characters because some inputs run past 400.
    ASSERT_NO_THROW(problems = ParseSession(c.text, "s", session)) << c.text.substr(0, 80);
    ASSERT_FALSE(problems.Ok()) << c.text.substr(0, 80);
    const std::string where = "s:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(problems.Messages[0].rfind(where, 0), 0u) << problems.Messages[0];
    EXPECT_NE(problems.Messages[0].find(c.message), std::string::npos) << problems.Messages[0] << "\nwanted: " << c.message;
  }
  // A fraction too small for a double is read as nothing at all.
  double seconds = -1;
  EXPECT_TRUE(ParseSessionTime("2." + std::string(400, '0') + "1", seconds));
  EXPECT_EQ(seconds, 2);
  // Plain digits that form a valid number over the limit are told apart from text that is not a
  // time. The next check has ten digits after the colon, which is malformed whatever its size.
  EXPECT_EQ(ReadSessionTime("1234567890", seconds), TTimeText::TooLarge);
  EXPECT_EQ(ReadSessionTime("1:2345678901", seconds), TTimeText::Malformed);
  EXPECT_EQ(ReadSessionTime("", seconds), TTimeText::Malformed);
}

TEST(SessionLimitsTest, ASessionMayAskForSoManyLayersAndValues) {
  std::string layers = "length 60\n";
  for (size_t i = 0; i < kMostSessionLayers; ++i) layers += "layer n" + std::to_string(i) + " noise colour pink level -60\n";
  TSession session;
  ASSERT_TRUE(ParseSession(layers, "s", session).Ok()) << "the most layers are taken";
  const std::string tooMany = layers + "layer extra noise colour pink level -60\nlayer more noise colour white level -60\n";
  TSessionProblems problems = ParseSession(tooMany, "s", session);
  ASSERT_EQ(problems.Messages.size(), 1u) << "told once";
  EXPECT_EQ(problems.Messages[0], "s:" + std::to_string(kMostSessionLayers + 2) + ": more than " +
                                      std::to_string(kMostSessionLayers) + " layers: a session may have at most that many");

  std::string values = "length 24:00:00\nlayer a binaural carrier 200 beat 4 level -20\n";
  // Half-second steps give each value its own time. Counting starts at 1 because the layer line
  // already sets the value at 0.
  for (size_t i = 1; i <= kMostSessionKeyframes; ++i) values += "at " + std::to_string(i * 0.5) + " a.beat 5\n";
  ASSERT_TRUE(ParseSession(values, "s", session).Ok()) << "the most values are taken";
  // 86000 seconds is inside the day of 86400, so the time itself is valid and the count is left as
  // the only thing to refuse. The line number follows from two opening lines, then the allowed
  // values, then this one.
  values += "at 86000 a.beat 6\n";
  problems = ParseSession(values, "s", session);
  ASSERT_EQ(problems.Messages.size(), 1u);
  EXPECT_EQ(problems.Messages[0], "s:" + std::to_string(kMostSessionKeyframes + 3) + ": more than " +
                                      std::to_string(kMostSessionKeyframes) +
                                      " values given by 'at': a session may give at most that many");
}

class SessionTonesOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's files. Tests
    // within one process reuse the name, which works because TearDown removes the folder after
    // each.
    FDir = std::filesystem::temp_directory_path() / ("session-limits-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  // A tone file: `ms` long, at 96 kHz (the largest image a tone makes), at `hertz`.
  std::string Tone(const std::string& name, int hertz, int ms) {
    // The tone is never prepared here; its settings are written out as text, and the engine makes
    // the sound later from the file.
    TZTone tone(tuSettingsOnly);
    tone.SetFrequency(hertz);
    tone.SetDuration(ms);
    tone.SetQuality(tgHiQ);
    tone.SetResolution(tg16Bit);
    tone.SetStereo(true);
    return Write(name, WriteStoredForm(tone, "tz1"));
  }
  std::string Write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // path returned next therefore names a complete file.
    std::ofstream(FDir / name, std::ios::binary) << text;
    return (FDir / name).string();
  }
  std::filesystem::path FDir;
};

TEST_F(SessionTonesOnDisk, ASessionMayPlaySoManyDifferentTonesAndShareEach) {
  std::string text = "length 60\n";
  // Every file has its own frequency, from 200 Hz up, so each counts as a different tone. The two
  // layers on each file make twice as many layers as tones, which passes only if the limit counts
  // tones.
  for (size_t i = 0; i < kMostToneImages; ++i) {
    const std::string n = std::to_string(i), file = std::string("t").append(n).append(".tz1");
    Tone(file, 200 + static_cast<int>(i), 100);
    for (const char* layer : {"a", "b"}) text.append("layer ").append(layer).append(n).append(" tone file ").append(file).append(" level -30\n");
  }
  TSession session;
  TSessionProblems problems = ReadSessionFile(Write("most.zsession", text), session);
  ASSERT_TRUE(problems.Ok()) << problems.Messages[0];

  Tone("other.tz1", 999, 100);
  const std::string file = Write("more.zsession", text + "layer c tone file other.tz1 level -30\n");
  problems = ReadSessionFile(file, session);
  ASSERT_EQ(problems.Messages.size(), 1u);
  EXPECT_EQ(problems.Messages[0], file + ":" + std::to_string(2 * kMostToneImages + 2) +
                                      ": tone file 'other.tz1' is one more than 8 different tones: a session may play at most "
                                      "that many (layers may share one)");

  // One byte over the limit. The expected words 'larger than' show that the refusal comes from the
  // size and not from the blank content.
  Write("big.tz1", std::string(kLargestToneFile + 1, ' '));
  problems = ReadSessionFile(Write("big.zsession", "length 60\nlayer t tone file big.tz1 level -6\n"), session);
  ASSERT_FALSE(problems.Ok());
  EXPECT_NE(problems.Messages[0].find(":2: cannot read tone file 'big.tz1': larger than"), std::string::npos)
      << problems.Messages[0];
}

// The heap an engine of `session` takes when prepared, in bytes (0 where the
// allocator does not tell, under a sanitizer), and its peak bound.
size_t PreparedBytes(const TSession& session, double& peak) {
  auto used = [] {
    const struct mallinfo2 info = mallinfo2();
    // A block of several megabytes is usually mapped on its own and missing from uordblks, so
    // leaving out hblkhd would lose the very loop being measured.
    return info.uordblks + info.hblkhd;  // small blocks, and large ones mapped on their own
  };
  const size_t before = used();
  TSessionEngine engine(session, 48000);
  std::string error;
  EXPECT_TRUE(engine.Prepare(error)) << error;
  // Read while the engine is still alive, since its destructor would give the memory back. The
  // first reading is taken before construction, so the constructor's share is counted too.
  const size_t after = used();
  peak = engine.PeakBound();
  // The guard matters because size_t is unsigned: a lower second reading would otherwise wrap to
  // an enormous figure.
  return after > before ? after - before : 0;
}

TEST_F(SessionTonesOnDisk, LayersPlayingOneToneShareItsLoop) {
  // 20 s at 96 kHz: a 15 MB image, resampled to a 7.7 MB loop.
  Tone("long.tz1", 220, 20000);
  std::string one = "length 60\nlayer t0 tone file long.tz1 level -40\n", many = one;
  // Starts at 1 because t0 is already in the text copied from `one`.
  for (size_t i = 1; i < kMostSessionLayers; ++i) many += "layer t" + std::to_string(i) + " tone file long.tz1 level -40\n";
  TSession single, shared;
  ASSERT_TRUE(ReadSessionFile(Write("one.zsession", one), single).Ok());
  ASSERT_TRUE(ReadSessionFile(Write("many.zsession", many), shared).Ok());
  double peakAlone = 0, peakTogether = 0;
  // The engines are measured one after the other, and the first is destroyed before the second is
  // built, so their memory never adds up.
  const size_t alone = PreparedBytes(single, peakAlone), together = PreparedBytes(shared, peakTogether);
  // The same loop in each layer, each adding its share.
  EXPECT_NEAR(peakTogether, peakAlone * static_cast<double>(kMostSessionLayers), 1e-9);
  // Placed after the peak comparison, so that check runs even where memory cannot be measured.
  if (alone == 0) GTEST_SKIP() << "the allocator does not tell its use";
  // The loop is 20 * 48000 = 960000 frames of two floats, or 7680000 bytes, just above this bound
  // of 7340032. The next line allows 4194304 bytes more, which is less than a second copy of the
  // loop would take.
  EXPECT_GT(alone, size_t{7} << 20);
  EXPECT_LT(together, alone + (size_t{4} << 20)) << "64 layers of one tone hold one loop, not 64";
}

}  // namespace
