#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "LongWave.h"
#include "NoiseGenerator.h"
#include "SoundOutput.h"
#include "WaveComponents.h"
#include "ZTone.h"

namespace {

// Sets the noise generator's state for a build and puts the old state back on every
// way out of it.
class TNoiseStateGuard {
 public:
  explicit TNoiseStateGuard(uint32_t state) : FSaved(NoiseState()) { SetNoiseState(state); }
  ~TNoiseStateGuard() { SetNoiseState(FSaved); }
  TNoiseStateGuard(const TNoiseStateGuard&) = delete;
  TNoiseStateGuard& operator=(const TNoiseStateGuard&) = delete;

 private:
  uint32_t FSaved;
};

// One of the ten components as the settings give it, before its levels are known.
struct TComponentSetting {
  int64_t Amplitude;       // per cent; silent at 0 or below
  long double Frequency;   // hertz; silent at 0 or below
  TTGWave Waveform;
};

// The frequency of a slot in hertz. A multiple of the main tone is clamped to
// 0..20000 (a product that is not a number gives 0). A value in hertz keeps its
// whole integer part rather than the low 16 bits of it, which would turn 65976 Hz
// into 440 Hz; values too large for any period come out above every sample rate.
int64_t SlotFrequency(bool multiplier, int16_t mainFrequency, float value) {
  if (multiplier) {
    const long double product = static_cast<long double>(mainFrequency) * value;
    if (std::isnan(product) || product <= 0) return 0;
    if (product >= 20000) return 20000;
    return static_cast<int64_t>(product);
  }
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 1e9f) return static_cast<int64_t>(1e9);
  return static_cast<int64_t>(value);
}

// The ten components of one channel. `channelFrequency` is the channel's main tone
// when a binaural beat gives each channel its own; it is not a whole number then,
// and multiplier-mode slots follow it without being cut to whole hertz.
std::vector<TComponentSetting> ComponentSettings(const TZTone& tone, const long double* channelFrequency) {
  int64_t slotSum = 0;
  for (int16_t a : tone.AMAmplitudes()) slotSum += a;
  // A channel's frequencies below 1 Hz are silent, as they are in whole hertz: their
  // periods would outgrow every image.
  auto audible = [](long double f) { return std::isnan(f) || f < 1 ? 0 : std::min<long double>(f, 20000); };
  std::vector<TComponentSetting> settings;
  settings.push_back({100 - slotSum, channelFrequency ? audible(*channelFrequency) : tone.Frequency(), tone.Waveform()});
  for (int i = 0; i < kPartialSlots; ++i) {
    int64_t a = tone.AMAmplitudes()[i];
    if (slotSum > 100) a = a * 100 / slotSum;
    long double f = SlotFrequency(tone.AMUseMultiplier(), tone.Frequency(), tone.AMFrequencies()[i]);
    if (channelFrequency && tone.AMUseMultiplier()) {
      f = audible(*channelFrequency * tone.AMFrequencies()[i]);
    }
    settings.push_back({a, f, tone.AMWaveforms()[i]});
  }
  return settings;
}

using TComponents = std::vector<std::unique_ptr<TSoundingComponent>>;

// The components of `settings` that sound, in order. Noise components take their
// draws from the process's generator, one after the other.
TComponents SoundingComponents(const std::vector<TComponentSetting>& settings, bool sixteenBit,
                               int32_t sampleRate, int64_t frames) {
  TComponents sounding;
  for (const TComponentSetting& c : settings) {
    // A frequency above the sample rate would make periods of no sample at all.
    if (c.Amplitude <= 0 || !(c.Frequency > 0) || c.Frequency > sampleRate) continue;
    const TComponentLevels levels = ComponentLevels(c.Amplitude, c.Frequency, sixteenBit, sampleRate);
    if (c.Waveform == tgPinkNoise || c.Waveform == tgBrownNoise) {
      sounding.push_back(std::make_unique<TColouredNoiseComponent>(
          levels, sixteenBit, c.Waveform == tgBrownNoise, sampleRate, NoiseState(), frames));
      SetNoiseState(NoiseStateAfter(NoiseState(), TColouredNoiseComponent::Draws(frames)));
      continue;
    }
    if (c.Waveform >= tgNoise) {
      // Each noise component draws once per frame; the next one goes on from there.
      sounding.push_back(std::make_unique<TNoiseComponent>(levels, sixteenBit, NoiseState()));
      SetNoiseState(NoiseStateAfter(NoiseState(), static_cast<uint64_t>(frames)));
      continue;
    }
    // A triangle shorter than 1.5 samples has no half period to rise in (its step
    // would be a division by zero): it is silent.
    if (c.Waveform == tgTriangle && levels.HalfPeriod == 0) continue;
    sounding.push_back(std::make_unique<TPeriodicComponent>(levels, c.Waveform, sixteenBit));
  }
  return sounding;
}

