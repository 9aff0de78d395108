// The keys and the context menu of the main window: each acts through its button's
// handler under the button's rules, the menu never holds a run still, and full
// screen hides the bar and centres the patterns on the whole screen.

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QSlider>

#include "WindowFixture.h"
#include "help/HelpWindow.h"
#include "sitting/ContextMenu.h"
#include "sitting/FullScreen.h"
#include "sitting/KeyBindings.h"

namespace {

class KeysTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window->SetHelpWindow(help.get());
  }
  void TearDown() override {
    window->SetHelpWindow(nullptr);
    WindowTest::TearDown();
  }

  // Where Help shows the program's own help (no Somnivex.chm stands in the test's folder).
  std::unique_ptr<THelpWindow> help = std::make_unique<THelpWindow>();
  void Key(int key, QWidget* to = nullptr) { QTest::keyClick(to ? to : window.get(), static_cast<Qt::Key>(key)); }
  // The buttons' enabled states: btnCom, btnAlpha, btnTm, btnStop, btnHelp, btnAbout.
  std::vector<bool> Enabled() {
    std::vector<bool> states;
    for (const char* name : {"btnCom", "btnAlpha", "btnTm", "btnStop", "btnHelp", "btnAbout"})
      states.push_back(Button(name)->isEnabled());
    return states;
  }
  QAction* Entry(const char* name) {
    for (QAction* a : sitting->Menu().Menu().actions())
      if (a->objectName() == name) return a;
    ADD_FAILURE() << "no menu entry " << name;
    return nullptr;
  }
};

}  // namespace

// 1, 2 and 3 start their patterns as their buttons do; Esc stops; the key of a
// button that the run has disabled does nothing.
TEST_F(KeysTest, NumberKeysStartThePatternsAndEscStops) {
  struct TCase {
    int key;
    std::vector<bool> during;  // btnCom, btnAlpha, btnTm, btnStop, btnHelp, btnAbout
    int blocked;               // a start key that does nothing during this run
  };
  const TCase cases[] = {
      {Qt::Key_1, {true, false, false, true, false, false}, Qt::Key_2},
      {Qt::Key_2, {false, true, false, true, false, false}, Qt::Key_3},
      {Qt::Key_3, {false, false, true, true, false, false}, Qt::Key_1},
  };
  Speed()->setValue(0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.key);
    log.clear();
    eventPoints = 0;
    std::vector<bool> during;
    int depth = 0;
    onEvents = [&](int k) {
      if (k == 2) {
        during = Enabled();
        Key(c.blocked);     // disabled: no nested run
        Key(Qt::Key_F1);    // Help is disabled during a run
        depth = window->RunDepth();
      }
      if (k == 3) Key(Qt::Key_Escape);
    };
    Key(c.key);
    EXPECT_EQ(during, c.during);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(window->RunDepth(), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(help->isVisible()) << "Help is disabled during a run";
    EXPECT_EQ(Enabled(), (std::vector<bool>{true, true, true, false, true, true}));
    EXPECT_EQ(Speed()->value(), 10) << "Esc is Stop: the slider goes back to 10";
    Speed()->setValue(0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, TStep::Fill);
  }
}

// The run's own key starts it again nested, as its button does.
TEST_F(KeysTest, TheRunsOwnKeyNestsARun) {
  int deepest = 0;
  onEvents = [&](int k) {
    deepest = std::max(deepest, window->RunDepth());
    if (k == 2) Key(Qt::Key_3);
    if (k == 4) Key(Qt::Key_Escape);
  };
  Key(Qt::Key_3);
  EXPECT_EQ(deepest, 2);
  EXPECT_EQ(window->RunDepth(), 0);
}

