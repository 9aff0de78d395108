#include "SdlSoundOutput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "SdlLibrary.h"

namespace {

int32_t SampleAt(const uint8_t* p, uint16_t bits) {
  if (bits == 8) return (static_cast<int32_t>(p[0]) - 128) * 256;
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// s * gain / 65535, truncated toward zero; gain 0xFFFF gives s itself.
int16_t Scale(int32_t s, uint32_t gain) {
  return static_cast<int16_t>(static_cast<int64_t>(s) * gain / 65535);
}

// About 20 ms of frames, a power of two as SDL prefers.
uint16_t BufferFramesFor(uint32_t rate) {
  uint32_t frames = 256;
  while (frames < rate / 50 && frames < 16384) frames *= 2;
  return static_cast<uint16_t>(frames);
}

}  // namespace

TSdlSoundOutput::TSdlSoundOutput() = default;

TSdlSoundOutput::~TSdlSoundOutput() {
  Stop();
  CloseDevice();
  if (FSdlStarted) {
    FSdl->QuitSubSystem(SDL_INIT_AUDIO);
    FSdl->Quit();
  }
}

bool TSdlSoundOutput::Available() {
  if (FSdlStarted) return true;
  FSdl = LoadSdlLibrary(FLastError);
  if (!FSdl) return false;
  // SDL would otherwise take SIGINT and SIGTERM for its event queue, which nobody
  // here reads: Ctrl-C would no longer end the program.
  FSdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (FSdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
    FLastError = std::string("SDL audio cannot start: ") + FSdl->GetError();
    return false;
  }
  FSdlStarted = true;
  return true;
}

bool TSdlSoundOutput::OpenDevice(uint32_t rate) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = BufferFramesFor(rate);
  want.callback = &TSdlSoundOutput::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes, and the
  // callback always fills exactly the format asked for.
  SDL_AudioDeviceID device = FSdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    FLastError = std::string("cannot open an audio device: ") + FSdl->GetError();
    return false;
  }
  FDevice = device;
  FDeviceRate = rate;
  FBufferFrames = have.samples ? have.samples : want.samples;
  // The device runs from now on; while nothing plays the callback gives silence.
  FSdl->PauseAudioDevice(FDevice, 0);
  return true;
}

void TSdlSoundOutput::CloseDevice() {
  if (FDevice == 0) return;
  // Waits for SDL's audio thread to end.
  FSdl->CloseAudioDevice(FDevice);
  FDevice = 0;
  FDeviceRate = 0;
  FBufferFrames = 0;
}

void TSdlSoundOutput::Play(const uint8_t* image, size_t size, uint32_t flags) {
  Stop();
  TWaveFormat format;
  std::string why;
  if (!(flags & sndMemory)) {
    FLastError = "only images in memory can be played";
    return;
  }
  if (!ParseWaveImage(image, size, format, &why)) {
    FLastError = "the image cannot be played: " + why;
    return;
  }
  if (!Available()) return;
  if (FDevice != 0 && FDeviceRate != format.SamplesPerSec) CloseDevice();
  if (FDevice == 0 && !OpenDevice(format.SamplesPerSec)) return;
  FLastError.clear();
  if (format.Frames == 0) return;

  std::unique_lock<std::mutex> lock(FMutex);
  FImage = image;
  FFormat = format;
  FPosition = 0;
  // A sound that loops can only be ended by Stop, so it always plays in the background.
  FLooping = (flags & sndLoop) != 0;
  FFramesPlayed = 0;
  uint64_t generation = ++FGeneration;
  if ((flags & sndAsync) || FLooping) return;

  // Once, returning when played: wait for the callback to hand over the last frame,
  // then for that buffer to be heard. A device that stops taking samples does not
  // hold the caller for ever.
  auto length = std::chrono::milliseconds(format.Frames * 1000 / format.SamplesPerSec + 1);
  auto deadline = std::chrono::steady_clock::now() + length + std::max<std::chrono::milliseconds>(length, std::chrono::seconds(2));
  bool ended = FEnded.wait_until(lock, deadline, [&] { return FImage == nullptr || FGeneration != generation; });
  bool played = ended && FGeneration == generation;
  lock.unlock();
  if (!ended) {
    Stop();
    FLastError = "the audio device stopped taking samples";
    return;
  }
  if (played) std::this_thread::sleep_for(BufferTime());
}

