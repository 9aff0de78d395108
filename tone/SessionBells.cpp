/*
 * Plays the session's bells by adding decaying sine partials to the buffer shared by both ears.
 * Strike times become frame numbers once, and a block then finds by binary search the bells still
 * ringing in it. Phase and envelope are worked out afresh from the strike in every block, so no
 * state passes between blocks. Both that search and the peak sum need the bells in time order.
 */
#include "SessionBells.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kAttackSeconds = 0.003;
constexpr double kReleaseSeconds = 2;

class TBellSound final : public TLayerSound {
 public:
  TBellSound(const std::vector<TSessionBell>& bells, uint32_t rate) : FBells(bells), FRate(rate) {
    for (const TSessionBell& bell : FBells) FStrikes.push_back(static_cast<uint64_t>(std::llround(bell.Time * rate)));
    FLength = static_cast<uint64_t>(std::llround(kBellSeconds * rate));
  }

  void Add(uint64_t block, float*, float*, float* both) override {
    // A bell struck at frame S sounds up to S + FLength - 1, so the earliest strike still heard at
    // `first` is first - FLength + 1. The test before the subtraction keeps the unsigned value
    // from wrapping early in the session.
    const uint64_t first = block * kSessionBlockFrames, end = first + kSessionBlockFrames;
    // The bells still sounding in the block: struck before its end, within a bell's length of its start.
    auto it = std::lower_bound(FStrikes.begin(), FStrikes.end(), first >= FLength ? first - FLength + 1 : 0);
    for (; it != FStrikes.end() && *it < end; ++it) AddBell(FBells[static_cast<size_t>(it - FStrikes.begin())], *it, first, both);
  }

  double Peak() const override { return BellsPeak(FBells); }

 private:
  void AddBell(const TSessionBell& bell, uint64_t strike, uint64_t first, float* both) const {
    const double amplitude = LevelAmplitude(bell.Level);
    const uint64_t from = std::max(strike, first), to = std::min(strike + FLength, first + kSessionBlockFrames);
    const double attack = kAttackSeconds * FRate, releaseFrom = (kBellSeconds - kReleaseSeconds) * FRate;
    for (const TBellPartial& partial : kBellPartials) {
      const double hz = bell.Hz * partial.Ratio;
      // At 48000 Hz the limit is 21600 Hz, so a 3200 Hz bell loses its 6.79 partial (21728 Hz) and
      // keeps the others.
      if (hz >= 0.45 * FRate) continue;
      // Exact at the first frame of the block, then turned on sample by sample.
      const uint64_t since = from - strike;
      const long double cycles = static_cast<long double>(hz) * since / FRate;
      const double angle = 2 * std::numbers::pi * static_cast<double>(cycles - std::floor(cycles));
      const double d = 2 * std::numbers::pi * hz / FRate;
      // Sine and cosine are turned by the angle-sum formulas and the envelope is multiplied by
      // `fall`, which spares a sin and an exp for every sample.
      const double sd = std::sin(d), cd = std::cos(d), fall = std::exp(-1 / (partial.Decay * FRate));
      double s = std::sin(angle), c = std::cos(angle);
      double envelope = amplitude * partial.Share * std::exp(-static_cast<double>(since) / (partial.Decay * FRate));
      for (uint64_t n = from; n < to; ++n) {
        const double k = static_cast<double>(n - strike);
        double shape = 1;
        if (k < attack) shape = 0.5 - 0.5 * std::cos(std::numbers::pi * k / attack);
        // At 48000 Hz the fade runs from frame 864000 to 960000, where it reaches 0 just as the
        // bell ends.
        if (k >= releaseFrom) shape *= 0.5 + 0.5 * std::cos(std::numbers::pi * (k - releaseFrom) / (kReleaseSeconds * FRate));
        both[n - first] += static_cast<float>(envelope * shape * s);
        envelope *= fall;
        const double next = c * cd - s * sd;
        s = s * cd + c * sd;
        c = next;
      }
    }
  }

  std::vector<TSessionBell> FBells;
  // Strike frames, index for index with FBells.
  std::vector<uint64_t> FStrikes;
  uint64_t FLength = 0;
  double FRate;
};

}  // namespace

double BellsPeak(const std::vector<TSessionBell>& bells) {
  // Bells sounding at one time were all struck within a bell's length from the first
  // of them: the largest sum over a window starting at each bell (in time order).
  double peak = 0, sum = 0;
  size_t j = 0;
  for (size_t i = 0; i < bells.size(); ++i) {
    // `j` never goes back, and bell i is always inside its own window, so the subtraction below
    // removes a level that was added. With bells at 0, 15 and 25 s the windows hold the first two,
    // then the last two, then the last.
    for (; j < bells.size() && bells[j].Time < bells[i].Time + kBellSeconds; ++j) sum += LevelAmplitude(bells[j].Level);
    peak = std::max(peak, sum);
    sum -= LevelAmplitude(bells[i].Level);
  }
  return peak;
}

std::unique_ptr<TLayerSound> MakeBellSound(const std::vector<TSessionBell>& bells, uint32_t rate) {
  return bells.empty() ? nullptr : std::make_unique<TBellSound>(bells, rate);
}
