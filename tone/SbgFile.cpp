/*
 * Reads an SBaGen programme and rewrites it as the text of a session, which ParseSession then
 * parses like any other session. TSbgReader::Read sorts the lines into options, tone-sets, blocks
 * and time lines, expands block calls into one list of timed lines, fixes the session's span and
 * calls Build, which follows each tone position down the time lines and makes voices of it. Write
 * cuts those voices to the span, packs them into layers and emits the text, noting for each
 * emitted line the programme line it came from. Each stage runs only while no message has been
 * added, and Mapped uses the noted lines to point the session parser's messages back at the
 * programme.
 */
#include "SbgFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "QuotedText.h"

namespace {

// Milliseconds: every time in a programme is a whole number of them.
using TMs = int64_t;

// 86,400,000, which fits the int arithmetic that makes it. It bounds the programme, the session,
// -L and -F alike.
constexpr TMs kDayMs = 24 * 3600 * 1000;
// The manual's default fade interval (`-F`), 60 s.
constexpr TMs kDefaultFadeMs = 60000;
// The most tones a tone-set holds.
constexpr size_t kMostTones = 16;
// Noise at /A has an RMS of 20·log10(A/100) plus this, in dB: pink/16 is -32 dBFS.
const double kNoiseOffsetDb = -32.0 - 20.0 * std::log10(0.16);
// A glide between two sounding levels is cut into pieces of at most this many dB, so
// that the session's glides in dB follow the programme's straight line in amplitude
// (within 0.015 dB).
constexpr double kLevelPieceDb = 1.0;
// The isochronic duty when `-I` gives none: the manual's default d.
constexpr double kDefaultDuty = 0.403;
// The deepest nesting of blocks.
constexpr int kDeepestBlocks = 16;
// What a programme may ask for, so that reading any file of at most kLargestSessionFile
// bytes stays quick and small: named tone-sets and blocks, and time lines, each line of
// a block counted at every call of it (so nested blocks cannot multiply without end).
constexpr size_t kMostSbgNames = 2000;
constexpr size_t kMostSbgTimeLines = 10000;
// The quietest level a glide is cut into pieces down to, in amplitude (-100 dB).
constexpr double kQuietestPieceAmp = 1e-5;

// tkNone stands both for a `-` in a tone-set and for a position past the set's end. Neither tkNone
// nor tkBell becomes a voice (see Sounds).
enum TToneKind { tkNone, tkBinaural, tkMonaural, tkIsochronic, tkNoise, tkSpin, tkMix, tkBell };

// One tone of a tone-set: its kind, its settings and its amplitude (a fraction of
// full scale after the tone-set's scaling and -V).
struct TTone {
  TToneKind Kind = tkNone;
  // Tone() replaces -1 with the -w in force when the tone is read, so after it only a `-` still
  // holds -1.
  int Wave = -1;    // -1: the programme's -w
  int Colour = 0;   // a TNoiseColour for noise and spins
  double Carrier = 0, Beat = 0;  // Beat: the session's beat (negative: higher tone left), or the pulse
  double Width = 0, Rate = 0;    // a spin's
  // Stays 0 until ToneSetLine has the whole line: the scaling depends on the sum of all its
  // amplitudes.
  double Amp = 0;
  int Line = 0;
};

struct TToneSet {
  // The index is the tone's position: Build continues position p of one set with position p of the
  // next, so a `-` keeps a place empty and the order of the tones matters.
  std::vector<TTone> Tones;
  int Line = 0;
};

// When a time line is: an optional absolute part (NOW or a clock time) and relative parts.
struct TWhen {
  bool HasAbsolute = false;
  bool Now = false;
  // Milliseconds since midnight; means something only when HasAbsolute is set and Now is not.
  TMs Clock = 0;
  // The sum of all the + parts. Expand adds the caller's sum to that of each line inside a block.
  TMs Relative = 0;
};

// A time line before its time is resolved: when it is, its fade marks, name, and `->`.
struct TRawLine {
  TWhen When;
  // FadeIn is one of <, - and =, FadeOut one of >, - and =. Build reads a line's FadeOut together
  // with the next line's FadeIn to decide how one set passes into the other.
  char FadeIn = '-', FadeOut = '-';
  std::string Name;
  bool Arrow = false;
  int Line = 0;
};

// A time line with its time from the programme's first time line.
struct TTimeLine {
  TMs Time = 0;
  char FadeIn = '-', FadeOut = '-';
  // Points into the reader's FSets or at its FOff. A std::map does not move its elements, and
  // every tone-set is defined before the first time line is resolved, so the pointer holds as long
  // as the reader does.
  const TToneSet* Set = nullptr;
  bool Arrow = false;
  int Line = 0;
};

// A point a voice passes through: its settings and amplitude at a time.
struct TPoint {
  TMs Time = 0;
  TTone Tone;
};

// One tone sounding from its fade-in (or the start) to its fade-out (or the end),
// through the slides and level changes between.
struct TVoice {
  // Not empty, and in order of time, though two neighbours may share a time.
  std::vector<TPoint> Points;
  int Line = 0;
};

// The words are views into `text`, so the caller's string must outlive them; Read keeps its
// trimmed lines in a vector for that reason.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
    // Blanks at the end of the text leave an empty last word, which is dropped here.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string Trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
  return std::string(text.substr(a, b - a));
}

