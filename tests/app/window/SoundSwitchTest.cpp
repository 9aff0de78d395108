// The sound switch and the tone preset of the main window, with a recording sound
// output; and, with SDL's disk driver, what the real output hands to the device.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include "MainWindowPreset.h"
#include "StoredForm.h"
#include "WindowFixture.h"

namespace {

std::vector<TOutputCall::TKind> Kinds(const std::vector<TOutputCall>& calls, size_t from = 0) {
  std::vector<TOutputCall::TKind> kinds;
  for (size_t k = from; k < calls.size(); ++k) kinds.push_back(calls[k].kind);
  return kinds;
}

}  // namespace

class SoundSwitchTest : public WindowTest {};

// The shipped preset is the stored form of a component set up as the preset says.
TEST_F(SoundSwitchTest, ShippedPresetIsTheStoredFormOfThePreset) {
  TRecordingOutput quiet;
  TZTone t;
  SetUpMainWindowPreset(t);
  QFile file(":/somnivex/Unit1.tz1");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), WriteStoredForm(t, "tz1"));
}

TEST_F(SoundSwitchTest, PresetIsLoadedWithTheWindow) {
  const TZTone& t = window->tz1;
  EXPECT_EQ(t.Frequency(), 93);
  EXPECT_EQ(t.Duration(), 4000);
  EXPECT_EQ(t.Attack(), 23);
  EXPECT_EQ(t.Hold(), 20);
  EXPECT_EQ(t.Decay(), 88);
  EXPECT_EQ(t.Sustain(), 84);
  EXPECT_EQ(t.Release(), 49);
  EXPECT_TRUE(t.Loop());
  EXPECT_EQ(t.LeftVolume(), 20);
  EXPECT_EQ(t.RightVolume(), 20);
  EXPECT_FALSE(t.AMUseMultiplier());
  // Slot 3 selected, showing its values.
  EXPECT_EQ(t.AMLevel(), tgAMLevel4);
  EXPECT_EQ(t.AMAmplitude(), 21);
  EXPECT_EQ(t.AMWaveform(), tgSine);
  EXPECT_EQ(t.AMFrequency(), 71.0f);
  const std::array<int16_t, kPartialSlots> amplitudes = {26, 20, 24, 21, 0, 0, 0, 0, 0};
  const std::array<float, kPartialSlots> frequencies = {149, 183, 145, 71, 2.5f, 3, 3.5f, 4, 4.5f};
  EXPECT_EQ(t.AMAmplitudes(), amplitudes);
  EXPECT_EQ(t.AMFrequencies(), frequencies);
  for (TTGWave w : t.AMWaveforms()) EXPECT_EQ(w, tgSine);
  // Not stored: the constructor's values.
  EXPECT_EQ(t.Waveform(), tgSine);
  EXPECT_TRUE(t.Async());
  EXPECT_EQ(t.Resolution(), tg16Bit);
  EXPECT_EQ(t.Quality(), tgHiQ);
  EXPECT_FALSE(t.Stereo());
  EXPECT_FALSE(t.Loading());
}

// Creating the window saves the output's volume and sets full volume; loading the
// preset then writes 20 % to the left channel, then to both.
TEST_F(SoundSwitchTest, VolumeWritesWhenTheWindowIsCreated) {
  using K = TOutputCall::TKind;
  EXPECT_EQ(Kinds(output->calls), std::vector<K>({K::GetDevCaps, K::GetVolume, K::SetVolume, K::SetVolume, K::SetVolume}));
  EXPECT_EQ(output->VolumeWrites(), std::vector<uint32_t>({0xFFFFFFFFu, 0xFFFF3333u, 0x33333333u}));
  EXPECT_TRUE(TZTone::SavedVolumeValid());
  EXPECT_EQ(TZTone::SavedVolume(), 0x80004000u);
}

