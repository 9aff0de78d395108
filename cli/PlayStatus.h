#pragma once

// What `ztone session play` tells a terminal while it plays: the session's title, a
// line rewritten in place with the time heard, the length, and each layer's beat
// and level now, and a summary line at the end or at an interrupt. Nothing at all
// goes to a pipe or a file.

#include <functional>
#include <string>

#include "SessionFile.h"

class TPlayStatus {
 public:
  // Takes text for the terminal.
  using TWriter = std::function<void(const std::string& text)>;

  // Shown on standard error when it is a terminal, as wide as the terminal is.
  explicit TPlayStatus(const TSession& session);
  // `terminal` says whether to show anything; `write` stands in for standard error;
  // `width` is the terminal's width in columns (0 for no limit).
  TPlayStatus(const TSession& session, bool terminal, TWriter write, int width);
  TPlayStatus(const TPlayStatus&) = delete;
  TPlayStatus& operator=(const TPlayStatus&) = delete;

  // The title line, with the length and where play begins.
  void Begin(double fromSeconds);
  // Rewrites the progress line for `seconds` heard, when its text has changed.
  void Update(double seconds);
  // Replaces the progress line by the summary: how much was heard, and whether the
  // play was interrupted. Later calls show nothing.
  void End(double seconds, bool interrupted);

  // "0:01:23 of 0:20:00  tone: beat 9.0 Hz -14 dB  bed: -27 dB".
  static std::string Progress(const TSession& session, double seconds);
  // "Wind down  0:20:00" (and ", from 0:05:00" when it does not begin at 0).
  static std::string Title(const TSession& session, double fromSeconds);
  // "played 0:01:23 of 0:20:00" (and ", interrupted").
  static std::string Summary(const TSession& session, double seconds, bool interrupted);

 private:
  // `text` cut to the terminal's width less one column, so that it never wraps.
  std::string Fit(const std::string& text) const;

  const TSession& FSession;
  bool FTerminal;
  TWriter FWrite;
  int FWidth;
  std::string FShown;  // the progress line shown now, empty for none
  bool FEnded = false;
};
