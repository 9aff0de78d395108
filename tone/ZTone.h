#pragma once

// TZTone: a tone generator. It synthesises a complete RIFF/WAVE image in memory from a
// main tone and nine partials, shapes it with an attack/hold/decay/sustain/release
// envelope, plays it through the process's sound output (SoundOutput.h), sets the
// output volume per channel, turns note names into frequencies and writes the image
// to a WAVE file. Standard library only; nothing is thrown across this interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// tgNoise and every value above tgBrownNoise are white noise; tgPinkNoise falls 3 dB
// and tgBrownNoise 6 dB per octave.
enum TTGWave : uint8_t { tgSine, tgSquare, tgTriangle, tgSawtooth, tgNoise, tgPinkNoise, tgBrownNoise };
enum TTGResolution : uint8_t { tg16Bit, tg8Bit };
enum TTGQuality : uint8_t { tgHiQ, tgLoQ };  // 96000 / 44100 samples per second
enum TTGAMLevel : uint8_t {
  tgAMLevel1, tgAMLevel2, tgAMLevel3, tgAMLevel4,
  tgAMLevel5, tgAMLevel6, tgAMLevel7, tgAMLevel8
};

// Number of partial slots; slot numbers run 0..8.
inline constexpr int kPartialSlots = 9;

// The 44-byte header of the wave image, little-endian, no padding.
#pragma pack(push, 1)
struct TWaveHeader {
  char RiffId[4];            // "RIFF"
  uint32_t RiffSize;         // data bytes + 36
  char WaveId[4];            // "WAVE"
  char FmtId[4];             // "fmt "
  uint32_t FmtSize;          // 16
  uint16_t FormatTag;        // 1, PCM
  uint16_t Channels;         // 1 or 2
  uint32_t SamplesPerSec;    // 96000 or 44100
  uint32_t AvgBytesPerSec;   // channels x rate x bytes per sample
  uint16_t BlockAlign;       // bytes per sample x channels
  uint16_t BitsPerSample;    // 16 or 8
  char DataId[4];            // "data"
  uint32_t DataSize;         // data bytes
};
#pragma pack(pop)
static_assert(sizeof(TWaveHeader) == 44, "the wave header is 44 bytes");

// Fills every field of `header` for `count` data bytes.
void BuildWaveHeader(bool stereo, bool sixteenBit, bool highRate, uint32_t count,
                     TWaveHeader& header);

// Frequency in hertz of a note text such as "A", "O5C#", "<<G-" or "N48", relative
// to the current octave `octave` (0..9). Returns 0 for an invalid note or one above
// 20000 Hz. A valid note writes its octave back to `octave`; an invalid one leaves it.
int32_t NoteToFrequency(std::string_view note, int32_t& octave);
// The frequency of a valid note without the 20000 Hz bound, which tells a note that is
// too high from a text that is no note; 0 for an invalid note. `octave` is only read.
int32_t NoteToUnboundedFrequency(std::string_view note, int32_t octave);

// What a component is for: playing through the process's sound output, or holding
// settings only (to read a stored form and build its samples with ToneSamples).
// A settings-only component never reaches the sound output: its volume setters,
// plays and stops go to a silent output, and it is not counted in InstanceCount.
enum TToneUse : uint8_t { tuPlay, tuSettingsOnly };

class TSoundOutput;

class TZTone {
 public:
  TZTone();
  explicit TZTone(TToneUse use);
  // Stops the sound output first when it still plays this component's image; the
  // sound of any other component plays on.
  ~TZTone();
  TZTone(const TZTone&) = delete;
  TZTone& operator=(const TZTone&) = delete;

  // --- Settings. Out-of-range values are clamped by the setters, never refused.

