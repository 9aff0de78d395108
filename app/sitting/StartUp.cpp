#include "StartUp.h"

#include <QTimer>

#include "Desktop.h"
#include "FullScreen.h"
#include "PhotosensitivityWarning.h"
#include "Preferences.h"
#include "PresetFile.h"
#include "Unit1.h"

QStringList StartSitting(Tfm1& window, const TCommandLine& line) {
  TPreferencesRead read = ReadPreferences(window.PreferencesFile());
  QStringList problems = read.Problems;
  TPreferences sitting = read.Values;
  ApplyCommandLine(line, sitting);
  if (!sitting.Preset.isEmpty()) {
    QString error;
    if (!LoadPresetFile(sitting.Preset, window.tz1, error)) problems << error + "; the built-in tone is used";
  }
  // Before the window shows and before any pattern can start: the warning, until it
  // has been answered.
  const TFlashingAtStart flashing = ChooseFlashingAtStart(read.Values.WarningAccepted, read.Values.ReducedFlashing,
                                                          line.ReducedFlashing, window.Services().AskPhotosensitivity);
  window.SetReducedFlashing(flashing.Reduced);
  if (flashing.Remember) {
    QString error;
    if (!WriteFlashingChoice(flashing.Reduced, window.PreferencesFile(), &error))
      problems << error + "; the photosensitivity warning will come again at the next start";
  }
  if (sitting.Volume) window.SetVolume(*sitting.Volume);
  window.SetFadeSeconds(sitting.FadeSeconds);
  window.SetQuitAtEnd(sitting.QuitAtEnd);
  if (sitting.TimerMinutes > 0) window.SetTimerMinutes(sitting.TimerMinutes);
  Ui::Tfm1& ui = window.Controls();
  if (line.Speed) ui.tbSpeed->setValue(*line.Speed);

  // Placed at the centre first, so that leaving the maximised state finds it there.
  CentreOnScreen(window);
  if (sitting.FullScreen) {
    window.FullScreen().Set(true);
  } else {
    ShowMaximised(window);
  }
  // The sound first: a pattern's run holds on to control until it ends.
  if (line.Sound) QTimer::singleShot(0, &window, [&ui] { ui.btnSnd->click(); });
  if (line.Pattern) {
    QPushButton* start[] = {ui.btnCom, ui.btnAlpha, ui.btnTm};
    QPushButton* button = start[static_cast<int>(*line.Pattern)];
    QTimer::singleShot(0, button, [button] { button->click(); });
  }
  return problems;
}
