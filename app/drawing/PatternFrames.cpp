#include "PatternFrames.h"

#include <algorithm>
#include <cmath>

#include <QSlider>

#include "Unit1.h"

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

TPatternFrames CapturePattern(Tfm1& window, TAnimation pattern, int speed, const QSize& screen, int frames) {
  TPatternFrames captured;
  captured.Screen = screen;
  TFigureRecorder recorder(captured, screen);
  auto* slider = window.findChild<QSlider*>("tbSpeed");
  const int speedBefore = slider ? slider->value() : 10;
  if (slider) slider->setValue(speed);

  TWindowServices saved = window.Services();
  TDrawingSurface* surfaceBefore = &window.Surface();
  TWindowServices& s = window.Services();
  bool stopped = false;
  s.Pause = [&](int ms) { recorder.EndFrame(ms); };
  s.HandleEvents = [&] {
    if (stopped || static_cast<int>(captured.PausesMs.size()) < frames) return;
    stopped = true;
    window.btnStopClick();
    // Stop puts the slider back to 10; the frames a run draws after Stop keep its speed.
    if (slider) slider->setValue(speed);
  };
  s.OuterSize = [screen] { return screen; };
  window.SetSurface(&recorder);

  switch (pattern) {
    case TAnimation::anRuredUzo:
      window.btnComClick();
      break;
    case TAnimation::anZoradSeven:
      window.btnAlphaClick();
      break;
    case TAnimation::anDIzozid:
      window.btnTmClick();
      break;
  }
  recorder.Finish();

  window.SetSurface(surfaceBefore == &window.WindowSurface() ? nullptr : surfaceBefore);
  window.Services() = saved;
  if (slider) slider->setValue(speedBefore);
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

namespace {

// The refresh at which a frame ready at `time` is first shown.
double ShownAt(double time, double refreshMs) {
  // A frame ready a hair after a refresh (rounding of the sums) is shown at it.
  return std::ceil(time / refreshMs - 1e-9) * refreshMs;
}

// Whether every frame of a run is shown on its own, at a refresh of its own.
bool EachFrameShown(const std::vector<double>& times, double refreshMs) {
  for (size_t k = 1; k < times.size(); ++k)
    if (ShownAt(times[k], refreshMs) <= ShownAt(times[k - 1], refreshMs)) return false;
  return true;
}

}  // namespace

std::vector<TTimedPicture> AnalyseFrames(const TPatternFrames& frames, const TDisplayTiming& timing) {
  TImageSurface screen(frames.Screen);
  TFlashAnalyzer analyzer(screen.Image());
  const std::vector<double> times = FrameTimes(frames.PausesMs, timing);
  const double refreshMs = timing.RefreshMs();
  const size_t count = std::min(frames.Figures.size(), times.size());
  for (size_t k = 0; k < count; ++k) {
    for (const TDrawnFigure& f : frames.Figures[k]) Draw(screen, f);
    // The display shows this frame, with any drawn since its last refresh, unless the
    // next frame is ready before the next refresh.
    double shown = ShownAt(times[k], refreshMs);
    if (k + 1 < count && ShownAt(times[k + 1], refreshMs) <= shown) continue;
    analyzer.AddPicture(screen.Image(), shown);
  }
  return analyzer.Pictures();
}

std::vector<TSpeedReport> CheckPattern(Tfm1& window, TAnimation pattern, const QSize& screen,
                                       const std::vector<int>& speeds, int frames, const TDisplayTiming& timing) {
  std::vector<TSpeedReport> reports;
  // The figures measured frame by frame, each frame as its own picture.
  TPatternFrames measured;
  std::vector<TTimedPicture> eachFrame;
  const double refreshMs = timing.RefreshMs();
  for (int speed : speeds) {
    TPatternFrames run = CapturePattern(window, pattern, speed, screen, frames);
    // Two seconds at least, so that every one-second window is a full one.
    std::vector<double> times = FrameTimes(run.PausesMs, timing);
    double length = times.empty() ? 0 : times.back() + std::max<double>(run.PausesMs.back(), timing.FrameFloorMs);
    if (length < 2000 && length > 0) {
      int more = static_cast<int>(std::ceil(frames * 2000.0 / length));
      run = CapturePattern(window, pattern, speed, screen, more);
      times = FrameTimes(run.PausesMs, timing);
    }
    std::vector<TTimedPicture> pictures;
    if (EachFrameShown(times, refreshMs)) {
      if (eachFrame.empty() || run.Figures != measured.Figures) {
        TDisplayTiming apart = timing;
        apart.FrameFloorMs = refreshMs;  // every frame at a refresh of its own
        TPatternFrames slow = run;
        std::fill(slow.PausesMs.begin(), slow.PausesMs.end(), 0);
        eachFrame = AnalyseFrames(slow, apart);
        measured = run;
      }
      pictures = eachFrame;
      for (size_t k = 0; k < pictures.size() && k < times.size(); ++k) pictures[k].TimeMs = ShownAt(times[k], refreshMs);
    } else {
      pictures = AnalyseFrames(run, timing);
    }
    TSpeedReport r;
    r.Speed = speed;
    if (!run.PausesMs.empty()) {
      auto [shortest, longest] = std::minmax_element(run.PausesMs.begin(), run.PausesMs.end());
      r.ShortestPauseMs = *shortest;
      r.LongestPauseMs = *longest;
    }
    r.Frames = static_cast<int>(run.PausesMs.size());
    r.Pictures = static_cast<int>(pictures.size());
    r.Report = CountFlashes(pictures);
    reports.push_back(r);
  }
  return reports;
}
