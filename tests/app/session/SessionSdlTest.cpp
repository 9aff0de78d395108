// A session played by the sound switch through the real SDL output, heard with SDL's
// disk driver: the beat on each channel at a steady point and at a glide's midpoint,
// at the volume the sitting sets.

#if SOMNIVEX_SDL_AUDIO

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QFile>
#include <QPushButton>
#include <QTest>

#include "DiskCapture.h"
#include "SdlSoundOutput.h"
#include "SessionSound.h"
#include "session/SessionPlayer.h"
#include "sitting/Sitting.h"
#include "window/Unit1.h"

namespace {

using namespace std::chrono_literals;

// A binaural beat on 250 Hz: 6 Hz steady for two seconds, gliding to 10 Hz at four.
const char* const kSession =
    "title Disk glide\n"
    "length 0:05\n"
    "layer a binaural carrier 250 beat 6 level -6\n"
    "at 0:02 a.beat 6\n"
    "at 0:04 a.beat 10\n";

}  // namespace

class SessionSdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output = std::make_unique<TSdlSoundOutput>();
    output->SetStopFade(5);
    SetCurrentSoundOutput(output.get());
    streams = std::make_unique<TStreamOutputOf<TSdlSoundOutput>>(*output);
    window = std::make_unique<Tfm1>();
    window->Services().Terminate = [] {};
    window->Services().SoundProblem = [this] { return output->LastError(); };
    sitting = std::make_unique<TSitting>(*window);
    sitting->SetPreferencesFile(QString::fromStdString(FCapture.Dir() + "/Somnivex.conf"));
    sitting->SetSessionOutput(streams.get());
    window->show();
  }
  void TearDown() override { Close(); }
  void Close() {
    sitting.reset();
    window.reset();
    streams.reset();
    SetCurrentSoundOutput(nullptr);
    output.reset();
  }

  QString WriteSession() {
    const QString file = QString::fromStdString(FCapture.Dir() + "/glide.zsession");
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kSession);
    return file;
  }
  // Closes the output (the driver closes its file) and returns what it wrote,
  // interleaved, from the first frame of sound on.
  std::vector<int16_t> Capture() {
    Close();
    const std::vector<char> bytes = FCapture.Bytes();
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // Silence the device was handed before the stream began, if any, goes: the
    // session's sines start at 0 and rise at once.
    size_t first = 0;
    while (first + 1 < samples.size() / 2 && samples[2 * (first + 1)] == 0 && samples[2 * (first + 1) + 1] == 0) ++first;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(2 * first));
    return samples;
  }

  std::unique_ptr<TSdlSoundOutput> output;
  std::unique_ptr<TStreamOutputOf<TSdlSoundOutput>> streams;
  std::unique_ptr<Tfm1> window;
  std::unique_ptr<TSitting> sitting;

 private:
  TDiskCapture FCapture{"somnivex-session"};
};

TEST_F(SessionSdlTest, SoundOnPlaysTheSessionThroughTheDevice) {
  QString error;
  ASSERT_TRUE(sitting->ChooseSession(WriteSession(), error)) << error.toStdString();
  // A session plays at its own volume, not the tone's.
  sitting->SetVolume(20);
  sitting->SetSessionVolume(50);
  QTest::mouseClick(window->findChild<QPushButton*>("btnSnd"), Qt::LeftButton);
  ASSERT_EQ(window->SoundOn(), 1) << output->LastError();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (output->FramesPlayed() < 4 * 48000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_GE(output->FramesPlayed(), 4u * 48000u) << "the device took too few frames";
  const std::vector<int16_t> heard = Capture();
  ASSERT_GE(heard.size(), 2u * 4 * 48000);
  const std::vector<int16_t> left = ChannelOf(heard, 0), right = ChannelOf(heard, 1);
  struct TPoint {
    double at, beat;
  };
  for (TPoint p : {TPoint{1.0, 6.0}, TPoint{3.0, 8.0}}) {
    SCOPED_TRACE(p.at);
    EXPECT_NEAR(ZeroCrossingFrequency(left, p.at - 0.25, 0.5, 48000), 250 - p.beat / 2, 0.1);
    EXPECT_NEAR(ZeroCrossingFrequency(right, p.at - 0.25, 0.5, 48000), 250 + p.beat / 2, 0.1);
  }
  // At the session's volume: -6 dB of full scale, halved.
  int peak = 0;
  for (size_t k = 0; k < 48000; ++k) peak = std::max(peak, std::abs(static_cast<int>(left[k])));
  EXPECT_NEAR(peak, 32767 * 0.501 * 0.5, 200);
}

#endif
