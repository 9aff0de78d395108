#pragma once

// The main window's context menu (right mouse button): the bar's actions, the
// volume, the timer with its time left, the session with its time left, full screen,
// reduced flashing and Preferences. Its entries act through the same handlers as the bar's controls and
// under the same rules: an entry whose button is disabled does nothing. It never
// blocks: a run goes on while it is open, and its entries take effect once the menu
// has closed.

#include <functional>

#include <QObject>
#include <QPoint>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class TSitting;

class TContextMenu final : public QObject {
  Q_OBJECT

 public:
  // The menu of the sitting's window; `sitting` must outlive this.
  explicit TContextMenu(TSitting& sitting);
  ~TContextMenu() override;

  // Shows the menu at `where` (global coordinates) and returns at once.
  void Show(const QPoint& where);
  // The menu, built once; its entries are brought up to date when it shows.
  QMenu& Menu() { return *FMenu; }
  // Brings the entries' texts, checks and enabled states up to date.
  void Refresh();
  // The Session menu (its entries are made afresh when it shows).
  QMenu& SessionMenu() { return *FSessionMenu; }

  // Asks for a session file (not modally) and chooses the one picked, as Open... does.
  void AskSessionFile();

  // The minutes the timer menu offers besides "Off" and "Other...".
  static constexpr int kTimerChoices[] = {10, 20, 30, 45, 60, 90};

 private:
  // An entry that clicks `button` (if it is enabled) once the menu has closed.
  QAction* ButtonEntry(QMenu& menu, QPushButton* button, const QString& text, const QString& key);
  // An entry whose `act` runs once the menu has closed.
  QAction* Entry(QMenu& menu, const QString& text, const QString& key, std::function<void()> act);
  void AskTimerMinutes();
  // The Session menu's entries afresh: none, the shipped sessions, the recent ones,
  // Open... and the Session window; its title the session's and its time left.
  void RefreshSessions();

  TSitting& FSitting;
  QMenu* FMenu;
  QAction* FSound = nullptr;
  QMenu* FVolumeMenu = nullptr;
  QSlider* FVolumeSlider = nullptr;
  QLabel* FVolumeLabel = nullptr;
  QMenu* FTimerMenu = nullptr;
  QActionGroup* FTimerGroup = nullptr;
  QAction* FTimerOther = nullptr;
  QAction* FQuitAtEnd = nullptr;
  QMenu* FSessionMenu = nullptr;
  QActionGroup* FSessionGroup = nullptr;
  QAction* FFullScreen = nullptr;
  QAction* FReducedFlashing = nullptr;
};
