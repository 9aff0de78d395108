// The sound switch of the real window through the SDL output, heard with SDL's disk
// driver: what the device receives is the preset's tone at 20 % on each channel, and
// switching off ends it.

#if SOMNIVEX_SDL_AUDIO

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <QPushButton>
#include <QTest>

#include "SdlSoundOutput.h"
#include "Unit1.h"

namespace {

using namespace std::chrono_literals;

// One frame as SDL receives it: signed 16-bit left and right.
struct TFrame {
  int16_t left = 0;
  int16_t right = 0;
  bool operator==(const TFrame&) const = default;
};

}  // namespace

class SdlSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "somnivex-app-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    FFile = FDir + "/capture.raw";
    FSavedDriver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", FFile.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);  // a millisecond a buffer: faster than real time
    output = std::make_unique<TSdlSoundOutput>();
    SetCurrentSoundOutput(output.get());
  }
  void TearDown() override {
    window.reset();
    SetCurrentSoundOutput(nullptr);
    output.reset();
    if (FSavedDriver.empty()) {
      unsetenv("SDL_AUDIODRIVER");
    } else {
      setenv("SDL_AUDIODRIVER", FSavedDriver.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  void WaitForFrames(uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (output->FramesPlayed() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(output->FramesPlayed(), count) << "the device took no samples";
  }

  // Closes the output (the driver closes its file) and returns what it wrote.
  std::vector<TFrame> Capture() {
    window.reset();
    SetCurrentSoundOutput(nullptr);
    output.reset();
    std::ifstream in(FFile, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<TFrame> frames(bytes.size() / sizeof(TFrame));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(TFrame));
    return frames;
  }

  std::unique_ptr<TSdlSoundOutput> output;
  std::unique_ptr<Tfm1> window;

 private:
  std::string FDir, FFile, FSavedDriver;
};

TEST_F(SdlSoundTest, TheSwitchPlaysThePresetAtTwentyPerCent) {
  window = std::make_unique<Tfm1>();
  window->Services().Terminate = [] {};
  // The window exists: the output stands at 20 % on both channels.
  uint32_t word = 0;
  ASSERT_TRUE(output->GetVolume(0, word));
  EXPECT_EQ(word, 0x33333333u);

  auto* button = window->findChild<QPushButton*>("btnSnd");
  window->show();
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(button->text(), "Sound Off");
  EXPECT_TRUE(output->LastError().empty()) << output->LastError();
  EXPECT_EQ(output->DeviceRate(), 96000u);

  // The image's samples, before the window (and its image) goes.
  const uint8_t* image = window->tz1.GetDataBuffer();
  ASSERT_NE(image, nullptr);
  TWaveHeader header;
  std::memcpy(&header, image, sizeof header);
  ASSERT_EQ(header.DataSize, 768000u);
  std::vector<int16_t> samples(header.DataSize / 2);
  std::memcpy(samples.data(), image + 44, header.DataSize);

  // A little more than once round, to hear the loop join without a gap.
  const uint64_t round = samples.size();
  WaitForFrames(round + 5000);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(button->text(), "Sound On");
  const uint64_t played = output->FramesPlayed();
  std::this_thread::sleep_for(30ms);  // the device goes on taking buffers: silence
  EXPECT_EQ(output->FramesPlayed(), played);
  EXPECT_FALSE(output->Playing());

  std::vector<TFrame> captured = Capture();
  size_t start = 0;
  while (start < captured.size() && captured[start] == TFrame{}) ++start;
  // The shaped tone starts with silence of its own: find the image's first sound.
  size_t firstSound = 0;
  while (firstSound < samples.size() && samples[firstSound] * 13107 / 65535 == 0) ++firstSound;
  ASSERT_LT(firstSound, samples.size());
  ASSERT_GE(start, firstSound);
  start -= firstSound;
  ASSERT_GE(captured.size(), start + played);
  for (uint64_t k = 0; k < played; ++k) {
    int s = samples[k % round];
    int16_t want = static_cast<int16_t>(s * 13107 / 65535);
    ASSERT_EQ(captured[start + k], (TFrame{want, want})) << "frame " << k << " of the sound";
  }
  for (size_t k = start + played; k < captured.size(); ++k)
    ASSERT_EQ(captured[k], TFrame{}) << "sound after switching off, frame " << k - start;
}

#endif
