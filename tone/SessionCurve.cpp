#include "SessionCurve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TSessionCurve::TSessionCurve(const TSessionSetting& setting) : FKeys(setting.Keyframes) {}

double TSessionCurve::Value(double seconds) const {
  if (FKeys.empty()) return 0;
  // The last keyframe at or before the time.
  size_t k = static_cast<size_t>(
      std::upper_bound(FKeys.begin(), FKeys.end(), seconds, [](double t, const TSessionKeyframe& key) { return t < key.Time; }) -
      FKeys.begin());
  k = k == 0 ? 0 : k - 1;
  double value = FKeys[k].Value;
  if (k + 1 < FKeys.size() && !FKeys[k + 1].Step && seconds > FKeys[k].Time) {
    const TSessionKeyframe& next = FKeys[k + 1];
    value += (next.Value - value) * (seconds - FKeys[k].Time) / (next.Time - FKeys[k].Time);
  }
  // The steps still on their way take back what they have not yet moved.
  for (size_t j = k + 1; j-- > 1;) {
    const double into = seconds - FKeys[j].Time;
    if (into >= kSessionStepSeconds) break;
    if (!FKeys[j].Step || into < 0) continue;
    const double jump = FKeys[j].Value - FKeys[j - 1].Value;
    value -= jump * 0.5 * (1 + std::cos(std::numbers::pi * into / kSessionStepSeconds));
  }
  return value;
}

std::vector<double> TSessionCurve::Breaks() const {
  std::vector<double> breaks;
  for (const TSessionKeyframe& key : FKeys) {
    breaks.push_back(key.Time);
    if (key.Step) breaks.push_back(key.Time + kSessionStepSeconds);
  }
  return breaks;
}

bool TSessionCurve::Curved(double from, double to) const {
  for (const TSessionKeyframe& key : FKeys)
    if (key.Step && key.Time < to && key.Time + kSessionStepSeconds > from) return true;
  return false;
}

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

void ColourWeights(const TSessionSetting& colour, double seconds, float weights[3]) {
  double w[3] = {0, 0, 0};
  if (colour.Keyframes.empty()) return;
  w[static_cast<int>(colour.Keyframes[0].Value)] = 1;
  for (size_t j = 1; j < colour.Keyframes.size(); ++j) {
    const TSessionKeyframe& key = colour.Keyframes[j];
    if (key.Time > seconds) break;
    if (key.Value == colour.Keyframes[j - 1].Value) continue;
    const double x = (seconds - key.Time) / kSessionStepSeconds;
    if (x >= 1) {
      // Done: the new colour alone (the cosine of a right angle is not exactly 0).
      w[0] = w[1] = w[2] = 0;
      w[static_cast<int>(key.Value)] = 1;
      continue;
    }
    const double fadeOut = std::cos(std::numbers::pi / 2 * x), fadeIn = std::sin(std::numbers::pi / 2 * x);
    for (double& v : w) v *= fadeOut;
    w[static_cast<int>(key.Value)] += fadeIn;
  }
  for (int c = 0; c < 3; ++c) weights[c] = static_cast<float>(w[c]);
}

std::vector<TSessionColumn> SessionColumns(const TSession& session) {
  std::vector<TSessionColumn> columns;
  for (size_t i = 0; i < session.Settings.size(); ++i)
    if (session.Settings[i].Layer >= 0 && session.Settings[i].Numeric()) columns.push_back({session.Settings[i].Name, i});
  for (size_t i = 0; i < session.Settings.size(); ++i)
    if (session.Settings[i].Layer < 0) columns.push_back({session.Settings[i].Name, i});
  return columns;
}

void SessionValuesAt(const TSession& session, const std::vector<TSessionColumn>& columns, double seconds,
                     std::vector<double>& values) {
  values.clear();
  for (const TSessionColumn& column : columns) {
    const TSessionSetting& setting = session.Settings[column.Setting];
    double value = TSessionCurve(setting).Value(seconds);
    // An audio layer's level is off where its recording does not play.
    if (setting.Layer >= 0 && setting.Key == "level") {
      const TSessionLayer& layer = session.Layers[static_cast<size_t>(setting.Layer)];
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
        times.push_back(edge - kJustBefore);
        times.push_back(edge);
      }
  }
  return times;
}
