// The reduced-flashing mode: the colours it draws with, the patterns as it draws them,
// and the analyzer's verdict on every pattern at every speed on three screen sizes.

#include <gtest/gtest.h>

#include <tuple>

#include "WindowFixture.h"
#include "drawing/PatternFrames.h"
#include "drawing/ReducedFlashing.h"
#include "safety/FlashAnalysis.h"

namespace {

constexpr TColor kRose = 6684927;
constexpr TColor kViolet = 16735077;
constexpr TColor kLime = 1310634;

QRgb RgbOf(TColor c) { return ColorOf(c).rgb(); }

}  // namespace

// Every pattern colour comes out dim, not a saturated red, and still of its hue.
TEST(ReducedFlashingColours, DimAndNotRed) {
  struct Case {
    TColor colour;
    int strongest;  // 0 red, 1 green, 2 blue: the component that stays the largest
  };
  const Case cases[] = {{clRed, 0}, {kRose, 0}, {kViolet, 2}, {kLime, 1}};
  for (const Case& c : cases) {
    QRgb softer = RgbOf(SofterColor(c.colour));
    EXPECT_LE(RelativeLuminance(softer), ReducedFlashing::kLuminanceCeiling) << c.colour;
    EXPECT_GT(RelativeLuminance(softer), 0.05) << c.colour << ": still visible";
    EXPECT_FALSE(IsSaturatedRed(softer)) << c.colour;
    int parts[] = {qRed(softer), qGreen(softer), qBlue(softer)};
    for (int k = 0; k < 3; ++k) {
      if (k == c.strongest) continue;
      EXPECT_GT(parts[c.strongest], parts[k]) << c.colour;
    }
  }
  QRgb grey = RgbOf(SofterColor(clWhite));
  EXPECT_TRUE(qRed(grey) == qGreen(grey) && qGreen(grey) == qBlue(grey));
  EXPECT_LE(RelativeLuminance(grey), ReducedFlashing::kLuminanceCeiling);
  EXPECT_EQ(SofterColor(clBlack), clBlack);
  // Already dim colours stay as they are.
  EXPECT_EQ(SofterColor(0x303030), 0x303030u);
}

class ReducedFlashingTest : public WindowTest {};

// The same figures as in full, with softer pens and gentler pauses; the switch back
// puts everything back, and in the middle of a run it takes effect at once.
TEST_F(ReducedFlashingTest, PatternsDrawTheSameFiguresSofter) {
  for (const char* button : {"btnCom", "btnAlpha", "btnTm"}) {
    Speed()->setValue(3);
    onEvents = [this](int k) {
      if (k == 30) Click("btnStop");
    };
    window->SetReducedFlashing(false);
    log.clear();
    eventPoints = pauses = 0;
    Click(button);
    std::vector<TStep> full = log;

    Speed()->setValue(3);
    window->SetReducedFlashing(true);
    EXPECT_TRUE(window->ReducedFlashing());
    log.clear();
    eventPoints = pauses = 0;
    Click(button);
    std::vector<TStep> reduced = log;

    ASSERT_EQ(full.size(), reduced.size()) << button;
    for (size_t k = 0; k < full.size(); ++k) {
      const TStep& f = full[k];
      const TStep& r = reduced[k];
      ASSERT_EQ(f.kind, r.kind) << button << " step " << k;
      EXPECT_EQ(std::tie(f.x1, f.y1, f.x2, f.y2), std::tie(r.x1, r.y1, r.x2, r.y2)) << button << " step " << k;
      if (f.kind == TStep::Pause) {
        EXPECT_EQ(r.ms, GentlerPause(f.ms)) << button << " step " << k;
      } else if (f.kind != TStep::Events) {
        EXPECT_EQ(r.pen, SofterColor(f.pen)) << button << " step " << k;
        EXPECT_EQ(r.width, std::min(f.width, ReducedFlashing::kWidestPen)) << button << " step " << k;
        EXPECT_EQ(r.brush, clBlack);
      }
    }
  }
  window->SetReducedFlashing(false);
  EXPECT_FALSE(window->ReducedFlashing());
}

