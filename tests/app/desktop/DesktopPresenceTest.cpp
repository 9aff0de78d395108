// The sitting as the desktop sees it, on a private bus with stand-ins for the portal
// and the screen saver service: the screen held while a pattern runs and given back
// at Stop, the computer held while the sound plays and given back at Sound Off, the
// screen saver service where no portal answers, the preference, nothing left held
// by a program that was killed, nothing failing without a bus; and the media player
// (MPRIS) that the desktop's media keys drive.

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "PrivateBus.h"
#include "StandInServices.h"
#include "WindowFixture.h"
#include "session/SessionPlayer.h"
#include "sitting/DesktopPresence.h"

namespace {

// A stream output that takes every stream and plays nothing of it.
class TSilentStreams final : public TStreamOutput {
 public:
  bool PlayStream(uint32_t, TStream stream) override {
    FStream = std::move(stream);
    return true;
  }
  void Stop() override { FStream = nullptr; }
  std::string Problem() const override { return {}; }

 private:
  TStream FStream;
};

const char* const kSession =
    "title Test rest\n"
    "length 1:00\n"
    "layer a binaural carrier 200 beat 6 level -12\n";

int gConnections = 0;

}  // namespace

class DesktopPresenceTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_FALSE(bus.Address().isEmpty()) << "no dbus-daemon could be started";
    ASSERT_TRUE(dir.isValid());
    sitting->SetSessionOutput(&streams);
    window->Services().Tell = [this](const QString& text) { told << text; };
  }
  void TearDown() override {
    presence.reset();
    services.reset();
    WindowTest::TearDown();
  }
  QDBusConnection Connect(const char* what) { return bus.Connect(QString("%1-%2").arg(what).arg(++gConnections)); }
  // The stand-ins, then the presence on a connection of the program's own.
  void Start(bool portal, bool screenSaver) {
    services = std::make_unique<TStandInServices>(Connect("services"), portal, screenSaver);
    ASSERT_TRUE(services->Ok());
    program = Connect("program");
    presence = std::make_unique<TDesktopPresence>(*sitting, program, false);
  }
  // Lets the bus's messages come and go until `held` is what the stand-ins hold.
  bool Holds(uint32_t portal, int cookies = 0) {
    return QTest::qWaitFor([&] { return services->PortalHeld() == portal && services->ScreenSaverHeld() == cookies; },
                           5000);
  }
  QString ChooseSession() {
    QFile file(dir.filePath("rest.zsession"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kSession);
    file.close();
    QString error;
    EXPECT_TRUE(sitting->ChooseSession(file.fileName(), error)) << error.toStdString();
    return file.fileName();
  }

  TPrivateBus bus;
  QTemporaryDir dir;
  TSilentStreams streams;
  QStringList told;
  std::unique_ptr<TStandInServices> services;
  QDBusConnection program{QString()};
  std::unique_ptr<TDesktopPresence> presence;
};

// The portal is asked for "idle" (8) with the window's handle while a pattern runs,
// and for "suspend" (4) while the sound plays; each is given back on its own.
TEST_F(DesktopPresenceTest, ThePortalHoldsTheScreenDuringARunAndTheComputerWhileTheSoundPlays) {
  Start(true, true);
  Click("btnSnd");
  EXPECT_TRUE(Holds(4)) << services->Events().join("; ").toStdString();
  bool heldInRun = false;
  onEvents = [&](int k) {
    if (k == 3) heldInRun = Holds(4 | 8);
    if (k == 4) Click("btnStop");
  };
  Click("btnCom");
  EXPECT_TRUE(heldInRun) << services->Events().join("; ").toStdString();
  EXPECT_TRUE(Holds(4)) << "the screen is given back after the run";
  Click("btnSnd");
  EXPECT_TRUE(Holds(0));
  const QStringList expected = {"inhibit 4 - The tone is playing", "inhibit 8 - A pattern is running", "close 8",
                                "close 4"};
  EXPECT_EQ(services->Events(), expected) << services->Events().join("; ").toStdString();
  EXPECT_EQ(services->Events().filter("screensaver").size(), 0) << "the portal answered: no other service is asked";
}

// Without a portal the screen goes to the screen saver service; the computer's
// request has nowhere to go and nothing fails.
TEST_F(DesktopPresenceTest, WithoutAPortalTheScreenSaverServiceHoldsTheScreen) {
  Start(false, true);
  Click("btnSnd");
  bool heldInRun = false;
  onEvents = [&](int k) {
    if (k == 3) heldInRun = Holds(0, 1);
    if (k == 4) Click("btnStop");
  };
  Click("btnAlpha");
  EXPECT_TRUE(heldInRun);
  EXPECT_TRUE(Holds(0, 0));
  EXPECT_EQ(services->Events(), (QStringList{"screensaver-inhibit 1", "uninhibit 1"}));
  EXPECT_EQ(presence->Inhibitor().Way(TDesktopInhibitor::ihSuspend), TDesktopInhibitor::wyNone);
  Click("btnSnd");
}

