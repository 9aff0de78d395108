// The main window: its stored layout, the run state and the buttons' enabled states,
// Stop, Help, Exit, the close box, nested starts and activation.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include "WindowFixture.h"
#include "desktop/Desktop.h"
#include "help/HelpWindow.h"
#include "window/Unit5.h"

namespace {

struct ControlCase {
  const char* name;
  const char* parent;
  const char* className;
  int left, top, width, height;
  const char* caption;
};

const ControlCase kControls[] = {
    {"btnCom", "fm1", "QPushButton", 6, 4, 75, 21, "Rured-Uzo"},
    {"btnAlpha", "pnl1", "QPushButton", 82, 4, 75, 21, "Zorad-7"},
    {"btnTm", "pnl1", "QPushButton", 158, 4, 75, 21, "D-Izozid"},
    {"btnStop", "pnl1", "QPushButton", 234, 4, 75, 21, "Stop"},
    {"btnSnd", "pnl1", "QPushButton", 310, 4, 75, 21, "Sound On"},
    {"tbSpeed", "fm1", "QSlider", 396, 4, 99, 21, nullptr},
    {"btnHelp", "pnl1", "QPushButton", 566, 4, 75, 21, "Help"},
    {"btnAbout", "pnl1", "QPushButton", 642, 4, 75, 21, "About"},
    {"btnExit", "pnl1", "QPushButton", 718, 4, 75, 21, "Exit"},
};

const char* const kButtons[] = {"btnCom", "btnAlpha", "btnTm", "btnStop", "btnHelp", "btnAbout", "btnSnd", "btnExit"};

}  // namespace

class MainWindowTest : public WindowTest {
 protected:
  // The enabled state of every button, in kButtons order, plus the slider's.
  std::string EnabledStates() {
    std::string states;
    for (const char* name : kButtons) states += Button(name)->isEnabled() ? '1' : '0';
    states += Speed()->isEnabled() ? '1' : '0';
    return states;
  }
  static constexpr const char* kIdle = "111011111";
};

TEST_F(MainWindowTest, LayoutHoldsEveryControl) {
  QWidget* w = window.get();
  EXPECT_EQ(w->objectName(), "fm1");
  for (const ControlCase& c : kControls) {
    QWidget* control = w->findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_STREQ(control->metaObject()->className(), c.className) << c.name;
    EXPECT_EQ(control->parentWidget()->objectName(), c.parent) << c.name;
    EXPECT_EQ(control->geometry(), QRect(c.left, c.top, c.width, c.height)) << c.name;
    if (c.caption) {
      EXPECT_EQ(static_cast<QPushButton*>(control)->text(), c.caption) << c.name;
    }
  }
  auto* label = Control<QLabel>("Label1");
  EXPECT_EQ(label->parentWidget()->objectName(), "pnl1");
  EXPECT_EQ(label->pos(), QPoint(501, 8));
  EXPECT_EQ(label->text(), "Set Speed");
  EXPECT_TRUE(label->font().bold());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 255, 0));
}

TEST_F(MainWindowTest, WindowAndBarSettings) {
  window->showNormal();
  QApplication::processEvents();
  window->resize(935, 505);
  QApplication::processEvents();
  EXPECT_EQ(window->windowTitle(), "Somnivex Hypnosis Software");
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0, 0, 0));
  EXPECT_EQ(window->font().family(), "Tahoma");  // the system's sans stands in where it is missing
  EXPECT_EQ(window->font().pixelSize(), 11);
  // The buttons and the label take their heights from the window's font.
  EXPECT_EQ(Button("btnStop")->font().pixelSize(), 11);
  EXPECT_EQ(Control<QLabel>("Label1")->font().pixelSize(), 11);
  EXPECT_EQ(window->windowIcon().availableSizes().value(0), QSize(32, 32));

  auto* bar = Control<QFrame>("pnl1");
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 935, 29));
  EXPECT_EQ(bar->frameShadow(), QFrame::Raised);
  EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(0, 0, 128));
  EXPECT_TRUE(bar->autoFillBackground());
  window->resize(1200, 600);  // the bar spans the window's width
  QApplication::processEvents();
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 1200, 29));

  // The two window controls lie over the bar, above it.
  QWidgetList stack;
  for (QObject* child : window->children())
    if (child->isWidgetType()) stack.push_back(static_cast<QWidget*>(child));
  EXPECT_LT(stack.indexOf(bar), stack.indexOf(Button("btnCom")));
  EXPECT_LT(stack.indexOf(bar), stack.indexOf(Speed()));
  EXPECT_EQ(window->childAt(40, 10), Button("btnCom"));
  EXPECT_EQ(window->childAt(440, 8), Speed());
}

