#pragma once

// A sound output that plays nothing and records every call, for tests of what the
// tone component asks of its output. Installed as the current output for its life.

#include <cstdint>
#include <string>
#include <vector>

#include "SoundOutput.h"

struct TOutputCall {
  enum TKind { Play, Stop, GetDevCaps, GetVolume, SetVolume } kind;
  uint32_t value = 0;              // flags for Play, the word for SetVolume/GetVolume
  const uint8_t* image = nullptr;  // Play only
  size_t size = 0;                 // Play only
  std::vector<uint8_t> copy;       // Play only: the image as it was handed over
};

class TRecordingOutput final : public TSoundOutput {
 public:
  TRecordingOutput() { FPrevious = SetCurrentSoundOutput(this); }
  ~TRecordingOutput() override { SetCurrentSoundOutput(FPrevious); }

  // What the device reports.
  uint32_t volume = 0x12345678;
  bool volumeReadable = true;
  bool capsReadable = true;
  bool separateChannels = true;

  std::vector<TOutputCall> calls;
  // The image playing: the last one handed over in the background, until a stop.
  const uint8_t* playing = nullptr;

  void Play(const uint8_t* image, size_t size, uint32_t flags) override {
    calls.push_back({TOutputCall::Play, flags, image, size, std::vector<uint8_t>(image, image + size)});
    playing = (flags & sndAsync) ? image : nullptr;  // a play without it has ended on return
  }
  void Stop() override {
    calls.push_back({TOutputCall::Stop, 0, nullptr, 0, {}});
    playing = nullptr;
  }
  // Asked, not recorded.
  bool PlaysImage(const uint8_t* image) const override { return image != nullptr && image == playing; }
  bool GetDevCaps(uint32_t, TDeviceCaps& caps) override {
    calls.push_back({TOutputCall::GetDevCaps, 0, nullptr, 0, {}});
    if (!capsReadable) return false;
    caps.Support = separateChannels ? wcLRVolume : 0;
    return true;
  }
  bool GetVolume(uint32_t, uint32_t& word) override {
    calls.push_back({TOutputCall::GetVolume, volume, nullptr, 0, {}});
    if (!volumeReadable) return false;
    word = volume;
    return true;
  }
  void SetVolume(uint32_t, uint32_t word) override {
    calls.push_back({TOutputCall::SetVolume, word, nullptr, 0, {}});
    volume = word;
  }

  // The words written with SetVolume, in order.
  std::vector<uint32_t> VolumeWrites() const {
    std::vector<uint32_t> words;
    for (const TOutputCall& c : calls)
      if (c.kind == TOutputCall::SetVolume) words.push_back(c.value);
    return words;
  }
  // The calls of one kind.
  std::vector<TOutputCall> Calls(TOutputCall::TKind kind) const {
    std::vector<TOutputCall> found;
    for (const TOutputCall& c : calls)
      if (c.kind == kind) found.push_back(c);
    return found;
  }

 private:
  TSoundOutput* FPrevious = nullptr;
};
