// The remembered choices: a round trip through the file, and every way the file can
// be wrong falling back to defaults with a message. Each test uses a file of its own
// in a temporary folder, never the user's.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "sitting/Preferences.h"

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

  QByteArray Bytes(const QString& file) const {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot be read)");
  }

  QTemporaryDir dir;
  int count = 0;
};

// A file that does not read cleanly, as the user's file could be.
struct TDamage {
  const char* what;
  QByteArray text;     // the file's text, or empty for `size`
  qint64 size = 0;     // a sparse file of this size, for a file too large
  const char* says;    // in the message
  bool keyDefault = false;  // one key's default, the others read
};

const TDamage kDamages[] = {
    {"binary bytes", QByteArray("[General]\nvolume=50\n") + QByteArray("\x00\x01\x02\xfe\xff\n", 6), 0, "not UTF-8 text"},
    {"a control character", "[General]\nvolume=50\x1b[2J\n", 0, "control character on line 2"},
    {"100 MB", {}, 100 * 1000 * 1000, "larger than 64 KiB"},
    {"64 KiB and one byte", {}, 64 * 1024 + 1, "larger than 64 KiB"},
    {"a line that is no setting", "[General]\nvolume=50\nthis is no setting\n", 0, "line 3, 'this is no setting'"},
    {"an unfinished heading", "[General\nvolume=50\n", 0, "unfinished section heading"},
    {"a value of the wrong type", "; mine\n[General]\nvolume=loud\nfadeSeconds=5\n", 0, "volume = 'loud'", true},
    {"a list where a number goes", "[General]\ntimerMinutes=1, 2\nfadeSeconds=5\n", 0, "timerMinutes", true},
    {"a flag of the wrong kind", "[General]\n# mine\nwarningAccepted=perhaps\nfadeSeconds=5\n", 0, "warningAccepted", true},
};

}  // namespace

TEST_F(PreferencesTest, TheDefaultFileIsSomnivexsOwn) {
  EXPECT_TRUE(DefaultPreferencesFile().endsWith("/Somnivex/Somnivex.conf")) << DefaultPreferencesFile().toStdString();
}

// The default file is the one QSettings would keep the program's settings in, and
// finding it opens nothing: a pipe there is neither waited on nor read.
TEST_F(PreferencesTest, TheDefaultFileIsFoundWithoutOpeningIt) {
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("config/Somnivex")));
  const QString expected = dir.filePath("config/Somnivex/Somnivex.conf");
  EXPECT_EQ(DefaultPreferencesFile(), expected);
  EXPECT_EQ(DefaultPreferencesFile(),
            QSettings(QSettings::NativeFormat, QSettings::UserScope, "Somnivex", "Somnivex").fileName());
  ASSERT_EQ(::mkfifo(QFile::encodeName(expected).constData(), 0600), 0);
  EXPECT_EQ(DefaultPreferencesFile(), expected);  // returns: a pipe with no writer would hold an open for ever
  EXPECT_TRUE(ReadPreferences(DefaultPreferencesFile()).Problems.value(0).contains("a pipe"));
  if (had)
    qputenv("XDG_CONFIG_HOME", saved);
  else
    qunsetenv("XDG_CONFIG_HOME");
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
      {"preset=a.tz1, b.tz1", "preset"}, {"session=a.zsession, b.zsession", "session"},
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
  EXPECT_TRUE(damaged.Problems[0].contains(QFileInfo(File()).fileName())) << damaged.Problems[0].toStdString();
  EXPECT_TRUE(damaged.Problems[0].contains("the defaults are used")) << damaged.Problems[0].toStdString();
  EXPECT_EQ(damaged.Values, TPreferences{});

  // Saving over a damaged file replaces it.
  TPreferences p;
  p.Volume = 60;
  QString error;
  ASSERT_TRUE(WritePreferences(p, File(), &error)) << error.toStdString();
  TPreferencesRead read = ReadPreferences(File());
  EXPECT_TRUE(read.Problems.isEmpty()) << read.Problems.join("\n").toStdString();
  EXPECT_EQ(read.Values, p);

  // A folder where the file should be is not read.
  QString folder = dir.filePath("folder.conf");
  ASSERT_TRUE(QDir().mkpath(folder));
  TPreferencesRead unreadable = ReadPreferences(folder);
  ASSERT_EQ(unreadable.Problems.size(), 1);
  EXPECT_TRUE(unreadable.Problems[0].contains("is a folder")) << unreadable.Problems[0].toStdString();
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

