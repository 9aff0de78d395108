#pragma once

// Recordings for the program's tests of audio layers, written with libsndfile: a sine
// in each ear (a different one in the right), and the 16-bit frames the file decodes to.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

// Writes `seconds` of stereo at `rate` as `format` (SF_FORMAT_FLAC | SF_FORMAT_PCM_16
// and the like) to `path`: `hz` Hz at `amplitude` on the left, 1.5 times that on the
// right. Returns the frames as a 16-bit player hands them over, interleaved.
inline std::vector<int16_t> WriteRecording(const std::string& path, int format, int rate, double seconds, double hz,
                                           double amplitude) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> samples(2 * frames);
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < 2; ++c)
      samples[2 * i + c] = static_cast<int16_t>(
          std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * hz * (1 + 0.5 * c) * static_cast<double>(i) / rate)));
  if (file) {
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
  }
  return samples;
}

// Where in `heard` (interleaved, from frame `from` on) the frames of `expected` from
// frame `at` begin: the first place whose next `length` frames are each within
// `tolerance` of them. SIZE_MAX when none is.
inline size_t FindFrames(const std::vector<int16_t>& heard, size_t from, const std::vector<int16_t>& expected, size_t at,
                         size_t length, int tolerance) {
  if (2 * (at + length) > expected.size()) return SIZE_MAX;
  for (size_t o = from; 2 * (o + length) <= heard.size(); ++o) {
    size_t k = 0;
    while (k < 2 * length && std::abs(heard[2 * o + k] - expected[2 * at + k]) <= tolerance) ++k;
    if (k == 2 * length) return o;
  }
  return SIZE_MAX;
}
