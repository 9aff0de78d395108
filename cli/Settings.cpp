/*
 * Reads command-line settings into a list of steps and later runs them on a tone in the order
 * given. TakeSetting recognises one option, checks its value and queues a step; TSettings::Apply
 * runs the steps and stops at the first that fails. What depends on the tone's state or on a file,
 * such as notes and presets, is checked only when its step runs. Failures travel as a TCliError,
 * which Report prints and turns into an exit code. The small parsers are shared with
 * TakeShapingOption, which stores plain numbers instead of steps.
 */
#include "Settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuotedText.h"
#include "ReplaceFile.h"
#include "StoredForm.h"

namespace {

using TIntSetter = void (TZTone::*)(int);

// Ties an option to the setter that takes its whole number. A new option of this kind needs only a
// row in the table below and a line in SettingsHelp.
struct TIntSetting {
  const char* name;
  TIntSetter setter;
};

const TIntSetting kIntSettings[] = {
    {"--frequency", &TZTone::SetFrequency}, {"--duration", &TZTone::SetDuration},
    {"--attack", &TZTone::SetAttack},       {"--hold", &TZTone::SetHold},
    {"--decay", &TZTone::SetDecay},         {"--sustain", &TZTone::SetSustain},
    {"--release", &TZTone::SetRelease},     {"--amplitude", &TZTone::SetAMAmplitude},
    {"--left-volume", &TZTone::SetLeftVolume}, {"--right-volume", &TZTone::SetRightVolume},
};

using TBoolSetter = void (TZTone::*)(bool);

// An option without a value: its presence alone calls the setter with the fixed value, so each
// on/off pair takes two rows sharing one setter.
struct TSwitch {
  const char* name;
  TBoolSetter setter;
  bool value;
};

const TSwitch kSwitches[] = {
    {"--stereo", &TZTone::SetStereo, true},          {"--mono", &TZTone::SetStereo, false},
    {"--multiplier", &TZTone::SetAMUseMultiplier, true},
    {"--absolute", &TZTone::SetAMUseMultiplier, false},
    {"--async", &TZTone::SetAsync, true},            {"--sync", &TZTone::SetAsync, false},
    {"--loop", &TZTone::SetLoop, true},              {"--no-loop", &TZTone::SetLoop, false},
};

// Narrows without wrapping round: 4294967297 becomes INT_MAX, where a plain cast would commonly
// give 1 and pass for a small valid setting.
int Saturate(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Keeps empty parts, so the number of parts is one more than the number of separators: "1::sine:2"
// gives four, the second empty, and an empty text gives one empty part. The --partial option
// relies on this when it counts its parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The largest preset read: a stored form takes a few hundred bytes, so a larger file
// is something else, and a device such as /dev/zero is not read for ever.
constexpr size_t kLargestPreset = size_t{1} << 20;

bool ReadPreset(const std::string& file, TZTone& tone, TCliError& error) {
  std::string text;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  bool ok = in != nullptr;
  // Saved at once, as later calls may change errno. It holds the reason for a failed open until
  // the reading replaces it.
  int err = errno;
  bool tooLarge = false;
  if (ok) {
    struct stat st {};
    // A regular file that is too large is refused by its size before anything is read. Devices and
    // pipes have no useful size, so the loop below also counts what it reads; exactly 1 MiB still
    // passes.
    tooLarge = ::fstat(::fileno(in), &st) == 0 && S_ISREG(st.st_mode) &&
               static_cast<uint64_t>(st.st_size) > kLargestPreset;
    char buffer[4096];
    size_t n;
    while (!tooLarge && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      text.append(buffer, n);
      tooLarge = text.size() > kLargestPreset;
    }
    // Taken before fclose, which could overwrite the reason for a failed read.
    err = errno;
    // Being too large counts as a good read here, so that it gets its own message below rather
    // than one built from errno.
    ok = tooLarge || !std::ferror(in);
    std::fclose(in);
  }
  if (!ok) {
    error = {"cannot read preset " + QuotedText(file) + ": " + std::strerror(err), true};
    return false;
  }
  if (tooLarge) {
    error = {"preset " + QuotedText(file) + " is larger than 1 MiB: not a stored form", true};
    return false;
  }
  TStoredFormResult result = ReadStoredForm(text, tone);
  if (!result.Ok) {
    error = {"preset " + QuotedText(file) + ": " + result.Message, true};
    return false;
  }
  return true;
}

}  // namespace

bool TSettings::Apply(TZTone& tone, TCliError& error) const {
  // A failing step ends the run, but what earlier steps did to the tone stays, so a tone must not
  // be used after false as if it were unchanged.
  for (const TStep& step : FSteps)
    if (!step(tone, error)) return false;
  // Checked after all the steps, because --stereo may follow --beat, and a later --mono may undo
  // it. A beat of 0 needs no second channel and passes in mono.
  if (FBeatGiven && tone.BeatFrequency() > 0 && !tone.Stereo()) {
    error = {"--beat needs --stereo: the beat is the difference between the left and the right channel", true};
    return false;
  }
  return true;
}

// The "=" is part of the prefix compared, so --partial matches "--partial=..." but not
// "--partial-note".
bool IsOption(const std::string& arg, const std::string& name) {
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

// Expects args[i] to have passed IsOption for this name. On success `i` points past the option and
// its value, one step for "--gain=3" and two for "--gain 3"; on failure it does not move.
bool OptionValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
                 std::string& value, TCliError& error) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg[name.size()] == '=') {
    // May be empty, as for "--gain=": refusing that is left to whoever reads the value.
    value = arg.substr(name.size() + 1);
    ++i;
    return true;
  }
  if (i + 1 >= args.size()) {
    error = {name + " needs a value", true};
    return false;
  }
  // Taken whatever it begins with, so that "--gain -6" works; an option that follows by mistake is
  // read as the value too.
  value = args[i + 1];
  i += 2;
  return true;
}

