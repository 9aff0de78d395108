// ztone: the tone generator on the command line.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "OutputFile.h"
#include "Settings.h"

namespace {

// A signal that ends the tool first removes the temporary file of a write in
// progress, then ends it the ordinary way (the signal is blocked while this runs and
// delivered, with its default action, on return). Commands that catch a signal
// themselves (play) put this back when they are done.
extern "C" void OnEndingSignal(int signal) {
  RemoveUnfinishedOutputFiles();
  std::raise(signal);
}

void CleanUpOnEndingSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // A signal the tool was started to ignore stays ignored.
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
  // A file grown past the process's size limit is then an error that the write
  // reports and cleans up after, not a signal that ends the tool mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
}

const char kUsage[] =
    "Usage: ztone COMMAND [SETTINGS] [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  save   [SETTINGS] -o FILE                 write the tone's stored form (FILE - for stdout)\n"
    "  render [SETTINGS] [--envelope] -o FILE    write the tone as a WAVE file\n"
    "  play   [SETTINGS] [--envelope] [--seconds S]   play the tone\n"
    "  note   [--octave N] NOTE...               print each note's frequency and octave\n"
    "\n"
    "'ztone COMMAND --help' describes a command and the settings.\n";

}  // namespace

int main(int argc, char** argv) {
  CleanUpOnEndingSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "save") return RunSave(rest);
  if (command == "render") return RunRender(rest);
  if (command == "note") return RunNote(rest);
  if (command == "play") return RunPlay(rest);
  return Report({"unknown command '" + command + "' (see 'ztone --help')", true});
}
