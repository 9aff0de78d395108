#pragma once

// The sitting as the desktop sees it: the screen kept on while a pattern runs (when
// the preference asks for it), the computer kept awake while the sound switch
// plays, and the media player on the session bus (MPRIS) that the desktop's media
// keys, a headset's button and its sound menu drive.

#include <QDBusConnection>
#include <QObject>

#include "desktop/IdleInhibitor.h"
#include "desktop/MprisService.h"

class TSitting;

class TDesktopPresence final : public QObject {
  Q_OBJECT

 public:
  // Follows `sitting`, which must outlive this object, on `bus`; `useX11`: the X
  // screen saver is suspended too during a run (the program on X11).
  TDesktopPresence(TSitting& sitting, QDBusConnection bus, bool useX11);
  ~TDesktopPresence() override;

  TDesktopInhibitor& Inhibitor() { return FInhibitor; }
  TMprisService& Mpris() { return *FMpris; }

  // What the sound switch plays, as the media player shows it: "Playing", "Paused"
  // (a session stopped part-way) or "Stopped".
  QString Status() const;

 private:
  // Holds or gives back the screen and the computer as the sitting stands now.
  void Follow();
  TMprisPlayer Player();

  TSitting& FSitting;
  TDesktopInhibitor FInhibitor;
  std::unique_ptr<TMprisService> FMpris;
  int FTrack = 1;  // counts the choices of what the switch plays
};
