// The shipped sessions as the Session menu offers them: by the title the session
// reader gives, in title order, the file's name where the reader gives none.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QTemporaryDir>

#include "session/SessionChoice.h"

namespace {

struct TTitleCase {
  const char* file;
  const char* text;
  const char* title;  // as offered
};

const char* const kBody = "length 1:00\nlayer a binaural carrier 200 beat 4 level -10\n";

const TTitleCase kTitles[] = {
    {"comment.zsession", "title Wind down # a comment\n", "Wind down"},
    {"spaced.zsession", "  title \t Spaced out \t\r\n", "Spaced out"},
    {"later.zsession", "# title Not this one\n\ntitle Later line\n", "Later line"},
    {"Untitled.zsession", "", "Untitled"},
    // Refused by the reader (the pace is out of range): offered by its file's name.
    {"Faulty.zsession", "title Broken\npace 99\n", "Faulty"},
};

TEST(SessionChoiceTest, ShippedSessionsAreOfferedByTheReadersTitle) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const TTitleCase& c : kTitles) {
    QFile file(dir.filePath(c.file));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(c.text) + kBody);
  }
  const QList<TSessionEntry> entries = ShippedSessions({dir.path()});
  ASSERT_EQ(entries.size(), static_cast<qsizetype>(std::size(kTitles)));
  QStringList titles;
  for (const TSessionEntry& entry : entries) titles << entry.Title;
  EXPECT_EQ(titles.join(" | ").toStdString(), "Faulty | Later line | Spaced out | Untitled | Wind down");
  for (const TTitleCase& c : kTitles) {
    bool found = false;
    for (const TSessionEntry& entry : entries)
      if (entry.File == dir.filePath(c.file)) found = entry.Title == c.title;
    EXPECT_TRUE(found) << c.file << " offered as " << c.title;
  }
}

// By purpose: those with a `group` line first, by group and then title, then those
// without one, by title.
TEST(SessionChoiceTest, ShippedSessionsComeByTheirGroups) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const char* const files[][2] = {
      {"a.zsession", "title Zulu\ngroup Sleep\n"}, {"b.zsession", "title Alpha\n"},
      {"c.zsession", "title Mike\ngroup Focus\n"}, {"d.zsession", "title Bravo\ngroup Sleep\n"},
      {"e.zsession", "title Yankee\n"},
  };
  for (const auto& [name, header] : files) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(header) + kBody);
  }
  QStringList order;
  for (const TSessionEntry& entry : ShippedSessions({dir.path()})) order << entry.Purpose + "/" + entry.Title;
  EXPECT_EQ(order.join(" | ").toStdString(), "Focus/Mike | Sleep/Bravo | Sleep/Zulu | /Alpha | /Yankee");
}

// The user's own folder follows XDG_DATA_HOME, and ~/.local/share without one.
TEST(SessionChoiceTest, TheUsersFolderFollowsXdgDataHome) {
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  struct TFolderCase {
    const char* value;  // nullptr: unset
    QString expected;
  };
  const TFolderCase cases[] = {
      {"/data/me", "/data/me/somnivex/sessions"},
      {"/data/me/", "/data/me/somnivex/sessions"},
      {"", QDir::homePath() + "/.local/share/somnivex/sessions"},
      {"relative/path", QDir::homePath() + "/.local/share/somnivex/sessions"},
      {nullptr, QDir::homePath() + "/.local/share/somnivex/sessions"},
  };
  for (const TFolderCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) qputenv("XDG_DATA_HOME", c.value);
    else qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(UserSessionFolder().toStdString(), c.expected.toStdString());
  }
  qputenv("XDG_DATA_HOME", saved);
}

// Shipped, then the user's own, then the recent ones from elsewhere: each once, each
// with its length; a file that does not read is offered with no length.
TEST(SessionChoiceTest, OfferedSessionsComeInGroupsWithTheirLengths) {
  QTemporaryDir shipped, own, elsewhere;
  auto write = [](const QString& path, const QByteArray& text) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  };
  write(shipped.filePath("b.zsession"), "title Bravo\nlength 20:00\nlayer a binaural carrier 200 beat 4 level -10\n");
  write(shipped.filePath("a.zsession"), "title Alpha\nlength 1:30:00\nlayer a binaural carrier 200 beat 4 level -10\n");
  const QString mine = write(own.filePath("mine.zsession"), "title Mine\nlength 5\nlayer a noise colour pink level -20\n");
  write(own.filePath("Zed.zsession"), "title Broken\npace 99\n");
  write(own.filePath("notes.txt"), "not a session");
  const QString other = write(elsewhere.filePath("other.zsession"), "length 61\nlayer a noise colour pink level -20\n");
  // Recent files that are offered already are not offered again.
  const QList<TSessionEntry> offered =
      OfferedSessions({other, mine, shipped.filePath("a.zsession"), other, QString()}, {shipped.path()}, own.path());
  QStringList lines;
  for (const TSessionEntry& entry : offered)
    lines << QString("%1 %2").arg(static_cast<int>(entry.Group)).arg(SessionListLine(entry));
  const QStringList expected = {
      "0 Alpha\t1:30:00\t" + shipped.filePath("a.zsession"),
      "0 Bravo\t20:00\t" + shipped.filePath("b.zsession"),
      "1 Mine\t0:05\t" + mine,
      "1 Zed\t?\t" + own.filePath("Zed.zsession"),
      "2 other\t1:01\t" + other,
  };
  EXPECT_EQ(lines.join("\n").toStdString(), expected.join("\n").toStdString());
  // No user's folder yet: nothing of it, and nothing fails.
  EXPECT_TRUE(UserSessions(own.filePath("missing")).isEmpty());
}

}  // namespace

namespace {

// A slow read (a recording's header on a slow disk) lets the window's timers run.
TEST(SessionChoiceTest, ASlowReadDoesNotHoldTheWindowStill) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(10);
  bool ran = false;
  WithoutHoldingTheWindow([&ran] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_GE(ticks, 5);
  // A quick one returns without running the loop at all.
  ticks = 0;
  WithoutHoldingTheWindow([] {});
  EXPECT_EQ(ticks, 0);
}

// A session whose recording cannot be read names the file and why, and is not chosen.
TEST(SessionChoiceTest, ARecordingThatCannotBeReadIsNamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath("r.zsession"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("length 1:00\nlayer voice audio file missing.flac level 0\n");
  file.close();
  std::shared_ptr<const TSession> session;
  QString error;
  EXPECT_FALSE(LoadSessionFile(dir.filePath("r.zsession"), session, error));
  EXPECT_TRUE(error.endsWith("r.zsession:2: recording 'missing.flac': No such file or directory")) << error.toStdString();
  EXPECT_EQ(session, nullptr);
}

}  // namespace
