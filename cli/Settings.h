#pragma once

// The settings every ztone command takes, applied to one TZTone in the order given,
// and the small pieces of command-line handling the commands share.

#include <functional>
#include <string>
#include <vector>

#include "ZTone.h"

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A problem found on the command line or while applying it; `usage` tells a usage
// error (exit 2) from a failure (exit 1).
struct TCliError {
  std::string message;
  bool usage = true;
};

// The settings of a command line, checked as they are read and applied afterwards.
class TSettings {
 public:
  using TStep = std::function<bool(TZTone&, TCliError&)>;
  // Applies every setting in order; stops at the first that fails.
  bool Apply(TZTone& tone, TCliError& error) const;
  void Add(TStep step) { FSteps.push_back(std::move(step)); }
  // Apply refuses a tone left with a beat but one channel when --beat was given.
  void RequireStereoForBeat() { FBeatGiven = true; }

 private:
  std::vector<TStep> FSteps;
  bool FBeatGiven = false;
};

// What TakeSetting did with an argument.
enum class TTaken { Setting, NotASetting, Error };

// Reads args[i] as a setting (with its value, as "--name VALUE" or "--name=VALUE"),
// advancing i past what it used. NotASetting leaves i alone.
TTaken TakeSetting(const std::vector<std::string>& args, size_t& i, TSettings& settings,
                   TCliError& error);

// True when args[i] is the option `name` ("--name" or "--name=..."). The value is
// read into `value`, advancing i; false with `error` when it is missing.
bool IsOption(const std::string& arg, const std::string& name);
bool OptionValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
                 std::string& value, TCliError& error);

// Whole numbers; out-of-range values saturate so that the setters clamp them.
bool ParseWholeNumber(const std::string& text, long long& value);
// Real numbers in the usual decimal forms.
bool ParseReal(const std::string& text, double& value);
// A 32-bit float as the stored form reads one (ReadSingle), so that both take the same
// values; false with a message that begins with `what`.
bool ParseSingle(const std::string& text, float& value, const std::string& what, TCliError& error);
// Why `note` was refused at octave `octave`: no note at all, or one above 20000 Hz.
std::string RefusedNote(const std::string& note, int32_t octave);
// "sine", "square", "triangle", "sawtooth", "noise", "pink", "brown".
bool ParseWaveform(const std::string& text, TTGWave& wave);

// --fade-in S, --fade-out S and --gain DB: how render and play shape their output.
struct TShapingOptions {
  double FadeIn = 0, FadeOut = 0;  // seconds
  double Gain = 0;                 // decibels
  bool Faded = false;              // a fade was given
};
// Reads args[i] as one of those options for `command` (named in messages), as
// TakeSetting reads a setting.
TTaken TakeShapingOption(const std::vector<std::string>& args, size_t& i, const std::string& command,
                         TShapingOptions& options, TCliError& error);

// The help text on the settings, shared by the commands' help.
const char* SettingsHelp();

// Prints "ztone: message" to stderr and returns the exit status for it.
int Report(const TCliError& error);
// Writes a small text file as a whole (`-` for standard output), replacing `output`
// only once it is complete; the exit status, with the message reported.
int WriteTextOutput(const std::string& output, const std::string& text);
