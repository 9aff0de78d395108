// The flash analyzer on small synthetic sequences whose answers are known: flips of
// the whole screen and of patches at known rates, red flips, stripes.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <QImage>
#include <QPainter>

#include "WindowFixture.h"
#include "drawing/PatternFrames.h"
#include "safety/FlashAnalysis.h"

namespace {

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);

QImage Filled(QSize size, QRgb colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// `base` with `patch` filled in `colour`.
QImage WithPatch(const QImage& base, const QRect& patch, QRgb colour) {
  QImage image = base.copy();
  QPainter(&image).fillRect(patch, QColor::fromRgb(colour));
  return image;
}

// `seconds` of a flip between pictures `a` and `b` (starting on `a`) at `hertz` flashes a
// second: a transition every 1000 / (2 hertz) ms.
TFlashReport Flip(const QImage& a, const QImage& b, double hertz, double seconds = 3) {
  TFlashAnalyzer analyzer(a);
  const double step = 1000.0 / (2 * hertz);
  int n = static_cast<int>(seconds * 1000.0 / step);
  for (int k = 1; k <= n; ++k) analyzer.AddPicture(k % 2 ? b : a, k * step);
  return analyzer.Report();
}

}  // namespace

TEST(FlashAnalysisTest, FieldIsScaledToTheScreen) {
  EXPECT_EQ(FieldSize(QSize(1024, 768)), QSize(341, 256));
  EXPECT_EQ(FieldSize(QSize(1920, 1080)), QSize(639, 360));
  EXPECT_EQ(FieldSize(QSize(1280, 1024)), QSize(426, 341));
  EXPECT_EQ(FieldSize(QSize(800, 600)), QSize(266, 200));
}

// A full-screen black and white flip: up to three flashes a second pass, four do not.
TEST(FlashAnalysisTest, FullScreenFlipIsCountedAtItsRate) {
  const QSize screen(64, 48);
  struct Case {
    double hertz;
    int flashes;
    bool passes;
  };
  const Case cases[] = {{2, 2, true}, {3, 3, true}, {4, 4, false}, {10, 10, false}};
  for (const Case& c : cases) {
    TFlashReport r = Flip(Filled(screen, kBlack), Filled(screen, kWhite), c.hertz);
    EXPECT_EQ(r.GeneralFlashes, c.flashes) << c.hertz << " Hz";
    EXPECT_EQ(r.RedFlashes, 0) << c.hertz << " Hz";
    EXPECT_DOUBLE_EQ(r.LargestShare, 1.0) << c.hertz << " Hz";
    EXPECT_EQ(r.Passes(), c.passes) << c.hertz << " Hz";
  }
}

// A flip is only a flash when its area reaches a quarter of some 10-degree field.
TEST(FlashAnalysisTest, PatchBelowTheAreaThresholdIsNoFlash) {
  const QSize screen(256, 192);  // field 85 x 64: 5440 pixels
  const QImage black = Filled(screen, kBlack);
  struct Case {
    QRect patch;
    int flashes;
  };
  const Case cases[] = {
      {QRect(100, 60, 36, 36), 0},   // 1296 pixels: 23.8 % of the field
      {QRect(100, 60, 38, 38), 10},  // 1444 pixels: 26.5 %
      {QRect(0, 0, 38, 38), 10},     // in a corner the field still fits round it
      // 2600 pixels, but spread over more than a field's width: no one field has 25 %
      {QRect(0, 90, 256, 10), 0},
  };
  for (const Case& c : cases) {
    TFlashReport r = Flip(black, WithPatch(black, c.patch, kWhite), 10);
    EXPECT_EQ(r.GeneralFlashes, c.flashes) << c.patch.width() << "x" << c.patch.height();
    double fieldArea = 85.0 * 64.0;
    double inField = std::min(c.patch.width(), 85) * std::min(c.patch.height(), 64) / fieldArea;
    EXPECT_NEAR(r.LargestShare, inField, 1e-9);
  }
}

// Saturated red counts as a red flash even when the luminance does not change.
TEST(FlashAnalysisTest, SaturatedRedFlip) {
  const QSize screen(64, 48);
  // Black and red: both a general and a red flash.
  TFlashReport blackRed = Flip(Filled(screen, kBlack), Filled(screen, kRed), 5);
  EXPECT_EQ(blackRed.RedFlashes, 5);
  EXPECT_EQ(blackRed.GeneralFlashes, 5);
  EXPECT_DOUBLE_EQ(blackRed.LargestRedShare, 1.0);
  // Grey of red's luminance and red: a red flash only.
  const QRgb grey = qRgb(127, 127, 127);
  ASSERT_NEAR(RelativeLuminance(grey), RelativeLuminance(kRed), 0.01);
  TFlashReport greyRed = Flip(Filled(screen, grey), Filled(screen, kRed), 5);
  EXPECT_EQ(greyRed.RedFlashes, 5);
  EXPECT_EQ(greyRed.GeneralFlashes, 0);
  EXPECT_FALSE(greyRed.Passes());
  // A dull red is no saturated red.
  TFlashReport dull = Flip(Filled(screen, grey), Filled(screen, qRgb(160, 90, 90)), 5);
  EXPECT_EQ(dull.RedFlashes, 0);
}

