/*
 * Holds a tone's settings and partial table, tracks which edits leave the built image stale, and
 * drives playback, volume and sampling from them. Setters that alter the sound raise FWaveChanged
 * or FEnvelopeChanged; Play and PlayMod read those flags to decide whether GenerateWave must run
 * before PlayBuffer hands the image to the output. The output pointer, instance count and saved
 * volume are shared by the whole process: the first playing tone records the device volume and the
 * last one destroyed writes it back.
 */
#include "ZTone.h"

#include <cstring>
#include <new>
#include <string>

#include "NoiseGenerator.h"
#include "SoundOutput.h"
#include "WaveComponents.h"

namespace {

// Counts tuPlay tones only. The saved volume is taken when this leaves 0 and written back when it
// returns to 0.
int32_t gInstanceCount = 0;
uint32_t gSavedVolume = 0;
bool gSavedVolumeValid = false;

TSilentOutput gSilentOutput;
TSoundOutput* gCurrentOutput = &gSilentOutput;

void PutLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Each byte is widened before the shift; a byte of 0x80 or more shifted by 24 as a plain int would
// run into the sign bit.
uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TSoundOutput& CurrentSoundOutput() { return *gCurrentOutput; }

// Null selects the silent output, so CurrentSoundOutput can dereference without a test. Only the
// pointer is kept: the caller's object must live for as long as it is selected.
TSoundOutput* SetCurrentSoundOutput(TSoundOutput* output) {
  TSoundOutput* previous = gCurrentOutput;
  gCurrentOutput = output ? output : &gSilentOutput;
  return previous;
}

int32_t TZTone::InstanceCount() { return gInstanceCount; }
uint32_t TZTone::SavedVolume() { return gSavedVolume; }
bool TZTone::SavedVolumeValid() { return gSavedVolumeValid; }

TZTone::TZTone() : TZTone(tuPlay) {}

TZTone::TZTone(TToneUse use) : FUse(use) {
  // The defaults stand in the member initialisers; the table and the copies of the
  // selected slot follow from them.
  ResetAM();
  FAMFrequency = FAMFrequencies[FAMLevel];
  FAMWaveform = FAMWaveforms[FAMLevel];
  FAMAmplitude = FAMAmplitudes[FAMLevel];
  FAMOctaves.fill(FOctave);
  FDeviceID = 0;
  // Leaves before the count and the volume are touched; the destructor returns at the matching
  // point, which keeps the count balanced.
  if (FUse == tuSettingsOnly) return;
  if (gInstanceCount == 0) {
    bool ok = false;
    // Read before ApplyVolume below, which overwrites the device level with this tone's own.
    uint32_t word = GetDeviceVolume(&ok);
    // A volume that cannot be read is not written back at the end: writing the 0
    // we would have would mute the output for good.
    gSavedVolume = word;
    gSavedVolumeValid = ok;
    ApplyVolume();
  }
  ++gInstanceCount;
}

TZTone::~TZTone() {
  // The output reads the image it plays by address: stopped before it is freed.
  if (FDataBuffer && Output().PlaysImage(FDataBuffer)) Stop();
  ReleaseImage();
  if (FUse == tuSettingsOnly) return;
  --gInstanceCount;
  if (gInstanceCount == 0 && gSavedVolumeValid) {
    Output().SetVolume(FDeviceID, gSavedVolume);
  }
}

// Looked up on every call, so a change of the current output also reaches tones that already
// exist.
TSoundOutput& TZTone::Output() const { return FUse == tuSettingsOnly ? gSilentOutput : CurrentSoundOutput(); }

void TZTone::ReleaseImage() {
  delete[] FDataBuffer;
  FDataBuffer = nullptr;
  FDataSize = 0;
}

int TZTone::CheckRange(int min, int max, int value) {
  if (value >= min && value <= max) return value;
  return value < min ? min : max;
}

void TZTone::SetFrequency(int value) {
  FWaveChanged = true;
  // Clamped as int before narrowing: 70000 becomes 20000, where a bare cast to int16_t would give
  // 4464.
  FFrequency = static_cast<int16_t>(CheckRange(0, 20000, value));
}

void TZTone::SetDuration(int value) {
  FWaveChanged = true;
  FDuration = static_cast<int16_t>(CheckRange(10, 32767, value));
}

void TZTone::SetWaveform(TTGWave value) {
  FWaveChanged = true;
  FWaveform = value;
}

// Envelope setters leave FWaveChanged alone, so Play keeps a plain image while PlayMod rebuilds.
// Each share is clamped by itself; their sum is not checked here.
void TZTone::SetAttack(int value) {
  FEnvelopeChanged = true;
  FAttack = static_cast<int16_t>(CheckPercent(value));
}

void TZTone::SetHold(int value) {
  FEnvelopeChanged = true;
  FHold = static_cast<int16_t>(CheckPercent(value));
}

void TZTone::SetDecay(int value) {
  FEnvelopeChanged = true;
  FDecay = static_cast<int16_t>(CheckPercent(value));
}

void TZTone::SetSustain(int value) {
  FEnvelopeChanged = true;
  FSustain = static_cast<int16_t>(CheckPercent(value));
}

void TZTone::SetRelease(int value) {
  FEnvelopeChanged = true;
  FRelease = static_cast<int16_t>(CheckPercent(value));
}

// Raises no change flag: looping and background play are read when a play starts and do not alter
// the image.
void TZTone::SetAsync(bool value) { FAsync = value; }

void TZTone::SetLoop(bool value) { FLoop = value; }

void TZTone::SetResolution(TTGResolution value) {
  FWaveChanged = true;
  FResolution = value;
}

void TZTone::SetQuality(TTGQuality value) {
  FWaveChanged = true;
  FQuality = value;
}

void TZTone::SetLeftVolume(int value) {
  FLeftVolume = static_cast<int16_t>(CheckPercent(value));
  if (FLoading || FIdle) ApplyVolume();
}

void TZTone::SetRightVolume(int value) {
  FRightVolume = static_cast<int16_t>(CheckPercent(value));
  if (FLoading || FIdle) ApplyVolume();
}

void TZTone::SetStereo(bool value) {
  FWaveChanged = true;
  FStereo = value;
}

// Clamped by hand because CheckRange works on int and would cut a beat of 4.5 Hz to 4.
void TZTone::SetBeatFrequency(float value) {
  FWaveChanged = true;
  if (!(value > 0)) value = 0;  // NaN too
  FBeatFrequency = value > 100 ? 100.0f : value;
}

void TZTone::SetAMLevel(TTGAMLevel value) {
  // Only slots 0..7 can be selected; anything larger would index past the table.
  if (value > tgAMLevel8) value = tgAMLevel8;
  // Must change before the setters run, since they write back to the slot FAMLevel names;
  // otherwise the old slot would receive the new slot's values. Passing through SetAMAmplitude
  // also clamps the stored value: a slot holding 150 becomes 100 once selected.
  FAMLevel = value;
  SetAMAmplitude(FAMAmplitudes[FAMLevel]);
  SetAMWaveform(FAMWaveforms[FAMLevel]);
  SetAMFrequency(FAMFrequencies[FAMLevel]);
}

void TZTone::SetAMAmplitude(int value) {
  FAMAmplitude = static_cast<int16_t>(CheckPercent(value));
  FAMAmplitudes[FAMLevel] = FAMAmplitude;
  FWaveChanged = true;
}

void TZTone::SetAMWaveform(TTGWave value) {
  FAMWaveform = value;
  FAMWaveforms[FAMLevel] = value;
  FWaveChanged = true;
}

void TZTone::SetAMFrequency(float value) {
  FAMFrequency = value;
  FAMFrequencies[FAMLevel] = value;
  FWaveChanged = true;
}

void TZTone::SetAMUseMultiplier(bool value) {
  FWaveChanged = true;
  FAMUseMultiplier = value;
}

void TZTone::ResetAM() {
  for (int i = 0; i < kPartialSlots; ++i) {
    FAMAmplitudes[i] = 0;
    FAMWaveforms[i] = tgSine;
    // Gives 0.5, 1.0, up to 4.5. As multiples of a 440 Hz main tone, slot 0 stands at 220 Hz.
    FAMFrequencies[i] = static_cast<float>(i + 1) / 2.0f;
  }
  FWaveChanged = true;
}

bool TZTone::SetAMParameter(int level, int16_t amplitude, float frequency, TTGWave waveform) {
  if (level < 0 || level >= kPartialSlots) return false;
  FAMFrequencies[level] = frequency;
  FAMWaveforms[level] = waveform;
  FAMAmplitudes[level] = amplitude;
  FWaveChanged = true;
  return true;
}

std::vector<uint8_t> TZTone::WriteAMArrayData() const {
  std::vector<uint8_t> out;
  out.reserve(4 + kPartialSlots * 12);
  // The count field holds the last slot number, not the number of entries: 8 for nine slots,
  // followed by 9 x 12 bytes.
  PutLE32(out, kPartialSlots - 1);
  for (int i = 0; i < kPartialSlots; ++i) {
    // Sign-extended to 32 bits; ReadAMArrayData keeps the low 16, so a negative amplitude survives
    // the round trip.
    PutLE32(out, static_cast<uint32_t>(static_cast<int32_t>(FAMAmplitudes[i])));
    PutLE32(out, static_cast<uint32_t>(FAMWaveforms[i]));
    uint32_t bits;
    std::memcpy(&bits, &FAMFrequencies[i], 4);
    PutLE32(out, bits);
  }
  return out;
}

bool TZTone::CheckAMArrayData(const uint8_t* data, size_t size, std::string* error) {
  auto fail = [error](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (size < 4) return fail("the partial table has no count field");
  int32_t count = static_cast<int32_t>(GetLE32(data));
  // Announces no entries, so four bytes suffice and the loop in ReadAMArrayData does not run.
  if (count < 0) return true;
  if (count > kPartialSlots - 1) {
    // Widened first, because adding 1 to the largest int32_t would overflow.
    return fail("the partial table announces " + std::to_string(int64_t{count} + 1) +
                " entries; it has room for " + std::to_string(kPartialSlots));
  }
  size_t needed = 4 + 12 * (static_cast<size_t>(count) + 1);
  if (size < needed) {
    return fail("the partial table is " + std::to_string(size) + " bytes; its count field asks for " +
                std::to_string(needed));
  }
  return true;
}

bool TZTone::ReadAMArrayData(const uint8_t* data, size_t size, std::string* error) {
  // The whole block is checked before the first write, so a refusal cannot leave the table half
  // replaced. With a count of 3, slots 0..3 are read and 4..8 keep their values.
  if (!CheckAMArrayData(data, size, error)) return false;
  int32_t count = static_cast<int32_t>(GetLE32(data));
  for (int32_t i = 0; i <= count; ++i) {
    const uint8_t* entry = data + 4 + 12 * i;
    FAMAmplitudes[i] = static_cast<int16_t>(GetLE32(entry) & 0xFFFF);
    FAMWaveforms[i] = static_cast<TTGWave>(GetLE32(entry + 4) & 0xFF);
    uint32_t bits = GetLE32(entry + 8);
    std::memcpy(&FAMFrequencies[i], &bits, 4);
  }
  return true;
}

// --- Playback and volume.

uint32_t TZTone::VolumeWord(int left, int right) {
  // Multiplying before dividing keeps the precision: 50 per cent gives 32767, and 50 left with 100
  // right gives 0xFFFF7FFF.
  uint32_t l = static_cast<uint32_t>(left * 65535 / 100);
  uint32_t r = static_cast<uint32_t>(right * 65535 / 100);
  return l + r * 65536u;
}

void TZTone::ApplyVolume() const {
  Output().SetVolume(FDeviceID, VolumeWord(FLeftVolume, FRightVolume));
}

uint32_t TZTone::GetDeviceVolume(bool* ok) const {
  uint32_t word = 0;
  TDeviceCaps caps;
  bool capsKnown = Output().GetDevCaps(FDeviceID, caps);
  bool read = Output().GetVolume(FDeviceID, word);
  if (!read) word = 0;
  // Without separate channel volumes the single level stands in the low word; it
  // is copied into the high word so the word means the same on every device. When
  // the capabilities cannot be read the word is taken as it came.
  if (capsKnown && !(caps.Support & wcLRVolume)) word = word + (word << 16);
  if (ok) *ok = read;
  return word;
}

void TZTone::PresetVolume() { ApplyVolume(); }

void TZTone::Stop() {
  Output().Stop();
  FIdle = true;
}

void TZTone::PlayBuffer() {
  Stop();
  ApplyVolume();
  // Looping implies background play, whatever FAsync says.
  uint32_t flags = FLoop ? (sndAsync | sndMemory | sndLoop)
                         : (FAsync ? (sndAsync | sndMemory) : sndMemory);
  if (FDataBuffer) Output().Play(FDataBuffer, static_cast<size_t>(FDataSize), flags);
}

void TZTone::Play() {
  // The envelope is applied in place and cannot be taken off again, so a shaped image is rebuilt
  // even when no setting changed.
  if (FWaveChanged || FEnvelopeApplied) GenerateWave(false);
  PlayBuffer();
  // Set after PlayBuffer, whose Stop marks the tone idle.
  FIdle = !(FAsync || FLoop);
}

void TZTone::PlayMod() {
  // GenerateWave raises FEnvelopeChanged after mixing, so a plain image left by Play is rebuilt
  // with its shape here.
  if (FWaveChanged || FEnvelopeChanged) GenerateWave(true);
  PlayBuffer();
  FIdle = !(FAsync || FLoop);
}

bool TZTone::Prepare() {
  ApplyVolume();
  return GenerateWave(false);
}

bool TZTone::PrepareMod() {
  ApplyVolume();
  return GenerateWave(true);
}

bool ToneSamples(const TZTone& tone, std::vector<float>& samples) {
  samples.clear();
  // The image's noise draws start from the state it is built with; the process's
  // generator is left as it was.
  const uint32_t noiseState = NoiseState();
  // Must precede the mixer, whose constructor takes the noise components' starting states from the
  // generator.
  SetNoiseState(1);
  const bool sixteenBit = tone.Resolution() == tg16Bit;
  const size_t channels = tone.Stereo() ? 2 : 1;
  // Divided by 10 before the channels are multiplied in, as the image's size is: 16 ms of 8-bit
  // stereo at 44100 gives 705 x 2 = 1410 bytes, not 1411.
  const int32_t n = (sixteenBit ? 2 : 1) * tone.Duration() * (tone.Quality() == tgHiQ ? 960 : 441) / 10 *
                    static_cast<int32_t>(channels);
  bool built = true;
  try {
    TFrameMixer mixer(tone, n);
    const size_t frameBytes = static_cast<size_t>(mixer.FrameBytes());
    // The frames wholly inside the data; the mixer may write one more, into the
    // image's trailing bytes.
    const size_t frames = static_cast<size_t>(n) / frameBytes;
    samples.resize(2 * frames);
    std::vector<uint8_t> chunk(kMixChunkFrames * frameBytes);
    size_t done = 0;
    while (const size_t count = mixer.Next(chunk.data())) {
      // The bound on done drops the mixer's extra frame: 15 ms of 16-bit stereo at 44100 is 2646
      // bytes, 661 whole frames, while the mixer delivers 662.
      for (size_t f = 0; f < count && done < frames; ++f, ++done)
        for (size_t c = 0; c < 2; ++c) {
          const uint8_t* p = chunk.data() + f * frameBytes + (channels == 2 ? c : 0) * (sixteenBit ? 2 : 1);
          // The cast to int16_t restores the sign: bytes 00 80 give -32768, hence -1.0. Eight-bit
          // samples are centred on 128, so 0 gives -1.0 and 255 just under 1.
          samples[2 * done + c] = sixteenBit ? static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) / 32768.0f
                                             : (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        }
    }
  } catch (const std::bad_alloc&) {
    samples.clear();
    built = false;
  }
  // Reached after a failed allocation too, since the handler falls through to it.
  SetNoiseState(noiseState);
  return built;
}
