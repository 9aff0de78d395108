#include <cstdint>

#include "ZTone.h"

namespace {

enum class TSegment { Attack, Hold, Decay, Sustain, Release };

// Reads and writes the frames of sample data: the value of a frame is its first
// (left) sample as a signed number, and a new value goes into every sample of it.
template <bool SixteenBit, bool Stereo>
struct TFrames {
  static constexpr int64_t kBytes = (SixteenBit ? 2 : 1) * (Stereo ? 2 : 1);
  static constexpr bool kCopiesLeft = Stereo;  // writing a frame changes its right sample
  uint8_t* data;

  int64_t Read(int64_t q) const {
    const uint8_t* p = data + q * kBytes;
    if constexpr (SixteenBit) {
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    } else {
      return static_cast<int64_t>(p[0]) - 128;
    }
  }

  void Write(int64_t q, int64_t v) const {
    uint8_t* p = data + q * kBytes;
    if constexpr (SixteenBit) {
      const uint16_t w = static_cast<uint16_t>(v);
      p[0] = static_cast<uint8_t>(w);
      p[1] = static_cast<uint8_t>(w >> 8);
      if constexpr (Stereo) {
        p[2] = p[0];
        p[3] = p[1];
      }
    } else {
      p[0] = static_cast<uint8_t>(v + 128);
      if constexpr (Stereo) p[1] = p[0];
    }
  }
};

// One channel of stereo frames on its own, for images whose channels differ (a
// binaural beat): the value of a frame is that channel's sample, and the new value
// goes into it alone. `data` points at the channel's first sample.
template <bool SixteenBit>
struct TChannelFrames {
  static constexpr int64_t kBytes = (SixteenBit ? 2 : 1) * 2;
  static constexpr bool kCopiesLeft = false;
  uint8_t* data;

