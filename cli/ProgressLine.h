#pragma once

// A line on standard error that follows a long render: how much is done, of how much,
// how fast, and how long is left. Shown only on a terminal, rewritten in place at
// most four times a second; nothing at all goes to a pipe or a file.

#include <cstdint>
#include <functional>
#include <string>

class TProgressLine {
 public:
  // Wall-clock seconds from any fixed start.
  using TClock = std::function<double()>;
  // Takes text for the terminal.
  using TWriter = std::function<void(const std::string& text)>;

  // Shown when standard error is a terminal. `totalSeconds`: the length of the sound
  // being made, shown as the total (when 0 or less, each update's frames over its
  // rate); the time done is the share of the frames done of that total.
  explicit TProgressLine(double totalSeconds);
  // `terminal` says whether to show anything; `clock` and `write` stand in for the
  // steady clock and standard error. The speed is measured from the construction.
  TProgressLine(double totalSeconds, bool terminal, TClock clock, TWriter write);
  // Finishes the line.
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // `doneFrames` of `totalFrames` at `rate` frames a second are made. Rewrites the
  // line on the first update and then when a quarter of a second has passed since
  // it was last written.
  void Update(uint64_t doneFrames, uint64_t totalFrames, uint32_t rate);
  // Clears the line, leaving the cursor at the start of an empty line; nothing when
  // no line was shown. Later updates show nothing.
  void Finish();
  // Replaces the line by Summary's line and ends it, on a terminal (whether or not a
  // line was shown); then as Finish.
  void FinishWithSummary(double doneSeconds, double peakDb, uint64_t clipped);

  // The line's text: " 42%  0:08:24 of 0:20:00  31.5x real time  0:00:11 left".
  // `elapsedSeconds`: the wall-clock time taken so far; speed and time left show as
  // "--" until some sound was made in a measurable time.
  static std::string Format(double doneSeconds, double totalSeconds, double elapsedSeconds);
  // "0:20:00 made in 0:00:38, 31.5x real time, peak -1.2 dBFS, 0 samples clipped";
  // the speed shows as "--" when no time was measured, a silent peak as "-inf".
  static std::string Summary(double doneSeconds, double elapsedSeconds, double peakDb, uint64_t clipped);
  // H:MM:SS, seconds rounded down; negative times count as 0.
  static std::string Clock(double seconds);

 private:
  double FTotalSeconds;
  bool FTerminal;
  TClock FClock;
  TWriter FWrite;
  double FStart = 0;
  double FLastShown = 0;
  bool FShown = false;
  bool FFinished = false;
};