// Changes below the luminance step, or with both states bright, are no transitions.
TEST(FlashAnalysisTest, SmallOrBrightChangesAreNoFlash) {
  const QSize screen(64, 48);
  EXPECT_EQ(Flip(Filled(screen, kBlack), Filled(screen, qRgb(84, 84, 84)), 10).GeneralFlashes, 0);
  EXPECT_EQ(Flip(Filled(screen, kBlack), Filled(screen, qRgb(92, 92, 92)), 10).GeneralFlashes, 10);
  // White and a light grey of luminance 0.85: a large step, but the darker state is
  // above 0.8.
  EXPECT_EQ(Flip(Filled(screen, kWhite), Filled(screen, qRgb(237, 237, 237)), 10).GeneralFlashes, 0);
  EXPECT_EQ(Flip(Filled(screen, kWhite), Filled(screen, qRgb(200, 200, 200)), 10).GeneralFlashes, 10);
}

// Two rises in a row are one transition: a flash needs opposing changes.
TEST(FlashAnalysisTest, OnlyOpposingTransitionsMakeFlashes) {
  const QSize screen(64, 48);
  TFlashAnalyzer analyzer(Filled(screen, kBlack));
  const int steps[] = {60, 120, 180, 240};  // ever brighter, each by more than the step
  double t = 0;
  for (int level : steps) analyzer.AddPicture(Filled(screen, qRgb(level, level, level)), t += 50);
  EXPECT_EQ(analyzer.Report().GeneralFlashes, 0);
  analyzer.AddPicture(Filled(screen, kBlack), t += 50);
  EXPECT_EQ(analyzer.Report().GeneralFlashes, 1);
}

TEST(FlashAnalysisTest, StripeShare) {
  const QSize screen(140, 100);
  auto lines = [&](QRgb colour, int every, int from, int to) {
    QImage image = Filled(screen, kBlack);
    for (int x = from; x < to; x += every) QPainter(&image).fillRect(QRect(x, 0, 1, screen.height()), QColor::fromRgb(colour));
    return image;
  };
  // Lines every 7 pixels over the whole width: striped from the first line to the last.
  EXPECT_NEAR(StripeShare(lines(kWhite, 7, 3, 140)), 134.0 / 140.0, 1e-9);
  // The same over half the width.
  EXPECT_NEAR(StripeShare(lines(kWhite, 7, 3, 70)), 64.0 / 140.0, 1e-9);
  // Five pairs are not yet a stripe pattern; six are.
  EXPECT_EQ(StripeShare(lines(kWhite, 7, 3, 38)), 0.0);
  EXPECT_NEAR(StripeShare(lines(kWhite, 7, 3, 45)), 36.0 / 140.0, 1e-9);
  // Dim lines are not high-contrast stripes.
  EXPECT_EQ(StripeShare(lines(qRgb(84, 84, 84), 7, 3, 140)), 0.0);
  // Irregular lines are no regular pattern.
  QImage irregular = Filled(screen, kBlack);
  int x = 3;
  for (int gap : {3, 12, 3, 12, 3, 12, 3, 12, 3, 12, 3, 12, 3}) {
    QPainter(&irregular).fillRect(QRect(x, 0, 1, screen.height()), Qt::white);
    x += gap;
  }
  EXPECT_EQ(StripeShare(irregular), 0.0);
  // Horizontal lines are found along the columns.
  QImage rows = Filled(screen, kBlack);
  for (int y = 3; y < 100; y += 7) QPainter(&rows).fillRect(QRect(0, y, screen.width(), 1), Qt::white);
  EXPECT_NEAR(StripeShare(rows), 92.0 / 100.0, 1e-9);
}

// The analyzer works on the changed part of each picture; its answers are those of the
// whole-picture functions, for any sequence.
TEST(FlashAnalysisTest, IncrementalAnalysisMatchesWholePictures) {
  const QSize screen(120, 90);
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const QRgb colours[] = {kBlack, kWhite, kRed, qRgb(84, 84, 84), qRgb(255, 0, 102), qRgb(170, 255, 19)};
  QImage picture = Filled(screen, kBlack);
  TFlashAnalyzer analyzer(picture);
  for (int k = 0; k < 60; ++k) {
    QImage next = picture.copy();
    QPainter painter(&next);
    for (int n = pick(4); n >= 0; --n) {
      QRgb c = colours[pick(6)];
      if (pick(2)) {
        painter.fillRect(QRect(pick(120), pick(90), pick(60) + 1, pick(60) + 1), QColor::fromRgb(c));
      } else {
        // Stripes, to move the stripe share.
        int x0 = pick(60);
        for (int x = x0; x < x0 + 60; x += 5) painter.fillRect(QRect(x, pick(30), 2, 60), QColor::fromRgb(c));
      }
    }
    painter.end();
    analyzer.AddPicture(next, k * 40.0);
    const TTimedPicture& got = analyzer.Pictures().back();
    TPictureChange want = ComparePictures(picture, next);
    EXPECT_DOUBLE_EQ(got.Change.Brighter, want.Brighter) << k;
    EXPECT_DOUBLE_EQ(got.Change.Darker, want.Darker) << k;
    EXPECT_DOUBLE_EQ(got.Change.TowardRed, want.TowardRed) << k;
    EXPECT_DOUBLE_EQ(got.Change.AwayFromRed, want.AwayFromRed) << k;
    EXPECT_DOUBLE_EQ(got.StripeShare, StripeShare(next)) << k;
    picture = next;
  }
}

