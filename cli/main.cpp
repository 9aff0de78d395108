// ztone: the tone generator on the command line.

#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "Settings.h"

namespace {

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
