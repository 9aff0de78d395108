#pragma once

// A sitting at the main window: what the program offers around the layout's
// controls. The tone's volume, the sitting timer with its fade-out and its end
// (quitting too, when asked), letting the sound device go while nothing plays, full
// screen, the keys, the context menu and the Preferences dialog. The window is what
// the sitting drives; the window knows nothing of it.

#include <memory>

#include <QObject>
#include <QString>

#include <QTimer>

#include "session/SessionPlayer.h"
#include "sitting/Preferences.h"
#include "sitting/SittingTimer.h"
#include "sitting/WindowSettle.h"

class TContextMenu;
class TFullScreen;
class TKeyBindings;
class TPreferencesDialog;
class TSessionWindow;
class QPushButton;
class Tfm1;

class TSitting final : public QObject {
  Q_OBJECT

 public:
  // Takes over the keys, the context menu and the sound switch's release of `window`;
  // `window` must outlive this object.
  explicit TSitting(Tfm1& window);
  ~TSitting() override;

  Tfm1& Window() { return FWindow; }

  // The tone's level in per cent on both channels, 0..100; a playing tone follows at
  // once (the output moves its level smoothly).
  void SetVolume(int percent);
  int Volume() const;
  // A session's own level in per cent, 0..100 (default 100: the level its file
  // gives); a playing session follows at once.
  void SetSessionVolume(int percent);
  int SessionVolume() const { return FSessionVolume; }
  // The level of what the sound switch plays: the session's while one is chosen,
  // else the tone's. The menu's volume acts on it.
  void SetSoundingVolume(int percent);
  int SoundingVolume() const;

  // The sitting timer, counting `minutes` from now; 0 turns it off.
  void SetTimerMinutes(int minutes);
  // The minutes last set, 0 for off.
  int TimerMinutes() const { return FTimerMinutes; }
  TSittingTimer& Timer() { return FTimer; }
  void SetFadeSeconds(int seconds);
  // Whether the program ends once the timer has run out.
  void SetQuitAtEnd(bool quit) { FQuitAtEnd = quit; }
  bool QuitAtEnd() const { return FQuitAtEnd; }

  // Moves the window's speed slider one step faster (`step` < 0) or slower, when it
  // is enabled.
  void MoveSpeed(int step);

  TFullScreen& FullScreen() { return *FFullScreen; }
  // Whether the window is still taking the size the window manager gives it (after
  // the start-up's show, or full screen switched on or off).
  TWindowSettle& Settle() { return FSettle; }
  // Clicks the start button of a pattern: at once while the window keeps its size,
  // else once it has settled, so that the run centres on the window's final size.
  void StartPattern(QPushButton* start);
  TKeyBindings& Keys() { return *FKeys; }
  TContextMenu& Menu() { return *FMenu; }

  // Where the Preferences dialog reads and writes; the user's file unless set.
  void SetPreferencesFile(const QString& file) { FPreferencesFile = file; }
  const QString& PreferencesFile() const { return FPreferencesFile; }
  // Shows the Preferences dialog (not modal), or brings it to the front.
  void ShowPreferences();
  // Applies what the Preferences dialog confirmed to this sitting, as far as it can
  // change now: volume, timer (when its minutes changed), fade time, quit at the end.
  void ApplyPreferences(const TPreferences& before, const TPreferences& after);
  // The session the sound switch plays instead of the tone; see ChooseSession.
  TSessionPlayer& Session() { return FSession; }
  // Where sessions play (the process's sound output); not owned, null for none.
  void SetSessionOutput(TStreamOutput* output) { FSession.SetOutput(output); }
  // Chooses the session in `file` for the sound switch, or none (the built-in tone)
  // for an empty `file`. A switch that is on stops the old sound and plays the new
  // one from its beginning. False, with `error` holding the engine's "FILE:LINE:
  // message" lines, for a session that cannot be read: the choice stays as it was.
  bool ChooseSession(const QString& file, QString& error);
  // Chooses as ChooseSession does and stores the choice (and the file among the
  // recent ones) in the preferences; what cannot be read or stored is told.
  void ChooseAndRememberSession(const QString& file);
  // Whether the timer counts the session's time left (rather than minutes the user
  // chose).
  bool SessionTimer() const { return FSessionTimer; }
  // Whether the speed slider follows the session's pace now.
  bool PaceFollowsSession() const {
    return FSession.Chosen() && FSession.Session()->HasPace && FPaceFollows && !FPaceOff;
  }
  // Turns every session's pace off (or on again) for the rest of this run: the speed
  // slider stays where it is put (`--speed`).
  void SetSessionPaceOff(bool off) { FPaceOff = off; }
  // Shows the Session window (not modal), or brings it to the front. While it shows,
  // it follows the session chosen and where it is.
  void ShowSessionWindow();
  // The Session window, null until first shown; owned by the main window.
  TSessionWindow* SessionWindow() const { return FSessionWindow; }
  // How often the pace has been looked at while a session played (every 250 ms), so
  // that a wait in which the pace must change nothing can tell that it was looked at.
  int PaceTicks() const { return FPaceTicks; }
  // How often the Session window is told where the session is.
  static constexpr int kSessionWindowInterval = 250;

