// ztone: the tone generator on the command line.

#include <csignal>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "QuotedText.h"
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
    "Synthesises a tone (a main tone and nine partials, shaped by an envelope) and\n"
    "writes it as a WAVE file, plays it, saves its settings or names notes.\n"
    "\n"
    "Commands:\n"
    "  save   [SETTINGS] -o FILE                 write the tone's stored form (FILE - for stdout)\n"
    "  render [SETTINGS] [--envelope] [--seconds S [--fade-in S] [--fade-out S]] [--gain DB]\n"
    "         [--format F] [--encode-quality Q] -o FILE\n"
    "                                            write the tone as a WAVE file (FILE - for stdout),\n"
    "                                            or FLAC, Ogg Vorbis, Opus or MP3 by FILE's extension\n"
    "  play   [SETTINGS] [--envelope] [--seconds S] [--fade-in S] [--fade-out S] [--gain DB]\n"
    "                                            play the tone\n"
    "  note   [--octave N] NOTE...               print each note's frequency and octave\n"
    "  session check|render|play|curve FILE ...  check, render, play or plot a session file\n"
    "                                            (.zsession, or an SBaGen .sbg programme;\n"
    "                                            --mix FILE: the recording its mix/A plays),\n"
    "                                            its audio layers' recordings included; a render\n"
    "                                            is WAVE, FLAC, Ogg Vorbis, Opus or MP3 by the\n"
    "                                            output's extension, or --format, at --quality\n"
    "                                            (see 'ztone session --help')\n"
    "  session convert FILE.sbg -o OUT.zsession  write an SBaGen programme as a session file\n"
    "\n"
    "Options of render and play:\n"
    "  --envelope     shape the sound with the attack, hold, decay, sustain and release\n"
    "  --seconds S    render: a file S seconds long, the tone repeated without a gap and\n"
    "                 written as it is made (RF64 past 4 GiB of data), with a warning\n"
    "                 naming a --duration that joins when the tone's image does not\n"
    "                 join its own start smoothly; play: stop after S seconds (a\n"
    "                 number too large for the clock plays until interrupted)\n"
    "  --fade-in S    rise from silence over the first S seconds (raised cosine)\n"
    "  --fade-out S   fall to silence over the last S seconds; a faded file ends on 0\n"
    "  --gain DB      raise or lower the output by DB decibels; clipped samples are\n"
    "                 counted in a warning on standard error\n"
    "  -o FILE        the file to write; - for standard output. An existing file is\n"
    "                 replaced only once the new one is complete, keeping its\n"
    "                 permissions, ACL and extended attributes (written in place where\n"
    "                 it cannot be replaced so, as cp writes it); a link's target is\n"
    "                 written, as is every name of a hard-linked file; a dangling link\n"
    "                 is refused; a device, pipe or socket is written into\n"
    "  --format F     render: wav, flac, ogg, opus or mp3, whatever FILE is called\n"
    "                 (without it, by FILE's extension; WAVE for - and other names)\n"
    "  --encode-quality Q  render: FLAC's compression level 0-8 (default 5), Ogg\n"
    "                 Vorbis's quality 0-10 (default 6), or kbit/s for Opus (12-510,\n"
    "                 default 96) and MP3 (32-320, default 192)\n"
    "Interrupted (Ctrl-C), play fades out over 50 ms before it ends.\n"
    "\n"
    "%s"
    "\n"
    "Errors go to standard error as 'ztone: ...'; the exit status is 2 for a usage\n"
    "error, 1 for a failure, 0 otherwise.\n"
    "'ztone COMMAND --help' describes a command; 'ztone --version' prints the version.\n";

}  // namespace

namespace {

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, kUsage, SettingsHelp());
    return kExitUsage;
  }
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf(kUsage, SettingsHelp());
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("ztone (Somnivex) %s\n", ZTONE_VERSION);
    return kExitOk;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "save") return RunSave(rest);
  if (command == "render") return RunRender(rest);
  if (command == "note") return RunNote(rest);
  if (command == "play") return RunPlay(rest);
  if (command == "session") return RunSession(rest);
  return Report({"unknown command " + QuotedText(command) + " (see 'ztone --help')", true});
}

}  // namespace

int main(int argc, char** argv) {
  CleanUpOnEndingSignals();
  // Memory that runs out anywhere ends the command with a message, as any failure
  // does; an output file being written is abandoned on the way out (its owner goes).
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return Report({"not enough memory", false});
}
