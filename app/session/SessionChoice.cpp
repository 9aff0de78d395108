#include "session/SessionChoice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QThread>
#include <QFileInfo>

#include "SessionEngine.h"

QStringList ShippedSessionFolders() {
  QStringList folders;
  auto add = [&folders](const QString& folder) {
    // Cleaning makes "/usr/bin/../share" into "/usr/share", so one folder reached by two spellings
    // is caught by contains().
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

namespace {

QList<TSessionEntry> SessionsIn(const QStringList& folders, TSessionGroup group) {
  QList<TSessionEntry> entries;
  QStringList seen;  // the same file name in two folders is offered once
  for (const QString& folder : folders) {
    const QFileInfoList files = QDir(folder).entryInfoList(SessionFilePatterns(), QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
      if (seen.contains(info.fileName())) continue;
      seen << info.fileName();
      // The session's title and length as the reader gives them.
      TSession titled;
      ReadSessionFile(QFile::encodeName(info.absoluteFilePath()).toStdString(), titled);
      entries.push_back({info.absoluteFilePath(), SessionTitle(titled, info.absoluteFilePath()), titled.Length, group,
                         QString::fromStdString(titled.Group)});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const TSessionEntry& a, const TSessionEntry& b) {
    return a.Title.localeAwareCompare(b.Title) < 0;
  });
  return entries;
}

}  // namespace

QStringList SessionFilePatterns() { return {"*.zsession", "*.sbg"}; }

QString UserSessionFolder() {
  // An unset, empty or relative XDG_DATA_HOME stands for ~/.local/share.
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + "/.local/share";
  return QDir::cleanPath(data + "/somnivex/sessions");
}

QList<TSessionEntry> ShippedSessions(const QStringList& folders) {
  QList<TSessionEntry> entries = SessionsIn(folders, TSessionGroup::Shipped);
  // By purpose, each group in title order; those without a group last.
  std::stable_sort(entries.begin(), entries.end(), [](const TSessionEntry& a, const TSessionEntry& b) {
    if (a.Purpose.isEmpty() != b.Purpose.isEmpty()) return b.Purpose.isEmpty();
    return a.Purpose.localeAwareCompare(b.Purpose) < 0;
  });
  return entries;
}

QList<TSessionEntry> UserSessions(const QString& folder) { return SessionsIn({folder}, TSessionGroup::Own); }

QList<TSessionEntry> OfferedSessions(const QStringList& recent, const QStringList& shippedFolders, const QString& ownFolder) {
  QList<TSessionEntry> offered = ShippedSessions(shippedFolders);
  QStringList files;
  for (const TSessionEntry& entry : offered) files << entry.File;
  for (const TSessionEntry& entry : UserSessions(ownFolder))
    if (!files.contains(entry.File)) {
      offered << entry;
      files << entry.File;
    }
  for (const QString& file : recent) {
    const QString path = QFileInfo(file).absoluteFilePath();
    if (file.isEmpty() || files.contains(path)) continue;
    files << path;
    TSession read;
    ReadSessionFile(QFile::encodeName(path).toStdString(), read);
    offered.push_back({path, SessionTitle(read, path), read.Length, TSessionGroup::Recent,
                       QString::fromStdString(read.Group)});
  }
  return offered;
}

QString SessionListLine(const TSessionEntry& entry) {
  return QString("%1\t%2\t%3").arg(entry.Title, entry.Length > 0 ? SessionClock(entry.Length) : QString("?"), entry.File);
}

void WithoutHoldingTheWindow(const std::function<void()>& work) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || QThread::currentThread() != application->thread()) return work();
  QEventLoop loop;
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  // What the work throws (running out of memory, say) is thrown again here, on the
  // caller's thread.
  std::exception_ptr thrown;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    finished.set_value();
    // Posted: delivered by the loop below, or dropped with it when it never ran.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  if (done.wait_for(std::chrono::milliseconds(kWindowStillMilliseconds)) != std::future_status::ready)
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  if (thrown) std::rethrow_exception(thrown);
}

namespace {

bool LoadSessionOrRunOut(const QString& file, std::shared_ptr<const TSession>& session, QString& error,
                         std::unique_ptr<TSessionEngine>* engine) {
  auto read = std::make_shared<TSession>();
  const std::string name = QFile::encodeName(file).toStdString();
  // A session's recordings are opened as it is read (their headers), and again as its
  // sound is built: both away from the window's thread.
  TSessionProblems problems;
  std::unique_ptr<TSessionEngine> built;
  std::string why;
  bool prepared = false;
  WithoutHoldingTheWindow([&] {
    problems = ReadSessionFile(name, *read);
    if (!problems.Ok()) return;
    built = std::make_unique<TSessionEngine>(*read);
    prepared = built->Prepare(why);
  });
  if (!problems.Ok()) {
    QStringList lines;
    for (const std::string& message : problems.Messages) lines << QString::fromStdString(message);
    error = lines.join("\n");
    return false;
  }
  // Tone layers need their stored forms, audio layers their recordings: a session whose
  // sound cannot be made is refused now rather than when Sound On is pressed.
  if (!prepared) {
    error = QString::fromStdString(LocatedSessionMessage(QFile::encodeName(file).toStdString(), why));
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
  // The list is compared by absolute path. With five entries a to e, opening c gives c, a, b, d,
  // e; opening f gives f, a, b, c, d.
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
  // The small subtraction keeps a rounding error from adding a second: 60.0000001 shows "1:00",
  // while 60.2 shows "1:01". Negative times show "0:00".
  const long long whole = std::max(0LL, static_cast<long long>(std::ceil(seconds - 1e-6)));
  if (whole >= 3600)
    return QString("%1:%2:%3").arg(whole / 3600).arg(whole / 60 % 60, 2, 10, QChar('0')).arg(whole % 60, 2, 10, QChar('0'));
  return QString("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}
