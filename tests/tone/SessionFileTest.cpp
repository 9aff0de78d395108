// The session file: what it reads, and every fault named with its line.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "SessionCurve.h"
#include "SessionFile.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

// The shipped wind-down session, the format's own example.
std::string WindDown() {
  // SOMNIVEX_SOURCE_DIR has to be a string literal, since it is joined to the path at compile
  // time. Binary mode hands the parser the file's bytes unchanged, line endings included.
  std::ifstream in(SOMNIVEX_SOURCE_DIR "/sessions/wind-down.zsession", std::ios::binary);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
  // cannot stand in a function that returns a string. If the file cannot be opened, the text comes
  // back empty and the caller's own check on the parse stops the test.
  EXPECT_TRUE(in) << "the shipped wind-down session cannot be read";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SessionFileTest, ReadsTheExampleWithEveryKeyframeInTimeOrder) {
  TSession session;
  const TSessionProblems problems = ParseSession(WindDown(), "wind.zsession", session);
  // The streamed message is evaluated only when the assertion fails, so Messages[0] is not touched
  // while the list is empty.
  ASSERT_TRUE(problems.Ok()) << problems.Messages[0];
  EXPECT_EQ(session.Title, "Wind down");
  EXPECT_EQ(session.Length, 1200);
  EXPECT_EQ(session.Rate, 48000u);
  EXPECT_EQ(session.FadeIn, 15);
  EXPECT_EQ(session.FadeOut, 30);
  ASSERT_EQ(session.Layers.size(), 3u);
  EXPECT_EQ(session.Layers[2].Kind, skIsochronic);

  // Find takes the layer's index and the setting's name. The null check is an ASSERT because the
  // lines below dereference the result.
  const TSessionSetting* beat = session.Find(0, "beat");
  ASSERT_NE(beat, nullptr);
  ASSERT_EQ(beat->Keyframes.size(), 4u);
  // Exact comparison works here because whole numbers of this size have exact doubles. The last
  // keyframe stands at 1200, the session's own length, so a keyframe may lie right on the end.
  const double times[] = {0, 300, 900, 1200}, values[] = {10, 10, 6, 4};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(beat->Keyframes[k].Time, times[k]);
    EXPECT_EQ(beat->Keyframes[k].Value, values[k]);
  }
  // The colour always steps; the duty takes its default.
  const TSessionSetting* colour = session.Find(1, "colour");
  ASSERT_EQ(colour->Keyframes.size(), 2u);
  EXPECT_TRUE(colour->Keyframes[1].Step);
  // A colour is kept as a number in the keyframe's Value, the same field that holds a frequency or
  // a level, and is compared with the enumerator.
  EXPECT_EQ(colour->Keyframes[1].Value, ncBrown);
  EXPECT_EQ(session.Find(2, "duty")->Keyframes[0].Value, 0.5);
  EXPECT_EQ(session.Find(2, "level")->Keyframes[1].Value, kSessionOffDb);
  // Index -1 asks for a setting of the session as a whole, which belongs to no layer.
  EXPECT_EQ(session.Find(-1, "pace")->Keyframes[1].Value, 16);

  // Columns for the curve: every numeric setting, pace last.
  const std::vector<TSessionColumn> columns = SessionColumns(session);
  std::string names;
  for (const TSessionColumn& c : columns) names += c.Name + " ";
  // Columns follow the order of the layers, each named layer.setting, while pace has no prefix.
  // The bed layer shows only its level, since a colour is no quantity to plot. The loop adds a
  // space after every name, hence the one at the end of the expected text.
  EXPECT_EQ(names, "tone.carrier tone.beat tone.level bed.level pulse.carrier pulse.pulse pulse.level pulse.duty pace ");
}

