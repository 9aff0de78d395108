/*
 * Reads a session's text into a TSession, gathering problems by line instead of stopping at the
 * first. ParseSession feeds lines to a TSessionReader, which handles headers, layers and bells at
 * once but holds `at` values back until Finish, when all layers are known. Finish turns those into
 * keyframes, sorts them and checks the steps. Key rules say which settings a kind takes, with
 * their ranges and defaults. The caller's session is replaced only when no problem was found. Time
 * reading and formatting, name tables and a size-limited file reader serve this and other code.
 */
#include "SessionFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "QuotedText.h"
#include "SbgFile.h"
#include "SessionRecording.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

// A setting's name in a layer line and in `at`, what it holds, and its range.
struct TKeyRule {
  // Rules are told apart by address, not by this text: Value and Placing compare pointers with the
  // constants below, so a copy of a rule would lose its special handling.
  const char* Key;
  double Low, High;
  // Leaving out a required key is a problem. Another missing key gets a setting at Default, except
  // `wave` and the placing keys, which get no setting.
  bool Required;
  double Default;
  const char* Unit;
};

const TKeyRule kCarrier = {"carrier", 20, 20000, true, 0, "Hz"};
// A negative beat puts the higher tone in the left ear.
const TKeyRule kBeat = {"beat", -100, 100, true, 0, "Hz"};
const TKeyRule kPulse = {"pulse", 0.1, 50, true, 0, "Hz"};
// Low is where a level is clamped rather than refused: Value raises anything lower to
// kSessionOffDb, which also stands for `off`.
const TKeyRule kLevel = {"level", kSessionOffDb, 0, true, 0, "dB"};
const TKeyRule kDuty = {"duty", 0.1, 0.9, false, 0.5, ""};
const TKeyRule kColour = {"colour", 0, 2, true, 0, ""};
const TKeyRule kFile = {"file", 0, 0, true, 0, ""};
// An audio layer's placing: when its recording begins, and `loop`, a word alone.
const TKeyRule kStart = {"start", 0, 0, false, 0, ""};
const TKeyRule kLoop = {"loop", 0, 0, false, 0, ""};

// Keys that place a layer's sound rather than set it: no curve, no `at`.
bool Placing(const TKeyRule* rule) { return rule == &kFile || rule == &kStart || rule == &kLoop; }

// A carrier's wave: sine unless given (a layer without one has no wave setting).
const TKeyRule kWave = {"wave", wsSine, wsSawtooth, false, wsSine, ""};
// A spinning noise's swing between the ears, and how often it turns.
const TKeyRule kWidth = {"width", 0, 2000, true, 0, "µs"};
const TKeyRule kSpinRate = {"rate", 0, 20, true, 0, "Hz"};

// The order here is the order in which a layer's settings are stored, whatever order the line
// gives them in, and the order in which messages list the keys.
std::vector<const TKeyRule*> KeysOf(TSessionKind kind) {
  switch (kind) {
    case skBinaural:
    case skMonaural: return {&kCarrier, &kBeat, &kLevel, &kWave};
    case skIsochronic: return {&kCarrier, &kPulse, &kLevel, &kDuty, &kWave};
    case skNoise: return {&kColour, &kLevel};
    case skTone: return {&kFile, &kLevel};
    case skAudio: return {&kFile, &kLevel, &kStart, &kLoop};
    case skSpin: return {&kColour, &kWidth, &kSpinRate, &kLevel};
  }
  return {};
}

std::string KeyList(TSessionKind kind) {
  std::string list;
  for (const TKeyRule* rule : KeysOf(kind)) list += (list.empty() ? "" : ", ") + std::string(rule->Key);
  return list;
}

const TKeyRule* FindKey(TSessionKind kind, std::string_view key) {
  for (const TKeyRule* rule : KeysOf(kind))
    if (key == rule->Key) return rule;
  return nullptr;
}

// Words separated by spaces or tabs.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // False only when the line ended in blanks, which would otherwise add an empty word. The words
    // are views into `line` and must not outlive it.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Empty text is refused, which is how `5.`, `.5` and `1::2` fail in the number and time readers.
bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A plain decimal: an optional minus, digits, an optional fraction. Any number of
// digits is read: a value too large for a double is infinite (and so out of every
// range), one too small is zero.
bool ParseDecimal(std::string_view text, double& value) {
  std::string_view body = text;
  if (!body.empty() && body[0] == '-') body.remove_prefix(1);
  const size_t dot = body.find('.');
  std::string_view whole = body.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : body.substr(dot + 1);
  // Checked before strtod, which would also take forms such as `1e3`, `0x10`, `inf` and `nan`.
  if (!IsDigits(whole) || (dot != std::string_view::npos && !IsDigits(fraction))) return false;
  value = std::strtod(std::string(text).c_str(), nullptr);
  return !std::isnan(value);
}

// A whole number of at most two digits, 0..20: a pace.
bool ParsePace(std::string_view text, double& value) {
  // The length test comes before the arithmetic, so a long run of digits cannot overflow. `07`
  // reads as 7; `21` is worked out and then refused.
  if (!IsDigits(text) || text.size() > 2) return false;
  const int number = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  value = number;
  return number <= 20;
}

