#include "sitting/ContextMenu.h"

#include <tuple>

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTextDocument>
#include <QWidgetAction>

#include "session/SessionChoice.h"
#include "sitting/FullScreen.h"
#include "sitting/Preferences.h"
#include "sitting/Sitting.h"
#include "window/Unit1.h"

namespace {

// A file's name as a tooltip: a tooltip that looks like rich text is shown as such,
// so one that does is escaped to show as it is.
QString PlainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>" : text;
}

// "12:34" for a time left, with hours when there are any.
QString TimeLeft(std::chrono::milliseconds left) {
  // Rounded up to whole seconds, so that 0:00 appears only when nothing is left: 1 ms gives 0:01,
  // and 59001 ms gives 60 seconds, shown as 1:00.
  const long long seconds = (left.count() + 999) / 1000;
  // The first number is not padded, the later ones are: 3725 seconds give 1:02:05, and 65 seconds
  // give 1:05.
  if (seconds >= 3600)
    return QString("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
  return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

}  // namespace

TContextMenu::TContextMenu(TSitting& sitting) : FSitting(sitting), FMenu(new QMenu(&sitting.Window())) {
  Ui::Tfm1& ui = sitting.Window().Controls();
  QMenu& m = *FMenu;
  m.setObjectName("contextMenu");
  for (auto [button, text, key] : {std::tuple{ui.btnCom, "Rured-Uzo", "1"}, std::tuple{ui.btnAlpha, "Zorad-7", "2"},
                                    std::tuple{ui.btnTm, "D-Izozid", "3"}}) {
    QPushButton* start = button;
    Entry(m, text, key, [this, start] { FSitting.StartPattern(start); })->setObjectName(start->objectName());
  }
  // Stop as Esc: a second Stop while the stopped run finishes its cycle ends it at once.
  QAction* stop = Entry(m, "Stop", "Esc", [this] {
    if (FSitting.Window().RunDepth() > 0) FSitting.Window().RequestStop();
  });
  stop->setObjectName(ui.btnStop->objectName());
  FSound = ButtonEntry(m, ui.btnSnd, "Sound On", "S");
  Entry(m, "Faster", "+", [this] { FSitting.MoveSpeed(-1); });
  Entry(m, "Slower", "-", [this] { FSitting.MoveSpeed(+1); });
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
    FSitting.SetSoundingVolume(percent);
    FVolumeLabel->setText(QString("%1 %").arg(percent));
    FVolumeMenu->setTitle(QString("%1: %2 %").arg(FSitting.Session().Chosen() ? "Session volume" : "Volume").arg(percent));
  });

  // The timer: fixed choices, any number of minutes, and whether the program ends.
  FTimerMenu = m.addMenu("Timer");
  FTimerGroup = new QActionGroup(FTimerMenu);
  auto addChoice = [this](const QString& text, int minutes) {
    QAction* choice = FTimerMenu->addAction(text);
    choice->setCheckable(true);
    choice->setData(minutes);
    FTimerGroup->addAction(choice);
    connect(choice, &QAction::triggered, this, [this, minutes] { FSitting.SetTimerMinutes(minutes); }, Qt::QueuedConnection);
  };
  addChoice("Off", 0);
  for (int minutes : kTimerChoices) addChoice(QString("%1 minutes").arg(minutes), minutes);
  FTimerOther = FTimerMenu->addAction("Other...");
  FTimerOther->setCheckable(true);
  FTimerGroup->addAction(FTimerOther);
  connect(FTimerOther, &QAction::triggered, this, &TContextMenu::AskTimerMinutes, Qt::QueuedConnection);
  FTimerMenu->addSeparator();
  // While the timer counts a session's time left, no choice of minutes is checked.
  FTimerGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  FQuitAtEnd = FTimerMenu->addAction("Quit at the end");
  FQuitAtEnd->setCheckable(true);
  connect(FQuitAtEnd, &QAction::toggled, this, [this](bool quit) { FSitting.SetQuitAtEnd(quit); });

  // The session: none, the shipped ones, the recent ones, any file; its window.
  FSessionMenu = m.addMenu("Session");
  FSessionMenu->setObjectName("sessionMenu");
  FSessionGroup = new QActionGroup(FSessionMenu);
  RefreshSessions();

  FFullScreen = Entry(m, "Full screen", "F11", [this] { FSitting.FullScreen().Toggle(); });
  FFullScreen->setCheckable(true);
  FReducedFlashing = Entry(m, "Reduced flashing", "", [this] {
    FSitting.RememberReducedFlashing(FReducedFlashing->isChecked());
  });
  FReducedFlashing->setCheckable(true);
  FReducedFlashing->setObjectName("actReducedFlashing");
  Entry(m, "Preferences...", "", [this] { FSitting.ShowPreferences(); });
  m.addSeparator();
  ButtonEntry(m, ui.btnHelp, "Help", "F1");
  ButtonEntry(m, ui.btnAbout, "About", "");
  ButtonEntry(m, ui.btnExit, "Exit", "");

  connect(FMenu, &QMenu::aboutToShow, this, &TContextMenu::Refresh);
  connect(FTimerMenu, &QMenu::aboutToShow, this, &TContextMenu::Refresh);
  connect(FSessionMenu, &QMenu::aboutToShow, this, &TContextMenu::RefreshSessions);
}

