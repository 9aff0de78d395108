#include "drawing/PatternFrames.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// A surface that draws nothing and keeps each figure in the frame being drawn.
class TFigureRecorder final : public TDrawingSurface {
 public:
  TFigureRecorder(TPatternFrames& frames, const QSize& screen) : FFrames(frames), FClip(QPoint(0, 0), screen) {
    FFrames.Figures.emplace_back();
  }
  void SetPenColor(TColor color) override { FPen = color; }
  void SetPenWidth(int width) override { FWidth = width; }
  void SetBrushColor(TColor color) override { FBrush = color; }
  void Ellipse(int x1, int y1, int x2, int y2) override { Add(TDrawnFigure::fkEllipse, x1, y1, x2, y2); }
  void Line(int x1, int y1, int x2, int y2) override { Add(TDrawnFigure::fkLine, x1, y1, x2, y2); }
  QRect ClipRect() const override { return FClip; }
  void FillRect(const QRect& r) override { Add(TDrawnFigure::fkFill, r.left(), r.top(), r.right(), r.bottom()); }

  // The pause after the current frame: the next figures belong to the next frame.
  void EndFrame(int milliseconds) {
    FFrames.PausesMs.push_back(milliseconds);
    FFrames.Figures.emplace_back();
  }
  // The figures after the last pause are the clearing: dropped.
  void Finish() { FFrames.Figures.pop_back(); }

 private:
  void Add(TDrawnFigure::TKind kind, int x1, int y1, int x2, int y2) {
    FFrames.Figures.back().push_back(TDrawnFigure{kind, x1, y1, x2, y2, FPen, FWidth, FBrush});
  }

  TPatternFrames& FFrames;
  QRect FClip;
  TColor FPen = clBlack;
  int FWidth = 1;
  TColor FBrush = clBlack;
};

void Draw(TDrawingSurface& surface, const TDrawnFigure& f) {
  surface.SetPenColor(f.Pen);
  surface.SetPenWidth(f.Width);
  surface.SetBrushColor(f.Brush);
  switch (f.Kind) {
    case TDrawnFigure::fkEllipse:
      surface.Ellipse(f.X1, f.Y1, f.X2, f.Y2);
      break;
    case TDrawnFigure::fkLine:
      surface.Line(f.X1, f.Y1, f.X2, f.Y2);
      break;
    case TDrawnFigure::fkFill:
      surface.FillRect(QRect(QPoint(f.X1, f.Y1), QPoint(f.X2, f.Y2)));
      break;
  }
}

}  // namespace

const char* PatternName(TAnimation pattern) {
  switch (pattern) {
    case TAnimation::anRuredUzo:
      return "Rured-Uzo";
    case TAnimation::anZoradSeven:
      return "Zorad-7";
    case TAnimation::anDIzozid:
      return "D-Izozid";
  }
  return "";
}

TPatternFrames CapturePattern(TPatternPlayer& player, TAnimation pattern, int speed, const QSize& screen,
                              int frames) {
  TPatternFrames captured;
  captured.Screen = screen;
  TFigureRecorder recorder(captured, screen);
  bool stopped = false;
  TPatternPlayer::TPlayHooks hooks;
  hooks.Pause = [&](int ms) { recorder.EndFrame(ms); };
  hooks.HandleEvents = [&] {
    if (stopped || static_cast<int>(captured.PausesMs.size()) < frames) return;
    stopped = true;
    player.StopPattern();
  };
  hooks.OuterSize = screen;
  player.PlayPattern(pattern, speed, recorder, hooks);
  recorder.Finish();
  return captured;
}

std::vector<double> FrameTimes(const std::vector<int>& pausesMs, const TDisplayTiming& timing) {
  std::vector<double> times;
  times.reserve(pausesMs.size());
  double t = 0;
  for (int pause : pausesMs) {
    times.push_back(t);
    t += std::max(static_cast<double>(pause), timing.FrameFloorMs);
  }
  return times;
}

std::vector<TDisplayTiming> DisplaySweep(const std::vector<double>& refreshRates, const std::vector<double>& floorsMs) {
  std::vector<TDisplayTiming> timings;
  for (double hz : refreshRates)
    for (double floor : floorsMs) timings.push_back(TDisplayTiming{hz, floor});
  return timings;
}

std::vector<TDisplayTiming> DisplaySweep() {
  return DisplaySweep({kSweepRefreshRates.begin(), kSweepRefreshRates.end()},
                      {kSweepFrameFloorsMs.begin(), kSweepFrameFloorsMs.end()});
}