// Accepts an optional sign and decimal digits, nothing else. The digits are checked by hand
// because strtoll would skip leading blanks and stop quietly at the first other character, reading
// "12ms" as 12. Numbers too large for the type are accepted at its limit, and `value` is left
// alone when the text is refused.
bool ParseWholeNumber(const std::string& text, long long& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  errno = 0;
  value = std::strtoll(text.c_str(), nullptr, 10);  // saturates at LLONG_MIN/MAX
  return true;
}

// The whole text must be used up, so "3Hz" fails. Words such as "inf" and "nan" do pass, as strtod
// reads them, so callers must test the range themselves. `value` may have been changed even when
// the result is false.
bool ParseReal(const std::string& text, double& value) {
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno != ERANGE;
}

// `what` begins the message and names the option or the part of it that was wrong.
bool ParseSingle(const std::string& text, float& value, const std::string& what, TCliError& error) {
  switch (ReadSingle(text, value)) {
    case TSingleText::Ok: return true;
    case TSingleText::NotANumber: error = {what + ": not a number: " + QuotedText(text), true}; break;
    case TSingleText::OutOfRange: error = {what + ": out of range of a 32-bit float: " + QuotedText(text), true}; break;
  }
  return false;
}

// Meant for a note the tone has just refused: it only tells the two reasons apart. The conversion
// without the upper limit gives 0 for a text that is no note, and otherwise the frequency that was
// too high.
std::string RefusedNote(const std::string& note, int32_t octave) {
  int32_t hertz = NoteToUnboundedFrequency(note, octave);
  if (hertz == 0) return "not a note: " + QuotedText(note);
  return "the note " + QuotedText(note) + " is " + std::to_string(hertz) + " Hz, above the highest frequency, 20000 Hz";
}

// The position in the list is cast to TTGWave, so the names must keep the order of that
// enumeration, and the 7 must follow the list's length. Names are matched exactly, in lower case,
// and `wave` is left alone when none fits.
bool ParseWaveform(const std::string& text, TTGWave& wave) {
  static const char* const names[] = {"sine", "square", "triangle", "sawtooth", "noise", "pink", "brown"};
  for (int i = 0; i < 7; ++i) {
    if (text == names[i]) {
      wave = static_cast<TTGWave>(i);
      return true;
    }
  }
  return false;
}

