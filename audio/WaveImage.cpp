/*
 * Walks the chunks of a RIFF image in one forward pass and fills in a format only when a usable
 * "data" chunk follows a valid "fmt " chunk. The small helpers read unaligned little-endian fields
 * and compare four-byte ids. Bounds come from `size` alone; the length field in the RIFF header is
 * not consulted. Results gather in a local copy, so the caller's `format` is untouched on failure.
 */
#include "WaveImage.h"

#include <cstring>
#include <string>

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace

bool ParseWaveImage(const uint8_t* image, size_t size, TWaveFormat& format, std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (!image) return fail("no image");
  if (size < 12) return fail("the image is " + std::to_string(size) + " bytes, too short for a RIFF header");
  if (!IsId(image, "RIFF")) return fail("the image does not begin with \"RIFF\"");
  if (!IsId(image + 8, "WAVE")) return fail("the image is not of type \"WAVE\"");

  TWaveFormat found;
  bool haveFormat = false;
  size_t pos = 12;
  // `pos` never exceeds `size`, so this unsigned subtraction cannot wrap; fewer than 8 bytes left
  // cannot hold a chunk header.
  while (size - pos >= 8) {
    const uint8_t* chunk = image + pos;
    size_t body = pos + 8;
    size_t length = Le32(chunk + 4);
    // Compared by subtraction because `body + length` could overflow where size_t is 32 bits wide.
    if (length > size - body) {
      if (IsId(chunk, "data")) {
        return fail("the data chunk claims " + std::to_string(length) + " bytes; the image holds " +
                    std::to_string(size - body) + " after its header");
      }
      return fail("a chunk at byte " + std::to_string(pos) + " runs past the end of the image");
    }
    if (IsId(chunk, "fmt ")) {
      if (length < 16) return fail("the fmt chunk is " + std::to_string(length) + " bytes; 16 are needed");
      const uint8_t* f = image + body;
      uint16_t tag = Le16(f);
      found.Channels = Le16(f + 2);
      found.SamplesPerSec = Le32(f + 4);
      found.BlockAlign = Le16(f + 12);
      found.BitsPerSample = Le16(f + 14);
      if (tag != 1) return fail("the samples are not PCM (format tag " + std::to_string(tag) + ")");
      if (found.Channels != 1 && found.Channels != 2)
        return fail(std::to_string(found.Channels) + " channels; 1 or 2 can be played");
      if (found.BitsPerSample != 8 && found.BitsPerSample != 16)
        return fail(std::to_string(found.BitsPerSample) + " bits per sample; 8 or 16 can be played");
      if (found.SamplesPerSec < kLowestRate || found.SamplesPerSec > kHighestRate)
        return fail("a rate of " + std::to_string(found.SamplesPerSec) + " samples per second");
      // 16-bit stereo gives 2 * (16 / 8) = 4 bytes per frame. The match below also guarantees a
      // nonzero divisor for the frame count.
      unsigned expected = found.Channels * (found.BitsPerSample / 8u);
      if (found.BlockAlign != expected) {
        return fail("a block size of " + std::to_string(found.BlockAlign) + " bytes where the format gives " +
                    std::to_string(expected));
      }
      haveFormat = true;
    } else if (IsId(chunk, "data")) {
      if (!haveFormat) return fail("the data chunk comes before the fmt chunk");
      found.DataOffset = body;
      // Integer division: 10 bytes of 4-byte frames count as 2.
      found.Frames = length / found.BlockAlign;
      format = found;
      return true;
    }
    // Chunks are padded to an even length; the padding may be missing at the very end.
    size_t next = body + length + (length & 1);
    // An odd last chunk without its padding puts `next` at `size + 1`; going on would make `size -
    // pos` wrap.
    if (next > size) break;
    pos = next;
  }
  return fail(haveFormat ? "the image has no data chunk" : "the image has no fmt chunk");
}
