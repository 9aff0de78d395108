// Somnivex: start-up. The application object, the sound output, the main window with
// its tone component, the hidden About window, then the event loop with the main
// window maximised. The program takes no arguments and reads no configuration.

#include <QApplication>

#include "Desktop.h"
#include "HelpWindow.h"
#include "SoundOutput.h"
#include "Unit1.h"
#include "Unit5.h"

#if SOMNIVEX_SDL_AUDIO
#include "SdlSoundOutput.h"
#endif

namespace {

// Keeps `output` installed as the process's sound output for its own lifetime, and
// puts the silent one back before `output` goes.
class TInstalledOutput {
 public:
  explicit TInstalledOutput(TSoundOutput* output) { SetCurrentSoundOutput(output); }
  ~TInstalledOutput() { SetCurrentSoundOutput(nullptr); }
  TInstalledOutput(const TInstalledOutput&) = delete;
  TInstalledOutput& operator=(const TInstalledOutput&) = delete;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Somnivex");
  QApplication::setDesktopFileName("somnivex");
  // The main window ends the program, whether or not the About window is open.
  QApplication::setQuitOnLastWindowClosed(false);
  SubstituteMissingFonts();

#if SOMNIVEX_SDL_AUDIO
  TSdlSoundOutput sound;
  TInstalledOutput installed(&sound);
#else
  TInstalledOutput installed(nullptr);
#endif

  // Declared after the sound output: the window's tone component writes the saved
  // volume back to it when the window goes.
  Tfm1 fm1;
  TfmAbout fmAbout;
  fm1.SetAboutWindow(&fmAbout);
  // Help, and the About window's link, show the program's own help here.
  THelpWindow help;
  fm1.SetHelpWindow(&help);
  fmAbout.SetHelpWindow(&help);

  // Placed at the centre first, so that leaving the maximised state finds it there.
  CentreOnScreen(fm1);
  ShowMaximised(fm1);
  return QApplication::exec();
}
