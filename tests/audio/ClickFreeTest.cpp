// Click-free output, heard through SDL's disk driver: a stop fades out from a copy
// of what would have come next, a volume change moves the gain over a few
// milliseconds, and the device is given up while nothing plays.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "SdlSoundOutput.h"
#include "TestImages.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLooping = sndAsync | sndMemory | sndLoop;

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

// A sine of `hertz` at `amplitude`, a whole number of periods long, stereo 16-bit.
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

class ClickFreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "somnivex-clickfree-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    FFile = FDir + "/capture.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", FFile.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    output = std::make_unique<TSdlSoundOutput>();
  }
  void TearDown() override {
    output.reset();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::vector<TFrame> Capture() {
    output.reset();
    std::ifstream in(FFile, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<TFrame> frames(bytes.size() / sizeof(TFrame));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(TFrame));
    return frames;
  }
  void WaitForFrames(uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output->FramesPlayed() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(output->FramesPlayed(), count) << "the device took no samples";
  }

  std::unique_ptr<TSdlSoundOutput> output;

 private:
  std::string FDir, FFile;
};

size_t FirstSound(const std::vector<TFrame>& frames) {
  size_t i = 0;
  while (i < frames.size() && frames[i].Silent()) ++i;
  return i;
}

}  // namespace

// A stop with a fade: the sound goes on from where it stood for the fade time, never
// stepping more than the sine itself does, then silence. The image is overwritten
// and freed right after Stop, and none of that shows.
TEST_F(ClickFreeTest, AStopFadesOutFromACopy) {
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
TEST_F(ClickFreeTest, AVolumeChangeIsRamped) {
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
TEST_F(ClickFreeTest, ReleaseClosesTheDeviceUntilTheNextPlay) {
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
}

// A new sound started while the last one fades: the fade goes on under it.
TEST_F(ClickFreeTest, APlayDuringAFadeSoundsWithIt) {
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
