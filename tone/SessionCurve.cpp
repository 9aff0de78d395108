/*
 * Evaluates a setting's keyframes at any time, and answers the questions built on that: where a
 * curve breaks or bends, its extremes, the mix of a choice setting, and the columns of a table of
 * session values. The constructor notes the spans that are not straight lines, which lets callers
 * interpolate across the rest. Value, Breaks and Curved must agree on where steps and glides start
 * and end, so a change to one needs the others changed too. Keyframes are expected in time order.
 */
#include "SessionCurve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double Amplitude(double db) { return db <= kSessionOffDb ? 0.0 : std::pow(10.0, db / 20); }

// The raised cosine from 0 to 1 at `x` of the way through a step.
double StepShape(double x) { return 0.5 - 0.5 * std::cos(std::numbers::pi * x); }

}  // namespace

TSessionCurve::TSessionCurve(const TSessionSetting& setting) : FKeys(setting.Keyframes), FLevel(setting.Key == "level") {
  // Amplitudes are kept for levels alone, index for index with the keyframes; Between reads them
  // only when FLevel is set.
  if (FLevel)
    for (const TSessionKeyframe& key : FKeys) FAmplitudes.push_back(Amplitude(key.Value));
  for (size_t k = 0; k < FKeys.size(); ++k) {
    const TSessionKeyframe& key = FKeys[k];
    // The first keyframe has nothing to step from, so its Step flag is ignored here as in Value
    // and Breaks.
    if (k > 0 && key.Step) FCurved.push_back({key.Time, key.Time + kSessionStepSeconds});
    // A level's glide to or from off bends in dB.
    if (FLevel && k + 1 < FKeys.size() && !FKeys[k + 1].Step && FKeys[k].Value != FKeys[k + 1].Value &&
        (key.Value <= kSessionOffDb || FKeys[k + 1].Value <= kSessionOffDb)) {
      // A glide leaving a stepped keyframe starts once the step is over. Adding the step's span
      // first keeps the span ends in order, as Curved's search requires.
      const double start = key.Time + (k > 0 && key.Step ? kSessionStepSeconds : 0);
      if (FKeys[k + 1].Time > start) FCurved.push_back({start, FKeys[k + 1].Time});
    }
  }
}

// Glides run straight in dB, except that a level going to or from off runs straight in amplitude,
// as off is an amplitude of 0. Halfway from -20 to -40 dB is -30 dB, but halfway from -20 dB to
// off is amplitude 0.05, about -26 dB. The result is held at kSessionOffDb or above, and the
// logarithm of 0 is avoided.
double TSessionCurve::Between(size_t a, size_t b, double w) const {
  const double from = FKeys[a].Value, to = FKeys[b].Value;
  if (FLevel && (from <= kSessionOffDb || to <= kSessionOffDb)) {
    const double amplitude = FAmplitudes[a] + (FAmplitudes[b] - FAmplitudes[a]) * w;
    return amplitude > 0 ? std::max(20 * std::log10(amplitude), kSessionOffDb) : kSessionOffDb;
  }
  return from + (to - from) * w;
}

double TSessionCurve::Value(double seconds) const {
  if (FKeys.empty()) return 0;
  // The last keyframe at or before the time.
  size_t k = static_cast<size_t>(
      std::upper_bound(FKeys.begin(), FKeys.end(), seconds, [](double t, const TSessionKeyframe& key) { return t < key.Time; }) -
      FKeys.begin());
  // Before the first keyframe `k` stays 0 and the first value holds. Of keyframes at the same
  // time, the last one counts.
  k = k == 0 ? 0 : k - 1;
  const TSessionKeyframe& key = FKeys[k];
  const bool stepped = k > 0 && key.Step;
  if (stepped && seconds < key.Time + kSessionStepSeconds)
    return Between(k - 1, k, StepShape(std::max(0.0, seconds - key.Time) / kSessionStepSeconds));
  // A glide belongs to the keyframe it arrives at: if the next one is a step, this value holds
  // until then. From 10 at 0 s to 4 at 60 s, a glide gives 7 at 30 s.
  if (k + 1 < FKeys.size() && !FKeys[k + 1].Step) {
    const TSessionKeyframe& next = FKeys[k + 1];
    const double start = key.Time + (stepped ? kSessionStepSeconds : 0);
    if (seconds > start && next.Time > start) return Between(k, k + 1, (seconds - start) / (next.Time - start));
  }
  return key.Value;
}

// The times are not promised to be in order, since a step may end after the next keyframe; callers
// that search them sort them first.
std::vector<double> TSessionCurve::Breaks() const {
  std::vector<double> breaks;
  for (size_t k = 0; k < FKeys.size(); ++k) {
    breaks.push_back(FKeys[k].Time);
    if (k > 0 && FKeys[k].Step) breaks.push_back(FKeys[k].Time + kSessionStepSeconds);
  }
  return breaks;
}