  int64_t Read(int64_t q) const { return TFrames<SixteenBit, false>{data + q * kBytes}.Read(0); }
  void Write(int64_t q, int64_t v) const { TFrames<SixteenBit, false>{data + q * kBytes}.Write(0, v); }
};

// Shapes positions p .. p + length of one segment. Every product with the step is
// formed in long double from the exact whole product k x s (which can exceed 32
// bits) and truncated toward zero, frame by frame.
template <typename TFrameAccess>
[[gnu::always_inline]] inline void ShapeSegment(TFrameAccess frames, TSegment segment, int64_t p, int64_t length,
                  double step) {
  switch (segment) {
    case TSegment::Attack:
      for (int64_t k = 0; k <= length; ++k) {
        const int64_t s = frames.Read(p + k);
        frames.Write(p + k, static_cast<int64_t>(static_cast<long double>(k * s) * step));
      }
      break;
    case TSegment::Hold:
      if constexpr (TFrameAccess::kCopiesLeft) {
        for (int64_t k = 0; k <= length; ++k) frames.Write(p + k, frames.Read(p + k));
      }
      break;
    case TSegment::Decay:
      for (int64_t k = 0; k <= length; ++k) {
        const int64_t s = frames.Read(p + k);
        frames.Write(p + k, s - static_cast<int64_t>(static_cast<long double>(k * s) * step));
      }
      break;
    case TSegment::Sustain:
      for (int64_t k = 0; k <= length; ++k) {
        const int64_t s = frames.Read(p + k);
        frames.Write(p + k, static_cast<int64_t>(static_cast<long double>(s) * step));
      }
      break;
    case TSegment::Release:
      for (int64_t k = 0; k <= length; ++k) {
        const int64_t s = frames.Read(p + k);
        frames.Write(p + k, static_cast<int64_t>(static_cast<long double>((length - k) * s) * step));
      }
      break;
  }
}

template <typename TFrameAccess>
[[gnu::always_inline]] inline void Shape(uint8_t* data, int32_t n, const int16_t (&settings)[5]) {
  const int64_t frameBytes = TFrameAccess::kBytes;
  const int64_t wholeFrames = n / frameBytes;
  const int64_t attack = settings[0], hold = settings[1], decay = settings[2];
  const int64_t sustain = settings[3], release = settings[4];
  const double sustainLevel = static_cast<double>(static_cast<long double>(sustain) / 100);

  // Shares of the length in per cent. Above 100 in all, attack, hold and decay are
  // scaled down and the release takes what their truncations leave over.
  int64_t shares[5];
  const int64_t sum = attack + hold + decay + release;
  if (sum <= 100) {
    shares[0] = attack;
    shares[1] = hold;
    shares[2] = decay;
    shares[3] = 100 - sum;
    shares[4] = release;
  } else {
    shares[0] = attack * 100 / sum;
    shares[1] = hold * 100 / sum;
    shares[2] = decay * 100 / sum;
    shares[3] = 0;
    shares[4] = 100 - shares[0] - shares[1] - shares[2];
  }

  const TFrameAccess frames{data};
  int64_t p = 0;
  for (int i = 0; i < 5; ++i) {
    const TSegment segment = static_cast<TSegment>(i);
    int64_t length = shares[i] * n / (frameBytes * 100);
    // The last segment that runs reaches position T, one past the last whole frame.
    if (segment == TSegment::Release || (segment == TSegment::Sustain && shares[4] == 0))
      length = wholeFrames - p;
    if (shares[i] == 0 || length <= 0) continue;
    double step = 0;
    switch (segment) {
      case TSegment::Attack: step = static_cast<double>(1.0L / length); break;
      case TSegment::Hold: break;
      case TSegment::Decay:
        step = static_cast<double>(static_cast<long double>(100 - sustain) / length / 100);
        break;
      case TSegment::Sustain: step = sustainLevel; break;
      case TSegment::Release:
        step = static_cast<double>(static_cast<long double>(sustainLevel) / length);
        break;
    }
    ShapeSegment(frames, segment, p, length, step);
    p += length + 1;
  }
}

[[gnu::always_inline]] inline void ShapeFormat(bool sixteenBit, bool stereo, uint8_t* data, int32_t n,
                                              const int16_t (&settings)[5]) {
  if (sixteenBit) {
    if (stereo) Shape<TFrames<true, true>>(data, n, settings);
    else Shape<TFrames<true, false>>(data, n, settings);
  } else {
    if (stereo) Shape<TFrames<false, true>>(data, n, settings);
    else Shape<TFrames<false, false>>(data, n, settings);
  }
}

void ShapeAny(bool sixteenBit, bool stereo, uint8_t* data, int32_t n, const int16_t (&settings)[5]) {
  ShapeFormat(sixteenBit, stereo, data, n, settings);
}

// Both channels of a stereo image whose channels differ, each by the same rule.
void ShapeChannels(bool sixteenBit, uint8_t* data, int32_t n, const int16_t (&settings)[5]) {
  const int sampleBytes = sixteenBit ? 2 : 1;
  for (int channel = 0; channel < 2; ++channel) {
    if (sixteenBit) Shape<TChannelFrames<true>>(data + channel * sampleBytes, n, settings);
    else Shape<TChannelFrames<false>>(data + channel * sampleBytes, n, settings);
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The same pass built for processors with SSE3, whose x87 store-and-truncate
// instruction turns the long double product into an integer without switching the
// rounding mode for every frame, several times faster and to the same result.
__attribute__((target("sse3"))) void ShapeAnySse3(bool sixteenBit, bool stereo, uint8_t* data, int32_t n,
                                                  const int16_t (&settings)[5]) {
  ShapeFormat(sixteenBit, stereo, data, n, settings);
}
#define SOMNIVEX_ENVELOPE_SSE3 1
#endif

}  // namespace

void TZTone::ApplyEnvelope(uint8_t* data, int32_t n, bool stereo) {
  const int16_t settings[5] = {FAttack, FHold, FDecay, FSustain, FRelease};
  const bool sixteenBit = FResolution == tg16Bit;
  if (stereo && FBeatFrequency > 0) {
    ShapeChannels(sixteenBit, data, n, settings);
  } else {
#ifdef SOMNIVEX_ENVELOPE_SSE3
  static const bool hasSse3 = __builtin_cpu_supports("sse3");
  if (hasSse3) ShapeAnySse3(sixteenBit, stereo, data, n, settings);
  else ShapeAny(sixteenBit, stereo, data, n, settings);
#else
  ShapeAny(sixteenBit, stereo, data, n, settings);
#endif
  }
  FEnvelopeChanged = false;
  FWaveChanged = false;
  FEnvelopeApplied = true;
}