// Keys reach the window whichever control has the focus.
TEST_F(KeysTest, SoundSpeedAndHelpKeys) {
  QWidget* focused = Button("btnExit");
  Key(Qt::Key_S, focused);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");
  EXPECT_EQ(window->SoundOn(), 1);
  Key(Qt::Key_S, Speed());
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);

  Key(Qt::Key_Plus, focused);
  EXPECT_EQ(Speed()->value(), 9) << "+ is faster: a shorter pause";
  Key(Qt::Key_Minus, Speed());
  Key(Qt::Key_Minus);
  EXPECT_EQ(Speed()->value(), 11);
  Speed()->setValue(0);
  Key(Qt::Key_Plus);
  EXPECT_EQ(Speed()->value(), 0);
  Speed()->setValue(20);
  Key(Qt::Key_Minus);
  EXPECT_EQ(Speed()->value(), 20);

  Key(Qt::Key_F1, focused);
  EXPECT_TRUE(help->isVisible()) << "F1 is Help";
  EXPECT_TRUE(opened.empty());

  // Keys with Ctrl are left to others.
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_EQ(terminations, 0);
}

// F11 toggles full screen; Esc leaves it when no run goes on, and stops the run
// (leaving full screen as it is) when one does.
TEST_F(KeysTest, FullScreenWithF11AndEsc) {
  Key(Qt::Key_F11);
  EXPECT_TRUE(sitting->FullScreen().Active());
  EXPECT_TRUE(window->isFullScreen());
  onEvents = [&](int k) {
    if (k == 2) Key(Qt::Key_Escape);
  };
  Key(Qt::Key_3);
  EXPECT_EQ(window->RunDepth(), 0);
  EXPECT_TRUE(window->isFullScreen()) << "Esc during a run only stops it";
  Key(Qt::Key_Escape);
  EXPECT_FALSE(sitting->FullScreen().Active());
  EXPECT_FALSE(window->isFullScreen());
  Key(Qt::Key_F11);
  Key(Qt::Key_F11);
  EXPECT_FALSE(window->isFullScreen());
}

// Leaving full screen returns to the state before it; a window that went to full
// screen before it was first shown (--fullscreen) returns to the maximised start.
TEST(FullScreenStateTest, LeavingReturnsToTheStateBefore) {
  struct TCase {
    const char* name;
    bool shown;
    bool maximised;
    bool maximisedAfter;
  };
  const TCase kCases[] = {
      {"a start in full screen", false, false, true},
      {"from a normal window", true, false, false},
      {"from a maximised window", true, true, true},
  };
  for (const TCase& c : kCases) {
    QWidget window;
    window.resize(400, 300);
    if (c.shown) c.maximised ? window.showMaximized() : window.show();
    QApplication::processEvents();
    TFullScreen full(window, {});
    full.Set(true);
    QApplication::processEvents();
    EXPECT_TRUE(window.isFullScreen()) << c.name;
    full.Set(false);
    QApplication::processEvents();
    EXPECT_FALSE(window.isFullScreen()) << c.name;
    EXPECT_EQ(window.isMaximized(), c.maximisedAfter) << c.name;
  }
}

// In full screen the bar hides once the mouse has rested, and a move brings it back.
// Back out of full screen it shows for good.
TEST_F(KeysTest, TheBarHidesInFullScreenUntilTheMouseMoves) {
  TFullScreen& full = sitting->FullScreen();
  QWidget* bar[] = {Control<QWidget>("pnl1"), Button("btnCom"), Speed()};
  full.SetBarDelay(30);
  full.Set(true);
  EXPECT_TRUE(full.BarShown());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !full.BarShown(); }, 5000));
  for (QWidget* w : bar) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();

  QTest::mouseMove(window.get(), QPoint(200, 300));
  EXPECT_TRUE(full.BarShown());
  for (QWidget* w : bar) EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !full.BarShown(); }, 5000));

  full.Set(false);
  EXPECT_TRUE(full.BarShown());
  for (QWidget* w : bar) EXPECT_TRUE(w->isVisible());
  QTest::qWait(60);
  EXPECT_TRUE(full.BarShown()) << "out of full screen the bar stays";
}

