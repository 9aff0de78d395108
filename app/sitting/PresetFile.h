#pragma once

// Tone presets kept in files: the stored form of a TZTone as `ztone save` writes it.

#include <QString>

class TZTone;

// Reads the stored form in `file` into `tone`, as a load through its setters. On any
// fault (the file cannot be read, is not a regular file, is too large, or its text
// is not a stored form) returns false at once with `error` naming the file and what
// is wrong, and `tone` is left exactly as it was. Never waits on a pipe or a device.
bool LoadPresetFile(const QString& file, TZTone& tone, QString& error);

// Whether `file` holds a stored form LoadPresetFile would take; `error` as there.
// Touches no component and no sound output.
bool CheckPresetFile(const QString& file, QString& error);
