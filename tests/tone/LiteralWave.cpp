/*
 * Builds a wave image one sample at a time, as a reference for comparing bytes. LiteralImage
 * writes the header, fills the data with silence and adds one component after another, the main
 * tone first and then the partial slots, so noise components draw from one shared generator in
 * that order. LiteralEnvelope then shapes the finished sum in place; it can also be called alone
 * on a caller's buffer. Values are formed in long double and stored as double at fixed points, so
 * moving a cast can change the bytes.
 */
#include "LiteralWave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using real = long double;  // every product, quotient, sum and sine

const real kPi = 3.141592653589793238462643383279502884L;

uint32_t gState = 1;

// The state advances modulo 2^32 by unsigned wrap, and the upper half of the 64-bit product scales
// it to 0..range - 1. From state 1 the next state is 134775814; with a range of 65535 that draws
// 2056, which at full amplitude is the sample 2056 - 32767 = -30711.
uint32_t Draw(uint32_t range) {
  gState = gState * 134775813u + 1u;
  return static_cast<uint32_t>((static_cast<uint64_t>(gState) * range) >> 32);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::vector<uint8_t> LiteralImage(const TZTone& tone, bool shape) {
  gState = 1;
  const bool sixteen = tone.Resolution() == tg16Bit;
  const int64_t s = sixteen ? 2 : 1;
  const double silence = sixteen ? 0.0 : 128.0;
  const int64_t R = tone.Quality() == tgHiQ ? 960 : 441;
  const int64_t rate = R * 100;
  const int64_t channels = tone.Stereo() ? 2 : 1;
  // The size of one channel is cut to whole bytes before it is doubled, and the order matters: 18
  // ms at 44100 and 16 bits are 1587.6 bytes, so stereo has 3174, where doubling first would give
  // 3175.
  int64_t N = s * tone.Duration() * R / 10;
  if (tone.Stereo()) N *= 2;

  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, static_cast<uint32_t>(N + 36));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, static_cast<uint32_t>(channels));
  Put32(h + 24, static_cast<uint32_t>(rate));
  Put32(h + 28, static_cast<uint32_t>(channels * rate * s));
  Put16(h + 32, static_cast<uint32_t>(s * channels));
  Put16(h + 34, static_cast<uint32_t>(s * 8));
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, static_cast<uint32_t>(N));
  std::vector<uint8_t> image(static_cast<size_t>(N + 44 + 32), static_cast<uint8_t>(silence));
  std::memcpy(image.data(), h, 44);
  uint8_t* data = image.data() + 44;

  int64_t S = 0;
  for (int i = 0; i < kPartialSlots; ++i) S += tone.AMAmplitudes()[i];

  for (int c = -1; c < kPartialSlots; ++c) {
    int64_t a;
    int64_t f;
    int w;
    if (c < 0) {
      // The main tone gets what the partials leave of 100 percent, and nothing once they reach it.
      // Above 100 the partials are scaled down instead: three of 50 get 33 each.
      a = 100 - S;
      f = tone.Frequency();
      w = tone.Waveform();
    } else {
      a = tone.AMAmplitudes()[c];
      if (S > 100) a = a * 100 / S;
      const float value = tone.AMFrequencies()[c];
      if (tone.AMUseMultiplier()) {
        real product = tone.Frequency() * static_cast<real>(value);
        // The range is checked before the cast, as converting a NaN or a value too large for
        // int64_t is undefined.
        if (std::isnan(product)) f = 0;
        else if (product > 1e6L) f = 20000;  // trunc, then clamp to 0..20000
        else if (product < -1e6L) f = 0;
        else f = std::clamp<int64_t>(static_cast<int64_t>(product), 0, 20000);
      } else {
        // The integer part, whole; anything beyond the sample rate is silent below.
        f = std::isnan(value) || std::fabs(value) > 1e9f ? 0 : static_cast<int64_t>(value);
      }
      w = tone.AMWaveforms()[c];
    }
    if (a <= 0 || f <= 0) continue;
    if (f > rate) continue;  // no period would hold a sample

    double span, low;
    if (sixteen) {
      span = static_cast<double>(static_cast<real>(a) * 65534 / 100);
      low = static_cast<double>(-(static_cast<real>(a) * 32767) / 100);
    } else {
      span = static_cast<double>(static_cast<real>(a) * 254 / 100);
      low = static_cast<double>(-(static_cast<real>(a) * 127) / 100);
    }
    const double E = static_cast<double>(static_cast<real>(rate) / f);
    int64_t P = static_cast<int64_t>(E);
    const int64_t H = static_cast<int64_t>(E + 0.5L) / 2;
    int64_t k = 1, j = 0, pos = 0;

    double phaseStep = 0, high = 0, level = 0, step = 0;
    switch (w) {
      case tgSine: phaseStep = static_cast<double>(2 * kPi / P); break;
      case tgSquare: high = static_cast<double>(span / 2.0L); break;
      case tgTriangle:
        // This continue goes on to the next component, not just out of the switch. H is 0 when a
        // period is shorter than 1.5 samples, and the step below would divide by it.
        if (H == 0) continue;  // silent: no half period to rise in
        level = low;
        step = static_cast<double>(span / static_cast<real>(H));
        break;
      case tgSawtooth:
        level = low;
        step = static_cast<double>(span / static_cast<real>(P));
        break;
      default: break;
    }

    const int64_t frameSize = s * channels;
    // The last frame may reach past N: 2822 bytes of 16-bit stereo end halfway through the frame
    // at 2820, and the trailing bytes take its right sample.
    while (pos < N) {
      double value;
      switch (w) {
        case tgSine: value = static_cast<double>(std::trunc(std::sin(j * static_cast<real>(phaseStep)) / 2 * span)); break;
        case tgSquare: value = j < H ? low : high; break;
        case tgTriangle:
          value = static_cast<double>(std::trunc(static_cast<real>(level)));
          if (j < H) {
            level = static_cast<double>(level + static_cast<real>(step));
          } else {
            level = static_cast<double>(level - static_cast<real>(step));
            // The fall can have more steps than the rise: a period of 3 samples has H = 1, one
            // step up and two down, so the level is held at low.
            if (level < low) level = low;
          }
          break;
        case tgSawtooth:
          value = static_cast<double>(std::trunc(static_cast<real>(level)));
          level = static_cast<double>(level + static_cast<real>(step));
          break;
        default: {
          const uint32_t r = static_cast<uint32_t>(static_cast<int64_t>(span + 1.0L));
          value = static_cast<double>(Draw(r) + static_cast<real>(low));
          break;
        }
      }
      // The cut comes after silence is added: at 8 bits a value of -63.5 becomes 64.5 and then 64,
      // where cutting first would give 65.
      const int64_t t = static_cast<int64_t>(silence + static_cast<real>(value));
      uint8_t* frame = data + pos;
      if (sixteen) {
        const uint16_t old = static_cast<uint16_t>(frame[0] | frame[1] << 8);
        Put16(frame, static_cast<uint16_t>(old + t));
        if (channels == 2) {
          frame[2] = frame[0];
          frame[3] = frame[1];
        }
      } else {
        // The old byte and t both contain the 128 of silence, so one of them is taken off.
        frame[0] = static_cast<uint8_t>(frame[0] - 128 + t);
        if (channels == 2) frame[1] = frame[0];
      }
      pos += frameSize;
      j += 1;
      if (j == P) {
        j = 0;
        if (w != tgSine) level = low;
        k += 1;
        // Periods end at the whole part of k * E, so rounding does not pile up. For 440 Hz at
        // 96000, E is 218.18: five periods of 218 samples are followed by one of 1309 - 1090 =
        // 219.
        P = static_cast<int64_t>(k * static_cast<real>(E) - static_cast<int64_t>((k - 1) * static_cast<real>(E)));
      }
    }
  }
  if (shape) LiteralEnvelope(tone, data, static_cast<int32_t>(N), tone.Stereo());
  return image;
}

