// Waiting for the window to settle at the size the window manager gives it: what
// waits runs once the window is exposed at the size its state asks for and has kept
// it for a while, or after the longest wait; nothing waits while nothing changes.

#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "WindowFixture.h"
#include "sitting/FullScreen.h"
#include "sitting/WindowSettle.h"

namespace {

class WindowSettleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(300, 200);
    settle.SetTimes(50, 5000);
  }
  bool WaitForRun(int milliseconds = 5000) {
    return QTest::qWaitFor([&] { return ran > 0; }, milliseconds);
  }

  QWidget window;
  TWindowSettle settle{window};
  int ran = 0;
  QSize sizeAtRun;
  std::function<void()> action = [this] {
    ++ran;
    sizeAtRun = window.size();
  };
};

}  // namespace

TEST_F(WindowSettleTest, NothingChangingRunsAtOnce) {
  EXPECT_TRUE(settle.Settled());
  settle.WhenSettled(action);
  EXPECT_EQ(ran, 1) << "run before WhenSettled returned";
  settle.SetEnabled(false);
  settle.Begin();
  EXPECT_TRUE(settle.Settled()) << "disabled: never waits";
  settle.WhenSettled(action);
  EXPECT_EQ(ran, 2);
}

TEST_F(WindowSettleTest, WaitsForTheShowAndTheRequestedSize) {
  settle.Begin();
  settle.WhenSettled(action);
  QTest::qWait(200);
  EXPECT_EQ(ran, 0) << "run before the window was shown";
  EXPECT_TRUE(settle.Waiting());
  window.showFullScreen();
  ASSERT_TRUE(WaitForRun());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(sizeAtRun, window.screen()->geometry().size()) << "run before the full-screen size was given";
  EXPECT_TRUE(settle.Settled());
  EXPECT_FALSE(settle.Waiting());
}

TEST_F(WindowSettleTest, OnlyTheLastActionWaitsAndCancelDropsIt) {
  settle.Begin();
  int first = 0;
  settle.WhenSettled([&] { ++first; });
  settle.WhenSettled(action);
  window.show();
  ASSERT_TRUE(WaitForRun());
  EXPECT_EQ(first, 0);

  settle.Begin();
  settle.WhenSettled(action);
  EXPECT_TRUE(settle.Cancel());
  EXPECT_FALSE(settle.Cancel());
  QTest::qWait(300);
  EXPECT_EQ(ran, 1);
}

TEST_F(WindowSettleTest, TheLongestWaitEndsIt) {
  settle.SetTimes(50, 300);
  settle.Begin();
  settle.WhenSettled(action);  // the window is never shown
  QTest::qWait(100);
  EXPECT_EQ(ran, 0);
  ASSERT_TRUE(WaitForRun());
  EXPECT_TRUE(settle.Settled());
}

// A pattern's key pressed right after F11 starts the run once the window has its
// full-screen size: the figures are centred on the whole screen. Started while
// nothing changes, the run starts at once.
class SettleKeysTest : public WindowTest {};

TEST_F(SettleKeysTest, APatternKeyRightAfterFullScreenWaitsForItsSize) {
  sitting->Settle().SetEnabled(true);
  sitting->Settle().SetTimes(50, 5000);
  QSize outerAtStart;
  window->Services().OuterSize = [&] {
    outerAtStart = window->frameGeometry().size();
    return outerAtStart;
  };
  onEvents = [&](int k) {
    if (k == 2) window->btnStopClick();
  };
  QTest::keyClick(window.get(), Qt::Key_F11);
  QTest::keyClick(window.get(), Qt::Key_3);
  EXPECT_TRUE(Steps(TStep::Line).empty()) << "started before the window settled";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Steps(TStep::Fill).empty(); }, 5000));
  const QSize screen = window->screen()->geometry().size();
  EXPECT_EQ(outerAtStart, screen);
  EXPECT_EQ(CircleRadii(QPoint(screen.width() / 2, screen.height() / 2)), (std::vector<int>{10, 15}));

  log.clear();
  eventPoints = 0;
  QTest::keyClick(window.get(), Qt::Key_3);
  EXPECT_FALSE(Steps(TStep::Fill).empty()) << "settled: the key starts the run at once";
  sitting->FullScreen().Set(false);
}
