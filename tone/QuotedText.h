#pragma once

// Text from outside (a command-line value, a line of a stored form, a file name)
// made safe to show in a message.

#include <string>
#include <string_view>

// The most characters of a value that a message shows.
inline constexpr size_t kQuotedTextLength = 60;

// `text` in single quotes, safe to print: control characters (NUL included), DEL and
// bytes that are not UTF-8 are written as escapes (\n, \t, \r, \0, \xNN, \u0085), and
// a text longer than kQuotedTextLength characters is cut there and marked with "…".
std::string QuotedText(std::string_view text);
