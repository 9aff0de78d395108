#include "sitting/StartUp.h"

#include <QTimer>

#include "desktop/Desktop.h"
#include "safety/PhotosensitivityWarning.h"
#include "sitting/CommandLine.h"
#include "sitting/FullScreen.h"
#include "sitting/Preferences.h"
#include "sitting/PresetFile.h"
#include "sitting/Sitting.h"
#include "window/Unit1.h"

QStringList StartSitting(TSitting& sitting, const TCommandLine& line) {
  Tfm1& window = sitting.Window();
  TPreferencesRead read = ReadPreferences(sitting.PreferencesFile());
  QStringList problems = read.Problems;
  TPreferences chosen = read.Values;
  ApplyCommandLine(line, chosen);
  if (!chosen.Preset.isEmpty()) {
    QString error;
    if (!LoadPresetFile(chosen.Preset, window.tz1, error)) problems << error + "; the built-in tone is used";
  }
  // Before the window shows and before any pattern can start: the warning, until it
  // has been answered.
  const TFlashingAtStart flashing = ChooseFlashingAtStart(read.Values.WarningAccepted, read.Values.ReducedFlashing,
                                                          line.ReducedFlashing, window.Services().AskPhotosensitivity);
  window.SetReducedFlashing(flashing.Reduced);
  if (flashing.Remember) {
    QString error;
    if (!WriteFlashingChoice(flashing.Reduced, sitting.PreferencesFile(), &error))
      problems << error + "; the photosensitivity warning will come again at the next start";
  }
  if (chosen.Volume) sitting.SetVolume(*chosen.Volume);
  if (chosen.SessionVolume) sitting.SetSessionVolume(*chosen.SessionVolume);
  sitting.SetFadeSeconds(chosen.FadeSeconds);
  sitting.SetQuitAtEnd(chosen.QuitAtEnd);
  sitting.SetKeepScreenOn(chosen.KeepScreenOn);
  if (chosen.TimerMinutes > 0) sitting.SetTimerMinutes(chosen.TimerMinutes);
  // The session after the timer: its length sets the timer when it starts.
  if (!chosen.Session.isEmpty()) {
    QString error;
    if (!sitting.ChooseSession(chosen.Session, error))
      problems << QString("the session %1 cannot be played; no session is chosen:\n%2").arg(Quoted(chosen.Session), error);
  }
  Ui::Tfm1& ui = window.Controls();
  if (line.Speed) {
    // A speed given for this start wins over a session's pace.
    sitting.SetSessionPaceOff(true);
    ui.tbSpeed->setValue(*line.Speed);
  }

  // Placed at the centre first, so that leaving the maximised state finds it there.
  CentreOnScreen(window);
  // The window manager gives the window its size some time after the show.
  sitting.Settle().Begin();
  if (chosen.FullScreen) {
    sitting.FullScreen().Set(true);
  } else {
    ShowMaximised(window);
  }
  // The sound first: a pattern's run holds on to control until it ends.
  if (line.Sound) QTimer::singleShot(0, &window, [&ui] { ui.btnSnd->click(); });
  if (line.Pattern) {
    QPushButton* start[] = {ui.btnCom, ui.btnAlpha, ui.btnTm};
    QPushButton* button = start[static_cast<int>(*line.Pattern)];
    // Centred on the window's final size: once it has settled.
    QTimer::singleShot(0, button, [&sitting, button] { sitting.StartPattern(button); });
  }
  return problems;
}
