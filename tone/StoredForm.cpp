/*
 * Turns a TZTone's properties into text and back, one `Property = Value` line each between an
 * `object` header and `end`. A single property table drives both directions: writing walks it in
 * order and leaves out values equal to their defaults, reading looks each name up in it to learn
 * how its value is parsed. Reading has two phases: the reader checks the entire text and queues
 * one action per property, and only when nothing failed do the actions run on the tone, between
 * BeginLoading and EndLoading. A text with an error therefore leaves the tone untouched and gives
 * back the first problem with its line.
 */
#include "StoredForm.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "QuotedText.h"

namespace {

// A name's position in these lists is the ordinal it is written for and read as, so the order must
// follow the enum the ordinal is cast to. The lengths are repeated in IdentifiersOf.
const char* const kWaveNames[] = {"tgSine",  "tgSquare",    "tgTriangle",  "tgSawtooth",
                                  "tgNoise", "tgPinkNoise", "tgBrownNoise"};
const char* const kResolutionNames[] = {"tg16Bit", "tg8Bit"};
const char* const kQualityNames[] = {"tgHiQ", "tgLoQ"};
const char* const kLevelNames[] = {"tgAMLevel1", "tgAMLevel2", "tgAMLevel3", "tgAMLevel4",
                                   "tgAMLevel5", "tgAMLevel6", "tgAMLevel7", "tgAMLevel8"};

// A view of one of the static name lists above; it owns nothing.
struct TIdentifiers {
  const char* const* names;
  int count;
};

// Selects the parsing in ReadValue. Wave, Resolution, Quality and Level share its default branch,
// which looks names up through IdentifiersOf; Block is the one kind whose value may span several
// lines.
enum class TKind { Integer, Boolean, Wave, Resolution, Quality, Level, Single, Block };

using TApply = std::function<void(TZTone&)>;

// One stored property: how its value is written and read, and what it is applied
// with. `isDefault` is null for the properties that are always stored.
struct TProperty {
  // Matched without regard to case when reading, but handed on in this spelling to Setter, which
  // compares exactly.
  const char* name;
  TKind kind;
  std::function<bool(const TZTone&)> isDefault;
  // Null for the Block property, which WriteStoredForm lays out itself before it would call this.
  std::function<std::string(const TZTone&)> text;
};

// Folds ASCII letters only, so the result does not depend on the locale and other UTF-8 bytes must
// match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns a view into the same text. Dropping '\r' is what lets lines ending in CR LF read like
// those ending in LF.
std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Without a precision, to_chars gives the shortest digits that read back as the same float, with a
// '.' in every locale: 0.1f becomes "0.1". That always fits 64 bytes, so the error code is not
// looked at.
std::string FloatText(float value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string Bool(bool value) { return value ? "True" : "False"; }

// The counts must match the arrays. A kind without names gets an empty list, in which no lookup
// succeeds.
TIdentifiers IdentifiersOf(TKind kind) {
  switch (kind) {
    case TKind::Wave: return {kWaveNames, 7};
    case TKind::Resolution: return {kResolutionNames, 2};
    case TKind::Quality: return {kQualityNames, 2};
    case TKind::Level: return {kLevelNames, 8};
    default: return {nullptr, 0};
  }
}

// For a wave, ordinal 2 gives "tgTriangle" and ordinal 9 gives "9", which ReadValue accepts again
// for that kind.
std::string Identifier(TKind kind, int ordinal) {
  TIdentifiers ids = IdentifiersOf(kind);
  if (ordinal >= 0 && ordinal < ids.count) return ids.names[ordinal];
  // An ordinal without a name (a waveform stored unchecked) is kept as its number.
  return std::to_string(ordinal);
}

// The order here is the order in which properties are written. An omitted property queues no
// action when read back, so each default here has to equal what the tone holds before loading. The
// table is built on the first call and never changes, so pointers into it stay valid.
const std::vector<TProperty>& Properties() {
  static const std::vector<TProperty> properties = {
      {"Frequency", TKind::Integer, [](const TZTone& t) { return t.Frequency() == 440; },
       [](const TZTone& t) { return std::to_string(t.Frequency()); }},
      {"Duration", TKind::Integer, [](const TZTone& t) { return t.Duration() == 100; },
       [](const TZTone& t) { return std::to_string(t.Duration()); }},
      {"Waveform", TKind::Wave, [](const TZTone& t) { return t.Waveform() == tgSine; },
       [](const TZTone& t) { return Identifier(TKind::Wave, t.Waveform()); }},
      {"Attack", TKind::Integer, [](const TZTone& t) { return t.Attack() == 10; },
       [](const TZTone& t) { return std::to_string(t.Attack()); }},
      {"Hold", TKind::Integer, [](const TZTone& t) { return t.Hold() == 5; },
       [](const TZTone& t) { return std::to_string(t.Hold()); }},
      {"Decay", TKind::Integer, [](const TZTone& t) { return t.Decay() == 20; },
       [](const TZTone& t) { return std::to_string(t.Decay()); }},
      {"Sustain", TKind::Integer, [](const TZTone& t) { return t.Sustain() == 50; },
       [](const TZTone& t) { return std::to_string(t.Sustain()); }},
      {"Release", TKind::Integer, [](const TZTone& t) { return t.Release() == 30; },
       [](const TZTone& t) { return std::to_string(t.Release()); }},
      {"Async", TKind::Boolean, [](const TZTone& t) { return t.Async(); },
       [](const TZTone& t) { return Bool(t.Async()); }},
      {"Loop", TKind::Boolean, [](const TZTone& t) { return !t.Loop(); },
       [](const TZTone& t) { return Bool(t.Loop()); }},
      {"Resolution", TKind::Resolution, [](const TZTone& t) { return t.Resolution() == tg16Bit; },
       [](const TZTone& t) { return Identifier(TKind::Resolution, t.Resolution()); }},
      {"Quality", TKind::Quality, [](const TZTone& t) { return t.Quality() == tgHiQ; },
       [](const TZTone& t) { return Identifier(TKind::Quality, t.Quality()); }},
      {"LeftVolume", TKind::Integer, [](const TZTone& t) { return t.LeftVolume() == 100; },
       [](const TZTone& t) { return std::to_string(t.LeftVolume()); }},
      {"RightVolume", TKind::Integer, [](const TZTone& t) { return t.RightVolume() == 100; },
       [](const TZTone& t) { return std::to_string(t.RightVolume()); }},
      {"Stereo", TKind::Boolean, [](const TZTone& t) { return !t.Stereo(); },
       [](const TZTone& t) { return Bool(t.Stereo()); }},
      // Stored only when set, so every form written without it reads and writes as before.
      {"BeatFrequency", TKind::Single, [](const TZTone& t) { return t.BeatFrequency() == 0; },
       [](const TZTone& t) { return FloatText(t.BeatFrequency()); }},
      {"AMLevel", TKind::Level, [](const TZTone& t) { return t.AMLevel() == tgAMLevel1; },
       [](const TZTone& t) { return Identifier(TKind::Level, t.AMLevel()); }},
      {"AMAmplitude", TKind::Integer, nullptr,
       [](const TZTone& t) { return std::to_string(t.AMAmplitude()); }},
      {"AMWaveform", TKind::Wave, nullptr,
       [](const TZTone& t) { return Identifier(TKind::Wave, t.AMWaveform()); }},
      {"AMFrequency", TKind::Single, nullptr, [](const TZTone& t) { return FloatText(t.AMFrequency()); }},
      {"AMUseMultiplier", TKind::Boolean, [](const TZTone& t) { return t.AMUseMultiplier(); },
       [](const TZTone& t) { return Bool(t.AMUseMultiplier()); }},
      {"AMArrayData", TKind::Block, nullptr, nullptr},
  };
  return properties;
}

// How a checked value reaches the component.
TApply Setter(std::string_view property, int64_t number, float single, bool flag) {
  // The narrowing loses nothing: ParseInteger has already clamped the number to int, and the other
  // values are list positions or at most 255.
  int value = static_cast<int>(number);
  if (property == "Frequency") return [value](TZTone& t) { t.SetFrequency(value); };
  if (property == "Duration") return [value](TZTone& t) { t.SetDuration(value); };
  if (property == "Waveform") return [value](TZTone& t) { t.SetWaveform(static_cast<TTGWave>(value)); };
  if (property == "Attack") return [value](TZTone& t) { t.SetAttack(value); };
  if (property == "Hold") return [value](TZTone& t) { t.SetHold(value); };
  if (property == "Decay") return [value](TZTone& t) { t.SetDecay(value); };
  if (property == "Sustain") return [value](TZTone& t) { t.SetSustain(value); };
  if (property == "Release") return [value](TZTone& t) { t.SetRelease(value); };
  if (property == "Async") return [flag](TZTone& t) { t.SetAsync(flag); };
  if (property == "Loop") return [flag](TZTone& t) { t.SetLoop(flag); };
  if (property == "Resolution")
    return [value](TZTone& t) { t.SetResolution(static_cast<TTGResolution>(value)); };
  if (property == "Quality") return [value](TZTone& t) { t.SetQuality(static_cast<TTGQuality>(value)); };
  if (property == "LeftVolume") return [value](TZTone& t) { t.SetLeftVolume(value); };
  if (property == "RightVolume") return [value](TZTone& t) { t.SetRightVolume(value); };
  if (property == "Stereo") return [flag](TZTone& t) { t.SetStereo(flag); };
  if (property == "BeatFrequency") return [single](TZTone& t) { t.SetBeatFrequency(single); };
  if (property == "AMLevel") return [value](TZTone& t) { t.SetAMLevel(static_cast<TTGAMLevel>(value)); };
  if (property == "AMAmplitude") return [value](TZTone& t) { t.SetAMAmplitude(value); };
  if (property == "AMWaveform") return [value](TZTone& t) { t.SetAMWaveform(static_cast<TTGWave>(value)); };
  if (property == "AMFrequency") return [single](TZTone& t) { t.SetAMFrequency(single); };
  if (property == "AMUseMultiplier") return [flag](TZTone& t) { t.SetAMUseMultiplier(flag); };
  // An empty function would throw when called, so each new property in the table, other than a
  // Block, needs a branch above.
  return nullptr;
}

// Takes an optional sign and then digits only, with no spaces inside; `out` is written only on
// success.
bool ParseInteger(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  // A sign alone is not a number.
  if (i == text.size()) return false;
  // Saturates: a value far out of range is clamped by the setter like any other.
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // Digits are added only while the magnitude is below 2^40, so it stays under about 1.1e13 and
    // cannot overflow 64 bits. Twenty nines stop growing at thirteen, then clamp to INT_MAX below;
    // the remaining characters are still checked to be digits.
    if (magnitude < INT64_C(1) << 40) magnitude = magnitude * 10 + (text[i] - '0');
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  out = value;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The state of one pass over the text. `lines` are views into the caller's text, which must
// outlive the reader. `next` is the index of the first line not yet taken, so right after a line
// is taken it equals that line's number counted from 1.
struct TReader {
  std::vector<std::string_view> lines;
  size_t next = 0;
  TStoredFormResult result;
  std::vector<TApply> actions;

  bool Fail(int line, const std::string& message) {
    result.Ok = false;
    result.Line = line;
    result.Message = line > 0 ? "line " + std::to_string(line) + ": " + message : message;
    return false;
  }

  // The hex block after "AMArrayData = {", which may run over several lines.
  bool ReadBlock(std::string_view rest, int line) {
    std::vector<uint8_t> bytes;
    // The first digit of an unfinished pair, or -1. It outlives spaces and line breaks, so a pair
    // may be split by them: '3' then 'F' gives 3 * 16 + 15 = 63.
    int high = -1;
    int lineNo = line;
    for (;;) {
      for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == ' ' || c == '\t' || c == '\r') continue;
        if (c == '}') {
          if (!Trim(rest.substr(i + 1)).empty())
            return Fail(lineNo, "unexpected text after the closing brace of AMArrayData");
          if (high >= 0) return Fail(lineNo, "AMArrayData has an odd number of hex digits");
          std::string error;
          // Checked now because no failure can be reported once the actions run. The message names
          // the line where the property starts, since it concerns the block as a whole, while a
          // bad digit is reported on its own line.
          if (!TZTone::CheckAMArrayData(bytes.data(), bytes.size(), &error)) return Fail(line, error);
          // The action holds its own copy of the bytes, as the local vector is gone by the time it
          // runs.
          actions.push_back([bytes](TZTone& t) { t.ReadAMArrayData(bytes.data(), bytes.size()); });
          return true;
        }
        int digit = HexDigit(c);
        if (digit < 0) return Fail(lineNo, std::string("'") + c + "' is not a hex digit in AMArrayData");
        if (high < 0) {
          high = digit;
        } else {
          bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
          high = -1;
        }
      }
      // Without the test for "end", a missing brace would make the closing line part of the block:
      // its 'e' is a hex digit, and the complaint would be about the 'n'.
      if (next >= lines.size() || EqualNoCase(Trim(lines[next]), "end"))
        return Fail(line, "AMArrayData is not closed with '}'");
      lineNo = static_cast<int>(next) + 1;
      rest = lines[next++];
    }
  }

  // Parses the value into one of `number`, `single` or `flag` according to the kind and queues the
  // setter call; the other two keep their zero values and are ignored by Setter.
  bool ReadValue(const TProperty& property, std::string_view value, int line) {
    std::string name = property.name;
    if (property.kind == TKind::Block) {
      if (value.empty() || value[0] != '{') return Fail(line, "AMArrayData must be hex digits in braces");
      return ReadBlock(value.substr(1), line);
    }
    if (value.empty()) return Fail(line, "no value for " + name);
    int64_t number = 0;
    float single = 0;
    bool flag = false;
    switch (property.kind) {
      case TKind::Integer:
        if (!ParseInteger(value, number))
          return Fail(line, name + " must be a whole number, not " + QuotedText(value));
        break;
      case TKind::Single:
        switch (ReadSingle(value, single)) {
          case TSingleText::Ok: break;
          case TSingleText::NotANumber: return Fail(line, name + " must be a number, not " + QuotedText(value));
          case TSingleText::OutOfRange:
            return Fail(line, name + " is out of range of a 32-bit float: " + QuotedText(value));
        }
        break;
      case TKind::Boolean:
        if (EqualNoCase(value, "True")) {
          flag = true;
        } else if (!EqualNoCase(value, "False")) {
          return Fail(line, name + " must be True or False, not " + QuotedText(value));
        }
        break;
      default: {
        TIdentifiers ids = IdentifiersOf(property.kind);
        int found = -1;
        for (int i = 0; i < ids.count; ++i)
          if (EqualNoCase(value, ids.names[i])) found = i;
        // A waveform is stored unchecked, so one without a name is kept as its number.
        if (found < 0 && property.kind == TKind::Wave && ParseInteger(value, number) && number >= 0 &&
            number <= 255)
          found = static_cast<int>(number);
        if (found < 0) return Fail(line, "unknown identifier " + QuotedText(value) + " for " + name);
        // From here an identifier is its ordinal: "tgTriangle" becomes 2. A wave given as "200"
        // stays 200, while "256" or "-1" has been refused above.
        number = found;
      }
    }
    actions.push_back(Setter(property.name, number, single, flag));
    return true;
  }

  // Takes the header, the properties up to `end`, and then only blank lines, stopping at the first
  // problem. It touches no tone; its outcome is `result` and `actions`.
  bool Read() {
    // The header.
    int headerLine = 0;
    std::string_view header;
    while (next < lines.size()) {
      header = Trim(lines[next++]);
      if (!header.empty()) {
        // `next` has already moved past the header, so it is the header's number counted from 1,
        // and 0 remains free to mean that none was found.
        headerLine = static_cast<int>(next);
        break;
      }
    }
    if (headerLine == 0) return Fail(0, "the text holds no object");
    {
      std::string_view rest = header;
      size_t space = rest.find_first_of(" \t");
      if (space == std::string_view::npos || !EqualNoCase(rest.substr(0, space), "object"))
        return Fail(headerLine, "expected 'object NAME: TZTone'");
      rest = Trim(rest.substr(space));
      size_t colon = rest.find(':');
      if (colon == std::string_view::npos) return Fail(headerLine, "expected 'object NAME: TZTone'");
      std::string_view name = Trim(rest.substr(0, colon));
      std::string_view type = Trim(rest.substr(colon + 1));
      bool nameOk = !name.empty();
      // ASCII letters, digits and underscores are allowed, with no digit first. The test of the
      // first character below runs only when the name is not empty.
      for (char c : name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        nameOk = nameOk && (letter || (c >= '0' && c <= '9'));
      }
      if (!nameOk || (name[0] >= '0' && name[0] <= '9'))
        return Fail(headerLine, QuotedText(name) + " is not an object name");
      if (!EqualNoCase(type, "TZTone"))
        return Fail(headerLine, "the object is a " + QuotedText(type) + ", not a TZTone");
      // Set before the properties are read, so a result that fails later still carries the name.
      result.Name = std::string(name);
    }

    // The properties, up to "end".
    bool ended = false;
    while (next < lines.size()) {
      int line = static_cast<int>(next) + 1;
      std::string_view text = Trim(lines[next++]);
      if (text.empty()) continue;
      if (EqualNoCase(text, "end")) {
        ended = true;
        break;
      }
      size_t equals = text.find('=');
      if (equals == std::string_view::npos)
        return Fail(line, "expected 'Property = Value', found " + QuotedText(text));
      std::string_view name = Trim(text.substr(0, equals));
      std::string_view value = Trim(text.substr(equals + 1));
      const TProperty* property = nullptr;
      // A property given twice is not refused: both actions are queued and run in text order.
      for (const TProperty& p : Properties())
        if (EqualNoCase(name, p.name)) property = &p;
      if (!property) return Fail(line, "unknown property " + QuotedText(name));
      // For a block this also moves `next` past the lines the block takes up.
      if (!ReadValue(*property, value, line)) return false;
    }
    if (!ended) return Fail(static_cast<int>(lines.size()), "the object is not closed with 'end'");
    while (next < lines.size()) {
      int line = static_cast<int>(next) + 1;
      if (!Trim(lines[next++]).empty()) return Fail(line, "text after 'end'");
    }
    result.Ok = true;
    return true;
  }
};

}  // namespace

