#include "SdlSoundOutput.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>

#include "QuotedText.h"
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

int16_t Clip(int32_t s) { return static_cast<int16_t>(std::clamp<int32_t>(s, -32768, 32767)); }

// The device's buffer: the power of two of frames at or above a fifth of a second,
// so 200 to 400 ms (32,768 frames, 341 ms, at 96000; 16,384, 371 ms, at 44100).
// What plays is a tone that loops for minutes and keeps in step with nothing, so a
// long buffer costs only a start, a stop or a volume change heard that much later;
// a short one lets a busy machine leave the sound server without samples, and the
// server then plays silence: an audible click. SDL's PulseAudio driver sizes the
// server's buffer from it. With both cores busy, a server's recording showed gaps
// of 18 ms with a tenth of a second and none with this. SDL's drivers work best
// with powers of two; 32,768 is the largest SDL takes.
uint16_t BufferFramesFor(uint32_t rate) {
  uint32_t frames = 256;
  while (frames < rate / 5 && frames < 32768) frames *= 2;
  return static_cast<uint16_t>(frames);
}

// What the device is asked for: `rate` frames a second of native signed 16-bit stereo,
// fed by `callback`, in buffers of BufferFramesFor(rate).
SDL_AudioSpec DeviceSpec(uint32_t rate, SDL_AudioCallback callback, void* userdata) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = BufferFramesFor(rate);
  want.callback = callback;
  want.userdata = userdata;
  return want;
}

// What to check when no sound comes out, the end of every message about it.
constexpr char kWhatToCheck[] =
    "check that the sound server runs (`pactl info` should answer), that a sound card is present "
    "and this user may use it (the audio group)";

// SDL's audio drivers by the names users know the sound systems by.
std::string PlainDriverName(const std::string& name) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"pulseaudio", "PulseAudio"}, {"pipewire", "PipeWire"}, {"alsa", "ALSA"},
      {"jack", "JACK"},             {"sndio", "sndio"},       {"dsp", "OSS"},
      {"nas", "NAS"},               {"esd", "EsounD"},        {"arts", "aRts"},
      {"disk", "SDL's disk writer"}, {"dummy", "SDL's silent output"}};
  for (const auto& [sdl, plain] : kNames)
    if (name == sdl) return plain;
  return name;
}

bool SameDriver(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// SDL's text without the driver's own prefix ("ALSA: ..."), which the message names already.
std::string WithoutPrefix(std::string text, const std::string& name, const std::string& plain) {
  for (const std::string& prefix : {name, plain}) {
    if (text.size() > prefix.size() + 2 && SameDriver(text.substr(0, prefix.size()), prefix) &&
        text.compare(prefix.size(), 2, ": ") == 0)
      return text.substr(prefix.size() + 2);
  }
  return text.empty() ? "no reason given" : text;
}

}  // namespace

TSdlSoundOutput::TSdlSoundOutput() = default;

TSdlSoundOutput::~TSdlSoundOutput() {
  Stop();
  Release();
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
    FLastError = NoAudioMessage(48000);
    return false;
  }
  FSdlStarted = true;
  return true;
}

bool TSdlSoundOutput::OpenDevice(uint32_t rate) {
  SDL_AudioSpec want = DeviceSpec(rate, &TSdlSoundOutput::Callback, this);
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes, and the
  // callback always fills exactly the format asked for.
  SDL_AudioDeviceID device = FSdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    FLastError = NoAudioMessage(rate);
    return false;
  }
  FDevice = device;
  FDeviceRate = rate;
  // The callback's buffer as granted (SDL keeps it at the size asked for when the
  // device itself works with another, converting in between).
  FBufferFrames = have.samples ? have.samples : want.samples;
  // The device opens paused; the play that opened it starts it. From then on it
  // runs, and while nothing plays the callback gives silence.
  return true;
}

void TSdlSoundOutput::CloseDevice() {
  if (FDevice == 0) return;
  // Waits for SDL's audio thread to end.
  FSdl->CloseAudioDevice(FDevice);
  {
    // What was still to fade belongs to the device just closed.
    std::lock_guard<std::mutex> lock(FMutex);
    FFade.clear();
    FFadePosition = 0;
  }
  FDevice = 0;
  FDeviceRate = 0;
  FBufferFrames = 0;
}

