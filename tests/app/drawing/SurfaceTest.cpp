// The window's own drawing surface, in pixels: what the animations leave in the
// retained image and on screen, what the window system's repaints do to it, and how
// the primitives rasterise.

#include <gtest/gtest.h>

#include <QScreen>
#include <QWindow>

#include "WindowFixture.h"

class SurfaceTest : public WindowTest {
 protected:
  void SetUp() override {
    recordDrawing = false;
    WindowTest::SetUp();
    window->resize(935, 505);
    QApplication::processEvents();
    outerSize = window->size();
  }
  TWindowSurface& Surface() { return window->WindowSurface(); }
  QColor ImageAt(int x, int y) { return Surface().Image().pixelColor(x, y); }
  // What the window shows, as the window system has it.
  QImage Screen() { return window->screen()->grabWindow(window->winId()).toImage(); }
  // Whether every pixel of `image` inside `area` is black.
  static bool AllBlack(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) != 0) return false;
    return true;
  }
  QRect BelowTheBar() const { return QRect(0, 29, window->width(), window->height() - 29); }
};

// During Rured-Uzo the ring of the last growth circle shows at its radius in white,
// on screen and in the image, with the black interior covering the earlier rings.
TEST_F(SurfaceTest, RuredUzoRingIsOnTheSurface) {
  Speed()->setValue(0);
  QImage image, screen;
  onEvents = [&](int k) {
    if (k == 5) {  // circles 1, 17, 33 and 49 are drawn
      image = Surface().Image().copy();
      screen = Screen();
      Click("btnStop");
    }
  };
  Click("btnCom");
  const int cx = 467, cy = 252;
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelColor(cx + 49, cy), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(cx, cy - 49), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(cx - 48, cy), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(cx + 33, cy), QColor(Qt::black));  // covered by the interior
  EXPECT_EQ(image.pixelColor(cx + 30, cy + 30), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(cx + 60, cy), QColor(Qt::black));
  ASSERT_FALSE(screen.isNull());
  EXPECT_EQ(screen.pixelColor(cx + 49, cy), QColor(Qt::white));
  EXPECT_EQ(screen.pixelColor(cx + 33, cy), QColor(Qt::black));
}

// The rose of the first circle and the violet of the turn, as pixels.
TEST_F(SurfaceTest, RuredUzoColours) {
  Speed()->setValue(0);
  outerSize = QSize(935, 301);  // cy 150: the turn is at 113
  QColor first, turn;
  int pausesSeen = 0;
  onPause = [&](int k) {
    pausesSeen = k;
    if (k == 1) first = ImageAt(467 + 1, 150);
    if (k == 8) turn = ImageAt(467 + 113, 150);  // the turn has no pause: read at the first shrink's
    if (k == 8) Click("btnStop");
  };
  Click("btnCom");
  EXPECT_EQ(first, QColor(255, 0, 102));
  EXPECT_EQ(turn, QColor(101, 91, 255));
}

TEST_F(SurfaceTest, AfterARunTheClientAreaIsBlack) {
  for (const char* start : {"btnCom", "btnAlpha", "btnTm"}) {
    Speed()->setValue(0);
    eventPoints = 0;
    onEvents = [&](int k) {
      if (k == 4) Click("btnStop");
    };
    Click(start);
    EXPECT_TRUE(AllBlack(Surface().Image(), Surface().Image().rect())) << start;
    QImage screen = Screen();
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(AllBlack(screen, BelowTheBar())) << start;
  }
}

// The child controls cover what is drawn under them.
TEST_F(SurfaceTest, ControlsCoverTheDrawing) {
  Surface().SetPenColor(clWhite);
  Surface().SetPenWidth(1);
  Surface().SetBrushColor(clWhite);
  Surface().FillRect(QRect(0, 0, 300, 100));
  QImage screen = Screen();
  EXPECT_EQ(ImageAt(100, 10), QColor(Qt::white));
  EXPECT_EQ(screen.pixelColor(2, 15), QColor(0, 0, 128));   // the bar's navy, left of btnCom
  EXPECT_EQ(screen.pixelColor(100, 50), QColor(Qt::white));
}