// A run started in full screen centres its figures on half the new outer size.
TEST_F(KeysTest, FullScreenCentresOnTheWholeScreen) {
  window->Services().OuterSize = [this] { return window->frameGeometry().size(); };
  sitting->FullScreen().Set(true);
  const QSize screen = window->screen()->geometry().size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry().size() == screen; }, 5000))
      << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  onEvents = [&](int k) {
    if (k == 2) window->btnStopClick();
  };
  Click("btnTm");
  const QPoint centre(screen.width() / 2, screen.height() / 2);
  std::vector<int> radii = CircleRadii(centre);
  EXPECT_EQ(radii, (std::vector<int>{10, 15}));
}

// The menu's entries act as the buttons do, once the menu has closed.
TEST_F(KeysTest, MenuEntriesActAsTheButtons) {
  TContextMenu& menu = sitting->Menu();
  menu.Show(window->mapToGlobal(QPoint(300, 300)));
  EXPECT_TRUE(menu.Menu().isVisible());
  Entry("btnSnd")->trigger();
  EXPECT_EQ(window->SoundOn(), 0) << "nothing happens inside the menu's own handling";
  QApplication::processEvents();
  EXPECT_EQ(window->SoundOn(), 1);
  menu.Refresh();
  EXPECT_TRUE(Entry("btnSnd")->text().startsWith("Sound Off"));
  EXPECT_FALSE(Entry("btnStop")->isEnabled());

  Entry("btnHelp")->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(help->isVisible());

  Speed()->setValue(0);
  onEvents = [&](int k) {
    if (k == 2) {
      menu.Refresh();
      EXPECT_TRUE(Entry("btnStop")->isEnabled());
      EXPECT_FALSE(Entry("btnAlpha")->isEnabled());
      EXPECT_FALSE(Entry("btnHelp")->isEnabled());
      Entry("btnStop")->trigger();
      QApplication::processEvents();
    }
  };
  Entry("btnCom")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(window->RunDepth(), 0);
  EXPECT_GE(eventPoints, 2);

  Entry("btnExit")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(terminations, 1);
}

// The menu opened during a run: the run goes on drawing while it is open, and ends
// when its Stop entry is chosen.
TEST_F(KeysTest, OpeningTheMenuDuringARunLeavesTheRunGoing) {
  Speed()->setValue(0);
  int pausesWhileOpen = 0;
  onEvents = [&](int k) {
    QApplication::processEvents();  // what the real event handling does
    if (k == 2) sitting->Menu().Show(window->mapToGlobal(QPoint(100, 100)));
    if (sitting->Menu().Menu().isVisible()) ++pausesWhileOpen;
    if (k == 6) Entry("btnStop")->trigger();
  };
  Click("btnTm");
  EXPECT_EQ(window->RunDepth(), 0);
  EXPECT_GE(pausesWhileOpen, 4);
  EXPECT_EQ(Steps(TStep::Ellipse).size(), 7u) << "one circle a frame to the Stop, and one after";
  sitting->Menu().Menu().hide();
}

// The right mouse button on the drawing area opens the menu.
TEST_F(KeysTest, TheRightButtonOpensTheMenu) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(400, 300), window->mapToGlobal(QPoint(400, 300)));
  QApplication::sendEvent(window.get(), &event);
  EXPECT_TRUE(sitting->Menu().Menu().isVisible());
  sitting->Menu().Menu().hide();
}

// The volume slider of the menu reaches the playing tone at once.
TEST_F(KeysTest, TheMenusVolumeReachesThePlayingTone) {
  Click("btnSnd");
  sitting->Menu().Refresh();
  auto* slider = sitting->Menu().Menu().findChild<QSlider*>("volumeSlider");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->value(), 20);
  const size_t before = output->calls.size();
  slider->setValue(50);
  EXPECT_EQ(sitting->Volume(), 50);
  ASSERT_GT(output->calls.size(), before);
  EXPECT_EQ(output->calls.back().kind, TOutputCall::SetVolume);
  EXPECT_EQ(output->calls.back().value, 0x7FFF7FFFu);
  EXPECT_EQ(output->Calls(TOutputCall::Play).size(), 1u) << "the tone plays on, not started again";
  slider->setValue(0);
  EXPECT_EQ(output->volume, 0u);
}

