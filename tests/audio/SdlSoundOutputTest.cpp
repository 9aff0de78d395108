// The SDL output, heard through SDL's disk driver: every buffer SDL takes from the
// output lands in a file, which is compared with the image afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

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
  EXPECT_EQ(output->DeviceRate(), 44100u);
  output->Play(b.data(), b.size(), kLooping);
  EXPECT_EQ(output->DeviceRate(), 96000u);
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
  EXPECT_NE(output->LastError().find("cannot open"), std::string::npos) << output->LastError();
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