// False for an empty text, which is how Decimal refuses "5." and ClockText refuses a missing part
// such as "10:".
bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A plain non-negative decimal: digits with an optional fraction.
bool Decimal(std::string_view text, double& value) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Accepts "5", "0.5" and ".5"; refuses ".", "5.", signs and exponents, which strtod alone would
  // take. At most nine digits may stand before the point.
  if (whole.size() > 9 || (whole.empty() && fraction.empty())) return false;
  if (!whole.empty() && !Digits(whole)) return false;
  if (dot != std::string_view::npos && !Digits(fraction)) return false;
  value = std::strtod(std::string(text).c_str(), nullptr);
  return std::isfinite(value);
}

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ValidName(std::string_view name) {
  return !name.empty() && IsNameStart(name[0]) && std::all_of(name.begin(), name.end(), [](char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// `HH:MM` or `HH:MM:SS` in milliseconds; `clock` limits the hours to 0..23.
bool ClockText(std::string_view text, bool clock, TMs& ms) {
  const std::vector<std::string_view> parts = TimeParts(text);
  if (parts.size() < 2 || parts.size() > 3) return false;
  // Four digits for the hours and two for the others keep std::stoll from throwing or overflowing;
  // Digits has already turned away empty parts.
  for (size_t i = 0; i < parts.size(); ++i)
    if (!Digits(parts[i]) || parts[i].size() > (i == 0 ? 4 : 2)) return false;
  const TMs hours = std::stoll(std::string(parts[0]));
  const TMs minutes = std::stoll(std::string(parts[1]));
  const TMs seconds = parts.size() == 3 ? std::stoll(std::string(parts[2])) : 0;
  if (minutes > 59 || seconds > 59 || (clock && hours > 23)) return false;
  // 01:30:05 gives ((1 x 60 + 30) x 60 + 5) x 1000 = 5,405,000.
  ms = ((hours * 60 + minutes) * 60 + seconds) * 1000;
  return true;
}

// NOW, HH:MM[:SS], +HH:MM[:SS] and their sums.
bool WhenText(std::string_view text, TWhen& when) {
  // "NOW+00:10+00:05" sets Now and a Relative of 600,000 + 300,000 = 900,000. "10:00+00:05" sets
  // Clock to 36,000,000 and Relative to 300,000.
  when = {};
  size_t i = 0;
  if (text.substr(0, 3) == "NOW") {
    when.HasAbsolute = when.Now = true;
    i = 3;
  } else if (!text.empty() && text[0] != '+') {
    const size_t plus = text.find('+');
    if (!ClockText(text.substr(0, plus), true, when.Clock)) return false;
    when.HasAbsolute = true;
    i = plus == std::string_view::npos ? text.size() : plus;
  }
  // Only an empty text stops here: one that starts with + still has everything to read and goes
  // into the loop.
  if (!when.HasAbsolute && i >= text.size()) return false;
  while (i < text.size()) {
    // Catches whatever follows NOW without a +, as in "NOWX".
    if (text[i] != '+') return false;
    const size_t next = text.find('+', i + 1);
    TMs ms = 0;
    // The parts after a + are durations, so their hours may go past 23.
    if (!ClockText(text.substr(i + 1, next == std::string_view::npos ? std::string_view::npos : next - i - 1), false, ms))
      return false;
    when.Relative += ms;
    i = next == std::string_view::npos ? text.size() : next;
  }
  return true;
}

std::string Number(double value) {
  char text[40];
  // Ten significant digits hide the rounding of the arithmetic before: 200.00000000001 is written
  // 200.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string Db(double amp) {
  // Zero has no logarithm, so it gets a word of its own; a level above zero is written as a
  // number, no lower than -99.
  if (amp <= 0) return "off";
  char text[40];
  std::snprintf(text, sizeof text, "%.4f", std::max(-99.0, 20.0 * std::log10(amp)));
  // With four decimals there is always a point to stop at, so only zeros after it are stripped:
  // 0.1 gives "-20.0000", then "-20." and at last "-20". An amplitude a hair below 1 gives "-0",
  // which becomes "0".
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string Time(TMs ms) { return FormatSessionTime(static_cast<double>(ms) / 1000.0); }

const char* WaveName(int wave) { return WaveShapeName(static_cast<TWaveShape>(wave)); }

// -1 when the name is no waveform. Tone() relies on that to tell the prefix of "square:200+10/20"
// from the colon in "spin:300+4/10". The loop needs wsSine to wsSawtooth to be consecutive values.
int WaveOf(std::string_view name) {
  for (int w = wsSine; w <= wsSawtooth; ++w)
    if (name == WaveName(w)) return w;
  return -1;
}

// The leading letters and digits of a tone: the word a refusal names.
std::string LeadingWord(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && (IsNameStart(text[n]) || (text[n] >= '0' && text[n] <= '9'))) ++n;
  return std::string(text.substr(0, n));
}

// Whether `word` is a sound this reader refuses (noiseNN, waveNN and the mix effects).
bool Refused(const std::string& word) {
  // These are refused as whole words. The prefixes below are refused only with digits straight
  // after them, so "noise1" and "spin2" are refused while "spin" stays a tone and "wave" may still
  // name a tone-set.
  static const char* const kWords[] = {"noisepulse", "noisebeat", "orbitbeat", "mixspin", "mixpulse", "mixbeat", "mixam"};
  for (const char* w : kWords)
    if (word == w) return true;
  for (const char* prefix : {"noise", "custom", "wave", "spin"})
    if (word.size() > std::string(prefix).size() && word.compare(0, std::string(prefix).size(), prefix) == 0 &&
        Digits(std::string_view(word).substr(std::string(prefix).size())))
      return true;
  return false;
}

// One reader serves one programme: its fields are filled by Read and not reset. Call Read first,
// and Write only if no problem was added. The options and problems are held by reference and must
// outlive the reader.
class TSbgReader {
 public:
  TSbgReader(const std::string& fileName, const TSbgOptions& options, TSessionProblems& problems)
      : FFileName(fileName), FOptions(options), FProblems(problems) {}
  void Read(std::string_view text);
  void Write(TSbgTranslation& out);

 private:
  // A message is also the failure flag: Read and TranslateSbg look at FProblems.Ok() to decide
  // whether to go on.
  void Add(int line, const std::string& message) {
    FProblems.Messages.push_back(FFileName + ":" + std::to_string(line) + ": " + message);
  }
  void Refuse(int line, const std::string& word) { Add(line, "not supported: " + word); }
  void Options(int line, const std::vector<std::string_view>& words);
  void ToneSetLine(int line, const std::string& name, std::string_view rest);
  bool Tone(int line, std::string_view text, TTone& tone, double& amount);
  bool TimeLine(int line, const std::vector<std::string_view>& words, TRawLine& raw);
  bool Expand(const TRawLine& caller, std::vector<TTimeLine>& lines, TMs& lastAbsolute, bool& first);
  bool Resolve(const TRawLine& raw, std::vector<TTimeLine>& lines, TMs& lastAbsolute, bool& first);
  void Build();
  TVoice& StartVoice(const TTone& tone, TMs from, TMs to);

  std::string FFileName;
  const TSbgOptions& FOptions;
  TSessionProblems& FProblems;

  std::vector<std::string> FDescription;
  // Options.
  bool FNoNormalise = false;
  double FVolume = 1;
  // FNoNormalise, FVolume, FWave and the presence of FMixFile are consulted as each tone-set is
  // read, so those options act only on the tone-sets below them. The fade, rate, duty, length and
  // start are used after the whole text is read, so there the last one given counts.
  int FWave = wsSine;
  TMs FFade = kDefaultFadeMs;
  uint32_t FRate = 44100;
  double FDuty = kDefaultDuty;
  bool FHasLength = false, FHasStart = false;
  TMs FLength = 0, FStartClock = 0;
  int FStartLine = 0;
  std::string FMixFile;
  int FMixLine = 0;

  std::map<std::string, TToneSet> FSets;
  std::map<std::string, std::vector<TRawLine>> FBlocks;
  // Tone-sets and blocks share one space of names. A name is entered even if its tone-set turns
  // out to be faulty, so a second definition is still reported.
  std::map<std::string, int> FNameLines;
  std::vector<TRawLine> FRawLines;
  // The blocks being expanded, outermost first, and the time lines expanded so far.
  std::vector<std::string> FCalls;
  // Counts every call of Expand, so the line that calls a block counts as well as the lines inside
  // it.
  size_t FExpanded = 0;
  bool FUsesNow = false, FUsesClock = false;
  // The clock time at which programme time 0 falls, used to place -T. Until Read moves the origin
  // it is the clock part of the first time line alone.
  TMs FFirstClock = 0;
  // The empty tone-set behind the name "off": each of its positions reads as tkNone, so moving to
  // it fades everything out.
  TToneSet FOff;

  std::vector<TTimeLine> FLines;
  std::vector<TVoice> FVoices;
  // Bells are kept apart from the voices because they belong to a single moment, in programme
  // time, and have nothing to continue into the next tone-set.
  struct TBell {
    TMs Time;
    double Hz, Amp;
    int Line;
  };
  std::vector<TBell> FBells;
  TMs FFrom = 0, FTo = 0;  // the session's span in programme time
};

// Letters may share a word until one of them takes a value: "-NV50" sets -N, then gives V the
// value 50. The first faulty option ends the line, as what follows it can no longer be told apart
// reliably.
void TSbgReader::Options(int line, const std::vector<std::string_view>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word.size() < 2 || word[0] != '-') {
      Add(line, "an option line holds only options, not " + QuotedText(word));
      return;
    }
    for (size_t c = 1; c < word.size(); ++c) {
      const char letter = word[c];
      const std::string option = std::string("-") + letter;
      // Accepted so that programmes carrying them can be read; they have no effect on the session.
      if (letter == 'S' || letter == 'E' || letter == 'Q' || letter == 'D') continue;
      if (letter == 'N') {
        FNoNormalise = true;
        continue;
      }
      if (std::string_view("LTrmVwFIRB").find(letter) == std::string_view::npos) {
        Refuse(line, option);
        return;
      }
      // The argument: the rest of the word, or the next word (optional for -I).
      std::string value;
      if (c + 1 < word.size()) {
        value = std::string(word.substr(c + 1));
      } else if (i + 1 < words.size() && (letter != 'I' || words[i + 1].find('=') != std::string_view::npos)) {
        value = std::string(words[++i]);
      } else if (letter != 'I') {
        Add(line, option + " needs a value");
        return;
      }
      // The value has used up the rest of the word, so this ends the loop over its letters. When
      // the value was the next word, `i` has already moved past it.
      c = word.size();
      if (letter == 'L' || letter == 'T') {
        TMs ms = 0;
        if (!ClockText(value, letter == 'T', ms) || (letter == 'L' && (ms <= 0 || ms > kDayMs))) {
          Add(line, option + " must be a time hh:mm or hh:mm:ss" + std::string(letter == 'L' ? " up to 24:00:00" : "") +
                        ", not " + QuotedText(value));
          return;
        }
        (letter == 'L' ? FHasLength : FHasStart) = true;
        (letter == 'L' ? FLength : FStartClock) = ms;
        if (letter == 'T') FStartLine = line;
      } else if (letter == 'r') {
        // Compared as text, so "048000" is refused and std::stoul below sees one of three known
        // values.
        if (value != "44100" && value != "48000" && value != "96000") {
          Add(line, "-r must be 44100, 48000 or 96000, not " + QuotedText(value));
          return;
        }
        FRate = static_cast<uint32_t>(std::stoul(value));
      } else if (letter == 'm') {
        FMixFile = value;
        FMixLine = line;
      } else if (letter == 'V') {
        double v = 0;
        if (!Decimal(value, v) || v < 1 || v > 100) {
          Add(line, "-V must be a volume from 1 to 100, not " + QuotedText(value));
          return;
        }
        FVolume = v / 100.0;
      } else if (letter == 'w') {
        FWave = WaveOf(value);
        if (FWave < 0) {
          Add(line, "-w must be sine, square, triangle or sawtooth, not " + QuotedText(value));
          return;
        }
      } else if (letter == 'F') {
        // The length is tested before std::stoll runs, so the number cannot overflow; eight digits
        // are enough for kDayMs, 86,400,000.
        if (!Digits(value) || value.size() > 8 || std::stoll(value) < 1 || std::stoll(value) > kDayMs) {
          Add(line, "-F must be a fade time in milliseconds, at least 1, not " + QuotedText(value));
          return;
        }
        FFade = std::stoll(value);
      } else if (letter == 'I') {
        // Only the duty has a place in a session; the other shapes are refused.
        size_t start = 0;
        // Goes through the parts between colons. With no value at all the loop does not run and
        // FDuty stays as it was; an empty part between two colons is refused like an unknown one.
        while (start < value.size()) {
          const size_t colon = std::min(value.find(':', start), value.size());
          const std::string part = value.substr(start, colon - start);
          start = colon + 1;
          double d = 0;
          if (part.size() > 2 && part.compare(0, 2, "d=") == 0 && Decimal(std::string_view(part).substr(2), d)) {
            if (d < 0.1 || d > 0.9) {
              Add(line, "-I d= must be from 0.1 to 0.9 here, not " + QuotedText(part));
              return;
            }
            FDuty = d;
          } else {
            Refuse(line, "-I " + part);
            return;
          }
        }
      }
      // -R (how often settings are worked out) and -B (a buffer size) change nothing here.
    }
  }
}

// Reads one word of a tone-set. The amplitude goes back through `amount` as written, since only
// ToneSetLine knows the total to scale by. "200+10/20" gives a binaural tone with Carrier 200,
// Beat -10 and an amount of 20. A `-` succeeds with tkNone and 0, which keeps its position in the
// set.
bool TSbgReader::Tone(int line, std::string_view text, TTone& tone, double& amount) {
  tone = {};
  tone.Line = line;
  amount = 0;
  if (text == "-") return true;
  std::string_view body = text;
  const size_t colon = body.find(':');
  if (colon != std::string_view::npos) {
    const int wave = WaveOf(body.substr(0, colon));
    // The text before a colon is cut off only when it names a waveform; otherwise the colon
    // belongs to the tone itself, as in a spin, and stays.
    if (wave >= 0) {
      tone.Wave = wave;
      body.remove_prefix(colon + 1);
    }
  }
  const std::string word = LeadingWord(body);
  if (Refused(word)) {
    Refuse(line, word);
    return false;
  }
  const size_t slash = body.rfind('/');
  double amp = 0;
  if (slash == std::string_view::npos || !Decimal(body.substr(slash + 1), amp)) {
    Add(line, "a tone ends in /AMPLITUDE: " + QuotedText(text));
    return false;
  }
  const std::string_view head = body.substr(0, slash);
  // Reads a number or reports it, so callers can simply return false.
  auto number = [&](std::string_view t, double& v) {
    if (Decimal(t, v)) return true;
    Add(line, "not a number: " + QuotedText(t) + " in " + QuotedText(text));
    return false;
  };
  bool waved = true;  // whether a waveform prefix may go with this kind
  if (head == "pink" || head == "white" || head == "brown") {
    tone.Kind = tkNoise;
    tone.Colour = head == "white" ? ncWhite : head == "pink" ? ncPink : ncBrown;
    waved = false;
  } else if (head == "mix") {
    if (FOptions.MixFile.empty() && FMixFile.empty()) {
      Add(line, "mix/A plays the recording of -m FILE (or ztone's --mix FILE), and there is none");
      return false;
    }
    tone.Kind = tkMix;
    waved = false;
  } else if (word == "spin" || word == "bspin" || word == "wspin") {
    const std::string_view rest = head.substr(word.size());
    const size_t plus = rest.find('+');
    // The tests run in this order because "spin/10" leaves `rest` empty, with no first character
    // to look at. Past this line the + is at index 1 or later, so the substr lengths below cannot
    // wrap round.
    if (rest.empty() || rest[0] != ':' || plus == std::string_view::npos) {
      Add(line, "a spin is " + word + ":WIDTH+RATE/AMPLITUDE, not " + QuotedText(text));
      return false;
    }
    if (!number(rest.substr(1, plus - 1), tone.Width) || !number(rest.substr(plus + 1), tone.Rate)) return false;
    if (tone.Width > 2000 || tone.Rate > 20) {
      Add(line, "a spin's width is 0..2000 µs and its rate 0..20 Hz: " + QuotedText(text));
      return false;
    }
    tone.Kind = tkSpin;
    tone.Colour = word == "spin" ? ncPink : word == "bspin" ? ncBrown : ncWhite;
    waved = false;
  } else if (head.substr(0, 5) == "bell+") {
    if (!number(head.substr(5), tone.Carrier)) return false;
    tone.Kind = tkBell;
    waved = false;
  } else if (!head.empty() && ((head[0] >= '0' && head[0] <= '9') || head[0] == '.')) {
    const size_t sign = head.find_first_of("+-@M");
    if (!number(head.substr(0, sign), tone.Carrier)) return false;
    // A carrier alone is a binaural tone with a beat of 0, the same frequency in both ears. It can
    // then slide to a tone that has a beat, as both are of one kind.
    if (sign == std::string_view::npos) {
      tone.Kind = tkBinaural;
    } else {
      double b = 0;
      if (!number(head.substr(sign + 1), b)) return false;
      const char s = head[sign];
      tone.Kind = s == '@' ? tkIsochronic : s == 'M' ? tkMonaural : tkBinaural;
      // `+` puts the higher tone in the left ear: a negative beat in a session.
      tone.Beat = s == '+' ? -b : b;
      // The limits are tested on `b`, as written, because Beat may already carry the opposite
      // sign.
      if (s == '@' && (b < 0.1 || b > 50)) {
        Add(line, "a pulse is 0.1..50 Hz: " + QuotedText(text));
        return false;
      }
      if (s != '@' && b > 100) {
        Add(line, "a beat is at most 100 Hz: " + QuotedText(text));
        return false;
      }
    }
    if (tone.Carrier < 20 || tone.Carrier > 20000) {
      Add(line, "a carrier is 20..20000 Hz: " + QuotedText(text));
      return false;
    }
  } else {
    Add(line, "unknown tone " + QuotedText(text));
    return false;
  }
  if (tone.Wave >= 0 && !waved) {
    Add(line, "a waveform prefix goes only on a tone (C+B, C-B, C@P, CMB, C): " + QuotedText(text));
    return false;
  }
  // Done after the prefix check above, which needs -1 to know that the programme gave no prefix.
  if (tone.Wave < 0) tone.Wave = FWave;
  amount = amp;
  return true;
}

void TSbgReader::ToneSetLine(int line, const std::string& name, std::string_view rest) {
  TToneSet set;
  set.Line = line;
  std::vector<double> amounts;
  double total = 0;
  bool ok = true;
  for (std::string_view word : Words(rest)) {
    TTone tone;
    double amount = 0;
    if (!Tone(line, word, tone, amount)) {
      // A bad tone does not end the loop, so one pass reports all the faulty tones of the line;
      // the set is dropped afterwards.
      ok = false;
      continue;
    }
    set.Tones.push_back(tone);
    amounts.push_back(amount);
    total += amount;
  }
  if (!ok) return;
  if (set.Tones.empty()) {
    Add(line, "a tone-set holds at least one tone (or -)");
    return;
  }
  if (set.Tones.size() > kMostTones) {
    Add(line, "a tone-set holds at most 16 tones, not " + std::to_string(set.Tones.size()));
    return;
  }
  // Amplitudes adding up past 100 are scaled down to 100, unless -N.
  const double scale = (!FNoNormalise && total > 100 ? 100.0 / total : 1.0) * FVolume;
  for (size_t i = 0; i < set.Tones.size(); ++i) {
    // Two tones of 60 add up to 120, so the scale is 100/120 and each gets 0.6 x 0.8333 = 0.5, or
    // 0.25 with -V 50.
    set.Tones[i].Amp = amounts[i] / 100.0 * scale;
    // Without -N the scaling already keeps each tone within full scale, and the margin absorbs its
    // rounding, which the std::min below then trims. With -N the volume still counts: 150 at -V 50
    // is 0.75 and passes.
    if (set.Tones[i].Amp > 1.0 + 1e-12) {
      Add(line, "an amplitude past 100 (past full scale) cannot be played: " + Number(amounts[i]));
      return;
    }
    set.Tones[i].Amp = std::min(set.Tones[i].Amp, 1.0);
  }
  FSets[name] = set;
}

// `words` must hold at least one word. Read ensures it by dropping empty lines, trimmed of the
// same blanks that Words splits at.
bool TSbgReader::TimeLine(int line, const std::vector<std::string_view>& words, TRawLine& raw) {
  raw = {};
  raw.Line = line;
  if (!WhenText(words[0], raw.When)) {
    Add(line, "not a time (NOW, HH:MM[:SS], +HH:MM[:SS] and their sums): " + QuotedText(words[0]));
    return false;
  }
  size_t i = 1;
  // A mark cannot be mistaken for a name, since names start with a letter. Position decides what
  // "->" means: before the name it is the fade mark - and >, after the name it is the slide over
  // the whole period.
  if (i < words.size() && words[i].size() == 2 && std::string_view("<-=").find(words[i][0]) != std::string_view::npos &&
      std::string_view(">-=").find(words[i][1]) != std::string_view::npos) {
    raw.FadeIn = words[i][0];
    raw.FadeOut = words[i][1];
    ++i;
  } else if (i < words.size() && !words[i].empty() && !IsNameStart(words[i][0])) {
    Add(line, "a fade mark is two characters, one of <-= then one of >-=, not " + QuotedText(words[i]));
    return false;
  }
  if (i >= words.size()) {
    Add(line, "a time line names a tone-set or a block");
    return false;
  }
  raw.Name = std::string(words[i++]);
  if (i < words.size() && words[i] == "->") {
    raw.Arrow = true;
    ++i;
  }
  if (i < words.size()) {
    Add(line, "unexpected " + QuotedText(words[i]) + " after the tone-set");
    return false;
  }
  return true;
}

// Gives a time line its tone-set and its time, and appends it to `lines`. `lastAbsolute` and
// `first` are passed along through every call of Expand, because each line's time can depend on
// the lines before it.
bool TSbgReader::Resolve(const TRawLine& raw, std::vector<TTimeLine>& lines, TMs& lastAbsolute, bool& first) {
  const auto set = FSets.find(raw.Name);
  // A tone-set that the programme itself calls "off" comes before the built-in one.
  const TToneSet* toneSet = set != FSets.end() ? &set->second : raw.Name == "off" ? &FOff : nullptr;
  if (!toneSet) {
    Add(raw.Line, "no tone-set or block named " + QuotedText(raw.Name));
    return false;
  }
  TMs time = 0;
  if (raw.When.HasAbsolute) {
    (raw.When.Now ? FUsesNow : FUsesClock) = true;
    if (FUsesNow && FUsesClock) {
      Add(raw.Line, "a programme runs from NOW or on the clock, not both");
      return false;
    }
    TMs absolute = 0;
    if (!raw.When.Now) {
      if (first) FFirstClock = raw.When.Clock;
      // A clock time before the time line before it is on the next day.
      absolute = raw.When.Clock - FFirstClock;
      // Rounds the gap up to whole days. With a first line at 23:00 and this one at 00:30,
      // `absolute` is -81,000,000; one day is added, giving 5,400,000, an hour and a half after
      // the start.
      if (!lines.empty() && absolute < lines.back().Time)
        absolute += (lines.back().Time - absolute + kDayMs - 1) / kDayMs * kDayMs;
    }
    // Saved without the line's own relative part: after "NOW+00:05", a line "+00:20" is 20 minutes
    // from NOW, not 25. Relative lines count from the last absolute time, not from the line before
    // them.
    lastAbsolute = absolute;
    time = absolute + raw.When.Relative;
  } else {
    if (first) {
      Add(raw.Line, "the first time line needs NOW or a clock time, not only " + QuotedText(Time(raw.When.Relative)));
      return false;
    }
    time = lastAbsolute + raw.When.Relative;
  }
  first = false;
  // Times must strictly rise: Build's midpoints and transition windows are laid between
  // neighbouring lines and rest on this order.
  if (!lines.empty() && time <= lines.back().Time) {
    Add(raw.Line, "time lines come in order: this one is not after line " + std::to_string(lines.back().Line) + "'s");
    return false;
  }
  if (!lines.empty() && time - lines.front().Time > kDayMs) {
    Add(raw.Line, "the programme lasts past 24:00:00");
    return false;
  }
  lines.push_back({time, raw.FadeIn, raw.FadeOut, toneSet, raw.Arrow, raw.Line});
  return true;
}

// Turns one written time line into resolved ones. A line naming a block calls this again for each
// line inside; any other goes to Resolve. The count, the cycle test and the depth limit come
// before the recursion, so it ends for every programme.
bool TSbgReader::Expand(const TRawLine& caller, std::vector<TTimeLine>& lines, TMs& lastAbsolute, bool& first) {
  if (++FExpanded > kMostSbgTimeLines) {
    Add(caller.Line, "more than " + std::to_string(kMostSbgTimeLines) +
                         " time lines (each line of a block counted at every call): a programme may have at most that many");
    return false;
  }
  const auto block = FBlocks.find(caller.Name);
  if (block == FBlocks.end()) return Resolve(caller, lines, lastAbsolute, first);
  // FCalls holds the blocks now open, so finding the name there means a cycle. The message spells
  // out the way round: 'a' calls 'b' calls 'a'.
  if (std::find(FCalls.begin(), FCalls.end(), caller.Name) != FCalls.end()) {
    std::string path;
    for (auto call = std::find(FCalls.begin(), FCalls.end(), caller.Name); call != FCalls.end(); ++call)
      path += QuotedText(*call) + " calls ";
    Add(caller.Line, "a block may not call itself: " + path + QuotedText(caller.Name));
    return false;
  }
  if (FCalls.size() >= static_cast<size_t>(kDeepestBlocks)) {
    Add(caller.Line, "blocks are nested at most " + std::to_string(kDeepestBlocks) + " deep: " + QuotedText(caller.Name) +
                         " is deeper");
    return false;
  }
  if (caller.FadeIn != '-' || caller.FadeOut != '-' || caller.Arrow) {
    Add(caller.Line, "a block is called with a time alone, without fade marks or ->");
    return false;
  }
  FCalls.push_back(caller.Name);
  for (const TRawLine& inner : block->second) {
    TRawLine expanded = inner;
    // The inner line takes over the caller's absolute part, if it has one, and the sum of both
    // relative parts: a call at NOW+01:00 of a line at +00:05 becomes NOW with 3,900,000 ms.
    expanded.When = caller.When;
    expanded.When.Relative += inner.When.Relative;
    if (!Expand(expanded, lines, lastAbsolute, first)) {
      // Popped on failure too: Read goes on to the next time line after an error, and a name left
      // here would look like a cycle.
      FCalls.pop_back();
      return false;
    }
  }
  FCalls.pop_back();
  return true;
}

// Works in two steps: the text is first cut into numbered lines without comments, then each line
// is sorted by its first characters. Most errors skip only their own line, so that one reading
// reports many of them; the stages that follow run only if there were none.
void TSbgReader::Read(std::string_view text) {
  std::vector<std::pair<int, std::string>> lines;
  size_t start = 0;
  int number = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    ++number;
    start = end + 1;
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) {
      // Only a ## at the first # of the line counts as description; it may also follow other
      // content.
      if (line.substr(hash, 2) == "##") FDescription.push_back(Trim(line.substr(hash + 2)));
      line = line.substr(0, hash);
    }
    std::string trimmed = Trim(line);
    if (!trimmed.empty()) lines.emplace_back(number, trimmed);
    // A text that ends in a newline has one more, empty line counted after it, which the message
    // about missing time lines takes off again.
    if (end == text.size()) break;
  }
  std::string block;  // the block being defined
  for (const auto& [line, content] : lines) {
    const std::vector<std::string_view> words = Words(content);
    // Inside a block every line is a time line until a } standing alone; options and definitions
    // are not recognised there.
    if (!block.empty()) {
      if (content == "}") {
        block.clear();
        continue;
      }
      TRawLine raw;
      if (!TimeLine(line, words, raw)) continue;
      if (raw.When.HasAbsolute) {
        Add(line, "the times in a block are relative (+HH:MM[:SS]), not " + QuotedText(words[0]));
        continue;
      }
      FBlocks[block].push_back(raw);
      continue;
    }
    if (content[0] == '-' && content.size() > 1 && content[1] != ' ') {
      Options(line, words);
      continue;
    }
    const size_t colon = content.find(':');
    // Clock times contain colons too, but they start with a digit or a +. Only NOW+HH:MM looks
    // like a definition, so anything that starts with NOW is left to the time lines, and no name
    // can start that way.
    if (IsNameStart(content[0]) && content.compare(0, 3, "NOW") != 0 && colon != std::string::npos) {
      const std::string name = content.substr(0, colon);
      const std::string rest = Trim(std::string_view(content).substr(colon + 1));
      if (Refused(name)) {
        Refuse(line, name);
        continue;
      }
      if (!ValidName(name)) {
        Add(line, "a name starts with a letter and holds letters, digits, '_' and '-': " + QuotedText(name));
        continue;
      }
      if (FNameLines.count(name)) {
        Add(line, "a second definition of " + QuotedText(name) + " (first on line " + std::to_string(FNameLines[name]) + ")");
        continue;
      }
      if (FNameLines.size() >= kMostSbgNames) {
        Add(line, "more than " + std::to_string(kMostSbgNames) +
                      " tone-sets and blocks: a programme may have at most that many");
        break;
      }
      FNameLines[name] = line;
      if (rest == "{") {
        block = name;
        // Enters the block at once, so that one with no lines is still known to Expand and adds
        // nothing, instead of being reported as an unknown name.
        FBlocks[name];
      } else {
        ToneSetLine(line, name, rest);
      }
      continue;
    }
    TRawLine raw;
    // Kept unresolved until the whole text is read, so a time line may name a tone-set or block
    // defined further down.
    if (TimeLine(line, words, raw)) FRawLines.push_back(raw);
  }
  if (!block.empty()) Add(FNameLines[block], "the block " + QuotedText(block) + " has no closing }");
  if (!FProblems.Ok()) return;

  TMs lastAbsolute = 0;
  bool first = true;
  // After an ordinary failure the next line is still tried, to gather its message too. Once the
  // limit is passed, every further call would fail with the same message, so the loop stops.
  for (const TRawLine& raw : FRawLines)
    if (!Expand(raw, FLines, lastAbsolute, first) && FExpanded > kMostSbgTimeLines) break;
  if (!FProblems.Ok()) return;
  if (FLines.empty()) {
    Add(std::max(1, number - (text.empty() || text.back() == '\n' ? 1 : 0)), "the programme has no time lines");
    return;
  }
  // The programme starts at its first time line.
  const TMs origin = FLines.front().Time;
  for (TTimeLine& line : FLines) line.Time -= origin;
  // The first line may carry a relative part: with 10:00+00:10 the origin is 600,000, and
  // programme time 0 falls at 10:10 on the clock.
  FFirstClock += origin;
  if (FLines.back().Time > kDayMs) {
    Add(FLines.back().Line, "the programme lasts past 24:00:00");
    return;
  }
  // The session's span: from the first time line (or -T) to the last (or for -L).
  FFrom = 0;
  if (FHasStart) {
    if (!FUsesClock) {
      Add(FStartLine, "-T needs a programme on the clock, not one from NOW");
      return;
    }
    // The second remainder handles a start after midnight: for a programme from 23:00 and -T 00:30
    // the difference is -81,000,000, and adding a day makes it 5,400,000, an hour and a half in.
    FFrom = ((FStartClock - FFirstClock) % kDayMs + kDayMs) % kDayMs;
    if (FFrom >= FLines.back().Time && !FHasLength) {
      Add(FStartLine, "-T " + Time(FStartClock) + " is past the programme's last time line (give -L)");
      return;
    }
  }
  FTo = FHasLength ? FFrom + FLength : FLines.back().Time;
  // This is the case of a single time line without -L: it is both the start and the end, so the
  // span is 0.
  if (FTo <= FFrom) {
    Add(FLines.back().Line, "the session ends at the last time line, so a programme needs two time lines (or -L)");
    return;
  }
  if (FTo - FFrom > kDayMs) {
    Add(FLines.back().Line, "the session lasts past 24:00:00");
    return;
  }
  Build();
}