TEST(SessionFileTest, CurvesGlideAndStepBetweenKeyframes) {
  TSession session;
  ASSERT_TRUE(ParseSession(WindDown(), "wind.zsession", session).Ok());
  const TSessionCurve beat(*session.Find(0, "beat"));
  EXPECT_DOUBLE_EQ(beat.Value(0), 10);
  EXPECT_DOUBLE_EQ(beat.Value(300), 10);
  // 600 lies midway between the keyframes at 300 and 900, so the value is 10 + (6 - 10) * 300 /
  // 600 = 8.
  EXPECT_DOUBLE_EQ(beat.Value(600), 8);     // a third of the way from 10 to 6
  // Midway again, between 6 at 900 and 4 at 1200: 6 + (4 - 6) * 150 / 300 = 5.
  EXPECT_DOUBLE_EQ(beat.Value(1050), 5);
  EXPECT_DOUBLE_EQ(beat.Value(1500), 4);    // keeps its last value
  const TSessionCurve pace(*session.Find(-1, "pace"));
  EXPECT_DOUBLE_EQ(pace.Value(450), 14);

  TSession stepped;
  // The layer line supplies the beat's keyframe at 0 and the `at` line the one at 30. The word
  // `step` makes the value hold until then instead of gliding there from 4.
  ASSERT_TRUE(ParseSession("length 60\nlayer a binaural carrier 200 beat 4 level -20\nat 30 a.beat 8 step\n", "s", stepped).Ok());
  const TSessionCurve step(*stepped.Find(0, "beat"));
  EXPECT_DOUBLE_EQ(step.Value(29.999), 4);
  // The step begins at its keyframe's time, so at 30 exactly the old value still holds. It is
  // halfway, (4 + 8) / 2 = 6, after half of kSessionStepSeconds, and complete after the whole of
  // it.
  EXPECT_DOUBLE_EQ(step.Value(30), 4);
  EXPECT_NEAR(step.Value(30 + kSessionStepSeconds / 2), 6, 1e-9);
  EXPECT_DOUBLE_EQ(step.Value(30 + kSessionStepSeconds), 8);
  // Between its ends the step is a raised cosine: always between the two values.
  for (int i = 0; i <= 20; ++i) {
    const double v = step.Value(30 + kSessionStepSeconds * i / 20);
    EXPECT_GE(v, 4);
    EXPECT_LE(v, 8);
  }
}

// A colour change crossfades over the step with weights that add up to one (so the
// noise stays within the louder colour's peak), and then the old colour is gone
// entirely (a weight of exactly 0, so that its noise need not be made).
TEST(SessionFileTest, ColourChangesCrossfadeAndThenLeaveTheNewColourAlone) {
  TSession session;
  ASSERT_TRUE(ParseSession("length 60\nlayer a noise colour white level -20\nat 30 a.colour brown\n", "c", session).Ok());
  const TSessionSetting& colour = *session.Find(0, "colour");
  // One weight for each noise colour, indexed by the enumerators ncWhite, ncPink and ncBrown.
  float w[3];
  ColourWeights(colour, 29.99, w);
  EXPECT_EQ(w[ncWhite], 1.0f);
  EXPECT_EQ(w[ncBrown], 0.0f);
  ColourWeights(colour, 30 + kSessionStepSeconds / 3, w);
  EXPECT_GT(w[ncWhite], 0.0f);
  EXPECT_GT(w[ncBrown], 0.0f);
  EXPECT_NEAR(w[ncWhite] + w[ncBrown], 1.0, 1e-6);
  // The first time lies just beyond the end of the crossfade, which holds only while
  // kSessionStepSeconds is no longer than 0.0201. A longer step would put it inside the fade, and
  // the exact comparisons would fail.
  for (double t : {30.0201, 30.5, 59.9}) {
    ColourWeights(colour, t, w);
    EXPECT_EQ(w[ncWhite], 0.0f) << t;
    EXPECT_EQ(w[ncPink], 0.0f) << t;
    EXPECT_EQ(w[ncBrown], 1.0f) << t;
  }
}