// Returns NotASetting with `i` unmoved, so the caller can try the argument as something else.
// After Setting, `i` points at the next argument; after Error the run should end, as `i` may
// already be past the value. The steps capture their values by copy, since they run after this
// function has returned.
TTaken TakeSetting(const std::vector<std::string>& args, size_t& i, TSettings& settings,
                   TCliError& error) {
  const std::string& arg = args[i];
  std::string value;
  // Moves `i` when it succeeds, while `arg` still refers to the option itself.
  auto take = [&](const char* name) {
    return IsOption(arg, name) && OptionValue(args, i, name, value, error);
  };
  auto bad = [&](const std::string& what) {
    error = {what, true};
    return TTaken::Error;
  };

  for (const TSwitch& s : kSwitches) {
    // Compared whole, so a switch with a value, such as "--stereo=1", is not taken.
    if (arg == s.name) {
      ++i;
      settings.Add([s](TZTone& t, TCliError&) {
        (t.*s.setter)(s.value);
        return true;
      });
      return TTaken::Setting;
    }
  }
  if (arg == "--reset-partials") {
    ++i;
    settings.Add([](TZTone& t, TCliError&) {
      t.ResetAM();
      return true;
    });
    return TTaken::Setting;
  }
  for (const TIntSetting& s : kIntSettings) {
    if (!IsOption(arg, s.name)) continue;
    if (!take(s.name)) return TTaken::Error;
    long long number = 0;
    if (!ParseWholeNumber(value, number))
      return bad(std::string(s.name) + ": not a whole number: " + QuotedText(value));
    // Only brought into the range of int here; the setter then narrows it to the setting's own
    // range, which is why huge numbers are not an error.
    int clamped = Saturate(number);
    settings.Add([s, clamped](TZTone& t, TCliError&) {
      (t.*s.setter)(clamped);
      return true;
    });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--preset")) {
    if (!take("--preset")) return TTaken::Error;
    // The file is opened when the step runs. As a step like the others, it comes after the
    // settings given before it and before those that follow.
    settings.Add([value](TZTone& t, TCliError& e) { return ReadPreset(value, t, e); });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--waveform") || IsOption(arg, "--am-waveform")) {
    // Both options share this block; the flag is kept for the step, which runs long after the
    // argument was read.
    bool main = IsOption(arg, "--waveform");
    if (!take(main ? "--waveform" : "--am-waveform")) return TTaken::Error;
    TTGWave wave;
    if (!ParseWaveform(value, wave)) return bad("unknown waveform " + QuotedText(value));
    settings.Add([main, wave](TZTone& t, TCliError&) {
      if (main) t.SetWaveform(wave);
      else t.SetAMWaveform(wave);
      return true;
    });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--resolution")) {
    if (!take("--resolution")) return TTaken::Error;
    if (value != "16" && value != "8") return bad("--resolution must be 16 or 8, not " + QuotedText(value));
    TTGResolution resolution = value == "16" ? tg16Bit : tg8Bit;
    settings.Add([resolution](TZTone& t, TCliError&) {
      t.SetResolution(resolution);
      return true;
    });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--quality")) {
    if (!take("--quality")) return TTaken::Error;
    if (value != "hi" && value != "lo") return bad("--quality must be hi or lo, not " + QuotedText(value));
    TTGQuality quality = value == "hi" ? tgHiQ : tgLoQ;
    settings.Add([quality](TZTone& t, TCliError&) {
      t.SetQuality(quality);
      return true;
    });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--level")) {
    if (!take("--level")) return TTaken::Error;
    long long level = 0;
    if (!ParseWholeNumber(value, level) || level < 1 || level > 8)
      return bad("--level must be 1 to 8, not " + QuotedText(value));
    settings.Add([level](TZTone& t, TCliError&) {
      // Levels count from 1 for the user and from 0 in the enumeration: --level 3 is passed as 2.
      t.SetAMLevel(static_cast<TTGAMLevel>(level - 1));
      return true;
    });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--am-frequency")) {
    if (!take("--am-frequency")) return TTaken::Error;
    float f = 0;
    if (!ParseSingle(value, f, "--am-frequency", error)) return TTaken::Error;
    settings.Add([f](TZTone& t, TCliError&) {
      t.SetAMFrequency(f);
      return true;
    });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--beat")) {
    if (!take("--beat")) return TTaken::Error;
    double hertz = 0;
    // Written as a negated range so that NaN, which fails every comparison, is refused along with
    // numbers outside 0 to 100.
    if (!ParseReal(value, hertz) || !(hertz >= 0 && hertz <= 100))
      return bad("--beat must be a number of hertz from 0 to 100, not " + QuotedText(value));
    settings.Add([hertz](TZTone& t, TCliError&) {
      t.SetBeatFrequency(static_cast<float>(hertz));
      return true;
    });
    // Noted while parsing, not in the step; the test itself waits for the end of Apply, when the
    // final channel setting is known.
    settings.RequireStereoForBeat();
    return TTaken::Setting;
  }
  if (IsOption(arg, "--partial")) {
    if (!take("--partial")) return TTaken::Error;
    std::vector<std::string> parts = Split(value, ':');
    long long slot = 0, amplitude = 0;
    float frequency = 0;
    TTGWave wave;
    if (parts.size() != 4) return bad("--partial takes SLOT:AMPLITUDE:WAVEFORM:FREQUENCY, not " + QuotedText(value));
    if (!ParseWholeNumber(parts[0], slot) || slot < 0 || slot > 8)
      return bad("--partial: slot must be 0 to 8, not " + QuotedText(parts[0]));
    // The bounds are those of int16_t, so the cast in the step below cannot change the number.
    if (!ParseWholeNumber(parts[1], amplitude) || amplitude < INT16_MIN || amplitude > INT16_MAX)
      return bad("--partial: amplitude must be a whole number from -32768 to 32767, not " + QuotedText(parts[1]));
    if (!ParseWaveform(parts[2], wave)) return bad("--partial: unknown waveform " + QuotedText(parts[2]));
    if (!ParseSingle(parts[3], frequency, "--partial: frequency", error)) return TTaken::Error;
    settings.Add([slot, amplitude, frequency, wave](TZTone& t, TCliError&) {
      t.SetAMParameter(static_cast<int>(slot), static_cast<int16_t>(amplitude), frequency, wave);
      return true;
    });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--note")) {
    if (!take("--note")) return TTaken::Error;
    settings.Add([value](TZTone& t, TCliError& e) {
      // Read before the attempt, so that a refusal is worded for the octave the tone had then.
      // Earlier steps may have changed it, which is why notes are not checked while parsing.
      int32_t octave = t.Octave();
      if (t.SetNote(value) != 0) return true;
      e = {RefusedNote(value, octave), true};
      return false;
    });
    return TTaken::Setting;
  }
  if (IsOption(arg, "--partial-note")) {
    if (!take("--partial-note")) return TTaken::Error;
    // The first colon ends the slot and all that follows is the note: "2:O5C#" sets slot 2 to
    // "O5C#".
    size_t colon = value.find(':');
    long long slot = 0;
    if (colon == std::string::npos || !ParseWholeNumber(value.substr(0, colon), slot) || slot < 0 || slot > 8)
      return bad("--partial-note takes SLOT:NOTE with SLOT 0 to 8, not " + QuotedText(value));
    std::string note = value.substr(colon + 1);
    settings.Add([slot, note](TZTone& t, TCliError& e) {
      if (t.SetAMNote(static_cast<int>(slot), note) != 0) return true;
      int32_t octave = t.AMOctaves()[slot];
      // A multiplier is the note's frequency divided by the main tone's, which does not exist at 0
      // Hz. The note is tested on its own too, so that a bad note is still reported as such.
      if (t.AMUseMultiplier() && t.Frequency() == 0 && NoteToFrequency(note, octave) != 0)
        e = {"--partial-note " + QuotedText(note) + ": a multiple of a 0 Hz main tone cannot be set (use --absolute)",
             true};
      else
        e = {RefusedNote(note, t.AMOctaves()[slot]), true};
      return false;
    });
    return TTaken::Setting;
  }
  return TTaken::NotASetting;
}

