#include "LongWave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Bytes of the buffer that shaped runs, and repeats of a short image, go out from:
// small enough to stay in the second-level cache and to cost no fresh pages beyond
// its own, large enough for few writes.
constexpr size_t kBufferBytes = kPcmWriteBytes;

}  // namespace

bool LongWaveLayout(const TZTone& tone, uint64_t frames, TPcmLayout& layout, std::string* error) {
  TPcmLayout l;
  l.Channels = tone.Stereo() ? 2 : 1;
  l.Format = tone.Resolution() == tg16Bit ? TSampleFormat::Pcm16 : TSampleFormat::Pcm8;
  l.Rate = tone.Quality() == tgHiQ ? 96000 : 44100;
  const uint64_t frameBytes = l.Channels * BytesPerSample(l.Format);
  // Room for the longest header (RF64's, with a fact chunk's worth to spare) and the
  // pad byte; below this the data's bytes cannot overflow either.
  const uint64_t longest = (kLongestWaveFile - 128) / frameBytes;
  if (frames > longest) {
    if (error) {
      const uint64_t seconds = longest / l.Rate;
      *error = "a WAVE file holds at most 8 EiB (2^63 bytes): " + std::to_string(seconds) + " s at " +
               std::to_string(l.Rate) + " samples per second, " + std::to_string(8 * BytesPerSample(l.Format)) +
               "-bit, " + (l.Channels == 2 ? "stereo" : "mono");
    }
    return false;
  }
  l.Frames = frames;
  layout = l;
  return true;
}

bool WriteLongWave(const TZTone& tone, const TPcmLayout& layout, TOutputShaper* shaper, const TWaveSink& sink) {
  const uint8_t* image = tone.GetDataBuffer();
  if (!image) return false;
  // The image as it was built, which need not match the settings any more.
  TWaveHeader built;
  std::memcpy(&built, image, sizeof built);
  const uint16_t channels = built.Channels;
  const uint16_t bits = built.BitsPerSample;
  if (channels != layout.Channels || bits != 8 * BytesPerSample(layout.Format) || built.SamplesPerSec != layout.Rate ||
      (bits != 8 && bits != 16))
    return false;
  const uint8_t* data = image + sizeof built;
  const size_t frameBytes = built.BlockAlign;
  const uint64_t loopFrames = built.DataSize / frameBytes;
  const uint64_t loopBytes = loopFrames * frameBytes;
  const uint8_t silence = bits == 16 ? 0x00 : 0x80;
  const bool shaping = shaper && !shaper->Identity();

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

  const TPcmBytesSource frames = [&](uint64_t frame, size_t asked, const uint8_t*& out) -> size_t {
    // The writer asks for at most kPcmWriteBytes, the buffer's size.
    if (loopFrames == 0) {
      // An image shorter than a frame: silence.
      std::fill_n(buffer.data(), asked * frameBytes, silence);
      out = buffer.data();
      return asked;
    }
    if (!shaping) {
      const uint64_t at = frame % sourceFrames;
      out = source + at * frameBytes;
      return static_cast<size_t>(std::min<uint64_t>(asked, sourceFrames - at));
    }
    // Copied from the image into the buffer a run at a time, then shaped there.
    size_t count = 0;
    while (count < asked) {
      const uint64_t at = (frame + count) % loopFrames;
      const size_t run = static_cast<size_t>(std::min<uint64_t>(asked - count, loopFrames - at));
      std::memcpy(buffer.data() + count * frameBytes, data + at * frameBytes, run * frameBytes);
      count += run;
    }
    shaper->Apply(buffer.data(), count, frame, bits == 16, channels);
    out = buffer.data();
    return count;
  };
  return WritePcmBytes(layout, frames, sink);
}

