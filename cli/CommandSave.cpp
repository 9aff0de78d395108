/*
 * Applies the command line's settings to a tone and writes that tone's stored form, without
 * building any sound. Arguments are read first, then applied, then written, so a refused argument
 * or setting ends the run before the output is touched.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "QuotedText.h"
#include "ReplaceFile.h"
#include "Settings.h"
#include "StoredForm.h"

int RunSave(const std::vector<std::string>& args) {
  TSettings settings;
  std::string output;
  TCliError error;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::printf("Usage: ztone save [SETTINGS] -o FILE\n"
                  "Writes the tone's stored form to FILE, or to standard output for '-'.\n\n%s",
                  SettingsHelp());
      return kExitOk;
    }
    if (IsOption(args[i], "-o") || IsOption(args[i], "--output")) {
      if (!OptionValue(args, i, args[i].rfind("--output", 0) == 0 ? "--output" : "-o", output, error))
        return Report(error);
      continue;
    }
    // A bare file name also ends as an unknown option here, since the output is taken only from -o
    // or --output.
    switch (TakeSetting(args, i, settings, error)) {
      case TTaken::Setting: continue;
      case TTaken::Error: return Report(error);
      case TTaken::NotASetting: return Report({"save: unknown option " + QuotedText(args[i]), true});
    }
  }
  if (output.empty()) return Report({"save: no output file (-o FILE)", true});

  TZTone tone;
  if (!settings.Apply(tone, error)) return Report(error);
  std::string text = WriteStoredForm(tone, "tz1");
  return WriteTextOutput(output, text);
}