// The window is the menu's parent and would delete it too, so this must run while the window still
// exists; deleting the menu here takes it off the parent's list.
TContextMenu::~TContextMenu() { delete FMenu; }

QAction* TContextMenu::Entry(QMenu& menu, const QString& text, const QString& key, std::function<void()> act) {
  // The key shows in the menu's shortcut column; the keys themselves are read by TKeyBindings.
  QAction* action = menu.addAction(key.isEmpty() ? text : text + "\t" + key);
  // Queued: the entry runs from the event loop once the menu is gone, not inside the
  // menu's own event handling, so that an entry that starts a run can run for long.
  connect(action, &QAction::triggered, this, [act = std::move(act)] { act(); }, Qt::QueuedConnection);
  return action;
}

QAction* TContextMenu::ButtonEntry(QMenu& menu, QPushButton* button, const QString& text, const QString& key) {
  QAction* action = Entry(menu, text, key, [button] { button->click(); });
  action->setObjectName(button->objectName());
  return action;
}

void TContextMenu::Refresh() {
  Tfm1& window = FSitting.Window();
  Ui::Tfm1& ui = window.Controls();
  for (QAction* action : FMenu->actions()) {
    if (action->objectName().isEmpty()) continue;
    if (auto* button = window.findChild<QPushButton*>(action->objectName()))
      action->setEnabled(button->isEnabled() || (button == ui.btnStop && window.Finishing()));
  }
  FSound->setText(ui.btnSnd->text() + "\tS");
  {
    QSignalBlocker quiet(FVolumeSlider);
    FVolumeSlider->setValue(FSitting.SoundingVolume());
  }
  FVolumeLabel->setText(QString("%1 %").arg(FSitting.SoundingVolume()));
  FVolumeMenu->setTitle(QString("%1: %2 %").arg(FSitting.Session().Chosen() ? "Session volume" : "Volume").arg(FSitting.SoundingVolume()));

  TSittingTimer& timer = FSitting.Timer();
  if (!timer.Active()) {
    FTimerMenu->setTitle("Timer: off");
  } else if (timer.FadingOut()) {
    FTimerMenu->setTitle("Timer: fading out");
  } else {
    FTimerMenu->setTitle(QString("Timer: %1 left").arg(TimeLeft(timer.Remaining())));
  }
  const int minutes = timer.Active() ? FSitting.TimerMinutes() : 0;
  const bool session = timer.Active() && FSitting.SessionTimer();
  bool fixed = false;
  for (QAction* choice : FTimerGroup->actions()) {
    if (choice == FTimerOther) continue;
    const bool chosen = !session && choice->data().toInt() == minutes;
    choice->setChecked(chosen);
    fixed = fixed || chosen;
  }
  FTimerOther->setChecked(!session && !fixed);
  if (session) fixed = true;
  // The session's time left, as the Session menu gives it: one clock, one rounding.
  TSessionPlayer& player = FSitting.Session();
  const QString sessionLeft = SessionClock(player.Length() - player.Position());
  if (session && !timer.FadingOut()) FTimerMenu->setTitle(QString("Timer: %1 left (the session)").arg(sessionLeft));
  // Paused, the timer stands still with the session.
  if (!timer.Active() && FSitting.SessionTimer() && player.Chosen())
    FTimerMenu->setTitle(QString("Timer: %1 left (the session), paused").arg(sessionLeft));
  FTimerOther->setText(fixed ? QString("Other...")
                              : QString("Other (%1 %2)...").arg(minutes).arg(minutes == 1 ? "minute" : "minutes"));
  FQuitAtEnd->setChecked(FSitting.QuitAtEnd());
  FFullScreen->setChecked(FSitting.FullScreen().Active());
  FReducedFlashing->setChecked(FSitting.Window().ReducedFlashing());
  RefreshSessions();
}

