#include "KeyBindings.h"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QWidgetAction>

#include "FullScreen.h"
#include "Unit1.h"

namespace {

// "12:34" for a time left, with hours when there are any.
QString TimeLeft(std::chrono::milliseconds left) {
  const long long seconds = (left.count() + 999) / 1000;
  if (seconds >= 3600)
    return QString("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
  return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

}  // namespace

TKeyBindings::TKeyBindings(Tfm1& window) : FWindow(window), FMenu(new QMenu(&window)) {
  qApp->installEventFilter(this);
  Ui::Tfm1& ui = window.Controls();
  QMenu& m = *FMenu;
  m.setObjectName("contextMenu");
  ButtonEntry(m, ui.btnCom, "Rured-Uzo", "1");
  ButtonEntry(m, ui.btnAlpha, "Zorad-7", "2");
  ButtonEntry(m, ui.btnTm, "D-Izozid", "3");
  ButtonEntry(m, ui.btnStop, "Stop", "Esc");
  FSound = ButtonEntry(m, ui.btnSnd, "Sound On", "S");
  Entry(m, "Faster", "+", [this] { MoveSpeed(-1); });
  Entry(m, "Slower", "-", [this] { MoveSpeed(+1); });
  m.addSeparator();

  // The volume: a slider inside the menu, which moves the level as it is dragged.
  FVolumeMenu = m.addMenu("Volume");
  auto* panel = new QWidget(FVolumeMenu);
  auto* row = new QHBoxLayout(panel);
  FVolumeSlider = new QSlider(Qt::Horizontal, panel);
  FVolumeSlider->setObjectName("volumeSlider");
  FVolumeSlider->setRange(0, 100);
  FVolumeSlider->setPageStep(10);
  FVolumeSlider->setMinimumWidth(160);
  FVolumeLabel = new QLabel(panel);
  FVolumeLabel->setMinimumWidth(QFontMetrics(FVolumeLabel->font()).horizontalAdvance("100 %") + 4);
  row->addWidget(FVolumeSlider);
  row->addWidget(FVolumeLabel);
  auto* volumeAction = new QWidgetAction(FVolumeMenu);
  volumeAction->setDefaultWidget(panel);
  FVolumeMenu->addAction(volumeAction);
  connect(FVolumeSlider, &QSlider::valueChanged, this, [this](int percent) {
    FWindow.SetVolume(percent);
    FVolumeLabel->setText(QString("%1 %").arg(percent));
    FVolumeMenu->setTitle(QString("Volume: %1 %").arg(percent));
  });

  // The timer: fixed choices, any number of minutes, and whether the program ends.
  FTimerMenu = m.addMenu("Timer");
  FTimerGroup = new QActionGroup(FTimerMenu);
  auto addChoice = [this](const QString& text, int minutes) {
    QAction* choice = FTimerMenu->addAction(text);
    choice->setCheckable(true);
    choice->setData(minutes);
    FTimerGroup->addAction(choice);
    connect(choice, &QAction::triggered, this, [this, minutes] { FWindow.SetTimerMinutes(minutes); }, Qt::QueuedConnection);
  };
  addChoice("Off", 0);
  for (int minutes : kTimerChoices) addChoice(QString("%1 minutes").arg(minutes), minutes);
  FTimerOther = FTimerMenu->addAction("Other...");
  FTimerOther->setCheckable(true);
  FTimerGroup->addAction(FTimerOther);
  connect(FTimerOther, &QAction::triggered, this, &TKeyBindings::AskTimerMinutes, Qt::QueuedConnection);
  FTimerMenu->addSeparator();
  FQuitAtEnd = FTimerMenu->addAction("Quit at the end");
  FQuitAtEnd->setCheckable(true);
  connect(FQuitAtEnd, &QAction::toggled, this, [this](bool quit) { FWindow.SetQuitAtEnd(quit); });

  FFullScreen = Entry(m, "Full screen", "F11", [this] { FWindow.FullScreen().Toggle(); });
  FFullScreen->setCheckable(true);
  FReducedFlashing = Entry(m, "Reduced flashing", "", [this] {
    FWindow.RememberReducedFlashing(FReducedFlashing->isChecked());
  });
  FReducedFlashing->setCheckable(true);
  FReducedFlashing->setObjectName("actReducedFlashing");
  Entry(m, "Preferences...", "", [this] { FWindow.ShowPreferences(); });
  m.addSeparator();
  ButtonEntry(m, ui.btnHelp, "Help", "F1");
  ButtonEntry(m, ui.btnAbout, "About", "");
  ButtonEntry(m, ui.btnExit, "Exit", "");

  connect(FMenu, &QMenu::aboutToShow, this, &TKeyBindings::Refresh);
  connect(FTimerMenu, &QMenu::aboutToShow, this, &TKeyBindings::Refresh);
}

TKeyBindings::~TKeyBindings() { qApp->removeEventFilter(this); }

QAction* TKeyBindings::Entry(QMenu& menu, const QString& text, const QString& key, std::function<void()> act) {
  // The key shows in the menu's shortcut column; the keys themselves are read by Key.
  QAction* action = menu.addAction(key.isEmpty() ? text : text + "\t" + key);
  // Queued: the entry runs from the event loop once the menu is gone, not inside the
  // menu's own event handling, so that an entry that starts a run can run for long.
  connect(action, &QAction::triggered, this, [act = std::move(act)] { act(); }, Qt::QueuedConnection);
  return action;
}

QAction* TKeyBindings::ButtonEntry(QMenu& menu, QPushButton* button, const QString& text, const QString& key) {
  QAction* action = Entry(menu, text, key, [button] { button->click(); });
  action->setObjectName(button->objectName());
  return action;
}

void TKeyBindings::Refresh() {
  Ui::Tfm1& ui = FWindow.Controls();
  for (QAction* action : FMenu->actions()) {
    if (action->objectName().isEmpty()) continue;
    if (auto* button = FWindow.findChild<QPushButton*>(action->objectName())) action->setEnabled(button->isEnabled());
  }
  FSound->setText(ui.btnSnd->text() + "\tS");
  {
    QSignalBlocker quiet(FVolumeSlider);
    FVolumeSlider->setValue(FWindow.Volume());
  }
  FVolumeLabel->setText(QString("%1 %").arg(FWindow.Volume()));
  FVolumeMenu->setTitle(QString("Volume: %1 %").arg(FWindow.Volume()));

  TSittingTimer& timer = FWindow.Timer();
  if (!timer.Active()) {
    FTimerMenu->setTitle("Timer: off");
  } else if (timer.FadingOut()) {
    FTimerMenu->setTitle("Timer: fading out");
  } else {
    FTimerMenu->setTitle(QString("Timer: %1 left").arg(TimeLeft(timer.Remaining())));
  }
  const int minutes = timer.Active() ? FWindow.TimerMinutes() : 0;
  bool fixed = false;
  for (QAction* choice : FTimerGroup->actions()) {
    if (choice == FTimerOther) continue;
    if (choice->data().toInt() == minutes) {
      choice->setChecked(true);
      fixed = true;
    }
  }
  FTimerOther->setChecked(!fixed);
  FTimerOther->setText(fixed ? QString("Other...") : QString("Other (%1 minutes)...").arg(minutes));
  FQuitAtEnd->setChecked(FWindow.QuitAtEnd());
  FFullScreen->setChecked(FWindow.FullScreen().Active());
  FReducedFlashing->setChecked(FWindow.ReducedFlashing());
}

void TKeyBindings::ShowMenu(const QPoint& where) {
  // popup, not exec: exec would hold a running animation still until the menu closes.
  FMenu->popup(where);
}

void TKeyBindings::MoveSpeed(int step) {
  QSlider* speed = FWindow.Controls().tbSpeed;
  if (!speed->isEnabled()) return;
  speed->triggerAction(step < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
}

void TKeyBindings::AskTimerMinutes() {
  auto* ask = new QInputDialog(&FWindow);
  ask->setAttribute(Qt::WA_DeleteOnClose);
  ask->setObjectName("timerMinutesDialog");
  ask->setWindowTitle("Timer");
  ask->setLabelText("Minutes until the tone fades out and the pattern stops:");
  ask->setInputMode(QInputDialog::IntInput);
  ask->setIntRange(1, kMaxTimerMinutes);
  ask->setIntValue(FWindow.TimerMinutes() > 0 ? FWindow.TimerMinutes() : 30);
  connect(ask, &QInputDialog::intValueSelected, this, [this](int minutes) { FWindow.SetTimerMinutes(minutes); });
  // Not modal: a run goes on while the number is entered.
  ask->setModal(false);
  ask->show();
}

bool TKeyBindings::Key(const QKeyEvent& key) {
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  Ui::Tfm1& ui = FWindow.Controls();
  // A held key repeats only where repeating makes sense: the slider.
  const bool repeat = key.isAutoRepeat();
  auto click = [repeat](QPushButton* button) {
    if (!repeat) button->click();  // does nothing while the button is disabled
    return true;
  };
  switch (key.key()) {
    case Qt::Key_1:
      return click(ui.btnCom);
    case Qt::Key_2:
      return click(ui.btnAlpha);
    case Qt::Key_3:
      return click(ui.btnTm);
    case Qt::Key_S:
      return click(ui.btnSnd);
    case Qt::Key_F1:
      return click(ui.btnHelp);
    case Qt::Key_Escape:
      if (repeat) return true;
      if (FWindow.RunDepth() > 0) {
        ui.btnStop->click();
      } else if (FWindow.FullScreen().Active()) {
        FWindow.FullScreen().Set(false);
      }
      return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      MoveSpeed(-1);
      return true;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      MoveSpeed(+1);
      return true;
    case Qt::Key_F11:
      if (!repeat) FWindow.FullScreen().Toggle();
      return true;
    default:
      return false;
  }
}

bool TKeyBindings::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  if (static_cast<QWidget*>(watched)->window() != &FWindow) return false;
  return Key(*static_cast<QKeyEvent*>(event));
}