// Writes `count` mixed frames from `sums` at `out`.
void StoreFrames(const uint16_t* sums, size_t count, bool sixteenBit, bool stereo, uint8_t* out) {
  if (sixteenBit) {
    if (!stereo) {
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, sums, count * 2);
      } else {
        for (size_t i = 0; i < count; ++i) {
          out[2 * i] = static_cast<uint8_t>(sums[i]);
          out[2 * i + 1] = static_cast<uint8_t>(sums[i] >> 8);
        }
      }
    } else {
      for (size_t i = 0; i < count; ++i) {
        const uint8_t lo = static_cast<uint8_t>(sums[i]), hi = static_cast<uint8_t>(sums[i] >> 8);
        out[4 * i] = lo;
        out[4 * i + 1] = hi;
        out[4 * i + 2] = lo;
        out[4 * i + 3] = hi;
      }
    }
  } else if (!stereo) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(sums[i] + 128);
  } else {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = static_cast<uint8_t>(sums[i] + 128);
      out[2 * i] = b;
      out[2 * i + 1] = b;
    }
  }
}

// Writes `count` frames with different channels from `left` and `right`.
void StoreFramePairs(const uint16_t* left, const uint16_t* right, size_t count, bool sixteenBit, uint8_t* out) {
  if (sixteenBit) {
    for (size_t i = 0; i < count; ++i) {
      out[4 * i] = static_cast<uint8_t>(left[i]);
      out[4 * i + 1] = static_cast<uint8_t>(left[i] >> 8);
      out[4 * i + 2] = static_cast<uint8_t>(right[i]);
      out[4 * i + 3] = static_cast<uint8_t>(right[i] >> 8);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<uint8_t>(left[i] + 128);
    out[2 * i + 1] = static_cast<uint8_t>(right[i] + 128);
  }
}

}  // namespace

TFrameMixer::TFrameMixer(const TZTone& tone, int32_t n)
    : FSixteenBit(tone.Resolution() == tg16Bit),
      FStereo(tone.Stereo()),
      FFrameBytes((FSixteenBit ? 2 : 1) * (FStereo ? 2 : 1)),
      FFrames((static_cast<int64_t>(n) + FFrameBytes - 1) / FFrameBytes) {
  const int32_t sampleRate = tone.Quality() == tgHiQ ? 96000 : 44100;
  if (FStereo && tone.BeatFrequency() > 0) {
    // Both channels draw the same noise.
    const uint32_t noiseStart = NoiseState();
    const long double half = static_cast<long double>(tone.BeatFrequency()) / 2;
    const long double left = tone.Frequency() - half, right = tone.Frequency() + half;
    FLeft = SoundingComponents(ComponentSettings(tone, &left), FSixteenBit, sampleRate, FFrames);
    SetNoiseState(noiseStart);
    FRight = SoundingComponents(ComponentSettings(tone, &right), FSixteenBit, sampleRate, FFrames);
    FSplit = true;
  } else {
    FLeft = SoundingComponents(ComponentSettings(tone, nullptr), FSixteenBit, sampleRate, FFrames);
  }
}

TFrameMixer::~TFrameMixer() = default;

size_t TFrameMixer::Next(uint8_t* out) {
  const size_t count = static_cast<size_t>(std::min<int64_t>(kMixChunkFrames, FFrames - FFrame));
  std::fill_n(FLeftSums, count, uint16_t{0});
  for (auto& component : FLeft) component->AddTo(FLeftSums, count);
  if (FSplit) {
    std::fill_n(FRightSums, count, uint16_t{0});
    for (auto& component : FRight) component->AddTo(FRightSums, count);
    StoreFramePairs(FLeftSums, FRightSums, count, FSixteenBit, out);
  } else {
    StoreFrames(FLeftSums, count, FSixteenBit, FStereo, out);
  }
  FFrame += static_cast<int64_t>(count);
  return count;
}

