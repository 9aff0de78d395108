#pragma once

// What the session tests take from a render: frames made a chunk at a time, one
// channel of them, and the FFT their spectra are measured with.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "SessionEngine.h"

// Frames [first, first + count) of the session, interleaved stereo, made `chunk` at a time.
inline std::vector<float> Render(TSessionEngine& engine, uint64_t first, size_t count, size_t chunk = 4096) {
  std::vector<float> out(count * 2);
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(chunk, count - done);
    engine.Render(out.data() + 2 * done, first + done, n);
    done += n;
  }
  return out;
}

// One channel (0 left, 1 right) of interleaved stereo frames.
inline std::vector<float> Channel(const std::vector<float>& frames, int channel) {
  std::vector<float> samples(frames.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = frames[2 * i + channel];
  return samples;
}

// An in-place radix-2 FFT (`a` a power of two long).
inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}
