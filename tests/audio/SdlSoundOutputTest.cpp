// The SDL output, heard through SDL's disk driver: every buffer SDL takes from the
// output lands in a file, which is compared with the image afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SdlSoundOutput.h"
#include "TestImages.h"
#include "ZTone.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kOnce = sndMemory;
constexpr uint32_t kInBackground = sndAsync | sndMemory;
constexpr uint32_t kLooping = sndAsync | sndMemory | sndLoop;

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "somnivex-audio-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// An output whose device is SDL's disk driver writing to a fresh file.
class TDiskCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = MakeTempDir();
    ASSERT_FALSE(FDir.empty());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    // One millisecond a buffer instead of the buffer's own length: fast tests.
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    NewOutput();
  }

  // Replaces the output with a new one writing to a new file.
  void NewOutput() {
    output.reset();
    FFile = FDir + "/capture-" + std::to_string(++FCount) + ".raw";
    setenv("SDL_DISKAUDIOFILE", FFile.c_str(), 1);
    output = std::make_unique<TSdlSoundOutput>();
  }
  void TearDown() override {
    output.reset();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  // Ends the output (so the driver closes its file) and returns what it wrote.
  std::vector<TFrame> Capture() {
    output.reset();
    std::ifstream in(FFile, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<TFrame> frames(bytes.size() / sizeof(TFrame));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(TFrame));
    return frames;
  }

  // Waits until at least `count` frames of the current sound went to the device.
  void WaitForFrames(uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output->FramesPlayed() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(output->FramesPlayed(), count) << "the device took no samples";
  }

  std::unique_ptr<TSdlSoundOutput> output;

 private:
  std::string FDir;
  std::string FFile;
  int FCount = 0;
};

size_t FirstSound(const std::vector<TFrame>& frames) {
  size_t i = 0;
  while (i < frames.size() && frames[i].Silent()) ++i;
  return i;
}

// Checks that `captured` from `start` holds `count` frames of `expected` repeated
// from its first frame, and silence after them (and before them, unless another
// sound comes first).
void ExpectSound(const std::vector<TFrame>& captured, size_t start, const std::vector<TFrame>& expected,
                 uint64_t count, bool silenceBefore = true) {
  ASSERT_FALSE(expected.empty());
  ASSERT_GE(captured.size(), start + count) << "the capture ends early";
  for (size_t i = 0; silenceBefore && i < start; ++i) ASSERT_TRUE(captured[i].Silent()) << "frame " << i;
  for (uint64_t k = 0; k < count; ++k) {
    const TFrame& want = expected[k % expected.size()];
    const TFrame& got = captured[start + k];
    ASSERT_EQ(got, want) << "sound frame " << k << " (image frame " << k % expected.size() << "): got "
                         << got.left << "/" << got.right << ", want " << want.left << "/" << want.right;
  }
  for (size_t i = start + count; i < captured.size(); ++i)
    ASSERT_TRUE(captured[i].Silent()) << "sound after its end, frame " << i - start;
}

// Samples none of whose frames is silent, so the start of the sound shows.
std::vector<int> Ramp(TImageFormat f, int frames) {
  std::vector<int> samples;
  for (int k = 0; k < frames; ++k) {
    for (int c = 0; c < f.channels; ++c) {
      if (f.bits == 8) {
        int v = 1 + (k * 7 + c * 100) % 254;
        samples.push_back(v == 128 ? 127 : v);
      } else {
        samples.push_back((c ? -1 : 1) * (1 + (k * 131) % 32000));
      }
    }
  }
  return samples;
}

struct TLoopCase {
  const char* name;
  TImageFormat format;
  int frames;
  size_t extra;  // bytes of a partial frame at the end of the data
};

void PrintTo(const TLoopCase& c, std::ostream* os) { *os << c.name; }

class TLoopFormats : public TDiskCapture, public ::testing::WithParamInterface<TLoopCase> {};

}  // namespace