  // Main tone in hertz, 0..20000. Default 440.
  int16_t Frequency() const { return FFrequency; }
  void SetFrequency(int value);
  // Length of the sound in milliseconds, 10..32767. Default 100.
  int16_t Duration() const { return FDuration; }
  void SetDuration(int value);
  // Waveform of the main tone. Default tgSine.
  TTGWave Waveform() const { return FWaveform; }
  void SetWaveform(TTGWave value);
  // Envelope shares of the length in per cent, 0..100 (Sustain: level in per cent).
  int16_t Attack() const { return FAttack; }    // default 10
  void SetAttack(int value);
  int16_t Hold() const { return FHold; }        // default 5
  void SetHold(int value);
  int16_t Decay() const { return FDecay; }      // default 20
  void SetDecay(int value);
  int16_t Sustain() const { return FSustain; }  // default 50
  void SetSustain(int value);
  int16_t Release() const { return FRelease; }  // default 30
  void SetRelease(int value);
  // Play in the background (default true) / loop until stopped (default false).
  bool Async() const { return FAsync; }
  void SetAsync(bool value);
  bool Loop() const { return FLoop; }
  void SetLoop(bool value);
  TTGResolution Resolution() const { return FResolution; }  // default tg16Bit
  void SetResolution(TTGResolution value);
  TTGQuality Quality() const { return FQuality; }  // default tgHiQ
  void SetQuality(TTGQuality value);
  // Output volume per channel in per cent, 0..100. Default 100. Reaches the sound
  // output at once while loading or idle, otherwise at the next play start.
  int16_t LeftVolume() const { return FLeftVolume; }
  void SetLeftVolume(int value);
  int16_t RightVolume() const { return FRightVolume; }
  void SetRightVolume(int value);
  // Two channels with equal samples. Default false.
  bool Stereo() const { return FStereo; }
  void SetStereo(bool value);
  // Binaural beat in hertz, 0..100 (clamped; not a number gives 0). Default 0. In a
  // stereo image the left channel is built at Frequency - BeatFrequency / 2 and the
  // right at Frequency + BeatFrequency / 2, multiplier-mode partials following their
  // channel's main tone; a mono image, and a beat of 0, are built as without it.
  float BeatFrequency() const { return FBeatFrequency; }
  void SetBeatFrequency(float value);
  // Selects slot 0..7 for the three properties below and loads them from it.
  TTGAMLevel AMLevel() const { return FAMLevel; }
  void SetAMLevel(TTGAMLevel value);
  // Copies of the selected slot; writing one writes the slot too.
  int16_t AMAmplitude() const { return FAMAmplitude; }  // per cent, 0..100
  void SetAMAmplitude(int value);
  TTGWave AMWaveform() const { return FAMWaveform; }
  void SetAMWaveform(TTGWave value);
  float AMFrequency() const { return FAMFrequency; }  // no range check
  void SetAMFrequency(float value);
  // Slot frequencies are multiples of Frequency (true, default) or hertz (false).
  bool AMUseMultiplier() const { return FAMUseMultiplier; }
  void SetAMUseMultiplier(bool value);

  // --- The partial table, read-only views of the four parallel arrays.
  const std::array<int16_t, kPartialSlots>& AMAmplitudes() const { return FAMAmplitudes; }
  const std::array<TTGWave, kPartialSlots>& AMWaveforms() const { return FAMWaveforms; }
  const std::array<float, kPartialSlots>& AMFrequencies() const { return FAMFrequencies; }
  const std::array<int32_t, kPartialSlots>& AMOctaves() const { return FAMOctaves; }
  // Current octave of the main tone for SetNote, 0..9.
  int32_t Octave() const { return FOctave; }

  // Every slot to amplitude 0, tgSine and frequency (slot + 1) / 2.
  void ResetAM();
  // Writes slot `level` (0..8) as passed, without range checks. False, and nothing
  // changed, for a slot number outside 0..8.
  bool SetAMParameter(int level, int16_t amplitude, float frequency, TTGWave waveform);

  // --- Change flags (read-only).
  bool WaveChanged() const { return FWaveChanged; }          // image out of date
  bool EnvelopeChanged() const { return FEnvelopeChanged; }  // envelope to apply anew
  bool EnvelopeApplied() const { return FEnvelopeApplied; }  // image is shaped
  bool Idle() const { return FIdle; }  // no background play started since the last stop

  // --- The stored partial table: count field 8, then amplitude, waveform and
  // frequency of slots 0..8 as 4-byte little-endian words (112 bytes).
  std::vector<uint8_t> WriteAMArrayData() const;
  // Reads such a block. A negative count leaves the table unchanged. A block shorter
  // than its count announces, or a count above 8, is refused whole: false, table
  // unchanged, and `error` (when given) says why.
  bool ReadAMArrayData(const uint8_t* data, size_t size, std::string* error = nullptr);
  // Returns whether ReadAMArrayData would accept the block, without changing anything.
  static bool CheckAMArrayData(const uint8_t* data, size_t size, std::string* error = nullptr);

  // Loading state: while set, the volume setters reach the sound output at once.
  // The stored-form reader brackets its writes with these.
  void BeginLoading() { FLoading = true; }
  void EndLoading() { FLoading = false; }
  bool Loading() const { return FLoading; }

  // --- Playback, volume and export.

  // Builds the plain image when the flags ask for it, then plays it.
  void Play();
  // Builds the envelope-shaped image when the flags ask for it, then plays it.
  void PlayMod();
  // Ends any sound the process is playing; the component becomes idle.
  void Stop();
  // Applies LeftVolume and RightVolume to the sound output now.
  void PresetVolume();
  // Applies the volume, then builds the plain / shaped image whatever the flags say.
  // False when no memory could be had for it.
  bool Prepare();
  bool PrepareMod();
  // The image (44-byte header, data, 32 trailing bytes), or nullptr before the first
  // build. Owned by the component: valid until the next build or its destruction.
  const uint8_t* GetDataBuffer() const { return FDataBuffer; }
  // Size of that image in bytes; 0 while there is none.
  int32_t DataSize() const { return FDataSize; }
  // Writes the whole image to `fileName` as TOutputFile writes (OutputFile.h): an
  // existing file is replaced only once every byte is written, a link's target is
  // written, a device or pipe is written into. False when there is no image or the
  // file cannot be written; `error` (when given) then says why, and an existing
  // regular file is left as it was (a file with several names, written in place, may
  // hold part of the new image after a write fails part-way, and `error` says so).
  bool ExportFile(const std::string& fileName, std::string* error = nullptr) const;