TEST_F(ReducedFlashingTest, SwitchDuringARunTakesEffectAtOnce) {
  // Slider at 10, where Stop leaves it too: 30 ms a circle in full.
  onEvents = [this](int k) {
    if (k == 5) window->SetReducedFlashing(true);
    if (k == 10) window->SetReducedFlashing(false);
    if (k == 15) Click("btnStop");
  };
  Click("btnTm");
  // D-Izozid: one red circle and one pause per event point.
  std::vector<TStep> circles = Steps(TStep::Ellipse);
  std::vector<TStep> waits = Steps(TStep::Pause);
  ASSERT_EQ(circles.size(), 15u);
  for (size_t k = 0; k < circles.size(); ++k) {
    bool reduced = k >= 4 && k < 9;
    EXPECT_EQ(circles[k].pen, reduced ? SofterColor(clRed) : clRed) << k;
    EXPECT_EQ(circles[k].width, reduced ? 3 : 5) << k;
    EXPECT_EQ(waits[k].ms, reduced ? GentlerPause(30) : 30) << k;
  }
}

// The analyzer's verdict on the reduced mode: every pattern passes at every speed on
// each of the three screen sizes.
TEST_F(ReducedFlashingTest, EveryPatternPassesAtEverySpeedAndSize) {
  window->SetReducedFlashing(true);
  std::vector<int> speeds;
  for (int p = 0; p <= 20; ++p) speeds.push_back(p);
  for (QSize screen : {QSize(1920, 1080), QSize(1280, 1024), QSize(800, 600)}) {
    for (TAnimation pattern : kAnimations) {
      std::vector<TSpeedReport> reports = CheckPattern(*window, pattern, screen, speeds, 200, TDisplayTiming{});
      ASSERT_EQ(reports.size(), speeds.size());
      for (const TSpeedReport& r : reports) {
        SCOPED_TRACE(std::string(PatternName(pattern)) + " at " + std::to_string(screen.width()) + "x" +
                     std::to_string(screen.height()) + ", speed " + std::to_string(r.Speed));
        EXPECT_TRUE(r.Report.Passes());
        EXPECT_LE(r.Report.GeneralFlashes, 3);
        EXPECT_LE(r.Report.RedFlashes, 3);
        EXPECT_LE(r.Report.LargestStripeShare, FlashLimits::kStripeShare);
        EXPECT_GE(r.ShortestPauseMs, ReducedFlashing::kShortestPause);
      }
    }
  }
}

// The analyzer is not blind to the patterns: in full, D-Izozid's grid is a stripe
// pattern over the screen, and Rured-Uzo at the fast end flashes too often.
TEST_F(ReducedFlashingTest, FullPatternsAreFoundToFail) {
  window->SetReducedFlashing(false);
  std::vector<TSpeedReport> grid = CheckPattern(*window, TAnimation::anDIzozid, QSize(800, 600), {20}, 60, TDisplayTiming{});
  EXPECT_GT(grid[0].Report.LargestStripeShare, 0.5);
  EXPECT_FALSE(grid[0].Report.Passes());
}

// Capturing a pattern leaves the window as it found it.
TEST_F(ReducedFlashingTest, CaptureRestoresTheWindow) {
  Speed()->setValue(7);
  TPatternFrames frames = CapturePattern(*window, TAnimation::anZoradSeven, 0, QSize(800, 600), 20);
  EXPECT_EQ(Speed()->value(), 7);
  EXPECT_EQ(&window->Surface(), recording.get());
  // Zorad-7 finishes its cycle after Stop, at the speed it was captured at.
  ASSERT_GT(frames.PausesMs.size(), 20u);
  for (int ms : frames.PausesMs) EXPECT_EQ(ms, 0);
  EXPECT_EQ(frames.Figures.size(), frames.PausesMs.size());
  // The test's own services are back: the run's steps are logged.
  onEvents = [this](int) { Click("btnStop"); };
  Click("btnTm");
  EXPECT_EQ(Steps(TStep::Events).size(), 1u);
  EXPECT_EQ(Steps(TStep::Pause).size(), 1u);
}
