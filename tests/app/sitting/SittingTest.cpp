// A whole sitting: the volume, the timer with its fade-out ending in silence and a
// black window, the sound switch when nothing can play, the Preferences dialog and
// the start-up that applies the remembered choices and the options.

#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>

#include "MainWindowPreset.h"
#include "StoredForm.h"
#include "WindowFixture.h"
#include "sitting/FullScreen.h"
#include "sitting/Preferences.h"
#include "sitting/PreferencesDialog.h"
#include "sitting/StartUp.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class SittingTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    sitting->SetPreferencesFile(dir.filePath("Somnivex/Somnivex.conf"));
    window->Services().Tell = [this](const QString& text) { told << text; };
    sitting->Timer().SetClock([this] { return now; });
  }
  // Moves the fake clock and lets the timer look at it.
  void Advance(milliseconds by) {
    now += by;
    sitting->Timer().Tick();
  }
  uint32_t LastWord() const { return output->VolumeWrites().back(); }

  QTemporaryDir dir;
  QStringList told;
  milliseconds now{5000};
};

}  // namespace

// A volume change while the tone plays goes to the output at once, for both channels,
// and the tone is not started again.
TEST_F(SittingTest, AVolumeChangeReachesThePlayingTone) {
  Click("btnSnd");
  const size_t plays = output->Calls(TOutputCall::Play).size();
  for (auto [percent, word] : {std::pair{100, 0xFFFFFFFFu}, {35, 0x59995999u}, {0, 0u}, {20, 0x33333333u}}) {
    sitting->SetVolume(percent);
    EXPECT_EQ(sitting->Volume(), percent);
    EXPECT_EQ(LastWord(), word) << percent;
  }
  EXPECT_EQ(output->Calls(TOutputCall::Play).size(), plays);
  sitting->SetVolume(140);
  EXPECT_EQ(sitting->Volume(), 100);
}

// The timer runs out during a run with the tone on: the tone fades, stops, the run
// stops as Stop stops it, the window is black and stays.
TEST_F(SittingTest, TheTimerEndsInSilenceAndABlackWindow) {
  sitting->SetFadeSeconds(10);
  Click("btnSnd");
  sitting->SetTimerMinutes(30);
  std::vector<uint32_t> fade;
  Speed()->setValue(4);
  onEvents = [&](int k) {
    if (k == 2) Advance(std::chrono::minutes(30) - milliseconds(1));
    if (k == 3) {
      EXPECT_FALSE(sitting->Timer().FadingOut());
      Advance(milliseconds(1));  // the fade begins
    }
    if (k >= 4 && k <= 6) Advance(seconds(4));  // 4 s, 8 s, then past the end
    if (k >= 3 && k <= 5) fade.push_back(LastWord());
  };
  Click("btnTm");
  // Full level, then 60 % and 20 % of it; the component's own levels stay.
  EXPECT_EQ(fade, (std::vector<uint32_t>{0x33333333u, 0x1EB81EB8u, 0x0A3D0A3Du}));
  EXPECT_EQ(window->tz1.LeftVolume(), 20);
  EXPECT_EQ(window->RunDepth(), 0);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_TRUE(window->tz1.Idle());
  EXPECT_EQ(output->calls.back().kind, TOutputCall::SetVolume) << "the level back for the next switch-on";
  EXPECT_EQ(LastWord(), 0x33333333u);
  EXPECT_EQ(Speed()->value(), 10);
  EXPECT_FALSE(Button("btnStop")->isEnabled());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, TStep::Fill);
  EXPECT_EQ(log.back().brush, clBlack);
  EXPECT_EQ(terminations, 0);
  EXPECT_FALSE(sitting->Timer().Active());
  EXPECT_EQ(sitting->TimerMinutes(), 0);
}

// With "quit at the end" the program ends once the timer has run out; without a
// fade time the end comes at once.
TEST_F(SittingTest, QuitAtTheEnd) {
  sitting->SetQuitAtEnd(true);
  sitting->SetFadeSeconds(0);
  sitting->SetTimerMinutes(1);
  Advance(seconds(59));
  EXPECT_EQ(terminations, 0);
  Advance(seconds(1));
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(depthAtTermination, std::vector<int>{0});
}

// The timer on its real clock, with a short time: the QTimer drives it to the end.
TEST_F(SittingTest, TheTimerRunsOnItsOwnClock) {
  sitting->Timer().SetClock([] {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  });
  Click("btnSnd");
  sitting->Timer().SetFadeTime(milliseconds(200));
  sitting->Timer().Start(milliseconds(50));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sitting->Timer().Active(); }, 10000));
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  const std::vector<uint32_t> words = output->VolumeWrites();
  // Some lowered levels came between full level and the end.
  EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](uint32_t w) { return w != 0x33333333u && (w & 0xFFFF) < 0x3333; }));
}

// Turning the timer off or setting it again during the fade puts the level back.
TEST_F(SittingTest, ATimerSetAgainDuringTheFadeRestoresTheLevel) {
  Click("btnSnd");
  sitting->SetTimerMinutes(10);
  Advance(std::chrono::minutes(10) + seconds(5));
  EXPECT_EQ(LastWord(), 0x19991999u);
  sitting->SetTimerMinutes(0);
  EXPECT_EQ(LastWord(), 0x33333333u);
  EXPECT_FALSE(sitting->Timer().Active());
  EXPECT_EQ(window->SoundOn(), 1);
}