// In the layout's face (Tahoma, or Wine's metric twin) the bold label is as wide as laid
// out, give or take hinting, so it ends before Help begins.
TEST_F(MainWindowTest, SetSpeedTakesItsLaidOutWidth) {
  auto* label = Control<QLabel>("Label1");
  if (QFontInfo(label->font()).family() != "Tahoma") GTEST_SKIP() << "no Tahoma on this system";
  EXPECT_NEAR(label->width(), 57, 3);
  EXPECT_LT(label->geometry().right(), Button("btnHelp")->geometry().left());
}

TEST_F(MainWindowTest, SliderSettings) {
  QSlider* s = Speed();
  EXPECT_EQ(s->minimum(), 0);
  EXPECT_EQ(s->maximum(), 20);
  EXPECT_EQ(s->value(), 10);
  EXPECT_EQ(s->orientation(), Qt::Horizontal);
  EXPECT_EQ(s->tickPosition(), QSlider::TicksBelow);
  EXPECT_EQ(s->tickInterval(), 1);
  EXPECT_EQ(s->singleStep(), 1);
  EXPECT_EQ(s->pageStep(), 2);
}

TEST_F(MainWindowTest, TabOrder) {
  const char* const order[] = {"btnCom", "btnTm", "btnAlpha", "btnStop", "btnSnd",
                               "btnHelp", "btnAbout", "btnExit", "tbSpeed"};
  QWidget* w = window->findChild<QWidget*>(order[0]);
  for (size_t k = 1; k < std::size(order); ++k) {
    w = w->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus && w != window.get()) w = w->nextInFocusChain();
    EXPECT_EQ(w->objectName(), order[k]) << k;
  }
}

TEST_F(MainWindowTest, StateAfterStartUp) {
  EXPECT_TRUE(window->isActiveWindow());
  EXPECT_EQ(EnabledStates(), kIdle);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_EQ(Speed()->value(), 10);
  EXPECT_FALSE(window->StopRequested());
}

// Each start button's effect on the others while its run goes on, and Stop's.
TEST_F(MainWindowTest, StartButtonsSetTheRunState) {
  struct Case {
    const char* button;
    const char* running;  // kButtons order, then the slider
  };
  const Case cases[] = {
      {"btnCom", "100100111"},
      {"btnAlpha", "010100111"},
      {"btnTm", "001100111"},
  };
  for (const Case& c : cases) {
    std::string during, afterStop;
    onEvents = [&](int k) {
      if (k == 1) during = EnabledStates();
      if (k == 2) {
        Click("btnStop");
        afterStop = EnabledStates();
      }
    };
    eventPoints = 0;
    Click(c.button);
    EXPECT_EQ(during, c.running) << c.button;
    EXPECT_EQ(afterStop, kIdle) << c.button;
    EXPECT_EQ(EnabledStates(), kIdle) << c.button;
    EXPECT_EQ(window->RunDepth(), 0);
  }
}

TEST_F(MainWindowTest, StopPutsTheSliderBackAndRequestsTheEnd) {
  Speed()->setValue(17);
  Click("btnStop");  // disabled while idle: nothing happens
  EXPECT_EQ(Speed()->value(), 17);
  window->btnStopClick();
  EXPECT_EQ(Speed()->value(), 10);
  EXPECT_TRUE(window->StopRequested());
  EXPECT_EQ(EnabledStates(), kIdle);
}

TEST_F(MainWindowTest, ExitWhileIdle) {
  Speed()->setValue(3);
  Click("btnExit");
  EXPECT_EQ(Speed()->value(), 10);
  EXPECT_EQ(EnabledStates(), kIdle);
  EXPECT_EQ(terminations, 1);
}

// Exit during a run stops it like Stop (the slider back to 10) and asks for the end;
// the run returns at its next test of the stop request.
TEST_F(MainWindowTest, ExitDuringARun) {
  onEvents = [this](int k) {
    if (k == 1) Speed()->setValue(20);
    if (k == 3) Click("btnExit");
  };
  Click("btnTm");
  EXPECT_EQ(Steps(TStep::Events).size(), 3u);
  EXPECT_EQ(Speed()->value(), 10);
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(EnabledStates(), kIdle);
  EXPECT_EQ(window->RunDepth(), 0);
}

