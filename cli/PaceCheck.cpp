/*
 * Compares neighbouring keyframes of the session's pace. Where the pace falls, each beat and pulse
 * is read from its own curve at the same two times. If one of them falls too, a warning text is
 * returned for the caller; nothing is printed here.
 */
#include "PaceCheck.h"

#include <cstdio>

#include "SessionCurve.h"

namespace {

std::string Short(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

}  // namespace

std::vector<std::string> PaceWarnings(const TSession& session, const std::string& fileName) {
  std::vector<std::string> warnings;
  const TSessionSetting* pace = session.Find(-1, "pace");
  if (!pace) return warnings;
  const TSessionCurve paceCurve(*pace);
  // Starts at 1 since a stretch needs two keyframes: a pace with none or one gives no warning.
  for (size_t k = 1; k < pace->Keyframes.size(); ++k) {
    const TSessionKeyframe& from = pace->Keyframes[k - 1];
    const TSessionKeyframe& to = pace->Keyframes[k];
    if (!(to.Value < from.Value)) continue;
    // The beats and pulses that fall over the same stretch.
    std::string falling;
    for (const TSessionSetting& setting : session.Settings) {
      if (setting.Key != "beat" && setting.Key != "pulse") continue;
      const TSessionCurve curve(setting);
      // Only the two ends are compared: a beat that goes 10, 4, 10 within the stretch does not
      // count as falling.
      const double before = curve.Value(from.Time), after = curve.Value(to.Time);
      if (!(after < before)) continue;
      if (!falling.empty()) falling += ", ";
      falling += setting.Name + " " + Short(before) + " to " + Short(after) + " Hz";
    }
    if (falling.empty()) continue;
    warnings.push_back(fileName + ":" + std::to_string(to.Line) + ": warning: the pace goes from " + Short(from.Value) +
                       " to " + Short(to.Value) + " between " + FormatSessionTime(from.Time) + " and " +
                       FormatSessionTime(to.Time) + ", towards the fast end (0 is the fastest, 20 the slowest), while " +
                       falling + "; a session that calms slows its patterns as its beats fall");
  }
  return warnings;
}