TEST(SessionFileTest, ReadsTimesInEveryForm) {
  struct TTimeCase {
    const char* text;
    bool ok;
    double seconds;
  };
  // Each colon multiplies what stands before it by 60: 1:02:03 is 3600 + 120 + 3 = 3723. A lone
  // number may exceed 59, but a part after a colon needs two digits below 60, so 1:60 and 1:5 are
  // refused. Only the seconds may carry a fraction, and signs, exponents and a trailing point are
  // refused.
  const TTimeCase cases[] = {
      {"90", true, 90},          {"1:30", true, 90},       {"0:01:30.5", true, 90.5}, {"1:02:03", true, 3723},
      {"12.25", true, 12.25},    {"0", true, 0},           {"1:60", false, 0},        {"1:5", false, 0},
      {"1.5:30", false, 0},      {"-3", false, 0},         {"1:2:3:4", false, 0},     {"", false, 0},
      {"1:", false, 0},          {"abc", false, 0},        {"1e3", false, 0},         {"1:30.", false, 0},
  };
  for (const TTimeCase& c : cases) {
    double seconds = -1;
    EXPECT_EQ(ParseSessionTime(c.text, seconds), c.ok) << c.text;
    // After a refusal the output is not looked at, so this test fixes nothing about what `seconds`
    // then holds.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
  // Hours appear only when there are some. The minutes stay even at zero, as the 0:10 in the fault
  // table below shows.
  EXPECT_EQ(FormatSessionTime(90), "1:30");
  EXPECT_EQ(FormatSessionTime(3723.5), "1:02:03.5");
}

// A file and the first problem it must report: its line and what the message says.
struct TFaultCase {
  const char* text;
  // Counted from 1. A 0 marks a fault of the whole file, which belongs to no line.
  int line;
  // A part of the message, without the file and line in front of it.
  const char* message;
};

const TFaultCase kFaults[] = {
    {"length 60\nbogus 3\n", 2, "unknown statement 'bogus'"},
    {"length 60\nlayer a sinewave carrier 200\n", 2, "unknown kind 'sinewave'"},
    {"length 60\nlayer a binaural carrier 200 beat 4 level -20 pulse 3\n", 2, "unknown setting 'pulse' for a binaural layer"},
    {"length 60\nlayer a noise colour purple level -20\n", 2, "unknown colour 'purple'"},
    {"length 60\nlayer a noise colour pink level -20\nat 10 b.level -3\n", 3, "unknown layer 'b'"},
    {"length 60\nlayer a noise colour pink level -20\nat 10 a.beat 3\n", 3, "unknown setting 'beat' for the noise layer 'a'"},
    {"length 60\nlayer a noise colour pink level -20\nlayer a noise colour white level -20\n", 3, "duplicate layer 'a' (first on line 2)"},
    {"length 60\ntitle One\ntitle Two\n", 3, "duplicate 'title' (first on line 2)"},
    {"length 60\nlayer a binaural carrier 200 level -20\n", 2, "missing 'beat' for a binaural layer"},
    {"length 60\nlayer a binaural carrier 200 beat 4 beat 5 level -20\n", 2, "duplicate setting 'beat'"},
    {"length 60\nlayer a binaural carrier 10 beat 4 level -20\n", 2, "carrier must be 20 to 20000 Hz, not '10'"},
    {"length 60\nlayer a binaural carrier 200 beat 101 level -20\n", 2, "beat must be -100 to 100 Hz, not '101'"},
    {"length 60\nlayer a isochronic carrier 200 pulse 60 level -20\n", 2, "pulse must be 0.1 to 50 Hz, not '60'"},
    {"length 60\nlayer a binaural carrier 200 beat 4 level 3\n", 2, "level must be 0 dB or less, or off, not '3'"},
    {"length 60\nlayer a binaural carrier 2x0 beat 4 level -2\n", 2, "carrier: not a number: '2x0'"},
    {"length 60\nlayer a binaural carrier 200 beat 4 level -2\nat 10 a.beat four\n", 3, "a.beat: not a number: 'four'"},
    {"length 60\nlayer a binaural carrier 200 beat 4 level -2\nat 1:75 a.beat 5\n", 3, "malformed time '1:75'"},
    {"length 60\nlayer a binaural carrier 200 beat 4 level -2\nat 10 a.beat 5\nat 10 a.beat 6\n", 4,
     "a.beat already has a value at 0:10 (line 3)"},
    {"length 60\nlayer a binaural carrier 200 beat 4 level -2\nat 0 a.beat 5\n", 3, "a.beat already has a value at 0:00 (line 2)"},
    {"length 60\nlayer a binaural carrier 200 beat 4 level -2\nat 1:01 a.beat 5\n", 3, "time 1:01 is past the length 1:00"},
    {"length 25:00:00\n", 1, "length must be more than 0 and at most 24:00:00"},
    {"length 60\nrate 22050\n", 2, "rate must be 44100, 48000 or 96000, not '22050'"},
    {"length 60\npace 21\n", 2, "pace must be a whole number from 0 to 20, not '21'"},
    {"length 60\nlayer a noise colour pink level -20\nrate 44100\n", 3, "'rate' belongs before the layers"},
    {"length 60\nlayer a.b noise colour pink level -20\n", 2, "layer name 'a.b' may hold only letters, digits and '-'"},
    {"length 60\nlayer a tone file missing.dfm level -20\n", 2, "cannot read tone file 'missing.dfm'"},
    {"length 60\nlayer a noise colour pink level -20\nat 10 a.level\n", 3, "'a.level' needs a value"},
    {"length 60\nfade-in 40\nfade-out 30\n", 3, "fade-in and fade-out together are longer than the length"},
    {"title Nothing else\n", 0, "no 'length' statement"},
};

TEST(SessionFileTest, EveryFaultIsNamedWithItsLineAndNothingIsTaken) {
  for (const TFaultCase& c : kFaults) {
    TSession session;
    // A marker that must survive the call. Several texts set a title of their own, so a parser
    // that filled the session as it went along would overwrite it.
    session.Title = "untouched";
    const TSessionProblems problems = ParseSession(c.text, "dir/s.zsession", session);
    // Fatal, because the checks below index Messages[0]. One text that parses cleanly therefore
    // ends the whole loop.
    ASSERT_FALSE(problems.Ok()) << c.text;
    const std::string where = c.line > 0 ? "dir/s.zsession:" + std::to_string(c.line) + ": " : "dir/s.zsession: ";
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the message begins with `where`.
    EXPECT_EQ(problems.Messages[0].rfind(where, 0), 0u) << problems.Messages[0];
    EXPECT_NE(problems.Messages[0].find(c.message), std::string::npos) << problems.Messages[0] << "\nwanted: " << c.message;
    EXPECT_EQ(session.Title, "untouched");
  }
}

TEST(SessionFileTest, ReportsEveryProblemInLineOrder) {
  TSession session;
  // Parsing goes on after a fault: a carrier of 5 is below 20, `what` is no statement, and 99 is
  // past the length of 60. The exact count also shows that no line is reported twice.
  const TSessionProblems problems =
      ParseSession("length 60\nlayer a binaural carrier 5 beat 4 level -2\nwhat\nat 99 a.beat 3\n", "s", session);
  ASSERT_EQ(problems.Messages.size(), 3u);
  EXPECT_EQ(problems.Messages[0].rfind("s:2: ", 0), 0u);
  EXPECT_EQ(problems.Messages[1].rfind("s:3: ", 0), 0u);
  EXPECT_EQ(problems.Messages[2].rfind("s:4: ", 0), 0u);
}

TEST(SessionFileTest, QuotesFaultyTextSafely) {
  TSession session;
  // The hex escape ends before the g, which is no hex digit, so the text holds a single control
  // character with byte value 1.
  const TSessionProblems problems = ParseSession("length 60\nbo\x01gus\n", "s", session);
  ASSERT_FALSE(problems.Ok());
  // The doubled backslash stands for one. The message must spell the control character out as the
  // four characters \x01 instead of passing it on raw.
  EXPECT_NE(problems.Messages[0].find("'bo\\x01gus'"), std::string::npos) << problems.Messages[0];
}

class SessionFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    // Tests within one process share the name, which works because TearDown removes the folder
    // after each.
    FDir = std::filesystem::temp_directory_path() / ("session-file-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir / "tones");
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  // Writes a file under FDir and returns its full path. A subfolder in `name` must exist already,
  // which is why SetUp creates `tones`. The temporary stream closes at the end of its statement,
  // so the text is on disk before the path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(FDir / name, std::ios::binary) << text;
    return (FDir / name).string();
  }
  std::filesystem::path FDir;
};