// A control that hides (the bar in full screen) uncovers the drawing beneath it: that
// area is shown as drawn, not made black, and stays so when the control comes back
// and hides again.
TEST_F(SurfaceTest, AHiddenControlUncoversTheDrawing) {
  Surface().SetBrushColor(clWhite);
  Surface().FillRect(QRect(0, 0, 935, 505));
  QWidget* bar = window->Controls().pnl1;
  for (int round = 0; round < 2; ++round) {
    bar->hide();
    QApplication::processEvents();
    EXPECT_EQ(ImageAt(2, 15), QColor(Qt::white)) << round;
    EXPECT_EQ(Screen().pixelColor(2, 15), QColor(Qt::white)) << round;
    bar->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Screen().pixelColor(2, 15) == QColor(0, 0, 128); }, 2000))
        << "the bar covers it again, " << round;
  }
  // What the window system repaints still goes black.
  bar->hide();
  QApplication::processEvents();
  window->update(QRect(0, 0, 50, 20));
  QApplication::processEvents();
  EXPECT_EQ(ImageAt(2, 15), QColor(Qt::black));
}

// A repaint that the window system asks for turns that area black, in the image too;
// the rest of the drawing stays. A run goes on drawing over it.
TEST_F(SurfaceTest, RepaintedAreasGoBlack) {
  Surface().SetBrushColor(clWhite);
  Surface().FillRect(QRect(0, 0, 935, 505));
  window->update(QRect(100, 100, 50, 40));
  QApplication::processEvents();
  EXPECT_EQ(ImageAt(120, 120), QColor(Qt::black));
  EXPECT_EQ(ImageAt(99, 120), QColor(Qt::white));
  EXPECT_EQ(ImageAt(150, 120), QColor(Qt::white));
  QImage screen = Screen();
  EXPECT_EQ(screen.pixelColor(120, 120), QColor(Qt::black));
  EXPECT_EQ(screen.pixelColor(200, 200), QColor(Qt::white));
  // Drawing goes on over the repainted area.
  Surface().FillRect(QRect(110, 110, 5, 5));
  EXPECT_EQ(ImageAt(112, 112), QColor(Qt::white));
  EXPECT_EQ(Screen().pixelColor(112, 112), QColor(Qt::white));

  // A resize repaints the whole window.
  window->resize(900, 480);
  QApplication::processEvents();
  EXPECT_EQ(Surface().Image().size(), QSize(900, 480));
  EXPECT_TRUE(AllBlack(Surface().Image(), Surface().Image().rect()));
}

// The window system exposing part of the window (another window moved away from it,
// say) is a repaint too: that area goes black while the rest of the drawing stays,
// and a run goes on drawing over it.
TEST_F(SurfaceTest, ExposedAreasGoBlack) {
  Speed()->setValue(0);
  const QRect exposed(10, 100, 50, 40);
  QImage afterExposure, screen;
  onEvents = [&](int k) {
    if (k == 2) {
      QExposeEvent expose{QRegion(exposed)};
      QCoreApplication::sendEvent(window->windowHandle(), &expose);
      QApplication::processEvents();
      afterExposure = Surface().Image().copy();
      screen = Screen();
    }
    if (k == 3) Click("btnStop");
  };
  Click("btnTm");  // D-Izozid: a white line at every seventh x, circles at the centre
  ASSERT_FALSE(afterExposure.isNull());
  EXPECT_TRUE(AllBlack(afterExposure, exposed));
  EXPECT_EQ(afterExposure.pixelColor(14, 99), QColor(Qt::white));
  EXPECT_EQ(afterExposure.pixelColor(14, 140), QColor(Qt::white));
  EXPECT_EQ(afterExposure.pixelColor(63, 120), QColor(Qt::white));
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(AllBlack(screen, exposed));
  EXPECT_EQ(screen.pixelColor(14, 140), QColor(Qt::white));
}