// A looping image comes back frame 0 right after its last frame, in every format;
// a partial last frame is never played, nor the bytes after the data.
TEST_P(TLoopFormats, LoopWrapsExactlyWithNoGap) {
  const TLoopCase& c = GetParam();
  std::vector<int> samples = Ramp(c.format, c.frames);
  std::vector<uint8_t> image = MakeImage(c.format, samples, c.extra);
  output->Play(image.data(), image.size(), kLooping);
  ASSERT_EQ(output->LastError(), "");
  EXPECT_TRUE(output->Playing());
  WaitForFrames(3 * c.frames + c.frames / 2);
  output->Stop();
  EXPECT_FALSE(output->Playing());
  uint64_t played = output->FramesPlayed();
  std::vector<TFrame> captured = Capture();
  ExpectSound(captured, FirstSound(captured), ExpectedFrames(c.format, samples), played);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TLoopFormats,
    ::testing::Values(TLoopCase{"Stereo16Bit96000", {2, 16, 96000}, 1000, 0},
                      TLoopCase{"Mono16BitOddSize", {1, 16, 44100}, 777, 1},
                      TLoopCase{"Stereo16BitPartialFrame", {2, 16, 44100}, 501, 3},
                      TLoopCase{"Mono8Bit", {1, 8, 44100}, 999, 0},
                      TLoopCase{"Stereo8BitOddSize", {2, 8, 8000}, 300, 1},
                      TLoopCase{"OneFrame", {1, 16, 44100}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TDiskCapture, EightBitSamplesAreWidenedExactly) {
  const TImageFormat f{2, 8, 44100};
  // Left: the extremes, the midpoint and its neighbours; right the same reversed.
  const std::vector<int> samples = {255, 0, 0, 255, 128, 127, 129, 1, 1, 129, 127, 128};
  const std::vector<TFrame> want = {{32512, -32768}, {-32768, 32512}, {0, -256}, {256, -32512}, {-32512, 256},
                                    {-256, 0}};
  ASSERT_EQ(ExpectedFrames(f, samples), want);
  std::vector<uint8_t> image = MakeImage(f, samples);
  output->Play(image.data(), image.size(), kInBackground);
  WaitForFrames(want.size());
  std::vector<TFrame> captured = Capture();
  ExpectSound(captured, FirstSound(captured), want, want.size());
}

TEST_F(TDiskCapture, GainsScaleEachChannel) {
  struct TCase {
    const char* what;
    TImageFormat format;
    uint32_t word;
    std::vector<int> samples;
    std::vector<TFrame> want;
  };
  const TCase cases[] = {
      // Left at 0x3333 (a fifth, truncated toward zero), right untouched at 0xFFFF.
      {"stereo 0x3333/0xFFFF", {2, 16, 44100}, 0xFFFF3333u,
       {32767, 32767, -32768, -32768, 7, 7, -7, -7, 12345, -12345, -1, -1, 4, 5},
       {{6553, 32767}, {-6553, -32768}, {1, 7}, {-1, -7}, {2469, -12345}, {0, -1}, {0, 5}}},
      // A mono sample goes to both channels, each with its own gain.
      {"mono 0xFFFF/0", {1, 16, 44100}, 0x0000FFFFu, {32767, -32768, 1000}, {{32767, 0}, {-32768, 0}, {1000, 0}}},
      {"mono 8-bit 0x8000/0x3333", {1, 8, 44100}, 0x33338000u, {255, 0, 129},
       {{16256, 6502}, {-16384, -6553}, {128, 51}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    NewOutput();
    output->SetVolume(0, c.word);
    uint32_t word = 0;
    ASSERT_TRUE(output->GetVolume(0, word));
    EXPECT_EQ(word, c.word);
    std::vector<uint8_t> image = MakeImage(c.format, c.samples);
    output->Play(image.data(), image.size(), kOnce);
    EXPECT_EQ(output->FramesPlayed(), c.want.size());
    std::vector<TFrame> captured = Capture();
    ExpectSound(captured, FirstSound(captured), c.want, c.want.size());
  }
}

TEST_F(TDiskCapture, FullVolumeLeavesSamplesUnchanged) {
  uint32_t word = 0;
  ASSERT_TRUE(output->GetVolume(0, word));
  EXPECT_EQ(word, 0xFFFFFFFFu) << "the output starts at full volume";
  TDeviceCaps caps;
  ASSERT_TRUE(output->GetDevCaps(0, caps));
  EXPECT_TRUE(caps.Support & wcLRVolume);
  EXPECT_FALSE(output->GetDevCaps(1, caps)) << "there is only device 0";
  EXPECT_FALSE(output->GetVolume(1, word));

  const TImageFormat f{2, 16, 44100};
  std::vector<int> samples;
  for (int s = -32768; s <= 32767; s += 257) samples.push_back(s == 0 ? 1 : s);
  samples.push_back(32767);
  if (samples.size() % 2) samples.push_back(-1);
  samples[0] = 32767;
  std::vector<uint8_t> image = MakeImage(f, samples);
  output->Play(image.data(), image.size(), kOnce);
  std::vector<TFrame> captured = Capture();
  std::vector<TFrame> want = ExpectedFrames(f, samples);
  ExpectSound(captured, FirstSound(captured), want, want.size());
}

// A play without sndAsync returns once the whole image has gone to the device: the
// output is destroyed right after, and still every frame is in the capture.
TEST_F(TDiskCapture, PlayingOnceReturnsWhenPlayed) {
  const TImageFormat f{1, 16, 44100};
  std::vector<int> samples = Ramp(f, 4410);  // 100 ms
  std::vector<uint8_t> image = MakeImage(f, samples);
  output->Play(image.data(), image.size(), kOnce);
  EXPECT_FALSE(output->Playing());
  EXPECT_EQ(output->FramesPlayed(), 4410u);
  std::vector<TFrame> captured = Capture();
  ExpectSound(captured, FirstSound(captured), ExpectedFrames(f, samples), samples.size());
}

TEST_F(TDiskCapture, PlayingOnceInTheBackgroundEndsByItself) {
  const TImageFormat f{2, 16, 96000};
  std::vector<int> samples = Ramp(f, 3000);
  std::vector<uint8_t> image = MakeImage(f, samples, 2);
  output->Play(image.data(), image.size(), kInBackground);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (output->Playing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(output->Playing());
  EXPECT_EQ(output->FramesPlayed(), 3000u);
  std::vector<TFrame> captured = Capture();
  ExpectSound(captured, FirstSound(captured), ExpectedFrames(f, samples), 3000);
}

// After Stop the image is not read again: it is overwritten and then freed while
// the device goes on, and neither shows in the capture (nor, in the sanitizer
// build, as a read of freed memory).
TEST_F(TDiskCapture, StopEndsTheSoundAndTheImageIsFreeAtOnce) {
  const TImageFormat f{2, 16, 44100};
  std::vector<int> samples = Ramp(f, 600);
  auto image = std::make_unique<std::vector<uint8_t>>(MakeImage(f, samples));
  output->Play(image->data(), image->size(), kLooping);
  WaitForFrames(2000);
  output->Stop();
  uint64_t played = output->FramesPlayed();
  std::fill(image->begin() + 44, image->end(), 0x77);
  image.reset();
  std::this_thread::sleep_for(30ms);  // the device goes on taking buffers
  EXPECT_EQ(output->FramesPlayed(), played);
  std::vector<TFrame> captured = Capture();
  ExpectSound(captured, FirstSound(captured), ExpectedFrames(f, samples), played);
}

// Each play start ends the sound before it: the capture holds the first image up to
// some frame, then the second from its frame 0, and nothing of the first again.
TEST_F(TDiskCapture, ASecondPlayReplacesTheFirst) {
  const TImageFormat f{2, 16, 44100};
  std::vector<int> first = Ramp(f, 500);
  std::vector<int> second = Ramp(f, 333);
  for (int& s : second) s = -s;  // first has left > 0, second left < 0
  std::vector<uint8_t> a = MakeImage(f, first), b = MakeImage(f, second);
  output->Play(a.data(), a.size(), kLooping);
  WaitForFrames(1200);
  output->Play(b.data(), b.size(), kLooping);
  WaitForFrames(1000);
  output->Stop();
  uint64_t playedSecond = output->FramesPlayed();
  std::vector<TFrame> captured = Capture();
  std::vector<TFrame> wantFirst = ExpectedFrames(f, first);
  size_t start = FirstSound(captured);
  size_t k = 0;
  while (start + k < captured.size() && captured[start + k].left > 0) {
    ASSERT_EQ(captured[start + k], wantFirst[k % wantFirst.size()]) << "first sound, frame " << k;
    ++k;
  }
  EXPECT_GE(k, 1200u);
  ExpectSound(captured, start + k, ExpectedFrames(f, second), playedSecond, false);
}

TEST_F(TDiskCapture, ARateChangeReopensTheDevice) {
  std::vector<int> lo = Ramp({1, 16, 44100}, 400), hi = Ramp({1, 16, 96000}, 700);
  std::vector<uint8_t> a = MakeImage({1, 16, 44100}, lo), b = MakeImage({1, 16, 96000}, hi);
  output->Play(a.data(), a.size(), kOnce);
  EXPECT_EQ(output->FramesPlayed(), 400u);
  EXPECT_EQ(output->DeviceRate(), 44100u) << output->LastError();
  // A buffer that outlasts a busy moment of the machine: a tenth of a second or more.
  EXPECT_GE(output->BufferTime(), 100ms);
  output->Play(b.data(), b.size(), kLooping);
  EXPECT_EQ(output->DeviceRate(), 96000u);
  EXPECT_GE(output->BufferTime(), 100ms);
  WaitForFrames(2000);
  output->Stop();
  uint64_t played = output->FramesPlayed();
  // The disk driver starts a new file when the device is opened again.
  std::vector<TFrame> captured = Capture();
  ExpectSound(captured, FirstSound(captured), ExpectedFrames({1, 16, 96000}, hi), played);
}

// A bad image plays nothing, says why, and ends what played before; the output
// goes on playing good images afterwards.
TEST_F(TDiskCapture, ABadImageIsRefusedSafely) {
  const TImageFormat f{1, 16, 44100};
  std::vector<int> samples = Ramp(f, 300);
  std::vector<uint8_t> good = MakeImage(f, samples);
  output->Play(good.data(), good.size(), kLooping);
  WaitForFrames(600);

  // The data chunk claims more than the buffer holds; the block has no byte more.
  std::vector<uint8_t> spoilt = good;
  spoilt[40] = 0xFF;
  spoilt[41] = 0xFF;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[spoilt.size()]);
  std::memcpy(exact.get(), spoilt.data(), spoilt.size());
  output->Play(exact.get(), spoilt.size(), kLooping);
  EXPECT_NE(output->LastError().find("data chunk"), std::string::npos) << output->LastError();
  EXPECT_FALSE(output->Playing()) << "the sound before is ended";
  output->Play(exact.get(), 30, kOnce);
  EXPECT_FALSE(output->LastError().empty());
  output->Play(nullptr, 0, kOnce);
  EXPECT_FALSE(output->LastError().empty());
  output->Play(good.data(), good.size(), sndAsync);
  EXPECT_NE(output->LastError().find("memory"), std::string::npos) << "a file name is not an image";
  EXPECT_FALSE(output->Playing());

  output->Play(good.data(), good.size(), kOnce);
  EXPECT_EQ(output->LastError(), "");
  EXPECT_EQ(output->FramesPlayed(), 300u);
}

TEST_F(TDiskCapture, AnImageWithoutFramesPlaysNothing) {
  std::vector<uint8_t> image = MakeImage({2, 16, 44100}, {}, 3);
  output->Play(image.data(), image.size(), kLooping);
  EXPECT_EQ(output->LastError(), "");
  EXPECT_FALSE(output->Playing());
  output->Play(image.data(), image.size(), kOnce);  // returns at once
  EXPECT_EQ(output->FramesPlayed(), 0u);
}

// Stop from another thread ends a play that waits for its sound.
TEST_F(TDiskCapture, StopFromAnotherThreadEndsAWaitingPlay) {
  setenv("SDL_DISKAUDIODELAY", "20", 1);  // about real time: the image lasts 2 s
  NewOutput();
  const TImageFormat f{1, 16, 44100};
  std::vector<uint8_t> image = MakeImage(f, Ramp(f, 88200));
  std::thread stopper([&] {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output->FramesPlayed() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    output->Stop();
  });
  output->Play(image.data(), image.size(), kOnce);
  stopper.join();
  EXPECT_LT(output->FramesPlayed(), 88200u);
  EXPECT_FALSE(output->Playing());
}

TEST_F(TDiskCapture, TheComponentPlaysThroughTheOutput) {
  TSoundOutput* before = SetCurrentSoundOutput(output.get());
  {
    TZTone tone;
    uint32_t word = 0;
    ASSERT_TRUE(output->GetVolume(0, word));
    EXPECT_EQ(word, 0xFFFFFFFFu);
    tone.SetLeftVolume(20);
    ASSERT_TRUE(output->GetVolume(0, word));
    EXPECT_EQ(word, 0xFFFF3333u);

    tone.SetAsync(false);  // 100 ms at 96000: 9600 frames, returning when played
    tone.Play();
    EXPECT_EQ(output->LastError(), "");
    EXPECT_EQ(output->FramesPlayed(), 9600u);
    EXPECT_TRUE(tone.Idle());

    tone.SetLoop(true);
    tone.PlayMod();
    EXPECT_FALSE(tone.Idle());
    WaitForFrames(2 * 9600 + 1);
    EXPECT_TRUE(output->Playing());
    tone.Stop();
    EXPECT_FALSE(output->Playing());
  }
  SetCurrentSoundOutput(before);
}

TEST_F(TDiskCapture, ADeviceThatCannotOpenPlaysNothingAndSaysWhy) {
  output.reset();
  setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/capture.raw", 1);
  output = std::make_unique<TSdlSoundOutput>();
  EXPECT_TRUE(output->Available());
  std::vector<uint8_t> image = MakeImage({1, 16, 44100}, Ramp({1, 16, 44100}, 100));
  output->Play(image.data(), image.size(), kOnce);
  EXPECT_EQ(output->LastError().rfind("no sound server or audio device could be reached. Tried SDL's disk writer (", 0), 0u)
      << output->LastError();
  EXPECT_NE(output->LastError().find("/nonexistent-folder/capture.raw"), std::string::npos) << output->LastError();
  EXPECT_FALSE(output->Playing());
  output->Play(image.data(), image.size(), kLooping);
  EXPECT_FALSE(output->Playing());
  output->Stop();
}

TEST(SdlSoundOutput, WithoutAudioNothingPlaysNothingCrashesAndTheReasonIsKnown) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  TSdlSoundOutput output;
  EXPECT_FALSE(output.Available());
  EXPECT_FALSE(output.LastError().empty());

  uint32_t word = 0;
  ASSERT_TRUE(output.GetVolume(0, word));
  EXPECT_EQ(word, 0xFFFFFFFFu);
  output.SetVolume(0, 0x12345678u);
  ASSERT_TRUE(output.GetVolume(0, word));
  EXPECT_EQ(word, 0x12345678u);

  std::vector<uint8_t> image = MakeImage({1, 16, 44100}, std::vector<int>(44100, 1000));
  output.Play(image.data(), image.size(), kOnce);  // a second's sound: returns at once
  EXPECT_FALSE(output.Playing());
  EXPECT_FALSE(output.LastError().empty());
  output.Stop();

  // The component behaves as with any output: flags and idleness as asked.
  TSoundOutput* before = SetCurrentSoundOutput(&output);
  {
    TZTone tone;
    tone.SetLoop(true);
    tone.PlayMod();
    EXPECT_FALSE(tone.Idle());
    tone.Stop();
    EXPECT_TRUE(tone.Idle());
    tone.SetLoop(false);
    tone.SetAsync(false);
    tone.Play();
    EXPECT_TRUE(tone.Idle());
  }
  SetCurrentSoundOutput(before);
}

// Click-free output: a stop fades out from a copy of what would have come next, a
// volume change moves the gain over a few milliseconds, and the device is given up
// while nothing plays.

namespace {

// The largest difference between two neighbouring frames on either channel, over
// frames [from, to) of `frames` (and the pair that ends at `from`).
int LargestStep(const std::vector<TFrame>& frames, size_t from, size_t to) {
  int largest = 0;
  for (size_t k = std::max<size_t>(from, 1); k < to && k < frames.size(); ++k) {
    largest = std::max(largest, std::abs(frames[k].left - frames[k - 1].left));
    largest = std::max(largest, std::abs(frames[k].right - frames[k - 1].right));
  }
  return largest;
}

// A sine of `hertz` at `amplitude`, a whole number of periods long, stereo 16-bit,
// the right channel the left one inverted.
std::vector<int> Sine(int rate, int hertz, int amplitude, int periods) {
  std::vector<int> samples;
  const int frames = rate / hertz * periods;
  for (int k = 0; k < frames; ++k) {
    int s = static_cast<int>(std::lround(amplitude * std::sin(2 * M_PI * hertz * k / rate)));
    samples.push_back(s);
    samples.push_back(-s);
  }
  return samples;
}

}  // namespace

// A stop with a fade: the sound goes on from where it stood for the fade time, never
// stepping more than the sine itself does, then silence. The image is overwritten
// and freed right after Stop, and none of that shows.
TEST_F(TDiskCapture, AStopFadesOutFromACopy) {
  const TImageFormat f{2, 16, 44100};
  const std::vector<int> samples = Sine(44100, 441, 20000, 3);  // starts at 0: the first sound is frame 1
  auto image = std::make_unique<std::vector<uint8_t>>(MakeImage(f, samples));
  output->SetStopFade(5);
  output->Play(image->data(), image->size(), kLooping);
  WaitForFrames(1037);
  output->Stop();
  const uint64_t played = output->FramesPlayed();
  std::fill(image->begin() + 44, image->end(), 0x77);
  image.reset();
  EXPECT_FALSE(output->Playing());
  std::vector<TFrame> captured = Capture();

  const std::vector<TFrame> want = ExpectedFrames(f, samples);
  const size_t start = FirstSound(captured) - 1;
  ASSERT_GE(captured.size(), start + played + 220);
  for (uint64_t k = 0; k < played; ++k)
    ASSERT_EQ(captured[start + k], want[k % want.size()]) << "frame " << k << " before the stop";
  const int own = LargestStep(want, 0, want.size());
  const size_t stop = start + played;
  EXPECT_LE(LargestStep(captured, stop, stop + 220), own);
  // The fade follows the wave it cuts short: its first frame is the next one, barely lowered.
  const TFrame next = want[played % want.size()];
  EXPECT_NEAR(captured[stop].left, next.left, 2);
  EXPECT_NEAR(captured[stop].right, next.right, 2);
  // 5 ms at 44100: 220 frames of fade, then silence.
  for (size_t k = stop + 220; k < captured.size(); ++k) ASSERT_TRUE(captured[k].Silent()) << "frame " << k - stop;
}

// A volume change while a sound plays moves the gain over a few milliseconds: the
// level of a constant signal climbs one small step a frame.
TEST_F(TDiskCapture, AVolumeChangeIsRamped) {
  const TImageFormat f{1, 16, 44100};
  const std::vector<int> samples(441, 30000);
  std::vector<uint8_t> image = MakeImage(f, samples);
  output->SetVolume(0, 0x33333333u);
  output->Play(image.data(), image.size(), kLooping);
  WaitForFrames(2000);
  output->SetVolume(0, 0xFFFF0000u);  // left down to nothing, right up to full
  WaitForFrames(output->FramesPlayed() + 4000);
  output->Stop();
  std::vector<TFrame> captured = Capture();
  const size_t start = FirstSound(captured);
  ASSERT_LT(start, captured.size());
  const int16_t low = static_cast<int16_t>(30000 * 0x3333 / 65535);
  EXPECT_EQ(captured[start], (TFrame{low, low})) << "a sound starts at its level, without a ramp";
  // Where the change begins, and where both channels have arrived.
  size_t from = start;
  while (from < captured.size() && captured[from] == TFrame{low, low}) ++from;
  size_t to = from;
  while (to < captured.size() && !(captured[to] == TFrame{0, 30000})) ++to;
  ASSERT_LT(to, captured.size()) << "the new level was never reached";
  // Full scale takes 20 ms (882 frames); 0.8 of it about 706, at most 74 of gain a frame.
  EXPECT_GE(to - from, 700u);
  EXPECT_LE(to - from, 720u);
  EXPECT_LE(LargestStep(captured, from, to + 1), 30000 * 75 / 65535 + 1);
  for (size_t k = from + 1; k <= to; ++k) {
    ASSERT_LE(captured[k].left, captured[k - 1].left) << k - from;
    ASSERT_GE(captured[k].right, captured[k - 1].right) << k - from;
  }
}

// The device is given up while nothing plays, and opened again by the next play.
TEST_F(TDiskCapture, ReleaseClosesTheDeviceUntilTheNextPlay) {
  const TImageFormat f{1, 16, 44100};
  std::vector<uint8_t> image = MakeImage(f, std::vector<int>(441, 1000));
  output->SetStopFade(5);
  output->Release();  // nothing open: nothing to do
  EXPECT_FALSE(output->DeviceOpen());
  output->Play(image.data(), image.size(), kLooping);
  EXPECT_TRUE(output->DeviceOpen());
  output->Release();
  EXPECT_TRUE(output->DeviceOpen()) << "a playing sound keeps its device";
  WaitForFrames(1000);
  output->Stop();
  output->Release();
  EXPECT_FALSE(output->DeviceOpen());
  EXPECT_FALSE(output->FadingOut()) << "the fade went out before the device closed";
  EXPECT_EQ(output->DeviceRate(), 0u);
  output->Play(image.data(), image.size(), kLooping);
  EXPECT_TRUE(output->DeviceOpen());
  EXPECT_EQ(output->LastError(), "");
  WaitForFrames(500);
  EXPECT_TRUE(output->Playing());
  output->Stop();  // before the image goes
}

// A new sound started while the last one fades: the fade goes on under it.
TEST_F(TDiskCapture, APlayDuringAFadeSoundsWithIt) {
  const TImageFormat f{1, 16, 44100};
  std::vector<uint8_t> loud = MakeImage(f, std::vector<int>(441, 8000));
  std::vector<uint8_t> quiet = MakeImage(f, std::vector<int>(441, 100));
  output->SetStopFade(5);
  output->Play(loud.data(), loud.size(), kLooping);
  WaitForFrames(1000);
  output->Play(quiet.data(), quiet.size(), kLooping);
  WaitForFrames(1000);
  output->Stop();
  std::vector<TFrame> captured = Capture();
  size_t k = FirstSound(captured);
  while (k < captured.size() && captured[k].left == 8000) ++k;
  ASSERT_LT(k + 220, captured.size());
  // Loud fading to nothing over quiet: never below the quiet level, never a jump.
  for (size_t i = k; i < k + 220; ++i) EXPECT_GE(captured[i].left, 100);
  EXPECT_LE(LargestStep(captured, k, k + 221), 8000 * 4 / 220);
  EXPECT_EQ(captured[k + 221].left, 100);
}

// Without a sound server or a device, the reason names the drivers tried, what each
// answered and what to check, in words; the choice made in SDL_AUDIODRIVER is
// tried alone and named.
TEST(SdlSoundOutput, WithoutAnyAudioTheMessageSaysWhatWasTriedAndWhatToCheck) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  struct TCase {
    const char* driver;
    std::vector<std::string> says;
  };
  const TCase cases[] = {
      {"pulseaudio", {"Tried PulseAudio (no server reached", "set to 'pulseaudio'"}},
      {"no-such-driver", {"Tried no-such-driver (not one of SDL's drivers, which are ", "pulseaudio", "set to 'no-such-driver'"}},
      {"disk", {"Tried SDL's disk writer (no device: ", "/no-folder/out.raw", "set to 'disk'"}},
      {"no-such-driver,pulseaudio", {"Tried no-such-driver (not one of", "; PulseAudio (no server reached"}},
  };
  // No server to be found: not the user's, not one started on demand.
  setenv("PULSE_SERVER", ("unix:" + dir + "/no-server").c_str(), 1);
  setenv("SDL_DISKAUDIOFILE", (dir + "/no-folder/out.raw").c_str(), 1);
  const std::vector<uint8_t> image = MakeImage({1, 16, 44100}, std::vector<int>(100, 1000));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.driver);
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    TSdlSoundOutput output;
    output.Play(image.data(), image.size(), kLooping);
    EXPECT_FALSE(output.Playing());
    const std::string& message = output.LastError();
    EXPECT_EQ(message.rfind("no sound server or audio device could be reached. Tried ", 0), 0u) << message;
    for (const std::string& words : c.says) EXPECT_NE(message.find(words), std::string::npos) << words << "\n" << message;
    for (const char* check : {"`pactl info`", "a sound card is present", "the audio group", "SDL_AUDIODRIVER"})
      EXPECT_NE(message.find(check), std::string::npos) << check << "\n" << message;
    // The output stays usable: asking again gives the same answer, nothing crashes.
    output.Play(image.data(), image.size(), kOnce);
    EXPECT_EQ(output.LastError(), message);
  }
  unsetenv("PULSE_SERVER");
  std::filesystem::remove_all(dir);
}