// Follows the same rules for `i` and the result as TakeSetting, but writes straight into
// `options`. The last one given wins, and a refused number may already have been stored, so
// `options` must not be used after Error.
TTaken TakeShapingOption(const std::vector<std::string>& args, size_t& i, const std::string& command,
                         TShapingOptions& options, TCliError& error) {
  const std::string& arg = args[i];
  const char* const names[] = {"--fade-in", "--fade-out", "--gain"};
  // Runs parallel to the names above: the same index picks the option and its field, and index 2
  // is the gain, which has its own range and message.
  double* const values[] = {&options.FadeIn, &options.FadeOut, &options.Gain};
  for (int k = 0; k < 3; ++k) {
    if (!IsOption(arg, names[k])) continue;
    std::string value;
    if (!OptionValue(args, i, names[k], value, error)) return TTaken::Error;
    double& number = *values[k];
    const bool gain = k == 2;
    // ParseReal lets "inf" and "nan" through, so they are stopped here. A gain may have either
    // sign, a fade may not be negative.
    const bool ok = ParseReal(value, number) && std::isfinite(number) &&
                    (gain ? std::abs(number) <= 1000 : number >= 0 && number <= 1e9);
    if (!ok) {
      error = {command + ": " + names[k] +
                   (gain ? " must be a number of decibels from -1000 to 1000, not "
                         : " must be a number of seconds of 0 or more, not ") +
                   QuotedText(value),
               true};
      return TTaken::Error;
    }
    // Stays set once a fade was given, even one of 0 seconds or one followed by --gain.
    options.Faded = options.Faded || !gain;
    return TTaken::Setting;
  }
  return TTaken::NotASetting;
}