// Reads the whole of `text` as one float and writes `value` only when it returns Ok. from_chars
// accepts neither a leading '+' nor leading spaces, so one '+' is removed first.
TSingleText ReadSingle(std::string_view text, float& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+' || text[0] == ' ') return TSingleText::NotANumber;
  float read = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), read);
  // Tested before the range, because from_chars also reports how far it got for a number out of
  // range: "1e99x" is not a number, while "1e99" is out of range.
  if (result.ptr != text.data() + text.size() || result.ec == std::errc::invalid_argument)
    return TSingleText::NotANumber;
  // Refused: a number whose magnitude rounds past the largest float, or that is not
  // 0 but would become 0.
  if (result.ec != std::errc()) return TSingleText::OutOfRange;
  value = read;
  return TSingleText::Ok;
}

// The name goes out as given; for ReadStoredForm to accept the text, it must follow the name rule
// in TReader::Read.
std::string WriteStoredForm(const TZTone& tone, std::string_view name) {
  std::string out = "object " + std::string(name) + ": TZTone\n";
  for (const TProperty& property : Properties()) {
    if (property.kind == TKind::Block) {
      std::vector<uint8_t> block = tone.WriteAMArrayData();
      static const char kHex[] = "0123456789ABCDEF";
      out += "  AMArrayData = {";
      for (size_t i = 0; i < block.size(); ++i) {
        // Sixteen bytes a line in groups of four: 20 bytes give one full line and a second with a
        // single group. An empty block leaves just the braces, which ReadBlock takes as zero
        // bytes.
        if (i % 16 == 0) out += "\n    ";
        else if (i % 4 == 0) out += ' ';
        out += kHex[block[i] >> 4];
        out += kHex[block[i] & 15];
      }
      out += "\n  }\n";
      continue;
    }
    // The first test is needed because calling an empty std::function throws; properties without a
    // default fall through and are written.
    if (property.isDefault && property.isDefault(tone)) continue;
    out += "  " + std::string(property.name) + " = " + property.text(tone) + "\n";
  }
  out += "end\n";
  return out;
}

TStoredFormResult ReadStoredForm(std::string_view text, TZTone& tone) {
  TReader reader;
  size_t start = 0;
  // A byte-order mark, which some editors put at the start of a UTF-8 text, is no
  // part of the form.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // A final line break ends the last line; it does not start another.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Empty lines are kept so that indexes still match line numbers: "a\n\nb" gives three lines.
  // After the last line `start` is one past the size, which ends the loop.
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    reader.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!reader.Read()) return reader.result;
  tone.BeginLoading();
  // The actions run in the order of the text, not of the table, so a setter whose effect depends
  // on another property sees what the lines above it set.
  for (const TApply& apply : reader.actions) apply(tone);
  tone.EndLoading();
  return reader.result;
}
