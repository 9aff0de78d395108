// The three animations, recorded: every figure with its pen, every pause and every
// event-handling point, with Stop pressed where a test chooses.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "WindowFixture.h"

namespace {

constexpr TColor kRose = 6684927;
constexpr TColor kViolet = 16735077;
constexpr TColor kLime = 1310634;

// The radii first, first + step, ... up to `last` (down to it for a negative step).
std::vector<int> Radii(int first, int last, int step) {
  std::vector<int> radii;
  for (int r = first; step > 0 ? r <= last : r >= last; r += step) radii.push_back(r);
  return radii;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

class AnimationTest : public WindowTest {
 protected:
  void StopAtEvents(int n) {
    onEvents = [this, n](int k) {
      if (k == n) Click("btnStop");
    };
  }
  // Ellipses only, in order.
  std::vector<TStep> Figures() const { return Steps(TStep::Ellipse); }
  QPoint Centre() const { return QPoint(outerSize.width() / 2, outerSize.height() / 2); }
  void ExpectClearedAtEnd() {
    ASSERT_FALSE(log.empty());
    const TStep& last = log.back();
    EXPECT_EQ(last.kind, TStep::Fill);
    EXPECT_EQ(last.brush, clBlack);
    EXPECT_EQ(QRect(QPoint(last.x1, last.y1), QPoint(last.x2 - 1, last.y2 - 1)), QRect(0, 0, 935, 505));
    EXPECT_EQ(Steps(TStep::Fill).size(), 1u);
  }
};

// Outer height 746: the first growth runs 1, 17, ..., 305 (rose below 15), turns at
// 321 in violet, shrinks 306 ... 21 in white and 6 in red; the next growth starts at 5.
TEST_F(AnimationTest, RuredUzoFirstCycle) {
  Speed()->setValue(0);
  StopAtEvents(21);
  Click("btnCom");

  std::vector<int> expected = Join({Radii(1, 305, 16), {321}, Radii(306, 6, -15), {5}});
  ASSERT_EQ(CircleRadii(Centre()), expected);
  std::vector<TStep> figures = Figures();
  for (size_t k = 0; k < figures.size(); ++k) {
    int r = expected[k];
    TColor colour = k < 20 ? (r < 15 ? kRose : clWhite) : k == 20 ? kViolet : k < 42 ? (r < 15 ? clRed : clWhite) : kRose;
    EXPECT_EQ(figures[k].pen, colour) << "circle " << k << " radius " << r;
    EXPECT_EQ(figures[k].width, 3);
  }
  EXPECT_EQ(figures[0].pen, kRose);
  EXPECT_EQ(figures[1].pen, clWhite);
  EXPECT_EQ(figures[41].pen, clRed);   // radius 6
  EXPECT_EQ(figures[40].pen, clWhite); // radius 21
  ExpectClearedAtEnd();
}

// Events come only before growth circles; a pause follows every circle but the turn.
TEST_F(AnimationTest, RuredUzoPacing) {
  Speed()->setValue(0);
  StopAtEvents(21);
  Click("btnCom");

  std::string pattern;
  for (const TStep& s : log) pattern += s.kind == TStep::Events ? 'E' : s.kind == TStep::Pause ? 'p' : s.kind == TStep::Fill ? 'F' : 'o';
  std::string growth;
  for (int k = 0; k < 20; ++k) growth += "Eop";
  std::string shrink;
  for (int k = 0; k < 21; ++k) shrink += "op";
  EXPECT_EQ(pattern, growth + "o" + shrink + "EopF");
}

// The second growth starts at 5 and turns at 325, shrinking to 10; the third starts at
// 9, turns at 329 and shrinks to -1; the fourth starts at -2 (the same circle as 2).
TEST_F(AnimationTest, RuredUzoLaterCycles) {
  Speed()->setValue(0);
  StopAtEvents(61);
  Click("btnCom");

  std::vector<int> expected = Join({Radii(1, 305, 16), {321}, Radii(306, 6, -15),   //
                                    Radii(5, 309, 16), {325}, Radii(310, 10, -15),  //
                                    Radii(9, 313, 16), {329}, Radii(314, -1, -15),  //
                                    {-2}});
  ASSERT_EQ(CircleRadii(Centre()), expected);
  std::vector<TStep> figures = Figures();
  EXPECT_EQ(figures.back().pen, kRose);                  // -2, a growth circle below 15
  EXPECT_EQ(figures[figures.size() - 2].pen, clRed);     // -1, a shrink circle
  EXPECT_EQ(figures[figures.size() - 3].pen, clRed);     // 14
  EXPECT_EQ(figures[figures.size() - 4].pen, clWhite);   // 29
  ExpectClearedAtEnd();
}

// Stop pressed at the growth step whose next radius reaches the limit: that step's
// circle and pause, the turn and the whole shrink still come before the clearing.
TEST_F(AnimationTest, RuredUzoStopBeforeTheTurnFinishesTheShrink) {
  Speed()->setValue(0);
  StopAtEvents(20);
  Click("btnCom");
  EXPECT_EQ(CircleRadii(Centre()), Join({Radii(1, 305, 16), {321}, Radii(306, 6, -15)}));
  EXPECT_EQ(Steps(TStep::Pause).size(), 41u);
  ExpectClearedAtEnd();
}

// The pause is read at the start of each growth step, before the events; the turn and
// shrink reuse it. Moving the slider during a step's events takes effect a step later.
TEST_F(AnimationTest, RuredUzoReadsThePauseBeforeTheEvents) {
  Speed()->setValue(20);
  onEvents = [this](int k) {
    if (k == 19) Speed()->setValue(3);
    if (k == 21) Click("btnStop");
  };
  Click("btnCom");
  std::vector<TStep> pauses = Steps(TStep::Pause);
  ASSERT_EQ(pauses.size(), 20u + 21u + 1u);
  for (int k = 0; k < 19; ++k) EXPECT_EQ(pauses[k].ms, 20) << k;
  for (size_t k = 19; k < 41; ++k) EXPECT_EQ(pauses[k].ms, 3) << k;  // step 20 and its shrink
  EXPECT_EQ(pauses[41].ms, 3);
  EXPECT_EQ(Speed()->value(), 10);  // Stop puts it back
}

TEST_F(AnimationTest, RuredUzoCentreIsHalfTheOuterSize) {
  outerSize = QSize(1001, 301);  // cy 150: growth while the next radius is below 98
  Speed()->setValue(0);
  StopAtEvents(7);
  Click("btnCom");
  EXPECT_EQ(CircleRadii(QPoint(500, 150)), Join({Radii(1, 97, 16), {113}, Radii(98, 8, -15)}));
}

// Outer height 746: 34 expansion frames to (r, b) = (191, 327), 35 contraction frames
// to (16, 12); every later cycle 35 and 35 between those two.
TEST_F(AnimationTest, ZoradSevenCycles) {
  Speed()->setValue(0);
  StopAtEvents(34 + 35 + 1);  // the first frame of the second cycle
  Click("btnAlpha");

  const int cx = 467, cy = 373;
  std::vector<TStep> f = Figures();
  ASSERT_EQ(f.size(), 4u * (34 + 35 + 35 + 35));
  ASSERT_EQ(Steps(TStep::Events).size(), 34u + 35 + 35 + 35);
  ASSERT_EQ(Steps(TStep::Pause).size(), 34u + 35 + 35 + 35);

  // Walks the frames with the pair rule and checks every ellipse and pen.
  int r = 21, b = 21;
  size_t k = 0;
  auto frame = [&](int dr, int db, TColor pen, int width) {
    auto expect = [&](int x1, int y1, int x2, int y2) {
      const TStep& s = f[k++];
      EXPECT_EQ(std::vector<int>({s.x1, s.y1, s.x2, s.y2}), std::vector<int>({x1, y1, x2, y2})) << "figure " << k - 1;
      EXPECT_EQ(s.pen, pen);
      EXPECT_EQ(s.width, width);
    };
    expect(cx, cy - b, cx + r, cy + b);
    expect(cx, cy + b, cx - r, cy - b);
    b += db;
    r += dr;
    expect(cx, cy - r, cx + b, cy + r);
    expect(cx, cy + r, cx - b, cy - r);
  };
  for (int n = 0; n < 34; ++n) frame(5, 9, clWhite, 9);
  EXPECT_EQ(r, 191);
  EXPECT_EQ(b, 327);
  for (int n = 0; n < 35; ++n) frame(-5, -9, kLime, 1);
  EXPECT_EQ(r, 16);
  EXPECT_EQ(b, 12);
  for (int n = 0; n < 35; ++n) frame(5, 9, clWhite, 9);
  EXPECT_EQ(r, 191);
  EXPECT_EQ(b, 327);
  for (int n = 0; n < 35; ++n) frame(-5, -9, kLime, 1);
  EXPECT_EQ(r, 16);
  EXPECT_EQ(b, 12);
  // The last frame's second pair: b wide and 2r high at (16, 12).
  EXPECT_EQ(f.back().x1, cx);
  EXPECT_EQ(f.back().y1, cy + 16);
  EXPECT_EQ(f.back().x2, cx - 12);
  ExpectClearedAtEnd();
}

// Below an outer height of 422 the expansion has a single frame (to r 26, b 30) and
// the contraction two (to 16, 12).
TEST_F(AnimationTest, ZoradSevenFrameCountsByHeight) {
  struct Case {
    int height, expansion, contraction;
  };
  const Case cases[] = {{421, 1, 2}, {422, 2, 3}, {746, 34, 35}, {100, 1, 2}};
  for (const Case& c : cases) {
    log.clear();
    eventPoints = 0;
    outerSize = QSize(935, c.height);
    Speed()->setValue(0);
    StopAtEvents(1);
    Click("btnAlpha");
    std::vector<TStep> f = Figures();
    int white = static_cast<int>(std::count_if(f.begin(), f.end(), [](const TStep& s) { return s.pen == clWhite; }));
    int lime = static_cast<int>(std::count_if(f.begin(), f.end(), [](const TStep& s) { return s.pen == kLime; }));
    EXPECT_EQ(white, 4 * c.expansion) << "height " << c.height;
    EXPECT_EQ(lime, 4 * c.contraction) << "height " << c.height;
    if (c.height == 421) {
      const int cx = 467, cy = 210;
      // After the one expansion frame: r 26, b 30.
      EXPECT_EQ(std::vector<int>({f[2].x1, f[2].y1, f[2].x2, f[2].y2}), std::vector<int>({cx, cy - 26, cx + 30, cy + 26}));
      // After the contraction: r 16, b 12.
      EXPECT_EQ(std::vector<int>({f[11].x1, f[11].y1, f[11].x2, f[11].y2}), std::vector<int>({cx, cy + 16, cx - 12, cy - 16}));
    }
  }
}

// Stop during the expansion: the figures still expand to the limit and contract
// before the window is cleared.
TEST_F(AnimationTest, ZoradSevenFinishesItsCycleAfterStop) {
  Speed()->setValue(0);
  StopAtEvents(5);
  Click("btnAlpha");
  EXPECT_EQ(Steps(TStep::Events).size(), 34u + 35);
  EXPECT_EQ(Figures().size(), 4u * (34 + 35));
  ExpectClearedAtEnd();
}

// The pause is read in every frame after the first pair, so a slider move during a
// frame's events counts for that frame.
TEST_F(AnimationTest, ZoradSevenReadsThePauseInEveryFrame) {
  Speed()->setValue(20);
  onEvents = [this](int k) {
    if (k == 1) Click("btnStop");  // the cycle goes on, with the slider back at 10
    if (k == 3) Speed()->setValue(7);
    if (k == 40) Speed()->setValue(0);
  };
  Click("btnAlpha");
  std::vector<TStep> pauses = Steps(TStep::Pause);
  ASSERT_EQ(pauses.size(), 69u);
  EXPECT_EQ(pauses[0].ms, 10);
  EXPECT_EQ(pauses[1].ms, 10);
  for (size_t k = 2; k < 39; ++k) EXPECT_EQ(pauses[k].ms, 7) << k;
  for (size_t k = 39; k < 69; ++k) EXPECT_EQ(pauses[k].ms, 0) << k;
}

// D-Izozid: the grid at once, then red circles of width 5 with radii 10 ... 120, then
// 3 ... 118 over and over, each after the events and followed by a pause of 2p + 10.
TEST_F(AnimationTest, DIzozidGridAndCircles) {
  Speed()->setValue(0);
  StopAtEvents(23 + 24 + 24 + 2);
  Click("btnTm");

  // The grid comes first, with no events and no pause.
  std::vector<TStep> lines = Steps(TStep::Line);
  ASSERT_EQ(lines.size(), 134u);  // x = 0, 7, ..., 931
  for (size_t k = 0; k < lines.size(); ++k) {
    int x = static_cast<int>(k) * 7;
    EXPECT_EQ(std::vector<int>({lines[k].x1, lines[k].y1, lines[k].x2, lines[k].y2}), std::vector<int>({x, 0, x, 746}));
    EXPECT_EQ(lines[k].pen, clWhite);
    EXPECT_EQ(lines[k].width, 1);
    EXPECT_EQ(log[k].kind, TStep::Line);
  }
  std::vector<int> expected = Join({Radii(10, 120, 5), Radii(3, 118, 5), Radii(3, 118, 5), Radii(3, 8, 5)});
  EXPECT_EQ(CircleRadii(Centre()), expected);
  for (const TStep& s : Figures()) {
    EXPECT_EQ(s.pen, clRed);
    EXPECT_EQ(s.width, 5);
  }
  std::string pattern;
  for (size_t k = lines.size(); k < log.size(); ++k)
    pattern += log[k].kind == TStep::Events ? 'E' : log[k].kind == TStep::Pause ? 'p' : log[k].kind == TStep::Fill ? 'F' : 'o';
  std::string frames;
  for (size_t k = 0; k < expected.size(); ++k) frames += "Eop";
  EXPECT_EQ(pattern, frames + "F");
  std::vector<TStep> pauses = Steps(TStep::Pause);
  for (size_t k = 0; k + 1 < pauses.size(); ++k) EXPECT_EQ(pauses[k].ms, 10) << k;
  EXPECT_EQ(pauses.back().ms, 30);  // after Stop, which put the slider back to 10
  ExpectClearedAtEnd();
}

// Stop during D-Izozid: exactly one more frame (circle and pause); the pause is 2p + 10
// with p read after the circle.
TEST_F(AnimationTest, DIzozidStopAndPause) {
  Speed()->setValue(20);
  onEvents = [this](int k) {
    if (k == 2) Speed()->setValue(4);
    if (k == 3) Click("btnStop");
  };
  Click("btnTm");
  EXPECT_EQ(CircleRadii(Centre()), std::vector<int>({10, 15, 20}));
  std::vector<TStep> pauses = Steps(TStep::Pause);
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(pauses[0].ms, 50);
  EXPECT_EQ(pauses[1].ms, 18);
  EXPECT_EQ(pauses[2].ms, 30);  // Stop put the slider back to 10
  ExpectClearedAtEnd();
}

// The outer size is read once, when the run starts.
TEST_F(AnimationTest, OuterSizeIsReadOncePerRun) {
  Speed()->setValue(0);
  onEvents = [this](int k) {
    outerSize = QSize(200, 200);
    if (k == 3) Click("btnStop");
  };
  Click("btnTm");
  EXPECT_EQ(CircleRadii(QPoint(467, 373)), std::vector<int>({10, 15, 20}));
}
