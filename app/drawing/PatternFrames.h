#pragma once

// The frames a pattern puts on screen, taken from the real animation code through a
// pattern player (the main window: its drawing surface, pause, event handling and
// outer size), and what the flash analyzer makes of them at each speed.
//
// A frame is everything a pattern draws between two pauses: it may all be on screen
// at once, and is ready to show when the pause begins. The pauses are the least time
// between frames (drawing takes time too), so frames are taken at the earliest times
// they can be ready: the worst case. The display shows what is ready at each of its
// refreshes: frames that come faster than it refreshes are seen together, as one
// picture. A frame with no pause still takes some time to draw: a floor, in
// milliseconds, that is given with the refresh rate.

#include <array>
#include <vector>

#include <QSize>

#include "drawing/DrawingSurface.h"
#include "drawing/PatternPlayer.h"
#include "safety/FlashAnalysis.h"

// One figure as a pattern drew it, with the pen and brush it was drawn with.
struct TDrawnFigure {
  enum TKind { fkEllipse, fkLine, fkFill } Kind = fkEllipse;
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // fkFill: the rectangle's corners, both inside
  TColor Pen = clBlack;
  int Width = 1;
  TColor Brush = clBlack;
  bool operator==(const TDrawnFigure&) const = default;
};

// What a pattern drew: the figures of each frame, and the pause after each frame.
struct TPatternFrames {
  QSize Screen;
  std::vector<std::vector<TDrawnFigure>> Figures;
  std::vector<int> PausesMs;
};

// Plays `pattern` on `player`, as its start button does, at slider position `speed`
// (0..20), for a window whose outer size and client area are `screen`, and presses
// Stop at the first event-handling point after `frames` frames; the run then ends as
// Stop ends it. The clearing after the loop is not a frame: it is Stop's doing, not
// the pattern's.
TPatternFrames CapturePattern(TPatternPlayer& player, TAnimation pattern, int speed, const QSize& screen, int frames);

// How the frames are shown: the display's refresh rate, and the least time a frame
// takes, pause and drawing together.
struct TDisplayTiming {
  double RefreshHz = 60;
  double FrameFloorMs = 1;
  double RefreshMs() const { return 1000.0 / RefreshHz; }
};

// The displays and frame times the flash check goes through when none is given: the
// refresh rates of common screens, each with frames that take at least 1, 2, 3 and
// 4 ms (fast frames grouped differently at each rate: the larger groups, and so the
// larger changes, come with the shorter frame times), and with frames that take a
// refresh period or longer (each frame shown on its own).
inline constexpr std::array<double, 6> kSweepRefreshRates = {60, 75, 90, 100, 120, 144};
inline constexpr std::array<double, 5> kSweepFrameFloorsMs = {1, 2, 3, 4, 17};
// Every refresh rate with every frame floor, in that order.
std::vector<TDisplayTiming> DisplaySweep(const std::vector<double>& refreshRates, const std::vector<double>& floorsMs);
std::vector<TDisplayTiming> DisplaySweep();

// When each frame is ready, in milliseconds from the first: after the pause of the
// frame before, and at least FrameFloorMs after it.
std::vector<double> FrameTimes(const std::vector<int>& pausesMs, const TDisplayTiming& timing);

// Draws the frames on a black screen as the window would, takes the picture the
// display shows at each refresh that shows something new, and measures every picture
// against the one before.
std::vector<TTimedPicture> AnalyseFrames(const TPatternFrames& frames, const TDisplayTiming& timing);

// The analyzer's verdict on one pattern at each of `speeds`, on one screen size, in
// the player's current mode, from a run of at least `frames` frames and at least two
// seconds. The figures a pattern draws do not depend on the speed, only their times
// do: where every frame is shown on its own, the figures are drawn and measured once,
// and the pictures taken again at the times of each speed.
struct TSpeedReport {
  int Speed = 0;
  // Over several timings: the worst of each measure, and the timing at which one
  // transition covers the largest share of a field (the first such, in sweep order).
  TDisplayTiming WorstTiming;
  int ShortestPauseMs = 0;  // the pauses of the run's frames
  int LongestPauseMs = 0;
  int Frames = 0;           // frames taken
  int Pictures = 0;         // pictures the display showed
  TFlashReport Report;
};
std::vector<TSpeedReport> CheckPattern(TPatternPlayer& player, TAnimation pattern, const QSize& screen,
                                       const std::vector<int>& speeds, int frames, const TDisplayTiming& timing);
// The same over several timings: each speed's run is captured once, and its report is
// the worst over `timings` (WorstOf). The pictures are analysed once for each way the
// display groups the frames, and reused for every timing that groups them alike.
std::vector<TSpeedReport> CheckPattern(TPatternPlayer& player, TAnimation pattern, const QSize& screen,
                                       const std::vector<int>& speeds, int frames,
                                       const std::vector<TDisplayTiming>& timings);
