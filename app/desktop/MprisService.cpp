/*
 * Puts the player on the session bus as an MPRIS media player. Two adaptors on one exported object
 * receive the clients' calls and property reads and pass them to the TMprisPlayer that the service
 * holds. In the other direction, Changed and Seeked build the D-Bus signals by hand: Changed
 * compares the current properties with those last told, in FTold, and sends the differences.
 * PlayerProperties is the common source for that comparison and for several of the adaptor's
 * reads.
 */
#include "desktop/MprisService.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include "desktop/Desktop.h"

namespace {

const char* const kName = "org.mpris.MediaPlayer2.somnivex";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// The interface counts in whole microseconds, the player in seconds: 1.5 becomes 1500000.
qlonglong Microseconds(double seconds) { return static_cast<qlonglong>(std::llround(seconds * 1e6)); }

// org.mpris.MediaPlayer2: the program itself.
class TMprisRoot final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  TMprisRoot(QObject* object, TMprisService& service) : QDBusAbstractAdaptor(object), FService(service) {}
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return "Somnivex"; }
  QString DesktopEntry() const { return "somnivex"; }
  QStringList SupportedUriSchemes() const { return {}; }
  QStringList SupportedMimeTypes() const { return {}; }

 public slots:
  void Raise() { FService.Player().Raise(); }
  void Quit() { FService.Player().Quit(); }

 private:
  TMprisService& FService;
};

// org.mpris.MediaPlayer2.Player: the sound switch and what it plays.
class TMprisPlayerAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(bool CanGoNext READ No)
  Q_PROPERTY(bool CanGoPrevious READ No)
  Q_PROPERTY(bool CanPlay READ Yes)
  Q_PROPERTY(bool CanPause READ Yes)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ Yes)

 public:
  TMprisPlayerAdaptor(QObject* object, TMprisService& service) : QDBusAbstractAdaptor(object), FService(service) {}
  QString PlaybackStatus() const { return Get("PlaybackStatus").toString(); }
  // Also read as MinimumRate and MaximumRate, so clients see a range of exactly 1.0.
  double Rate() const { return 1.0; }
  void SetRate(double) {}  // one rate only
  QVariantMap Metadata() const { return Get("Metadata").toMap(); }
  double Volume() const { return FService.Player().Volume(); }
  void SetVolume(double volume) {
    // Clients may send values outside the range: 1.7 is set as 1.0, and -0.5 as 0.0.
    FService.Player().SetVolume(std::clamp(volume, 0.0, 1.0));
    FService.Changed();
  }
  qlonglong Position() const { return Microseconds(FService.Player().Position()); }
  bool No() const { return false; }
  bool Yes() const { return true; }
  // Keep this the same test as the "CanSeek" entry in PlayerProperties, or reads and change
  // signals would disagree.
  bool CanSeek() const { return FService.Player().Length() > 0; }

 public slots:
  void Next() {}
  void Previous() {}
  void Pause() {
    // Pausing acts only on a playing sound; PlayPause is the call that toggles.
    if (PlaybackStatus() == "Playing") FService.Player().Pause();
  }
  void PlayPause() {
    if (PlaybackStatus() == "Playing") {
      FService.Player().Pause();
    } else {
      FService.Player().Play();
    }
  }
  void Stop() { FService.Player().Stop(); }
  void Play() {
    if (PlaybackStatus() != "Playing") FService.Player().Play();
  }
  // The offset is relative and may be negative. At 50 s of a 60 s piece, an offset of 20000000
  // asks for 70 s and is clamped to 60; one of -60000000 goes to 0.
  void Seek(qlonglong offset) {
    const TMprisPlayer& p = FService.Player();
    if (p.Length() <= 0) return;
    // Past the end there is no next piece: the end itself.
    const double to = std::clamp(p.Position() + static_cast<double>(offset) / 1e6, 0.0, p.Length());
    // Clients are told of a jump only when MoveTo reports that it took place.
    if (FService.Player().MoveTo(to)) FService.Seeked();
  }
  void SetPosition(const QDBusObjectPath& track, qlonglong position) {
    // The position is absolute, and unlike in Seek one that is out of range is dropped, not
    // clamped: with a length of 60 s, 60000000 is accepted and 60000001 ignored.
    const TMprisPlayer& p = FService.Player();
    // A position for another track, or outside this one, is ignored.
    if (track.path() != FService.TrackPath() || position < 0 || position > Microseconds(p.Length())) return;
    if (FService.Player().MoveTo(static_cast<double>(position) / 1e6)) FService.Seeked();
  }
  void OpenUri(const QString&) {}  // no URI schemes are offered

 signals:
  // Declares the signal as part of the exported interface; TMprisService::Seeked sends it as a
  // message of its own.
  void Seeked(qlonglong Position);

 private:
  // Builds the whole property map for one value, so that a read gives what Changed would announce.
  QVariant Get(const char* name) const { return FService.PlayerProperties().value(name); }
  TMprisService& FService;
};

}  // namespace