// The reference returned points into FVoices and is good only until the next voice is added.
TVoice& TSbgReader::StartVoice(const TTone& tone, TMs from, TMs to) {
  TVoice voice;
  voice.Line = tone.Line;
  // The silent point has the tone's own carrier, beat and other settings, so during the fade-in
  // only the amplitude moves.
  TTone silent = tone;
  silent.Amp = 0;
  voice.Points.push_back({from, silent});
  voice.Points.push_back({to, tone});
  FVoices.push_back(voice);
  return FVoices.back();
}

// Whether two tones can be one voice: the same kind, wave and colour.
bool SameVoiceKind(const TTone& a, const TTone& b) {
  if (a.Kind != b.Kind) return false;
  // A layer states its colour or waveform once, on its `layer` line, and no keyframe changes it,
  // so a voice cannot pass from one to another.
  if (a.Kind == tkNoise || a.Kind == tkSpin) return a.Colour == b.Colour;
  if (a.Kind == tkBinaural || a.Kind == tkMonaural || a.Kind == tkIsochronic) return a.Wave == b.Wave;
  return true;
}

// Whether two tones of one kind sound at the same frequencies.
bool SameFrequency(const TTone& a, const TTone& b) {
  // Exact comparison is enough: the same number written in two tone-sets is read to the same
  // double.
  return a.Carrier == b.Carrier && a.Beat == b.Beat && a.Width == b.Width && a.Rate == b.Rate;
}