TEST_F(SessionFileOnDisk, ReadsToneFilesBesideTheSession) {
  TZTone tone;
  tone.SetFrequency(220);
  Write("tones/low.dfm", WriteStoredForm(tone, "tz1"));
  // The tone's path is relative to the folder of the session file, not to the working directory;
  // the check on TonePath below shows it resolved against FDir.
  const std::string file = Write("s.zsession", "length 60\nlayer t tone file tones/low.dfm level -6\n");
  TSession session;
  const TSessionProblems problems = ReadSessionFile(file, session);
  ASSERT_TRUE(problems.Ok()) << problems.Messages[0];
  EXPECT_EQ(session.Layers[0].TonePath, (FDir / "tones/low.dfm").string());
  EXPECT_NE(session.Layers[0].ToneForm.find("TZTone"), std::string::npos);

  Write("tones/bad.dfm", "object tz1: TZTone\n  Frequency = high\nend\n");
  const std::string bad = Write("b.zsession", "length 60\n\nlayer t tone file tones/bad.dfm level -6\n");
  const TSessionProblems faults = ReadSessionFile(bad, session);
  ASSERT_FALSE(faults.Ok());
  EXPECT_EQ(faults.Messages[0].rfind(bad + ":3: tone file 'tones/bad.dfm' is not a stored form: line 2", 0), 0u) << faults.Messages[0];
}