void LiteralEnvelope(const TZTone& tone, uint8_t* data, int32_t N, bool stereo) {
  const bool sixteen = tone.Resolution() == tg16Bit;
  const int64_t F = (sixteen ? 2 : 1) * (stereo ? 2 : 1);
  const int64_t T = N / F;
  const double sustainLevel = static_cast<double>(static_cast<real>(tone.Sustain()) / 100);
  const int64_t A = tone.Attack(), Ho = tone.Hold(), D = tone.Decay(), Re = tone.Release();
  const int64_t sum = A + Ho + D + Re;
  int64_t share[5];
  if (sum <= 100) {
    share[0] = A;
    share[1] = Ho;
    share[2] = D;
    share[3] = 100 - sum;
    share[4] = Re;
  } else {
    share[0] = A * 100 / sum;
    share[1] = Ho * 100 / sum;
    share[2] = D * 100 / sum;
    share[3] = 0;
    share[4] = 100 - (share[0] + share[1] + share[2]);
  }

  int64_t p = 0;
  for (int seg = 0; seg < 5; ++seg) {
    int64_t L;
    if (seg == 4 || (seg == 3 && share[4] == 0)) L = T - p;
    else L = share[seg] * N / (F * 100);
    // A skipped segment leaves p where it is, and the steps below can divide by L because it is
    // above 0 from here on.
    if (share[seg] == 0 || L <= 0) continue;
    double step = 0;
    if (seg == 0) step = static_cast<double>(1 / static_cast<real>(L));
    if (seg == 2) step = static_cast<double>((static_cast<real>(100 - tone.Sustain()) / L) / 100);
    if (seg == 3) step = sustainLevel;
    if (seg == 4) step = static_cast<double>(static_cast<real>(sustainLevel) / L);
    for (int64_t k = 0; k <= L; ++k) {
      uint8_t* frame = data + (p + k) * F;
      const int64_t sv = sixteen ? static_cast<int16_t>(frame[0] | frame[1] << 8) : frame[0] - 128;
      int64_t v;
      switch (seg) {
        case 0: v = static_cast<int64_t>(static_cast<real>(k * sv) * step); break;
        case 1: v = sv; break;
        // The reduction is cut, not the result: with a sustain of 50, 1001 ends the decay as 1001
        // - 500 = 501, while the sustain after it gives 500.
        case 2: v = sv - static_cast<int64_t>(static_cast<real>(k * sv) * step); break;
        case 3: v = static_cast<int64_t>(sv * static_cast<real>(step)); break;
        default: v = static_cast<int64_t>(static_cast<real>((L - k) * sv) * step); break;
      }
      for (int64_t b = 0; b < F; b += (sixteen ? 2 : 1)) {
        if (sixteen) Put16(frame + b, static_cast<uint16_t>(v));
        else frame[b] = static_cast<uint8_t>(v + 128);
      }
    }
    p += L + 1;
  }
}