// First click: "Sound Off", one build, looping play of the shaped image. Second:
// "Sound On", silence. Third: the same image again, without a build.
TEST_F(SoundSwitchTest, SwitchingOnOffAndOnAgain) {
  using K = TOutputCall::TKind;
  size_t before = output->calls.size();
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");
  EXPECT_EQ(window->SoundOn(), 1);
  // The build stops the player before it releases the old image, then the play start.
  EXPECT_EQ(Kinds(output->calls, before), std::vector<K>({K::Stop, K::Stop, K::SetVolume, K::Play}));
  std::vector<TOutputCall> plays = output->Calls(K::Play);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].value, 13u);
  EXPECT_EQ(plays[0].size, 768076u);
  EXPECT_EQ(plays[0].image, window->tz1.GetDataBuffer());
  EXPECT_EQ(output->VolumeWrites().back(), 0x33333333u);
  EXPECT_FALSE(window->tz1.WaveChanged());
  EXPECT_FALSE(window->tz1.EnvelopeChanged());
  EXPECT_TRUE(window->tz1.EnvelopeApplied());
  EXPECT_FALSE(window->tz1.Idle());

  before = output->calls.size();
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_EQ(Kinds(output->calls, before), std::vector<K>({K::Stop}));
  EXPECT_TRUE(window->tz1.Idle());

  before = output->calls.size();
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");
  EXPECT_EQ(Kinds(output->calls, before), std::vector<K>({K::Stop, K::SetVolume, K::Play}));  // no build
  plays = output->Calls(K::Play);
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[1].value, 13u);
  EXPECT_EQ(plays[1].image, plays[0].image);
  EXPECT_EQ(plays[1].copy, plays[0].copy);
}

// The image handed over is the preset's: 4 s of 16-bit mono sound at 96000 per second.
TEST_F(SoundSwitchTest, ThePlayedImageIsThePresetsTone) {
  Click("btnSnd");
  std::vector<TOutputCall> plays = output->Calls(TOutputCall::Play);
  ASSERT_EQ(plays.size(), 1u);
  TWaveHeader header;
  std::memcpy(&header, plays[0].copy.data(), sizeof header);
  EXPECT_EQ(std::string(header.RiffId, 4), "RIFF");
  EXPECT_EQ(header.Channels, 1);
  EXPECT_EQ(header.SamplesPerSec, 96000u);
  EXPECT_EQ(header.BitsPerSample, 16);
  EXPECT_EQ(header.DataSize, 768000u);
}

// Destroying the window stops the tone and writes the saved volume back.
TEST_F(SoundSwitchTest, TheEndStopsTheToneAndRestoresTheVolume) {
  using K = TOutputCall::TKind;
  Click("btnSnd");
  size_t before = output->calls.size();
  sitting.reset();
  window.reset();
  std::vector<K> kinds = Kinds(output->calls, before);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), K::Stop);
  EXPECT_EQ(kinds.back(), K::SetVolume);
  EXPECT_EQ(output->VolumeWrites().back(), 0x80004000u);
  EXPECT_EQ(output->volume, 0x80004000u);
}

// Exit with the tone on: Exit itself leaves the tone alone; the end of the program
// (the window's destruction) stops it and restores the volume.
TEST_F(SoundSwitchTest, ExitWithTheToneOn) {
  Click("btnSnd");
  size_t before = output->calls.size();
  Click("btnExit");
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(output->calls.size(), before);
  sitting.reset();
  window.reset();
  EXPECT_EQ(output->volume, 0x80004000u);
  EXPECT_EQ(output->calls.back().kind, TOutputCall::SetVolume);
}

// A click during an animation is handled at its next event-handling point; the run
// goes on undisturbed.
TEST_F(SoundSwitchTest, ClickDuringAnAnimation) {
  Speed()->setValue(0);
  onEvents = [this](int k) {
    if (k == 3) Click("btnSnd");
    if (k == 6) Click("btnSnd");
    if (k == 8) Click("btnStop");
  };
  Click("btnTm");
  EXPECT_EQ(output->Calls(TOutputCall::Play).size(), 1u);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(Steps(TStep::Ellipse).size(), 8u);
  EXPECT_EQ(window->RunDepth(), 0);
}