// The preference off: a run asks nothing; chosen on again during the run, the
// screen is held at once. A run given back before the portal answered leaves
// nothing held.
TEST_F(DesktopPresenceTest, ThePreferenceDecidesWhetherARunHoldsTheScreen) {
  Start(true, false);
  sitting->SetKeepScreenOn(false);
  bool heldOff = true, heldOn = false;
  onEvents = [&](int k) {
    if (k == 2) heldOff = !QTest::qWaitFor([&] { return services->PortalHeld() != 0; }, 300);
    if (k == 3) sitting->SetKeepScreenOn(true);
    if (k == 4) heldOn = Holds(8);
    if (k == 5) Click("btnStop");
  };
  Click("btnTm");
  EXPECT_TRUE(heldOff);
  EXPECT_TRUE(heldOn);
  EXPECT_TRUE(Holds(0));
  // Asked and given back before any answer could come.
  Click("btnSnd");
  Click("btnSnd");
  EXPECT_TRUE(QTest::qWaitFor([&] { return services->Events().size() == 4; }, 5000));
  EXPECT_TRUE(Holds(0)) << services->Events().join("; ").toStdString();
}

// Without a session bus nothing is asked, nothing fails, and the media player is
// not there.
TEST_F(DesktopPresenceTest, WithoutABusNothingFails) {
  presence = std::make_unique<TDesktopPresence>(*sitting, QDBusConnection(QString()), false);
  Click("btnSnd");
  onEvents = [&](int k) {
    if (k == 3) Click("btnStop");
  };
  Click("btnCom");
  Click("btnSnd");
  EXPECT_FALSE(presence->Mpris().Registered());
  EXPECT_EQ(presence->Inhibitor().Way(TDesktopInhibitor::ihIdle), TDesktopInhibitor::wyNone);
  EXPECT_TRUE(told.isEmpty());
  presence->Mpris().Changed();
  presence->Mpris().Seeked();
}

// The program killed while it holds both: the portal and the screen saver service
// see its connection close and drop what it held.
TEST_F(DesktopPresenceTest, NothingIsHeldAfterTheProgramIsKilled) {
  services = std::make_unique<TStandInServices>(Connect("services"), true, true);
  ASSERT_TRUE(services->Ok());
  program = Connect("watcher");
  // The program, on the private bus, with the warning answered.
  QFile prefs(dir.filePath("config/Somnivex/Somnivex.conf"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(prefs).path()));
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  prefs.write("[General]\nwarningAccepted=true\nreducedFlashing=true\n");
  prefs.close();
  QProcess somnivex;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("SDL_AUDIODRIVER", "dummy");
  somnivex.setProcessEnvironment(env);
  somnivex.setProcessChannelMode(QProcess::MergedChannels);
  somnivex.start(SOMNIVEX_PROGRAM, {"--sound", "--pattern", "zorad-7"});
  ASSERT_TRUE(somnivex.waitForStarted(5000));
  const bool held = Holds(4 | 8);
  const bool named = QTest::qWaitFor(
      [&] { return program.interface()->isServiceRegistered("org.mpris.MediaPlayer2.somnivex").value(); }, 5000);
  somnivex.kill();
  somnivex.waitForFinished(5000);
  ASSERT_TRUE(held) << services->Events().join("; ").toStdString() << somnivex.readAll().toStdString();
  EXPECT_TRUE(named) << "the media player was on the bus";
  EXPECT_TRUE(Holds(0)) << services->Events().join("; ").toStdString();
  EXPECT_EQ(services->Events().filter("dropped").size(), 2) << services->Events().join("; ").toStdString();
  EXPECT_FALSE(program.interface()->isServiceRegistered("org.mpris.MediaPlayer2.somnivex").value());
  EXPECT_TRUE(services->Events().filter("screensaver").isEmpty()) << "the portal answered";
}

// ---------------------------------------------------------------- MPRIS

// What the media player signals on the bus, as a desktop's sound menu sees it.
class TPlayerSignals final : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> Changes;
  std::vector<qlonglong> Seeks;

 public slots:
  void PropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    EXPECT_EQ(interface, "org.mpris.MediaPlayer2.Player");
    Changes.push_back(changed);
  }
  void Seeked(qlonglong position) { Seeks.push_back(position); }
};