// When the output cannot play, the switch comes back to "Sound On" and the user is
// told why, once for the same reason.
TEST_F(SittingTest, NoSoundTurnsTheSwitchBackAndSaysWhy) {
  std::string problem = "cannot open an audio device: no server";
  window->Services().SoundProblem = [&] { return problem; };
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_TRUE(window->tz1.Idle());
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains("no server")) << told[0].toStdString();
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(told.size(), 1);

  problem.clear();
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");
  EXPECT_EQ(window->SoundOn(), 1);
}

// After Sound Off the output is let go of its device, unless the tone is on again.
TEST_F(SittingTest, SoundOffReleasesTheDeviceSoon) {
  int releases = 0;
  window->Services().ReleaseSound = [&] { ++releases; };
  Click("btnSnd");
  Click("btnSnd");
  EXPECT_EQ(releases, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return releases == 1; }, 3000));
  Click("btnSnd");
  Click("btnSnd");
  Click("btnSnd");  // on again before the delay is over
  QTest::qWait(700);
  EXPECT_EQ(releases, 1);
}

// The dialog shows what is stored, saves what is confirmed and applies it now.
TEST_F(SittingTest, PreferencesDialogRoundTrip) {
  TPreferences stored;
  stored.FadeSeconds = 30;
  ASSERT_TRUE(WritePreferences(stored, sitting->PreferencesFile()));
  sitting->ShowPreferences();
  auto* dialog = window->findChild<TPreferencesDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->Values(), stored);

  dialog->findChild<QSpinBox*>("volume")->setValue(45);
  dialog->findChild<QSpinBox*>("timerMinutes")->setValue(20);
  dialog->Confirm();
  EXPECT_FALSE(dialog->isVisible());
  TPreferences want = stored;
  want.Volume = 45;
  want.TimerMinutes = 20;
  EXPECT_EQ(ReadPreferences(sitting->PreferencesFile()).Values, want);
  EXPECT_EQ(sitting->Volume(), 45);
  EXPECT_EQ(sitting->TimerMinutes(), 20);
  EXPECT_EQ(sitting->Timer().FadeTime(), seconds(30));

  // A preset that is not a stored tone keeps the dialog open and the file as it was.
  sitting->ShowPreferences();
  QFile bad(dir.filePath("bad.tz1"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a tone\n");
  bad.close();
  TPreferences withPreset = want;
  withPreset.Preset = bad.fileName();
  dialog->SetValues(withPreset);
  dialog->Confirm();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->Problem().contains("bad.tz1")) << dialog->Problem().toStdString();
  EXPECT_EQ(ReadPreferences(sitting->PreferencesFile()).Values, want);
  dialog->hide();
}

// A damaged preferences file: the dialog says so and shows the defaults.
TEST_F(SittingTest, ADamagedFileIsToldAndTheDefaultsShown) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath("Somnivex")));
  QFile file(sitting->PreferencesFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[General]\nvolume=50\n[broken\n\x01\xff=\n");
  file.close();
  sitting->ShowPreferences();
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains("damaged"));
  EXPECT_EQ(window->findChild<TPreferencesDialog*>()->Values(), TPreferences{});
  window->findChild<TPreferencesDialog*>()->hide();
}

// Start-up applies the preferences with the options over them; nothing is saved.
TEST_F(SittingTest, StartUpAppliesPreferencesAndOptions) {
  TRecordingOutput quiet;
  TZTone tone;
  SetUpMainWindowPreset(tone);
  tone.SetFrequency(150);
  QFile preset(dir.filePath("tone.tz1"));
  ASSERT_TRUE(preset.open(QIODevice::WriteOnly));
  preset.write(QByteArray::fromStdString(WriteStoredForm(tone, "tz1")));
  preset.close();

  TPreferences stored;
  stored.Volume = 70;
  stored.TimerMinutes = 45;
  stored.FadeSeconds = 20;
  stored.Preset = preset.fileName();
  ASSERT_TRUE(WritePreferences(stored, sitting->PreferencesFile()));

  TCommandLine line = ParseCommandLine({"--volume", "30", "--fullscreen", "--speed", "3", "--sound"});
  ASSERT_EQ(line.Action, TCommandLine::Run);
  QStringList problems = StartSitting(*sitting, line);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
  EXPECT_EQ(window->tz1.Frequency(), 150);
  EXPECT_EQ(sitting->Volume(), 30);
  EXPECT_EQ(sitting->TimerMinutes(), 45);
  EXPECT_EQ(sitting->Timer().FadeTime(), seconds(20));
  EXPECT_TRUE(sitting->FullScreen().Active());
  EXPECT_EQ(Speed()->value(), 3);
  QApplication::processEvents();
  EXPECT_EQ(window->SoundOn(), 1);
  EXPECT_EQ(ReadPreferences(sitting->PreferencesFile()).Values, stored) << "options are not saved";
  sitting->FullScreen().Set(false);
}

// A stored preset that cannot be read leaves the built-in one, with a message.
TEST_F(SittingTest, AnUnreadablePresetFallsBackToTheBuiltInOne) {
  TPreferences stored;
  stored.Preset = dir.filePath("gone.tz1");
  ASSERT_TRUE(WritePreferences(stored, sitting->PreferencesFile()));
  const size_t calls = output->calls.size();
  QStringList problems = StartSitting(*sitting, TCommandLine{});
  ASSERT_EQ(problems.size(), 1);
  EXPECT_TRUE(problems[0].contains("gone.tz1"));
  EXPECT_TRUE(problems[0].contains("built-in"));
  EXPECT_EQ(window->tz1.Frequency(), 93);
  EXPECT_EQ(sitting->Volume(), 20);
  EXPECT_EQ(output->calls.size(), calls) << "nothing set: the output is not touched";
}