// The worst of two reports is the worst of each measure, and passes only when both do.
TEST(FlashAnalysisTest, WorstOfTakesTheWorstOfEachMeasure) {
  TFlashReport calm;
  calm.LargestShare = 0.2;
  calm.LargestStripeShare = 0.1;
  TFlashReport flashing;
  flashing.GeneralFlashes = 5;
  flashing.RedFlashes = 1;
  flashing.LargestShare = 0.1;
  flashing.LargestRedShare = 0.3;
  for (const auto& [a, b] : {std::pair{calm, flashing}, std::pair{flashing, calm}}) {
    TFlashReport worst = WorstOf(a, b);
    EXPECT_EQ(worst.GeneralFlashes, 5);
    EXPECT_EQ(worst.RedFlashes, 1);
    EXPECT_DOUBLE_EQ(worst.LargestShare, 0.2);
    EXPECT_DOUBLE_EQ(worst.LargestRedShare, 0.3);
    EXPECT_DOUBLE_EQ(worst.LargestStripeShare, 0.1);
    EXPECT_FALSE(worst.Passes());
  }
  EXPECT_TRUE(WorstOf(calm, calm).Passes());
}

// The check over several displays: each speed's report is the worst of the reports
// each display alone gives, and it names the display where one change covers the
// largest share. Zorad-7 in full at its fastest on 800 x 600 is such a case: a 90 Hz
// display groups its frames into larger changes than the 60 Hz one the check once took.
class FlashSweepTest : public WindowTest {};

TEST_F(FlashSweepTest, SweepReportsTheWorstOverItsDisplays) {
  window->SetReducedFlashing(false);
  const QSize screen(800, 600);
  std::vector<TDisplayTiming> timings;
  for (double hz : {60.0, 90.0, 120.0}) timings.push_back(TDisplayTiming{hz, 1});
  std::vector<TSpeedReport> sweep = CheckPattern(*window, TAnimation::anZoradSeven, screen, {0}, 200, timings);
  ASSERT_EQ(sweep.size(), 1u);

  TFlashReport worst;
  double largest = 0;
  double largestHz = 0;
  for (const TDisplayTiming& timing : timings) {
    std::vector<TSpeedReport> alone = CheckPattern(*window, TAnimation::anZoradSeven, screen, {0}, 200, timing);
    ASSERT_EQ(alone.size(), 1u);
    worst = WorstOf(worst, alone[0].Report);
    if (alone[0].Report.LargestShare > largest) {
      largest = alone[0].Report.LargestShare;
      largestHz = timing.RefreshHz;
    }
  }
  const TFlashReport& r = sweep[0].Report;
  EXPECT_EQ(r.GeneralFlashes, worst.GeneralFlashes);
  EXPECT_EQ(r.RedFlashes, worst.RedFlashes);
  EXPECT_DOUBLE_EQ(r.LargestShare, worst.LargestShare);
  EXPECT_DOUBLE_EQ(r.LargestStripeShare, worst.LargestStripeShare);
  EXPECT_DOUBLE_EQ(sweep[0].WorstTiming.RefreshHz, largestHz);
  // The 60 Hz display alone understates it.
  EXPECT_EQ(largestHz, 90.0);
  EXPECT_NEAR(r.LargestShare, 0.236, 0.001);
  EXPECT_EQ(sweep[0].Speed, 0);
}

// The default sweep: every refresh rate with every frame floor, the longest floor a
// refresh period or more at every rate, so that each frame is also seen on its own.
TEST(FlashAnalysisTest, DefaultSweepCoversEveryRateAndFloor) {
  std::vector<TDisplayTiming> sweep = DisplaySweep();
  ASSERT_EQ(sweep.size(), kSweepRefreshRates.size() * kSweepFrameFloorsMs.size());
  for (const TDisplayTiming& t : sweep) {
    EXPECT_GE(t.RefreshHz, 60);
    EXPECT_LE(t.RefreshHz, 144);
  }
  for (double hz : kSweepRefreshRates) EXPECT_GE(kSweepFrameFloorsMs.back(), 1000.0 / hz);
}