// The timer's entries set it; the menu's title shows the time left.
TEST_F(KeysTest, TheTimerMenuShowsTheTimeLeft) {
  std::chrono::milliseconds now{1000};
  sitting->Timer().SetClock([&] { return now; });
  TContextMenu& menu = sitting->Menu();
  menu.Refresh();
  QMenu* timer = nullptr;
  for (QAction* a : menu.Menu().actions())
    if (a->menu() && a->text().startsWith("Timer")) timer = a->menu();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->title(), "Timer: off");
  QAction* twenty = nullptr;
  for (QAction* a : timer->actions())
    if (a->text() == "20 minutes") twenty = a;
  ASSERT_NE(twenty, nullptr);
  twenty->trigger();
  QApplication::processEvents();
  EXPECT_EQ(sitting->TimerMinutes(), 20);
  now += std::chrono::seconds(65);
  menu.Refresh();
  EXPECT_EQ(timer->title(), "Timer: 18:55 left");
  EXPECT_TRUE(twenty->isChecked());
  sitting->SetTimerMinutes(125);
  menu.Refresh();
  EXPECT_EQ(timer->title(), "Timer: 2:05:00 left");
  now += std::chrono::minutes(125);
  menu.Refresh();
  EXPECT_EQ(timer->title(), "Timer: fading out");
}

// A number of minutes the timer menu does not offer is shown on "Other...", in the
// singular for one minute.
TEST_F(KeysTest, TheTimerMenuNamesOtherMinutes) {
  struct TCase {
    int minutes;
    const char* text;
  } const cases[] = {{1, "Other (1 minute)..."}, {2, "Other (2 minutes)..."}, {125, "Other (125 minutes)..."},
                     {20, "Other..."}, {0, "Other..."}};
  TContextMenu& menu = sitting->Menu();
  QMenu* timer = nullptr;
  for (QAction* a : menu.Menu().actions())
    if (a->menu() && a->text().startsWith("Timer")) timer = a->menu();
  ASSERT_NE(timer, nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.minutes);
    sitting->SetTimerMinutes(c.minutes);
    menu.Refresh();
    QAction* other = nullptr;
    for (QAction* a : timer->actions())
      if (a->text().startsWith("Other")) other = a;
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->text(), c.text);
    EXPECT_EQ(other->isChecked(), c.minutes != 20 && c.minutes != 0);
  }
}

// Esc and the menu's Stop, asked again while Zorad-7 finishes its cycle, end it at its
// next pause: Stop's button is disabled then, its menu entry is not.
TEST_F(KeysTest, ASecondEscOrMenuStopEndsTheFinishingRun) {
  for (bool byMenu : {false, true}) {
    SCOPED_TRACE(byMenu ? "the menu's Stop" : "Esc");
    log.clear();
    eventPoints = 0;
    bool entryEnabled = false;
    bool buttonEnabled = true;
    auto stop = [&] {
      if (byMenu) {
        sitting->Menu().Refresh();  // as the menu does when it shows
        Entry("btnStop")->trigger();
        QApplication::processEvents();
      } else {
        Key(Qt::Key_Escape);
      }
    };
    Speed()->setValue(0);
    onEvents = [&](int k) {
      if (k == 2) stop();
      if (k == 5) {
        sitting->Menu().Refresh();
        entryEnabled = Entry("btnStop")->isEnabled();
        buttonEnabled = Button("btnStop")->isEnabled();
        stop();
      }
    };
    Key(Qt::Key_2);
    onEvents = nullptr;
    EXPECT_TRUE(entryEnabled);
    EXPECT_FALSE(buttonEnabled);
    EXPECT_EQ(Steps(TStep::Events).size(), 5u);
    EXPECT_EQ(Steps(TStep::Pause).size(), 4u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, TStep::Fill);
    EXPECT_EQ(window->RunDepth(), 0);
    sitting->Menu().Refresh();
    EXPECT_FALSE(Entry("btnStop")->isEnabled()) << "idle again";
  }
}
