#pragma once

// TSdlSoundOutput: the process's sound output on SDL2 audio. It plays the tone
// component's RIFF/WAVE images from memory (once, once in the background, or looping)
// and keeps the program's own output volume: the volume of device 0 is a gain per
// channel applied to every sample this output plays, never the system's volume.
//
// What reaches SDL is predictable, so that a capture can be compared with the image:
// the device is opened at the image's rate as signed 16-bit native-endian stereo; a
// 16-bit sample goes out as it is, an 8-bit sample b as (b - 128) << 8, a mono sample
// on both channels; each sample s then becomes s * gain / 65535, truncated toward
// zero, with the channel's gain 0..0xFFFF (0xFFFF leaves every sample unchanged).
//
// Two things keep the sound free of clicks without changing what is played:
// - a change of volume while a sound plays moves each gain to its new value over a
//   few milliseconds (a full-scale change in kGainRampMilliseconds), never at once;
// - with a stop fade set (SetStopFade), a stop does not cut the wave: the frames that
//   would have come next, copied at the stop, go out fading to silence over the fade
//   time. The image itself is not read after Stop returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OutputShaping.h"
#include "SoundOutput.h"
#include "WaveImage.h"

struct TSdlLibrary;

class TSdlSoundOutput final : public TSoundOutput {
 public:
  // Starts nothing: SDL's audio starts at the first play (or Available), the device
  // opens at the first play.
  TSdlSoundOutput();
  // Ends any sound, closes the device and shuts SDL down.
  ~TSdlSoundOutput() override;
  TSdlSoundOutput(const TSdlSoundOutput&) = delete;
  TSdlSoundOutput& operator=(const TSdlSoundOutput&) = delete;

  // Ends the sound playing, then plays the image at `image` (`size` bytes), read by
  // address until it ends, Stop or the next Play. Flags: sndMemory is required;
  // sndLoop repeats the image without a gap, in the background; otherwise sndAsync
  // plays it once in the background, and without it the call returns once the image
  // has been played. An image that cannot be played, or an audio output that cannot
  // be had, plays nothing; LastError says why.
  void Play(const uint8_t* image, size_t size, uint32_t flags) override;
  // Fills `frames` frames of signed 16-bit native-endian stereo at `out` and returns
  // how many it filled; fewer than asked for ends the stream (the rest is silence).
  using TSoundStream = std::function<size_t(int16_t* out, size_t frames)>;
  // Ends the sound playing, then plays in the background the frames `stream` makes at
  // `rate` frames per second, as they are needed, until it ends or Stop. `stream` is
  // called on the audio thread and must not block. False, with LastError saying why,
  // when no audio output can be had.
  bool PlayStream(uint32_t rate, TSoundStream stream);
  // Ends any sound at once: when it returns the image is no longer read. May also be
  // called from another thread, to end a Play that waits for its sound.
  void Stop() override;
  // Whether `image` is the image playing now.
  bool PlaysImage(const uint8_t* image) const override;
  // Device 0 reports separate left and right volumes; there is no other device.
  bool GetDevCaps(uint32_t deviceId, TDeviceCaps& caps) override;
  // The volume word of device 0 (left gain in the low 16 bits); full volume,
  // 0xFFFFFFFF, until set. Works without an audio device.
  bool GetVolume(uint32_t deviceId, uint32_t& word) override;
  // Sets the gains of device 0 for every sample played from now on.
  void SetVolume(uint32_t deviceId, uint32_t word) override;

