#pragma once

// The sitting timer: after a set time the tone fades out over the fade time, and
// then the sitting ends. It only keeps time and says when; what fading and ending
// mean is the window's (its Fading and Ended callbacks). Driven by a QTimer on the
// user-interface thread; the clock can be replaced, so that tests need not wait.

#include <chrono>
#include <functional>

#include <QObject>
#include <QTimer>

class TSittingTimer final : public QObject {
  Q_OBJECT

 public:
  using TClock = std::function<std::chrono::milliseconds()>;

  explicit TSittingTimer(QObject* parent = nullptr);

  // Called during the fade with the level to play at, from just below 1 down to 0;
  // the last call (0) comes right before Ended.
  std::function<void(double level)> Fading;
  // Called once when the fade is over (at once when the fade time is 0).
  std::function<void()> Ended;

  // Starts (or starts again) the count: the fade begins `length` from now.
  void Start(std::chrono::milliseconds length);
  // Stops counting and fading; Fading and Ended are not called.
  void Cancel();
  // How long the fade lasts, 0 for none; takes effect at the next fade.
  void SetFadeTime(std::chrono::milliseconds fade) { FFade = fade; }
  std::chrono::milliseconds FadeTime() const { return FFade; }

  // Counting down, or fading.
  bool Active() const { return FActive; }
  bool FadingOut() const;
  // Time until the fade begins: zero while it fades, and while the timer is off.
  std::chrono::milliseconds Remaining() const;

  // Replaces the clock (a steady clock in milliseconds); for tests.
  void SetClock(TClock clock) { FClock = std::move(clock); }
  // Looks at the clock now and acts on it: what the QTimer does when it fires.
  void Tick();
  // How often the level is updated during the fade.
  static constexpr std::chrono::milliseconds kFadeStep{50};

 private:
  void Schedule();

  TClock FClock;
  QTimer FTicker;
  bool FActive = false;
  std::chrono::milliseconds FFadeStart{0};  // by the clock
  std::chrono::milliseconds FFade{10000};
};
