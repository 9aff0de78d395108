#pragma once

// The start of a sitting: the remembered choices read, the command line's options put
// over them, and the result applied to the main window before it shows.

#include <QStringList>

#include "sitting/CommandLine.h"

class TSitting;

// Reads the preferences from the sitting's preferences file, puts `line` over them and
// applies them to the sitting and its window: first the patterns' drawing, asking with the
// photosensitivity warning until it has been answered (and remembering the answer),
// then tone preset, volume, timer, fade time, quit at the end,
// speed, full screen. Then shows the window (maximised or in full screen) and, once
// the event loop runs, switches the tone on and starts the pattern the line names.
// Returns the problems met (a damaged file, a preset that cannot be read), each
// already replaced by its default; the caller tells the user.
QStringList StartSitting(TSitting& sitting, const TCommandLine& line);