// The sound server going away while the tone plays: a private PulseAudio server
// (its own runtime folder and socket, a null sink) is started, played to, and
// killed.
class TPulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::system("command -v pulseaudio >/dev/null 2>&1") != 0) GTEST_SKIP() << "pulseaudio is not installed";
    FDir = MakeTempDir();
    ASSERT_FALSE(FDir.empty());
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) FOldRuntimeDir = old;
    setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (FDir + "/pulse").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + Socket()).c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  }
  void TearDown() override {
    StopServer();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_RUNTIME_PATH");
    if (FOldRuntimeDir.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", FOldRuntimeDir.c_str(), 1);
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
  }

  std::string Socket() const { return FDir + "/native"; }

  // Starts the server and waits for its socket.
  void StartServer() {
    std::filesystem::remove(Socket());
    FServer = fork();
    ASSERT_GE(FServer, 0);
    if (FServer == 0) {
      const std::string socketModule = "module-native-protocol-unix socket=" + Socket();
      freopen("/dev/null", "w", stdout);
      freopen((FDir + "/server.log").c_str(), "a", stderr);
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=false",
             "--use-pid-file=no", "-L", "module-null-sink", "-L", socketModule.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(Socket()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(Socket())) << "the server did not start";
  }
  void StopServer() {
    if (FServer <= 0) return;
    kill(FServer, SIGKILL);
    waitpid(FServer, nullptr, 0);
    FServer = -1;
  }

  // Waits until `output` has handed frames past `count` over.
  static void WaitForFrames(TSdlSoundOutput& output, uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (output.FramesPlayed() <= count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_GT(output.FramesPlayed(), count) << "the server took no samples";
  }

 private:
  std::string FDir;
  std::string FOldRuntimeDir;
  pid_t FServer = -1;
};

TEST_F(TPulseServer, ALostServerIsNoticedAndTheNextPlayOpensAnew) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const TImageFormat f{2, 16, 44100};
  const std::vector<uint8_t> image = MakeImage(f, Sine(44100, 441, 8000, 10));
  TSdlSoundOutput output;
  output.SetStopFade(5);
  output.Play(image.data(), image.size(), kLooping);
  ASSERT_EQ(output.LastError(), "");
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(output, 0));
  EXPECT_FALSE(output.DeviceLost());

  StopServer();
  // Asked as a program would ask now and then: noticed within two seconds.
  const auto killed = std::chrono::steady_clock::now();
  while (!output.DeviceLost() && std::chrono::steady_clock::now() - killed < 2s) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(output.DeviceLost()) << "not noticed within two seconds";
  EXPECT_TRUE(output.DeviceLost()) << "it stays lost until the next play";
  EXPECT_FALSE(output.Playing());
  EXPECT_FALSE(output.DeviceOpen());
  EXPECT_FALSE(output.FadingOut());
  EXPECT_EQ(output.LastError().rfind("the sound stopped: the sound server or audio device went away (PulseAudio). ", 0), 0u)
      << output.LastError();
  EXPECT_NE(output.LastError().find("`pactl info`"), std::string::npos) << output.LastError();
  output.Stop();
  output.Release();

  // With the server gone a play says so; with it back, a play opens a new device.
  output.Play(image.data(), image.size(), kLooping);
  EXPECT_FALSE(output.Playing());
  EXPECT_NE(output.LastError().find("Tried PulseAudio (no server reached"), std::string::npos) << output.LastError();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  output.Play(image.data(), image.size(), kLooping);
  ASSERT_EQ(output.LastError(), "");
  EXPECT_FALSE(output.DeviceLost());
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(output, 44100));
  EXPECT_TRUE(output.Playing());
  output.Stop();
}
