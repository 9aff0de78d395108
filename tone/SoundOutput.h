#pragma once

#include <cstddef>
#include <cstdint>

// The sound output a TZTone plays through: one player for the whole process and
// the per-channel output volume of device 0. The library declares it; a program
// installs a real one (audio/ on SDL2) with SetCurrentSoundOutput. Until then the
// silent output below is current: it plays nothing and reports full volume.

// Play flags, as combined by TZTone: 4 (once, return when played), 5 (once, in the
// background), 13 (in the background, looping until stopped).
inline constexpr uint32_t sndAsync = 0x0001;
inline constexpr uint32_t sndMemory = 0x0004;
inline constexpr uint32_t sndLoop = 0x0008;

// Capability bit: the device has separate left and right volumes.
inline constexpr uint32_t wcLRVolume = 0x0008;

// What a device reports of itself.
struct TDeviceCaps {
  uint32_t Support = 0;  // capability bits (wcLRVolume)
};

class TSoundOutput {
 public:
  virtual ~TSoundOutput() = default;

  // Plays the RIFF/WAVE image at `image` (`size` bytes) with the given flags,
  // ending whatever played before. The image is read by address while it plays:
  // the caller keeps it in place and unchanged until Stop (or the next Play) returns.
  // With flags lacking sndAsync the call returns when the image has played once.
  virtual void Play(const uint8_t* image, size_t size, uint32_t flags) = 0;
  // Ends any sound at once; when it returns the image is no longer read.
  virtual void Stop() = 0;
  // Whether the image at `image` may still be read: it was handed to the last Play
  // and has not ended or been stopped since. An output that cannot tell says true
  // for any image, so that its owner stops it before freeing it.
  virtual bool PlaysImage(const uint8_t* image) const { return image != nullptr; }
  // Fills `caps` for device `deviceId`; false when the device cannot be asked.
  virtual bool GetDevCaps(uint32_t deviceId, TDeviceCaps& caps) = 0;
  // Reads the volume word (left level in the low 16 bits, right in the high 16 bits);
  // false, `word` untouched, when it cannot be read.
  virtual bool GetVolume(uint32_t deviceId, uint32_t& word) = 0;
  // Sets the volume word of device `deviceId`.
  virtual void SetVolume(uint32_t deviceId, uint32_t word) = 0;
};

// The output that plays nothing: every play returns at once, the volume reads as
// full on both channels and writes are accepted and forgotten.
class TSilentOutput final : public TSoundOutput {
 public:
  void Play(const uint8_t*, size_t, uint32_t) override {}
  void Stop() override {}
  bool PlaysImage(const uint8_t*) const override { return false; }
  bool GetDevCaps(uint32_t, TDeviceCaps& caps) override {
    caps.Support = wcLRVolume;
    return true;
  }
  bool GetVolume(uint32_t, uint32_t& word) override {
    word = 0xFFFFFFFFu;
    return true;
  }
  void SetVolume(uint32_t, uint32_t) override {}
};

// The process's current sound output; never null.
TSoundOutput& CurrentSoundOutput();
// Installs `output` as the current one (not owned; it must outlive its use), or the
// silent output again when `output` is null. Returns the one it replaces.
TSoundOutput* SetCurrentSoundOutput(TSoundOutput* output);