// A file that cannot be read cleanly gets the defaults and a message naming it, and
// is never written by answering the warning: byte for byte as it was, with no .bak
// beside it. OK in Preferences replaces it, keeping the old file as FILE.bak.
TEST_F(PreferencesTest, ADamagedFileIsWrittenOnlyByOk) {
  for (const TDamage& d : kDamages) {
    SCOPED_TRACE(d.what);
    if (d.size) {
      ++count;  // a file of its own
      QFile f(File());
      ASSERT_TRUE(QDir().mkpath(dir.filePath("conf")));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_TRUE(f.resize(d.size));  // sparse: quick to make, and never read whole
    } else {
      WriteText(d.text);
    }
    const QString file = File();
    const QString kept = file + ".bak";
    const QFileInfo before(file);
    const QByteArray head = d.size ? QByteArray() : Bytes(file);

    const TPreferencesRead read = ReadPreferences(file);
    ASSERT_EQ(read.Problems.size(), 1) << read.Problems.join("\n").toStdString();
    EXPECT_TRUE(read.Problems[0].contains(d.says)) << read.Problems[0].toStdString();
    if (d.keyDefault) {
      EXPECT_EQ(read.Values.FadeSeconds, 5) << "the other keys are read";
    } else {
      EXPECT_TRUE(read.Problems[0].contains(QFileInfo(file).fileName())) << read.Problems[0].toStdString();
      EXPECT_EQ(read.Values, TPreferences{});
    }

    // The warning's answer: not written, and the message says why.
    QString error;
    EXPECT_FALSE(WriteFlashingChoice(false, file, &error));
    EXPECT_TRUE(error.contains("cannot be written")) << error.toStdString();
    EXPECT_TRUE(error.contains(d.says)) << error.toStdString();
    EXPECT_TRUE(error.contains("until Preferences are saved with OK")) << error.toStdString();
    const QFileInfo after(file);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.lastModified(), before.lastModified());
    if (!d.size) {
      EXPECT_EQ(Bytes(file), head);
    }
    EXPECT_FALSE(QFileInfo::exists(kept));

    // OK in Preferences: a new file, the old one kept beside it.
    TPreferences chosen;
    chosen.Volume = 45;
    chosen.WarningAccepted = true;
    ASSERT_TRUE(WritePreferences(chosen, file, &error)) << error.toStdString();
    const TPreferencesRead again = ReadPreferences(file);
    EXPECT_TRUE(again.Problems.isEmpty()) << again.Problems.join("\n").toStdString();
    EXPECT_EQ(again.Values, chosen);
    EXPECT_EQ(QFileInfo(kept).size(), before.size());
    if (!d.size) {
      EXPECT_EQ(Bytes(kept), head);
    }
    // Now readable, the answer is written.
    EXPECT_TRUE(WriteFlashingChoice(false, file, &error)) << error.toStdString();
    EXPECT_FALSE(ReadPreferences(file).Values.ReducedFlashing);
  }
}

// A preferences file that is a link to anything but a regular file is never read as
// one and never written: the link stays a link to what it was, and a device stays a
// device (as root too, whose writes no permission stops). /dev/null is the common way
// to keep a program from remembering anything.
TEST_F(PreferencesTest, ALinkToAnythingButARegularFileIsNeverWritten) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath("conf")));
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.filePath("folder");
  ASSERT_TRUE(QDir().mkpath(folder));
  struct TCase {
    const char* what;
    QString target;
    const char* says;
  };
  const TCase cases[] = {
      {"a link to /dev/null", "/dev/null", "a character device"},
      {"a link to a pipe", fifo, "a pipe"},
      {"a link to a folder", folder, "a folder"},
      {"a link that leads nowhere", dir.filePath("nothing-here"), "leads nowhere"},
  };
  auto mode = [](const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode : mode_t{0};
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ++count;
    const QString file = File();
    ASSERT_TRUE(QFile::link(c.target, file));
    const mode_t targetMode = mode(c.target);

    const TPreferencesRead read = ReadPreferences(file);  // a pipe is not waited on
    ASSERT_EQ(read.Problems.size(), 1);
    EXPECT_TRUE(read.Problems[0].contains(c.says)) << read.Problems[0].toStdString();
    EXPECT_EQ(read.Values, TPreferences{});

    EXPECT_TRUE(read.Problems[0].contains("never written")) << read.Problems[0].toStdString();
    QString error;
    EXPECT_FALSE(WriteFlashingChoice(true, file, &error));
    EXPECT_TRUE(error.contains("cannot be written")) << error.toStdString();
    EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
    TPreferences chosen;
    chosen.Volume = 10;
    EXPECT_FALSE(WritePreferences(chosen, file, &error)) << "not even with OK";
    EXPECT_TRUE(error.contains("only a regular file is ever written")) << error.toStdString();

    EXPECT_EQ(QFileInfo(file).symLinkTarget(), QFileInfo(c.target).absoluteFilePath());
    EXPECT_EQ(mode(c.target), targetMode);
    EXPECT_FALSE(QFileInfo::exists(file + ".bak"));
    EXPECT_FALSE(QFileInfo::exists(c.target + ".bak"));
  }
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still a device";

  // The path itself a pipe, not a link: not waited on, not written.
  const QString pipe = dir.filePath("conf/pipe.conf");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  EXPECT_TRUE(ReadPreferences(pipe).Problems.value(0).contains("a pipe"));
  EXPECT_FALSE(WriteFlashingChoice(true, pipe));
  EXPECT_TRUE(S_ISFIFO(mode(pipe)));
}

