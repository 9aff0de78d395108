#include "sitting/Sitting.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QTimer>

#include "SessionCurve.h"
#include "SoundOutput.h"
#include "session/SessionChoice.h"
#include "session/SessionWindow.h"
#include "sitting/ContextMenu.h"
#include "sitting/FullScreen.h"
#include "sitting/KeyBindings.h"
#include "sitting/PreferencesDialog.h"
#include "window/Unit1.h"

namespace {

// How long after the tone went off the sound output may give up its device.
constexpr int kReleaseDelay = 500;
// How often the speed slider is moved to the session's pace.
constexpr int kPaceInterval = 250;

}  // namespace

TSitting::TSitting(Tfm1& window) : FWindow(window), FSettle(window) {
  // Without a window manager (the offscreen platform) a size asked for is given at once.
  const QString platform = QGuiApplication::platformName();
  FSettle.SetEnabled(platform != "offscreen" && platform != "minimal");
  FPreferencesFile = DefaultPreferencesFile();
  FTimer.Fading = [this](double level) {
    FFadeLevel = level;
    ApplyLevel();
  };
  FTimer.Ended = [this] { EndSitting(); };
  Ui::Tfm1& ui = window.Controls();
  FFullScreen = std::make_unique<TFullScreen>(window, std::vector<QWidget*>{ui.pnl1, ui.btnCom, ui.tbSpeed});
  FFullScreen->StateChanging = [this] { FSettle.Begin(); };
  FKeys = std::make_unique<TKeyBindings>(*this);
  FMenu = std::make_unique<TContextMenu>(*this);
  connect(&window, &Tfm1::SoundSwitchedOff, this, &TSitting::ReleaseSoundSoon);
  connect(&window, &Tfm1::ContextMenuRequested, this, [this](const QPoint& where) { FMenu->Show(where); });

  // The session: played by the sound switch, followed by the timer and the slider.
  connect(&FSession, &TSessionPlayer::Ended, this, &TSitting::EndSitting);
  connect(&FSession, &TSessionPlayer::Failed, this,
          [this](const QString& message) { FWindow.Services().Tell(QString("The session stopped:\n%1").arg(message)); });
  FPaceTick.setInterval(kPaceInterval);
  connect(&FPaceTick, &QTimer::timeout, this, [this] {
    ++FPaceTicks;
    FollowPace();
  });
  // A hand on the slider, or Stop (which puts it back to 10), takes it back from the
  // pace for the rest of the session.
  connect(ui.tbSpeed, &QSlider::valueChanged, this, [this] {
    if (!FSettingPace) FPaceFollows = false;
  });
  connect(ui.btnStop, &QPushButton::clicked, this, [this] { FPaceFollows = false; });
  FSessionWindowTick.setInterval(kSessionWindowInterval);
  connect(&FSessionWindowTick, &QTimer::timeout, this, [this] {
    // Closed: nothing to follow until it shows again.
    if (!FSessionWindow || !FSessionWindow->isVisible()) {
      FSessionWindowTick.stop();
      return;
    }
    FollowInSessionWindow();
  });
}

TSitting::~TSitting() {
  // The menu, the keys and the dialog act on the sitting: they go first; the switch
  // plays the tone again.
  FWindow.SetSoundSource({});
  delete FPreferences;
  FMenu.reset();
  FKeys.reset();
  FFullScreen.reset();
}

void TSitting::SetVolume(int percent) {
  percent = std::clamp(percent, 0, 100);
  FWindow.tz1.SetLeftVolume(static_cast<int16_t>(percent));
  FWindow.tz1.SetRightVolume(static_cast<int16_t>(percent));
  ApplyLevel();
  emit VolumeChanged();
}

int TSitting::Volume() const { return FWindow.tz1.LeftVolume(); }

void TSitting::SetSessionVolume(int percent) {
  FSessionVolume = std::clamp(percent, 0, 100);
  ApplyLevel();
  emit VolumeChanged();
}

void TSitting::SetSoundingVolume(int percent) {
  if (FSession.Chosen())
    SetSessionVolume(percent);
  else
    SetVolume(percent);
}

int TSitting::SoundingVolume() const { return FSession.Chosen() ? FSessionVolume : Volume(); }

void TSitting::ApplyLevel() {
  TZTone& tone = FWindow.tz1;
  if (FSession.Playing()) {
    // A session plays at its own level, the output's gain the session volume; the
    // tone's level comes back when it no longer sounds.
    const auto gain = static_cast<uint32_t>(static_cast<double>(FSessionVolume * 65535 / 100) * std::clamp(FFadeLevel, 0.0, 1.0));
    CurrentSoundOutput().SetVolume(0, gain | gain << 16);
    return;
  }
  if (FFadeLevel >= 1.0) {
    tone.PresetVolume();
    return;
  }
  // The component's levels stay the user's; only the output plays lower.
  auto gain = [this](int percent) {
    return static_cast<uint32_t>(static_cast<double>(percent * 65535 / 100) * std::max(FFadeLevel, 0.0));
  };
  CurrentSoundOutput().SetVolume(0, gain(tone.LeftVolume()) | gain(tone.RightVolume()) << 16);
}

