#pragma once

// Measures of a session's sound as a device receives it: one channel of interleaved
// 16-bit frames, its frequency from its zero crossings, its largest step.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

inline std::vector<int16_t> ChannelOf(const std::vector<int16_t>& interleaved, int channel) {
  std::vector<int16_t> samples(interleaved.size() / 2);
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = interleaved[2 * k + static_cast<size_t>(channel)];
  return samples;
}

// The frequency of a sine in `samples` over `length` seconds from `from`: rising zero
// crossings, each placed between its two samples by linear interpolation; 0 without
// two of them. Over a linear glide this is the frequency at the span's middle.
inline double ZeroCrossingFrequency(const std::vector<int16_t>& samples, double from, double length, uint32_t rate) {
  const size_t first = static_cast<size_t>(std::max(1.0, from * rate));
  const size_t end = std::min(samples.size(), static_cast<size_t>((from + length) * rate));
  double firstCrossing = -1, lastCrossing = -1;
  int crossings = 0;
  for (size_t k = first; k < end; ++k) {
    if (samples[k - 1] < 0 && samples[k] >= 0) {
      const double a = samples[k - 1], b = samples[k];
      const double at = static_cast<double>(k - 1) + a / (a - b);
      if (crossings == 0) firstCrossing = at;
      lastCrossing = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) / ((lastCrossing - firstCrossing) / rate);
}

// The largest difference between two neighbouring samples in [from, to).
inline int LargestStep(const std::vector<int16_t>& samples, size_t from, size_t to) {
  int largest = 0;
  for (size_t k = std::max<size_t>(from, 1); k < to && k < samples.size(); ++k)
    largest = std::max(largest, std::abs(samples[k] - samples[k - 1]));
  return largest;
}
