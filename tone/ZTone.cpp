/*
 * Holds a tone generator's settings, its partial table and its playback control, and routes sound
 * through one replaceable process-wide output. Setters clamp where a range applies and raise
 * change flags; Play and PlayMod read those flags to decide whether GenerateWave must rebuild the
 * image, then PlayBuffer hands it over. The table can also be stored as a little-endian block and
 * read back. All instances share the current output and a live count: the first one created saves
 * the device volume, and the last one destroyed writes it back if it was readable.
 */
#include "ZTone.h"

#include <cstring>
#include <string>

#include "SoundOutput.h"

namespace {

int32_t gInstanceCount = 0;
uint32_t gSavedVolume = 0;
bool gSavedVolumeValid = false;

// Stands in whenever no output is installed, so gCurrentOutput is never null and callers can
// dereference it unchecked.
TSilentOutput gSilentOutput;
TSoundOutput* gCurrentOutput = &gSilentOutput;

// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void PutLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetLE32(const uint8_t* p) {
  // Each byte is widened before shifting; otherwise it would promote to signed int, and a high
  // p[3] would shift into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TSoundOutput& CurrentSoundOutput() { return *gCurrentOutput; }

// Null selects the silent output. The result can be passed back later to restore the earlier
// output. Ownership is not taken, so the caller must keep the object alive while it is installed.
TSoundOutput* SetCurrentSoundOutput(TSoundOutput* output) {
  TSoundOutput* previous = gCurrentOutput;
  gCurrentOutput = output ? output : &gSilentOutput;
  return previous;
}

int32_t TZTone::InstanceCount() { return gInstanceCount; }
uint32_t TZTone::SavedVolume() { return gSavedVolume; }
bool TZTone::SavedVolumeValid() { return gSavedVolumeValid; }

TZTone::TZTone() {
  // The defaults stand in the member initialisers; the table and the copies of the
  // selected slot follow from them.
  ResetAM();
  FAMFrequency = FAMFrequencies[FAMLevel];
  FAMWaveform = FAMWaveforms[FAMLevel];
  FAMAmplitude = FAMAmplitudes[FAMLevel];
  FAMOctaves.fill(FOctave);
  FDeviceID = 0;
  // The volume must be read before ApplyVolume overwrites it. Later instances skip this, since
  // they would save a level already set by this class.
  if (gInstanceCount == 0) {
    bool ok = false;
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
  // Background playback reads straight from FDataBuffer, so it must end before the buffer is
  // freed.
  Stop();
  ReleaseImage();
  --gInstanceCount;
  if (gInstanceCount == 0 && gSavedVolumeValid) {
    CurrentSoundOutput().SetVolume(FDeviceID, gSavedVolume);
  }
}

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
  // Clamping comes before the narrowing cast: 40000 becomes 20000, whereas cast directly to 16
  // bits it would wrap negative.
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

void TZTone::SetAttack(int value) {
  // The envelope setters leave FWaveChanged alone, so a change here makes PlayMod rebuild but does
  // not by itself make Play do so.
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
  // During background play the new level is only stored; the next PlayBuffer applies it.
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

void TZTone::SetBeatFrequency(float value) {
  FWaveChanged = true;
  if (!(value > 0)) value = 0;  // NaN too
  FBeatFrequency = value > 100 ? 100.0f : value;
}

void TZTone::SetAMLevel(TTGAMLevel value) {
  // Only slots 0..7 can be selected; anything larger would index past the table.
  if (value > tgAMLevel8) value = tgAMLevel8;
  FAMLevel = value;
  // FAMLevel must already be set, because these setters write back to the slot it names. The
  // amplitude is clamped on the way, so a slot holding 150 from SetAMParameter becomes 100 once
  // selected.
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
    // Slot 0 gets 0.5, slot 1 gets 1.0 and slot 8 gets 4.5.
    FAMFrequencies[i] = static_cast<float>(i + 1) / 2.0f;
  }
  FWaveChanged = true;
}

bool TZTone::SetAMParameter(int level, int16_t amplitude, float frequency, TTGWave waveform) {
  // Slot 8 is accepted here although SetAMLevel stops at 7.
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
  // The count field holds the last index, not the number of entries: 8 stands for nine slots.
  PutLE32(out, kPartialSlots - 1);
  for (int i = 0; i < kPartialSlots; ++i) {
    // Sign extension keeps a negative amplitude intact; the reader takes the low 16 bits back.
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
  // Must come first, as GetLE32 reads four bytes.
  if (size < 4) return fail("the partial table has no count field");
  int32_t count = static_cast<int32_t>(GetLE32(data));
  if (count < 0) return true;
  if (count > kPartialSlots - 1) {
    // Widened to 64 bits because adding 1 to the largest int32_t would overflow.
    return fail("the partial table announces " + std::to_string(int64_t{count} + 1) +
                " entries; it has room for " + std::to_string(kPartialSlots));
  }
  // A count of 2 means three entries, so 4 + 12 * 3 = 40 bytes are needed. Longer blocks pass, and
  // the excess is ignored.
  size_t needed = 4 + 12 * (static_cast<size_t>(count) + 1);
  if (size < needed) {
    return fail("the partial table is " + std::to_string(size) + " bytes; its count field asks for " +
                std::to_string(needed));
  }
  return true;
}

bool TZTone::ReadAMArrayData(const uint8_t* data, size_t size, std::string* error) {
  // Checking everything before the first write keeps a refused block from leaving the table half
  // replaced.
  if (!CheckAMArrayData(data, size, error)) return false;
  int32_t count = static_cast<int32_t>(GetLE32(data));
  // Inclusive bound: count 0 reads one entry, and a negative count reads none. Slots beyond the
  // count keep their values.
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
  // Scales 0..100 to 0..65535, rounding down: left 50 gives 32767 and right 100 gives 65535,
  // making the word 0xFFFF7FFF.
  uint32_t l = static_cast<uint32_t>(left * 65535 / 100);
  uint32_t r = static_cast<uint32_t>(right * 65535 / 100);
  return l + r * 65536u;
}

void TZTone::ApplyVolume() const {
  CurrentSoundOutput().SetVolume(FDeviceID, VolumeWord(FLeftVolume, FRightVolume));
}

uint32_t TZTone::GetDeviceVolume(bool* ok) const {
  uint32_t word = 0;
  TDeviceCaps caps;
  bool capsKnown = CurrentSoundOutput().GetDevCaps(FDeviceID, caps);
  bool read = CurrentSoundOutput().GetVolume(FDeviceID, word);
  // Discards whatever a failed read may have left in the word.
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
  CurrentSoundOutput().Stop();
  FIdle = true;
}

void TZTone::PlayBuffer() {
  Stop();
  ApplyVolume();
  // Looping implies background play, so FLoop overrides a false FAsync.
  uint32_t flags = FLoop ? (sndAsync | sndMemory | sndLoop)
                         : (FAsync ? (sndAsync | sndMemory) : sndMemory);
  // The buffer is null when nothing was built or a build failed; then the old sound has stopped
  // and nothing new starts.
  if (FDataBuffer) CurrentSoundOutput().Play(FDataBuffer, static_cast<size_t>(FDataSize), flags);
}

void TZTone::Play() {
  // An envelope-shaped image also forces a rebuild, since Play needs the plain one.
  if (FWaveChanged || FEnvelopeApplied) GenerateWave(false);
  PlayBuffer();
  // Set after PlayBuffer, whose call to Stop marks the component idle.
  FIdle = !(FAsync || FLoop);
}

void TZTone::PlayMod() {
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