namespace {

// N, the data bytes of the image of `tone`'s settings.
int32_t DataBytes(const TZTone& tone) {
  int32_t n = (tone.Resolution() == tg16Bit ? 2 : 1) * tone.Duration() * (tone.Quality() == tgHiQ ? 960 : 441) / 10;
  return tone.Stereo() ? 2 * n : n;
}

// Mixes the main tone and slots 0..8 of `tone` into the `n` data bytes at `data`,
// writing every frame that starts inside them. The noise generator's state must be
// where the first noise draw starts.
void MixComponents(const TZTone& tone, uint8_t* data, int32_t n) {
  TFrameMixer mixer(tone, n);
  while (size_t count = mixer.Next(data)) data += count * static_cast<size_t>(mixer.FrameBytes());
}

}  // namespace

void BuildWaveHeader(bool stereo, bool sixteenBit, bool highRate, uint32_t count, TWaveHeader& h) {
  const uint16_t channels = stereo ? 2 : 1;
  const uint16_t bits = sixteenBit ? 16 : 8;
  const uint32_t rate = highRate ? 96000 : 44100;
  std::memcpy(h.RiffId, "RIFF", 4);
  h.RiffSize = count + 36;
  std::memcpy(h.WaveId, "WAVE", 4);
  std::memcpy(h.FmtId, "fmt ", 4);
  h.FmtSize = 16;
  h.FormatTag = 1;
  h.Channels = channels;
  h.SamplesPerSec = rate;
  h.AvgBytesPerSec = channels * rate * (bits / 8);
  h.BlockAlign = static_cast<uint16_t>((bits / 8) * channels);
  h.BitsPerSample = bits;
  std::memcpy(h.DataId, "data", 4);
  h.DataSize = count;
}

bool TZTone::GenerateWave(bool shape) {
  TNoiseStateGuard noiseState(1);

  const bool sixteenBit = FResolution == tg16Bit;
  const bool highRate = FQuality == tgHiQ;
  const int32_t n = DataBytes(*this);

  TWaveHeader header;
  BuildWaveHeader(FStereo, sixteenBit, highRate, n, header);

  CurrentSoundOutput().Stop();
  ReleaseImage();
  const int32_t size = n + 44 + 32;
  FDataBuffer = new (std::nothrow) uint8_t[size];
  if (!FDataBuffer) return false;
  FDataSize = size;

  // Every frame of the data is written by the mixing, the silence of a build
  // without a sounding component included; the last one may reach into the
  // trailing bytes.
  std::memcpy(FDataBuffer, &header, 44);
  std::memset(FDataBuffer + 44 + n, sixteenBit ? 0x00 : 0x80, 32);
  // The period tables need a little memory too; without it the build fails as it
  // does without memory for the image, and nothing is thrown to the caller.
  try {
    MixComponents(*this, FDataBuffer + 44, n);
  } catch (const std::bad_alloc&) {
    ReleaseImage();
    return false;
  }

  FEnvelopeChanged = true;
  FWaveChanged = false;
  FEnvelopeApplied = false;
  if (shape) ApplyEnvelope(FDataBuffer + 44, n, FStereo);
  return true;
}

uint64_t PlainImageSize(const TZTone& tone) { return static_cast<uint64_t>(DataBytes(tone)) + 44 + 32; }

bool StreamPlainImage(const TZTone& tone, const TWaveSink& sink) {
  TNoiseStateGuard noiseState(1);
  const bool sixteenBit = tone.Resolution() == tg16Bit;
  const bool highRate = tone.Quality() == tgHiQ;
  const int32_t n = DataBytes(tone);
  TWaveHeader header;
  BuildWaveHeader(tone.Stereo(), sixteenBit, highRate, n, header);
  if (!sink(reinterpret_cast<const uint8_t*>(&header), sizeof header)) return false;

  // Runs of frames go out as they are mixed; the last frame may reach past the data
  // into the trailing bytes, which are silence after it.
  std::vector<uint8_t> buffer;
  std::unique_ptr<TFrameMixer> mixer;
  try {
    buffer.resize(kMixChunkFrames * 4 + 32);
    mixer = std::make_unique<TFrameMixer>(tone, n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  int64_t written = 0;
  while (size_t count = mixer->Next(buffer.data())) {
    const size_t bytes = count * static_cast<size_t>(mixer->FrameBytes());
    if (!sink(buffer.data(), bytes)) return false;
    written += static_cast<int64_t>(bytes);
  }
  const size_t trailing = static_cast<size_t>(n + 32 - written);
  std::fill_n(buffer.data(), trailing, sixteenBit ? 0x00 : 0x80);
  return sink(buffer.data(), trailing);
}
