/*
 * Scales samples in place by a gain and two fades, holding them to the sample range and counting
 * those that had to be held. Both public entry points wrap their buffer in a small accessor and
 * run the same template loop, so byte pairs, offset bytes and native samples share one arithmetic.
 * The fade-out lives in atomics that another thread may set; the loop loads them once per call, so
 * a change takes effect from a following call on.
 */
#include "OutputShaping.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

// The raised cosine from 0 (at k = 0) to 1 (at k = length): 0.5 - 0.5 cos(pi k / length).
double RaisedCosine(uint64_t k, uint64_t length) {
  // `length` must not be 0; Factor's comparisons ensure that.
  return 0.5 - 0.5 * std::cos(kPi * static_cast<double>(k) / static_cast<double>(length));
}

// A 16-bit little-endian sample in the image's bytes.
struct TLe16 {
  uint8_t* p;
  static constexpr int kBytes = 2;
  static constexpr int32_t kMin = -32768, kMax = 32767;
  int32_t Get(size_t i) const { return static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8)); }
  void Set(size_t i, int32_t v) const {
    p[2 * i] = static_cast<uint8_t>(v);
    p[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
  }
};

// An 8-bit sample, 128 for silence.
struct TByte {
  uint8_t* p;
  static constexpr int32_t kMin = -128, kMax = 127;
  int32_t Get(size_t i) const { return static_cast<int32_t>(p[i]) - 128; }
  void Set(size_t i, int32_t v) const { p[i] = static_cast<uint8_t>(v + 128); }
};

// A native 16-bit sample.
struct TNative16 {
  int16_t* p;
  static constexpr int32_t kMin = -32768, kMax = 32767;
  int32_t Get(size_t i) const { return p[i]; }
  void Set(size_t i, int32_t v) const { p[i] = static_cast<int16_t>(v); }
};

}  // namespace

TOutputShaper::TOutputShaper(double gainDb, uint64_t fadeInFrames)
    : FGain(std::pow(10.0, gainDb / 20)), FFadeIn(fadeInFrames) {
  // Identity and Shape's shortcut test for exactly 1.
  if (gainDb == 0) FGain = 1;
}

void TOutputShaper::SetFadeOut(uint64_t endFrame, uint64_t frames) {
  // The length first: a reader that sees the new end sees a length that goes with it.
  FFadeOut.store(frames);
  FFadeEnd.store(endFrame);
}

// 0 stands for no request, so a zero length is stored as 1, which silences the very next frame.
void TOutputShaper::FadeOutFromNext(uint64_t frames) { FPendingFade.store(frames == 0 ? 1 : frames); }

bool TOutputShaper::Identity() const {
  return FGain == 1 && FFadeIn == 0 && FFadeEnd.load() == kNoEnd && FPendingFade.load() == 0;
}

double TOutputShaper::Factor(uint64_t frame, uint64_t fadeEnd, uint64_t fadeFrames) const {
  double factor = FGain;
  if (frame < FFadeIn) factor *= RaisedCosine(frame, FFadeIn);
  if (fadeEnd != kNoEnd) {
    if (frame >= fadeEnd) return 0;
    // Counts down to 0 on the last frame. With an end of 100 and 4 frames, frame 95 has k = 4 and
    // is untouched, frame 96 has k = 3 (about 0.854) and frame 99 is silent.
    const uint64_t k = fadeEnd - 1 - frame;
    if (k < fadeFrames) factor *= RaisedCosine(k, fadeFrames);
  }
  return factor;
}

template <typename TSample>
void TOutputShaper::Shape(TSample sample, size_t count, uint64_t first, int channels) {
  // The exchange takes each request once. With `first` 1000 and 200 pending, the end becomes 1200:
  // an end of 5000 is replaced, one of 1100 stays.
  if (const uint64_t pending = FPendingFade.exchange(0)) {
    const uint64_t end = FFadeEnd.load();
    if (end == kNoEnd || end > first + pending) SetFadeOut(first + pending, pending);
  }
  // Loaded before the length, the reverse of SetFadeOut's stores; swapped, a new end could meet an
  // old length.
  const uint64_t fadeEnd = FFadeEnd.load();
  const uint64_t fadeFrames = FFadeOut.load();
  const size_t samplesPerFrame = static_cast<size_t>(channels);
  uint64_t clipped = 0;
  for (size_t f = 0; f < count; ++f) {
    const double factor = Factor(first + f, fadeEnd, fadeFrames);
    if (factor == 1) continue;
    for (size_t c = 0; c < samplesPerFrame; ++c) {
      const size_t i = f * samplesPerFrame + c;
      // Rounded half away from zero; past about 2^62 the value only needs to stay
      // past full scale.
      const double x = std::clamp(sample.Get(i) * factor, -1e18, 1e18);
      // The cast truncates: 2.5 gives 3, -2.5 gives -3.
      const int64_t v = static_cast<int64_t>(x < 0 ? x - 0.5 : x + 0.5);
      int32_t out;
      if (v > TSample::kMax) {
        out = TSample::kMax;
        ++clipped;
      } else if (v < TSample::kMin) {
        out = TSample::kMin;
        ++clipped;
      } else {
        out = static_cast<int32_t>(v);
      }
      sample.Set(i, out);
    }
  }
  if (clipped) FClipped.fetch_add(clipped);
}

void TOutputShaper::Apply(uint8_t* frames, size_t count, uint64_t first, bool sixteenBit, int channels) {
  if (sixteenBit) Shape(TLe16{frames}, count, first, channels);
  else Shape(TByte{frames}, count, first, channels);
}

void TOutputShaper::ApplyS16(int16_t* samples, size_t count, uint64_t first, int channels) {
  Shape(TNative16{samples}, count, first, channels);
}

bool SecondsToFrames(double seconds, uint32_t rate, uint64_t limit, uint64_t& frames) {
  // Negated so that a NaN fails too.
  if (!(seconds >= 0)) {
    frames = 0;
    return false;
  }
  // Half a second at 44100 gives 22050. The limit is checked before the conversion, which is
  // undefined for values out of range.
  const long double exact = std::round(static_cast<long double>(seconds) * rate);
  if (exact > static_cast<long double>(limit)) {
    frames = limit;
    return false;
  }
  frames = static_cast<uint64_t>(exact);
  return true;
}