  // Frequency of a note (NoteToFrequency) for the main tone. Returns the new
  // Frequency, or 0 and nothing changed for a refused note.
  int32_t SetNote(std::string_view note);
  // The same for slot `level` (0..8): stores hertz, or a multiple of Frequency while
  // AMUseMultiplier is true. Returns the value stored, or 0 and nothing changed for a
  // refused note, a slot outside 0..8, or a multiplier with Frequency 0.
  float SetAMNote(int level, std::string_view note);

  // --- Building blocks of the operations above, open to callers that need them.

  // Builds a new image from the settings; with `shape` ends with ApplyEnvelope.
  // False, and no image left, when no memory could be had.
  bool GenerateWave(bool shape);
  // Shapes `n` data bytes at `data` in place with the envelope. The buffer must have
  // at least 3 x frame size readable and writable bytes past its end (the image's
  // trailing bytes): the last segments may reach there, where silence stays silence.
  // A stereo frame takes the value shaped from its left sample in both channels;
  // with a BeatFrequency each channel is shaped from its own samples.
  void ApplyEnvelope(uint8_t* data, int32_t n, bool stereo);
  // Stops, applies the volume and hands the image to the sound output.
  void PlayBuffer();
  // The output's volume word, the single level copied to both halves on a device
  // without separate channel volumes; 0 when it cannot be read (`ok` false).
  uint32_t GetDeviceVolume(bool* ok = nullptr) const;
  // Writes LeftVolume and RightVolume as a volume word to the sound output.
  void ApplyVolume() const;
  // The volume word for the given per-cent levels (left in the low 16 bits).
  static uint32_t VolumeWord(int left, int right);

  // Live components in this process, and the volume word found when the first of
  // them was created (valid only when SavedVolumeValid()).
  static int32_t InstanceCount();
  static uint32_t SavedVolume();
  static bool SavedVolumeValid();

 private:
  static int CheckRange(int min, int max, int value);
  // The sound output this component plays through.
  TSoundOutput& Output() const;
  static int CheckPercent(int value) { return CheckRange(0, 100, value); }
  void ReleaseImage();

  TToneUse FUse = tuPlay;
  bool FWaveChanged = true;
  bool FEnvelopeChanged = true;
  bool FEnvelopeApplied = true;
  bool FIdle = true;
  bool FLoading = false;
  uint8_t* FDataBuffer = nullptr;
  int32_t FDataSize = 0;

  int16_t FFrequency = 440;
  int16_t FDuration = 100;
  TTGWave FWaveform = tgSine;
  int16_t FAttack = 10;
  int16_t FHold = 5;
  int16_t FDecay = 20;
  int16_t FSustain = 50;
  int16_t FRelease = 30;
  bool FAsync = true;
  bool FLoop = false;
  TTGResolution FResolution = tg16Bit;
  TTGQuality FQuality = tgHiQ;
  int16_t FLeftVolume = 100;
  int16_t FRightVolume = 100;
  uint32_t FDeviceID = 0;
  bool FStereo = false;
  float FBeatFrequency = 0;
  int16_t FAMAmplitude = 0;
  TTGWave FAMWaveform = tgSine;
  float FAMFrequency = 0.5f;
  bool FAMUseMultiplier = true;
  int32_t FOctave = 4;
  TTGAMLevel FAMLevel = tgAMLevel1;

  std::array<int16_t, kPartialSlots> FAMAmplitudes{};
  std::array<TTGWave, kPartialSlots> FAMWaveforms{};
  std::array<float, kPartialSlots> FAMFrequencies{};
  std::array<int32_t, kPartialSlots> FAMOctaves{};
};

// The samples of the plain image of `tone`'s settings, the ones Prepare builds, as
// interleaved stereo floats (full scale -1..1; a mono image's sample on both
// channels): every whole frame of the image's data, at ToneSampleRate. Nothing is
// played and the sound output is not asked anything. False, `samples` empty, when no
// memory could be had.
bool ToneSamples(const TZTone& tone, std::vector<float>& samples);
// The image's rate in frames per second: 96000 or 44100 by Quality.
inline uint32_t ToneSampleRate(const TZTone& tone) { return tone.Quality() == tgHiQ ? 96000 : 44100; }
