/*
 * Turns counts of finished frames into one terminal line that is rewritten in place, then cleared
 * or replaced by a summary. Update limits how often it writes and leaves the wording to Format;
 * Finish and FinishWithSummary close the line, and whichever comes first wins. The static methods
 * depend only on their arguments, while the clock and writer are handed in at construction.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Seconds between two rewrites of the line.
constexpr double kInterval = 0.25;
// Back to the start of the line, and erase from the cursor to its end.
const char kReturn[] = "\r";
const char kEraseToEnd[] = "\x1b[K";

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteToStderr(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

TProgressLine::TProgressLine(double totalSeconds)
    : TProgressLine(totalSeconds, isatty(STDERR_FILENO) == 1, SteadySeconds, WriteToStderr) {}

TProgressLine::TProgressLine(double totalSeconds, bool terminal, TClock clock, TWriter write)
    : FTotalSeconds(totalSeconds), FTerminal(terminal), FClock(std::move(clock)), FWrite(std::move(write)) {
  // Reads FClock, not the parameter, which has been moved from. Without a terminal the clock is
  // not called.
  if (FTerminal) FStart = FClock();
}

// Does nothing after an earlier finish, so a summary stays on the screen. The writer may still be
// called here and must work until then.
TProgressLine::~TProgressLine() { Finish(); }

void TProgressLine::Update(uint64_t doneFrames, uint64_t totalFrames, uint32_t rate) {
  if (!FTerminal || FFinished) return;
  const double now = FClock();
  if (FShown && now - FLastShown < kInterval) return;
  FLastShown = now;
  // Without a known length, 96000 frames at 48000 a second give a total of 2 seconds. A rate of 0
  // counts as 1 to avoid dividing by zero.
  const double total = FTotalSeconds > 0 ? FTotalSeconds : static_cast<double>(totalFrames) / (rate > 0 ? rate : 1);
  // The share done comes from the frames, the times shown from the total.
  const double share = totalFrames > 0 ? static_cast<double>(doneFrames) / static_cast<double>(totalFrames) : 1.0;
  std::string text = kReturn;
  text += Format(share * total, total, now - FStart);
  text += kEraseToEnd;
  FWrite(text);
  FShown = true;
}

void TProgressLine::Finish() {
  if (FFinished) return;
  FFinished = true;
  if (FShown) FWrite(std::string(kReturn) + kEraseToEnd);
}

void TProgressLine::FinishWithSummary(double doneSeconds, double peakDb, uint64_t clipped) {
  if (FFinished) return;
  if (!FTerminal) {
    Finish();
    return;
  }
  // Set directly, not through Finish, which would write a clearing sequence of its own first.
  FFinished = true;
  FWrite(std::string(kReturn) + Summary(doneSeconds, FClock() - FStart, peakDb, clipped) + kEraseToEnd + "\n");
}

std::string TProgressLine::Summary(double doneSeconds, double elapsedSeconds, double peakDb, uint64_t clipped) {
  std::string line = Clock(doneSeconds) + " made in " + Clock(elapsedSeconds) + ", ";
  char text[64];
  if (doneSeconds > 0 && elapsedSeconds > 0) {
    const double speed = doneSeconds / elapsedSeconds;
    std::snprintf(text, sizeof text, speed < 100 ? "%.1fx" : "%.0fx", speed);
    line += text;
  } else {
    line += "--x";
  }
  if (std::isfinite(peakDb))
    std::snprintf(text, sizeof text, " real time, peak %.1f dBFS, ", peakDb);
  else
    std::snprintf(text, sizeof text, " real time, peak -inf dBFS, ");
  line += text;
  line += std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") + " clipped";
  return line;
}

std::string TProgressLine::Clock(double seconds) {
  // The test comes before the cast, since converting a negative, infinite or NaN value to an
  // unsigned integer is undefined. 3723.9 gives 1:02:03.
  const uint64_t s = seconds > 0 && std::isfinite(seconds) ? static_cast<uint64_t>(seconds) : 0;
  char text[40];
  std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  return text;
}

std::string TProgressLine::Format(double doneSeconds, double totalSeconds, double elapsedSeconds) {
  if (doneSeconds > totalSeconds) doneSeconds = totalSeconds;
  const double share = totalSeconds > 0 ? doneSeconds / totalSeconds : 1.0;
  char percent[8];
  // The small addition makes up for binary rounding: 0.29 * 100 comes out just under 29 and would
  // show as 28%.
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(share * 100 + 1e-9)));
  std::string line = std::string(percent) + "  " + Clock(doneSeconds) + " of " + Clock(totalSeconds) + "  ";
  // Both must be above 0: the speed divides by the elapsed time, and the time left divides by the
  // speed. With 504 of 1200 seconds done in 16, the speed is 31.5 and 22.1 seconds left show as
  // 0:00:23.
  if (doneSeconds > 0 && elapsedSeconds > 0) {
    const double speed = doneSeconds / elapsedSeconds;
    char text[32];
    std::snprintf(text, sizeof text, speed < 100 ? "%.1fx" : "%.0fx", speed);
    // Rounded up: a few seconds still to go never show as none.
    line += std::string(text) + " real time  " + Clock(std::ceil((totalSeconds - doneSeconds) / speed)) + " left";
  } else {
    line += "--x real time  -:--:-- left";
  }
  return line;
}
