#include "Sitting.h"

#include <algorithm>
#include <vector>

#include <QGuiApplication>
#include <QPushButton>
#include <QTimer>

#include "ContextMenu.h"
#include "FullScreen.h"
#include "KeyBindings.h"
#include "PreferencesDialog.h"
#include "SoundOutput.h"
#include "Unit1.h"

namespace {

// How long after the tone went off the sound output may give up its device.
constexpr int kReleaseDelay = 500;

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
}

TSitting::~TSitting() {
  // The menu, the keys and the dialog act on the sitting: they go first.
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
}

int TSitting::Volume() const { return FWindow.tz1.LeftVolume(); }

void TSitting::ApplyLevel() {
  TZTone& tone = FWindow.tz1;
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
  FTimer.SetFadeTime(std::chrono::seconds(std::clamp(seconds, 0, kMaxFadeSeconds)));
}

void TSitting::MoveSpeed(int step) {
  QSlider* speed = FWindow.Controls().tbSpeed;
  if (!speed->isEnabled()) return;
  speed->triggerAction(step < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
}

void TSitting::EndSitting() {
  FTimerMinutes = 0;
  FWindow.SilenceTone();
  // The output's level goes back to the user's for the next switch-on.
  FFadeLevel = 1.0;
  ApplyLevel();
  ReleaseSoundSoon();
  if (FWindow.RunDepth() > 0) FWindow.btnStopClick();
  if (FQuitAtEnd) FWindow.btnExitClick();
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
  SetFadeSeconds(after.FadeSeconds);
  SetQuitAtEnd(after.QuitAtEnd);
  if (after.TimerMinutes != before.TimerMinutes) SetTimerMinutes(after.TimerMinutes);
}
