#pragma once

// Which session a sitting plays: the shipped ones by their titles, the ones opened
// before, and reading a session file with every problem the engine finds in it.

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QStringList>

#include "SessionFile.h"

// How many sessions opened before the Session menu offers.
inline constexpr int kRecentSessions = 5;

// A session offered by the menu: its file and its title (the file's name when the
// session has none).
struct TSessionEntry {
  QString File;
  QString Title;
};

// The folders the shipped sessions are looked for in, those that exist: the installed
// share/somnivex/sessions next to the program's bin folder, and the source tree's
// sessions folder when the program runs from its build tree.
QStringList ShippedSessionFolders();
// The sessions in `folders` (*.zsession), by title, as the session reader gives it
// (without building their sound): a file with mistakes is offered too, by its file
// name, and refused with its problems when chosen.
QList<TSessionEntry> ShippedSessions(const QStringList& folders = ShippedSessionFolders());

class TSessionEngine;

// Reads the session in `file` and builds its sound once, to know it plays; the sound
// built goes to `engine` when one is given, ready to render. False with `error`
// holding the engine's "FILE:LINE: message" lines (one per problem) when it cannot;
// `session` and `engine` are then left as they were.
bool LoadSessionFile(const QString& file, std::shared_ptr<const TSession>& session, QString& error,
                     std::unique_ptr<TSessionEngine>* engine = nullptr);

// Runs `work` on a thread of its own and waits for it; should it take longer than
// kWindowStillMilliseconds (a recording's header on a slow disk), the event loop runs
// meanwhile (without user input), so that the window keeps drawing and its timers tick.
void WithoutHoldingTheWindow(const std::function<void()>& work);
inline constexpr int kWindowStillMilliseconds = 50;

// `recent` with `file` first and no other copy of it, at most kRecentSessions long.
QStringList WithRecentSession(QStringList recent, const QString& file);

// The title a session is shown by: its own, or the name of its file.
QString SessionTitle(const TSession& session, const QString& file);

// "12:34" (or "1:02:03") for a time in seconds, rounded up to whole seconds.
QString SessionClock(double seconds);
