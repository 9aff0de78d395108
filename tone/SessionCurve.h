#pragma once

// A session setting's value over time, from its keyframes: a glide is a straight
// line from the keyframe before (or from the end of its step); a step holds the value
// before until its time, then moves to the new value over kSessionStepSeconds along a
// raised cosine, and the next glide starts from the new value at the step's end (the
// reader refuses a keyframe inside a step). A level that glides or steps to or from
// `off` goes in a straight line in amplitude (along the raised cosine for a step);
// between two sounding levels it goes in dB. The curve never leaves the range of its
// keyframes' values.

#include <cstdint>
#include <string>
#include <utility>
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
  // Whether the curve bends anywhere strictly between `from` and `to` other than at
  // its breaks (inside a step, or along a level's glide to or from off).
  bool Curved(double from, double to) const;
  // The spans (start, end) where the curve bends, in time order, none overlapping.
  const std::vector<std::pair<double, double>>& CurvedSpans() const { return FCurved; }
  // The largest and smallest values it takes.
  double Highest() const;
  double Lowest() const;

 private:
  // The value `w` (0..1) of the way from keyframe `a` to keyframe `b`.
  double Between(size_t a, size_t b, double w) const;

  std::vector<TSessionKeyframe> FKeys;
  std::vector<double> FAmplitudes;  // a level's keyframes as amplitudes (0 for off)
  bool FLevel = false;
  std::vector<std::pair<double, double>> FCurved;
};

// The weights of a stepped setting's values (a noise's colours, a carrier's waves) at a
// time: at every change the old value's weight falls as cos^2 and the new one's rises
// as sin^2 over kSessionStepSeconds, so the weights add up to one throughout.
// `weights` holds `count` values, one for each value the setting can take.
void StepWeights(const TSessionSetting& setting, double seconds, float* weights, int count);
// The weights of the three noise colours at a time (StepWeights).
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
