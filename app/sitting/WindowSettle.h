#pragma once

// Waits for a window to settle at the size the window manager gives it after a show
// or a change of state (maximised, full screen): until it is exposed, has the size its
// state asks for, and has not changed size for a short while, at most a few seconds.
// What must use the window's final size (a pattern's run reads its centre at its
// start) waits for it here; nothing waits while nothing changes.

#include <functional>

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QTimer>

class QWidget;

class TWindowSettle final : public QObject {
  Q_OBJECT

 public:
  // `window` must outlive this object.
  explicit TWindowSettle(QWidget& window);

  // A change of the window's size is under way: it is not settled until it has been
  // exposed at the size its state asks for, `quiet` milliseconds without a change, or
  // `longest` milliseconds have passed.
  void Begin();
  bool Settled() const { return !FBusy; }
  // Runs `then` once the window has settled: now, when it has. Only the last action
  // asked for waits; it runs from the event loop.
  void WhenSettled(std::function<void()> then);
  // Drops the action that waits, if any; returns whether there was one.
  bool Cancel();
  bool Waiting() const { return static_cast<bool>(FThen); }

  // Disabled, it is always settled: where no window manager runs, the platform gives
  // a window the size asked for at once.
  void SetEnabled(bool enabled) { FEnabled = enabled; }

  void SetTimes(int quiet, int longest) {
    FQuiet = quiet;
    FLongest = longest;
  }
  static constexpr int kQuiet = 250;
  static constexpr int kLongest = 4000;

 private:
  // Looks at the window: its exposure, its size, how long that size has held.
  void Check();
  // Whether the window has the size that its state (maximised, full screen) asks for.
  bool AtRequestedSize() const;
  void Finish();

  QWidget& FWindow;
  QTimer FPoll;
  QElapsedTimer FSince;    // since Begin
  QElapsedTimer FSteady;   // since the last change of size
  QSize FLastSize;
  bool FBusy = false;
  bool FEnabled = true;
  int FQuiet = kQuiet;
  int FLongest = kLongest;
  std::function<void()> FThen;
};
