#include "session/SessionChoice.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "SessionEngine.h"

QStringList ShippedSessionFolders() {
  QStringList folders;
  auto add = [&folders](const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    if (QFileInfo(clean).isDir() && !folders.contains(clean)) folders << clean;
  };
  const QString bin = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (!bin.isEmpty()) add(bin + "/../share/somnivex/sessions");
#ifdef SOMNIVEX_SOURCE_SESSIONS
  // Run from the build tree: the sessions of the source tree it was built from.
  add(QStringLiteral(SOMNIVEX_SOURCE_SESSIONS));
#endif
  return folders;
}

QList<TSessionEntry> ShippedSessions(const QStringList& folders) {
  QList<TSessionEntry> entries;
  QStringList seen;  // the same file name in two folders is offered once
  for (const QString& folder : folders) {
    const QFileInfoList files = QDir(folder).entryInfoList({"*.zsession"}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
      if (seen.contains(info.fileName())) continue;
      seen << info.fileName();
      // The session's title as the reader gives it.
      TSession titled;
      ReadSessionFile(QFile::encodeName(info.absoluteFilePath()).toStdString(), titled);
      entries.push_back({info.absoluteFilePath(), SessionTitle(titled, info.absoluteFilePath())});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const TSessionEntry& a, const TSessionEntry& b) {
    return a.Title.localeAwareCompare(b.Title) < 0;
  });
  return entries;
}

namespace {

bool LoadSessionOrRunOut(const QString& file, std::shared_ptr<const TSession>& session, QString& error,
                         std::unique_ptr<TSessionEngine>* engine) {
  auto read = std::make_shared<TSession>();
  const std::string name = QFile::encodeName(file).toStdString();
  const TSessionProblems problems = ReadSessionFile(name, *read);
  if (!problems.Ok()) {
    QStringList lines;
    for (const std::string& message : problems.Messages) lines << QString::fromStdString(message);
    error = lines.join("\n");
    return false;
  }
  // Tone layers need their stored forms: a session whose sound cannot be made is
  // refused now rather than when Sound On is pressed.
  auto built = std::make_unique<TSessionEngine>(*read);
  std::string why;
  if (!built->Prepare(why)) {
    error = QString("%1: %2").arg(file, QString::fromStdString(why));
    return false;
  }
  session = std::move(read);
  if (engine) *engine = std::move(built);
  return true;
}

}  // namespace

bool LoadSessionFile(const QString& file, std::shared_ptr<const TSession>& session, QString& error,
                     std::unique_ptr<TSessionEngine>* engine) {
  // A session that asks for more memory than there is is refused like any other
  // that cannot be played; the program goes on.
  try {
    return LoadSessionOrRunOut(file, session, error, engine);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  error = QString("%1: not enough memory to read the session").arg(file);
  return false;
}

QStringList WithRecentSession(QStringList recent, const QString& file) {
  const QString path = QFileInfo(file).absoluteFilePath();
  recent.removeAll(path);
  recent.removeAll(QString());
  recent.prepend(path);
  while (recent.size() > kRecentSessions) recent.removeLast();
  return recent;
}

QString SessionTitle(const TSession& session, const QString& file) {
  const QString title = QString::fromStdString(session.Title).trimmed();
  return title.isEmpty() ? QFileInfo(file).completeBaseName() : title;
}

QString SessionClock(double seconds) {
  const long long whole = std::max(0LL, static_cast<long long>(std::ceil(seconds - 1e-6)));
  if (whole >= 3600)
    return QString("%1:%2:%3").arg(whole / 3600).arg(whole / 60 % 60, 2, 10, QChar('0')).arg(whole % 60, 2, 10, QChar('0'));
  return QString("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}
