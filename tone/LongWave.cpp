#include "LongWave.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Bytes written at a time: small enough to stay in the second-level cache and to
// cost no fresh pages beyond its own, large enough for few writes.
constexpr size_t kBufferBytes = 256 * 1024;

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool LongWaveLayout(const TZTone& tone, uint64_t frames, TLongWaveLayout& layout, std::string* error) {
  TLongWaveLayout l;
  l.Channels = tone.Stereo() ? 2 : 1;
  l.BitsPerSample = tone.Resolution() == tg16Bit ? 16 : 8;
  l.SamplesPerSec = tone.Quality() == tgHiQ ? 96000 : 44100;
  l.BlockAlign = static_cast<uint16_t>(l.Channels * l.BitsPerSample / 8);
  const uint64_t longest = kLongestWaveData / l.BlockAlign;
  if (frames > longest) {
    if (error) {
      const uint64_t seconds = longest / l.SamplesPerSec;
      *error = "a WAVE file holds at most 4 GiB of data: " + std::to_string(seconds / 3600) + " h " +
               std::to_string(seconds / 60 % 60) + " min " + std::to_string(seconds % 60) + " s (" +
               std::to_string(seconds) + " s) at " + std::to_string(l.SamplesPerSec) + " samples per second, " +
               std::to_string(l.BitsPerSample) + "-bit, " + (l.Channels == 2 ? "stereo" : "mono");
    }
    return false;
  }
  l.Frames = frames;
  l.DataBytes = frames * l.BlockAlign;
  l.FileBytes = 44 + l.DataBytes + (l.DataBytes & 1);
  layout = l;
  return true;
}

bool WriteLongWave(const TZTone& tone, const TLongWaveLayout& layout, TOutputShaper* shaper, const TWaveSink& sink) {
  const uint8_t* image = tone.GetDataBuffer();
  if (!image) return false;
  // The image as it was built, which need not match the settings any more.
  const uint16_t channels = GetLe16(image + 22);
  const uint16_t bits = GetLe16(image + 34);
  if (channels != layout.Channels || bits != layout.BitsPerSample || GetLe32(image + 24) != layout.SamplesPerSec)
    return false;
  const uint8_t* data = image + 44;
  const size_t frameBytes = layout.BlockAlign;
  const uint64_t loopFrames = GetLe32(image + 40) / frameBytes;

  uint8_t header[44];
  std::memcpy(header, "RIFF", 4);
  PutLe32(header + 4, static_cast<uint32_t>(36 + layout.DataBytes + (layout.DataBytes & 1)));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 16);
  PutLe16(header + 20, 1);
  PutLe16(header + 22, layout.Channels);
  PutLe32(header + 24, layout.SamplesPerSec);
  PutLe32(header + 28, layout.SamplesPerSec * layout.BlockAlign);
  PutLe16(header + 32, layout.BlockAlign);
  PutLe16(header + 34, layout.BitsPerSample);
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, static_cast<uint32_t>(layout.DataBytes));
  if (!sink(header, sizeof header)) return false;

  const uint8_t silence = bits == 16 ? 0x00 : 0x80;
  const bool shaping = shaper && !shaper->Identity();
  const uint64_t loopBytes = loopFrames * frameBytes;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kBufferBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Without shaping, the frames go out from the image itself when it is large, or
  // from the buffer filled once with as many whole loops as it holds: every write
  // then starts at the image's first frame.
  const uint8_t* source = data;
  uint64_t sourceFrames = loopFrames;
  if (!shaping && loopFrames > 0 && loopBytes < kBufferBytes) {
    const uint64_t loops = kBufferBytes / loopBytes;
    for (uint64_t i = 0; i < loops; ++i) std::memcpy(buffer.data() + i * loopBytes, data, loopBytes);
    source = buffer.data();
    sourceFrames = loops * loopFrames;
  }

  uint64_t frame = 0;
  while (frame < layout.Frames) {
    const uint64_t left = layout.Frames - frame;
    if (loopFrames == 0) {
      // An image shorter than a frame: silence.
      const size_t count = static_cast<size_t>(std::min<uint64_t>(left, kBufferBytes / frameBytes));
      std::fill_n(buffer.data(), count * frameBytes, silence);
      if (!sink(buffer.data(), count * frameBytes)) return false;
      frame += count;
    } else if (!shaping) {
      const uint64_t at = frame % sourceFrames;
      const size_t count = static_cast<size_t>(std::min<uint64_t>(left, sourceFrames - at));
      if (!sink(source + at * frameBytes, count * frameBytes)) return false;
      frame += count;
    } else {
      // Copied from the image into the buffer a run at a time, then shaped there.
      size_t count = 0;
      const size_t room = std::min<uint64_t>(left, kBufferBytes / frameBytes);
      while (count < room) {
        const uint64_t at = (frame + count) % loopFrames;
        const size_t run = static_cast<size_t>(std::min<uint64_t>(room - count, loopFrames - at));
        std::memcpy(buffer.data() + count * frameBytes, data + at * frameBytes, run * frameBytes);
        count += run;
      }
      shaper->Apply(buffer.data(), count, frame, bits == 16, channels);
      if (!sink(buffer.data(), count * frameBytes)) return false;
      frame += count;
    }
  }
  if (layout.DataBytes & 1) {
    const uint8_t pad = 0;
    if (!sink(&pad, 1)) return false;
  }
  return true;
}
