#pragma once

// TSessionWindow, the Session window: a session's title, the time done and the time
// left, and its lanes (TSessionLanes): every setting over time drawn from the engine's
// own curves, with a line marking now that carries the values at that moment. Light
// on black, as the main window is. With no session chosen it says so and offers a
// button to choose one; when a session ends it says when, and keeps its now-line at
// that place until the session plays again. The window is top-level but transient for
// its parent (it stays above a full-screen main window), never modal; Esc and Ctrl+W
// close it.

#include <memory>

#include <QString>
#include <QWidget>

#include "SessionFile.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class TSessionLanes;

class TSessionWindow final : public QWidget {
  Q_OBJECT

 public:
  // `parent`: the main window, which the window stays above.
  explicit TSessionWindow(QWidget* parent = nullptr);
  ~TSessionWindow() override;

  // Shows the session `session`, read from `fileName` (shown under the title, and
  // naming a session without a title); null shows "No session chosen" and the button
  // that chooses one. The lanes are rebuilt and the now-line goes back to the start.
  void SetSession(std::shared_ptr<const TSession> session, const QString& fileName);
  // Where the session is, in seconds from its start (held to 0..length): moves the
  // now-line and updates the time done and the time left, and puts away the end's
  // message. Cheap enough to call several times a second; nothing is rebuilt.
  void SetPosition(double seconds);
  // The session ended (by itself or by the timer) at `seconds`: the window says so
  // ("Wind down ended at 20:00") and the now-line stays there.
  void ShowEnd(double seconds);
  // Whether the end's message shows.
  bool Ended() const { return FEnded; }

  // The session shown, or null.
  const std::shared_ptr<const TSession>& Session() const { return FSession; }
  // The lanes; owned by the window.
  TSessionLanes* Lanes() const { return FLanes; }
  // The session's name as the window gives it: its title, else its file's.
  const QString& Name() const { return FName; }

  // A time as M:SS, or H:MM:SS from an hour on, in whole seconds.
  static QString ClockText(double seconds);

 signals:
  // The "Choose a session..." button was pressed.
  void ChooseSessionRequested();

 private:
  void ShowTimes();

  std::shared_ptr<const TSession> FSession;
  QString FName;
  double FPosition = 0;  // seconds
  bool FEnded = false;

  QLabel* FHeading = nullptr;
  QLabel* FFile = nullptr;
  QLabel* FTimeDone = nullptr;
  QLabel* FTimeLeft = nullptr;
  QLabel* FEnd = nullptr;
  QStackedWidget* FPages = nullptr;
  QWidget* FEmpty = nullptr;
  QPushButton* FChoose = nullptr;
  TSessionLanes* FLanes = nullptr;
};
