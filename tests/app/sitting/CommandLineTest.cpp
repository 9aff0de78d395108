// The command line of somnivex: what each option sets, every bad value refused with
// a message naming it, and the program itself ending with the right status and
// without a window for --help, --version and errors.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "ZTone.h"
#include "sitting/CommandLine.h"
#include "sitting/Preferences.h"
#include "sitting/PresetFile.h"

namespace {

TCommandLine Parse(std::initializer_list<const char*> args) {
  QStringList list;
  for (const char* a : args) list << a;
  return ParseCommandLine(list);
}

}  // namespace

TEST(CommandLineTest, NoOptionsRunWithNothingSet) {
  TCommandLine line = Parse({});
  EXPECT_EQ(line.Action, TCommandLine::Run);
  EXPECT_FALSE(line.FullScreen);
  EXPECT_FALSE(line.Pattern);
  EXPECT_FALSE(line.Speed);
  EXPECT_FALSE(line.Sound);
  EXPECT_FALSE(line.Volume);
  EXPECT_FALSE(line.Minutes);
  EXPECT_FALSE(line.FadeSeconds);
  EXPECT_FALSE(line.QuitAtEnd);
  EXPECT_FALSE(line.Preset);
}

TEST(CommandLineTest, EveryOptionInBothSpellings) {
  TCommandLine line = Parse({"--fullscreen", "--pattern", "zorad-7", "--speed", "0", "--sound", "--volume=55",
                             "--minutes", "45", "--fade=0", "--quit-at-end", "--preset", "my tone.tz1"});
  ASSERT_EQ(line.Action, TCommandLine::Run) << line.Message.toStdString();
  EXPECT_TRUE(line.FullScreen);
  EXPECT_EQ(line.Pattern, TPattern::Zorad7);
  EXPECT_EQ(line.Speed, 0);
  EXPECT_TRUE(line.Sound);
  EXPECT_EQ(line.Volume, 55);
  EXPECT_EQ(line.Minutes, 45);
  EXPECT_EQ(line.FadeSeconds, 0);
  EXPECT_TRUE(line.QuitAtEnd);
  EXPECT_EQ(line.Preset, QString("my tone.tz1"));

  EXPECT_EQ(Parse({"--pattern=RURED-UZO"}).Pattern, TPattern::RuredUzo);
  EXPECT_EQ(Parse({"--pattern", "d-izozid"}).Pattern, TPattern::DIzozid);
  // A later value wins.
  EXPECT_EQ(Parse({"--speed", "3", "--speed=20"}).Speed, 20);
  EXPECT_EQ(Parse({"--session=my wind down.zsession"}).Session, QString("my wind down.zsession"));
  EXPECT_EQ(Parse({"--session"}).Message, QString("--session needs a file name"));
  EXPECT_EQ(Parse({"--session="}).Message, QString("--session needs a file name"));
}

TEST(CommandLineTest, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).Action, TCommandLine::Help);
  EXPECT_EQ(Parse({"--version"}).Action, TCommandLine::Version);
  EXPECT_EQ(Parse({"--version", "--help"}).Action, TCommandLine::Help);
  EXPECT_EQ(Parse({"--list-sessions"}).Action, TCommandLine::ListSessions);
  EXPECT_EQ(Parse({"--list-sessions", "--help"}).Action, TCommandLine::Help);
  EXPECT_EQ(Parse({"--list-sessions=yes"}).Action, TCommandLine::Error);
  EXPECT_EQ(VersionText(), QString("somnivex ") + SOMNIVEX_VERSION);
  for (const char* option : {"--fullscreen", "--pattern", "--speed", "--sound", "--volume", "--minutes", "--fade",
                             "--quit-at-end", "--preset", "--session", "--list-sessions", "--help", "--version"})
    EXPECT_TRUE(Usage().contains(option)) << option;
}

TEST(CommandLineTest, BadValuesAreRefusedByName) {
  struct TCase {
    std::initializer_list<const char*> args;
    const char* says;
  };
  const TCase cases[] = {
      {{"--speed", "21"}, "--speed wants a whole number from 0 to 20, not '21'"},
      {{"--speed=-1"}, "--speed wants a whole number from 0 to 20"},
      {{"--speed", "fast"}, "not 'fast'"},
      {{"--volume", "101"}, "--volume wants a whole number from 0 to 100"},
      {{"--volume", "12.5"}, "--volume wants"},
      {{"--minutes", "1441"}, "--minutes wants a whole number from 0 to 1440"},
      {{"--fade", "601"}, "--fade wants a whole number from 0 to 600"},
      {{"--pattern", "spiral"}, "--pattern wants rured-uzo, zorad-7 or d-izozid, not 'spiral'"},
      {{"--volume"}, "--volume needs a value"},
      {{"--pattern"}, "--pattern needs a value"},
      {{"--preset"}, "--preset needs a file name"},
      {{"--preset="}, "--preset needs a file name"},
      {{"--sound=yes"}, "--sound takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--fulscreen"}, "unknown option '--fulscreen'"},
      {{"-x"}, "unknown option '-x'"},
      {{"zorad-7"}, "unexpected argument 'zorad-7'"},
      // An error wins over --help given with it: the command line is wrong.
      {{"--help", "--speed", "x"}, "--speed wants"},
  };
  for (const TCase& c : cases) {
    TCommandLine line = ParseCommandLine([&] {
      QStringList l;
      for (const char* a : c.args) l << a;
      return l;
    }());
    SCOPED_TRACE(c.says);
    EXPECT_EQ(line.Action, TCommandLine::Error);
    EXPECT_TRUE(line.Message.contains(c.says)) << line.Message.toStdString();
  }
}