bool Sounds(const TTone& tone) { return tone.Kind != tkNone && tone.Kind != tkBell; }

// Follows each of the kMostTones positions through the time lines. At every line a position's
// voice either continues to the new tone or fades out while a new voice fades in over the same
// window.
void TSbgReader::Build() {
  const size_t n = FLines.size();
  const TMs end = FTo;
  const TMs half = FFade / 2;
  auto mid = [&](size_t a, size_t b) { return (FLines[a].Time + FLines[b].Time) / 2; };
  auto tone = [](const TTimeLine& line, size_t p) { return p < line.Set->Tones.size() ? line.Set->Tones[p] : TTone{}; };
  auto bells = [&](const TTimeLine& line) {
    for (const TTone& t : line.Set->Tones)
      if (t.Kind == tkBell) FBells.push_back({line.Time, t.Carrier, t.Amp, line.Line});
  };
  // For each position, the index in FVoices of the voice sounding there, or -1. An index is kept
  // because FVoices moves its elements as it grows.
  std::vector<int> active(kMostTones, -1);
  // The first tone-set sounds from the start, or with `<` fades in over half a fade.
  {
    const TTimeLine& line = FLines[0];
    // The fade-in must be over where the next transition may begin: at the line itself with `->`,
    // else at the midpoint to the next line.
    const TMs to = std::min(half, n > 1 ? (line.Arrow ? 0 : mid(0, 1)) : end);
    for (size_t p = 0; p < kMostTones; ++p) {
      const TTone t = tone(line, p);
      if (!Sounds(t)) continue;
      active[p] = static_cast<int>(FVoices.size());
      if (line.FadeIn == '<' && to > 0) {
        StartVoice(t, 0, to);
      } else {
        FVoices.push_back({{{0, t}}, t.Line});
      }
    }
    bells(line);
  }
  for (size_t k = 1; k < n; ++k) {
    const TTimeLine& before = FLines[k - 1];
    const TTimeLine& line = FLines[k];
    // The transition's window: the whole period before with `->`, or a fade interval
    // about the time line, kept within the midpoints to the neighbouring time lines.
    TMs a = 0, b = 0;
    if (before.Arrow) {
      a = before.Time;
      b = line.Time;
    } else {
      // With 60 s fades and lines at 0, 600 and 1200 s, the middle window is 570 to 630 s. With
      // lines at 0, 20 and 40 s it shrinks to 10 to 30 s. Stopping at the midpoints keeps
      // neighbouring windows from overlapping, so a voice's points stay in order.
      a = std::max(line.Time - half, mid(k - 1, k));
      // With `->` on this line the next transition starts right at it, so this one must end there.
      // On the last line the window may run on only as far as -L carries the session.
      TMs high = line.Arrow ? line.Time : k + 1 < n ? mid(k, k + 1) : (end > line.Time ? end : line.Time);
      b = std::min(line.Time + half, high);
    }
    const bool silence = before.FadeOut == '>' || line.FadeIn == '<';
    const bool slide = before.FadeOut == '=' && line.FadeIn == '=';
    for (size_t p = 0; p < kMostTones; ++p) {
      const TTone t = tone(line, p);
      if (active[p] >= 0) {
        // This reference must not be used after StartVoice below, which may move the voices. `now`
        // is a copy for the same reason: push_back moves the points.
        TVoice& voice = FVoices[active[p]];
        const TTone now = voice.Points.back().Tone;
        // Holds the voice unchanged up to the window; without this point it would drift towards
        // the new settings from its last point on.
        voice.Points.push_back({a, now});
        // A tone that changes only its amplitude continues without any mark. A change of frequency
        // needs = on both sides, and < or > forces a fade even between identical tones.
        const bool keep = !silence && Sounds(t) && SameVoiceKind(now, t) && (slide || SameFrequency(now, t));
        if (keep) {
          voice.Points.push_back({b, t});
          continue;
        }
        TTone gone = now;
        gone.Amp = 0;
        voice.Points.push_back({b, gone});
        active[p] = -1;
      }
      if (Sounds(t)) {
        active[p] = static_cast<int>(FVoices.size());
        StartVoice(t, a, b);
      }
    }
    bells(line);
  }
  // Voices still sounding are held to the session's end, which matters when -L goes past the last
  // transition.
  for (size_t p = 0; p < kMostTones; ++p)
    if (active[p] >= 0 && FVoices[active[p]].Points.back().Time < end)
      FVoices[active[p]].Points.push_back({end, FVoices[active[p]].Points.back().Tone});
}

