// A sitting with a session: choosing one (menu, command line, preferences) and a bad
// one; the sound switch playing, pausing and resuming it without a click; the timer
// and the speed slider following it; its end ending the sitting. The session's sound
// is pulled frame by frame from a stand-in stream output, so every test sees exactly
// what a device would be handed, at its own pace.

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QInputDialog>
#include <QSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>

#include "RecordingFile.h"
#include "SessionSound.h"
#include "WindowFixture.h"
#include "session/SessionChoice.h"
#include "session/SessionPlayer.h"
#include "session/SessionLanes.h"
#include "session/SessionWindow.h"
#include "sitting/CommandLine.h"
#include "sitting/ContextMenu.h"
#include "sitting/Preferences.h"
#include "sitting/PreferencesDialog.h"
#include "sitting/StartUp.h"

namespace {

using std::chrono::milliseconds;

// A stream output the test pulls from, as a device's callback would.
class TPulledOutput final : public TStreamOutput {
 public:
  bool PlayStream(uint32_t rate, TStream stream) override {
    ++Starts;
    if (!Problem().empty()) return false;
    Rate = rate;
    FStream = std::move(stream);
    return true;
  }
  void Stop() override { FStream = nullptr; }
  std::string Problem() const override { return Refuse ? "the device is busy" : ""; }

  bool Playing() const { return static_cast<bool>(FStream); }
  // Pulls up to `frames` frames in device-sized buffers; returns how many came. A
  // short buffer ends the stream, as it ends a device's.
  size_t Pull(size_t frames) {
    size_t got = 0;
    while (got < frames && FStream) {
      const size_t want = std::min<size_t>(1024, frames - got);
      std::vector<int16_t> buffer(2 * want);
      const size_t n = FStream(buffer.data(), want);
      Heard.insert(Heard.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * n));
      got += n;
      if (n < want) FStream = nullptr;
    }
    return got;
  }

  uint32_t Rate = 0;
  int Starts = 0;
  bool Refuse = false;
  std::vector<int16_t> Heard;  // every frame pulled, interleaved

 private:
  TStream FStream;
};

// A binaural beat on 300 Hz: 4 Hz for two seconds, then gliding to 12 Hz at four;
// the pace from 14 down to 6 over the first four seconds.
const char* const kGlide =
    "title Test glide\n"
    "length 0:06\n"
    "pace 14\n"
    "layer a binaural carrier 300 beat 4 level -6\n"
    "at 0:02 a.beat 4\n"
    "at 0:04 a.beat 12 pace 6\n";

}  // namespace

class SessionSittingTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    sitting->SetPreferencesFile(dir.filePath("Somnivex.conf"));
    sitting->SetSessionOutput(&streams);
    window->Services().Tell = [this](const QString& text) { told << text; };
    sitting->Timer().SetClock([this] { return now; });
    glide = Write("glide.zsession", kGlide);
  }
  void TearDown() override {
    sitting.reset();
    WindowTest::TearDown();
  }

  QString Write(const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
  }
  void Choose(const QString& file) {
    QString error;
    ASSERT_TRUE(sitting->ChooseSession(file, error)) << error.toStdString();
  }
  // Pulls the session's sound up to `seconds` from the start of what was heard.
  void PullTo(double seconds) {
    const size_t want = static_cast<size_t>(seconds * 48000);
    const size_t have = streams.Heard.size() / 2;
    if (want > have) streams.Pull(want - have);
  }
  std::vector<int16_t> Channel(int channel) const { return ChannelOf(streams.Heard, channel); }
  // The QAction of the Session menu with `text`, after the menu was brought up to date.
  QAction* SessionEntry(const QString& text) {
    sitting->Menu().Refresh();
    for (QAction* action : sitting->Menu().SessionMenu().actions())
      if (!action->isSeparator() && action->text().section('\t', 0, 0) == text) return action;
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
  }

  TPulledOutput streams;
  QTemporaryDir dir;
  QString glide;
  QStringList told;
  milliseconds now{1000};
};

