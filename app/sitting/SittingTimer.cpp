/*
 * Turns one stored instant, the start of the fade, into a chain of single-shot wake-ups. Start and
 * Tick arm the next one through Schedule, and each Tick works from the clock, so a late wake-up
 * does not delay the end.
 */
#include "sitting/SittingTimer.h"

#include <algorithm>

using std::chrono::milliseconds;

TSittingTimer::TSittingTimer(QObject* parent) : QObject(parent) {
  FClock = [] {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  };
  FTicker.setSingleShot(true);
  FTicker.setTimerType(Qt::PreciseTimer);
  connect(&FTicker, &QTimer::timeout, this, &TSittingTimer::Tick);
}

void TSittingTimer::Start(milliseconds length) {
  FActive = true;
  FFadeStart = FClock() + std::max(length, milliseconds(0));
  Schedule();
}

void TSittingTimer::Cancel() {
  FActive = false;
  FTicker.stop();
}

bool TSittingTimer::FadingOut() const { return FActive && FClock() >= FFadeStart; }

milliseconds TSittingTimer::Remaining() const {
  if (!FActive) return milliseconds(0);
  return std::max(FFadeStart - FClock(), milliseconds(0));
}

void TSittingTimer::Schedule() {
  const milliseconds now = FClock();
  // Until the fade, one wake-up at its start; during it, one every step.
  milliseconds wait = now < FFadeStart ? FFadeStart - now : kFadeStep;
  // Capped at a day to fit an int: 30 days are 2,592,000,000 ms. Tick then finds the fade still
  // ahead and schedules again.
  FTicker.start(static_cast<int>(std::min<milliseconds::rep>(wait.count(), 24 * 3600 * 1000)));
}

void TSittingTimer::Tick() {
  if (!FActive) return;
  const milliseconds now = FClock();
  if (now < FFadeStart) {
    Schedule();
    return;
  }
  const milliseconds into = now - FFadeStart;
  // Never true for a fade time of 0, which also keeps the division from a zero divisor. 2500 ms
  // into 10000 gives 0.75.
  if (into < FFade) {
    if (Fading) Fading(1.0 - static_cast<double>(into.count()) / static_cast<double>(FFade.count()));
    // The handler may have cancelled or restarted the timer.
    if (FActive) Schedule();
    return;
  }
  // Cleared before the callbacks, so a Start made in Ended stays in force.
  FActive = false;
  FTicker.stop();
  if (Fading) Fading(0.0);
  if (Ended) Ended();
}