// A time's message for `text` that ReadSessionTime did not take.
std::string TimeFault(TTimeText read, std::string_view text) {
  if (read == TTimeText::TooLarge)
    return "time " + QuotedText(text) + " is past the longest session, " + FormatSessionTime(kLongestSession);
  return "malformed time " + QuotedText(text) + " (S, M:SS or H:MM:SS, each with an optional fraction)";
}

// A dot is not allowed, because Finish splits `LAYER.KEY` at the first dot.
bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string Trimmed(std::string_view text) {
  size_t start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(start, end - start));
}

// Ten significant digits without trailing zeros, so that range messages read `0.1` and `20000`.
std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// The slash is kept so that a relative name can be appended: `songs/night.txt` gives `songs/`. A
// bare file name gives an empty string, and the path then starts from the current folder.
std::string Folder(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// Collects the problems of one reading.
class TProblems {
 public:
  explicit TProblems(const std::string& fileName) : FFile(fileName) {}
  void Add(int line, const std::string& message) {
    FFound.push_back({line, FFile + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message});
  }
  // Finish reports faults of early lines late, hence the sort; it is stable, so problems on one
  // line stay in the order found. The messages are moved out, so this is called once, at the end.
  TSessionProblems Sorted() {
    std::stable_sort(FFound.begin(), FFound.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    TSessionProblems problems;
    for (auto& [line, message] : FFound) problems.Messages.push_back(std::move(message));
    return problems;
  }
  bool Any() const { return !FFound.empty(); }

 private:
  std::string FFile;
  std::vector<std::pair<int, std::string>> FFound;
};

// The reader of one file.
class TSessionReader {
 public:
  TSessionReader(const std::string& fileName, TProblems& problems) : FFileName(fileName), FProblems(problems) {}

  void Line(int number, std::string_view text);
  void Finish();
  TSession& Session() { return FSession; }

 private:
  void Header(int line, const std::vector<std::string_view>& words, std::string_view text);
  void Layer(int line, const std::vector<std::string_view>& words);
  void At(int line, const std::vector<std::string_view>& words);
  void Bell(int line, const std::vector<std::string_view>& words);
  // The value of the earliest pace in `at` lines (`value` when none reads as one).
  double FirstPace(double value) const;
  // Refuses a keyframe inside the 20 ms of a step of the same setting.
  void CheckSteps(const TSessionSetting& setting);
  // Reads `text` as the value of `rule`; false after reporting.
  bool Value(int line, const TKeyRule& rule, std::string_view text, double& value, const std::string& what);
  void ReadToneFile(int line, TSessionLayer& layer);
  void ReadRecording(int line, TSessionLayer& layer);
  bool Once(int line, std::string_view word);
  TSessionSetting* Setting(int layer, std::string_view key);
  // A setting that only `at` names, made when its first keyframe is read.
  TSessionSetting* StartedSetting(int layer, const TKeyRule& rule, double value, int line);

  std::string FFileName;
  TProblems& FProblems;
  TSession FSession;
  // The first line of each header word, used to refuse repeats and, in Finish, to see whether
  // `length` was given.
  std::map<std::string, int, std::less<>> FHeaderLines;
  // Set by any `layer`, `at` or `bell` line, even a faulty one; headers are refused from then on.
  // So the length, if given, is known before a layer is read.
  bool FLayersBegun = false;
  int FPaceLine = 0;
  // `at` keyframes waiting for the end (their settings may start later in the file).
  struct TPending {
    int Line;
    double Time;
    std::string Target;  // "LAYER.KEY" or "pace"
    // Kept as text: how it reads depends on the rule, which is known only once the target's layer
    // has been found.
    std::string Value;
    bool Step;
  };
  std::vector<TPending> FPending;
  // The values given by `at` so far, and the different stored forms of the tone layers.
  size_t FKeyframes = 0;
  // Counts faulty lines too, so it can be larger than the number of layers kept.
  size_t FLayerLines = 0;  // `layer` lines with a name
  // Holds file contents, not names, so two files with the same contents count as one tone.
  std::set<std::string, std::less<>> FToneForms;
};

bool TSessionReader::Once(int line, std::string_view word) {
  // emplace leaves an existing entry alone, so a third use still points to the first line. The
  // word is recorded before its value is read, so a bad value does not make it count as missing.
  auto [it, fresh] = FHeaderLines.emplace(std::string(word), line);
  if (!fresh) FProblems.Add(line, "duplicate " + QuotedText(word) + " (first on line " + std::to_string(it->second) + ")");
  return fresh;
}

// Level, wave and colour have their own words and return before the range check; the other rules
// go through Low and High. `value` may have been written even when this returns false, so callers
// must not use it then. `what` names the value in number and range messages.
bool TSessionReader::Value(int line, const TKeyRule& rule, std::string_view text, double& value,
                           const std::string& what) {
  if (&rule == &kLevel && text == "off") {
    value = kSessionOffDb;
    return true;
  }
  if (&rule == &kWave) {
    for (int w = wsSine; w <= wsSawtooth; ++w)
      if (text == WaveShapeName(static_cast<TWaveShape>(w))) {
        value = w;
        return true;
      }
    FProblems.Add(line, "unknown wave " + QuotedText(text) + " (sine, square, triangle or sawtooth)");
    return false;
  }
  if (&rule == &kColour) {
    for (int c = ncWhite; c <= ncBrown; ++c)
      if (text == NoiseColourName(static_cast<TNoiseColour>(c))) {
        value = c;
        return true;
      }
    FProblems.Add(line, "unknown colour " + QuotedText(text) + " (white, pink or brown)");
    return false;
  }
  if (!ParseDecimal(text, value)) {
    FProblems.Add(line, what + ": not a number: " + QuotedText(text));
    return false;
  }
  if (&rule == &kLevel) {
    if (value > 0) {
      FProblems.Add(line, what + " must be 0 dB or less, or off, not " + QuotedText(text));
      return false;
    }
    // Anything quieter than the off level becomes exactly that level, so it is treated just as
    // `off` is.
    value = std::max(value, kSessionOffDb);
    return true;
  }
  if (value < rule.Low || value > rule.High) {
    FProblems.Add(line, what + " must be " + FormatNumber(rule.Low) + " to " + FormatNumber(rule.High) +
                            (rule.Unit[0] ? std::string(" ") + rule.Unit : std::string()) + ", not " + QuotedText(text));
    return false;
  }
  return true;
}

void TSessionReader::Line(int number, std::string_view text) {
  // The cut comes before the line is split, so a `#` cannot be part of a title, a group or a file
  // name. It also takes any carriage return after the comment; the next test handles lines without
  // one.
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) text = text.substr(0, hash);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::vector<std::string_view> words = SplitWords(text);
  if (words.empty()) return;
  const std::string_view statement = words[0];
  if (statement == "layer") return Layer(number, words);
  if (statement == "at") return At(number, words);
  if (statement == "bell") return Bell(number, words);
  if (statement == "title" || statement == "group" || statement == "length" || statement == "rate" ||
      statement == "fade-in" || statement == "fade-out" || statement == "pace")
    return Header(number, words, text);
  FProblems.Add(number, "unknown statement " + QuotedText(statement) +
                            " (title, group, length, rate, fade-in, fade-out, pace, layer, at or bell)");
}

void TSessionReader::Header(int line, const std::vector<std::string_view>& words, std::string_view text) {
  const std::string_view word = words[0];
  // Tested before Once, so a misplaced header is not recorded as given.
  if (FLayersBegun) {
    FProblems.Add(line, QuotedText(word) + " belongs before the layers");
    return;
  }
  if (!Once(line, word)) return;
  if (word == "title") {
    // Taken from the raw text rather than the words, to keep the spacing inside the title. The
    // keyword is the line's first word, so the first match is the keyword itself and 5 is its
    // length.
    FSession.Title = Trimmed(text.substr(text.find("title") + 5));
    return;
  }
  if (word == "group") {
    // The rest of the line, as a title is.
    const std::string group = Trimmed(text.substr(text.find("group") + 5));
    if (group.empty()) FProblems.Add(line, "'group' takes a name, the rest of the line (group Sleep)");
    FSession.Group = group;
    return;
  }
  if (words.size() != 2) {
    FProblems.Add(line, QuotedText(word) + " takes one value" + (words.size() > 2 ? ", not " + QuotedText(words[2]) : std::string()));
    return;
  }
  const std::string_view value = words[1];
  if (word == "length") {
    double seconds = 0;
    const TTimeText read = ReadSessionTime(value, seconds);
    if (read == TTimeText::Malformed) {
      FProblems.Add(line, TimeFault(read, value));
    } else if (read == TTimeText::TooLarge || seconds <= 0 || seconds > kLongestSession) {
      // A zero length is refused here, so later checks can take a Length above 0 as a sign that a
      // usable one was read.
      FProblems.Add(line, "length must be more than 0 and at most 24:00:00, not " + QuotedText(value));
    } else {
      FSession.Length = seconds;
    }
  } else if (word == "rate") {
    if (value == "44100" || value == "48000" || value == "96000") {
      FSession.Rate = value == "44100" ? 44100 : value == "48000" ? 48000 : 96000;
    } else {
      FProblems.Add(line, "rate must be 44100, 48000 or 96000, not " + QuotedText(value));
    }
  } else if (word == "fade-in" || word == "fade-out") {
    double seconds = 0;
    const TTimeText read = ReadSessionTime(value, seconds);
    if (read == TTimeText::Malformed) {
      FProblems.Add(line, std::string(word) + ": not a time (S, M:SS or H:MM:SS, each with an optional fraction): " +
                              QuotedText(value));
    } else if (read == TTimeText::TooLarge || seconds > kLongestSession) {
      FProblems.Add(line, std::string(word) + " must be at most the longest session, " + FormatSessionTime(kLongestSession) +
                              ", not " + QuotedText(value));
    } else {
      (word == "fade-in" ? FSession.FadeIn : FSession.FadeOut) = seconds;
    }
  } else {  // pace
    double pace = 0;
    if (!ParsePace(value, pace)) {
      FProblems.Add(line, "pace must be a whole number from 0 to 20, not " + QuotedText(value));
      return;
    }
    FSession.HasPace = true;
    FPaceLine = line;
    // Layer -1 marks a setting that belongs to the session rather than to a layer; Finish looks
    // pace up under the same index.
    FSession.Settings.push_back({-1, "pace", {{0, pace, false, line}}, "pace"});
  }
}

void TSessionReader::Layer(int line, const std::vector<std::string_view>& words) {
  FLayersBegun = true;
  if (words.size() < 3) {
    FProblems.Add(line, "a layer needs a name and a kind: layer NAME KIND SETTINGS");
    return;
  }
  const std::string_view name = words[1];
  if (!ValidName(name)) {
    FProblems.Add(line, "layer name " + QuotedText(name) + " may hold only letters, digits and '-'");
    return;
  }
  // Each line past the limit is dropped, but only the first of them is reported, so a very long
  // file does not give a message per line.
  if (++FLayerLines > kMostSessionLayers) {
    if (FLayerLines == kMostSessionLayers + 1)
      FProblems.Add(line, "more than " + std::to_string(kMostSessionLayers) + " layers: a session may have at most that many");
    return;
  }
  for (const TSessionLayer& other : FSession.Layers)
    if (other.Name == name) {
      FProblems.Add(line, "duplicate layer " + QuotedText(name) + " (first on line " + std::to_string(other.Line) + ")");
      return;
    }
  TSessionLayer layer;
  layer.Name = std::string(name);
  layer.Line = line;
  const std::string_view kindText = words[2];
  bool known = false;
  // Runs over the kinds from first to last, so a new kind needs its name in SessionKindName and,
  // if it comes after skSpin, a new end for this loop.
  for (int k = skBinaural; k <= skSpin; ++k)
    if (kindText == SessionKindName(static_cast<TSessionKind>(k))) {
      layer.Kind = static_cast<TSessionKind>(k);
      known = true;
    }
  if (!known) {
    FProblems.Add(line, "unknown kind " + QuotedText(kindText) + " (binaural, monaural, isochronic, noise, tone, audio or spin)");
    return;
  }
  // Settings refer to their layer by this index, so it must be the place the layer gets at the end
  // of this method. No other layer is added in between.
  const int index = static_cast<int>(FSession.Layers.size());
  std::vector<TSessionSetting> settings;
  std::vector<const TKeyRule*> given;
  bool ok = true;
  // Words go in pairs of key and value from the fourth on. A faulty pair is reported and skipped,
  // so one line can show several faults.
  for (size_t i = 3; i < words.size(); i += 2) {
    const TKeyRule* rule = FindKey(layer.Kind, words[i]);
    if (!rule) {
      FProblems.Add(line, "unknown setting " + QuotedText(words[i]) + " for a " + SessionKindName(layer.Kind) + " layer (" +
                              KeyList(layer.Kind) + ")");
      ok = false;
      continue;
    }
    if (std::find(given.begin(), given.end(), rule) != given.end()) {
      FProblems.Add(line, "duplicate setting " + QuotedText(words[i]));
      ok = false;
      continue;
    }
    // Noted before the value is read, so a key with a bad value is not reported as missing as
    // well.
    given.push_back(rule);
    if (rule == &kLoop) {
      // A word without a value: the next word is the next key.
      layer.AudioLoop = true;
      // Undoes half of the loop's step of two: with `loop` at word 5, i goes to 4 and then to 6,
      // the next key.
      --i;
      continue;
    }
    if (i + 1 >= words.size()) {
      FProblems.Add(line, QuotedText(words[i]) + " needs a value");
      ok = false;
      break;
    }
    if (rule == &kFile) {
      (layer.Kind == skAudio ? layer.AudioFile : layer.ToneFile) = std::string(words[i + 1]);
      continue;
    }
    if (rule == &kStart) {
      if (!ParseSessionTime(words[i + 1], layer.AudioStart)) {
        FProblems.Add(line, "start: malformed time " + QuotedText(words[i + 1]) +
                                " (S, M:SS or H:MM:SS, each with an optional fraction)");
        ok = false;
      }
      continue;
    }
    double value = 0;
    if (!Value(line, *rule, words[i + 1], value, rule->Key)) {
      ok = false;
      continue;
    }
    // Every setting starts with a keyframe at 0:00 that glides or steps follow; `at` adds the
    // later ones.
    settings.push_back({index, rule->Key, {{0, value, false, line}}, layer.Name + "." + rule->Key});
  }
  for (const TKeyRule* rule : KeysOf(layer.Kind)) {
    if (std::find(given.begin(), given.end(), rule) != given.end()) continue;
    // A missing wave gets no setting, so a lookup gives null unless an `at` line starts one.
    if (rule == &kWave) continue;
    if (rule->Required) {
      FProblems.Add(line, "missing " + QuotedText(rule->Key) + " for a " + SessionKindName(layer.Kind) + " layer (" +
                              KeyList(layer.Kind) + ")");
      ok = false;
    } else if (!Placing(rule)) {
      settings.push_back({index, rule->Key, {{0, rule->Default, false, line}}, layer.Name + "." + rule->Key});
    }
  }
  // The layer keeps its place even when faulty, so that `at` lines naming it report
  // their own faults only.
  if (ok && layer.Kind == skTone) ReadToneFile(line, layer);
  if (ok && layer.Kind == skAudio) ReadRecording(line, layer);
  // Settings in the order the kind lists them.
  for (const TKeyRule* rule : KeysOf(layer.Kind))
    for (TSessionSetting& s : settings)
      if (s.Key == rule->Key) FSession.Settings.push_back(std::move(s));
  FSession.Layers.push_back(std::move(layer));
}

void TSessionReader::ReadToneFile(int line, TSessionLayer& layer) {
  // A relative name is taken from the session file's folder, not from the current one, so a
  // session can be moved together with its tones.
  layer.TonePath = !layer.ToneFile.empty() && layer.ToneFile[0] == '/' ? layer.ToneFile : Folder(FFileName) + layer.ToneFile;
  std::string error;
  if (!ReadSmallFile(layer.TonePath, kLargestToneFile, layer.ToneForm, error)) {
    FProblems.Add(line, "cannot read tone file " + QuotedText(layer.ToneFile) + ": " + error);
    return;
  }
  TZTone tone(tuSettingsOnly);
  const TStoredFormResult result = ReadStoredForm(layer.ToneForm, tone);
  if (!result.Ok) {
    FProblems.Add(line, "tone file " + QuotedText(layer.ToneFile) + " is not a stored form: " + result.Message);
    return;
  }
  // Layers that play the same tone share its image; each different one is an image of
  // its own, of up to 25 MB.
  if (FToneForms.find(layer.ToneForm) == FToneForms.end() && FToneForms.size() >= kMostToneImages) {
    // Reached only for a form not seen before: at the limit, a layer may still repeat a tone
    // already in use.
    FProblems.Add(line, "tone file " + QuotedText(layer.ToneFile) + " is one more than " + std::to_string(kMostToneImages) +
                            " different tones: a session may play at most that many (layers may share one)");
    return;
  }
  FToneForms.insert(layer.ToneForm);
}

void TSessionReader::ReadRecording(int line, TSessionLayer& layer) {
  layer.AudioPath = !layer.AudioFile.empty() && layer.AudioFile[0] == '/' ? layer.AudioFile : Folder(FFileName) + layer.AudioFile;
  // Comes before the recording is opened. A start equal to the length is refused as well, since
  // nothing of the recording would be heard. Without a usable length there is nothing to compare
  // with.
  if (FSession.Length > 0 && layer.AudioStart >= FSession.Length) {
    FProblems.Add(line, "start " + FormatSessionTime(layer.AudioStart) + " is not before the length " +
                            FormatSessionTime(FSession.Length));
    return;
  }
  TRecordingInfo info;
  std::string error;
  if (!ProbeRecording(layer.AudioPath, info, error)) {
    FProblems.Add(line, "recording " + QuotedText(layer.AudioFile) + ": " + error);
    return;
  }
  // The frame count and rate give the recording's end in AudioEnd.
  layer.AudioFormat = info.Format;
  layer.AudioChannels = info.Channels;
  layer.AudioRate = info.Rate;
  layer.AudioFrames = info.Frames;
}

TSessionSetting* TSessionReader::Setting(int layer, std::string_view key) {
  for (TSessionSetting& s : FSession.Settings)
    if (s.Layer == layer && s.Key == key) return &s;
  return nullptr;
}

// Only splits the line; names, values and ranges are checked in Finish, so an `at` may come before
// the layer it names.
void TSessionReader::At(int line, const std::vector<std::string_view>& words) {
  FLayersBegun = true;
  if (words.size() < 2) {
    FProblems.Add(line, "'at' needs a time and settings: at TIME LAYER.KEY VALUE ...");
    return;
  }
  double time = 0;
  if (const TTimeText read = ReadSessionTime(words[1], time); read != TTimeText::Ok) {
    FProblems.Add(line, TimeFault(read, words[1]));
    return;
  }
  if (words.size() < 3) {
    FProblems.Add(line, "'at' needs settings after its time: LAYER.KEY VALUE or pace N");
    return;
  }
  for (size_t i = 2; i < words.size();) {
    const std::string_view target = words[i];
    if (i + 1 >= words.size()) {
      FProblems.Add(line, QuotedText(target) + " needs a value");
      // The pairs before this one are already queued and are still checked.
      return;
    }
    // `step` is looked for only after a value. In `at 10 a.level -20 step b.level -30` the first
    // pair takes three words and the second takes two; a setting's name has a dot or is `pace`, so
    // it cannot be mistaken for `step`.
    const bool step = i + 2 < words.size() && words[i + 2] == "step";
    FPending.push_back({line, time, std::string(target), std::string(words[i + 1]), step});
    i += step ? 3 : 2;
  }
}

void TSessionReader::Finish() {
  // Looks for the statement, not for a good value: a malformed length was already reported on its
  // own line.
  if (FHeaderLines.find("length") == FHeaderLines.end())
    FProblems.Add(0, "no 'length' statement: a session needs its length (length TIME)");
  // Equal is allowed: a 10 s session may fade in for 4 s and out for 6 s.
  if (FSession.FadeIn + FSession.FadeOut > FSession.Length && FSession.Length > 0) {
    // The problem is put on the fade-out line when there is one, otherwise on the fade-in line.
    const auto line = FHeaderLines.find("fade-out") != FHeaderLines.end() ? FHeaderLines["fade-out"] : FHeaderLines["fade-in"];
    FProblems.Add(line, "fade-in and fade-out together are longer than the length " + FormatSessionTime(FSession.Length));
  }
  // Every setting's times so far, and the lines that gave them.
  std::map<std::pair<const TSessionSetting*, double>, int> times;
  for (const TSessionSetting& s : FSession.Settings)
    for (const TSessionKeyframe& k : s.Keyframes) times.emplace(std::make_pair(&s, k.Time), k.Line);
  for (const TPending& p : FPending) {
    int layer = -1;
    std::string key = "pace";
    const TKeyRule* rule = nullptr;
    static const TKeyRule kPace = {"pace", 0, 20, true, 0, ""};
    // Counted before any check, so faulty values count too. Past the limit the rest is left
    // unread, with this one message in place of one for each.
    if (++FKeyframes > kMostSessionKeyframes) {
      FProblems.Add(p.Line, "more than " + std::to_string(kMostSessionKeyframes) +
                                " values given by 'at': a session may give at most that many");
      break;
    }
    if (p.Target == "pace") {
      rule = &kPace;
    } else {
      const size_t dot = p.Target.find('.');
      if (dot == std::string::npos) {
        FProblems.Add(p.Line, "unknown setting " + QuotedText(p.Target) + " (LAYER.KEY or pace)");
        continue;
      }
      const std::string name = p.Target.substr(0, dot);
      key = p.Target.substr(dot + 1);
      // Duplicate names are refused when layers are read, so at most one matches. The index found
      // here is the one settings carry in their Layer.
      for (size_t l = 0; l < FSession.Layers.size(); ++l)
        if (FSession.Layers[l].Name == name) layer = static_cast<int>(l);
      if (layer < 0) {
        FProblems.Add(p.Line, "unknown layer " + QuotedText(name));
        continue;
      }
      const TSessionKind kind = FSession.Layers[static_cast<size_t>(layer)].Kind;
      rule = FindKey(kind, key);
      if (!rule) {
        FProblems.Add(p.Line, "unknown setting " + QuotedText(key) + " for the " + SessionKindName(kind) + " layer " +
                                  QuotedText(name) + " (" + KeyList(kind) + ")");
        continue;
      }
      // Ahead of the Placing test, which also covers `file` but whose message speaks of an audio
      // layer.
      if (rule == &kFile && kind == skTone) {
        FProblems.Add(p.Line, "a tone layer's file cannot change: " + QuotedText(p.Target));
        continue;
      }
      if (Placing(rule)) {
        FProblems.Add(p.Line, "an audio layer's " + key + " cannot change: " + QuotedText(p.Target));
        continue;
      }
      // The engine reads a spin layer's colour once, from its first keyframe, so a later one would
      // have no effect.
      if (kind == skSpin && rule == &kColour) {
        FProblems.Add(p.Line, "a spin layer's colour cannot change: " + QuotedText(p.Target) + " (use another layer)");
        continue;
      }
    }
    double value = 0;
    if (rule == &kPace) {
      if (!ParsePace(p.Value, value)) {
        FProblems.Add(p.Line, "pace must be a whole number from 0 to 20, not " + QuotedText(p.Value));
        continue;
      }
    } else if (!Value(p.Line, *rule, p.Value, value, p.Target)) {
      continue;
    }
    // A value exactly at the length is accepted. Without a usable length the test is skipped, so
    // the missing length does not bring a false problem for each time.
    if (FSession.Length > 0 && p.Time > FSession.Length) {
      FProblems.Add(p.Line, "time " + FormatSessionTime(p.Time) + " is past the length " + FormatSessionTime(FSession.Length));
      continue;
    }
    TSessionSetting* setting = Setting(layer, key);
    // Wave and pace are the settings that may be absent without a fault. For example, with `at 60
    // pace 8` followed by `at 30 pace 5` and no header, pace starts as 5 at 0:00, and the
    // keyframes at 60 and 30 are then added to it.
    if (!setting && (rule == &kWave || rule == &kPace)) {
      setting = StartedSetting(layer, *rule, rule == &kPace ? FirstPace(value) : value, p.Line);
      if (p.Time == 0 || rule == &kPace) {
        // The keyframe at 0:00 is this one (for pace, the earliest one).
        setting->Keyframes[0].Value = rule == &kPace ? setting->Keyframes[0].Value : value;
        setting->Keyframes[0].Line = p.Line;
        // A value at 0:00 is already held by the starting keyframe, so no second one is added.
        if (p.Time == 0) continue;
      }
    }
    if (!setting) continue;  // its layer line was at fault
    if (const auto [at, fresh] = times.emplace(std::make_pair(setting, p.Time), p.Line); !fresh) {
      FProblems.Add(p.Line, setting->Name + " already has a value at " + FormatSessionTime(p.Time) + " (line " +
                                std::to_string(at->second) + ")");
      continue;
    }
    // Colours and waves are choices, with nothing between them to glide through, so they change by
    // a step even when the line does not say `step`.
    setting->Keyframes.push_back({p.Time, value, p.Step || rule == &kColour || rule == &kWave, p.Line});
  }
  for (TSessionSetting& s : FSession.Settings) {
    // Keyframes arrive in file order, while CheckSteps compares neighbours and so needs them in
    // time order.
    std::stable_sort(s.Keyframes.begin(), s.Keyframes.end(),
                     [](const TSessionKeyframe& a, const TSessionKeyframe& b) { return a.Time < b.Time; });
    CheckSteps(s);
  }
  for (const TSessionBell& bell : FSession.Bells)
    if (FSession.Length > 0 && bell.Time > FSession.Length)
      FProblems.Add(bell.Line, "bell at " + FormatSessionTime(bell.Time) + " is past the length " + FormatSessionTime(FSession.Length));
  // Bells at the same time stay in the order of their lines.
  std::stable_sort(FSession.Bells.begin(), FSession.Bells.end(),
                   [](const TSessionBell& a, const TSessionBell& b) { return a.Time < b.Time; });
}

TSessionSetting* TSessionReader::StartedSetting(int layer, const TKeyRule& rule, double value, int line) {
  // A wave first named in `at` is sine from 0:00; a pace first named in `at` (with no
  // header line) holds its first keyframe's value from 0:00. Layers' settings come
  // before pace, so a new wave goes after its layer's others.
  if (layer < 0) {
    FSession.HasPace = true;
    FSession.Settings.push_back({-1, "pace", {{0, value, false, line}}, "pace"});
    return &FSession.Settings.back();
  }
  // Stops at the first later layer or at pace, whose layer is -1. With settings of layers 0, 0, 1,
  // 1 and then pace, a wave for layer 0 goes in at index 2.
  auto at = FSession.Settings.begin();
  while (at != FSession.Settings.end() && at->Layer >= 0 && at->Layer <= layer) ++at;
  const TSessionLayer& owner = FSession.Layers[static_cast<size_t>(layer)];
  // The keyframe at 0:00 carries the layer's line, since no line gave this value itself.
  TSessionSetting setting{layer, rule.Key, {{0, static_cast<double>(wsSine), false, owner.Line}}, owner.Name + "." + rule.Key};
  return &*FSession.Settings.insert(at, std::move(setting));
}

double TSessionReader::FirstPace(double value) const {
  // The earliest in time, not in the file; of several at the same time, the first written wins,
  // because the comparison is strict.
  const TPending* first = nullptr;
  for (const TPending& p : FPending)
    if (p.Target == "pace" && (!first || p.Time < first->Time)) first = &p;
  double pace = 0;
  if (first && ParsePace(first->Value, pace)) return pace;
  return value;
}

void TSessionReader::CheckSteps(const TSessionSetting& setting) {
  // The times must be sorted already. The loop starts at 1 because the keyframe at 0:00 is made
  // without a step. After a step at 1 s, a keyframe at 1.01 is refused and one at 1.02 is
  // accepted.
  const auto& keys = setting.Keyframes;
  // A hair of rounding allowed, so that `at 1 ... step` and `at 1.02 ...` meet.
  for (size_t k = 1; k + 1 < keys.size(); ++k)
    if (keys[k].Step && keys[k + 1].Time < keys[k].Time + kSessionStepSeconds - 1e-9)
      FProblems.Add(keys[k + 1].Line, setting.Name + " at " + FormatSessionTime(keys[k + 1].Time) +
                                          " falls inside the 20 ms step at " + FormatSessionTime(keys[k].Time) + " (line " +
                                          std::to_string(keys[k].Line) + "); a step's next keyframe comes 20 ms after it or later");
}

void TSessionReader::Bell(int line, const std::vector<std::string_view>& words) {
  FLayersBegun = true;
  // Exactly five words, so a bell takes no further settings; its level is required.
  if (words.size() != 5 || words[3] != "level") {
    FProblems.Add(line, "a bell is: bell TIME HZ level DB");
    return;
  }
  TSessionBell bell;
  bell.Line = line;
  if (!ParseSessionTime(words[1], bell.Time)) {
    FProblems.Add(line, "malformed time " + QuotedText(words[1]) + " (S, M:SS or H:MM:SS, each with an optional fraction)");
    return;
  }
  // Borrows the carrier's and level's rules, so a bell's frequency is 20 to 20000 Hz and its level
  // may be `off`. When the frequency is bad, the level is not read.
  if (!Value(line, kCarrier, words[2], bell.Hz, "a bell's frequency") || !Value(line, kLevel, words[4], bell.Level, "a bell's level"))
    return;
  FSession.Bells.push_back(bell);
}

}  // namespace