// Sound On plays the session, not the tone: the beat per channel at a steady point
// and at the glide's midpoint. With none chosen again the switch plays the tone.
TEST_F(SessionSittingTest, SoundOnPlaysTheSessionInsteadOfTheTone) {
  Choose(glide);
  const size_t plays = output->Calls(TOutputCall::Play).size();
  Click("btnSnd");
  ASSERT_EQ(Button("btnSnd")->text(), "Sound Off");
  EXPECT_EQ(output->Calls(TOutputCall::Play).size(), plays) << "the tone does not play";
  ASSERT_TRUE(streams.Playing());
  EXPECT_EQ(streams.Rate, 48000u);
  PullTo(3.5);
  const std::vector<int16_t> left = Channel(0), right = Channel(1);
  struct TPoint {
    double at, beat;
  };
  for (TPoint p : {TPoint{1.0, 4.0}, TPoint{3.0, 8.0}}) {
    SCOPED_TRACE(p.at);
    const double l = ZeroCrossingFrequency(left, p.at - 0.25, 0.5, 48000);
    const double r = ZeroCrossingFrequency(right, p.at - 0.25, 0.5, 48000);
    EXPECT_NEAR(l, 300 - p.beat / 2, 0.1);
    EXPECT_NEAR(r, 300 + p.beat / 2, 0.1);
  }
  EXPECT_NEAR(sitting->Session().Position(), 3.5, 0.03);

  // None again: the old session fades out and ends, the switch (still on) plays the tone.
  Choose(QString());
  EXPECT_EQ(streams.Pull(48000), 240u);
  EXPECT_FALSE(streams.Playing());
  EXPECT_EQ(window->SoundOn(), 1);
  EXPECT_EQ(output->Calls(TOutputCall::Play).size(), plays + 1);
  EXPECT_FALSE(sitting->Session().Chosen());
}

// A session with a tone layer builds tone components of its own when it is read: the
// menu and the choice leave the output alone, so the tone playing is stopped only by
// the switch, and the sitting's level stays.
TEST_F(SessionSittingTest, ReadingASessionWithAToneLayerLeavesTheOutputAlone) {
  Write("short.tz1", "object tz1: TZTone\n  Frequency = 220\n  Duration = 100\n  Loop = True\n"
                     "  LeftVolume = 77\n  RightVolume = 77\nend\n");
  const QString toned = Write("toned.zsession", "title Toned\nlength 0:05\nlayer t tone file short.tz1 level -20\n");
  sitting->SetVolume(35);
  Click("btnSnd");
  const size_t before = output->calls.size();
  sitting->Menu().Refresh();
  EXPECT_EQ(output->calls.size(), before) << "the menu reads no session's sound";
  Choose(toned);
  // The tone switched off for the session, and the output's level set to the
  // session's own (100 %); the tone's level stays the user's.
  ASSERT_EQ(output->calls.size(), before + 2);
  EXPECT_EQ(output->calls[before].kind, TOutputCall::Stop) << "the tone, switched off for the session";
  EXPECT_TRUE(streams.Playing());
  EXPECT_EQ(sitting->Session().Title(), "Toned");
  uint32_t word = 0;
  ASSERT_TRUE(output->GetVolume(0, word));
  EXPECT_EQ(word, 0xFFFFFFFFu) << "the session at its file's level";
  EXPECT_EQ(sitting->Volume(), 35);
  // Off again: the tone's level comes back to the output.
  Click("btnSnd");
  ASSERT_TRUE(output->GetVolume(0, word));
  EXPECT_EQ(word, 0x59995999u) << "35 % on both channels";
}

// Sound Off fades the session out over 5 ms and keeps its place; Sound On fades it
// in from there. No step between two samples is larger than the sound's own.
TEST_F(SessionSittingTest, SoundOffPausesAndSoundOnResumesWithoutAClick) {
  Choose(glide);
  Click("btnSnd");
  PullTo(1.0);
  Click("btnSnd");
  EXPECT_FALSE(sitting->Session().Playing());
  streams.Pull(48000);  // the fade, then the stream ends by itself
  EXPECT_FALSE(streams.Playing());
  const size_t paused = streams.Heard.size() / 2;
  EXPECT_NEAR(static_cast<double>(paused - 48000), 48000 * 0.005, 2) << "a 5 ms fade";
  EXPECT_NEAR(sitting->Session().Position(), static_cast<double>(paused) / 48000, 1e-9);
  const int lastLevel = std::max(std::abs(streams.Heard[2 * paused - 2]), std::abs(streams.Heard[2 * paused - 1]));
  EXPECT_LE(lastLevel, 20) << "faded to silence";

  Click("btnSnd");
  ASSERT_TRUE(streams.Playing());
  EXPECT_EQ(streams.Starts, 2);
  PullTo(1.5);
  for (int channel : {0, 1}) {
    SCOPED_TRACE(channel);
    const std::vector<int16_t> heard = Channel(channel);
    // The wave's own largest step, away from the pause: a 302 Hz sine at -6 dB.
    const int own = LargestStep(heard, 4800, 40000);
    EXPECT_GT(own, 300);
    EXPECT_LE(LargestStep(heard, 40000, heard.size()), own + 4);
    // The first frame after the resume is near silence, as the last before it was.
    EXPECT_LE(std::abs(heard[paused]), 20);
  }
  // Resumed where it paused: the beat still the steady 4 Hz, the place moving on.
  const std::vector<int16_t> left = Channel(0), right = Channel(1);
  EXPECT_NEAR(ZeroCrossingFrequency(right, 1.2, 0.25, 48000) - ZeroCrossingFrequency(left, 1.2, 0.25, 48000), 4.0, 0.2);
  EXPECT_NEAR(sitting->Session().Position(), 1.5, 0.03);
}