// Every value echoed in a message is quoted as ztone quotes it: control characters
// escaped, so that a value cannot move the cursor or colour the terminal, and a long
// value cut after 60 characters with "…". A value that looks like a placeholder stays
// as it was typed.
TEST(CommandLineTest, EchoedValuesAreQuoted) {
  const QString sixtyOne = QString(61, 'x');
  struct TCase {
    QStringList args;
    QString says;
  };
  const TCase cases[] = {
      {{"--speed", "1\x1B[31m"}, "not '1\\x1B[31m'"},
      {{"--volume=a\nb\tc"}, "not 'a\\nb\\tc'"},
      {{"--pattern", "\r"}, "not '\\r'"},
      {{"--fade", sixtyOne}, "not '" + QString(60, 'x') + "…'"},
      {{"--minutes", "%1 %4"}, "not '%1 %4'"},
      {{"--bogus\x07"}, "unknown option '--bogus\\x07'"},
      {{"stray\x7F"}, "unexpected argument 'stray\\x7F'"},
      {{"--pattern", QString::fromUtf8("\xC2\x9B" "2J")}, "not '\\u009B2J'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.says.toStdString());
    const TCommandLine line = ParseCommandLine(c.args);
    ASSERT_EQ(line.Action, TCommandLine::Error);
    EXPECT_TRUE(line.Message.contains(c.says)) << line.Message.toStdString();
    for (const QChar ch : line.Message) EXPECT_FALSE(ch.category() == QChar::Other_Control) << line.Message.toStdString();
  }
  EXPECT_EQ(Quoted("plain"), "'plain'");
  EXPECT_EQ(Quoted(sixtyOne.left(60)), "'" + sixtyOne.left(60) + "'");
}

// A preset that is not a regular file is refused at once with what it is, never read
// or waited on: a pipe with no writer, a folder, a device.
TEST(CommandLineTest, APresetThatIsNotARegularFileIsRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& file : {fifo, dir.path(), QString("/dev/zero")}) {
    SCOPED_TRACE(file.toStdString());
    QString error;
    EXPECT_FALSE(CheckPresetFile(file, error));
    EXPECT_TRUE(error.contains("is not a regular file")) << error.toStdString();
    TZTone tone;
    const double frequency = tone.Frequency();
    EXPECT_FALSE(LoadPresetFile(file, tone, error));
    EXPECT_EQ(tone.Frequency(), frequency);
  }
}

// Options win over the preferences for the start; what they do not name stays.
TEST(CommandLineTest, OptionsWinOverThePreferences) {
  TPreferences prefs;
  prefs.Volume = 30;
  prefs.TimerMinutes = 20;
  prefs.FadeSeconds = 15;
  prefs.Preset = "saved.tz1";
  TPreferences sitting = prefs;
  ApplyCommandLine(Parse({}), sitting);
  EXPECT_EQ(sitting, prefs);
  ApplyCommandLine(Parse({"--volume", "0", "--minutes", "0", "--fullscreen", "--quit-at-end", "--preset", "x.tz1"}),
                   sitting);
  EXPECT_EQ(sitting.Volume, 0);
  EXPECT_EQ(sitting.TimerMinutes, 0);
  EXPECT_EQ(sitting.FadeSeconds, 15);
  EXPECT_TRUE(sitting.FullScreen);
  EXPECT_TRUE(sitting.QuitAtEnd);
  EXPECT_EQ(sitting.Preset, QString("x.tz1"));
}

