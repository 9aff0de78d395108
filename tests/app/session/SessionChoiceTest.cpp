// The shipped sessions as the Session menu offers them: by the title the session
// reader gives, in title order, the file's name where the reader gives none.

#include <gtest/gtest.h>

#include <QFile>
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

}  // namespace
