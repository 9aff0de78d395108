// The sound switch of the real window through the SDL output, heard with SDL's disk
// driver: what the device receives is the preset's tone at 20 % on each channel, and
// switching off ends it.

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

#include "DiskCapture.h"
#include "SdlSoundOutput.h"
#include "sitting/Sitting.h"
#include "window/Unit1.h"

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
    output = std::make_unique<TSdlSoundOutput>();
    SetCurrentSoundOutput(output.get());
  }
  void TearDown() override {
    sitting.reset();
    window.reset();
    SetCurrentSoundOutput(nullptr);
    output.reset();
  }

  void WaitForFrames(uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (output->FramesPlayed() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(output->FramesPlayed(), count) << "the device took no samples";
  }

  // Closes the output (the driver closes its file) and returns what it wrote.
  std::vector<TFrame> Capture() {
    sitting.reset();
    window.reset();
    SetCurrentSoundOutput(nullptr);
    output.reset();
    const std::vector<char> bytes = FCapture.Bytes();
    std::vector<TFrame> frames(bytes.size() / sizeof(TFrame));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(TFrame));
    return frames;
  }

  std::unique_ptr<TSdlSoundOutput> output;
  std::unique_ptr<Tfm1> window;
  std::unique_ptr<TSitting> sitting;  // goes before the window it drives

 private:
  TDiskCapture FCapture{"somnivex-app"};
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


// The sitting through the SDL output as the program wires it: the tone's stop fades
// out without a click, a volume change while it plays is ramped, the device is given
// up after Sound Off and taken again at Sound On, and an output that cannot play
// turns the switch back.

namespace {

// The program's stop fade.
constexpr int kProgramFade = 5;

// Largest difference between neighbours of `s`, going round from its end to its start.
int OwnLargestStep(const std::vector<int>& s) {
  int largest = std::abs(s.front() - s.back());
  for (size_t k = 1; k < s.size(); ++k) largest = std::max(largest, std::abs(s[k] - s[k - 1]));
  return largest;
}

int LargestStep(const std::vector<TFrame>& c, size_t from, size_t to) {
  int largest = 0;
  for (size_t k = std::max<size_t>(from, 1); k < to && k < c.size(); ++k)
    largest = std::max({largest, std::abs(c[k].left - c[k - 1].left), std::abs(c[k].right - c[k - 1].right)});
  return largest;
}

// Where the capture's frame 0 of the tone lies: the tone starts with a silence of its own.
size_t ToneStart(const std::vector<TFrame>& c, const std::vector<int>& tone) {
  size_t first = 0;
  while (first < c.size() && c[first] == TFrame{}) ++first;
  size_t own = 0;
  while (own < tone.size() && tone[own] == 0) ++own;
  EXPECT_GE(first, own);
  return first - own;
}

}  // namespace

class SdlSittingTest : public SdlSoundTest {
 protected:
  // A new output with `fade` and a window, wired as the program wires them, with SDL's
  // `driver` (the disk driver writes the capture).
  void Begin(int fade, const char* driver = "disk") {
    sitting.reset();
    window.reset();
    SetCurrentSoundOutput(nullptr);
    output.reset();
    setenv("SDL_AUDIODRIVER", driver, 1);
    output = std::make_unique<TSdlSoundOutput>();
    output->SetStopFade(fade);
    SetCurrentSoundOutput(output.get());
    window = std::make_unique<Tfm1>();
    sitting = std::make_unique<TSitting>(*window);
    TWindowServices& s = window->Services();
    s.Terminate = [] {};
    s.Tell = [this](const QString& text) { told << text; };
    s.SoundProblem = [this] { return output->LastError(); };
    s.ReleaseSound = [this] { output->Release(); };
    window->show();
  }

  QPushButton* Switch() { return window->findChild<QPushButton*>("btnSnd"); }
  void Click() { QTest::mouseClick(Switch(), Qt::LeftButton); }

  // The image's samples, scaled as the output scales them at `gain`.
  std::vector<int> ToneAt(uint32_t gain) {
    const uint8_t* image = window->tz1.GetDataBuffer();
    EXPECT_NE(image, nullptr);
    std::vector<int> samples(768000 / 2);
    for (size_t k = 0; image && k < samples.size(); ++k) {
      int16_t s;
      std::memcpy(&s, image + 44 + 2 * k, 2);
      samples[k] = static_cast<int>(static_cast<int64_t>(s) * gain / 65535);
    }
    return samples;
  }

  // The capture, and the silence that follows once the device has gone.
  std::vector<TFrame> CaptureAndSilence() {
    std::vector<TFrame> frames = Capture();
    frames.push_back(TFrame{});
    return frames;
  }

  QStringList told;
};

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
    std::vector<TFrame> captured = CaptureAndSilence();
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
  sitting->SetVolume(80);
  const uint64_t changed = output->FramesPlayed();
  WaitForFrames(changed + 20000);
  const std::vector<int> loud = ToneAt(80 * 65535 / 100);
  const std::vector<int> quiet = ToneAt(20 * 65535 / 100);
  Click();
  const uint64_t played = output->FramesPlayed();
  std::vector<TFrame> captured = CaptureAndSilence();
  const int own = OwnLargestStep(loud);
  // A gain step at 96000 frames a second: 65535 in 20 ms is 34 a frame.
  EXPECT_LE(LargestStep(captured, 0, captured.size()), own + 32767 * 34 / 65535 + 1);
  // The last third of a second before the stop is at the new level: louder than the
  // tone can ever be at the old one. (Its own peak there depends on where in its four
  // seconds the stop falls, so it is not compared with the tone's overall peak.)
  const size_t stop = ToneStart(captured, quiet) + played;
  ASSERT_LE(stop, captured.size());
  int peak = 0;
  for (size_t k = stop > 30000 ? stop - 30000 : 0; k < stop; ++k) peak = std::max(peak, std::abs(captured[k].left));
  EXPECT_GT(peak, 2 * *std::max_element(quiet.begin(), quiet.end()));
  EXPECT_GT(played, changed);
}

// After Sound Off the device goes within a second; Sound On takes it again.
TEST_F(SdlSittingTest, SoundOffGivesUpTheDevice) {
  Begin(kProgramFade, "dummy");
  Click();
  EXPECT_TRUE(output->DeviceOpen());
  Click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !output->DeviceOpen(); }, 3000));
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
  Begin(kProgramFade, "no-such-driver");
  Click();
  EXPECT_EQ(Switch()->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].startsWith("No sound can be played: ")) << told[0].toStdString();
  EXPECT_TRUE(told[0].endsWith(".") && !told[0].endsWith("..")) << "one full stop: " << told[0].toStdString();
  Click();
  EXPECT_EQ(told.size(), 1) << "told once";
}

#endif