// The program: --help and --version print and end with 0, a bad option ends with 2
// and a message on stderr; none of them needs a display or opens a window (run with
// no display at all, a window would make Qt abort).
TEST(CommandLineTest, TheProgramsExitStatus) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile notAPreset(dir.filePath("bad.tz1"));
  ASSERT_TRUE(notAPreset.open(QIODevice::WriteOnly));
  notAPreset.write("object tz1: TZTone\n  Frequency = lots\nend\n");
  notAPreset.close();
  QFile badSession(dir.filePath("bad.zsession"));
  ASSERT_TRUE(badSession.open(QIODevice::WriteOnly));
  badSession.write("title Bad\nlength 1:00\nlayer a binaural carrier 200 beat lots level -20\n");
  badSession.close();
  QFile tinySession(dir.filePath("tiny.zsession"));
  ASSERT_TRUE(tinySession.open(QIODevice::WriteOnly));
  tinySession.write("length 1:00\nlayer a noise colour pink level -20\nat 0." + QByteArray(400, '0') + "1 a.level -3\n");
  tinySession.close();
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

  struct TCase {
    QStringList args;
    int status;
    const char* out;
    const char* err;
  };
  const TCase cases[] = {
      {{"--help"}, 0, "Usage: somnivex", ""},
      {{"--version"}, 0, "somnivex " SOMNIVEX_VERSION "\n", ""},
      {{"--volume", "200"}, 2, "", "somnivex: --volume wants a whole number from 0 to 100, not '200'\n"},
      {{"--bogus"}, 2, "", "somnivex: unknown option '--bogus'"},
      {{"--preset", dir.filePath("missing.tz1")}, 2, "", "cannot be read"},
      {{"--preset", notAPreset.fileName()}, 2, "", "line 2"},
      // A pipe with no writer: refused at once, not waited on.
      {{"--preset", fifo}, 2, "", "is not a regular file"},
      // A session is refused with the engine's own FILE:LINE: message.
      {{"--session", badSession.fileName()}, 2, "", "bad.zsession:3: "},
      {{"--session", dir.filePath("missing.zsession")}, 2, "", "missing.zsession: "},
      // A time below the smallest double is read, not an abort.
      {{"--session", tinySession.fileName()}, 2, "", "tiny.zsession:3: a.level already has a value at 0:00"},
      {{"--speed", "\x1B]0;title\x07"}, 2, "", "not '\\x1B]0;title\\x07'\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.start(SOMNIVEX_PROGRAM, c.args);
    // Generous for a loaded machine; a program that waits on a pipe never ends.
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.status);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(*c.out ? out.startsWith(c.out) : out.isEmpty()) << out.toStdString();
    EXPECT_TRUE(*c.err ? err.contains(c.err) : err.isEmpty()) << err.toStdString();
  }
}

// SIGTERM, SIGINT and SIGHUP end the program in order during a run: Zorad-7 at its
// slowest with the tone on, the device closed as on Exit, the status 128 + the signal.
// The tone written to SDL's disk driver shows that the event loop runs, the pattern
// right after it.
TEST(CommandLineTest, SignalsEndTheProgramDuringARun) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/Somnivex"));
    QFile prefs(dir.filePath("config/Somnivex/Somnivex.conf"));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("[General]\nwarningAccepted=true\nreducedFlashing=true\n");
    prefs.close();
    const QString tone = dir.filePath("tone.raw");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("SDL_AUDIODRIVER", "disk");
    env.insert("SDL_DISKAUDIOFILE", tone);
    program.setProcessEnvironment(env);
    program.start(SOMNIVEX_PROGRAM, {"--sound", "--pattern", "zorad-7", "--speed", "20"});
    ASSERT_TRUE(program.waitForStarted(30000));
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(tone).size() <= 0 && program.state() == QProcess::Running && waited.elapsed() < 30000)
      QThread::msleep(50);
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    ASSERT_GT(QFileInfo(tone).size(), 0) << "the tone never started";
    QThread::msleep(500);
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    // A second at most on a quiet machine; generous here for a loaded one.
    EXPECT_TRUE(program.waitForFinished(15000)) << "still running 15 s after the signal";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "killed by the signal, not ended by the program";
    EXPECT_EQ(program.exitCode(), 128 + signal);
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(5000);
    }
  }
}

// --list-sessions prints the menu's sessions, the user's own after the shipped
// ones, with no display, and ends with 0.
TEST(CommandLineTest, ListSessionsPrintsWhatTheMenuOffers) {
  QTemporaryDir data, config;
  ASSERT_TRUE(QDir().mkpath(data.filePath("somnivex/sessions")));
  QFile own(data.filePath("somnivex/sessions/own.zsession"));
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.write("title My own\nlength 7:30\nlayer a noise colour pink level -20\n");
  own.close();
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", data.path());
  env.insert("XDG_CONFIG_HOME", config.path());
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.insert("QT_QPA_PLATFORM", "no-such-platform");
  program.setProcessEnvironment(env);
  program.start(SOMNIVEX_PROGRAM, {"--list-sessions"});
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  const QStringList lines = QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines.last().toStdString(), ("My own\t7:30\t" + own.fileName()).toStdString());
  bool windDown = false;
  for (const QString& line : lines) windDown = windDown || (line.startsWith("Wind down\t20:00\t") && line.endsWith("/wind-down.zsession"));
  EXPECT_TRUE(windDown) << lines.join("\n").toStdString();
}
