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
#include <QTemporaryDir>
#include <QTest>

#include "DiskCapture.h"
#include "RecordingFile.h"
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

// A session with an audio layer plays the recording's own samples through the device
// (at 0 dB and the session's volume of 100 %, within the dither); Sound Off pauses it
// and Sound On resumes it from the frame it paused at, without a click: the output's
// level glides from the session's to the tone's under the pause's fade.
TEST_F(SessionSdlTest, ARecordingPlaysItsOwnSamplesAndResumesWhereItPaused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::vector<int16_t> recorded =
      WriteRecording(dir.filePath("voice.flac").toStdString(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 6, 440, 0.5);
  const QString file = dir.filePath("voice.zsession");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("title Voice\nlength 0:06\nlayer voice audio file voice.flac level 0\n");
  out.close();
  QString error;
  ASSERT_TRUE(sitting->ChooseSession(file, error)) << error.toStdString();
  auto playUntil = [this](uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (output->FramesPlayed() < frames && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
      QCoreApplication::processEvents();
    }
    ASSERT_GE(output->FramesPlayed(), frames) << "the device took too few frames";
  };
  QPushButton* sound = window->findChild<QPushButton*>("btnSnd");
  QTest::mouseClick(sound, Qt::LeftButton);
  ASSERT_EQ(window->SoundOn(), 1) << output->LastError();
  playUntil(48000);
  QTest::mouseClick(sound, Qt::LeftButton);
  ASSERT_EQ(window->SoundOn(), 0);
  // The pause's fade is handed over (the stream then ends by itself).
  for (int k = 0; k < 50; ++k) {
    std::this_thread::sleep_for(2ms);
    QCoreApplication::processEvents();
  }
  const size_t paused = static_cast<size_t>(std::llround(sitting->Session().Position() * 48000));
  EXPECT_GT(paused, 48000u);
  QTest::mouseClick(sound, Qt::LeftButton);
  ASSERT_EQ(window->SoundOn(), 1) << output->LastError();
  playUntil(48000);  // counted from the resume
  const std::vector<int16_t> heard = Capture();

  // Before the pause: the file's frames from 10 ms in (past the recording's edge) to
  // the fade, each within two steps of the 16-bit sample (the dither and the volume).
  const size_t fade = 240;  // the 5 ms of the pause's fade
  ASSERT_GT(paused, fade + 960);
  const size_t start = FindFrames(heard, 0, recorded, 480, 480, 2);
  ASSERT_NE(start, SIZE_MAX) << "the recording's first frames are not heard";
  EXPECT_EQ(FindFrames(heard, start, recorded, 480, paused - fade - 480, 2), start)
      << "the frames before the pause are not the file's";
  // After it: the frame it paused at comes next, and the rest follows from it.
  const size_t pausedAt = start + paused - 480;  // where the frame it paused at would be heard
  const size_t resumed = FindFrames(heard, pausedAt, recorded, paused + fade, 24000, 2);
  ASSERT_NE(resumed, SIZE_MAX) << "the recording does not go on from where it paused";
  for (int channel : {0, 1}) {
    SCOPED_TRACE(channel);
    const std::vector<int16_t> ear = ChannelOf(heard, channel);
    const std::vector<int16_t> own = ChannelOf(recorded, channel);
    const int ownStep = LargestStep(own, 0, own.size());
    EXPECT_GT(ownStep, 400);
    // A fade of 5 ms over a sine at -6 dB adds a little to its steps; a click adds thousands.
    EXPECT_LE(LargestStep(ear, 0, resumed + 24000), ownStep * 21 / 20) << "a click at the pause or the resume";
  }
}

#endif