TMprisService::TMprisService(QDBusConnection bus, TMprisPlayer player, QObject* parent)
    : QObject(parent), FBus(std::move(bus)), FPlayer(std::move(player)) {
  if (!FBus.isConnected()) return;
  auto* object = new QObject(this);
  new TMprisRoot(object, *this);
  new TMprisPlayerAdaptor(object, *this);
  // The object is exported before a name is taken, so a client that sees the name appear finds the
  // object already there.
  if (!FBus.registerObject(kObjectPath, object, QDBusConnection::ExportAllContents | QDBusConnection::ExportAdaptors))
    return;
  // A second Somnivex takes a name of its own, as the interface asks.
  for (const QString& name : {QString(kName), QString("%1.instance%2").arg(kName).arg(QCoreApplication::applicationPid())}) {
    // Without queueing, a taken name fails at once and the loop goes on to the second, such as
    // "org.mpris.MediaPlayer2.somnivex.instance4321" for process 4321.
    const auto reply = FBus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
      FName = name;
      break;
    }
  }
  // The starting point for Changed, which then sends only what differs from it. Position is left
  // out because it moves all the time during play; clients read it or hear of jumps through
  // Seeked.
  FTold = PlayerProperties();
  FTold.remove("Position");
}

TMprisService::~TMprisService() {
  if (!Registered()) return;
  FBus.unregisterService(FName);
  FBus.unregisterObject(kObjectPath);
}

// SetPosition compares a client's track with this path, so a request meant for an earlier track
// with another number is ignored.
QString TMprisService::TrackPath() const { return QString("/org/somnivex/track/%1").arg(FPlayer.Track()); }

QVariantMap TMprisService::PlayerProperties() const {
  QVariantMap metadata;
  metadata["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(TrackPath()));
  metadata["xesam:title"] = FPlayer.Title();
  const double length = FPlayer.Length();
  // A piece without a length has no such entry, and "CanSeek" below is then false.
  if (length > 0) metadata["mpris:length"] = Microseconds(length);
  const QString icon = IconUrl();
  if (!icon.isEmpty()) metadata["mpris:artUrl"] = icon;
  return {
      {"PlaybackStatus", FPlayer.Status()},
      {"Metadata", metadata},
      {"Volume", FPlayer.Volume()},
      {"Position", Microseconds(FPlayer.Position())},
      {"CanSeek", length > 0},
  };
}

void TMprisService::Changed() {
  if (!Registered()) return;
  QVariantMap now = PlayerProperties();
  now.remove("Position");
  QVariantMap changed;
  // Metadata counts as one value: a new title alone sends the whole map again.
  for (auto it = now.cbegin(); it != now.cend(); ++it)
    if (FTold.value(it.key()) != it.value()) changed[it.key()] = it.value();
  FTold = now;
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
  // The empty list at the end is the signal's third argument, the properties invalidated without a
  // new value: none here.
  signal << QString(kPlayerInterface) << changed << QStringList();
  FBus.send(signal);
}

void TMprisService::Seeked() {
  if (!Registered()) return;
  QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kPlayerInterface, "Seeked");
  // Read after the move, so clients get the position the player reports and not the one that was
  // asked for.
  signal << Microseconds(FPlayer.Position());
  FBus.send(signal);
}

QString TMprisService::IconUrl() {
  // Worked out once per process; later calls return the same result, even an empty one.
  static const QString url = [] {
    // The installed icon, beside the program's share folder; else the window's own,
    // written once where the user's cache is.
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../share/icons/hicolor/256x256/apps/somnivex.png");
    if (QFileInfo(installed).isFile()) return QUrl::fromLocalFile(QFileInfo(installed).canonicalFilePath()).toString();
    // The ":/somnivex" path below can be read only once the resources are registered.
    LoadResources();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString copy = QDir(folder).absoluteFilePath("somnivex.png");
    if (!QFileInfo(copy).isFile()) {
      // QFile::copy does not create missing folders.
      QDir().mkpath(folder);
      QFile::copy(":/somnivex/somnivex.png", copy);
    }
    // Looks for the file itself, which covers both an earlier copy and a new one; if neither is
    // there, the metadata goes without an icon.
    return QFileInfo(copy).isFile() ? QUrl::fromLocalFile(copy).toString() : QString();
  }();
  return url;
}

#include "MprisService.moc"
