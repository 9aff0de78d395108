#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "QuotedText.h"
#include "Settings.h"

int RunRender(const std::vector<std::string>& args) {
  TSettings settings;
  std::string output;
  bool envelope = false;
  TCliError error;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("Usage: ztone render [SETTINGS] [--envelope] -o FILE\n"
                  "Builds the tone and writes it to FILE as a WAVE file (-o FILE, -o=FILE or\n"
                  "--output FILE; - for standard output). With --envelope the sound is shaped by the attack, hold,\n"
                  "decay, sustain and release settings; without it, it is written plain.\n\n%s",
                  SettingsHelp());
      return kExitOk;
    }
    if (arg == "--envelope") {
      envelope = true;
      ++i;
      continue;
    }
    if (IsOption(arg, "-o") || IsOption(arg, "--output")) {
      if (!OptionValue(args, i, arg.rfind("--output", 0) == 0 ? "--output" : "-o", output, error))
        return Report(error);
      continue;
    }
    switch (TakeSetting(args, i, settings, error)) {
      case TTaken::Setting: continue;
      case TTaken::Error: return Report(error);
      case TTaken::NotASetting:
        if (arg.empty() || arg[0] != '-') return Report({"render: unexpected argument " + QuotedText(arg), true});
        return Report({"render: unknown option " + QuotedText(arg), true});
    }
  }
  if (output.empty()) return Report({"render: no output file (-o FILE)", true});

  TZTone tone;
  if (!settings.Apply(tone, error)) return Report(error);
  if (!(envelope ? tone.PrepareMod() : tone.Prepare()))
    return Report({"cannot build the sound: not enough memory", false});
  if (output == "-") {
    size_t size = static_cast<size_t>(tone.DataSize());
    bool written = std::fwrite(tone.GetDataBuffer(), 1, size, stdout) == size && std::fflush(stdout) == 0;
    return written ? kExitOk : Report({"cannot write to standard output", false});
  }
  std::string reason;
  if (!tone.ExportFile(output, &reason)) return Report({"cannot write " + QuotedText(output) + ": " + reason, false});
  return kExitOk;
}