void TContextMenu::RefreshSessions() {
  TSessionPlayer& player = FSitting.Session();
  if (!player.Chosen()) {
    FSessionMenu->setTitle("Session: none");
  } else {
    FSessionMenu->setTitle(QString("Session: %1 \u2014 %2 left")
                               .arg(player.Title(), SessionClock(player.Length() - player.Position())));
  }
  FSessionMenu->clear();
  for (QAction* old : FSessionGroup->actions()) FSessionGroup->removeAction(old);
  const QFileInfo current(player.FileName());
  auto choice = [this, &current](const QString& text, const QString& file) {
    QAction* action = FSessionMenu->addAction(text);
    action->setCheckable(true);
    action->setData(file);
    action->setChecked(file.isEmpty() ? current.filePath().isEmpty() : !current.filePath().isEmpty() && QFileInfo(file) == current);
    FSessionGroup->addAction(action);
    connect(action, &QAction::triggered, this, [this, file] { FSitting.ChooseAndRememberSession(file); },
            Qt::QueuedConnection);
    return action;
  };
  choice("None (the built-in tone)", QString())->setObjectName("actSessionNone");
  QStringList recent = ReadPreferences(FSitting.PreferencesFile()).Values.RecentSessions;
  // The session chosen now (from the command line, say) is offered even when it is
  // not among them.
  if (!current.filePath().isEmpty()) recent.prepend(current.absoluteFilePath());
  // In groups, each session with its length: the shipped ones under their purposes,
  // the user's own, the ones opened before from elsewhere.
  const QList<TSessionEntry> offered = OfferedSessions(recent);
  QString heading;  // the part of the menu the last entry went to
  bool first = true;
  for (const TSessionEntry& entry : offered) {
    const bool shipped = entry.Group == TSessionGroup::Shipped;
    const QString part = QString::number(static_cast<int>(entry.Group)) + (shipped ? entry.Purpose : QString());
    if (first || part != heading) {
      if (entry.Group == TSessionGroup::Own)
        FSessionMenu->addSection("Your sessions");
      else if (shipped && !entry.Purpose.isEmpty())
        FSessionMenu->addSection(entry.Purpose);
      else
        FSessionMenu->addSeparator();
    }
    heading = part;
    first = false;
    const QString length = entry.Length > 0 ? SessionClock(entry.Length) : QString("?");
    // Files opened from elsewhere by their names: several may share a title.
    const QString name = entry.Group == TSessionGroup::Recent ? QFileInfo(entry.File).fileName() : entry.Title;
    QAction* action = choice(name + "\t" + length, entry.File);
    action->setToolTip(PlainToolTip(entry.File));
    action->setObjectName(entry.Group == TSessionGroup::Own ? "actOwnSession" : "");
  }
  FSessionMenu->addSeparator();
  QAction* open = FSessionMenu->addAction("Open...");
  open->setObjectName("actSessionOpen");
  connect(open, &QAction::triggered, this, &TContextMenu::AskSessionFile, Qt::QueuedConnection);
  Entry(*FSessionMenu, "Session window...", "T", [this] { FSitting.ShowSessionWindow(); })->setObjectName("actSessionWindow");
}

void TContextMenu::AskSessionFile() {
  const QString folder = FSitting.Session().FileName().isEmpty() ? QString() : QFileInfo(FSitting.Session().FileName()).absolutePath();
  auto* ask = new QFileDialog(&FSitting.Window(), "Open a session", folder,
                              QString("Sessions (%1);;All files (*)").arg(SessionFilePatterns().join(' ')));
  ask->setAttribute(Qt::WA_DeleteOnClose);
  ask->setObjectName("sessionFileDialog");
  ask->setFileMode(QFileDialog::ExistingFile);
  connect(ask, &QFileDialog::fileSelected, this, [this](const QString& file) { FSitting.ChooseAndRememberSession(file); });
  // Not modal: a run goes on while the file is chosen.
  ask->setModal(false);
  ask->show();
}

// Showing the menu emits aboutToShow, so Refresh runs without being called here.
void TContextMenu::Show(const QPoint& where) {
  // popup, not exec: exec would hold a running animation still until the menu closes.
  FMenu->popup(where);
}

void TContextMenu::AskTimerMinutes() {
  auto* ask = new QInputDialog(&FSitting.Window());
  ask->setAttribute(Qt::WA_DeleteOnClose);
  ask->setObjectName("timerMinutesDialog");
  ask->setWindowTitle("Timer");
  // What the timer will fade: the session chosen, or the tone.
  const TSessionPlayer& player = FSitting.Session();
  ask->setLabelText(player.Chosen() ? QString("Minutes until the session %1 fades out and the pattern stops:")
                                          .arg(QString("\u201c%1\u201d").arg(player.Title()))
                                    : QString("Minutes until the tone fades out and the pattern stops:"));
  ask->setInputMode(QInputDialog::IntInput);
  ask->setIntRange(1, kMaxTimerMinutes);
  ask->setIntValue(FSitting.TimerMinutes() > 0 ? FSitting.TimerMinutes() : 30);
  connect(ask, &QInputDialog::intValueSelected, this, [this](int minutes) { FSitting.SetTimerMinutes(minutes); });
  // Not modal: a run goes on while the number is entered.
  ask->setModal(false);
  ask->show();
}
