#pragma once

// Tfm1, the program's main window: a black drawing surface under a navy button bar,
// the three animations that run inside their start buttons' click handlers, the
// speed slider, the sound switch with the window's tone component, and the commands
// Stop, Help, About and Exit. What the program offers around these (volume, timer,
// keys, context menu, full screen, Preferences) is the sitting's, which drives the
// window from outside.

#include <cstdint>
#include <functional>
#include <string>

#include <QSize>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "ui_Unit1.h"
#include "ZTone.h"
#include "drawing/DrawingSurface.h"
#include "drawing/PatternPlayer.h"
#include "drawing/ReducedFlashing.h"
#include "safety/PhotosensitivityWarning.h"

class QCloseEvent;
class TfmAbout;
class THelpWindow;

// What the window's commands ask of their surroundings. Each can be replaced, so that
// tests can record every pause and every event-handling point and act at any of them.
struct TWindowServices {
  // Sleeps the user-interface thread between frames; 0 only yields the processor.
  std::function<void(int milliseconds)> Pause;
  // Handles all pending events and returns when none is left.
  std::function<void()> HandleEvents;
  // The size whose half is the figures' centre: on X11 the window's outer size, frame
  // and title bar included; elsewhere its client area.
  std::function<QSize()> OuterSize;
  // Opens a file or address with the desktop's default handler; failures show nothing.
  std::function<void(const QUrl&)> OpenUrl;
  // Asks the application to end once control is back in its event loop.
  std::function<void()> Terminate;
  // Tells the user something without stopping anything: a message that does not block.
  std::function<void(const QString& text)> Tell;
  // Why the last play start of the sound output played nothing; empty when it plays.
  std::function<std::string()> SoundProblem;
  // Lets the sound output give up its device while nothing plays.
  std::function<void()> ReleaseSound;
  // Why the sound output has lost its device while the tone played (the sound server
  // went away, the card was unplugged); empty while it plays on. Asked every
  // kSoundWatchInterval milliseconds while the switch is on.
  std::function<std::string()> SoundLost;
  // Shows the photosensitivity warning as a modal window and returns the choice made.
  std::function<TPhotosensitivityWarning::TChoice()> AskPhotosensitivity;
  // Whether the process has been asked from outside to end (a signal); read at every
  // frame pause, so that a run ends even where it handles no events.
  std::function<bool()> EndRequested;
};

class Tfm1 : public QWidget, public TPatternPlayer {
  Q_OBJECT

 public:
  // Builds the window from its stored layout and loads tz1 with its stored preset.
  // The process's sound output must be installed before (tz1 saves its volume).
  explicit Tfm1(QWidget* parent = nullptr);
  ~Tfm1() override;

  // The window's tone component, with the preset of the stored layout; owned here.
  TZTone tz1;

  // Where About shows the About window; not owned, null for none.
  void SetAboutWindow(TfmAbout* about) { FAbout = about; }
  // Where Help shows the program's own help; not owned, null for none.
  void SetHelpWindow(THelpWindow* help) { FHelp = help; }

  // The surface the animations draw on: the window's own unless replaced (not owned;
  // null puts the window's own back).
  TDrawingSurface& Surface() { return *FSurface; }
  void SetSurface(TDrawingSurface* surface) {
    FSurface = surface ? surface : &FWindowSurface;
    FPatternSurface.SetTarget(FSurface);
  }
  // The window's own surface, whatever the animations draw on.
  TWindowSurface& WindowSurface() { return FWindowSurface; }

  TWindowServices& Services() { return FServices; }

  // Whether the patterns are drawn in their reduced-flashing form (dim, soft colours,
  // thinner pens, longer pauses) rather than in full; off when the window is created.
  // A change takes effect at once, in a run that is going on too.
  void SetReducedFlashing(bool reduced) { FPatternSurface.SetReduced(reduced); }
  bool ReducedFlashing() const { return FPatternSurface.Reduced(); }

  // Whether the sound switch is on (0 or 1).
  uint8_t SoundOn() const { return FSoundOn; }
  // Set by Stop; a running animation ends when its loop sees it.
  bool StopRequested() const { return FStopRequested; }
  // How many animation runs are on the call stack (nested starts count each).
  int RunDepth() const { return FRunDepth; }

  // --- Event handlers, also callable directly.