// The ranges, defaults and size limit in this text are written by hand, so a change to a check
// above, such as kLargestPreset or the range of --beat, needs the same change here.
const char* SettingsHelp() {
  return "Settings, applied in the order given:\n"
         "  --preset FILE          read a stored form (as written by 'ztone save')\n"
         "  --frequency HZ         main tone, 0..20000 (default 440)\n"
         "  --note NOTE            main tone as a note name (A, O5C#, <G-, N48)\n"
         "  --duration MS          length, 10..32767 (default 100)\n"
         "  --waveform NAME        sine, square, triangle, sawtooth, noise (white), pink or brown\n"
         "  --attack/--hold/--decay/--release PCT   envelope shares of the length\n"
         "  --sustain PCT          envelope sustain level\n"
         "  --resolution 16|8      sample width in bits\n"
         "  --quality hi|lo        96000 or 44100 samples per second\n"
         "  --stereo, --mono       two equal channels, or one\n"
         "  --beat HZ              binaural beat 0..100 (stereo only): left channel at\n"
         "                         frequency - HZ/2, right at frequency + HZ/2 (default 0)\n"
         "  --multiplier, --absolute   partial frequencies as multiples of the main tone, or in Hz\n"
         "  --level 1..8           select a partial slot for the three settings below\n"
         "  --amplitude PCT        amplitude of the selected slot\n"
         "  --am-waveform NAME     waveform of the selected slot\n"
         "  --am-frequency X       frequency (or multiplier) of the selected slot\n"
         "  --partial SLOT:AMPLITUDE:WAVEFORM:FREQUENCY   set slot 0..8 directly\n"
         "  --partial-note SLOT:NOTE   slot frequency as a note name\n"
         "  --reset-partials       all slots silent, sine, 0.5 .. 4.5\n"
         "  --left-volume PCT, --right-volume PCT   output volume per channel\n"
         "  --async, --sync        play in the background, or wait\n"
         "  --loop, --no-loop      repeat until stopped, or play once\n"
         "Numbers of --frequency, --duration, --attack, --hold, --decay, --sustain,\n"
         "--release, --amplitude, --left-volume and --right-volume are clamped to the\n"
         "setting's range, however large. --level, --resolution, --quality, waveform\n"
         "names, notes (invalid, or above 20000 Hz), the parts of --partial (slot 0..8,\n"
         "amplitude -32768..32767) and the frequencies of --am-frequency and --partial\n"
         "(what a 32-bit float holds) are refused, as is a preset that cannot be read,\n"
         "is larger than 1 MiB or is not a stored form: each is a usage error (exit 2).\n";
}

// Returns the exit code instead of leaving the program, so a caller can print and return in one
// statement.
int Report(const TCliError& error) {
  std::fprintf(stderr, "ztone: %s\n", error.message.c_str());
  return error.usage ? kExitUsage : kExitFailure;
}

int WriteTextOutput(const std::string& output, const std::string& text) {
  if (output == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed before the exit code is chosen, as the text may still be in stdio's buffer and a
    // failure to write it would otherwise go unnoticed.
    return std::fflush(stdout) == 0 ? kExitOk : Report({"cannot write to standard output", false});
  }
  std::string reason;
  if (!ReplaceFile(output, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &reason))
    return Report({"cannot write " + QuotedText(output) + ": " + reason, false});
  return kExitOk;
}