// The timer takes the session's time left when it starts and stands still while it
// is paused; a timer chosen by the user wins for the rest of that session.
TEST_F(SessionSittingTest, TheTimerFollowsTheSessionUntilTheUserChoosesOne) {
  sitting->SetTimerMinutes(30);
  Choose(glide);
  Click("btnSnd");
  EXPECT_TRUE(sitting->SessionTimer());
  EXPECT_EQ(sitting->Timer().Remaining(), milliseconds(6000));
  EXPECT_EQ(sitting->Timer().FadeTime(), milliseconds(0)) << "the session fades itself";
  sitting->Menu().Refresh();
  QString timerTitle;
  for (QAction* entry : sitting->Menu().Menu().actions())
    if (entry->menu() && entry->menu()->title().startsWith("Timer")) timerTitle = entry->menu()->title();
  EXPECT_EQ(timerTitle, "Timer: 0:06 left (the session)");
  PullTo(2.0);
  Click("btnSnd");
  EXPECT_FALSE(sitting->Timer().Active()) << "paused: the session's time stands still";
  streams.Pull(48000);
  Click("btnSnd");
  EXPECT_NEAR(static_cast<double>(sitting->Timer().Remaining().count()), 4000 - 5, 3);

  sitting->SetTimerMinutes(20);
  EXPECT_FALSE(sitting->SessionTimer());
  EXPECT_EQ(sitting->Timer().FadeTime(), std::chrono::seconds(10)) << "the user's fade is back";
  Click("btnSnd");
  streams.Pull(48000);
  Click("btnSnd");
  EXPECT_EQ(sitting->TimerMinutes(), 20);
  EXPECT_EQ(sitting->Timer().Remaining(), std::chrono::minutes(20));
}

// The pace moves the slider while the session plays; a hand on the slider takes it
// back for the rest of the session, and so does Stop.
TEST_F(SessionSittingTest, ThePaceMovesTheSliderUntilAHandMovesIt) {
  Speed()->setValue(3);
  Choose(glide);
  Click("btnSnd");
  EXPECT_EQ(Speed()->value(), 14) << "the session's pace at its start";
  PullTo(3.0);  // 14 down to 6 over four seconds: 8 at three
  EXPECT_TRUE(QTest::qWaitFor([&] { return Speed()->value() == 8; }, 5000)) << Speed()->value();
  Speed()->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // as a hand or the - key would
  EXPECT_EQ(Speed()->value(), 9);
  EXPECT_FALSE(sitting->PaceFollowsSession());
  PullTo(4.0);
  {
    const int before = sitting->PaceTicks();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sitting->PaceTicks() >= before + 2; }, 5000))
        << "the pace ticked " << sitting->PaceTicks() - before << " times";
  }
  EXPECT_EQ(Speed()->value(), 9) << "the user has the slider";

  // Another session: the pace leads again, until Stop (which puts the slider at 10).
  Choose(Write("again.zsession", kGlide));
  EXPECT_TRUE(sitting->PaceFollowsSession());
  EXPECT_EQ(Speed()->value(), 14);
  Button("btnStop")->setEnabled(true);  // as during a run
  Click("btnStop");
  EXPECT_FALSE(sitting->PaceFollowsSession());
  PullTo(5.0);  // a second into the new session: its pace would be 12
  {
    const int before = sitting->PaceTicks();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sitting->PaceTicks() >= before + 2; }, 5000))
        << "the pace ticked " << sitting->PaceTicks() - before << " times";
  }
  EXPECT_EQ(Speed()->value(), 10);
}