bool TSessionCurve::Curved(double from, double to) const {
  // The first span ending after `from`; the spans do not overlap, so their ends are in order.
  auto it = std::upper_bound(FCurved.begin(), FCurved.end(), from,
                             [](double t, const std::pair<double, double>& span) { return t < span.second; });
  // Spans that merely touch the range do not count: one from 10 to 12 bends 11 to 13, but neither
  // 8 to 10 nor 12 to 14.
  return it != FCurved.end() && it->first < to;
}

// Steps and glides move between neighbouring keyframe values without overshooting, so the
// keyframes alone are looked at.
double TSessionCurve::Highest() const {
  double high = FKeys.empty() ? 0 : FKeys[0].Value;
  for (const TSessionKeyframe& key : FKeys) high = std::max(high, key.Value);
  return high;
}

double TSessionCurve::Lowest() const {
  double low = FKeys.empty() ? 0 : FKeys[0].Value;
  for (const TSessionKeyframe& key : FKeys) low = std::min(low, key.Value);
  return low;
}

// Here keyframe values are indices into `weights`, so they must lie in 0 to count - 1. Every
// change is a crossfade of kSessionStepSeconds, whatever the keyframe's Step says. Without
// keyframes all weights stay 0.
void StepWeights(const TSessionSetting& setting, double seconds, float* weights, int count) {
  for (int c = 0; c < count; ++c) weights[c] = 0;
  const auto& keys = setting.Keyframes;
  if (keys.empty()) return;
  size_t k = static_cast<size_t>(
      std::upper_bound(keys.begin(), keys.end(), seconds, [](double t, const TSessionKeyframe& key) { return t < key.Time; }) -
      keys.begin());
  k = k == 0 ? 0 : k - 1;
  const int now = static_cast<int>(keys[k].Value);
  const double x = (seconds - keys[k].Time) / kSessionStepSeconds;
  if (k == 0 || x >= 1 || keys[k - 1].Value == keys[k].Value) {
    weights[now] = 1;
    return;
  }
  // The squared sine and its complement add up to 1 throughout: a third of the way in, the sine is
  // 0.5 and the weights are 0.75 for the old choice and 0.25 for the new.
  const double rise = std::sin(std::numbers::pi / 2 * std::max(0.0, x));
  weights[static_cast<int>(keys[k - 1].Value)] = static_cast<float>(1 - rise * rise);
  weights[now] += static_cast<float>(rise * rise);
}

void ColourWeights(const TSessionSetting& colour, double seconds, float weights[3]) { StepWeights(colour, seconds, weights, 3); }

std::vector<TSessionColumn> SessionColumns(const TSession& session) {
  std::vector<TSessionColumn> columns;
  for (size_t i = 0; i < session.Settings.size(); ++i)
    if (session.Settings[i].Layer >= 0 && session.Settings[i].Numeric()) columns.push_back({session.Settings[i].Name, i});
  // Settings of no layer follow those of the layers, and are taken without the Numeric test.
  for (size_t i = 0; i < session.Settings.size(); ++i)
    if (session.Settings[i].Layer < 0) columns.push_back({session.Settings[i].Name, i});
  return columns;
}

void SessionValuesAt(const TSession& session, const std::vector<TSessionColumn>& columns, double seconds,
                     std::vector<double>& values) {
  values.clear();
  for (const TSessionColumn& column : columns) {
    const TSessionSetting& setting = session.Settings[column.Setting];
    // The curve is built again for every column on every call, copying its keyframes. `columns`
    // holds indices into Settings, so it must come from this same session.
    double value = TSessionCurve(setting).Value(seconds);
    // An audio layer's level is off where its recording does not play.
    if (setting.Layer >= 0 && setting.Key == "level") {
      const TSessionLayer& layer = session.Layers[static_cast<size_t>(setting.Layer)];
      // A recording that lasts to the session's end keeps its level at the final moment, where
      // `seconds` equals both.
      const double end = layer.AudioEnd(session.Length);
      if (layer.Kind == skAudio && (seconds < layer.AudioStart || (seconds >= end && end < session.Length)))
        value = kSessionOffDb;
    }
    values.push_back(value);
  }
}

std::vector<double> RecordingEdges(const TSession& session) {
  // Just before and at each edge, so that a plot steps there rather than sloping.
  constexpr double kJustBefore = 1e-3;
  std::vector<double> times;
  for (const TSessionLayer& layer : session.Layers) {
    if (layer.Kind != skAudio) continue;
    for (double edge : {layer.AudioStart, layer.AudioEnd(session.Length)})
      if (edge > 0 && edge < session.Length) {
        // A recording starting at 30 s gives 29.999 and 30. Edges at the session's own start or
        // end are skipped, and the times follow the order of the layers, not of time.
        times.push_back(edge - kJustBefore);
        times.push_back(edge);
      }
  }
  return times;
}
