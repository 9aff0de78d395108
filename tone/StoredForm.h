#pragma once

// The stored form of a TZTone: the text in which a component's settings are kept,
// one `object NAME: TZTone` ... `end` block with a `Property = Value` line for each
// stored value, in the order the properties are declared, and the partial table as
// hex in braces:
//
//   object tz1: TZTone
//     Frequency = 93
//     AMLevel = tgAMLevel4
//     AMArrayData = {
//       08000000 1A000000 00000000 00001543
//       ...
//     }
//   end

#include <string>
#include <string_view>

#include "ZTone.h"

struct TStoredFormResult {
  bool Ok = false;
  int Line = 0;           // line at fault (1-based), 0 when Ok or for the whole text
  std::string Message;    // "line N: what is wrong", empty when Ok
  std::string Name;       // the object's name, when read
};

// The stored form of `tone` under the object name `name`. A property is written
// only where it differs from its declared default; AMAmplitude, AMWaveform,
// AMFrequency and AMArrayData are always written.
std::string WriteStoredForm(const TZTone& tone, std::string_view name);

// What ReadSingle made of a text.
enum class TSingleText { Ok, NotANumber, OutOfRange };

// Reads a 32-bit float written as the stored form writes one: decimal with an optional
// sign and exponent ("71", "-2.5", "1e-3"), or inf or nan. Out of range: a number a
// 32-bit float cannot hold, as it rounds past the largest float (about 3.4e38) or is
// not 0 but would become 0. `value` is changed only when the result is Ok.
TSingleText ReadSingle(std::string_view text, float& value);

// Reads a stored form and applies its values to `tone` in the order they stand,
// through the setters, as a load. A UTF-8 byte-order mark at the start is skipped. The whole text is checked first: on any fault
// the result names the line and `tone` is left exactly as it was.
TStoredFormResult ReadStoredForm(std::string_view text, TZTone& tone);
