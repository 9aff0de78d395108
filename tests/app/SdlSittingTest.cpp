// The sitting through the real SDL output, as the program wires it: the tone's stop
// fades out without a click, a volume change while it plays is ramped, the device is
// given up after Sound Off and taken again at Sound On, and an output that cannot
// play turns the switch back. Heard with SDL's disk driver.

#if SOMNIVEX_SDL_AUDIO

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include <QPushButton>
#include <QTest>

#include "SdlSoundOutput.h"
#include "Unit1.h"

namespace {

using namespace std::chrono_literals;

struct TSample2 {
  int16_t left = 0;
  int16_t right = 0;
};

// The program's stop fade.
constexpr int kProgramFade = 5;

class SdlSittingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "somnivex-sitting-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    FSavedDriver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
    UseDriver("disk");
  }
  void TearDown() override {
    End();
    if (FSavedDriver.empty()) {
      unsetenv("SDL_AUDIODRIVER");
    } else {
      setenv("SDL_AUDIODRIVER", FSavedDriver.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  void UseDriver(const char* driver) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", (FDir + "/capture.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
  }

  // The output and the window, wired as the program wires them.
  void Begin(int fade) {
    output = std::make_unique<TSdlSoundOutput>();
    output->SetStopFade(fade);
    SetCurrentSoundOutput(output.get());
    window = std::make_unique<Tfm1>();
    TWindowServices& s = window->Services();
    s.Terminate = [] {};
    s.Tell = [this](const QString& text) { told << text; };
    s.SoundProblem = [this] { return output->LastError(); };
    s.ReleaseSound = [this] { output->Release(); };
    window->show();
  }
  void End() {
    window.reset();
    SetCurrentSoundOutput(nullptr);
    output.reset();
  }

  QPushButton* Switch() { return window->findChild<QPushButton*>("btnSnd"); }
  void Click() { QTest::mouseClick(Switch(), Qt::LeftButton); }

  void WaitForFrames(uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (output->FramesPlayed() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(output->FramesPlayed(), count) << "the device took no samples";
  }

  // The image's samples, scaled as the output scales them at `gain`.
  std::vector<int> ToneAt(uint32_t gain) {
    const uint8_t* image = window->tz1.GetDataBuffer();
    EXPECT_NE(image, nullptr);
    std::vector<int> samples(768000 / 2);
    for (size_t k = 0; k < samples.size(); ++k) {
      int16_t s;
      std::memcpy(&s, image + 44 + 2 * k, 2);
      samples[k] = static_cast<int>(static_cast<int64_t>(s) * gain / 65535);
    }
    return samples;
  }

  // Ends everything (the driver closes its file) and returns what it wrote, and the
  // silence that follows once the device has gone.
  std::vector<TSample2> Capture() {
    End();
    std::ifstream in(FDir + "/capture.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<TSample2> frames(bytes.size() / sizeof(TSample2));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(TSample2));
    frames.push_back(TSample2{});
    return frames;
  }

  std::unique_ptr<TSdlSoundOutput> output;
  std::unique_ptr<Tfm1> window;
  QStringList told;

 private:
  std::string FDir, FSavedDriver;
};

// Largest difference between neighbours of `s`, going round from its end to its start.
int OwnLargestStep(const std::vector<int>& s) {
  int largest = std::abs(s.front() - s.back());
  for (size_t k = 1; k < s.size(); ++k) largest = std::max(largest, std::abs(s[k] - s[k - 1]));
  return largest;
}

int LargestStep(const std::vector<TSample2>& c, size_t from, size_t to) {
  int largest = 0;
  for (size_t k = std::max<size_t>(from, 1); k < to && k < c.size(); ++k)
    largest = std::max({largest, std::abs(c[k].left - c[k - 1].left), std::abs(c[k].right - c[k - 1].right)});
  return largest;
}

// Where the capture's frame 0 of the tone lies: the tone starts with a silence of its own.
size_t ToneStart(const std::vector<TSample2>& c, const std::vector<int>& tone) {
  size_t first = 0;
  while (first < c.size() && c[first].left == 0 && c[first].right == 0) ++first;
  size_t own = 0;
  while (own < tone.size() && tone[own] == 0) ++own;
  EXPECT_GE(first, own);
  return first - own;
}

}  // namespace

// Sound Off after more than one round of the preset's tone: with the program's fade
// the stop steps no more than the tone itself does; without it (as the output was)
// the wave is cut. Prints both for the record.
TEST_F(SdlSittingTest, TheStopOfTheToneDoesNotClick) {
  for (int fade : {0, kProgramFade}) {
    SCOPED_TRACE(fade);
    Begin(fade);
    Click();
    ASSERT_EQ(Switch()->text(), "Sound Off");
    const std::vector<int> tone = ToneAt(0x3333);
    WaitForFrames(tone.size() + 12345);
    Click();
    const uint64_t played = output->FramesPlayed();
    const int lastLevel = std::abs(tone[(played - 1) % tone.size()]);
    std::vector<TSample2> captured = Capture();
    const size_t stop = ToneStart(captured, tone) + played;
    ASSERT_GT(captured.size(), stop + (fade > 0 ? 480 : 0)) << "played " << played << ", tone at " << stop - played;
    for (uint64_t k = played - 50; k < played; ++k)
      ASSERT_EQ(captured[stop - played + k].left, tone[k % tone.size()]) << "frame " << k;
    const int own = OwnLargestStep(tone);
    const int atStop = LargestStep(captured, stop, captured.size());
    std::cout << "stop fade " << fade << " ms: largest step at the stop " << atStop << " ("
              << atStop / 32768.0 << " of full scale; cut at a level of " << lastLevel
              << "); the tone's own largest step " << own << " (" << own / 32768.0
              << "); the largest possible cut " << *std::max_element(tone.begin(), tone.end()) << "\n";
    if (fade > 0) {
      EXPECT_LE(atStop, own);
    } else {
      EXPECT_EQ(atStop, lastLevel) << "without a fade the wave ends in one step to 0";
    }
  }
}

// A change of volume while the tone plays reaches it at once and is ramped: no step
// larger than the tone's own at the higher level and one gain step.
TEST_F(SdlSittingTest, AVolumeChangeWhileTheTonePlaysIsRamped) {
  Begin(kProgramFade);
  Click();
  WaitForFrames(20000);
  window->SetVolume(80);
  const uint64_t changed = output->FramesPlayed();
  WaitForFrames(changed + 20000);
  const std::vector<int> loud = ToneAt(80 * 65535 / 100);
  Click();
  const uint64_t played = output->FramesPlayed();
  std::vector<TSample2> captured = Capture();
  const int own = OwnLargestStep(loud);
  // A gain step at 96000 frames a second: 65535 in 20 ms is 34 a frame.
  EXPECT_LE(LargestStep(captured, 0, captured.size()), own + 32767 * 34 / 65535 + 1);
  // The end is at the new level.
  int peak = 0;
  for (size_t k = captured.size() > 30000 ? captured.size() - 30000 : 0; k < captured.size(); ++k)
    peak = std::max(peak, std::abs(captured[k].left));
  EXPECT_GT(peak, *std::max_element(loud.begin(), loud.end()) * 9 / 10);
  EXPECT_GT(played, changed);
}

// After Sound Off the device goes within a second; Sound On takes it again.
TEST_F(SdlSittingTest, SoundOffGivesUpTheDevice) {
  UseDriver("dummy");
  Begin(kProgramFade);
  Click();
  EXPECT_TRUE(output->DeviceOpen());
  Click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !output->DeviceOpen(); }, 1000));
  Click();
  EXPECT_EQ(Switch()->text(), "Sound Off");
  EXPECT_TRUE(output->DeviceOpen());
  EXPECT_EQ(output->LastError(), "");
  WaitForFrames(1000);
  EXPECT_TRUE(output->Playing());
  QTest::qWait(700);
  EXPECT_TRUE(output->DeviceOpen()) << "the tone is on: the device stays";
}

// No audio at all: the switch goes back to "Sound On", and the user is told why.
TEST_F(SdlSittingTest, WithoutAudioTheSwitchGoesBack) {
  UseDriver("no-such-driver");
  Begin(kProgramFade);
  Click();
  EXPECT_EQ(Switch()->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].startsWith("No sound can be played: ")) << told[0].toStdString();
  Click();
  EXPECT_EQ(told.size(), 1) << "told once";
}

#endif