// The session's end ends the sitting as the timer's end does: the sound switch off,
// the run stopped with the window black, the program ended with "quit at the end".
TEST_F(SessionSittingTest, TheSessionsEndEndsTheSitting) {
  Choose(Write("short.zsession", "title Short\nlength 0:01\nfade-out 0.5\nlayer a monaural carrier 200 beat 5 level -12\n"));
  sitting->SetQuitAtEnd(true);
  Click("btnSnd");
  onPause = [this](int count) {
    if (count == 3) streams.Pull(2 * 48000);
    // The sound has ended: the sitting ends at the player's next look.
    if (count > 3) QTest::qWait(20);
  };
  window->btnComClick();  // returns when the run ends
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_EQ(log.back().kind, TStep::Fill);
  EXPECT_EQ(log.back().brush, clBlack);
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(sitting->Timer().Active());
  // The sound heard ends in the session's own fade-out, with no cut.
  const std::vector<int16_t> left = Channel(0);
  ASSERT_EQ(left.size(), 48000u);
  EXPECT_LE(std::abs(left.back()), 2);
  // Sound On again plays the session from its beginning.
  EXPECT_EQ(sitting->Session().Position(), 0.0);
}

// A run keeps drawing while the session plays and the pace moves the slider: frames
// go on with the pauses the slider sets.
TEST_F(SessionSittingTest, ARunKeepsDrawingWhileTheSessionPlays) {
  Choose(glide);
  Click("btnSnd");
  std::vector<int> pausesSeen;
  onPause = [&](int count) {
    if (count > 5) return;
    pausesSeen.push_back(log.back().ms);
    // A second of sound between two frames, and time for the pace to be looked at.
    streams.Pull(48000);
    (void)QTest::qWaitFor([&] { return Speed()->value() == std::max(6, 14 - 2 * count); }, 5000);
    if (count == 5) window->btnStopClick();
  };
  window->btnAlphaClick();
  // The pace went from 14 down by 2 a second while the run drew: its pauses followed.
  EXPECT_EQ(pausesSeen, std::vector<int>({14, 12, 10, 8, 6}));
  EXPECT_GE(Steps(TStep::Ellipse).size(), 4u * 5u);
}

// The key T opens the Session window in the middle of a run, without holding it
// still: the window shows the chosen session, its now-line follows what has been
// heard, a new choice replaces what it shows, and closed it is opened again by T.
TEST_F(SessionSittingTest, TheSessionWindowFollowsTheSessionDuringARun) {
  Choose(glide);
  Click("btnSnd");
  const QString other = Write("other.zsession", "title Other\nlength 1:30\nlayer n noise colour pink level -30\n");
  TSessionWindow* shown = nullptr;
  double nowAtOne = -1;
  onPause = [&](int count) {
    if (count == 1) {
      QTest::keyClick(window.get(), Qt::Key_T);
      shown = sitting->SessionWindow();
    } else if (count == 2) {
      streams.Pull(48000);
      (void)QTest::qWaitFor([&] { return shown && std::abs(shown->Lanes()->Position() / 60.0 - 1.0 / 60.0) < 0.002; }, 5000);
      nowAtOne = shown ? shown->Lanes()->Position() : -1;
    } else if (count == 6) {
      window->btnStopClick();
    }
  };
  window->btnAlphaClick();
  ASSERT_NE(shown, nullptr) << "T showed no Session window";
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(shown->isModal());
  EXPECT_EQ(shown->Session(), sitting->Session().Session());
  EXPECT_NEAR(nowAtOne, 1.0, 0.1) << "the now-line did not follow the second heard";
  // The run drew every frame while the window was open.
  EXPECT_GE(Steps(TStep::Ellipse).size(), 4u * 6u);

  Choose(other);
  EXPECT_EQ(shown->Session(), sitting->Session().Session()) << "the window still shows the old session";
  EXPECT_EQ(shown->Lanes()->Position() / 60.0, 0.0);
  shown->close();
  QTest::keyClick(window.get(), Qt::Key_T);
  EXPECT_EQ(sitting->SessionWindow(), shown) << "one Session window, shown again";
  EXPECT_TRUE(shown->isVisible());
  Choose(QString());
  EXPECT_EQ(shown->Session(), nullptr);
}

