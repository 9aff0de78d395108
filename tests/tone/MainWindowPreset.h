#pragma once

// The main window's tone, set up through the setters in the order the stored form
// holds it: 93 Hz with four sine partials in hertz (26, 20, 24 and 21 per cent at
// 149, 183, 145 and 71 Hz), 4 s, 16-bit, 96000 samples per second, mono, looping,
// at 20 per cent on each channel, slot 3 selected.

#include "ZTone.h"

inline void SetUpMainWindowPreset(TZTone& t) {
  t.SetFrequency(93);
  t.SetDuration(4000);
  t.SetAttack(23);
  t.SetHold(20);
  t.SetDecay(88);
  t.SetSustain(84);
  t.SetRelease(49);
  t.SetLoop(true);
  t.SetLeftVolume(20);
  t.SetRightVolume(20);
  t.SetAMLevel(tgAMLevel4);
  t.SetAMAmplitude(21);
  t.SetAMWaveform(tgSine);
  t.SetAMFrequency(71.0f);
  t.SetAMUseMultiplier(false);
  t.SetAMParameter(0, 26, 149.0f, tgSine);
  t.SetAMParameter(1, 20, 183.0f, tgSine);
  t.SetAMParameter(2, 24, 145.0f, tgSine);
  t.SetAMParameter(3, 21, 71.0f, tgSine);
}