// A voice's settings at `time`, on the straight lines between its points.
TTone At(const TVoice& voice, TMs time) {
  const std::vector<TPoint>& p = voice.Points;
  if (time <= p.front().Time) return p.front().Tone;
  for (size_t i = 1; i < p.size(); ++i) {
    if (time > p[i].Time) continue;
    // The points before this one were all earlier than `time`, so the divisor is above zero even
    // where points share a time. Halfway between amplitudes 0 and 0.4, `u` is 0.5 and the result
    // 0.2.
    const double u = static_cast<double>(time - p[i - 1].Time) / static_cast<double>(p[i].Time - p[i - 1].Time);
    TTone t = p[i].Tone;
    const TTone& s = p[i - 1].Tone;
    auto lerp = [u](double x, double y) { return x + (y - x) * u; };
    t.Carrier = lerp(s.Carrier, t.Carrier);
    t.Beat = lerp(s.Beat, t.Beat);
    t.Width = lerp(s.Width, t.Width);
    t.Rate = lerp(s.Rate, t.Rate);
    t.Amp = lerp(s.Amp, t.Amp);
    return t;
  }
  return p.back().Tone;
}

// A layer of the session: its kind and the voices it plays one after another.
struct TLayer {
  TToneKind Kind;
  int Wave, Colour;
  std::vector<TVoice> Voices;
  std::string Name;
};