// A link to a regular file is followed: the file it leads to is written, and the link
// stays a link.
TEST_F(PreferencesTest, ALinkToARegularFileIsWrittenThrough) {
  WriteText("[General]\nfadeSeconds=7\n");
  const QString real = File();
  const QString link = dir.filePath("link.conf");
  ASSERT_TRUE(QFile::link(real, link));
  ASSERT_TRUE(WriteFlashingChoice(false, link));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(Bytes(real), "[General]\nfadeSeconds=7\nwarningAccepted=true\nreducedFlashing=false\n");
  EXPECT_EQ(ReadPreferences(link).Values.FadeSeconds, 7);
}

// A write changes only the lines of the keys it writes: comments, blank lines, the
// order, keys it does not know and other sections stay.
TEST_F(PreferencesTest, AWriteKeepsCommentsAndOrder) {
  const QByteArray text =
      "; my settings, kept by hand\n"
      "[General]\n"
      "# quiet evenings\n"
      "volume=15\n"
      "\n"
      "reducedFlashing=true\n"
      "myOwnNote=keep me\n"
      "volume=25\n"
      "\n"
      "[Elsewhere]\n"
      "warningAccepted=not this one\n";
  WriteText(text);
  ASSERT_TRUE(ReadPreferences(File()).Problems.isEmpty());
  EXPECT_EQ(ReadPreferences(File()).Values.Volume, 25) << "the last line of a key wins, as in QSettings";

  ASSERT_TRUE(WriteFlashingChoice(false, File()));
  EXPECT_EQ(Bytes(File()),
            "; my settings, kept by hand\n"
            "[General]\n"
            "# quiet evenings\n"
            "volume=15\n"
            "\n"
            "reducedFlashing=false\n"
            "myOwnNote=keep me\n"
            "volume=25\n"
            "warningAccepted=true\n"
            "\n"
            "[Elsewhere]\n"
            "warningAccepted=not this one\n");

  TPreferences p = ReadPreferences(File()).Values;
  p.Volume.reset();
  p.TimerMinutes = 30;
  ASSERT_TRUE(WritePreferences(p, File()));
  const QByteArray saved = Bytes(File());
  EXPECT_TRUE(saved.startsWith("; my settings, kept by hand\n[General]\n# quiet evenings\n\nreducedFlashing=false\n"
                               "myOwnNote=keep me\nwarningAccepted=true\n"))
      << saved.toStdString();
  EXPECT_TRUE(saved.endsWith("\n[Elsewhere]\nwarningAccepted=not this one\n")) << saved.toStdString();
  EXPECT_FALSE(saved.contains("volume")) << "an unset volume is removed";
  EXPECT_EQ(ReadPreferences(File()).Values, p);
  EXPECT_FALSE(QFileInfo::exists(File() + ".bak")) << "a clean file is not backed up";
}

// The file stays an INI file QSettings reads and writes the same way: what the
// program writes QSettings reads back, and what QSettings wrote the program reads,
// file names with quotes, commas, semicolons, spaces, letters beyond ASCII and
// control characters included.
TEST_F(PreferencesTest, QSettingsReadsWhatIsWrittenAndTheOtherWay) {
  const QString names[] = {
      "/home/me/my tone.tz1",
      " leading and trailing ",
      "a, b; c = \"d\" \\ e",
      QString::fromUtf8("/home/m\xC3\xA9/t\xC3\xB6ne #1.tz1"),
      QString("tab\there\x01" "a"),
      "",
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    TPreferences p;
    p.Preset = name;
    p.Volume = 33;
    ++count;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("conf")));
    ASSERT_TRUE(WritePreferences(p, File()));
    {
      QSettings qt(File(), QSettings::IniFormat);
      EXPECT_EQ(qt.value("preset").toString(), name);
      EXPECT_EQ(qt.value("volume").toInt(), 33);
      EXPECT_EQ(qt.value("reducedFlashing").toBool(), true);
    }
    EXPECT_EQ(ReadPreferences(File()).Values, p);

    ++count;
    {
      QSettings qt(File(), QSettings::IniFormat);
      qt.setValue("preset", name);
      qt.setValue("volume", 44);
      qt.setValue("quitAtEnd", true);
      qt.sync();
      ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    const TPreferencesRead read = ReadPreferences(File());
    EXPECT_TRUE(read.Problems.isEmpty()) << read.Problems.join("\n").toStdString();
    EXPECT_EQ(read.Values.Preset, name);
    EXPECT_EQ(read.Values.Volume, 44);
    EXPECT_TRUE(read.Values.QuitAtEnd);
  }
}