std::string TSdlSoundOutput::NoAudioMessage(uint32_t rate) {
  // Each driver is started alone, so SDL's audio as a whole is shut down first;
  // the next play starts it again.
  if (FSdlStarted) {
    FSdl->QuitSubSystem(SDL_INIT_AUDIO);
    FSdlStarted = false;
  }
  std::vector<std::string> known;
  for (int i = 0; i < FSdl->GetNumAudioDrivers(); ++i)
    if (const char* name = FSdl->GetAudioDriver(i)) known.emplace_back(name);
  const char* chosen = std::getenv("SDL_AUDIODRIVER");
  const bool hasChoice = chosen && *chosen;
  std::vector<std::string> names;
  if (hasChoice) {
    // SDL takes a list separated by commas.
    std::string list = chosen;
    for (size_t from = 0; from <= list.size();) {
      size_t comma = std::min(list.find(',', from), list.size());
      if (comma > from) names.push_back(list.substr(from, comma - from));
      from = comma + 1;
    }
  } else {
    // SDL itself tries these, in this order; the disk writer and the silent output
    // only when asked for by name.
    for (const std::string& name : known)
      if (name != "disk" && name != "dummy") names.push_back(name);
  }

  std::string tried;
  for (const std::string& name : names) {
    auto sdlName = std::find_if(known.begin(), known.end(), [&](const std::string& k) { return SameDriver(k, name); });
    const std::string plain = PlainDriverName(sdlName == known.end() ? name : *sdlName);
    std::string answer;
    if (sdlName == known.end()) {
      std::string all;
      for (const std::string& k : known) all += (all.empty() ? "" : ", ") + k;
      answer = "not one of SDL's drivers, which are " + all;
    } else if (FSdl->AudioInit(sdlName->c_str()) != 0) {
      // A sound server's driver starts only when it reaches its server.
      const bool server = *sdlName == "pulseaudio" || *sdlName == "pipewire" || *sdlName == "jack";
      answer = std::string(server ? "no server reached: " : "did not start: ") +
               WithoutPrefix(FSdl->GetError(), *sdlName, plain);
    } else {
      SDL_AudioSpec want = DeviceSpec(rate, &TSdlSoundOutput::Callback, this);
      // Opened paused: the callback is never called.
      SDL_AudioDeviceID device = FSdl->OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
      if (device == 0) {
        answer = "no device: " + WithoutPrefix(FSdl->GetError(), *sdlName, plain);
      } else {
        FSdl->CloseAudioDevice(device);
        answer = "works when chosen alone: set SDL_AUDIODRIVER=" + *sdlName;
      }
      FSdl->AudioQuit();
    }
    tried += (tried.empty() ? "" : "; ") + plain + " (" + answer + ")";
  }
  if (tried.empty()) tried = "no driver (SDL has none)";
  std::string message = "no sound server or audio device could be reached. Tried " + tried + ". " +
                        static_cast<char>(std::toupper(kWhatToCheck[0])) + std::string(kWhatToCheck + 1);
  if (hasChoice) {
    message += ", and that SDL_AUDIODRIVER (set to " + QuotedText(chosen) +
               ") names a driver that works here, or unset it to let SDL choose.";
  } else {
    message += "; SDL_AUDIODRIVER can name the driver to use.";
  }
  return message;
}

bool TSdlSoundOutput::DeviceLost() {
  if (FDevice != 0 && FSdl->GetAudioDeviceStatus(FDevice) == SDL_AUDIO_STOPPED) {
    const char* driver = FSdl->GetCurrentAudioDriver();
    const std::string plain = PlainDriverName(driver ? driver : "");
    // SDL goes on calling a lost device's callback, at the pace of its buffers:
    // the device is closed first, then a play waiting for its sound is woken, so
    // that it finds everything here done when it returns (this may run on another
    // thread than that play).
    CloseDevice();
    FLost = true;
    FLastError = "the sound stopped: the sound server or audio device went away" +
                 (plain.empty() ? std::string() : " (" + plain + ")") + ". " +
                 static_cast<char>(std::toupper(kWhatToCheck[0])) + std::string(kWhatToCheck + 1) +
                 ", then start the sound again.";
    std::lock_guard<std::mutex> lock(FMutex);
    FImage = nullptr;
    ++FGeneration;
    FEnded.notify_all();
  }
  return FLost;
}

