/*
 * Tells the desktop what the program is doing and lets it steer the sound. Signals from the window
 * and the sitting lead to Follow, which works out both inhibitions afresh from the current state
 * and then has the MPRIS service announce the change. Commands travel the other way through the
 * callbacks built in Player, which act on the same window and sitting.
 */
#include "sitting/DesktopPresence.h"

#include <cmath>

#include <QGuiApplication>
#include <QPushButton>

#include "sitting/Sitting.h"
#include "window/Unit1.h"

TDesktopPresence::TDesktopPresence(TSitting& sitting, QDBusConnection bus, bool useX11)
    : FSitting(sitting), FInhibitor(bus, useX11) {
  Tfm1& window = sitting.Window();
  FInhibitor.WindowHandle = [&window] {
    // The portal knows X11 windows by their id; a Wayland window would need an
    // exported handle, and is named by none.
    if (QGuiApplication::platformName() != "xcb") return QString();
    // The id is written in base 16 without padding: 255 becomes "x11:ff".
    return QString("x11:%1").arg(static_cast<qulonglong>(window.winId()), 0, 16);
  };
  // Must exist before the first Follow, which calls through it.
  FMpris = std::make_unique<TMprisService>(bus, Player());
  connect(&window, &Tfm1::RunsChanged, this, &TDesktopPresence::Follow);
  connect(&window, &Tfm1::SoundStateChanged, this, &TDesktopPresence::Follow);
  connect(&sitting, &TSitting::KeepScreenOnChanged, this, &TDesktopPresence::Follow);
  connect(&sitting, &TSitting::VolumeChanged, this, [this] { FMpris->Changed(); });
  connect(&sitting, &TSitting::SessionChanged, this, [this] {
    // Counted up before the announcement, so that a reader of Track already gets the new number.
    ++FTrack;
    FMpris->Changed();
  });
  // Picks up a run or a sound that is already on, for which no signal will come.
  Follow();
}

TDesktopPresence::~TDesktopPresence() = default;

QString TDesktopPresence::Status() const {
  if (FSitting.Window().SoundOn() != 0) return "Playing";
  const TSessionPlayer& session = FSitting.Session();
  // A session halted at 90 seconds is "Paused", one at 0 is "Stopped"; the built-in tone has no
  // place to resume from and is never "Paused".
  return session.Chosen() && session.Position() > 0 ? "Paused" : "Stopped";
}

void TDesktopPresence::Follow() {
  Tfm1& window = FSitting.Window();
  // The preference governs just the idle hold; sound holds off suspend whatever it says.
  FInhibitor.SetHeld(TDesktopInhibitor::ihIdle, FSitting.KeepScreenOn() && window.RunDepth() > 0,
                     "A pattern is running");
  FInhibitor.SetHeld(TDesktopInhibitor::ihSuspend, window.SoundOn() != 0,
                     FSitting.Session().Chosen() ? "A session is playing" : "The tone is playing");
  FMpris->Changed();
}

TMprisPlayer TDesktopPresence::Player() {
  TSitting& s = FSitting;
  Tfm1& window = s.Window();
  QPushButton* sound = window.Controls().btnSnd;
  TMprisPlayer p;
  p.Status = [this] { return Status(); };
  p.Title = [&s] { return s.Session().Chosen() ? s.Session().Title() : QString("Somnivex tone"); };
  p.Track = [this] { return FTrack; };
  p.Length = [&s] { return s.Session().Length(); };
  p.Position = [&s] { return s.Session().Position(); };
  p.Volume = [&s] { return s.SoundingVolume() / 100.0; };
  // Rounded rather than cut: 0.29 * 100 falls just under 29 in floating point and would become 28.
  p.SetVolume = [&s](double volume) { s.SetSoundingVolume(static_cast<int>(std::lround(volume * 100.0))); };
  // The sound switch, as its button turns it.
  p.Play = [this, sound] {
    // A click toggles the sound, so without the test a second Play would switch it off.
    if (Status() != "Playing") sound->click();
  };
  p.Pause = [this, sound] {
    if (Status() == "Playing") sound->click();
  };
  p.Stop = [this, &s, sound] {
    if (Status() == "Playing") sound->click();
    // The next Play begins the session again.
    if (s.Session().Chosen()) s.Session().Rewind();
    // Stopping a paused session involves no click and so no sound signal; the step from "Paused"
    // to "Stopped" has to be announced here.
    FMpris->Changed();
  };
  p.MoveTo = [&s](double seconds) { return s.MoveSessionTo(seconds); };
  p.Raise = [&window] {
    window.show();
    window.raise();
    window.activateWindow();
  };
  p.Quit = [&window] { window.btnExitClick(); };
  return p;
}