class MprisTest : public DesktopPresenceTest {
 protected:
  void SetUp() override {
    DesktopPresenceTest::SetUp();
    if (HasFatalFailure()) return;
    Start(true, false);
    client = Connect("client");
    ASSERT_TRUE(presence->Mpris().Registered());
    ASSERT_TRUE(client.connect(presence->Mpris().ServiceName(), TMprisService::kObjectPath,
                               "org.freedesktop.DBus.Properties", "PropertiesChanged", &heard,
                               SLOT(PropertiesChanged(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(client.connect(presence->Mpris().ServiceName(), TMprisService::kObjectPath,
                               "org.mpris.MediaPlayer2.Player", "Seeked", &heard, SLOT(Seeked(qlonglong))));
  }
  // Calls across connections of one process: the service answers from this thread's
  // event loop, so the call is waited for with events handled.
  QDBusMessage Await(const QDBusMessage& call) {
    QDBusPendingCall pending = client.asyncCall(call);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 5000)) << "no answer from the service";
    return pending.reply();
  }
  QVariant Get(const char* name, const char* interface = "org.mpris.MediaPlayer2.Player") {
    QDBusMessage call = QDBusMessage::createMethodCall(presence->Mpris().ServiceName(), TMprisService::kObjectPath,
                                                       "org.freedesktop.DBus.Properties", "Get");
    call << QString(interface) << QString(name);
    QDBusMessage reply = Await(call);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name << " " << reply.errorMessage().toStdString();
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }
  QVariantMap Metadata() { return qdbus_cast<QVariantMap>(Get("Metadata")); }
  // Calls a method of the player and lets the bus deliver what it signals.
  void Call(const char* method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(presence->Mpris().ServiceName(), TMprisService::kObjectPath,
                                                       "org.mpris.MediaPlayer2.Player", method);
    call.setArguments(args);
    QDBusMessage reply = Await(call);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << " " << reply.errorMessage().toStdString();
    Settle();
  }
  void Settle() {
    // A round trip to the bus: what was signalled before it has arrived.
    client.interface()->isServiceRegistered("org.freedesktop.DBus");
    QTest::qWait(50);
  }
  QString Status() { return Get("PlaybackStatus").toString(); }

  QDBusConnection client{QString()};
  TPlayerSignals heard;
};

// The program's identity, and the player's constant properties.
TEST_F(MprisTest, TheServiceNamesTheProgram) {
  EXPECT_EQ(presence->Mpris().ServiceName(), "org.mpris.MediaPlayer2.somnivex");
  const char* root = "org.mpris.MediaPlayer2";
  EXPECT_EQ(Get("Identity", root).toString(), "Somnivex");
  EXPECT_EQ(Get("DesktopEntry", root).toString(), "somnivex");
  for (const char* name : {"CanQuit", "CanRaise"}) EXPECT_TRUE(Get(name, root).toBool()) << name;
  EXPECT_FALSE(Get("HasTrackList", root).toBool());
  for (const char* name : {"CanPlay", "CanPause", "CanControl"}) EXPECT_TRUE(Get(name).toBool()) << name;
  for (const char* name : {"CanGoNext", "CanGoPrevious"}) EXPECT_FALSE(Get(name).toBool()) << name;
  EXPECT_EQ(Get("Rate").toDouble(), 1.0);
  EXPECT_EQ(Get("Position").typeId(), QMetaType::LongLong) << "Position is in microseconds, an int64";
}

// Play, Pause, PlayPause and Stop drive the sound switch as its button does, and
// each change of status is signalled once, with what changed alone.
TEST_F(MprisTest, TheMethodsDriveTheSoundSwitch) {
  struct TCase {
    const char* method;
    const char* button;  // the switch's text after it
    const char* status;
  };
  const TCase cases[] = {
      {"Play", "Sound Off", "Playing"},  {"Play", "Sound Off", "Playing"},    {"Pause", "Sound On", "Stopped"},
      {"Pause", "Sound On", "Stopped"},  {"PlayPause", "Sound Off", "Playing"}, {"PlayPause", "Sound On", "Stopped"},
      {"PlayPause", "Sound Off", "Playing"}, {"Stop", "Sound On", "Stopped"},
  };
  QString last = "Stopped";
  for (const TCase& c : cases) {
    heard.Changes.clear();
    Call(c.method);
    EXPECT_EQ(Button("btnSnd")->text(), c.button) << c.method;
    EXPECT_EQ(Status(), c.status) << c.method;
    if (last != c.status) {
      ASSERT_EQ(heard.Changes.size(), 1u) << c.method;
      EXPECT_EQ(heard.Changes[0], (QVariantMap{{"PlaybackStatus", c.status}})) << c.method;
    } else {
      EXPECT_TRUE(heard.Changes.empty()) << c.method << ": nothing changed, nothing is signalled";
    }
    last = c.status;
  }
  // The button itself is seen too.
  heard.Changes.clear();
  Click("btnSnd");
  Settle();
  ASSERT_EQ(heard.Changes.size(), 1u);
  EXPECT_EQ(heard.Changes[0].value("PlaybackStatus"), "Playing");
  Click("btnSnd");
}

// The tone: its title, no length, no seeking; a session: its title and length in
// microseconds, a position that moves by Seek and SetPosition, Seeked for each, the
// timer counting what is left; Pause leaves it "Paused", Stop begins it again.
TEST_F(MprisTest, MetadataAndSeekingFollowWhatTheSwitchPlays) {
  QVariantMap tone = Metadata();
  EXPECT_EQ(tone.value("xesam:title").toString(), "Somnivex tone");
  EXPECT_FALSE(tone.contains("mpris:length"));
  EXPECT_TRUE(tone.value("mpris:artUrl").toString().startsWith("file:///"));
  EXPECT_TRUE(QFile::exists(QUrl(tone.value("mpris:artUrl").toString()).toLocalFile()));
  EXPECT_FALSE(Get("CanSeek").toBool());
  Call("Play");
  Call("Seek", {qlonglong(10000000)});
  EXPECT_EQ(Get("Position").toLongLong(), 0) << "the looped tone is not moved";
  EXPECT_TRUE(heard.Seeks.empty());
  Call("Stop");

  heard.Changes.clear();
  ChooseSession();
  Settle();
  ASSERT_FALSE(heard.Changes.empty());
  const QVariantMap changed = heard.Changes.back();
  EXPECT_TRUE(changed.value("CanSeek").toBool());
  const QVariantMap session = qdbus_cast<QVariantMap>(changed.value("Metadata"));
  EXPECT_EQ(session.value("xesam:title").toString(), "Test rest");
  EXPECT_EQ(session.value("mpris:length").toLongLong(), 60000000);
  EXPECT_EQ(session.value("mpris:length").typeId(), QMetaType::LongLong);
  const QString track = session.value("mpris:trackid").value<QDBusObjectPath>().path();
  EXPECT_NE(track, tone.value("mpris:trackid").value<QDBusObjectPath>().path()) << "another piece, another track";
  EXPECT_EQ(Metadata(), session);

  Call("Play");
  Call("Seek", {qlonglong(20000000)});
  EXPECT_NEAR(Get("Position").toLongLong(), 20000000, 100000);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off") << "it plays on from there";
  EXPECT_NEAR(sitting->Timer().Remaining().count(), 40000, 500) << "the timer counts what is left";
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(45000000)});
  EXPECT_NEAR(Get("Position").toLongLong(), 45000000, 100000);
  // Another track's position, one past the end and one before the start are ignored.
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath("/org/somnivex/track/999")), qlonglong(5000000)});
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(61000000)});
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(-1)});
  EXPECT_NEAR(Get("Position").toLongLong(), 45000000, 100000);
  Call("Seek", {qlonglong(-50000000)});
  EXPECT_EQ(Get("Position").toLongLong(), 0) << "before the start is the start";
  ASSERT_EQ(heard.Seeks.size(), 3u);
  EXPECT_NEAR(heard.Seeks[0], 20000000, 100000);
  EXPECT_NEAR(heard.Seeks[1], 45000000, 100000);
  EXPECT_EQ(heard.Seeks[2], 0);

  Call("Seek", {qlonglong(30000000)});
  Call("Pause");
  EXPECT_EQ(Status(), "Paused");
  Call("Stop");
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_EQ(Get("Position").toLongLong(), 0) << "Stop begins the session again";
}

// Volume is the program's own, read and set over the bus and signalled when set
// from anywhere.
TEST_F(MprisTest, VolumeIsTheProgramsOwn) {
  sitting->SetVolume(35);
  Settle();
  EXPECT_DOUBLE_EQ(Get("Volume").toDouble(), 0.35);
  ASSERT_FALSE(heard.Changes.empty());
  EXPECT_DOUBLE_EQ(heard.Changes.back().value("Volume").toDouble(), 0.35);
  QDBusMessage set = QDBusMessage::createMethodCall(presence->Mpris().ServiceName(), TMprisService::kObjectPath,
                                                    "org.freedesktop.DBus.Properties", "Set");
  set << QString("org.mpris.MediaPlayer2.Player") << QString("Volume") << QVariant::fromValue(QDBusVariant(0.8));
  EXPECT_EQ(Await(set).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(sitting->Volume(), 80);
  set.setArguments({QString("org.mpris.MediaPlayer2.Player"), QString("Volume"), QVariant::fromValue(QDBusVariant(1.7))});
  Await(set);
  EXPECT_EQ(sitting->Volume(), 100) << "clamped to 1";
}

#include "DesktopPresenceTest.moc"