TEST_F(MainWindowTest, CloseBoxWhileIdleEndsAtOnce) {
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(terminations, 1);
}

// The close box during a run ends the run as Stop's request does; the window stays
// until the run has returned, then closes and the program ends.
TEST_F(MainWindowTest, CloseBoxDuringARunEndsTheRun) {
  bool closedDuringRun = true;
  bool visibleDuringRun = false;
  onEvents = [&](int k) {
    if (k == 3) {
      closedDuringRun = window->close();
      visibleDuringRun = window->isVisible();
      EXPECT_EQ(terminations, 0);
    }
  };
  Speed()->setValue(0);
  Click("btnCom");
  EXPECT_FALSE(closedDuringRun);
  EXPECT_TRUE(visibleDuringRun);
  EXPECT_EQ(Steps(TStep::Events).size(), 3u);
  EXPECT_EQ(Steps(TStep::Fill).size(), 1u);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(depthAtTermination, std::vector<int>({0}));
}

// A start during a run runs nested; its Stop ends it, then the outer run ends at its
// next test of the request, each clearing the window.
TEST_F(MainWindowTest, NestedStartAndItsUnwinding) {
  std::vector<int> depths;
  Speed()->setValue(0);
  onEvents = [&](int k) {
    depths.push_back(window->RunDepth());
    if (k == 2) Click("btnCom");   // the running animation's own button
    if (k == 5) Click("btnStop");  // seen by the nested run first
  };
  Click("btnCom");
  EXPECT_EQ(depths, std::vector<int>({1, 1, 2, 2, 2}));
  // The nested run starts in the events of the outer run's second step and draws 1,
  // 17 and 33 (Stop's step); the outer run then finishes its step (17) and ends.
  EXPECT_EQ(CircleRadii(QPoint(467, 373)), std::vector<int>({1, 1, 17, 33, 17}));
  std::string pattern;
  for (const TStep& s : log) pattern += s.kind == TStep::Events ? 'E' : s.kind == TStep::Pause ? 'p' : s.kind == TStep::Fill ? 'F' : 'o';
  EXPECT_EQ(pattern, "EopE" "EopEopEopF" "opF");
  EXPECT_EQ(window->RunDepth(), 0);
  EXPECT_EQ(EnabledStates(), kIdle);
}

// After Stop, while Zorad-7 finishes its cycle, the start buttons are enabled again; a
// start then clears the request and runs nested until the next Stop.
TEST_F(MainWindowTest, StartDuringZoradSevensLastCycle) {
  Speed()->setValue(0);
  onEvents = [&](int k) {
    if (k == 2) Click("btnStop");
    if (k == 4) Click("btnTm");
    if (k == 4 + 3) Click("btnStop");  // the nested D-Izozid's third frame
  };
  Click("btnAlpha");
  std::vector<TStep> fills = Steps(TStep::Fill);
  EXPECT_EQ(fills.size(), 2u);
  EXPECT_EQ(Steps(TStep::Line).size(), 134u);
  // Zorad-7 finished its first cycle: 34 + 35 frames of its own, plus D-Izozid's 3.
  EXPECT_EQ(Steps(TStep::Events).size(), 34u + 35 + 3);
  EXPECT_EQ(log.back().kind, TStep::Fill);
}

// Only the first activation resets the sound switch's field and disables Stop.
TEST_F(MainWindowTest, OnlyTheFirstActivationActs) {
  TfmAbout about;
  window->SetAboutWindow(&about);
  Speed()->setValue(0);
  std::string states;
  onEvents = [&](int k) {
    if (k == 1) {
      Click("btnSnd");  // the tone on
      window->FormActivate();  // a later activation, as when coming back from About
      states = EnabledStates();
    }
    if (k == 2) Click("btnStop");
  };
  Click("btnCom");
  EXPECT_EQ(states, "100100111");  // Stop still enabled
  EXPECT_EQ(window->SoundOn(), 1);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");

  // Back from the About window through the window system.
  Click("btnAbout");
  QApplication::processEvents();
  about.close();
  window->activateWindow();
  QApplication::processEvents();
  EXPECT_TRUE(window->isActiveWindow());
  EXPECT_EQ(window->SoundOn(), 1);
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);
}