void TSdlSoundOutput::Stop() {
  std::lock_guard<std::mutex> lock(FMutex);
  FImage = nullptr;
  ++FGeneration;
  FEnded.notify_all();
}

bool TSdlSoundOutput::GetDevCaps(uint32_t deviceId, TDeviceCaps& caps) {
  if (deviceId != 0) return false;
  caps.Support = wcLRVolume;
  return true;
}

bool TSdlSoundOutput::GetVolume(uint32_t deviceId, uint32_t& word) {
  if (deviceId != 0) return false;
  std::lock_guard<std::mutex> lock(FMutex);
  word = FVolume;
  return true;
}

void TSdlSoundOutput::SetVolume(uint32_t deviceId, uint32_t word) {
  if (deviceId != 0) return;
  std::lock_guard<std::mutex> lock(FMutex);
  FVolume = word;
}

bool TSdlSoundOutput::Playing() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FImage != nullptr;
}

uint64_t TSdlSoundOutput::FramesPlayed() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFramesPlayed;
}

std::chrono::milliseconds TSdlSoundOutput::BufferTime() const {
  if (FDeviceRate == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds((uint64_t{FBufferFrames} * 1000 + FDeviceRate - 1) / FDeviceRate);
}

void TSdlSoundOutput::Callback(void* self, uint8_t* stream, int length) {
  // Two 16-bit samples per frame; SDL's buffers are aligned for them.
  static_cast<TSdlSoundOutput*>(self)->Render(reinterpret_cast<int16_t*>(stream),
                                              static_cast<size_t>(length) / 4);
}

void TSdlSoundOutput::SetShaper(TOutputShaper* shaper) {
  std::lock_guard<std::mutex> lock(FMutex);
  FShaper = shaper;
}

void TSdlSoundOutput::Render(int16_t* out, size_t frames) {
  std::lock_guard<std::mutex> lock(FMutex);
  const uint32_t leftGain = FVolume & 0xFFFFu;
  const uint32_t rightGain = FVolume >> 16;
  const uint64_t first = FFramesPlayed;
  size_t i = 0;
  if (FImage) {
    const uint8_t* data = FImage + FFormat.DataOffset;
    const uint16_t bits = FFormat.BitsPerSample;
    const size_t second = FFormat.Channels == 2 ? bits / 8u : 0;
    for (; i < frames; ++i) {
      const uint8_t* frame = data + FPosition * FFormat.BlockAlign;
      out[2 * i] = static_cast<int16_t>(SampleAt(frame, bits));
      out[2 * i + 1] = static_cast<int16_t>(SampleAt(frame + second, bits));
      ++FFramesPlayed;
      if (++FPosition == FFormat.Frames) {
        // The frame after the last is frame 0: a loop has no seam of its own.
        FPosition = 0;
        if (!FLooping) {
          FImage = nullptr;
          FEnded.notify_all();
          ++i;
          break;
        }
      }
    }
  }
  if (FShaper && !FShaper->Identity()) FShaper->ApplyS16(out, i, first, 2);
  if (FVolume != 0xFFFFFFFFu) {
    for (size_t k = 0; k < i; ++k) {
      out[2 * k] = Scale(out[2 * k], leftGain);
      out[2 * k + 1] = Scale(out[2 * k + 1], rightGain);
    }
  }
  std::memset(out + 2 * i, 0, (frames - i) * 2 * sizeof(int16_t));
}