// One setting's keyframes (time, value), the value in Hz, µs or amplitude.
using TTrack = std::vector<std::pair<TMs, double>>;

// Drops the keyframes that lie on the straight line between their neighbours.
TTrack Simplified(const TTrack& track) {
  // The times must strictly rise, or the division below has no meaning. A value of 1 at 0, 10 and
  // 20 loses its middle keyframe here and its last one at the end, leaving a single keyframe.
  TTrack out;
  for (size_t i = 0; i < track.size(); ++i) {
    if (!out.empty() && i + 1 < track.size()) {
      const auto& [t0, v0] = out.back();
      const auto& [t2, v2] = track[i + 1];
      const auto& [t1, v1] = track[i];
      const double line = v0 + (v2 - v0) * static_cast<double>(t1 - t0) / static_cast<double>(t2 - t0);
      if (std::abs(line - v1) <= 1e-12 * std::max(1.0, std::abs(v1))) continue;
    }
    out.push_back(track[i]);
  }
  // A last keyframe that repeats the one before holds anyway.
  while (out.size() > 1 && out.back().second == out[out.size() - 2].second) out.pop_back();
  return out;
}

std::string DescriptionTitle(const std::vector<std::string>& description, const std::string& fileName) {
  // The first ## line with any text becomes the title; without one, the file's name without folder
  // and extension does.
  for (const std::string& line : description)
    if (!line.empty()) return line;
  return std::filesystem::path(fileName).stem().string();
}