TEST_F(MainWindowTest, FirstActivationResetsSwitchAndStop) {
  auto fresh = std::make_unique<Tfm1>();
  ReplaceServices(*fresh);
  EXPECT_FALSE(fresh->findChild<QPushButton*>("btnStop")->isEnabled());
  fresh->findChild<QPushButton*>("btnStop")->setEnabled(true);
  fresh->show();
  fresh->activateWindow();
  QApplication::processEvents();
  EXPECT_TRUE(fresh->isActiveWindow());
  EXPECT_FALSE(fresh->findChild<QPushButton*>("btnStop")->isEnabled());
  EXPECT_EQ(fresh->SoundOn(), 0);
}

// Without a window manager the first activation may only come with the first click,
// while the run it started is going on: start-up is over then, and Stop and the
// sound switch stay as the user set them.
TEST_F(MainWindowTest, LateFirstActivationLeavesARunAlone) {
  auto fresh = std::make_unique<Tfm1>();
  ReplaceServices(*fresh);
  fresh->findChild<QSlider*>("tbSpeed")->setValue(0);
  QPushButton* stop = fresh->findChild<QPushButton*>("btnStop");
  bool stopEnabled = false;
  int soundOn = -1;
  onEvents = [&](int k) {
    if (k == 1) {
      fresh->btnSndClick();
      fresh->FormActivate();
      stopEnabled = stop->isEnabled();
      soundOn = fresh->SoundOn();
    }
    if (k == 2) fresh->btnStopClick();
  };
  fresh->btnComClick();
  EXPECT_TRUE(stopEnabled);
  EXPECT_EQ(soundOn, 1);
  EXPECT_EQ(fresh->findChild<QPushButton*>("btnSnd")->text(), "Sound Off");
}

// Help: a "Somnivex.chm" in the current working directory is opened with the desktop's
// handler; with none there, the program's own help window shows its contents page.
// Neither changes the main window.
class HelpTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    home = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    help = std::make_unique<THelpWindow>();
    window->SetHelpWindow(help.get());
  }
  void TearDown() override {
    QDir::setCurrent(home);
    help.reset();
    MainWindowTest::TearDown();
  }
  QTemporaryDir folder;
  QString home;
  std::unique_ptr<THelpWindow> help;
};

TEST_F(HelpTest, WithoutAHelpFileTheOwnHelpShows) {
  Click("btnHelp");
  EXPECT_TRUE(opened.empty());
  ASSERT_TRUE(help->isVisible());
  EXPECT_EQ(help->windowTitle(), "Somnivex Help");
  EXPECT_EQ(help->Browser()->source(), QUrl("qrc:/somnivex/help/index.html"));
  EXPECT_TRUE(help->Browser()->toPlainText().contains("Photosensitivity warning"));
  EXPECT_EQ(EnabledStates(), kIdle);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(HelpTest, AHelpFileInTheWorkingDirectoryIsOpened) {
  QFile file(folder.filePath("Somnivex.chm"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Click("btnHelp");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QDir(folder.path()).absoluteFilePath("Somnivex.chm")));
  EXPECT_TRUE(opened[0].isLocalFile());
  EXPECT_FALSE(help->isVisible());
  EXPECT_EQ(EnabledStates(), kIdle);
}

// A folder of that name is not a help file.
TEST_F(HelpTest, AFolderNamedLikeTheHelpFileIsNotOpened) {
  ASSERT_TRUE(QDir(folder.path()).mkdir("Somnivex.chm"));
  Click("btnHelp");
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(help->isVisible());
}

// With the real termination, the event loop ends once the run has returned.
class MainWindowLoopTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window->Services().Terminate = [] { QCoreApplication::exit(0); };
    window->Services().HandleEvents = [this] {
      ++eventPoints;
      if (onEvents) onEvents(eventPoints);
      QApplication::processEvents();
    };
  }
  // Runs the event loop until it ends; false when it did not end within 10 s.
  bool RunLoop() {
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timedOut = true;
      window->btnExitClick();
    });
    guard.start(10000);
    QApplication::exec();
    return !timedOut;
  }
};

TEST_F(MainWindowLoopTest, ExitEndsTheEventLoop) {
  QTimer::singleShot(0, [this] { Click("btnExit"); });
  EXPECT_TRUE(RunLoop());
}