void TSdlSoundOutput::Drain() {
  if (FDevice == 0) return;
  const std::chrono::milliseconds buffer = BufferTime();
  {
    // Two more buffers taken by the device: the one holding the last frame has gone
    // to the driver (and, for a sound server, the server has asked for more, so has
    // passed it on to its sink). Then one buffer's time for the sink to play it.
    std::unique_lock<std::mutex> lock(FMutex);
    const uint64_t mark = FCallbacks + 2;
    FEnded.wait_for(lock, 3 * buffer + std::chrono::seconds(1), [&] { return FCallbacks >= mark; });
  }
  std::this_thread::sleep_for(buffer);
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
  FLost = false;
  if (!Available()) return;
  // A device lost since the last look is given up: a new one opens.
  if (FDevice != 0 && FSdl->GetAudioDeviceStatus(FDevice) == SDL_AUDIO_STOPPED) CloseDevice();
  if (FDevice != 0 && FDeviceRate != format.SamplesPerSec) CloseDevice();
  if (FDevice == 0 && !OpenDevice(format.SamplesPerSec)) return;
  FLastError.clear();
  if (format.Frames == 0) return;

  // A sound that loops can only be ended by Stop, so it always plays in the background.
  const bool looping = (flags & sndLoop) != 0;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FImage = image;
    FFormat = format;
    FPosition = 0;
    // A new sound starts at the level set, without a ramp.
    FGain[0] = FVolume & 0xFFFFu;
    FGain[1] = FVolume >> 16;
    FLooping = looping;
    FFramesPlayed = 0;
    generation = ++FGeneration;
  }
  // A device just opened starts taking samples now that there are some: its first
  // buffer starts with the sound, not with a buffer's worth of silence. (Not under
  // FMutex: SDL holds its own lock while it calls the callback, which takes FMutex.)
  if (FSdl->GetAudioDeviceStatus(FDevice) == SDL_AUDIO_PAUSED) FSdl->PauseAudioDevice(FDevice, 0);
  if ((flags & sndAsync) || looping) return;

  std::unique_lock<std::mutex> lock(FMutex);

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
    if (!DeviceLost()) FLastError = "the audio device stopped taking samples";
    return;
  }
  if (played) Drain();
}

bool TSdlSoundOutput::PlayStream(uint32_t rate, TSoundStream stream) {
  Stop();
  FLost = false;
  if (!Available()) return false;
  // A device lost since the last look is given up: a new one opens.
  if (FDevice != 0 && FSdl->GetAudioDeviceStatus(FDevice) == SDL_AUDIO_STOPPED) CloseDevice();
  if (FDevice != 0 && FDeviceRate != rate) CloseDevice();
  if (FDevice == 0 && !OpenDevice(rate)) return false;
  FLastError.clear();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStream = std::move(stream);
    FGain[0] = FVolume & 0xFFFFu;
    FGain[1] = FVolume >> 16;
    FFramesPlayed = 0;
    ++FGeneration;
  }
  // As in Play: a device just opened starts taking samples once there are some.
  if (FSdl->GetAudioDeviceStatus(FDevice) == SDL_AUDIO_PAUSED) FSdl->PauseAudioDevice(FDevice, 0);
  return true;
}

void TSdlSoundOutput::Stop() {
  std::lock_guard<std::mutex> lock(FMutex);
  FStream = nullptr;
  if (FImage && FStopFadeMilliseconds > 0 && FDevice != 0) BeginFade();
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
  // While nothing plays the level is simply taken; a playing sound or stream moves to it.
  if (!FImage && !FStream) {
    FGain[0] = word & 0xFFFFu;
    FGain[1] = word >> 16;
  }
}

void TSdlSoundOutput::SetStopFade(int milliseconds) {
  std::lock_guard<std::mutex> lock(FMutex);
  FStopFadeMilliseconds = std::clamp(milliseconds, 0, 100);
}

bool TSdlSoundOutput::FadingOut() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFadePosition < FFade.size();
}

void TSdlSoundOutput::Release() {
  if (FDevice == 0) return;
  {
    // The fade and one buffer after it go to the device before it closes, so that
    // closing cuts nothing but silence. A device that stops taking buffers does not
    // hold the caller for long.
    std::unique_lock<std::mutex> lock(FMutex);
    if (FImage) return;
    if (!FFade.empty()) {
      FEnded.wait_for(lock, std::chrono::milliseconds(500) + 2 * BufferTime(), [&] {
        return FImage != nullptr || (FFadePosition >= FFade.size() && FCallbacks > FFadeEndCallback);
      });
    }
    if (FImage) return;
    FFade.clear();
    FFadePosition = 0;
  }
  CloseDevice();
}

