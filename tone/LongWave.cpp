#include "LongWave.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Bytes written at a time: small enough to stay in the second-level cache and to
// cost no fresh pages beyond its own, large enough for few writes.
constexpr size_t kBufferBytes = 256 * 1024;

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
  TWaveHeader built;
  std::memcpy(&built, image, sizeof built);
  const uint16_t channels = built.Channels;
  const uint16_t bits = built.BitsPerSample;
  if (channels != layout.Channels || bits != layout.BitsPerSample || built.SamplesPerSec != layout.SamplesPerSec)
    return false;
  const uint8_t* data = image + 44;
  const size_t frameBytes = layout.BlockAlign;
  const uint64_t loopFrames = built.DataSize / frameBytes;

  // The data size is at most kLongestWaveData, so it fits the header's 32 bits; an odd
  // size is followed by a pad byte, which the RIFF size counts.
  TWaveHeader header;
  BuildWaveHeader(layout.Channels == 2, layout.BitsPerSample == 16, layout.SamplesPerSec == 96000,
                  static_cast<uint32_t>(layout.DataBytes), header);
  header.RiffSize += static_cast<uint32_t>(layout.DataBytes & 1);
  if (!sink(reinterpret_cast<const uint8_t*>(&header), sizeof header)) return false;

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