TEST_F(SessionFileOnDisk, RefusesLargeFilesAndWhatIsNotAFileBeforeReading) {
  // The ten bytes of the length line put the file just over the limit. The filler is one long
  // comment, so nothing but the size is there to object to.
  const std::string big = Write("big.zsession", "length 60\n" + std::string(kLargestSessionFile, '#'));
  TSession session;
  TSessionProblems problems = ReadSessionFile(big, session);
  ASSERT_FALSE(problems.Ok());
  EXPECT_NE(problems.Messages[0].find("larger than 1 MiB"), std::string::npos) << problems.Messages[0];

  // A named pipe with no writer would block an ordinary open.
  const std::string fifo = (FDir / "pipe.zsession").string();
  // Creating the pipe fails if the name already exists, so the test relies on a fresh folder.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  problems = ReadSessionFile(fifo, session);
  ASSERT_FALSE(problems.Ok());
  EXPECT_NE(problems.Messages[0].find("not a regular file"), std::string::npos) << problems.Messages[0];

  // A folder is refused as well, with a message that begins with the path alone, as there is no
  // line to name.
  problems = ReadSessionFile(FDir.string(), session);
  ASSERT_FALSE(problems.Ok());
  EXPECT_EQ(problems.Messages[0].rfind(FDir.string() + ": ", 0), 0u);
  EXPECT_NE(problems.Messages[0].find("a folder"), std::string::npos) << problems.Messages[0];
}

}  // namespace