void TSdlSoundOutput::BeginFade() {
  const size_t frames = std::max<size_t>(1, size_t{FDeviceRate} * static_cast<size_t>(FStopFadeMilliseconds) / 1000);
  // What is still fading from an earlier stop goes on under the new fade.
  std::vector<int16_t> fade(2 * frames, 0);
  const uint8_t* data = FImage + FFormat.DataOffset;
  size_t position = FPosition;
  for (size_t k = 0; k < frames; ++k) {
    if (position == FFormat.Frames) {
      if (!FLooping) break;
      position = 0;
    }
    int32_t left = 0, right = 0;
    ImageFrame(data, position++, left, right);
    // A raised cosine from just below 1 to just above 0: no step at either end.
    const double level = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(k + 1) / static_cast<double>(frames + 1)));
    fade[2 * k] = static_cast<int16_t>(std::lround(left * level));
    fade[2 * k + 1] = static_cast<int16_t>(std::lround(right * level));
  }
  if (FFadePosition < FFade.size()) {
    const size_t left = FFade.size() - FFadePosition;
    for (size_t i = 0; i < left && i < fade.size(); ++i) fade[i] = Clip(fade[i] + FFade[FFadePosition + i]);
  }
  FFade = std::move(fade);
  FFadePosition = 0;
}

bool TSdlSoundOutput::PlaysImage(const uint8_t* image) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return image != nullptr && FImage == image;
}

bool TSdlSoundOutput::Playing() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FImage != nullptr || FStream != nullptr;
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

void TSdlSoundOutput::ImageFrame(const uint8_t* data, size_t position, int32_t& left, int32_t& right) const {
  const uint16_t bits = FFormat.BitsPerSample;
  const size_t second = FFormat.Channels == 2 ? bits / 8u : 0;
  const uint8_t* frame = data + position * FFormat.BlockAlign;
  left = Scale(SampleAt(frame, bits), FGain[0]);
  right = Scale(SampleAt(frame + second, bits), FGain[1]);
}

void TSdlSoundOutput::StepGains() {
  // A full-scale change takes kGainRampMilliseconds; at least one step a frame.
  const uint32_t step = std::max<uint32_t>(1, 65535u * 1000u / (std::max<uint32_t>(FFormat.SamplesPerSec, 1000) * kGainRampMilliseconds));
  const uint32_t target[2] = {FVolume & 0xFFFFu, FVolume >> 16};
  for (int c = 0; c < 2; ++c) {
    if (FGain[c] < target[c]) {
      FGain[c] = std::min(FGain[c] + step, target[c]);
    } else if (FGain[c] > target[c]) {
      FGain[c] = FGain[c] - std::min(FGain[c] - target[c], step);
    }
  }
}

void TSdlSoundOutput::Render(int16_t* out, size_t frames) {
  std::lock_guard<std::mutex> lock(FMutex);
  ++FCallbacks;
  const uint64_t first = FFramesPlayed;
  size_t i = 0;
  if (FStream) {
    i = std::min(frames, FStream(out, frames));
    FFramesPlayed += i;
    if (i < frames) {
      FStream = nullptr;
      FEnded.notify_all();
    }
  } else if (FImage) {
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
  // The shaping (gain, fades) comes before the volume, which glides to a new level.
  if (FShaper && !FShaper->Identity()) FShaper->ApplyS16(out, i, first, 2);
  for (size_t k = 0; k < i; ++k) {
    if (FGain[0] != (FVolume & 0xFFFFu) || FGain[1] != (FVolume >> 16)) StepGains();
    out[2 * k] = Scale(out[2 * k], FGain[0]);
    out[2 * k + 1] = Scale(out[2 * k + 1], FGain[1]);
  }
  std::memset(out + 2 * i, 0, (frames - i) * 2 * sizeof(int16_t));
  // A stopped sound fading out sounds under whatever plays now.
  if (FFadePosition < FFade.size()) {
    const size_t samples = std::min(2 * frames, FFade.size() - FFadePosition);
    for (size_t k = 0; k < samples; ++k) out[k] = Clip(out[k] + FFade[FFadePosition + k]);
    FFadePosition += samples;
    FFadeEndCallback = FCallbacks;
  }
  FEnded.notify_all();
}