void TSitting::SetTimerMinutes(int minutes) {
  // A timer chosen wins over the session's length for the rest of the session.
  FUserTimer = true;
  EndSessionTimer();
  FTimerMinutes = std::clamp(minutes, 0, kMaxTimerMinutes);
  if (FFadeLevel < 1.0) {
    FFadeLevel = 1.0;
    ApplyLevel();
  }
  if (FTimerMinutes == 0) {
    FTimer.Cancel();
  } else {
    FTimer.Start(std::chrono::minutes(FTimerMinutes));
  }
}

void TSitting::SetFadeSeconds(int seconds) {
  const std::chrono::seconds fade(std::clamp(seconds, 0, kMaxFadeSeconds));
  // While the timer counts the session, the session fades itself out: the choice
  // waits for the timer's next use.
  if (FSessionTimer) {
    FSavedFade = fade;
  } else {
    FTimer.SetFadeTime(fade);
  }
}

void TSitting::MoveSpeed(int step) {
  QSlider* speed = FWindow.Controls().tbSpeed;
  if (!speed->isEnabled()) return;
  speed->triggerAction(step < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
}

void TSitting::EndSitting() {
  FTimerMinutes = 0;
  // Ended by the session itself, or by the timer: the other one ends too.
  FTimer.Cancel();
  EndSessionTimer();
  FPaceTick.stop();
  FWindow.SilenceTone();
  // The Session window says where the session ended, and stays there until it plays again.
  if (FSessionWindow && FSession.Chosen() && FSessionWindow->Session() == FSession.Session())
    FSessionWindow->ShowEnd(FSession.Position());
  if (FSession.Chosen()) {
    // The next Sound On plays the session from its beginning, the pace leading again.
    FSession.Rewind();
    FUserTimer = false;
  }
  // The output's level goes back to the user's for the next switch-on.
  FFadeLevel = 1.0;
  ApplyLevel();
  ReleaseSoundSoon();
  if (FWindow.RunDepth() > 0) FWindow.btnStopClick();
  FPaceFollows = true;
  if (FQuitAtEnd) FWindow.btnExitClick();
}

bool TSitting::ChooseSession(const QString& file, QString& error) {
  const bool on = FWindow.SoundOn() != 0;
  // Read before anything else changes: a session that cannot be read changes nothing.
  // The old session, if any, fades out and stops.
  if (file.isEmpty()) {
    FSession.Clear();
  } else if (!FSession.Load(file, error)) {
    return false;
  }
  // The switch goes off with the old sound, and on again with the new one.
  if (on) FWindow.btnSndClick();
  EndSessionTimer();
  FPaceTick.stop();
  if (file.isEmpty()) {
    FWindow.SetSoundSource({});
  } else {
    FWindow.SetSoundSource({[this] { return StartSession(); }, [this] { PauseSession(); }});
  }
  FUserTimer = false;
  FPaceFollows = true;
  if (on) FWindow.btnSndClick();
  FollowInSessionWindow();
  emit SessionChanged();
  return true;
}

void TSitting::ChooseAndRememberSession(const QString& file) {
  QString error;
  if (!ChooseSession(file, error)) {
    FWindow.Services().Tell(QString("The session cannot be played:\n%1").arg(error));
    return;
  }
  TPreferencesRead read = ReadPreferences(FPreferencesFile);
  QStringList recent = read.Values.RecentSessions;
  if (!file.isEmpty()) {
    // The shipped sessions and the user's own are always offered: not recent ones.
    bool offered = false;
    for (const TSessionEntry& entry : OfferedSessions({}))
      if (QFileInfo(entry.File) == QFileInfo(file)) offered = true;
    if (!offered) recent = WithRecentSession(recent, file);
  }
  QString writeError;
  if (!WriteSessionChoice(file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath(), recent, FPreferencesFile,
                          &writeError))
    FWindow.Services().Tell(writeError + "; the choice holds until the program ends");
}

std::string TSitting::StartSession() {
  const std::string problem = FSession.Start();
  if (!problem.empty()) return problem;
  ApplyLevel();
  if (!FUserTimer) {
    // The timer shows, and ends the sitting at, the session's time left.
    if (!FSessionTimer) FSavedFade = FTimer.FadeTime();
    FSessionTimer = true;
    FTimerMinutes = 0;
    FTimer.SetFadeTime(std::chrono::milliseconds(0));
    if (FFadeLevel < 1.0) {
      FFadeLevel = 1.0;
      ApplyLevel();
    }
    const double left = std::max(0.0, FSession.Length() - FSession.Position());
    FTimer.Start(std::chrono::milliseconds(std::llround(left * 1000.0)));
  }
  FollowPace();
  FPaceTick.start();
  return {};
}

void TSitting::PauseSession() {
  FSession.Pause();
  ApplyLevel();
  FPaceTick.stop();
  // The session's time stands still while it is paused.
  if (FSessionTimer) FTimer.Cancel();
}

void TSitting::FollowPace() {
  if (!PaceFollowsSession() || !FSession.Playing()) return;
  const TSessionSetting* pace = FSession.Session()->Find(-1, "pace");
  if (!pace) return;
  const int value = std::clamp(static_cast<int>(std::lround(TSessionCurve(*pace).Value(FSession.Position()))), 0, 20);
  QSlider* speed = FWindow.Controls().tbSpeed;
  if (speed->value() == value) return;
  FSettingPace = true;
  speed->setValue(value);
  FSettingPace = false;
}

void TSitting::EndSessionTimer() {
  if (!FSessionTimer) return;
  FSessionTimer = false;
  FTimer.Cancel();
  FTimer.SetFadeTime(FSavedFade);
}

void TSitting::ShowSessionWindow() {
  if (!FSessionWindow) {
    FSessionWindow = new TSessionWindow(&FWindow);
    connect(FSessionWindow, &TSessionWindow::ChooseSessionRequested, FMenu.get(), &TContextMenu::AskSessionFile);
    FSessionWindow->SetSession(FSession.Session(), FSession.FileName());
  }
  FollowInSessionWindow();
  FSessionWindow->show();
  FSessionWindow->raise();
  FSessionWindow->activateWindow();
  FSessionWindowTick.start();
}

void TSitting::FollowInSessionWindow() {
  if (!FSessionWindow) return;
  if (FSessionWindow->Session() != FSession.Session())
    FSessionWindow->SetSession(FSession.Session(), FSession.FileName());
  else if (FSessionWindow->Ended() && !FSession.Playing())
    return;
  FSessionWindow->SetPosition(FSession.Position());
}

void TSitting::ReleaseSoundSoon() {
  QTimer::singleShot(kReleaseDelay, this, [this] {
    if (FWindow.SoundOn() == 0 && FWindow.tz1.Idle()) FWindow.Services().ReleaseSound();
  });
}

void TSitting::StartPattern(QPushButton* start) {
  FSettle.WhenSettled([start] { start->click(); });  // does nothing while it is disabled
}

void TSitting::ShowPreferences() {
  if (!FPreferences) {
    FPreferences = new TPreferencesDialog(&FWindow);
    FPreferences->Confirmed = [this](const TPreferences& values, QString& error) {
      const TPreferences before = ReadPreferences(FPreferencesFile).Values;
      if (!WritePreferences(values, FPreferencesFile, &error)) return false;
      ApplyPreferences(before, values);
      return true;
    };
  }
  TPreferencesRead read = ReadPreferences(FPreferencesFile);
  if (!read.Problems.isEmpty()) FWindow.Services().Tell(read.Problems.join("\n"));
  FPreferences->SetValues(read.Values);
  FPreferences->show();
  FPreferences->raise();
  FPreferences->activateWindow();
}

void TSitting::RememberReducedFlashing(bool reduced) {
  FWindow.SetReducedFlashing(reduced);
  QString error;
  if (!WriteFlashingChoice(reduced, FPreferencesFile, &error))
    FWindow.Services().Tell(error + "; the choice holds until the program ends");
}

void TSitting::ApplyPreferences(const TPreferences& before, const TPreferences& after) {
  if (after.ReducedFlashing != before.ReducedFlashing) FWindow.SetReducedFlashing(after.ReducedFlashing);
  if (after.Volume) SetVolume(*after.Volume);
  SetSessionVolume(after.SessionVolume.value_or(100));
  SetFadeSeconds(after.FadeSeconds);
  SetQuitAtEnd(after.QuitAtEnd);
  SetKeepScreenOn(after.KeepScreenOn);
  if (after.TimerMinutes != before.TimerMinutes) SetTimerMinutes(after.TimerMinutes);
  // A session chosen in the dialog plays from now on (the dialog has read it).
  if (after.Session != before.Session) {
    QString error;
    if (!ChooseSession(after.Session, error)) FWindow.Services().Tell(error);
  }
}

void TSitting::SetKeepScreenOn(bool keep) {
  if (keep == FKeepScreenOn) return;
  FKeepScreenOn = keep;
  emit KeepScreenOnChanged();
}

bool TSitting::MoveSessionTo(double seconds) {
  if (!FSession.Chosen()) return false;
  seconds = std::clamp(seconds, 0.0, FSession.Length());
  // A session playing pauses (with its short fade), moves, and plays on from there.
  const bool playing = FWindow.SoundOn() != 0;
  if (playing) PauseSession();
  FSession.MoveTo(seconds);
  if (playing) {
    const std::string problem = StartSession();
    if (!problem.empty()) {
      FWindow.SilenceTone();
      FWindow.Services().Tell(QString("No sound can be played: %1.").arg(QString::fromStdString(problem)));
    }
  }
  FollowInSessionWindow();
  return true;
}