// Must run only after a Read that added no problem. The layer lines are emitted as the layers are
// worked through, while their later keyframes gather in `at` and are written last, sorted by time.
void TSbgReader::Write(TSbgTranslation& out) {
  // The voices within the session's span, in session time.
  std::vector<TVoice> voices;
  for (const TVoice& v : FVoices) {
    // A voice that merely touches the span, ending where it starts or starting where it ends, has
    // no length inside it.
    if (v.Points.back().Time <= FFrom || v.Points.front().Time >= FTo) continue;
    TVoice cut;
    cut.Line = v.Line;
    // A voice cut by the edge of the span gets a point there with the values it has reached, so
    // that a glide goes on from the middle instead of starting afresh.
    if (v.Points.front().Time < FFrom) cut.Points.push_back({FFrom, At(v, FFrom)});
    for (const TPoint& p : v.Points)
      if (p.Time >= FFrom && p.Time <= FTo) cut.Points.push_back(p);
    if (v.Points.back().Time > FTo) cut.Points.push_back({FTo, At(v, FTo)});
    for (TPoint& p : cut.Points) p.Time -= FFrom;
    // Repeated times (a voice passing a point twice) keep the last.
    std::vector<TPoint> points;
    for (const TPoint& p : cut.Points) {
      if (!points.empty() && points.back().Time == p.Time) points.pop_back();
      points.push_back(p);
    }
    cut.Points = points;
    voices.push_back(cut);
  }
  // Voices share a layer of their kind when one ends before the next begins.
  std::vector<TLayer> layers;
  // Stable, so voices that start together keep the order of Build, and with it the numbers in
  // their layers' names.
  std::stable_sort(voices.begin(), voices.end(),
                   [](const TVoice& a, const TVoice& b) { return a.Points.front().Time < b.Points.front().Time; });
  std::map<TToneKind, int> counts;
  for (const TVoice& v : voices) {
    const TTone& t = v.Points.front().Tone;
    // A layer can be used again only if its last voice is over strictly before this one starts,
    // and this one starts silent. The gap between them is then at level 0, where a move from one
    // carrier to the other is not heard.
    TLayer* home = nullptr;
    for (TLayer& layer : layers)
      if (layer.Kind == t.Kind && (t.Kind == tkNoise || t.Kind == tkSpin ? layer.Colour == t.Colour : layer.Wave == t.Wave) &&
          layer.Voices.back().Points.back().Time < v.Points.front().Time && v.Points.front().Tone.Amp == 0) {
        home = &layer;
        break;
      }
    if (!home) {
      if (layers.size() == kMostSessionLayers) {
        Add(v.Line, "more than " + std::to_string(kMostSessionLayers) +
                        " tones sounding at once or overlapping in their fades: a session may have at most that many layers");
        return;
      }
      static const std::map<TToneKind, const char*> kNames = {{tkBinaural, "beat"}, {tkMonaural, "monaural"},
                                                              {tkIsochronic, "pulse"}, {tkNoise, "noise"},
                                                              {tkSpin, "spin"}, {tkMix, "mix"}};
      // Layers are numbered within their kind: beat1, beat2, noise1. The table holds every kind
      // that Sounds() lets through, so at() finds its entry.
      layers.push_back({t.Kind, t.Wave, t.Colour, {}, kNames.at(t.Kind) + std::to_string(++counts[t.Kind])});
      home = &layers.back();
    }
    home->Voices.push_back(v);
  }

  auto& lines = out.SourceLines;
  std::string& s = out.Text;
  // Every line of the text must go through here: SourceLines needs one entry per line for Mapped
  // to find the right one. A 0 marks a line that no programme line stands for.
  auto emit = [&](const std::string& line, int source) {
    s += line + "\n";
    lines.push_back(source);
  };
  emit("# " + std::filesystem::path(FFileName).filename().string() + ", an SBaGen programme, read as a session", 0);
  for (const std::string& d : FDescription) emit(d.empty() ? "#" : "# " + d, 0);
  emit("title " + DescriptionTitle(FDescription, FFileName), 0);
  emit("length " + Time(FTo - FFrom), 0);
  emit("rate " + std::to_string(FRate), 0);
  emit("", 0);

  // Each layer's settings as keyframes: times in ms, values in Hz, µs or amplitude.
  struct TKeyframes {
    std::string Target;
    bool Level;
    TTrack Track;
    std::vector<int> Lines;
  };
  std::map<TMs, std::vector<std::pair<std::string, int>>> at;  // time -> (LAYER.KEY VALUE, line)
  size_t keyframes = 0;
  std::string mixPath;
  if (std::any_of(layers.begin(), layers.end(), [](const TLayer& l) { return l.Kind == tkMix; })) {
    std::string mix = FOptions.MixFile.empty() ? FMixFile : FOptions.MixFile;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(FFileName).parent_path();
    fs::path path(mix);
    // A relative path from the options is taken from the current folder; one from the programme's
    // -m is taken from the programme's folder, below.
    if (!FOptions.MixFile.empty() && path.is_relative()) path = fs::absolute(path);
    // The programme's own path stays relative unless the output folder is a different one, where
    // it would no longer lead to the recording. The canonical forms make two spellings of one
    // folder compare equal.
    if (!FOptions.OutputFolder.empty() && path.is_relative() &&
        fs::weakly_canonical(fs::absolute(FOptions.OutputFolder)) != fs::weakly_canonical(fs::absolute(folder.empty() ? "." : folder)))
      path = fs::absolute(folder / path);
    mixPath = path.string();
  }
  for (const TLayer& layer : layers) {
    const TTone& first = layer.Voices.front().Points.front().Tone;
    // Each setting's name in the session with the field of TTone that holds it, so one loop below
    // serves all kinds. Noise and mix layers have only a level.
    std::vector<std::pair<std::string, double TTone::*>> keys;
    switch (layer.Kind) {
      case tkBinaural:
      case tkMonaural: keys = {{"carrier", &TTone::Carrier}, {"beat", &TTone::Beat}}; break;
      case tkIsochronic: keys = {{"carrier", &TTone::Carrier}, {"pulse", &TTone::Beat}}; break;
      case tkSpin: keys = {{"width", &TTone::Width}, {"rate", &TTone::Rate}}; break;
      default: break;
    }
    keys.push_back({"level", &TTone::Amp});
    // The offset is about -16.08 dB: pink/16 has an Amp of 0.16, or -15.92 dB, and comes out at a
    // level of -32.
    const double levelScale = layer.Kind == tkNoise || layer.Kind == tkSpin ? std::pow(10.0, kNoiseOffsetDb / 20.0) : 1.0;
    std::string layerLine = "layer " + layer.Name + " ";
    switch (layer.Kind) {
      case tkBinaural: layerLine += "binaural"; break;
      case tkMonaural: layerLine += "monaural"; break;
      case tkIsochronic: layerLine += "isochronic"; break;
      case tkNoise: layerLine += std::string("noise colour ") + NoiseColourName(static_cast<TNoiseColour>(layer.Colour)); break;
      case tkSpin: layerLine += std::string("spin colour ") + NoiseColourName(static_cast<TNoiseColour>(layer.Colour)); break;
      case tkMix: layerLine += "audio file " + mixPath; break;
      default: break;
    }
    for (const auto& [key, member] : keys) {
      TTrack track;
      std::vector<std::pair<TMs, int>> sources;
      for (const TVoice& v : layer.Voices)
        for (const TPoint& p : v.Points) {
          const double value = key == "level" ? p.Tone.Amp * levelScale : p.Tone.*member;
          if (!track.empty() && track.back().first == p.Time) track.pop_back();
          track.push_back({p.Time, value});
          sources.push_back({p.Time, p.Tone.Line});
        }
      // The layer line states the values at time 0, so a layer whose first voice comes later needs
      // a keyframe there: silent, with its other settings already at their first values so that
      // they hold instead of gliding.
      if (track.front().first > 0) track.insert(track.begin(), {0, key == "level" ? 0.0 : track.front().second});
      // Must come before the level is cut into pieces: those lie on the straight line in
      // amplitude, and this would drop them all again.
      track = Simplified(track);
      const bool level = key == "level";
      if (level) {
        // Glides between sounding levels go in dB: pieces of at most kLevelPieceDb
        // follow the straight line in amplitude.
        TTrack pieces;
        for (size_t i = 0; i < track.size(); ++i) {
          if (i > 0 && track[i - 1].second > 0 && track[i].second > 0) {
            const auto [t0, a0] = track[i - 1];
            const auto [t1, a1] = track[i];
            const double ratio = std::max(a1, kQuietestPieceAmp) / std::max(a0, kQuietestPieceAmp);
            // From 0.1 to 0.2 is 6.02 dB, so the count is 7 and six keyframes are put in between.
            // The 1e-9 keeps a glide of a whole number of dB from gaining a piece through
            // rounding. Equal levels give 0 and no pieces.
            const int count = static_cast<int>(std::ceil(std::abs(20.0 * std::log10(ratio)) / kLevelPieceDb - 1e-9));
            for (int j = 1; j < count; ++j) {
              const TMs t = t0 + (t1 - t0) * j / count;
              // In a very short glide several pieces can round to the same millisecond; only the
              // first is kept, so the times still rise.
              if (t <= pieces.back().first || t >= t1) continue;
              pieces.push_back({t, a0 + (a1 - a0) * static_cast<double>(t - t0) / static_cast<double>(t1 - t0)});
            }
          }
          pieces.push_back(track[i]);
        }
        track = pieces;
      }
      const auto valueText = [&](double v) { return level ? Db(v) : Number(v); };
      // The first keyframe goes on the layer line, which is why the loop below starts from the
      // second.
      layerLine += " " + key + " " + valueText(track.front().second);
      // Each keyframe's line: that of the last point at or before it (both in time order).
      size_t next = 0;
      int source = 0;
      for (size_t i = 1; i < track.size(); ++i) {
        while (next < sources.size() && sources[next].first <= track[i].first) source = sources[next++].second;
        if (++keyframes > kMostSessionKeyframes) {
          Add(source ? source : layer.Voices.front().Line,
              "more than " + std::to_string(kMostSessionKeyframes) +
                  " changes of settings once converted: a session may have at most that many");
          return;
        }
        at[track[i].first].push_back({layer.Name + "." + key + " " + valueText(track[i].second), source});
      }
    }
    if (layer.Kind == tkIsochronic) layerLine += " duty " + Number(FDuty);
    if ((layer.Kind == tkBinaural || layer.Kind == tkMonaural || layer.Kind == tkIsochronic) && first.Wave != wsSine)
      layerLine += std::string(" wave ") + WaveName(first.Wave);
    if (layer.Kind == tkMix) layerLine += " loop";
    // A recording named by -m is traced to the line of that option, so a message about the file
    // points there and not at a time line or tone-set.
    emit(layerLine, layer.Kind == tkMix && FOptions.MixFile.empty() && FMixLine ? FMixLine : layer.Voices.front().Line);
  }
  bool bellGap = true;
  for (const TBell& bell : FBells) {
    // A bell exactly at either end of the span is kept.
    if (bell.Time < FFrom || bell.Time > FTo) continue;
    if (bellGap) emit("", 0), bellGap = false;
    emit("bell " + Time(bell.Time - FFrom) + " " + Number(bell.Hz) + " level " + Db(bell.Amp), bell.Line);
  }
  if (!at.empty()) emit("", 0);
  // Settings of several layers that change at the same moment share one `at` line. It can carry
  // only one source, so the first setting that has one decides.
  for (const auto& [time, settings] : at) {
    std::string line = "at " + Time(time);
    int source = 0;
    for (const auto& [setting, l] : settings) {
      line += " " + setting;
      if (!source) source = l;
    }
    emit(line, source);
  }
}

