/*
 * Turns setting curves into what layers need for a block: values at control points,
 * sample-by-sample lines between them, and oscillator phases. A track samples its curve, and a
 * phase plan sums weighted tracks over intervals fixed at construction, so the phase at any
 * control point is found without playing what comes before. FillStretches then spreads a block's
 * frequencies into phases and steps by the same formula, which makes the end of one block meet the
 * start of the next.
 */
#include "SessionControls.h"

#include <algorithm>
#include <cmath>

#include "VectorLevel.h"

namespace {

// i / kControls for each control point of a block: exact, as kControls is a power of
// two, so that a line through them is the same as one worked out point by point, and a
// loop the compiler does in vectors.
constexpr TControlValues kControlFractions = [] {
  TControlValues f{};
  for (size_t i = 0; i <= kControls; ++i) f[i] = static_cast<double>(i) / kControls;
  return f;
}();

SOMNIVEX_LOOP void RampLoop(const TControlValues& values, float scale, float* __restrict out) {
  for (size_t s = 0; s < kControls; ++s) {
    // Each stretch starts afresh from its control value, so rounding does not build up along the
    // block. The end value is not written here: it is the first sample of the next stretch.
    const float a = static_cast<float>(values[s]) * scale;
    const float d = (static_cast<float>(values[s + 1]) * scale - a) / kSessionControlFrames;
    float* o = out + s * kSessionControlFrames;
    for (size_t k = 0; k < kSessionControlFrames; ++k) o[k] = a + d * static_cast<float>(static_cast<int>(k));
  }
}

// The buffers are declared __restrict, so the outputs must not overlap the inputs or each other.
SOMNIVEX_LOOP void AddRampedLoop(const TControlValues& weights, const float* __restrict left, const float* __restrict right,
                                 float* __restrict outLeft, float* __restrict outRight) {
  for (size_t s = 0; s < kControls; ++s) {
    const float a = static_cast<float>(weights[s]);
    const float d = (static_cast<float>(weights[s + 1]) - a) / kSessionControlFrames;
    const size_t at = s * kSessionControlFrames;
    for (size_t k = 0; k < kSessionControlFrames; ++k) {
      const float w = a + d * static_cast<float>(static_cast<int>(k));
      outLeft[at + k] += w * left[at + k];
      outRight[at + k] += w * right[at + k];
    }
  }
}

}  // namespace

// Both loops are plain sample-by-sample arithmetic already: each is its own reference.
SOMNIVEX_EACH_LEVEL(void, Ramp, (const TControlValues& values, float scale, float* out), (values, scale, out), RampLoop,
                    RampLoop)
SOMNIVEX_EACH_LEVEL(void, AddRamped,
                    (const TControlValues& weights, const float* left, const float* right, float* outLeft, float* outRight),
                    (weights, left, right, outLeft, outRight), AddRampedLoop, AddRampedLoop)

float LevelAmplitude(double db) { return db <= kSessionOffDb ? 0.0f : static_cast<float>(std::pow(10.0, db / 20)); }

// With `constant` set only db[0] is read, which saves a power for every other point. The final
// test can compare with 0 exactly because LevelAmplitude returns a true 0 for off.
bool Amplitudes(const TControlValues& db, bool constant, TControlValues& amplitude) {
  if (constant) {
    amplitude.fill(LevelAmplitude(db[0]));
  } else {
    for (size_t i = 0; i <= kControls; ++i) amplitude[i] = LevelAmplitude(db[i]);
  }
  return std::all_of(amplitude.begin(), amplitude.end(), [](double a) { return a == 0; });
}

TCurveTrack::TCurveTrack(const TSessionSetting& setting, uint32_t rate)
    : FCurve(setting), FBreaks(setting.Numeric() ? FCurve.Breaks() : std::vector<double>()), FRate(rate) {
  // The curve lists a step's end right after its start, which can be later than the next keyframe;
  // Fill's binary search needs them in order.
  std::sort(FBreaks.begin(), FBreaks.end());
}

bool TCurveTrack::Fill(uint64_t block, TControlValues& values) const {
  const uint64_t first = block * kSessionBlockFrames;
  const double t0 = static_cast<double>(first) / FRate;
  const double t1 = static_cast<double>(first + kSessionBlockFrames) / FRate;
  // A break exactly at the block's start does no harm, since the line begins there. Curved is
  // asked as well because a block wholly inside a step or a bent glide holds no break and still is
  // not straight.
  const auto next = std::upper_bound(FBreaks.begin(), FBreaks.end(), t0);
  if ((next != FBreaks.end() && *next <= t1) || FCurve.Curved(t0, t1)) {
    for (size_t i = 0; i <= kControls; ++i) values[i] = At(first + i * kSessionControlFrames);
    return false;
  }
  // One straight line over the whole block.
  const double v0 = At(first), v1 = At(first + kSessionBlockFrames);
  for (size_t i = 0; i <= kControls; ++i) values[i] = v0 + (v1 - v0) * kControlFractions[i];
  // A straight line with equal ends is constant. The point-by-point way above answers false
  // without comparing its values.
  return v0 == v1;
}

