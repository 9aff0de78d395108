// The pattern frames taken through a player that is no window: what each frame holds,
// the pauses, Stop pressed once the frames are taken, and the clearing left out.

#include <gtest/gtest.h>

#include <vector>

#include "drawing/PatternFrames.h"

namespace {

// A pattern as the window's loops run one: events, a ring, a pause, until Stop; then
// the clearing. Records what it was asked.
class TRingPlayer final : public TPatternPlayer {
 public:
  void PlayPattern(TAnimation pattern, int speed, TDrawingSurface& surface, const TPlayHooks& hooks) override {
    Played.push_back(pattern);
    Speed = speed;
    Outer = hooks.OuterSize;
    FStopped = false;
    int radius = 10;
    do {
      hooks.HandleEvents();
      surface.SetPenColor(clRed);
      surface.SetPenWidth(radius / 10);
      surface.Ellipse(-radius, -radius, radius, radius);
      radius += 10;
      hooks.Pause(speed + radius / 10);
    } while (!FStopped);
    surface.SetBrushColor(clBlack);
    surface.FillRect(surface.ClipRect());
  }
  void StopPattern() override {
    FStopped = true;
    ++Stops;
  }

  std::vector<TAnimation> Played;
  int Speed = -1;
  QSize Outer;
  int Stops = 0;

 private:
  bool FStopped = false;
};

TEST(PatternFramesTest, AFrameIsWhatIsDrawnBetweenTwoPausesUntilStop) {
  TRingPlayer player;
  const TPatternFrames frames = CapturePattern(player, TAnimation::anDIzozid, 7, QSize(640, 480), 3);
  EXPECT_EQ(player.Played, std::vector<TAnimation>{TAnimation::anDIzozid});
  EXPECT_EQ(player.Speed, 7);
  EXPECT_EQ(player.Outer, QSize(640, 480));
  EXPECT_EQ(player.Stops, 1);
  EXPECT_EQ(frames.Screen, QSize(640, 480));
  // Stop comes at the first event-handling point after three frames; the run draws
  // the frame it is in, and the clearing after the loop is no frame.
  EXPECT_EQ(frames.PausesMs, (std::vector<int>{9, 10, 11, 12}));
  ASSERT_EQ(frames.Figures.size(), 4u);
  for (size_t k = 0; k < frames.Figures.size(); ++k) {
    const int r = 10 * static_cast<int>(k + 1);
    EXPECT_EQ(frames.Figures[k], (std::vector<TDrawnFigure>{
                                     {TDrawnFigure::fkEllipse, -r, -r, r, r, clRed, r / 10, clBlack}}))
        << "frame " << k;
  }
}

}  // namespace
