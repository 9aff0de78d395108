// The remembered choices: a round trip through the file, and every way the file can
// be wrong falling back to defaults with a message. Each test uses a file of its own
// in a temporary folder, never the user's.

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Preferences.h"

namespace {

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString File() const { return dir.filePath(QString("conf/Somnivex%1.conf").arg(count)); }
  // Writes `text` to a file of its own: QSettings keeps what it read of a file for
  // as long as the file's time and size stay the same.
  void WriteText(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("conf")));
    ++count;
    QFile f(File());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }

  QTemporaryDir dir;
  int count = 0;
};

}  // namespace

TEST_F(PreferencesTest, TheDefaultFileIsSomnivexsOwn) {
  EXPECT_TRUE(DefaultPreferencesFile().endsWith("/Somnivex/Somnivex.conf")) << DefaultPreferencesFile().toStdString();
}

TEST_F(PreferencesTest, AMissingFileGivesTheDefaultsSilently) {
  TPreferencesRead read = ReadPreferences(File());
  EXPECT_TRUE(read.Problems.isEmpty());
  EXPECT_EQ(read.Values, TPreferences{});
  EXPECT_FALSE(read.Values.Volume.has_value());
  EXPECT_EQ(read.Values.TimerMinutes, 0);
  EXPECT_EQ(read.Values.FadeSeconds, 10);
}

TEST_F(PreferencesTest, RoundTrip) {
  TPreferences p;
  p.Volume = 35;
  p.TimerMinutes = 45;
  p.FadeSeconds = 0;
  p.QuitAtEnd = true;
  p.FullScreen = true;
  p.Preset = dir.filePath("my tone.tz1");
  QString error;
  ASSERT_TRUE(WritePreferences(p, File(), &error)) << error.toStdString();
  TPreferencesRead read = ReadPreferences(File());
  EXPECT_TRUE(read.Problems.isEmpty()) << read.Problems.join("\n").toStdString();
  EXPECT_EQ(read.Values, p);

  // An unset volume is removed, so that the preset's level holds again.
  p.Volume.reset();
  ASSERT_TRUE(WritePreferences(p, File()));
  EXPECT_EQ(ReadPreferences(File()).Values, p);
}

// Each bad value falls back to its own default, names its key, and leaves the others.
TEST_F(PreferencesTest, BadValuesFallBackKeyByKey) {
  struct TCase {
    const char* line;
    const char* key;
  };
  const TCase cases[] = {
      {"volume=101", "volume"},         {"volume=-1", "volume"},          {"volume=loud", "volume"},
      {"timerMinutes=1441", "timerMinutes"}, {"timerMinutes=2.5", "timerMinutes"}, {"fadeSeconds=601", "fadeSeconds"},
      {"quitAtEnd=maybe", "quitAtEnd"}, {"fullScreen=yes please", "fullScreen"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    WriteText(QByteArray("[General]\nfadeSeconds=5\nquitAtEnd=true\n") + c.line + "\n");
    TPreferencesRead read = ReadPreferences(File());
    ASSERT_EQ(read.Problems.size(), 1);
    EXPECT_TRUE(read.Problems[0].startsWith(c.key)) << read.Problems[0].toStdString();
    TPreferences want;
    want.FadeSeconds = QByteArray(c.key) == "fadeSeconds" ? 10 : 5;
    want.QuitAtEnd = QByteArray(c.key) == "quitAtEnd" ? false : true;
    EXPECT_EQ(read.Values, want);
  }
}

TEST_F(PreferencesTest, ADamagedOrUnreadableFileGivesTheDefaultsWithAMessage) {
  WriteText(QByteArray("[General]\nvolume=50\n[broken\n\x01\x02\xff=\n"));
  TPreferencesRead damaged = ReadPreferences(File());
  ASSERT_EQ(damaged.Problems.size(), 1);
  EXPECT_TRUE(damaged.Problems[0].contains("damaged")) << damaged.Problems[0].toStdString();
  EXPECT_EQ(damaged.Values, TPreferences{});

  // Saving over a damaged file replaces it.
  TPreferences p;
  p.Volume = 60;
  QString error;
  ASSERT_TRUE(WritePreferences(p, File(), &error)) << error.toStdString();
  TPreferencesRead read = ReadPreferences(File());
  EXPECT_TRUE(read.Problems.isEmpty()) << read.Problems.join("\n").toStdString();
  EXPECT_EQ(read.Values, p);

  // A folder where the file should be cannot be read.
  QString folder = dir.filePath("folder.conf");
  ASSERT_TRUE(QDir().mkpath(folder));
  TPreferencesRead unreadable = ReadPreferences(folder);
  ASSERT_EQ(unreadable.Problems.size(), 1);
  EXPECT_TRUE(unreadable.Problems[0].contains("cannot be read"));
  EXPECT_EQ(unreadable.Values, TPreferences{});
}

// A file that cannot be written: false with a reason, and what it held stays.
TEST_F(PreferencesTest, AFileThatCannotBeWrittenKeepsWhatItHeld) {
  TPreferences p;
  p.Volume = 40;
  QString error;
  // A folder that cannot be made.
  EXPECT_FALSE(WritePreferences(p, "/proc/somnivex-no-such/Somnivex.conf", &error));
  EXPECT_TRUE(error.contains("cannot be made")) << error.toStdString();

  ASSERT_TRUE(WritePreferences(p, File()));
  ASSERT_TRUE(QFile::setPermissions(File(), QFile::ReadOwner));
  if (QFileInfo(File()).isWritable()) GTEST_SKIP() << "running with rights that ignore file permissions";
  TPreferences changed = p;
  changed.Volume = 90;
  EXPECT_FALSE(WritePreferences(changed, File(), &error));
  EXPECT_TRUE(error.contains("cannot be written")) << error.toStdString();
  EXPECT_EQ(ReadPreferences(File()).Values, p);
}