// A session that cannot be read is refused with the engine's FILE:LINE: message,
// and nothing changes: the session chosen before plays on.
TEST_F(SessionSittingTest, ABadSessionIsRefusedAndChangesNothing) {
  Choose(glide);
  Click("btnSnd");
  struct TCase {
    const char* name;
    QByteArray text;
    const char* message;
  };
  const TCase cases[] = {
      {"bad-line.zsession", "title Bad\nlength 1:00\nlayer a binaural carrier 200 beat 4 level loud\n", "bad-line.zsession:3: "},
      {"no-length.zsession", "title Bad\n", "no-length.zsession"},
      {"empty.zsession", "", "empty.zsession"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = Write(c.name, c.text);
    QString error;
    EXPECT_FALSE(sitting->ChooseSession(file, error));
    EXPECT_TRUE(error.startsWith(file + ":")) << error.toStdString();
    EXPECT_TRUE(error.contains(c.message)) << error.toStdString();
    EXPECT_EQ(sitting->Session().FileName(), glide);
    EXPECT_TRUE(streams.Playing());
    EXPECT_EQ(window->SoundOn(), 1);
  }
  // From the menu's Open...: the user is told, nothing is stored.
  sitting->ChooseAndRememberSession(dir.filePath("bad-line.zsession"));
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains("bad-line.zsession:3: ")) << told[0].toStdString();
  EXPECT_TRUE(ReadPreferences(sitting->PreferencesFile()).Values.Session.isEmpty());
}

// The Session menu: none, the shipped sessions by title, the recent ones, Open...;
// the current one checked, its title and time left on the menu; choosing an entry
// acts once the menu has closed and is remembered.
TEST_F(SessionSittingTest, TheSessionMenuChoosesAndRemembers) {
  QMenu& menu = sitting->Menu().SessionMenu();
  sitting->Menu().Refresh();
  EXPECT_EQ(menu.title(), "Session: none");
  ASSERT_NE(SessionEntry("None (the built-in tone)"), nullptr);
  EXPECT_TRUE(SessionEntry("None (the built-in tone)")->isChecked());
  for (const char* shipped : {"Wind down", "Sleep"}) EXPECT_NE(SessionEntry(shipped), nullptr) << shipped;
  EXPECT_NE(SessionEntry("Open..."), nullptr);
  EXPECT_NE(SessionEntry("Session window..."), nullptr);

  SessionEntry("Wind down")->trigger();
  EXPECT_FALSE(sitting->Session().Chosen()) << "acts once the menu has closed";
  QApplication::processEvents();
  ASSERT_TRUE(sitting->Session().Chosen());
  EXPECT_EQ(sitting->Session().Title(), "Wind down");
  EXPECT_TRUE(SessionEntry("Wind down")->isChecked());
  sitting->Menu().Refresh();
  EXPECT_EQ(menu.title(), QString("Session: Wind down \u2014 20:00 left"));
  const TPreferences stored = ReadPreferences(sitting->PreferencesFile()).Values;
  EXPECT_EQ(QFileInfo(stored.Session).fileName(), "wind-down.zsession");
  EXPECT_TRUE(stored.RecentSessions.isEmpty()) << "a shipped session is not a recent one";

  // Files opened before: the latest first, at most five, each offered by its name.
  for (int k = 0; k < 7; ++k) sitting->ChooseAndRememberSession(Write(QString("mine-%1.zsession").arg(k), kGlide));
  const QStringList recent = ReadPreferences(sitting->PreferencesFile()).Values.RecentSessions;
  ASSERT_EQ(recent.size(), kRecentSessions);
  EXPECT_EQ(QFileInfo(recent[0]).fileName(), "mine-6.zsession");
  EXPECT_EQ(QFileInfo(recent[4]).fileName(), "mine-2.zsession");
  EXPECT_TRUE(SessionEntry("mine-6.zsession")->isChecked());
  EXPECT_NE(SessionEntry("mine-2.zsession"), nullptr);
  sitting->Menu().Refresh();
  EXPECT_EQ(menu.title(), QString("Session: Test glide \u2014 0:06 left"));

  SessionEntry("None (the built-in tone)")->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(sitting->Session().Chosen());
  EXPECT_TRUE(ReadPreferences(sitting->PreferencesFile()).Values.Session.isEmpty());
  EXPECT_EQ(ReadPreferences(sitting->PreferencesFile()).Values.RecentSessions, recent);
}

