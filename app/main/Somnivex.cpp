// Somnivex: start-up. The command line, the application object, the sound output,
// the main window with its tone component, the hidden About window, the remembered
// choices and the options applied to them, then the event loop with the main window
// maximised (or in full screen).

#include <cstdio>

#include <QApplication>

#include "SoundOutput.h"
#include "desktop/Desktop.h"
#include "desktop/EndSignals.h"
#include "help/HelpWindow.h"
#include "session/SessionChoice.h"
#include "session/SessionPlayer.h"
#include "sitting/CommandLine.h"
#include "sitting/DesktopPresence.h"
#include "sitting/PresetFile.h"
#include "sitting/Sitting.h"
#include "sitting/StartUp.h"
#include "window/Unit1.h"
#include "window/Unit5.h"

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

#if SOMNIVEX_SDL_AUDIO
// A stop fades out over 5 ms: long enough that no step between two samples is larger
// than the tone's own, short enough to be heard as an immediate stop.
constexpr int kStopFadeMilliseconds = 5;
#endif

void Print(std::FILE* to, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
  std::fflush(to);
}

// Prints what the Session menu offers, one session a line; needs no display.
int ListSessions(char* program) {
  int argc = 1;
  char* argv[] = {program, nullptr};
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Somnivex");
  QCoreApplication::setOrganizationName("Somnivex");
  const TPreferencesRead read = ReadPreferences(DefaultPreferencesFile());
  QString text;
  for (const TSessionEntry& entry : OfferedSessions(read.Values.RecentSessions)) text += SessionListLine(entry) + "\n";
  Print(stdout, text);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The options are read before Qt starts, so that --help, --version and a bad option
  // need no display and show no window.
  QStringList arguments;
  for (int k = 1; k < argc; ++k) arguments << QString::fromLocal8Bit(argv[k]);
  const TCommandLine line = ParseCommandLine(arguments);
  switch (line.Action) {
    case TCommandLine::Help:
      Print(stdout, Usage());
      return 0;
    case TCommandLine::Version:
      Print(stdout, VersionText() + "\n");
      return 0;
    case TCommandLine::Error:
      Print(stderr, "somnivex: " + line.Message + "\n");
      return 2;
    case TCommandLine::ListSessions:
      return ListSessions(argv[0]);
    case TCommandLine::Run:
      break;
  }
  // A preset named on the command line must be readable before anything shows.
  if (line.Preset) {
    QString error;
    if (!CheckPresetFile(*line.Preset, error)) {
      Print(stderr, "somnivex: --preset: " + error + "\n");
      return 2;
    }
  }

  // So must a session: its problems are the engine's, one "FILE:LINE: message" a line.
  if (line.Session) {
    std::shared_ptr<const TSession> session;
    QString error;
    if (!LoadSessionFile(*line.Session, session, error)) {
      for (const QString& message : error.split('\n')) Print(stderr, "somnivex: --session: " + message + "\n");
      return 2;
    }
  }

  // Qt sees no arguments of its own: the command line is the program's.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName("Somnivex");
  QApplication::setOrganizationName("Somnivex");
  QApplication::setDesktopFileName("somnivex");
  // The main window ends the program, whether or not the About window is open.
  QApplication::setQuitOnLastWindowClosed(false);
  SubstituteMissingFonts();
  // SIGTERM, SIGINT and SIGHUP end the program in order, a run going on included, so
  // that the sound device is closed as on Exit.
  TEndSignals endSignals;

#if SOMNIVEX_SDL_AUDIO
  TSdlSoundOutput sound;
  sound.SetStopFade(kStopFadeMilliseconds);
  TInstalledOutput installed(&sound);
  // Sessions play as streams through the same output, at the same volume.
  TStreamOutputOf<TSdlSoundOutput> streams(sound);
#else
  TInstalledOutput installed(nullptr);
#endif

  // Declared after the sound output: the window's tone component writes the saved
  // volume back to it when the window goes.
  Tfm1 fm1;
  // The volume, the timer, the keys, the context menu and the rest around the window.
  TSitting sitting(fm1);
#if SOMNIVEX_SDL_AUDIO
  sitting.SetSessionOutput(&streams);
#endif
  TfmAbout fmAbout;
  fm1.SetAboutWindow(&fmAbout);
#if SOMNIVEX_SDL_AUDIO
  fm1.Services().SoundProblem = [&sound] { return sound.LastError(); };
  fm1.Services().ReleaseSound = [&sound] { sound.Release(); };
  // Asked every half second while the switch is on: a lost device turns it off.
  fm1.Services().SoundLost = [&sound] { return sound.DeviceLost() ? sound.LastError() : std::string(); };
#else
  fm1.Services().SoundProblem = [] { return std::string("this build of Somnivex has no sound output"); };
#endif
  fm1.Services().EndRequested = [] { return TEndSignals::Received() != 0; };
  QObject::connect(&endSignals, &TEndSignals::EndAsked, &fm1, [&fm1] { fm1.EndProgram(); });
  // Help, and the About window's link, show the program's own help here.
  THelpWindow help;
  fm1.SetHelpWindow(&help);
  fmAbout.SetHelpWindow(&help);

  // The screen kept on during a run, the computer awake while the sound plays, and the
  // media player that the desktop's media keys drive, on the session bus.
  TDesktopPresence presence(sitting, QDBusConnection::sessionBus(), QGuiApplication::platformName() == "xcb");

  // What could not be used is said on stderr for a launcher's log, and in the window.
  const QStringList problems = StartSitting(sitting, line);
  for (const QString& problem : problems) Print(stderr, "somnivex: " + problem + "\n");
  if (!problems.isEmpty()) fm1.Services().Tell(problems.join("\n"));
  // A signal to end may have come while the photosensitivity warning was shown.
  int status = 0;
  if (TEndSignals::Received() == 0) status = QApplication::exec();
  // Ended by a signal: the status says so, as a shell would.
  if (TEndSignals::Received() != 0) return 128 + TEndSignals::Received();
  return status;
}
