/*
 * Turns the program's arguments into a TCommandLine and lays the given options over the
 * preferences. ParseCommandLine walks the list once, and each branch either stores a value or sets
 * an error text; the first error ends the walk, so the result is either a complete record or an
 * Error carrying just its message. Optional fields stay empty when their option was not given,
 * which lets ApplyCommandLine tell "not given" from a given zero. The pattern, the speed, the
 * sound switch and the flashing choice are not preferences here: they stay in the TCommandLine for
 * its reader.
 */
#include "sitting/CommandLine.h"

#include "QuotedText.h"
#include "SomnivexVersion.h"
#include "sitting/Preferences.h"

namespace {

// The names must be in lower case, because the parser lowers the user's text before comparing. A
// new entry also has to be added by hand to the --pattern error message and to Usage().
struct TPatternName {
  const char* name;
  TPattern pattern;
};
const TPatternName kPatternNames[] = {
    {"rured-uzo", TPattern::RuredUzo},
    {"zorad-7", TPattern::Zorad7},
    {"d-izozid", TPattern::DIzozid},
};

// A whole number lo..hi, or a message naming the option.
std::optional<int> WholeNumber(const QString& option, const QString& text, int lo, int hi, QString& error) {
  // toInt clears ok for empty text, for trailing letters and for numbers too big for an int, so
  // all of these end in the same message as a value out of range. For --speed (0 to 20), "20" is
  // returned, while "21" and "1.5" are refused.
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < lo || value > hi) {
    // The user's text goes in last: a later arg() would replace a "%1" or "%2" that happened to
    // stand inside it.
    error = QString("%1 wants a whole number from %2 to %3, not %4").arg(option).arg(lo).arg(hi).arg(Quoted(text));
    return std::nullopt;
  }
  return value;
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& arguments) {
  TCommandLine line;
  // Starts from a fresh record, so options read before the mistake do not travel along with the
  // error.
  auto fail = [&](const QString& message) {
    TCommandLine error;
    error.Action = TCommandLine::Error;
    error.Message = message;
    return error;
  };
  for (qsizetype k = 0; k < arguments.size(); ++k) {
    QString option = arguments[k];
    std::optional<QString> attached;  // the value of "--name=value"
    // Only the first "=" splits, so "--preset=a=b" gives the value "a=b". With "--speed=5" equals
    // is 7, leaving the option "--speed" and the value "5"; "--=5" has it at 2, stays whole and
    // ends as an unknown option.
    const qsizetype equals = option.indexOf('=');
    if (option.startsWith("--") && equals > 2) {
      attached = option.mid(equals + 1);
      option.truncate(equals);
    }
    // The option's value: attached, or the next argument.
    auto value = [&]() -> std::optional<QString> {
      if (attached) return attached;
      // Moves k past the argument it takes, so a branch may call value() just once. Whatever comes
      // next is taken, even with a leading dash: "--speed -1" reaches the range check as -1 and is
      // refused there.
      if (k + 1 < arguments.size()) return arguments[++k];
      return std::nullopt;
    };
    auto flag = [&](bool& field) {
      // False means that a value was attached to an option that has none, and the field is left as
      // it was. Even "--sound=" is refused, since attached then holds an empty text rather than
      // nothing.
      if (attached) return false;
      field = true;
      return true;
    };
    // The result is the error text, so an empty optional means success, the opposite of value().
    auto number = [&](std::optional<int>& field, int lo, int hi) -> std::optional<QString> {
      std::optional<QString> text = value();
      if (!text) return QString("%1 needs a value").arg(option);
      QString error;
      field = WholeNumber(option, *text, lo, hi, error);
      if (!field) return error;
      return std::nullopt;
    };

    std::optional<QString> error;
    // Help beats Version, and Version beats ListSessions, in whatever order they are given:
    // "--help --version" and "--version --help" both end as Help. A bad option anywhere on the
    // line still turns the whole result into an Error.
    if (option == "--help" || option == "-h") {
      if (attached) error = QString("%1 takes no value").arg(option);
      else line.Action = TCommandLine::Help;
    } else if (option == "--version") {
      if (attached) error = QString("%1 takes no value").arg(option);
      else if (line.Action != TCommandLine::Help) line.Action = TCommandLine::Version;
    } else if (option == "--list-sessions") {
      if (attached) error = QString("%1 takes no value").arg(option);
      else if (line.Action == TCommandLine::Run) line.Action = TCommandLine::ListSessions;
    } else if (option == "--fullscreen") {
      if (!flag(line.FullScreen)) error = QString("%1 takes no value").arg(option);
    } else if (option == "--sound") {
      if (!flag(line.Sound)) error = QString("%1 takes no value").arg(option);
    } else if (option == "--quit-at-end") {
      if (!flag(line.QuitAtEnd)) error = QString("%1 takes no value").arg(option);
    } else if (option == "--reduced-flashing" || option == "--full-patterns") {
      // One field serves both options, so the later one wins; empty means neither was given.
      if (attached) error = QString("%1 takes no value").arg(option);
      else line.ReducedFlashing = option == "--reduced-flashing";
    } else if (option == "--speed") {
      error = number(line.Speed, 0, 20);
    } else if (option == "--volume") {
      error = number(line.Volume, 0, 100);
    } else if (option == "--minutes") {
      error = number(line.Minutes, 0, kMaxTimerMinutes);
    } else if (option == "--fade") {
      error = number(line.FadeSeconds, 0, kMaxFadeSeconds);
    } else if (option == "--pattern") {
      std::optional<QString> name = value();
      if (!name) {
        error = "--pattern needs a value";
      } else {
        // Without the reset, "--pattern zorad-7 --pattern foo" would keep the first match and the
        // unknown second name would pass unnoticed.
        line.Pattern.reset();
        for (const TPatternName& p : kPatternNames)
          if (name->toLower() == p.name) line.Pattern = p.pattern;
        if (!line.Pattern) error = QString("--pattern wants rured-uzo, zorad-7 or d-izozid, not %1").arg(Quoted(*name));
      }
    } else if (option == "--preset") {
      std::optional<QString> file = value();
      if (!file || file->isEmpty()) error = "--preset needs a file name";
      else line.Preset = *file;
    } else if (option == "--session") {
      std::optional<QString> file = value();
      if (!file || file->isEmpty()) error = "--session needs a file name";
      else line.Session = *file;
    } else if (option.startsWith("-")) {
      // An attached value has been cut off by now, so "--foo=1" is reported as '--foo'.
      error = QString("unknown option %1 (see somnivex --help)").arg(Quoted(option));
    } else {
      error = QString("unexpected argument %1 (see somnivex --help)").arg(Quoted(option));
    }
    if (error) return fail(*error);
  }
  return line;
}