// The shipped sessions come under headings of their purposes (their `group` lines),
// each heading once, each session with its length.
TEST_F(SessionSittingTest, TheShippedSessionsComeUnderTheirPurposes) {
  sitting->Menu().Refresh();
  QStringList shippedFiles;
  for (const TSessionEntry& entry : ShippedSessions()) shippedFiles << entry.File;
  QString heading;
  QStringList headings;
  int shipped = 0;
  for (QAction* action : sitting->Menu().SessionMenu().actions()) {
    if (action->isSeparator()) {
      heading = action->text();
      if (!heading.isEmpty()) {
        EXPECT_FALSE(headings.contains(heading)) << heading.toStdString() << " comes twice";
        headings << heading;
      }
      continue;
    }
    const QString file = action->data().toString();
    if (!shippedFiles.contains(file)) continue;
    ++shipped;
    TSession session;
    ASSERT_TRUE(ReadSessionFile(QFile::encodeName(file).toStdString(), session).Ok()) << file.toStdString();
    EXPECT_EQ(heading.toStdString(), session.Group) << action->text().toStdString();
    EXPECT_EQ(action->text().section('\t', 1).toStdString(), SessionClock(session.Length).toStdString());
  }
  EXPECT_EQ(shipped, shippedFiles.size());
  EXPECT_TRUE(headings.contains("Sleep") && headings.contains("Focus")) << headings.join(", ").toStdString();
  ASSERT_NE(SessionEntry("Long sleep"), nullptr);
  EXPECT_EQ(SessionEntry("Long sleep")->text(), "Long sleep\t1:30:00");
}

// The start-up: --session wins over the stored session; a stored session that cannot
// be read gives none and a message with the engine's words.
TEST_F(SessionSittingTest, StartUpChoosesFromTheOptionOrThePreferences) {
  warningAnswer = TPhotosensitivityWarning::pcReducedFlashing;
  const QString broken = Write("broken.zsession", "title Broken\nlength 0:10\nlayer a noise colour purple level -20\n");
  // A time below the smallest double: refused with its line, not an abort at every start.
  const QString tiny = Write("tiny.zsession", "length 0:10\nlayer a noise colour pink level -20\nat 0." +
                                                  QByteArray(400, '0') + "1 a.level -3\n");
  struct TCase {
    QString stored;
    QStringList args;
    QString chosen;
    const char* problem;
  };
  const TCase cases[] = {
      {glide, {}, glide, ""},
      {broken, {"--session", glide}, glide, ""},
      {broken, {}, "", "broken.zsession:3: "},
      {tiny, {}, "", "tiny.zsession:3: a.level already has a value at 0:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    TPreferences p;
    p.Session = c.stored;
    ASSERT_TRUE(WritePreferences(p, sitting->PreferencesFile()));
    sitting.reset();
    sitting = std::make_unique<TSitting>(*window);
    sitting->SetPreferencesFile(dir.filePath("Somnivex.conf"));
    sitting->SetSessionOutput(&streams);
    const QStringList problems = StartSitting(*sitting, ParseCommandLine(c.args));
    EXPECT_EQ(sitting->Session().FileName(), c.chosen);
    if (*c.problem) {
      ASSERT_EQ(problems.size(), 1);
      EXPECT_TRUE(problems[0].contains(c.problem)) << problems[0].toStdString();
    } else {
      EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }
  }
}

// The Preferences dialog keeps the session: shown, checked on OK (a bad one keeps
// the dialog open with the engine's message), chosen at once when it changed.
TEST_F(SessionSittingTest, ThePreferencesDialogKeepsTheSession) {
  TPreferencesDialog dialog;
  TPreferences values;
  values.Session = glide;
  values.RecentSessions = {"/a/one.zsession", "/b/two.zsession"};
  dialog.SetValues(values);
  EXPECT_EQ(dialog.findChild<QLineEdit*>("session")->text(), glide);
  EXPECT_EQ(dialog.Values(), values) << "the recent ones are kept as read";

  bool confirmed = false;
  dialog.Confirmed = [&](const TPreferences&, QString&) { return confirmed = true; };
  dialog.findChild<QLineEdit*>("session")->setText(Write("bad.zsession", "length soon\n"));
  dialog.Confirm();
  EXPECT_FALSE(confirmed);
  EXPECT_TRUE(dialog.Problem().contains("bad.zsession:1: ")) << dialog.Problem().toStdString();

  // Confirmed in the sitting: stored, and chosen now.
  sitting->ShowPreferences();
  auto* shown = window->findChild<TPreferencesDialog*>();
  ASSERT_NE(shown, nullptr);
  shown->findChild<QLineEdit*>("session")->setText(glide);
  shown->Confirm();
  EXPECT_EQ(ReadPreferences(sitting->PreferencesFile()).Values.Session, glide);
  EXPECT_EQ(sitting->Session().FileName(), glide);
}

// The Timer and the Session menus tell one time left, rounded alike, also while the
// session is paused; the "Other..." dialog names what will fade.
TEST_F(SessionSittingTest, TimerAndSessionLinesTellOneTimeLeft) {
  auto titleOf = [this](const char* start) {
    sitting->Menu().Refresh();
    for (QAction* entry : sitting->Menu().Menu().actions())
      if (entry->menu() && entry->menu()->title().startsWith(start)) return entry->menu()->title();
    return QString();
  };
  Choose(glide);
  Click("btnSnd");
  // The device has taken 1.3 s of the session while the clock went on 1.6 s: both
  // lines take the session's place.
  PullTo(1.3);
  now += milliseconds(1600);
  EXPECT_EQ(titleOf("Timer"), "Timer: 0:05 left (the session)");
  EXPECT_EQ(titleOf("Session:"), QString("Session: Test glide \u2014 0:05 left"));
  Click("btnSnd");
  EXPECT_EQ(titleOf("Timer"), "Timer: 0:05 left (the session), paused");
  EXPECT_EQ(titleOf("Session:"), QString("Session: Test glide \u2014 0:05 left"));

  // The dialog of "Other...": the session, or the tone when none is chosen.
  for (bool session : {true, false}) {
    SCOPED_TRACE(session);
    if (!session) Choose(QString());
    for (QAction* entry : sitting->Menu().Menu().actions())
      if (entry->menu() && entry->menu()->title().startsWith("Timer"))
        for (QAction* choice : entry->menu()->actions())
          if (choice->text().startsWith("Other")) choice->trigger();
    QApplication::processEvents();
    auto* ask = window->findChild<QInputDialog*>("timerMinutesDialog");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->labelText(), session ? QString("Minutes until the session \u201cTest glide\u201d fades out and the pattern stops:")
                                        : QString("Minutes until the tone fades out and the pattern stops:"));
    delete ask;
  }
}

