#pragma once

// The choices Somnivex remembers from one start to the next, kept in an INI file as
// QSettings reads and writes it (by default ~/.config/Somnivex/Somnivex.conf). Read at
// start-up, written when the user confirms the Preferences dialog and when the
// photosensitivity warning is answered.
//
// The file is the user's: it is read only when it is a regular file (or a link to
// one) of at most 64 KiB of text, without waiting on whatever else is found there.
// A write changes only the lines of the keys written, so comments, order and other
// keys stay, and goes to a new file renamed over the old one. What is not a regular
// file (a folder, a device such as /dev/null, a link to one, a link that leads
// nowhere) is never written.

#include <optional>

#include <QString>
#include <QStringList>

struct TPreferences {
  // The tone's level in per cent, 0..100; unset: the level the preset stores (20).
  std::optional<int> Volume;
  // A session's level in per cent, 0..100; unset: 100, the level its file gives.
  std::optional<int> SessionVolume;
  // Minutes of the sitting timer, 0 (off) .. kMaxTimerMinutes.
  int TimerMinutes = 0;
  // Seconds over which the tone fades out when the timer runs out, 0..kMaxFadeSeconds.
  int FadeSeconds = 10;
  // Whether the program ends once the timer has run out and the tone has faded.
  bool QuitAtEnd = false;
  // Whether the window starts in full screen.
  bool FullScreen = false;
  // A stored form written by `ztone save` to play instead of the built-in preset;
  // empty for the built-in one.
  QString Preset;
  // The session the sound switch plays instead of the tone; empty for none.
  QString Session;
  // The session files opened before, the latest first (at most five).
  QStringList RecentSessions;
  // Whether the photosensitivity warning has been answered with a choice.
  bool WarningAccepted = false;
  // Whether the patterns are drawn in their reduced-flashing form.
  bool ReducedFlashing = true;
  // Whether the desktop is asked to keep the screen on while a pattern runs.
  bool KeepScreenOn = true;

  bool operator==(const TPreferences&) const = default;
};

inline constexpr int kMaxTimerMinutes = 1440;
inline constexpr int kMaxFadeSeconds = 600;

// What reading the preferences gave: the values, each one that could not be used
// replaced by its default, and one line per problem met (empty when all was well).
struct TPreferencesRead {
  TPreferences Values;
  QStringList Problems;
};

// The file the program keeps its preferences in: organisation and application
// "Somnivex" in the user's configuration folder.
QString DefaultPreferencesFile();

// Reads the preferences from `file`. A missing file gives the defaults silently; a
// file that cannot be read as a preferences file (not a regular file, too large, not
// text, not key = value lines) gives the defaults with a problem naming the file; a
// value out of range or of the wrong kind gives that key's default with a problem
// naming the key. Never fails otherwise, and never waits.
TPreferencesRead ReadPreferences(const QString& file);

// Writes every key of `values` to `file`, creating its folder: the user's OK in the
// Preferences dialog. A file that did not read cleanly is kept beside it as
// FILE.bak and replaced by a new one. False, with `error` saying why, when the file
// cannot be written or is not a regular file; what it held before then stays.
bool WritePreferences(const TPreferences& values, const QString& file, QString* error = nullptr);

// Writes the session chosen (empty for none) and the recent ones to `file`; the other
// lines stay as they are. Written only as WriteFlashingChoice writes: false, with
// `error` saying why, when the file does not read cleanly or cannot be written.
bool WriteSessionChoice(const QString& session, const QStringList& recent, const QString& file, QString* error = nullptr);

// Writes the answer to the photosensitivity warning to `file`: the warning accepted,
// and whether the patterns are reduced; the other lines stay as they are. Only a file
// that reads cleanly (or none) is written: false, with `error` saying why, for one
// that does not, and when the file cannot be written; it then stays as it was.
bool WriteFlashingChoice(bool reduced, const QString& file, QString* error = nullptr);