TEST_F(MainWindowLoopTest, ExitDuringARunEndsTheLoopAfterTheRun) {
  bool returned = false;
  QTimer::singleShot(0, [&] {
    Click("btnTm");
    returned = true;
  });
  onEvents = [this](int k) {
    if (k == 3) Click("btnExit");
  };
  EXPECT_TRUE(RunLoop());
  EXPECT_TRUE(returned);
  EXPECT_EQ(eventPoints, 3);
}

TEST_F(MainWindowLoopTest, CloseBoxDuringARunEndsTheLoopAfterTheRun) {
  bool returned = false;
  QTimer::singleShot(0, [&] {
    Click("btnAlpha");
    returned = true;
  });
  onEvents = [this](int k) {
    if (k == 2) window->close();
  };
  EXPECT_TRUE(RunLoop());
  EXPECT_TRUE(returned);
  EXPECT_EQ(eventPoints, 34 + 35);  // Zorad-7 finished its cycle
  EXPECT_FALSE(window->isVisible());
}

TEST(StartUpTest, MaximisedStartFillsTheAvailableArea) {
  TRecordingOutput output;
  Tfm1 window;
  window.Services().Terminate = [] {};
  CentreOnScreen(window);
  ShowMaximised(window);
  QApplication::processEvents();
  QRect area = window.screen()->availableGeometry();
  EXPECT_TRUE(window.isMaximized());
  EXPECT_EQ(window.frameGeometry().size(), area.size());
}

// Where the window system leaves a maximised window at its size, the window takes
// the available area itself.
TEST(StartUpTest, IgnoredMaximiseFallsBackToTheAvailableArea) {
  TRecordingOutput output;
  Tfm1 window;
  window.Services().Terminate = [] {};
  window.show();
  window.resize(400, 300);
  QApplication::processEvents();
  QRect area = window.screen()->availableGeometry();
  ASSERT_LT(window.frameGeometry().width(), area.width());
  EXPECT_TRUE(FillAvailableAreaIfSmaller(window, "xcb"));
  QApplication::processEvents();
  EXPECT_EQ(window.frameGeometry(), area);
  EXPECT_FALSE(FillAvailableAreaIfSmaller(window, "xcb"));  // already there
}

// A compositor's size is never replaced: not on Wayland (whose compositor ends a
// client that takes a size it did not offer), nor for a maximised or full-screen
// window on X11.
TEST(StartUpTest, TheWindowSystemsSizeIsKept) {
  struct TCase {
    const char* platform;
    Qt::WindowState state;
  };
  const TCase kCases[] = {
      {"wayland", Qt::WindowNoState},
      {"offscreen", Qt::WindowNoState},
      {"xcb", Qt::WindowMaximized},
      {"xcb", Qt::WindowFullScreen},
  };
  for (const TCase& c : kCases) {
    TRecordingOutput output;
    Tfm1 window;
    window.Services().Terminate = [] {};
    window.show();
    window.setWindowState(c.state);
    window.resize(400, 300);
    QApplication::processEvents();
    const QRect before = window.geometry();
    EXPECT_FALSE(FillAvailableAreaIfSmaller(window, c.platform)) << c.platform << " " << c.state;
    QApplication::processEvents();
    EXPECT_EQ(window.geometry(), before) << c.platform << " " << c.state;
  }
}

// Stop carries out the window's pending repaints at once: the buttons it enables and
// disables show their new state before it returns.
TEST_F(MainWindowTest, StopRepaintsTheButtonsAtOnce) {
  struct TPaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  QApplication::processEvents();
  Speed()->setValue(0);
  int paintsInStop = -1;
  onEvents = [&](int k) {
    if (k == 2) {
      for (const char* name : {"btnStop", "btnAlpha", "btnTm"}) Button(name)->installEventFilter(&counter);
      window->btnStopClick();
      paintsInStop = counter.paints;
    }
  };
  Click("btnCom");
  EXPECT_GE(paintsInStop, 3);
}