  // Starts SDL's audio when it has not started yet. False, with LastError saying
  // why, when it cannot.
  bool Available();
  // Why SDL's audio could not start, the device could not be opened or was lost,
  // or the last image was refused; empty after a play start that went well. When no
  // sound server or device can be reached it says so in words a user can act on:
  // which of SDL's drivers were tried, what each answered, and what to check.
  const std::string& LastError() const { return FLastError; }
  // True once the open device has been lost (the sound server went away, the card
  // was unplugged): the sound is then stopped, the device closed and LastError says
  // what happened. Stays true until the next Play, which opens a device anew. Meant
  // to be asked now and then (a few times a second) while a sound plays; may be
  // asked from another thread while a Play waits for its sound, which it then ends.
  // The call that finds the loss waits while SDL ends the device's thread: up to two
  // device buffers, under a second.
  bool DeviceLost();
  // Waits until every frame handed to the device so far has been heard (the
  // device's and the sound server's buffers have played out), so that closing the
  // device or ending the process cuts nothing. Returns at once with no device open;
  // a device that stops taking buffers holds the caller about a second at most.
  void Drain();
  // True while the sound started last still has frames to hand to the device
  // (a looping sound: until it is stopped).
  bool Playing() const;
  // Frames of the image handed to the device since the last play start.
  uint64_t FramesPlayed() const;
  // How long a frame handed to the device takes to be heard at most: one device
  // buffer. Zero while no device is open.
  std::chrono::milliseconds BufferTime() const;
  // Shapes every frame from now on, before the volume, frame 0 being the first frame
  // of the last play start (gain, fades); nullptr for none. Not owned: it must
  // outlive its use here.
  void SetShaper(TOutputShaper* shaper);
  // Sample rate the device is open at; 0 while none is open.
  uint32_t DeviceRate() const { return FDeviceRate; }

  // How long a stopped sound takes to fade to silence, 0..100 milliseconds; 0 (the
  // default) ends it at once. Takes effect at the next stop.
  void SetStopFade(int milliseconds);
  // Whether the fade of a stopped sound still has frames to hand to the device.
  bool FadingOut() const;
  // Gives the device up while nothing plays: it opens again at the next play. Waits
  // for a stopped sound's fade to have been handed over first. Does nothing while a
  // sound plays.
  void Release();
  // Whether an audio device is open.
  bool DeviceOpen() const { return FDevice != 0; }

  // Time over which a gain moves from 0 to full scale (or back).
  static constexpr int kGainRampMilliseconds = 20;

 private:
  // SDL's audio callback; `self` is the output.
  static void Callback(void* self, uint8_t* stream, int length);
  void Render(int16_t* out, size_t frames);
  // One frame of the image at the current position, scaled by the current gains.
  void ImageFrame(const uint8_t* data, size_t position, int32_t& left, int32_t& right) const;
  // Moves the current gains one frame's step toward the volume word.
  void StepGains();
  // Copies the frames that would have followed into the fade (FMutex held).
  void BeginFade();
  bool OpenDevice(uint32_t rate);
  void CloseDevice();
  // Why no device can be had, found by trying SDL's drivers one by one at `rate`;
  // SDL's audio is shut down afterwards.
  std::string NoAudioMessage(uint32_t rate);

  const TSdlLibrary* FSdl = nullptr;  // loaded by Available
  bool FSdlStarted = false;
  std::atomic<uint32_t> FDevice{0};  // SDL's device id, 0 while none is open
  std::atomic<bool> FLost{false};  // the device open last was lost
  uint32_t FDeviceRate = 0;
  uint32_t FBufferFrames = 0;
  std::string FLastError;

  // Shared with SDL's audio thread; held while the callback reads the image.
  mutable std::mutex FMutex;
  std::condition_variable FEnded;
  const uint8_t* FImage = nullptr;  // null while nothing plays
  TSoundStream FStream;  // what plays instead of an image, while it plays
  TWaveFormat FFormat;
  size_t FPosition = 0;  // next frame to hand over
  bool FLooping = false;
  uint64_t FFramesPlayed = 0;
  uint64_t FGeneration = 0;  // counts play starts and stops
  uint32_t FVolume = 0xFFFFFFFFu;
  TOutputShaper* FShaper = nullptr;
  uint32_t FGain[2] = {0xFFFFu, 0xFFFFu};  // the gains applied now: FVolume's, or on the way there
  int FStopFadeMilliseconds = 0;
  std::vector<int16_t> FFade;  // the fading frames of a stopped sound, left and right
  size_t FFadePosition = 0;    // next of them to hand over
  uint64_t FCallbacks = 0;     // buffers handed to the device
  uint64_t FFadeEndCallback = 0;  // the buffer that took the fade's last frames
};
