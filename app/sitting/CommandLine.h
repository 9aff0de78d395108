#pragma once

// The command line of `somnivex`: options that start a sitting straight from a
// launcher or a script. Read before any window exists; options win over the
// preferences for that start and are never saved.

#include <optional>

#include <QString>
#include <QStringList>

// The three patterns, in the order of their buttons.
enum class TPattern { RuredUzo, Zorad7, DIzozid };

struct TCommandLine {
  enum TAction {
    Run,      // start the program with the options below
    Help,     // print Usage() and end with status 0
    Version,  // print VersionText() and end with status 0
    ListSessions,  // print the sessions the menu offers, one a line, and end with status 0
    Error,    // print Message on stderr and end with status 2
  };
  TAction Action = Run;
  QString Message;  // what is wrong, for Error

  bool FullScreen = false;        // --fullscreen
  std::optional<TPattern> Pattern;  // --pattern: started once the window shows
  std::optional<int> Speed;       // --speed: the slider's position at start, 0..20
  bool Sound = false;             // --sound: the tone switched on at start
  std::optional<int> Volume;      // --volume, 0..100
  std::optional<int> Minutes;     // --minutes, 0 (off) .. 1440
  std::optional<int> FadeSeconds;  // --fade, 0..600
  bool QuitAtEnd = false;         // --quit-at-end
  std::optional<QString> Preset;  // --preset FILE
  std::optional<QString> Session;  // --session FILE: the session the sound switch plays
  // --reduced-flashing (true) or --full-patterns (false): the patterns' drawing for
  // this start, once the photosensitivity warning has been accepted.
  std::optional<bool> ReducedFlashing;
};

// Reads the arguments that follow the program's name. Each option may be given as
// "--name value" or "--name=value"; a later one wins over an earlier one. Anything
// not listed in Usage() is an Error naming it.
TCommandLine ParseCommandLine(const QStringList& arguments);

// The text --help prints.
QString Usage();

// "somnivex VERSION", the text --version prints.
QString VersionText();

struct TPreferences;

// `text` (an option's value, a file name, a line of a file) as every message of the
// program shows text from outside: in single quotes, control characters escaped, cut
// after 60 characters and marked with "…"; the same quoting as ztone's.
QString Quoted(const QString& text);

// Puts the options of `line` over `sitting` (the preferences read at start-up).
void ApplyCommandLine(const TCommandLine& line, TPreferences& sitting);