// A second request while a stopped run finishes its cycle (Esc or the menu's Stop
// again, Exit or the close box again) ends the run at its next frame pause: the frame
// under way is drawn, no pause follows it, and the window is cleared.
TEST_F(MainWindowTest, ASecondRequestEndsAFinishingRunAtItsNextPause) {
  enum TRequest { Stop, Exit, Close };
  struct TCase {
    const char* name;
    TRequest first;
    TRequest second;
    int terminations;
  };
  const TCase cases[] = {
      {"Stop twice", Stop, Stop, 0},
      {"Exit twice", Exit, Exit, 2},
      {"close box twice", Close, Close, 1},
      {"close box, then Exit", Close, Exit, 2},
      {"Exit, then the close box", Exit, Close, 2},
  };
  auto ask = [this](TRequest request) {
    switch (request) {
      case Stop:
        window->RequestStop();
        break;
      case Exit:
        window->btnExitClick();
        break;
      case Close:
        window->close();
        break;
    }
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    window->show();
    window->btnStopClick();  // the closing cases leave the run's button states
    log.clear();
    terminations = 0;
    eventPoints = 0;
    bool finishing = false;
    Speed()->setValue(0);
    onEvents = [&](int k) {
      if (k == 2) ask(c.first);
      if (k == 5) {
        finishing = window->Finishing();
        ask(c.second);
      }
    };
    Click("btnAlpha");
    onEvents = nullptr;
    EXPECT_TRUE(finishing) << "the first request let the cycle go on";
    // Zorad-7's frames: events, two pairs of ellipses, a pause; the fifth has no pause.
    EXPECT_EQ(Steps(TStep::Events).size(), 5u);
    EXPECT_EQ(Steps(TStep::Pause).size(), 4u);
    EXPECT_EQ(Steps(TStep::Ellipse).size(), 5u * 4);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, TStep::Fill);
    EXPECT_EQ(Steps(TStep::Fill).size(), 1u);
    EXPECT_EQ(window->RunDepth(), 0);
    EXPECT_FALSE(window->Finishing());
    EXPECT_EQ(terminations, c.terminations);
  }
}

// One request lets the cycle finish; a second Stop after the run has ended does
// nothing to the next run, which finishes its cycle after one Stop again.
TEST_F(MainWindowTest, OneRequestStillFinishesTheCycle) {
  Speed()->setValue(0);
  onEvents = [&](int k) {
    if (k == 2) window->RequestStop();
  };
  Click("btnAlpha");
  EXPECT_EQ(Steps(TStep::Events).size(), 34u + 35);
  window->RequestStop();  // idle: Stop is disabled, nothing happens
  log.clear();
  eventPoints = 0;
  Click("btnAlpha");
  EXPECT_EQ(Steps(TStep::Events).size(), 34u + 35);
  EXPECT_EQ(Steps(TStep::Pause).size(), 34u + 35);
}

// A second Stop in a nested run ends every run on the call stack at its next pause.
TEST_F(MainWindowTest, ASecondStopEndsNestedRunsToo) {
  Speed()->setValue(0);
  std::vector<int> depths;
  onEvents = [&](int k) {
    depths.push_back(window->RunDepth());
    if (k == 2) Click("btnAlpha");  // nested Zorad-7
    if (k == 4) window->RequestStop();
    if (k == 6) window->RequestStop();
  };
  Click("btnAlpha");
  EXPECT_EQ(depths, std::vector<int>({1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(Steps(TStep::Fill).size(), 2u);
  EXPECT_EQ(window->RunDepth(), 0);
  // The outer run finishes the frame it was in when the nested one started, then ends.
  std::string tail;
  for (const TStep& s : log)
    tail += s.kind == TStep::Ellipse ? 'o' : s.kind == TStep::Fill ? 'F' : s.kind == TStep::Pause ? 'p' : 'E';
  ASSERT_GE(tail.size(), 11u);
  EXPECT_EQ(tail.substr(tail.size() - 11), "EooooF" "ooooF");
}

// Asked to end from outside (a signal), the program ends at the next frame pause, in
// Rured-Uzo's shrink too, where no events are handled and Stop is not tested.
TEST_F(MainWindowTest, AnEndRequestFromOutsideIsSeenAtEveryPause) {
  bool asked = false;
  window->Services().EndRequested = [&] { return asked; };
  Speed()->setValue(0);
  // The growth takes 20 frames with events; pauses 21 to 41 are the shrink's.
  onPause = [&](int p) {
    if (p == 30) asked = true;
  };
  Click("btnCom");
  EXPECT_EQ(pauses, 30);
  EXPECT_EQ(Steps(TStep::Events).size(), 20u);
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(depthAtTermination, std::vector<int>({1}));
  EXPECT_EQ(log.back().kind, TStep::Fill);
  EXPECT_EQ(window->RunDepth(), 0);
  // Asked while idle, it ends the program at once.
  window->EndProgram();
  EXPECT_EQ(terminations, 1) << "once is enough";
}
