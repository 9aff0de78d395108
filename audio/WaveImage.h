#pragma once

// Reading the format of a RIFF/WAVE image held in memory.

#include <cstddef>
#include <cstdint>
#include <string>

// What a player needs to know of a PCM image.
struct TWaveFormat {
  uint16_t Channels = 0;       // 1 or 2
  uint16_t BitsPerSample = 0;  // 8 (unsigned) or 16 (signed, little-endian)
  uint32_t SamplesPerSec = 0;  // frames per second
  uint16_t BlockAlign = 0;     // bytes per frame
  size_t DataOffset = 0;       // offset of the first sample byte from the image's start
  size_t Frames = 0;           // whole frames in the data chunk; a partial last frame is left out
};

// Lowest and highest sample rates a playable image may have.
inline constexpr uint32_t kLowestRate = 1000;
inline constexpr uint32_t kHighestRate = 384000;

// Reads the format of the `size`-byte image at `image`: "RIFF", "WAVE", then chunks
// up to a "fmt " chunk (PCM, 1 or 2 channels, 8 or 16 bits, a rate within the limits
// above, a block size that matches) and a "data" chunk that lies wholly within `size`.
// Nothing past `size` is read. False, with `error` (when given) saying what is wrong,
// for anything else.
bool ParseWaveImage(const uint8_t* image, size_t size, TWaveFormat& format, std::string* error = nullptr);