// Puts the programme's lines in the session's messages in place of the text's.
TSessionProblems Mapped(const TSessionProblems& problems, const std::string& fileName, const TSbgTranslation& t) {
  // Works only if the session was parsed under the same file name, as its messages are recognised
  // by that prefix.
  TSessionProblems out;
  const std::string prefix = fileName + ":";
  for (const std::string& message : problems.Messages) {
    if (message.compare(0, prefix.size(), prefix) == 0) {
      size_t i = prefix.size(), j = i;
      while (j < message.size() && message[j] >= '0' && message[j] <= '9') ++j;
      if (j > i && j < message.size() && message[j] == ':') {
        const size_t line = std::stoul(message.substr(i, j - i));
        const int source = line >= 1 && line <= t.SourceLines.size() ? t.SourceLines[line - 1] : 0;
        out.Messages.push_back(source ? prefix + std::to_string(source) + message.substr(j) : prefix + message.substr(j + 1));
        continue;
      }
    }
    out.Messages.push_back(message);
  }
  return out;
}

}  // namespace

bool IsSbgFileName(std::string_view fileName) {
  if (fileName.size() < 4) return false;
  std::string end(fileName.substr(fileName.size() - 4));
  // The character is taken as unsigned because std::tolower is undefined for negative values other
  // than EOF, which bytes past 127 can be in a plain char.
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".sbg";
}

// `translation` is assigned only on success; after any problem it keeps what the caller had in it.
TSessionProblems TranslateSbg(std::string_view text, const std::string& fileName, const TSbgOptions& options,
                              TSbgTranslation& translation) {
  TSessionProblems problems;
  TSbgReader reader(fileName, options, problems);
  reader.Read(text);
  if (!problems.Ok()) return problems;
  TSbgTranslation out;
  reader.Write(out);
  if (!problems.Ok()) return problems;
  translation = out;
  return problems;
}

TSessionProblems ParseSbg(std::string_view text, const std::string& fileName, const TSbgOptions& options,
                          TSession& session) {
  TSbgTranslation translation;
  TSessionProblems problems = TranslateSbg(text, fileName, options, translation);
  if (!problems.Ok()) return problems;
  // The translation is parsed under the programme's own name, which lets Mapped find and renumber
  // the messages.
  return Mapped(ParseSession(translation.Text, fileName, session), fileName, translation);
}

TSessionProblems ReadSbgFile(const std::string& fileName, const TSbgOptions& options, TSession& session) {
  std::string text, error;
  if (!ReadSmallFile(fileName, kLargestSessionFile, text, error)) {
    TSessionProblems problems;
    problems.Messages.push_back(fileName + ": cannot read the programme: " + error);
    return problems;
  }
  return ParseSbg(text, fileName, options, session);
}

TSessionProblems ConvertSbgFile(const std::string& fileName, const TSbgOptions& options, std::string& text) {
  std::string source, error;
  TSessionProblems problems;
  if (!ReadSmallFile(fileName, kLargestSessionFile, source, error)) {
    problems.Messages.push_back(fileName + ": cannot read the programme: " + error);
    return problems;
  }
  TSbgTranslation translation;
  problems = TranslateSbg(source, fileName, options, translation);
  if (!problems.Ok()) return problems;
  // Parsed only to check the translation against the session's own rules; the session is then
  // discarded, and `text` is set only if the check passed.
  TSession session;
  problems = Mapped(ParseSession(translation.Text, fileName, session), fileName, translation);
  if (problems.Ok()) text = translation.Text;
  return problems;
}

TSessionProblems ReadAnySessionFile(const std::string& fileName, const TSbgOptions& options, TSession& session) {
  // The name alone decides which reader is used; the content is not looked at.
  if (IsSbgFileName(fileName)) return ReadSbgFile(fileName, options, session);
  return ReadSessionFile(fileName, session);
}
