#pragma once

// The session's bells (`bell TIME HZ level DB`): each a struck bell, a few inharmonic
// partials that ring out over some seconds, the same in both ears. A bell rises over
// 3 ms (so it does not click), each partial dies away at its own rate, and the whole
// fades out over its last 2 s, kBellSeconds after the strike. Its partials' amplitudes
// add up to the level, so the level is a bound of its peak; a partial at or above
// 0.45 of the rate is left out.

#include <memory>
#include <vector>

#include "SessionControls.h"

// How long a bell sounds, in seconds.
inline constexpr double kBellSeconds = 20;

// A bell's partials: frequency as a multiple of the bell's, amplitude as a share of
// its level, and the time in seconds in which it falls by a factor of e.
struct TBellPartial {
  double Ratio, Share, Decay;
};
inline constexpr TBellPartial kBellPartials[] = {
    {1.0, 0.40, 3.5}, {2.32, 0.22, 2.2}, {3.01, 0.15, 1.5}, {4.17, 0.11, 1.0}, {5.43, 0.08, 0.7}, {6.79, 0.04, 0.45},
};

// The bells' sound, or nullptr when there are none.
std::unique_ptr<TLayerSound> MakeBellSound(const std::vector<TSessionBell>& bells, uint32_t rate);

// The largest sum of the peaks of bells sounding at one time (1.0 is full scale).
double BellsPeak(const std::vector<TSessionBell>& bells);