// Null when the setting is absent, as for a carrier layer with no wave, so callers must allow for
// that or ask only for a setting the reader makes sure of.
const TSessionSetting* TSession::Find(int layer, std::string_view key) const {
  for (const TSessionSetting& s : Settings)
    if (s.Layer == layer && s.Key == key) return &s;
  return nullptr;
}

const char* SessionKindName(TSessionKind kind) {
  static const char* const kNames[] = {"binaural", "monaural", "isochronic", "noise", "tone", "audio", "spin"};
  // The table is indexed by the enum's value, so the names must stand in the enum's order; there
  // is no bounds check.
  return kNames[kind];
}

double TSessionLayer::AudioEnd(double sessionLength) const {
  // A looping recording lasts to the end of the session. A rate of 0 means no recording details
  // are known, and testing it here also avoids dividing by zero.
  if (AudioLoop || AudioRate == 0) return sessionLength;
  // A start at 10 s with 480000 frames at 48000 ends at 20 s, or at 15 s when the session is that
  // long.
  return std::min(sessionLength, AudioStart + static_cast<double>(AudioFrames) / AudioRate);
}

const char* WaveShapeName(TWaveShape wave) {
  static const char* const kNames[] = {"sine", "square", "triangle", "sawtooth"};
  return kNames[wave];
}

