#pragma once

// The program as a media player on the session bus (MPRIS 2.2): the desktop's media
// keys, a headset's button, the desktop's sound menu and `playerctl` see what the
// sound switch plays and drive it. The service is org.mpris.MediaPlayer2.somnivex
// (with ".instance<pid>" after it when another Somnivex holds that name), the object
// /org/mpris/MediaPlayer2 with the interfaces org.mpris.MediaPlayer2 and
// org.mpris.MediaPlayer2.Player.
//
// The service knows the program only through TMprisPlayer; the program calls Changed
// when anything the properties show may have changed, and Seeked after a move.

#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

// What the service asks of the program.
struct TMprisPlayer {
  // "Playing", "Paused" or "Stopped".
  std::function<QString()> Status;
  // The title of what plays.
  std::function<QString()> Title;
  // Changes whenever another piece is chosen (a new session, or the tone again).
  std::function<int()> Track;
  // Its length in seconds; 0 for a sound without an end (the looped tone).
  std::function<double()> Length;
  // Where it is, in seconds from its start.
  std::function<double()> Position;
  // The program's own volume, 0..1, and its setting.
  std::function<double()> Volume;
  std::function<void(double)> SetVolume;
  // What Play, Pause and Stop do.
  std::function<void()> Play;
  std::function<void()> Pause;
  std::function<void()> Stop;
  // Moves to `seconds` from the start; false where that cannot be done (the tone).
  std::function<bool(double seconds)> MoveTo;
  // Brings the main window to the front; ends the program.
  std::function<void()> Raise;
  std::function<void()> Quit;
};

class TMprisService final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

  // Registers on `bus`; without a bus (or when no name can be had) it stays
  // unregistered and does nothing.
  TMprisService(QDBusConnection bus, TMprisPlayer player, QObject* parent = nullptr);
  ~TMprisService() override;

  // Whether the service has its name on the bus, and the name.
  bool Registered() const { return !FName.isEmpty(); }
  const QString& ServiceName() const { return FName; }

  // Signals PropertiesChanged with each property of the player interface that differs
  // from what was last signalled.
  void Changed();
  // Signals Seeked with the position now.
  void Seeked();

  // The properties of org.mpris.MediaPlayer2.Player now (Position included).
  QVariantMap PlayerProperties() const;
  // The track's object path: /org/somnivex/track/N.
  QString TrackPath() const;
  // A file: URL of the program's icon, empty when none can be found or made.
  static QString IconUrl();

  TMprisPlayer& Player() { return FPlayer; }

 private:
  QDBusConnection FBus;
  TMprisPlayer FPlayer;
  QString FName;
  QVariantMap FTold;  // the properties last signalled (Position left out)
};
