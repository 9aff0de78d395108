/*
 * Walks the text once, decoding one UTF-8 sequence at a time and either copying it or writing an
 * escape. A byte that starts no valid sequence is escaped alone, and decoding resumes at the very
 * next byte. Backslashes and quotes in the text are copied unchanged, so the result cannot be
 * turned back into the input with certainty.
 */
#include "QuotedText.h"

#include <cstdint>

namespace {

// Length of the UTF-8 sequence that begins at `at`, or 0 where the bytes there are
// not well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8Length(std::string_view text, size_t at, uint32_t& code) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                    : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: E2 80 A6 starts as 2, then becomes 0x80 and
  // 0x2026.
  code = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Two-byte overlong forms need no test here, as leads C0 and C1 were already refused.
  if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  return length;
}

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

}  // namespace

std::string QuotedText(std::string_view text) {
  std::string out = "'";
  size_t shown = 0;
  size_t at = 0;
  while (at < text.size()) {
    // Tested only while text remains, so exactly 60 characters get no "…". An escape counts as one
    // character, however long it is.
    if (shown == kQuotedTextLength) {
      out += "…'";
      return out;
    }
    uint32_t code = 0;
    size_t length = Utf8Length(text, at, code);
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<uint8_t>(text[at]), 2);
      length = 1;
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == 0) {
      out += "\\0";
    } else if (code < 0x20 || code == 0x7F) {
      AppendHex(out, "\\x", code, 2);
    } else if (code >= 0x80 && code <= 0x9F) {
      AppendHex(out, "\\u", code, 4);   // the C1 controls, which some terminals obey
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
    ++shown;
  }
  out += '\'';
  return out;
}