// A session plays at its own volume (100 % unless set), the tone at its own; the
// menu's volume acts on whichever the switch plays.
TEST_F(SessionSittingTest, ASessionHasAVolumeOfItsOwn) {
  sitting->SetVolume(20);
  Choose(glide);
  EXPECT_EQ(sitting->SessionVolume(), 100);
  EXPECT_EQ(sitting->SoundingVolume(), 100);
  Click("btnSnd");
  uint32_t word = 0;
  ASSERT_TRUE(output->GetVolume(0, word));
  EXPECT_EQ(word, 0xFFFFFFFFu);
  sitting->SetSoundingVolume(50);
  ASSERT_TRUE(output->GetVolume(0, word));
  EXPECT_EQ(word, 0x7FFF7FFFu) << "a playing session follows at once";
  EXPECT_EQ(sitting->Volume(), 20) << "the tone's level is its own";
  Click("btnSnd");
  ASSERT_TRUE(output->GetVolume(0, word));
  EXPECT_EQ(word, 0x33333333u) << "the tone's level once the session is silent";
  Choose(QString());
  sitting->SetSoundingVolume(30);
  EXPECT_EQ(sitting->Volume(), 30);
  EXPECT_EQ(sitting->SessionVolume(), 50);

  // Remembered: the Preferences dialog's "Session volume", written and read back.
  TPreferences values;
  values.SessionVolume = 40;
  ASSERT_TRUE(WritePreferences(values, sitting->PreferencesFile()));
  const TPreferencesRead read = ReadPreferences(sitting->PreferencesFile());
  EXPECT_TRUE(read.Problems.isEmpty()) << read.Problems.join("\n").toStdString();
  EXPECT_EQ(read.Values.SessionVolume, 40);
  sitting->ShowPreferences();
  auto* box = window->findChild<QSpinBox*>("sessionVolume");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->value(), 40);
  sitting->ApplyPreferences(TPreferences{}, read.Values);
  EXPECT_EQ(sitting->SessionVolume(), 40);
}

