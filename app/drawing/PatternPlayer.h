#pragma once

// The three patterns as something plays them: what taking a pattern's frames needs of
// the main window, which implements it, so that the frames' code needs no window.

#include <array>
#include <functional>

#include <QSize>

class TDrawingSurface;

// The three animations, in the order of their buttons.
enum class TAnimation { anRuredUzo, anZoradSeven, anDIzozid };

inline constexpr std::array<TAnimation, 3> kAnimations = {TAnimation::anRuredUzo, TAnimation::anZoradSeven,
                                                      TAnimation::anDIzozid};

// The pattern's name as its start button shows it ("Rured-Uzo", ...).
const char* PatternName(TAnimation pattern);

class TPatternPlayer {
 public:
  // What a played run calls in place of the player's own pause and event handling, and
  // the outer size it sees.
  struct TPlayHooks {
    std::function<void(int milliseconds)> Pause;  // after each frame
    std::function<void()> HandleEvents;           // at each event-handling point
    QSize OuterSize;
  };

  // Plays `pattern` as its start button does, at slider position `speed` (0..20),
  // drawing on `surface` (not owned) with `hooks` in place of the player's own; returns
  // when the run ends. The surface, pause, event handling, outer size and slider are
  // put back afterwards.
  virtual void PlayPattern(TAnimation pattern, int speed, TDrawingSurface& surface, const TPlayHooks& hooks) = 0;
  // Presses Stop during a run that PlayPattern plays; the frames the run draws after
  // Stop keep its speed.
  virtual void StopPattern() = 0;

 protected:
  ~TPatternPlayer() = default;
};
