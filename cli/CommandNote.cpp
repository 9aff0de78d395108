#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "QuotedText.h"
#include "Settings.h"

namespace {

const char kNoteUsage[] =
    "Usage: ztone note [--octave N] [--] NOTE...\n"
    "Prints each note's frequency in hertz and the current octave after it, taking\n"
    "the notes in order on one tone whose octave starts at N (0..9, default 4).\n"
    "A note is a letter A..G with an optional sharp (+ or #) or flat (-), led by an\n"
    "octave O0..O9 or by a run of < and > moving the octave down or up (O5C#, <<G-),\n"
    "or N and a note number 0..121 (N48 is A of octave 4, 440 Hz). A refused note\n"
    "prints 0 and the unchanged octave, and the command then exits 1.\n"
    "Arguments after -- are notes even when they begin with '-'.\n";

}  // namespace

int RunNote(const std::vector<std::string>& args) {
  long long startOctave = 4;
  std::vector<std::string> notes;
  TCliError error;
  bool onlyNotes = false;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (onlyNotes || arg.size() < 2 || arg[0] != '-') {
      notes.push_back(arg);
      ++i;
      continue;
    }
    if (arg == "--") {
      onlyNotes = true;
      ++i;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kNoteUsage, stdout);
      return kExitOk;
    }
    if (IsOption(arg, "--octave")) {
      std::string value;
      if (!OptionValue(args, i, "--octave", value, error)) return Report(error);
      if (!ParseWholeNumber(value, startOctave) || startOctave < 0 || startOctave > 9)
        return Report({"note: --octave must be 0 to 9, not " + QuotedText(value), true});
      continue;
    }
    return Report({"note: unknown option " + QuotedText(arg) + " (notes beginning with '-' go after --)", true});
  }
  if (notes.empty()) return Report({"note: no notes given (see 'ztone note --help')", true});

  TZTone tone;
  // The component's octave is set only by the notes it takes: an "O" note names the
  // starting octave (every octave's A is accepted), and the main tone it leaves is put
  // back, so the component is as new apart from its octave.
  int16_t frequency = tone.Frequency();
  tone.SetNote(std::string{'O', static_cast<char>('0' + startOctave), 'A'});
  tone.SetFrequency(frequency);

  bool allAccepted = true;
  for (const std::string& note : notes) {
    int32_t octave = tone.Octave();
    int32_t hertz = tone.SetNote(note);
    std::printf("%d %d\n", static_cast<int>(hertz), static_cast<int>(tone.Octave()));
    if (hertz == 0) {
      // Keep the lines in order with the message when both go to one place.
      std::fflush(stdout);
      Report({RefusedNote(note, octave), false});
      allAccepted = false;
    }
  }
  if (std::fflush(stdout) != 0) return Report({"cannot write to standard output", false});
  return allAccepted ? kExitOk : kExitFailure;
}