// The output loses its device while the tone plays: within two seconds the switch
// shows "Sound On" again, the tone is stopped and the user is told why; the switch then
// works as before. Nothing is asked while the switch is off.
TEST_F(SoundSwitchTest, ALostDeviceTurnsTheSwitchOffWithAMessage) {
  std::string lost;
  int asked = 0;
  QStringList told;
  window->Services().SoundLost = [&] {
    ++asked;
    return lost;
  };
  window->Services().Tell = [&](const QString& text) { told << text; };
  QTest::qWait(Tfm1::kSoundWatchInterval + 200);
  EXPECT_EQ(asked, 0) << "asked while the switch is off";

  Click("btnSnd");
  ASSERT_EQ(window->SoundOn(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked >= 2; }, 5000));
  EXPECT_EQ(window->SoundOn(), 1) << "nothing lost, nothing changes";
  EXPECT_TRUE(told.isEmpty());

  const size_t before = output->calls.size();
  lost = "the sound server went away";
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->SoundOn() == 0; }, 10000));
  // Twice the watch's interval on a quiet machine; a loaded one may be slower.
  EXPECT_LT(since.elapsed(), 8000);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_TRUE(window->tz1.Idle());
  EXPECT_EQ(Kinds(output->calls, before), std::vector<TOutputCall::TKind>({TOutputCall::Stop}));
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0], "The sound stopped: the sound server went away.");

  const int askedWhenOff = asked;
  QTest::qWait(2 * Tfm1::kSoundWatchInterval + 200);
  EXPECT_EQ(asked, askedWhenOff) << "asked again after the switch went off";
  lost.clear();
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");
  EXPECT_EQ(window->SoundOn(), 1);
  Click("btnSnd");
  EXPECT_EQ(window->SoundOn(), 0);
}

// A reason that ends its own sentence gets no second full stop.
TEST_F(SoundSwitchTest, TheNoSoundMessageEndsInOneFullStop) {
  struct TCase {
    const char* problem;
    const char* told;
  };
  const TCase kCases[] = {
      {"no device", "No sound can be played: no device."},
      {"Tried pulse; SDL_AUDIODRIVER can name the driver to use.",
       "No sound can be played: Tried pulse; SDL_AUDIODRIVER can name the driver to use."},
  };
  for (const TCase& c : kCases) {
    QStringList told;
    window->Services().Tell = [&](const QString& text) { told << text; };
    window->Services().SoundProblem = [&] { return std::string(c.problem); };
    Click("btnSnd");
    EXPECT_EQ(window->SoundOn(), 0);
    EXPECT_EQ(told, QStringList{c.told});
  }
}

// The loss is seen during a run too: the timer fires at the run's event points.
TEST_F(SoundSwitchTest, ALostDeviceIsSeenDuringARun) {
  window->Services().SoundLost = [] { return std::string("the card was unplugged"); };
  QStringList told;
  window->Services().Tell = [&](const QString& text) { told << text; };
  window->Services().HandleEvents = [this] { QApplication::processEvents(); };
  Click("btnSnd");
  ASSERT_EQ(window->SoundOn(), 1);
  window->Services().Pause = [this](int) {
    QThread::msleep(5);
    if (window->SoundOn() == 0) window->btnStopClick();
  };
  QTimer::singleShot(20000, window.get(), [this] { window->btnStopClick(); });  // a guard
  Click("btnTm");
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(told, QStringList{"The sound stopped: the card was unplugged."});
}

// An output that cannot be read or asked: the switch toggles as usual, silently.
TEST(SoundSwitchFailureTest, AFailingOutputLeavesTheSwitchWorking) {
  TRecordingOutput output;
  output.volumeReadable = false;
  output.capsReadable = false;
  {
    Tfm1 window;
    window.Services().Terminate = [] {};
    auto* button = window.findChild<QPushButton*>("btnSnd");
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), "Sound Off");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), "Sound On");
  }
  // A volume that could not be read is not written back.
  EXPECT_EQ(output.VolumeWrites().back(), 0x33333333u);
}
