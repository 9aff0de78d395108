// Drawing and presenting the animations' frames on a 1920 x 1080 window (Qt's offscreen
// platform unless another is named) at speed 0: the pause is skipped, so each frame
// costs what its figures cost to draw into the window's image and show.
//
// Reported per animation: ms_per_frame (mean over the runs; a frame is what comes
// between two pauses, the turn of Rured-Uzo and the clearing at the end included).
// Also timed: the first switch-on of the sound, which builds the tone, and the flash
// analyzer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <QApplication>
#include <QPushButton>
#include <QSlider>

#include "safety/FlashAnalysis.h"
#include "drawing/PatternFrames.h"
#include "window/Unit1.h"

namespace {

// Runs one animation per iteration until its loop has seen `eventPoints` event points
// (then Stop), counting frames and the time spent.
void RunAnimation(benchmark::State& state, const char* button, int eventPoints) {
  Tfm1 window;
  window.resize(1920, 1080);
  window.show();
  QApplication::processEvents();
  if (window.size() != QSize(1920, 1080)) {
    state.SkipWithError("the window system did not give the window 1920 x 1080");
    return;
  }
  int frames = 0;
  int points = 0;
  TWindowServices& s = window.Services();
  s.Pause = [&](int) { ++frames; };
  s.HandleEvents = [&] {
    if (++points == eventPoints) window.btnStopClick();
  };
  s.OuterSize = [] { return QSize(1920, 1080); };
  s.Terminate = [] {};
  auto* start = window.findChild<QPushButton*>(button);
  auto* speed = window.findChild<QSlider*>("tbSpeed");

  int64_t totalFrames = 0;
  double seconds = 0;
  for (auto _ : state) {
    speed->setValue(0);
    frames = 0;
    points = 0;
    auto begin = std::chrono::steady_clock::now();
    start->click();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    totalFrames += frames;
  }
  state.SetItemsProcessed(totalFrames);
  state.counters["ms_per_frame"] = totalFrames ? seconds * 1000.0 / static_cast<double>(totalFrames) : 0.0;
  state.counters["frames_per_run"] = static_cast<double>(totalFrames) / static_cast<double>(state.iterations());
}

// Rured-Uzo: one whole cycle (growth to the turn and the shrink) and the next step.
void BM_RuredUzo(benchmark::State& state) { RunAnimation(state, "btnCom", 32); }
// Zorad-7: one whole cycle, expansion and contraction.
void BM_ZoradSeven(benchmark::State& state) { RunAnimation(state, "btnAlpha", 1); }
// D-Izozid: the grid and two rounds of circles.
void BM_DIzozid(benchmark::State& state) { RunAnimation(state, "btnTm", 46); }

// The first switch-on: the tone is built on the user-interface thread (four seconds
// of the preset, shaped), then handed to the (silent) output. Animations stand still
// this long.
void BM_FirstSwitchOn(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<Tfm1>();
    auto* sound = window->findChild<QPushButton*>("btnSnd");
    state.ResumeTiming();
    sound->click();
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
}

// The flash analyzer on the pictures of Rured-Uzo in full on 1920 x 1080 (200 frames,
// each shown on its own): the analyzer, which works on the changed part of each
// picture, against the same measures taken over whole pictures. Reported:
// ms_per_picture.
const TPatternFrames& RuredUzoFrames() {
  static const TPatternFrames frames = [] {
    Tfm1 window;
    return CapturePattern(window, TAnimation::anRuredUzo, 20, QSize(1920, 1080), 200);
  }();
  return frames;
}

// Runs `analyse` (which returns how many pictures it measured) once per iteration.
template <typename TAnalyse>
void TimePictures(benchmark::State& state, TAnalyse analyse) {
  int64_t pictures = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    pictures += analyse();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  state.counters["ms_per_picture"] = pictures ? seconds * 1000.0 / static_cast<double>(pictures) : 0.0;
}

void BM_FlashAnalysisChangedParts(benchmark::State& state) {
  const TPatternFrames& frames = RuredUzoFrames();
  TimePictures(state, [&] {
    std::vector<TTimedPicture> measured = AnalyseFrames(frames, TDisplayTiming{});
    benchmark::DoNotOptimize(measured.data());
    return static_cast<int64_t>(measured.size());
  });
}

void BM_FlashAnalysisWholePictures(benchmark::State& state) {
  const TPatternFrames& frames = RuredUzoFrames();
  TimePictures(state, [&] {
    // Rured-Uzo draws ellipses only.
    TImageSurface screen(frames.Screen);
    QImage before = screen.Image().copy();
    for (const auto& figures : frames.Figures) {
      for (const TDrawnFigure& f : figures) {
        screen.SetPenColor(f.Pen);
        screen.SetPenWidth(f.Width);
        screen.SetBrushColor(f.Brush);
        screen.Ellipse(f.X1, f.Y1, f.X2, f.Y2);
      }
      benchmark::DoNotOptimize(ComparePictures(before, screen.Image()));
      benchmark::DoNotOptimize(StripeShare(screen.Image()));
      before = screen.Image().copy();
    }
    return static_cast<int64_t>(frames.Figures.size());
  });
}

}  // namespace

BENCHMARK(BM_FlashAnalysisChangedParts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashAnalysisWholePictures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSwitchOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuredUzo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoradSeven)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DIzozid)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