// Cuts the control points into intervals at the breaks of all the terms and stores the sum before
// each interval. The plan keeps bare pointers to the tracks, so they must outlive it.
TPhasePlan::TPhasePlan(std::vector<std::pair<const TCurveTrack*, double>> terms, uint32_t rate)
    : FTerms(std::move(terms)), FRate(rate) {
  std::vector<double> breaks{0};
  for (const auto& [track, weight] : FTerms)
    for (double t : track->Curve().Breaks()) breaks.push_back(t);
  std::sort(breaks.begin(), breaks.end());
  std::vector<uint64_t> firsts;
  for (double t : breaks) {
    // The first control point at or after the break: a break at 10.3 control points starts an
    // interval at 11. Breaks that land on the same point share one interval.
    const uint64_t first = static_cast<uint64_t>(std::ceil(t * rate / kSessionControlFrames));
    if (firsts.empty() || first > firsts.back()) firsts.push_back(first);
  }
  long double sum = 0;
  for (size_t j = 0; j < firsts.size(); ++j) {
    TInterval interval{firsts[j], false, sum};
    if (j + 1 < firsts.size()) {
      // The interval's own control points, first to last: a step that begins after the
      // last of them bends none of them, and the interval sums in closed form.
      const double from = Seconds(firsts[j]), to = Seconds(firsts[j + 1] - 1);
      for (const auto& [track, weight] : FTerms) interval.Curved = interval.Curved || track->Curve().Curved(from, to);
      FIntervals.push_back(interval);
      // Partial reads the interval's Curved flag, so the flag has to be settled before this sum is
      // taken.
      sum += Partial(FIntervals.back(), firsts[j + 1]);
    } else {
      // The last interval has no end. After the last break every curve holds its final value, so
      // it stays marked straight and sums in closed form however far it is asked.
      FIntervals.push_back(interval);
    }
  }
}

double TPhasePlan::Control(uint64_t i) const {
  double value = 0;
  for (const auto& [track, weight] : FTerms) value += weight * track->At(i * kSessionControlFrames);
  return value;
}

void TPhasePlan::Controls(uint64_t block, TControlValues& hz) const {
  hz.fill(0);
  TControlValues values;
  for (const auto& [track, weight] : FTerms) {
    track->Fill(block, values);
    for (size_t i = 0; i <= kControls; ++i) hz[i] += weight * values[i];
  }
}

double TPhasePlan::PhaseAt(uint64_t i) const {
  const long double cycles =
      (static_cast<long double>(kStretchFrames) * Sum(i) + static_cast<long double>(kStretchMidpoint) * (Control(i) - Control(0))) /
      FRate;
  long double fraction = cycles - std::floor(cycles);
  // A count a hair below zero, such as -1e-30, less its floor of -1 rounds to exactly 1, which is
  // phase 0.
  if (fraction >= 1) fraction = 0;
  return static_cast<double>(fraction);
}

double TPhasePlan::Seconds(uint64_t control) const { return static_cast<double>(control * kSessionControlFrames) / FRate; }

// Evenly spaced values sum to their count times the mean of first and last: 4, 5, 6, 7 give 4 * (4
// + 7) / 2 = 22. A curved interval is added point by point, so its cost grows with its length. The
// early return also keeps `end - 1` from falling before the interval.
long double TPhasePlan::Partial(const TInterval& interval, uint64_t end) const {
  if (end <= interval.First) return 0;
  if (!interval.Curved)
    return static_cast<long double>(end - interval.First) * (static_cast<long double>(Control(interval.First)) + Control(end - 1)) / 2;
  long double sum = 0;
  for (uint64_t i = interval.First; i < end; ++i) sum += Control(i);
  return sum;
}

// Takes the last interval that starts at or before `i`; at its very first point the partial sum is
// 0 and SumBefore is the whole answer.
long double TPhasePlan::Sum(uint64_t i) const {
  auto it = std::upper_bound(FIntervals.begin(), FIntervals.end(), i,
                             [](uint64_t v, const TInterval& interval) { return v < interval.First; });
  if (it == FIntervals.begin()) return 0;
  --it;
  return it->SumBefore + Partial(*it, i);
}

void FillStretches(const TControlValues& hz, double phase, double rate, TStretches& out) {
  for (size_t s = 0; s < kControls; ++s) {
    // The samples stop one step short of the next control value, hence the midpoint factor. Were a
    // stretch 4 samples long, going from 100 to 104 Hz would pass 100, 101, 102 and 103, and 4 *
    // 100 + 1.5 * 4 gives their sum, 406.
    const double advance = (kStretchFrames * hz[s] + kStretchMidpoint * (hz[s + 1] - hz[s])) / rate;
    out.Phase[s] = phase;
    out.Step[s] = advance / kStretchFrames;
    phase += advance;
  }
}