  // At the window's first activation: the sound switch's field to 0, Stop disabled.
  void FormActivate();
  // Marks start-up as over: the user has started a run or the tone.
  void EndStartUp();
  // The animations "Rured-Uzo", "Zorad-7" and "D-Izozid"; each returns when its run ends.
  void btnComClick();
  void btnAlphaClick();
  void btnTmClick();
  // Slider back to 10, stop requested, the idle buttons' states, pending repaints done.
  void btnStopClick();
  // What Esc and the context menu's Stop ask for: Stop while a run goes on that has not
  // been stopped; while a stopped run still finishes its cycle (Stop is disabled then),
  // the run ends at its next frame pause instead, clearing the window.
  void RequestStop();
  // Whether a run has been stopped and still finishes its cycle: a second request
  // ends it at once.
  bool Finishing() const { return FRunDepth > 0 && FStopRequested; }
  // Ends the program at once: a run going on ends at its next frame pause, then the
  // application ends. What a signal to end the process asks for.
  void EndProgram();
  // Switches the looping tone on or off.
  void btnSndClick();
  // Opens "Somnivex.chm" of the current working directory with the desktop's handler
  // when there is one; otherwise shows the program's own help.
  void btnHelpClick();
  // Shows the About window, or brings it to the front.
  void btnAboutClick();
  // Stop, then ends the program once control is back in the event loop. While a
  // stopped run still finishes its cycle, it ends at its next frame pause instead.
  void btnExitClick();

  // --- The patterns played for their frames (the flash check): through the start
  // buttons' and Stop's handlers, with the hooks as the window's services.
  void PlayPattern(TAnimation pattern, int speed, TDrawingSurface& surface, const TPlayHooks& hooks) override;
  void StopPattern() override;

  // The layout's controls, for the sitting that drives the window.
  Ui::Tfm1& Controls() { return ui; }

  // Stops the tone and shows the sound switch off, if it is on or the tone plays; the
  // sound device is kept.
  void SilenceTone();

  // What the sound switch plays instead of tz1's tone while one is set (a session):
  // Start begins or resumes it and returns why nothing plays (empty when it plays);
  // Stop pauses it. Without one (both empty) the switch plays tz1 as it always has.
  struct TSoundSource {
    std::function<std::string()> Start;
    std::function<void()> Stop;
  };
  // Takes effect at the next switch-on; the switch must be off when it changes.
  void SetSoundSource(TSoundSource source) { FSource = std::move(source); }
  bool HasSoundSource() const { return static_cast<bool>(FSource.Start); }

  // How often the switch asks, while it is on, whether the sound output lost its device.
  static constexpr int kSoundWatchInterval = 500;

 signals:
  // The sound switch has switched the tone off.
  void SoundSwitchedOff();
  // The sound switch has gone on or off, whatever turned it (SoundOn() tells which).
  void SoundStateChanged();
  // The first run has begun, or the last one on the call stack has returned
  // (RunDepth() tells which).
  void RunsChanged();
  // The context menu is asked for at `where` (global coordinates).
  void ContextMenuRequested(const QPoint& where);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TRun;
  // Thrown at a frame pause to unwind a run that must end at once; caught by the run.
  struct TRunCut {};

  // The prologue of every animation: Stop enabled, `other1`, `other2`, Help and About
  // disabled, the stop request cleared; returns the outer size, read now.
  QSize BeginRun(QPushButton* other1, QPushButton* other2);
  // The centre of the figures: half the outer size, in client coordinates.
  static QPoint CentreOf(const QSize& outer);
  // Blacks out the whole surface with the brush.
  void ClearSurface();
  void Circle(const QPoint& centre, int radius);
  // The slider's position: the pause per frame in milliseconds.
  int Speed() const;
  // The pause after a frame of `milliseconds`, as the current mode paces it. A run
  // that must end at once (FCutRuns, or the process asked to end) is unwound here.
  void FramePause(int milliseconds);

  Ui::Tfm1 ui;
  TWindowSurface FWindowSurface;
  TDrawingSurface* FSurface = &FWindowSurface;
  // What the patterns draw on: FSurface, in the current mode.
  TReducedFlashingSurface FPatternSurface{FSurface};
  TWindowServices FServices;
  TfmAbout* FAbout = nullptr;
  THelpWindow* FHelp = nullptr;

  uint8_t FSoundOn = 0;
  bool FStopRequested = false;
  bool FActivated = false;      // the first activation has been handled
  bool FCloseAfterRun = false;  // the frame asked to close while a run went on
  bool FCutRuns = false;        // every run on the call stack ends at its next frame pause
  bool FEnding = false;         // EndProgram has been called
  bool FLeaving = false;        // Exit or the close box was asked for during the run
  int FRunDepth = 0;
  std::string FToldSoundProblem;
  TSoundSource FSource;
  // Stops what the switch plays: the source's sound, or tz1.
  void StopSound();
  // While the switch is on: asks whether the output lost its device.
  QTimer FSoundWatch;
  // The output lost its device: the switch goes off and the user is told why.
  void SoundWatch();  // the last sound problem the user was told of
};
