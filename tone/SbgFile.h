#pragma once

// SBaGen programmes (`*.sbg`) read as sessions. A programme is translated into the
// text of an equivalent `.zsession` (its layers, keyframes and bells), and that text is
// read by ParseSession, so a programme and its conversion sound the same by
// construction. The rules where SBaGen's manual is silent are those of docs/sessions.md,
// "SBaGen programmes".

#include <string>
#include <string_view>
#include <vector>

#include "SessionFile.h"

// What the reader is told besides the programme.
struct TSbgOptions {
  // The recording `mix/A` plays; when set it wins over the programme's `-m FILE`.
  // A relative path is taken from the working folder.
  std::string MixFile;
  // The folder the converted text will be read from (empty: the programme's own), so
  // that a relative recording path is written relative to it, or made absolute.
  std::string OutputFolder;
};

// A programme as session text: the text, and for each of its lines (index 0 for line
// 1) the programme's line it comes from (0 for none).
struct TSbgTranslation {
  std::string Text;
  std::vector<int> SourceLines;
};

// Whether `fileName` ends in ".sbg" (any case).
bool IsSbgFileName(std::string_view fileName);

// Translates the programme in `text`; `fileName` names it in messages ("FILE:LINE:
// message", refusals "FILE:LINE: not supported: WORD") and locates its recording.
TSessionProblems TranslateSbg(std::string_view text, const std::string& fileName, const TSbgOptions& options,
                              TSbgTranslation& translation);

// Translates the programme in `text` and reads the result into `session`; the
// session's problems name the programme's lines. On any, `session` is left as it was.
TSessionProblems ParseSbg(std::string_view text, const std::string& fileName, const TSbgOptions& options,
                          TSession& session);

// Reads the programme file `fileName` (a regular file of at most kLargestSessionFile
// bytes) as ParseSbg.
TSessionProblems ReadSbgFile(const std::string& fileName, const TSbgOptions& options, TSession& session);

// Reads the programme file `fileName` and gives its session text in `text`, checked to
// read as a session (so that it can be written out as a `.zsession`).
TSessionProblems ConvertSbgFile(const std::string& fileName, const TSbgOptions& options, std::string& text);

// Reads a session of either kind: a `.sbg` programme (with `options`) or a `.zsession`.
TSessionProblems ReadAnySessionFile(const std::string& fileName, const TSbgOptions& options, TSession& session);