TJoinStep JoinStep(const TZTone& tone) {
  TJoinStep result;
  const uint8_t* image = tone.GetDataBuffer();
  if (!image) return result;
  TWaveHeader header;
  std::memcpy(&header, image, sizeof header);
  const bool sixteenBit = header.BitsPerSample == 16;
  const size_t channels = header.Channels;
  const size_t frameBytes = header.BlockAlign;
  if (channels == 0 || frameBytes == 0) return result;
  const size_t frames = header.DataSize / frameBytes;
  if (frames < 2) return result;
  const uint8_t* data = image + sizeof header;
  auto sample = [&](size_t frame, size_t channel) -> int32_t {
    const uint8_t* at = data + frame * frameBytes + channel * (sixteenBit ? 2 : 1);
    return sixteenBit ? static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8)) : at[0] - 128;
  };
  int32_t largest = 0, join = 0;
  for (size_t c = 0; c < channels; ++c) {
    int32_t previous = sample(0, c);
    for (size_t f = 1; f < frames; ++f) {
      const int32_t current = sample(f, c);
      largest = std::max(largest, std::abs(current - previous));
      previous = current;
    }
    join = std::max(join, std::abs(sample(0, c) - previous));
  }
  const double fullScale = sixteenBit ? 32768.0 : 128.0;
  result.Join = join / fullScale;
  result.Largest = largest / fullScale;
  return result;
}

namespace {

// The frequencies in hertz of the periodic components that sound in one channel of
// `tone`'s image, as the image is built: the main tone at `channel` (or the setting's
// whole hertz), the partials as multiples of it or in whole hertz, each sounding when
// its share of the amplitude is above 0 and it is from 1 Hz up to the sample rate.
void SoundingFrequencies(const TZTone& tone, const long double* channel, int32_t rate, std::vector<long double>& out) {
  int64_t slotSum = 0;
  for (int16_t a : tone.AMAmplitudes()) slotSum += a;
  auto audible = [](long double f) { return std::isnan(f) || f < 1 ? 0 : std::min<long double>(f, 20000); };
  auto add = [&](int64_t amplitude, long double frequency, TTGWave waveform) {
    if (amplitude <= 0 || !(frequency > 0) || frequency > rate || waveform >= tgNoise) return;
    const long double period = static_cast<long double>(rate) / frequency;
    // A triangle of under 1.5 samples has no half period and is silent.
    if (waveform == tgTriangle && static_cast<int64_t>(period + 0.5L) / 2 == 0) return;
    out.push_back(frequency);
  };
  add(100 - slotSum, channel ? audible(*channel) : tone.Frequency(), tone.Waveform());
  for (int i = 0; i < kPartialSlots; ++i) {
    int64_t a = tone.AMAmplitudes()[i];
    if (slotSum > 100) a = a * 100 / slotSum;
    const float value = tone.AMFrequencies()[i];
    long double f = 0;
    if (channel && tone.AMUseMultiplier()) {
      f = audible(*channel * value);
    } else if (tone.AMUseMultiplier()) {
      const long double product = static_cast<long double>(tone.Frequency()) * value;
      f = std::isnan(product) || product <= 0 ? 0 : product >= 20000 ? 20000 : std::trunc(product);
    } else {
      f = std::isnan(value) || value <= 0 ? 0 : value >= 1e9f ? 1e9L : std::trunc(static_cast<long double>(value));
    }
    add(a, f, tone.AMWaveforms()[i]);
  }
}

}  // namespace

int JoiningDuration(const TZTone& tone) {
  const bool highRate = tone.Quality() == tgHiQ;
  const int32_t rate = highRate ? 96000 : 44100;
  std::vector<long double> frequencies;
  if (tone.Stereo() && tone.BeatFrequency() > 0) {
    const long double half = static_cast<long double>(tone.BeatFrequency()) / 2;
    const long double left = tone.Frequency() - half, right = tone.Frequency() + half;
    SoundingFrequencies(tone, &left, rate, frequencies);
    SoundingFrequencies(tone, &right, rate, frequencies);
  } else {
    SoundingFrequencies(tone, nullptr, rate, frequencies);
  }
  for (int duration = 10; duration <= 32767; ++duration) {
    // The image's frames at this length, as the image is sized.
    const int64_t frames = static_cast<int64_t>(duration) * (highRate ? 960 : 441) / 10;
    bool whole = true;
    for (long double f : frequencies) {
      // Whole cycles: the image ends within a twentieth of a sample of a period's end.
      const long double period = static_cast<long double>(rate) / f;
      const long double cycles = std::round(frames / period);
      whole = cycles >= 1 && std::abs(frames - cycles * period) < 0.05L;
      if (!whole) break;
    }
    if (whole) return duration;
  }
  return 0;
}