// The Session window at the session's end says so and keeps its now-line at the end,
// though the session goes back to its beginning; Sound On again takes it from there.
TEST_F(SessionSittingTest, TheSessionWindowSaysWhenTheSessionEnded) {
  Choose(Write("short.zsession", "title Short\nlength 0:01\nlayer a monaural carrier 200 beat 5 level -12\n"));
  sitting->ShowSessionWindow();
  TSessionWindow* shown = sitting->SessionWindow();
  ASSERT_NE(shown, nullptr);
  Click("btnSnd");
  onPause = [this](int count) {
    if (count == 3) streams.Pull(2 * 48000);
    if (count > 3) QTest::qWait(20);
  };
  window->btnComClick();  // returns when the run ends
  ASSERT_EQ(sitting->Session().Position(), 0.0);
  EXPECT_TRUE(shown->Ended());
  const QLabel* end = shown->findChild<QLabel*>("lblSessionEnd");
  EXPECT_TRUE(end->isVisible());
  EXPECT_EQ(end->text(), "Short ended at 0:01");
  // The window's ticks leave it there.
  QTest::qWait(3 * TSitting::kSessionWindowInterval);
  EXPECT_DOUBLE_EQ(shown->Lanes()->Position(), 1.0);
  EXPECT_TRUE(end->isVisible());
  Click("btnSnd");
  QTest::qWait(2 * TSitting::kSessionWindowInterval);
  EXPECT_FALSE(shown->Ended());
  EXPECT_FALSE(end->isVisible());
  EXPECT_DOUBLE_EQ(shown->Lanes()->Position(), 0.0);
}

// With no session chosen, the Session window's button asks for a file as Open... does.
TEST_F(SessionSittingTest, TheSessionWindowsButtonAsksForASession) {
  sitting->ShowSessionWindow();
  TSessionWindow* shown = sitting->SessionWindow();
  ASSERT_NE(shown, nullptr);
  auto* choose = shown->findChild<QPushButton*>("btnChooseSession");
  ASSERT_NE(choose, nullptr);
  ASSERT_TRUE(choose->isVisible());
  choose->click();
  QFileDialog* ask = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (ask = window->findChild<QFileDialog*>("sessionFileDialog")) != nullptr; }));
  EXPECT_FALSE(ask->isModal());
  ask->fileSelected(glide);
  EXPECT_EQ(sitting->Session().FileName(), glide);
  EXPECT_EQ(shown->Session(), sitting->Session().Session());
  EXPECT_FALSE(choose->isVisible());
  ask->close();
}

// A recording that fails while the session plays (cut short on its disk) ends the
// sitting, and the user is told which file and why.
TEST_F(SessionSittingTest, ARecordingThatFailsWhilePlayingEndsTheSittingWithAMessage) {
  const std::string flac = dir.filePath("cut.flac").toStdString();
  WriteRecording(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 20, 300, 0.5);
  std::filesystem::resize_file(flac, std::filesystem::file_size(flac) / 2);
  const QString cut = Write("cut.zsession", "title Cut\nlength 0:30\nlayer voice audio file cut.flac level -6\n");
  Choose(cut);
  Click("btnSnd");
  ASSERT_TRUE(streams.Playing());
  const size_t heard = streams.Pull(48000 * 20);
  EXPECT_GT(heard, 48000u * 5) << "the first half decodes";
  EXPECT_LT(heard, 48000u * 15) << "the stream goes on past the file's end";
  EXPECT_FALSE(streams.Playing());
  QTest::qWait(300);  // the player looks every 100 ms
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On") << "the sitting has ended";
  ASSERT_EQ(told.size(), 1) << told.join("|").toStdString();
  EXPECT_TRUE(told[0].startsWith("The session stopped:\n" + cut + ":3: recording 'cut.flac' cannot be decoded at 0:"))
      << told[0].toStdString();
  EXPECT_EQ(sitting->Session().Fault(), told[0].section('\n', 1));
  // Chosen still: the next Sound On tries again from the start, and says so again.
  ASSERT_TRUE(sitting->Session().Chosen());
  Click("btnSnd");
  streams.Pull(48000 * 20);
  QTest::qWait(300);
  EXPECT_EQ(told.size(), 2);
}
