#pragma once

// A session setting's value over time, from its keyframes: a glide is a straight
// line from the keyframe before; a step holds the value before until its time, then
// moves to the new value over kSessionStepSeconds along a raised cosine. Steps that
// overlap add up, so the curve never jumps.

#include <cstdint>
#include <string>
#include <vector>

#include "SessionFile.h"

class TSessionCurve {
 public:
  TSessionCurve() = default;
  explicit TSessionCurve(const TSessionSetting& setting);
  // The value at `seconds` from the start (Hz, dB, pace steps).
  double Value(double seconds) const;
  // The times at which the curve stops being one straight line: every keyframe, and
  // the end of every step.
  std::vector<double> Breaks() const;
  // Whether the curve bends anywhere in [from, to) other than at its breaks (inside a step).
  bool Curved(double from, double to) const;
  // The largest and smallest values it takes.
  double Highest() const;
  double Lowest() const;

 private:
  std::vector<TSessionKeyframe> FKeys;
};

// The weights of the three noise colours at a time (an equal-power crossfade over
// kSessionStepSeconds at every colour change), from the layer's colour keyframes.
void ColourWeights(const TSessionSetting& colour, double seconds, float weights[3]);

// A column of a session's curve: a numeric setting, named "LAYER.KEY" or "pace".
struct TSessionColumn {
  std::string Name;
  size_t Setting = 0;  // index into TSession::Settings
};
// The columns: every numeric setting of every layer in order, then pace when the
// session has one.
std::vector<TSessionColumn> SessionColumns(const TSession& session);
// The columns' values at `seconds` (off levels as kSessionOffDb) into `values`; an audio
// layer's level is off before its recording begins and after it ends.
void SessionValuesAt(const TSession& session, const std::vector<TSessionColumn>& columns, double seconds,
                     std::vector<double>& values);
// The times at which audio layers' recordings begin and end within the session (each
// also a millisecond before), where their level columns step between off and the level.
std::vector<double> RecordingEdges(const TSession& session);
