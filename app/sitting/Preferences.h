#pragma once

// The choices Somnivex remembers from one start to the next, kept with QSettings in
// an INI file (by default ~/.config/Somnivex/Somnivex.conf). Read once at start-up,
// written when the user confirms the Preferences dialog.

#include <optional>

#include <QString>
#include <QStringList>

struct TPreferences {
  // The tone's level in per cent, 0..100; unset: the level the preset stores (20).
  std::optional<int> Volume;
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
  // Whether the photosensitivity warning has been answered with a choice.
  bool WarningAccepted = false;
  // Whether the patterns are drawn in their reduced-flashing form.
  bool ReducedFlashing = true;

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

// Reads the preferences from `file`. A missing file gives the defaults silently; an
// unreadable or damaged file gives the defaults with a problem naming the file; a
// value out of range or of the wrong kind gives that key's default with a problem
// naming the key. Never fails otherwise.
TPreferencesRead ReadPreferences(const QString& file);

// Writes every key of `values` to `file`, creating its folder. False, with `error`
// saying why, when the file cannot be written; what it held before then stays.
bool WritePreferences(const TPreferences& values, const QString& file, QString* error = nullptr);

// Writes the answer to the photosensitivity warning to `file`: the warning accepted,
// and whether the patterns are reduced. The other keys stay as they are, even in a
// file that could not be read. False, with `error` saying why, when it cannot be written.
bool WriteFlashingChoice(bool reduced, const QString& file, QString* error = nullptr);
