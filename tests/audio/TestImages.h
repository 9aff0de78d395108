#pragma once

// Hand-made RIFF/WAVE images for the output's tests, and what a player should make
// of them.

#include <cstdint>
#include <cstring>
#include <vector>

struct TImageFormat {
  uint16_t channels;
  uint16_t bits;
  uint32_t rate;
};

// One output frame as SDL receives it: signed 16-bit left and right.
struct TFrame {
  int16_t left = 0;
  int16_t right = 0;
  bool operator==(const TFrame&) const = default;
  bool Silent() const { return left == 0 && right == 0; }
};

inline void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void PutId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// An image as the tone component lays it out: the 44-byte header, the samples
// (`samples` in the image's own coding, one per channel sample: 0..255 for 8 bits,
// signed for 16), `extra` bytes of a partial frame counted in the data size, and
// `trailing` bytes after the data that are not sound and must never be played.
inline std::vector<uint8_t> MakeImage(TImageFormat f, const std::vector<int>& samples, size_t extra = 0,
                                      size_t trailing = 32) {
  const uint32_t bytes = f.bits / 8;
  const uint32_t n = static_cast<uint32_t>(samples.size() * bytes + extra);
  std::vector<uint8_t> image;
  PutId(image, "RIFF");
  PutLE(image, n + 36, 4);
  PutId(image, "WAVE");
  PutId(image, "fmt ");
  PutLE(image, 16, 4);
  PutLE(image, 1, 2);
  PutLE(image, f.channels, 2);
  PutLE(image, f.rate, 4);
  PutLE(image, f.rate * f.channels * bytes, 4);
  PutLE(image, f.channels * bytes, 2);
  PutLE(image, f.bits, 2);
  PutId(image, "data");
  PutLE(image, n, 4);
  for (int s : samples) PutLE(image, static_cast<uint32_t>(s), static_cast<int>(bytes));
  image.insert(image.end(), extra, 0x5A);
  image.insert(image.end(), trailing, 0x66);
  return image;
}

// The frames a player should hand to SDL for `samples` at full volume: 8-bit
// samples widened as (b - 128) * 256, a mono sample on both channels.
inline std::vector<TFrame> ExpectedFrames(TImageFormat f, const std::vector<int>& samples) {
  auto widen = [&](int s) { return static_cast<int16_t>(f.bits == 8 ? (s - 128) * 256 : s); };
  std::vector<TFrame> frames;
  for (size_t i = 0; i + f.channels <= samples.size(); i += f.channels) {
    int16_t left = widen(samples[i]);
    frames.push_back({left, f.channels == 2 ? widen(samples[i + 1]) : left});
  }
  return frames;
}
