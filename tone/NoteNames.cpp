// Note names: the text of a note turned into its equal-tempered frequency, with the
// current octave of the main tone and of each partial slot carried between notes.

#include <cmath>
#include <string>

#include "ZTone.h"

namespace {

constexpr int32_t kHighestNoteNumber = 121;
constexpr int32_t kHighestFrequency = 20000;

// Semitone of each letter within an octave that begins at A, and whether a sharp or
// a flat may stand on it (no semitone lies between B and C, nor between E and F).
struct TLetter {
  int32_t semitone;
  bool sharpAllowed;
  bool flatAllowed;
};

constexpr TLetter kLetters[] = {
    {0, true, true},    // A (a flat reaches G# of the octave below)
    {2, false, true},   // B
    {3, true, false},   // C
    {5, true, true},    // D
    {7, false, true},   // E
    {8, true, false},   // F
    {10, true, true},   // G
};

bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// ASCII upper case whatever the locale: the grammar's letters are plain ASCII, and
// other bytes can never form part of a valid note.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the whole of `text` as an integer: optional leading spaces, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "X" or "0X" (upper case, as
// the note has been upper-cased). Only values 0..kHighestNoteNumber are of use, so the
// number is not accumulated past that bound: a number of any length cannot overflow
// and is simply out of range.
bool ReadNoteNumber(std::string_view text, int32_t& number) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && text[i + 1] == 'X') {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return false;
  int32_t value = 0;
  bool tooLarge = false;
  for (; i < text.size(); ++i) {
    int digit = HexDigit(text[i]);
    if (digit < 0 || digit >= base) return false;
    if (!tooLarge) {
      value = value * base + digit;
      tooLarge = value > kHighestNoteNumber;
    }
  }
  if (tooLarge) return false;
  if (negative && value != 0) return false;
  number = value;
  return true;
}

// Note number n (0..kHighestNoteNumber) and octave o of a note text, or false for a
// text that is not a note. `octave` holds the current octave on entry.
bool ParseNote(std::string_view note, int32_t octave, int32_t& number, int32_t& noteOctave) {
  size_t begin = 0, end = note.size();
  while (begin < end && IsControlOrBlank(note[begin])) ++begin;
  while (end > begin && IsControlOrBlank(note[end - 1])) --end;
  std::string t;
  t.reserve(end - begin);
  for (size_t k = begin; k < end; ++k) t.push_back(UpperAscii(note[k]));

  int32_t o = octave;
  if (!t.empty() && t[0] == 'N') {
    if (!ReadNoteNumber(std::string_view(t).substr(1), number)) return false;
    noteOctave = o;
    return true;
  }

  size_t i = 0;
  if (i < t.size() && t[i] == 'O') {
    ++i;
    if (i == t.size() || t[i] < '0' || t[i] > '9') return false;
    o = t[i] - '0';
    ++i;
  } else {
    for (; i < t.size() && (t[i] == '<' || t[i] == '>'); ++i) {
      if (t[i] == '<' && o > 0) --o;
      if (t[i] == '>' && o < 9) ++o;
    }
  }

  if (i == t.size() || t[i] < 'A' || t[i] > 'G') return false;
  const TLetter& letter = kLetters[t[i] - 'A'];
  int32_t semitone = letter.semitone;
  ++i;

  if (i < t.size() && (t[i] == '+' || t[i] == '#')) {
    if (!letter.sharpAllowed) return false;
    ++semitone;
    ++i;
  } else if (i < t.size() && t[i] == '-') {
    if (!letter.flatAllowed) return false;
    if (semitone == 0) {
      semitone = 11;
      --o;
      if (o < 0) return false;
    } else {
      --semitone;
    }
    ++i;
  }

  if (i != t.size()) return false;
  number = 12 * o + semitone;
  noteOctave = o;
  return true;
}

}  // namespace

namespace {

// The rounded frequency of note number n.
int32_t NoteNumberFrequency(int32_t number) {
  // Extended precision keeps every note clear of the rounding boundary; only n = 0
  // (27.5 Hz) lies on one, and rounds up to 28.
  long double f = std::trunc(440.0L * std::exp2l(static_cast<long double>(number - 48) / 12.0L) + 0.5L);
  return static_cast<int32_t>(f);
}

}  // namespace

int32_t NoteToFrequency(std::string_view note, int32_t& octave) {
  int32_t number = 0, noteOctave = octave;
  if (!ParseNote(note, octave, number, noteOctave)) return 0;
  // The octave follows every valid note, also one refused below as too high.
  octave = noteOctave;
  int32_t f = NoteNumberFrequency(number);
  return f > kHighestFrequency ? 0 : f;
}

int32_t NoteToUnboundedFrequency(std::string_view note, int32_t octave) {
  int32_t number = 0, noteOctave = octave;
  if (!ParseNote(note, octave, number, noteOctave)) return 0;
  return NoteNumberFrequency(number);
}

int32_t TZTone::SetNote(std::string_view note) {
  int32_t octave = FOctave;
  int32_t f = NoteToFrequency(note, octave);
  if (f == 0) return 0;
  SetFrequency(f);
  FOctave = octave;
  FWaveChanged = true;
  return f;
}

float TZTone::SetAMNote(int level, std::string_view note) {
  if (level < 0 || level >= kPartialSlots) return 0;
  int32_t octave = FAMOctaves[level];
  int32_t f = NoteToFrequency(note, octave);
  if (f == 0) return 0;
  float x = static_cast<float>(f);
  if (FAMUseMultiplier) {
    // A multiple of a silent main tone does not exist; the slot keeps what it had.
    if (FFrequency == 0) return 0;
    x = static_cast<float>(static_cast<long double>(x) / static_cast<long double>(FFrequency));
  }
  FAMFrequencies[level] = x;
  FAMOctaves[level] = octave;
  FWaveChanged = true;
  return x;
}
