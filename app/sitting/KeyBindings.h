#pragma once

// The main window's keys and its context menu. Both act through the same handlers as
// the bar's controls and under the same rules: a key or entry whose button is
// disabled does nothing.
//
//   1, 2, 3   Rured-Uzo, Zorad-7, D-Izozid      S        the sound switch
//   Esc       Stop; without a run, leaves full screen
//   + and -   the slider one step faster / slower   F1  Help   F11  full screen
//
// The context menu (right mouse button) holds the same actions, the volume, the
// timer with its time left, full screen and Preferences. It never blocks: a run goes
// on while it is open, and its entries take effect once the menu has closed.

#include <QObject>
#include <QPoint>

class QAction;
class QActionGroup;
class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class Tfm1;

class TKeyBindings final : public QObject {
  Q_OBJECT

 public:
  // Watches the keys of `window` and all its controls; `window` must outlive this.
  explicit TKeyBindings(Tfm1& window);
  ~TKeyBindings() override;

  // Acts on a key as pressed in the window; returns whether the key is one of ours.
  bool Key(const QKeyEvent& key);

  // Shows the context menu at `where` (global coordinates) and returns at once.
  void ShowMenu(const QPoint& where);
  // The context menu, built once; its entries are brought up to date when it shows.
  QMenu& Menu() { return *FMenu; }
  // Brings the entries' texts, checks and enabled states up to date.
  void Refresh();

  // The minutes the timer menu offers besides "Off" and "Other...".
  static constexpr int kTimerChoices[] = {10, 20, 30, 45, 60, 90};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // An entry that clicks `button` (if it is enabled) once the menu has closed.
  QAction* ButtonEntry(QMenu& menu, QPushButton* button, const QString& text, const QString& key);
  // An entry whose `act` runs once the menu has closed.
  QAction* Entry(QMenu& menu, const QString& text, const QString& key, std::function<void()> act);
  void MoveSpeed(int step);
  void AskTimerMinutes();

  Tfm1& FWindow;
  QMenu* FMenu;
  QAction* FSound = nullptr;
  QMenu* FVolumeMenu = nullptr;
  QSlider* FVolumeSlider = nullptr;
  QLabel* FVolumeLabel = nullptr;
  QMenu* FTimerMenu = nullptr;
  QActionGroup* FTimerGroup = nullptr;
  QAction* FTimerOther = nullptr;
  QAction* FQuitAtEnd = nullptr;
  QAction* FFullScreen = nullptr;
  QAction* FReducedFlashing = nullptr;
};