const char* NoiseColourName(TNoiseColour colour) {
  static const char* const kNames[] = {"white", "pink", "brown"};
  return kNames[colour];
}

bool ParseSessionTime(std::string_view text, double& seconds) { return ReadSessionTime(text, seconds) == TTimeText::Ok; }

// `seconds` is written only on Ok. Malformed wins over TooLarge, since every part is checked even
// after one proves too long. `1:30.5` splits into 1, 30 and the fraction 5, and gives 1 * 60 + 30
// + 0.5 = 90.5.
TTimeText ReadSessionTime(std::string_view text, double& seconds) {
  std::vector<std::string_view> parts = TimeParts(text);
  if (parts.size() > 3) return TTimeText::Malformed;
  // The fraction belongs to the last part only.
  std::string_view last = parts.back();
  const size_t dot = last.find('.');
  std::string_view fraction;
  if (dot != std::string_view::npos) {
    fraction = last.substr(dot + 1);
    last = last.substr(0, dot);
    if (!IsDigits(fraction)) return TTimeText::Malformed;
  }
  // Put back without its fraction, so the digit check below sees whole numbers. A dot in an
  // earlier part is still there and fails that check.
  parts.back() = last;
  double total = 0;
  bool tooLarge = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (!IsDigits(part)) return TTimeText::Malformed;
    // Minutes and seconds after a colon are two digits below 60.
    if (i > 0 && (part.size() != 2 || part[0] > '5')) return TTimeText::Malformed;
    // More than nine digits of hours, minutes or seconds is far past any session.
    if (part.size() > 9) tooLarge = true;
    if (!tooLarge) total = total * 60 + std::strtod(std::string(part).c_str(), nullptr);
  }
  if (tooLarge) return TTimeText::TooLarge;
  // Read as a whole, so that a long fraction is rounded once; one too small for a
  // double is 0.
  if (!fraction.empty()) total += std::strtod(("0." + std::string(fraction)).c_str(), nullptr);
  seconds = total;
  return TTimeText::Ok;
}