  // Whether the desktop is asked to keep the screen on while a pattern runs (the
  // preference; on unless chosen off).
  void SetKeepScreenOn(bool keep);
  bool KeepScreenOn() const { return FKeepScreenOn; }
  // Moves the chosen session to `seconds` from its start (clamped to its length); a
  // session playing goes on from there, the timer counting what is left. False, with
  // nothing changed, when no session is chosen.
  bool MoveSessionTo(double seconds);

  // Switches the patterns' drawing as the window's SetReducedFlashing does and
  // remembers the choice in the preferences file; tells the user when it cannot be
  // written.
  void RememberReducedFlashing(bool reduced);

 signals:
  // The tone's level has been set (Volume() tells it).
  void VolumeChanged();
  // Another session, or none, has been chosen for the sound switch.
  void SessionChanged();
  // KeepScreenOn() has changed.
  void KeepScreenOnChanged();

 private:
  // Writes the tone's level, lowered to `FFadeLevel` while the timer fades it out.
  void ApplyLevel();
  // The timer's end: the tone silenced, the run stopped, maybe the program ended.
  void EndSitting();
  // Lets the output give up its device a little later, if the tone is still off then.
  void ReleaseSoundSoon();
  // The sound switch's start and stop while a session is chosen.
  std::string StartSession();
  void PauseSession();
  // Moves the speed slider to the session's pace now, while it follows.
  void FollowPace();
  // The timer back to the user's choice of fade: it no longer counts the session.
  void EndSessionTimer();

  Tfm1& FWindow;
  TWindowSettle FSettle;
  TSittingTimer FTimer;
  int FTimerMinutes = 0;
  bool FQuitAtEnd = false;
  double FFadeLevel = 1.0;  // 1 except while the timer fades the tone out
  std::chrono::milliseconds FSavedFade{0};  // the timer's fade while it counts the session
  TSessionPlayer FSession;
  bool FSessionTimer = false;  // the timer counts the session's time left
  bool FUserTimer = false;     // a timer was chosen since the session was
  bool FPaceFollows = true;    // the slider follows the pace (until moved by hand)
  bool FPaceOff = false;       // sessions' paces are off for this run
  int FSessionVolume = 100;    // a session's level in per cent
  bool FSettingPace = false;   // the slider moves because of the pace
  QTimer FPaceTick;            // while the session plays and the slider follows
  int FPaceTicks = 0;          // timeouts of FPaceTick so far
  std::unique_ptr<TFullScreen> FFullScreen;
  std::unique_ptr<TKeyBindings> FKeys;
  std::unique_ptr<TContextMenu> FMenu;
  TPreferencesDialog* FPreferences = nullptr;  // made when first shown, owned by the window
  TSessionWindow* FSessionWindow = nullptr;    // made when first shown, owned by the window
  QTimer FSessionWindowTick;                   // while the Session window shows
  // Tells the Session window where the session is now.
  void FollowInSessionWindow();
  QString FPreferencesFile;
  bool FKeepScreenOn = true;
};
