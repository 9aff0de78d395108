// The progress line of long renders: its text, how often it is rewritten, and that
// nothing is shown off a terminal.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ProgressLine.h"

namespace {

TEST(ProgressLine, FormatsDoneTotalSpeedAndTimeLeft) {
  struct TFormatCase {
    double done, total, elapsed;
    const char* expected;
  };
  // Each row gives sound made, total and time taken, all in seconds. Time left is the remaining
  // sound divided by the speed, rounded up: 504 of 1200 in 16 s is 31.5x, and 696 / 31.5 = 22.1
  // shows as 0:00:23. Percentage and clocks round down instead, so 3599.9 of 3600 stays at 99% and
  // 0:59:59. With nothing done or no total there is no speed to show, hence the dashes.
  const TFormatCase cases[] = {
      {0, 1200, 0, "  0%  0:00:00 of 0:20:00  --x real time  -:--:-- left"},
      {0, 1200, 5, "  0%  0:00:00 of 0:20:00  --x real time  -:--:-- left"},
      {504, 1200, 16, " 42%  0:08:24 of 0:20:00  31.5x real time  0:00:23 left"},
      {1800, 3600, 0.5, " 50%  0:30:00 of 1:00:00  3600x real time  0:00:01 left"},
      {3599.9, 3600, 1, " 99%  0:59:59 of 1:00:00  3600x real time  0:00:01 left"},
      {3600, 3600, 1.2, "100%  1:00:00 of 1:00:00  3000x real time  0:00:00 left"},
      {10, 36000, 20, "  0%  0:00:10 of 10:00:00  0.5x real time  19:59:40 left"},
      {86400, 86400, 30, "100%  24:00:00 of 24:00:00  2880x real time  0:00:00 left"},
      {5, 4, 1, "100%  0:00:04 of 0:00:04  4.0x real time  0:00:00 left"},   // overshoot held
      {0, 0, 1, "100%  0:00:00 of 0:00:00  --x real time  -:--:-- left"},
  };
  for (const TFormatCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(TProgressLine::Format(c.done, c.total, c.elapsed), c.expected);
  }
  // Fractions are dropped: 3723.99 is 3600 + 120 + 3.99. Negative times are held at zero.
  EXPECT_EQ(TProgressLine::Clock(3723.99), "1:02:03");
  EXPECT_EQ(TProgressLine::Clock(-2), "0:00:00");
}

// A fake clock and a recording of what is written.
class ProgressLineOnTerminal : public ::testing::Test {
 protected:
  // Seconds, moved on by hand in the tests. The functions below capture the fixture, so a line
  // already made sees each change.
  double Now = 100;
  // One entry for each call of the writer, so its size counts the rewrites.
  std::vector<std::string> Written;
  TProgressLine::TClock Clock() {
    return [this] { return Now; };
  }
  TProgressLine::TWriter Writer() {
    return [this](const std::string& text) { Written.push_back(text); };
  }
};

TEST_F(ProgressLineOnTerminal, RewritesTheLineInPlaceAtMostFourTimesASecond) {
  TProgressLine line(60, true, Clock(), Writer());
  // Frames done, frames in total and the rate: 2880000 / 48000 is the 60 s given above. The first
  // update is written at once.
  line.Update(0, 2880000, 48000);
  ASSERT_EQ(Written.size(), 1u);
  EXPECT_EQ(Written[0], "\r  0%  0:00:00 of 0:01:00  --x real time  -:--:-- left\x1b[K");
  Now += 0.1;
  line.Update(480000, 2880000, 48000);
  EXPECT_EQ(Written.size(), 1u);   // too soon
  // Now 0.3 s after the last write, past the quarter second.
  Now += 0.2;
  line.Update(1440000, 2880000, 48000);
  ASSERT_EQ(Written.size(), 2u);
  // 30 s of sound in the 0.3 s since the line was made.
  EXPECT_EQ(Written[1], "\r 50%  0:00:30 of 0:01:00  100x real time  0:00:01 left\x1b[K");
  // Only 0.2 s after the last write, so even the completed state is held back; Finish then clears
  // the line without showing it.
  Now += 0.2;
  line.Update(2880000, 2880000, 48000);
  EXPECT_EQ(Written.size(), 2u);
  line.Finish();
  ASSERT_EQ(Written.size(), 3u);
  EXPECT_EQ(Written[2], "\r\x1b[K");
  Now += 1;
  line.Update(2880000, 2880000, 48000);
  line.Finish();
  EXPECT_EQ(Written.size(), 3u);   // nothing after the end
}

TEST_F(ProgressLineOnTerminal, TakesTheTotalFromTheFramesWhenNoneIsGiven) {
  {
    TProgressLine line(0, true, Clock(), Writer());
    Now += 2;
    // The total becomes 3600 s. 90 s made in 2 s is 45x, which leaves 3510 / 45 = 78 s.
    line.Update(96000 * 90, 96000 * 3600, 96000);
  }   // finished when it goes
  ASSERT_EQ(Written.size(), 2u);
  EXPECT_EQ(Written[0], "\r  2%  0:01:30 of 1:00:00  45.0x real time  0:01:18 left\x1b[K");
  EXPECT_EQ(Written[1], "\r\x1b[K");
}

TEST_F(ProgressLineOnTerminal, ShowsNothingOffATerminal) {
  {
    TProgressLine line(60, false, Clock(), Writer());
    for (int i = 0; i <= 10; ++i) {
      // A full second passes on each turn, so the silence cannot come from the limit on rewrites.
      Now += 1;
      line.Update(i * 4800, 48000, 48000);
    }
    line.Finish();
  }
  EXPECT_TRUE(Written.empty());
  // Finished before anything was shown: nothing to clear.
  TProgressLine line(60, true, Clock(), Writer());
  line.Finish();
  EXPECT_TRUE(Written.empty());
}

// The summary that takes the line's place at the end of a render.
TEST_F(ProgressLineOnTerminal, LeavesASummaryLineAtTheEnd) {
  struct TSummaryCase {
    double done, elapsed, peak;
    uint64_t clipped;
    const char* expected;
  };
  // The clock drops the half of 1.5 s but the speed keeps it: 3600 / 1.5 = 2400.
  const TSummaryCase cases[] = {
      {1200, 38, -1.24, 0, "0:20:00 made in 0:00:38, 31.6x real time, peak -1.2 dBFS, 0 samples clipped"},
      {3600, 1.5, 0.3, 1, "1:00:00 made in 0:00:01, 2400x real time, peak 0.3 dBFS, 1 sample clipped"},
      {1, 0, -INFINITY, 0, "0:00:01 made in 0:00:00, --x real time, peak -inf dBFS, 0 samples clipped"},
  };
  for (const TSummaryCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(TProgressLine::Summary(c.done, c.elapsed, c.peak, c.clipped), c.expected);
  }
  {
    TProgressLine line(60, true, Clock(), Writer());
    line.Update(0, 2880000, 48000);
    Now += 2;
    // Written over the progress text, with a newline so that it stays. Neither the Finish that
    // follows nor the destructor may write again, which would wipe it.
    line.FinishWithSummary(60, -3, 0);
    line.Finish();
  }
  ASSERT_EQ(Written.size(), 2u);
  EXPECT_EQ(Written[1], "\r0:01:00 made in 0:00:02, 30.0x real time, peak -3.0 dBFS, 0 samples clipped\x1b[K\n");
  Written.clear();
  TProgressLine quiet(60, false, Clock(), Writer());
  quiet.FinishWithSummary(60, -3, 0);
  EXPECT_TRUE(Written.empty());
}

}  // namespace
