/*
 * Makes the title, progress and summary texts from a session and a time, and sends them to a
 * terminal through one writer. The static methods only build text; Begin, Update and End cut it to
 * the width and write it. The order is Begin, then Update as play goes on, then End, after which
 * all three stay silent. Without a terminal none of them writes.
 */
#include "PlayStatus.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ProgressLine.h"
#include "SessionCurve.h"

namespace {

// Back to the start of the line, and erase from the cursor to its end.
const char kReturn[] = "\r";
const char kEraseToEnd[] = "\x1b[K";

void WriteToStderr(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Gives 0 when the size cannot be read, which Fit takes as no limit.
int StderrWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string Fixed(const char* format, double value) {
  char text[40];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A setting's value now, from its curve.
double ValueAt(const TSessionSetting& setting, double seconds) { return TSessionCurve(setting).Value(seconds); }

}  // namespace

TPlayStatus::TPlayStatus(const TSession& session)
    : TPlayStatus(session, isatty(STDERR_FILENO) == 1, WriteToStderr, StderrWidth()) {}

// The session is kept by reference, so it must outlive this object. The width is fixed here:
// resizing the terminal later does not change the cut.
TPlayStatus::TPlayStatus(const TSession& session, bool terminal, TWriter write, int width)
    : FSession(session), FTerminal(terminal), FWrite(std::move(write)), FWidth(width) {}

std::string TPlayStatus::Fit(const std::string& text) const {
  // At a width of 80, 79 bytes pass whole and 80 are cut to 79. Widths of 0 and 1 cut nothing.
  if (FWidth <= 1 || static_cast<int>(text.size()) < FWidth) return text;
  return text.substr(0, static_cast<size_t>(FWidth - 1));
}

void TPlayStatus::Begin(double fromSeconds) {
  if (!FTerminal || FEnded) return;
  FWrite(Fit(Title(FSession, fromSeconds)) + "\n");
}

void TPlayStatus::Update(double seconds) {
  if (!FTerminal || FEnded) return;
  const std::string line = Fit(Progress(FSession, seconds));
  // Times show whole seconds, so updates close together often give the same line and need no
  // write.
  if (line == FShown) return;
  FShown = line;
  std::string text = kReturn;
  text += line;
  // Erasing after the text removes the tail of a longer line shown before.
  text += kEraseToEnd;
  FWrite(text);
}

void TPlayStatus::End(double seconds, bool interrupted) {
  if (!FTerminal || FEnded) return;
  FEnded = true;
  std::string text = kReturn;
  text += Fit(Summary(FSession, seconds, interrupted));
  text += kEraseToEnd;
  text += '\n';
  FWrite(text);
}

std::string TPlayStatus::Progress(const TSession& session, double seconds) {
  seconds = std::clamp(seconds, 0.0, session.Length);
  std::string line = TProgressLine::Clock(seconds) + " of " + TProgressLine::Clock(session.Length);
  for (size_t l = 0; l < session.Layers.size(); ++l) {
    const int layer = static_cast<int>(l);
    std::string part;
    for (const char* key : {"beat", "pulse"})
      if (const TSessionSetting* beat = session.Find(layer, key))
        part.append(" ").append(key).append(" ").append(Fixed("%.1f", ValueAt(*beat, seconds))).append(" Hz");
    if (const TSessionSetting* level = session.Find(layer, "level")) {
      // Adding 0.0 after rounding turns -0 into 0: a level of -0.3 shows as "0 dB", not "-0 dB".
      const double db = ValueAt(*level, seconds);
      if (db <= kSessionOffDb + 0.5)
        part += " off";
      else
        part.append(" ").append(Fixed("%.0f", std::round(db) + 0.0)).append(" dB");
    }
    // A layer with no beat, pulse or level is left out.
    if (!part.empty()) line.append("  ").append(session.Layers[l].Name).append(":").append(part);
  }
  return line;
}

std::string TPlayStatus::Title(const TSession& session, double fromSeconds) {
  std::string title = session.Title.empty() ? std::string("(untitled session)") : session.Title;
  title += "  " + TProgressLine::Clock(session.Length);
  if (fromSeconds > 0) title += ", from " + TProgressLine::Clock(fromSeconds);
  return title;
}

std::string TPlayStatus::Summary(const TSession& session, double seconds, bool interrupted) {
  seconds = std::clamp(seconds, 0.0, session.Length);
  return "played " + TProgressLine::Clock(seconds) + " of " + TProgressLine::Clock(session.Length) +
         (interrupted ? ", interrupted" : "");
}