namespace {

// The refresh at which a frame ready at `time` is first shown.
double ShownAt(double time, double refreshMs) {
  // A frame ready a hair after a refresh (rounding of the sums) is shown at it.
  return std::ceil(time / refreshMs - 1e-9) * refreshMs;
}

// The frames after which the display shows a new picture, and when it shows each.
struct TShownPictures {
  std::vector<uint32_t> Frames;
  std::vector<double> TimesMs;
};

TShownPictures ShownPictures(const std::vector<double>& times, size_t count, double refreshMs) {
  TShownPictures shown;
  for (size_t k = 0; k < count; ++k) {
    // The display shows this frame, with any drawn since its last refresh, unless the
    // next frame is ready before the next refresh.
    double at = ShownAt(times[k], refreshMs);
    if (k + 1 < count && ShownAt(times[k + 1], refreshMs) <= at) continue;
    shown.Frames.push_back(static_cast<uint32_t>(k));
    shown.TimesMs.push_back(at);
  }
  return shown;
}

// Draws the frames on a black screen as the window would and measures the picture
// after each frame of `shown` (in order) against the one before. The pictures' times
// are left at 0: they depend on the timing, the measures do not.
std::vector<TTimedPicture> MeasurePictures(const TPatternFrames& frames, const std::vector<uint32_t>& shown) {
  TImageSurface screen(frames.Screen);
  TFlashAnalyzer analyzer(screen.Image());
  size_t next = 0;
  for (size_t k = 0; k < frames.Figures.size() && next < shown.size(); ++k) {
    for (const TDrawnFigure& f : frames.Figures[k]) Draw(screen, f);
    if (shown[next] != k) continue;
    analyzer.AddPicture(screen.Image(), 0);
    ++next;
  }
  return analyzer.Pictures();
}

// How long a run lasts at a timing.
double RunLength(const TPatternFrames& run, const TDisplayTiming& timing) {
  if (run.PausesMs.empty()) return 0;
  return FrameTimes(run.PausesMs, timing).back() + std::max<double>(run.PausesMs.back(), timing.FrameFloorMs);
}

}  // namespace

std::vector<TTimedPicture> AnalyseFrames(const TPatternFrames& frames, const TDisplayTiming& timing) {
  const std::vector<double> times = FrameTimes(frames.PausesMs, timing);
  TShownPictures shown = ShownPictures(times, std::min(frames.Figures.size(), times.size()), timing.RefreshMs());
  std::vector<TTimedPicture> pictures = MeasurePictures(frames, shown.Frames);
  for (size_t k = 0; k < pictures.size(); ++k) pictures[k].TimeMs = shown.TimesMs[k];
  return pictures;
}

std::vector<TSpeedReport> CheckPattern(TPatternPlayer& player, TAnimation pattern, const QSize& screen,
                                       const std::vector<int>& speeds, int frames, const TDisplayTiming& timing) {
  return CheckPattern(player, pattern, screen, speeds, frames, std::vector<TDisplayTiming>{timing});
}

std::vector<TSpeedReport> CheckPattern(TPatternPlayer& player, TAnimation pattern, const QSize& screen,
                                       const std::vector<int>& speeds, int frames,
                                       const std::vector<TDisplayTiming>& timings) {
  std::vector<TSpeedReport> reports;
  // The pictures measured for each way of grouping the frames of `measured`.
  TPatternFrames measured;
  std::map<std::vector<uint32_t>, std::vector<TTimedPicture>> byGrouping;
  for (int speed : speeds) {
    TPatternFrames run = CapturePattern(player, pattern, speed, screen, frames);
    // Two seconds at least at every timing, so that every one-second window is a full one.
    // Each timing takes the frames it needs; the run is captured once, for the timing
    // that needs the most, and the others take its first frames.
    std::vector<int> wanted;
    int needed = frames;
    for (const TDisplayTiming& timing : timings) {
      double length = RunLength(run, timing);
      int n = frames;
      if (length < 2000 && length > 0) n = static_cast<int>(std::ceil(frames * 2000.0 / length));
      wanted.push_back(n);
      needed = std::max(needed, n);
    }
    if (needed > frames) run = CapturePattern(player, pattern, speed, screen, needed);
    if (run.Figures != measured.Figures) {
      byGrouping.clear();
      measured = run;
    }

    TSpeedReport r;
    r.Speed = speed;
    if (!run.PausesMs.empty()) {
      auto [shortest, longest] = std::minmax_element(run.PausesMs.begin(), run.PausesMs.end());
      r.ShortestPauseMs = *shortest;
      r.LongestPauseMs = *longest;
    }
    r.Frames = static_cast<int>(run.PausesMs.size());
    bool first = true;
    for (size_t t = 0; t < timings.size(); ++t) {
      const TDisplayTiming& timing = timings[t];
      const std::vector<double> times = FrameTimes(run.PausesMs, timing);
      size_t count = std::min(run.Figures.size(), times.size());
      // The run as captured, Stop's ending included, for the timing that needs the most.
      if (wanted[t] < needed) count = std::min(count, static_cast<size_t>(wanted[t]));
      TShownPictures shown = ShownPictures(times, count, timing.RefreshMs());
      auto found = byGrouping.find(shown.Frames);
      if (found == byGrouping.end())
        found = byGrouping.emplace(shown.Frames, MeasurePictures(run, shown.Frames)).first;
      std::vector<TTimedPicture> pictures = found->second;
      for (size_t k = 0; k < pictures.size(); ++k) pictures[k].TimeMs = shown.TimesMs[k];
      TFlashReport report = CountFlashes(pictures);
      auto share = [](const TFlashReport& f) { return std::max(f.LargestShare, f.LargestRedShare); };
      if (first || share(report) > share(r.Report)) {
        r.WorstTiming = timing;
        r.Pictures = static_cast<int>(pictures.size());
      }
      r.Report = first ? report : WorstOf(r.Report, report);
      first = false;
    }
    reports.push_back(r);
  }
  return reports;
}