TEST_F(SurfaceTest, EllipseCornersInEitherOrder) {
  TWindowSurface& s = Surface();
  s.SetPenColor(clWhite);
  s.SetPenWidth(1);
  s.SetBrushColor(clBlack);
  s.Ellipse(300, 200, 400, 260);
  QImage normal = s.Image().copy();
  s.SetBrushColor(clBlack);
  s.FillRect(s.ClipRect());
  s.Ellipse(400, 260, 300, 200);
  EXPECT_EQ(s.Image(), normal);
  s.FillRect(s.ClipRect());
  s.Ellipse(300, 260, 400, 200);
  EXPECT_EQ(s.Image(), normal);
  EXPECT_EQ(normal.pixelColor(300, 230), QColor(Qt::white));  // left end of the outline
  EXPECT_EQ(normal.pixelColor(350, 230), QColor(Qt::black));  // the brush inside
}

TEST_F(SurfaceTest, EmptyBoxDrawsNothing) {
  TWindowSurface& s = Surface();
  s.SetPenColor(clWhite);
  s.SetPenWidth(3);
  s.Ellipse(300, 200, 300, 200);
  s.Ellipse(300, 200, 300, 260);
  EXPECT_TRUE(AllBlack(s.Image(), s.Image().rect()));
}

TEST_F(SurfaceTest, LineLeavesOutItsEndPoint) {
  TWindowSurface& s = Surface();
  s.SetPenColor(clWhite);
  s.SetPenWidth(1);
  s.Line(50, 40, 50, 60);
  for (int y = 40; y < 60; ++y) EXPECT_EQ(ImageAt(50, y), QColor(Qt::white)) << y;
  EXPECT_EQ(ImageAt(50, 60), QColor(Qt::black));
  EXPECT_EQ(ImageAt(51, 50), QColor(Qt::black));
  EXPECT_EQ(ImageAt(50, 39), QColor(Qt::black));
  s.Line(60, 100, 40, 100);  // leftwards
  EXPECT_EQ(ImageAt(60, 100), QColor(Qt::white));
  EXPECT_EQ(ImageAt(41, 100), QColor(Qt::white));
  EXPECT_EQ(ImageAt(40, 100), QColor(Qt::black));
  s.Line(70, 70, 70, 70);  // no length: nothing
  EXPECT_EQ(ImageAt(70, 70), QColor(Qt::black));
}

// Pen widths as the animations use them: a ring of width 9 is about 9 pixels wide.
TEST_F(SurfaceTest, PenWidth) {
  TWindowSurface& s = Surface();
  s.SetPenColor(clWhite);
  s.SetPenWidth(9);
  s.SetBrushColor(clBlack);
  s.Ellipse(200, 100, 400, 300);
  int white = 0;
  for (int x = 180; x < 230; ++x) white += ImageAt(x, 200) == QColor(Qt::white) ? 1 : 0;
  EXPECT_GE(white, 8);
  EXPECT_LE(white, 10);
}

// The image follows the window's size even when no resize event reached the surface
// (one still pending when a run starts): what is drawn beyond the old size is kept,
// on screen too.
TEST(WindowSurfaceSizeTest, TheImageFollowsTheWindowWithoutAResizeEvent) {
  QWidget window;
  window.setAttribute(Qt::WA_OpaquePaintEvent);
  window.resize(300, 200);
  TWindowSurface surface(window);  // the window does not forward its resize events
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_EQ(surface.Image().size(), QSize(300, 200));
  window.resize(640, 480);
  QApplication::processEvents();
  surface.SetPenColor(clWhite);
  surface.SetPenWidth(1);
  surface.Line(500, 400, 600, 400);
  EXPECT_EQ(surface.Image().size(), QSize(640, 480));
  EXPECT_EQ(surface.Image().pixelColor(550, 400), QColor(Qt::white));
  EXPECT_EQ(surface.ClipRect(), QRect(0, 0, 640, 480));
}