std::string FormatSessionTime(double seconds) {
  // Rounding to milliseconds comes before the split, so that a carry reaches the seconds and
  // minutes: 59.9996 gives `1:00`, not `0:59` with a fraction of 1000.
  const double rounded = std::round(seconds * 1000) / 1000;
  const long long whole = static_cast<long long>(rounded);
  const int millis = static_cast<int>(std::lround((rounded - static_cast<double>(whole)) * 1000));
  char text[48];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  std::string result = text;
  // 3725.25 gives `1:02:05` and then `.250`, cut to `.25`. Some digit is not zero here, so
  // removing the zeros stops before the point.
  if (millis != 0) {
    std::snprintf(text, sizeof text, ".%03d", millis);
    std::string fraction = text;
    while (fraction.back() == '0') fraction.pop_back();
    result += fraction;
  }
  return result;
}

bool ReadSmallFile(const std::string& fileName, uint64_t limit, std::string& text, std::string& error) {
  // Opened without waiting, so that a named pipe with no writer does not hold the
  // reader; only a regular file is then read.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Taken before close, which may change errno.
    error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
    ::close(fd);
    return false;
  }
  // Refuses a large file before reading any of it. The size is counted again while reading,
  // because a file can grow meanwhile or report a size smaller than it yields.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    error = "larger than " + std::to_string(limit >> 20) + " MiB";
    ::close(fd);
    return false;
  }
  text.clear();
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has taken nothing, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > limit) {
      error = "larger than " + std::to_string(limit >> 20) + " MiB";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

TSessionProblems ParseSession(std::string_view text, const std::string& fileName, TSession& session) {
  TProblems problems(fileName);
  TSessionReader reader(fileName, problems);
  // A UTF-8 byte order mark would otherwise become part of the first statement's name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int number = 0;
  size_t start = 0;
  // The last line needs no newline. Text that ends in one gives a final empty line, which the
  // reader ignores.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    ++number;
    reader.Line(number, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Must follow the last line: the `at` values are still waiting, and the check for a length needs
  // the whole file.
  reader.Finish();
  // On any problem `session` keeps what it held, so a caller never sees a half-read one.
  if (!problems.Any()) session = std::move(reader.Session());
  return problems.Sorted();
}

TSessionProblems ReadSessionFile(const std::string& fileName, TSession& session) {
  // An SBaGen programme is read as the session it translates into.
  if (IsSbgFileName(fileName)) return ReadSbgFile(fileName, {}, session);
  std::string text, error;
  if (!ReadSmallFile(fileName, kLargestSessionFile, text, error)) {
    TSessionProblems problems;
    problems.Messages.push_back(fileName + ": cannot read the session: " + error);
    return problems;
  }
  return ParseSession(text, fileName, session);
}

std::string LocatedSessionMessage(const std::string& file, const std::string& message) {
  size_t digits = 5;
  while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
  // The prefix test must come first: it proves the message has at least 5 characters, and compare
  // throws when its position is past the end.
  if (message.rfind("line ", 0) == 0 && digits > 5 && message.compare(digits, 2, ": ") == 0)
    return file + ":" + message.substr(5, digits - 5) + message.substr(digits);
  return file + ": " + message;
}

// Gives at least one part, even for empty text, so ReadSessionTime can use the last one without a
// check. Empty parts are kept for the digit check to refuse. The parts are views into `text`.
std::vector<std::string_view> TimeParts(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}