QString Usage() {
  // The two limits are filled in from the constants that the parser checks against, so they cannot
  // drift apart. The defaults named in the text are plain words and must be kept in step by hand.
  return QString(
      "Usage: somnivex [OPTION]...\n"
      "Moving line patterns and a looping tone for relaxation and hypnotic induction.\n"
      "\n"
      "Warning: the patterns flash and show high-contrast stripes, which can set off\n"
      "seizures in people with photosensitive epilepsy. The first start asks, before any\n"
      "pattern is drawn, whether to draw them with reduced flashing (dim, soft colours,\n"
      "a slower pace) or in full; the choice is remembered and can be changed in\n"
      "Preferences and in the context menu.\n"
      "\n"
      "  --fullscreen          start in full screen\n"
      "  --pattern NAME        start a pattern: rured-uzo, zorad-7 or d-izozid\n"
      "  --speed N             the speed slider's position at start, 0 (fastest) to 20\n"
      "                        (slowest); with a session, its pace is off for this start\n"
      "  --sound               switch the tone on at start\n"
      "  --volume PCT          the tone's level, 0 to 100 per cent (default: the preset's, 20)\n"
      "  --minutes M           sitting timer: after M minutes the tone fades out and the\n"
      "                        pattern stops (0: no timer; at most %1)\n"
      "  --fade SECONDS        how long the tone fades out at the timer's end (default 10;\n"
      "                        at most %2)\n"
      "  --quit-at-end         end the program when the timer has run out\n"
      "  --preset FILE         play the tone stored in FILE (written by `ztone save`)\n"
      "                        instead of the built-in preset\n"
      "  --session FILE        play the session in FILE (a .zsession file, or an SBaGen\n"
      "                        .sbg programme) with the sound switch instead of the tone;\n"
      "                        the timer and the speed slider follow it\n"
      "  --list-sessions       print the sessions the Session menu offers, one a line:\n"
      "                        title, length and file, separated by tabs (the installed\n"
      "                        ones, then those in $XDG_DATA_HOME/somnivex/sessions,\n"
      "                        by default ~/.local/share/somnivex/sessions, then the\n"
      "                        ones opened before), and exit\n"
      "  --reduced-flashing    draw the patterns with reduced flashing for this start\n"
      "  --full-patterns       draw the patterns in full for this start\n"
      "  --help                print this help and exit\n"
      "  --version             print the version and exit\n"
      "\n"
      "Options win over the saved preferences for this start and are not saved.\n"
      "Keys: 1, 2, 3 start the patterns, Esc stops (or leaves full screen), S switches\n"
      "the sound, + and - make the patterns faster and slower, F1 help, F11 full screen.\n"
      "T shows the Session window.\n"
      "The right mouse button opens a menu with volume, timer, session, full screen and\n"
      "Preferences.\n"
      "\n"
      "Exit status: 0 on success, 2 for a bad option or value, or a session or preset\n"
      "that cannot be read.\n")
      .arg(kMaxTimerMinutes)
      .arg(kMaxFadeSeconds);
}

QString Quoted(const QString& text) { return QString::fromStdString(QuotedText(text.toStdString())); }

QString VersionText() { return QString("somnivex %1").arg(kSomnivexVersion); }

void ApplyCommandLine(const TCommandLine& line, TPreferences& sitting) {
  // A switch can only turn its preference on: false means the option was absent, so a saved true
  // stays. The optional values are tested for presence, not for zero, so "--minutes 0" does
  // replace a saved timer.
  if (line.FullScreen) sitting.FullScreen = true;
  if (line.Volume) sitting.Volume = line.Volume;
  if (line.Minutes) sitting.TimerMinutes = *line.Minutes;
  if (line.FadeSeconds) sitting.FadeSeconds = *line.FadeSeconds;
  if (line.QuitAtEnd) sitting.QuitAtEnd = true;
  if (line.Preset) sitting.Preset = *line.Preset;
  if (line.Session) sitting.Session = *line.Session;
}
