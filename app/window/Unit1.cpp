#include "window/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QThread>

#include "StoredForm.h"
#include "desktop/Desktop.h"
#include "help/HelpWindow.h"
#include "window/Unit5.h"

namespace {

// The pen colours of the animations.
constexpr TColor kRose = 6684927;     // 255, 0, 102
constexpr TColor kViolet = 16735077;  // 101, 91, 255
constexpr TColor kLime = 1310634;     // 170, 255, 19

// Height of the button bar.
constexpr int kBarHeight = 29;

// The stored preset of tz1, shipped with the program.
const char* const kPresetResource = ":/somnivex/Unit1.tz1";

// A message box that does not block: the animations and the tone go on behind it.
void ShowMessage(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, "Somnivex", text, QMessageBox::Ok, parent);
  // Messages hold names and lines from files: plain text, never rich text.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

// `text` as the end of a sentence: with a full stop, unless it ends in one already.
QString EndedSentence(const QString& text) {
  return text.endsWith('.') || text.endsWith('!') || text.endsWith('?') ? text : text + '.';
}

void SleepUiThread(int milliseconds) {
  if (milliseconds > 0) {
    QThread::msleep(static_cast<unsigned long>(milliseconds));
  } else {
    QThread::yieldCurrentThread();
  }
}

}  // namespace

// Counts a run on the call stack. When the outermost run has returned and the frame
// asked to close meanwhile, the window closes now.
class Tfm1::TRun {
 public:
  explicit TRun(Tfm1& window) : FWindow(window) {
    if (++FWindow.FRunDepth == 1) emit FWindow.RunsChanged();
  }
  ~TRun() {
    if (--FWindow.FRunDepth > 0) return;
    emit FWindow.RunsChanged();
    FWindow.FCutRuns = false;
    FWindow.FLeaving = false;
    if (FWindow.FCloseAfterRun) {
      FWindow.FCloseAfterRun = false;
      FWindow.close();
    }
  }
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

 private:
  Tfm1& FWindow;
};

Tfm1::Tfm1(QWidget* parent) : QWidget(parent), FWindowSurface(*this) {
  LoadResources();
  ui.setupUi(this);
  ApplyFontHeights(*this);
  // The window paints all of its client area from the surface.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Active and inactive looks are the same, so that a change of the active window
  // does not repaint (and so black out) the drawing.
  QPalette look = palette();
  for (int role = 0; role < QPalette::NColorRoles; ++role) {
    auto r = static_cast<QPalette::ColorRole>(role);
    look.setBrush(QPalette::Inactive, r, look.brush(QPalette::Active, r));
  }
  setPalette(look);
  ui.Label1->adjustSize();
  FWindowSurface.Resize(size());

  FServices.Pause = SleepUiThread;
  FServices.HandleEvents = [] { QApplication::processEvents(QEventLoop::AllEvents); };
  // On X11 the figures are centred at half the window's outer size, frame and title
  // bar included, so a framed window's centre lies a frame's half right of and below
  // the client area's middle. On Wayland a compositor's frame can hold wide shadows
  // on one side only, and Qt's own decoration is no window manager's frame: there the
  // centre is the client area's.
  FServices.OuterSize = [this] {
    return QGuiApplication::platformName() == QLatin1String("xcb") ? frameGeometry().size() : size();
  };
  FServices.OpenUrl = OpenWithDesktop;
  FServices.Terminate = [] { QCoreApplication::exit(0); };
  FServices.Tell = [this](const QString& text) { ShowMessage(this, text); };
  FServices.SoundProblem = [] { return std::string(); };
  FServices.AskPhotosensitivity = [] {
    TPhotosensitivityWarning warning;
    return warning.Ask();
  };
  FServices.ReleaseSound = [] {};
  FServices.SoundLost = [] { return std::string(); };
  FSoundWatch.setInterval(kSoundWatchInterval);
  connect(&FSoundWatch, &QTimer::timeout, this, &Tfm1::SoundWatch);
  FServices.EndRequested = [] { return false; };

  connect(ui.btnCom, &QPushButton::clicked, this, &Tfm1::btnComClick);
  connect(ui.btnAlpha, &QPushButton::clicked, this, &Tfm1::btnAlphaClick);
  connect(ui.btnTm, &QPushButton::clicked, this, &Tfm1::btnTmClick);
  connect(ui.btnStop, &QPushButton::clicked, this, &Tfm1::btnStopClick);
  connect(ui.btnSnd, &QPushButton::clicked, this, &Tfm1::btnSndClick);
  connect(ui.btnHelp, &QPushButton::clicked, this, &Tfm1::btnHelpClick);
  connect(ui.btnAbout, &QPushButton::clicked, this, &Tfm1::btnAboutClick);
  connect(ui.btnExit, &QPushButton::clicked, this, &Tfm1::btnExitClick);

  QFile preset(kPresetResource);
  if (preset.open(QIODevice::ReadOnly)) {
    QByteArray text = preset.readAll();
    TStoredFormResult loaded = ReadStoredForm(std::string_view(text.constData(), static_cast<size_t>(text.size())), tz1);
    if (!loaded.Ok) qWarning("Somnivex: the stored tone preset is damaged: %s", loaded.Message.c_str());
  } else {
    qWarning("Somnivex: the stored tone preset is missing");
  }
}

Tfm1::~Tfm1() = default;

void Tfm1::FormActivate() {
  // Later activations (back from the About window, say) leave the sound switch and
  // Stop as they are: a run may be going on, and the tone may be playing.
  if (FActivated) return;
  FActivated = true;
  FSoundOn = 0;
  ui.btnStop->setEnabled(false);
}

void Tfm1::EndStartUp() {
  // Without a window manager the first activation may only come with the first
  // click, after a run or the tone has started: it is no longer start-up then, and
  // must not disable Stop or reset the switch.
  FActivated = true;
}

QSize Tfm1::BeginRun(QPushButton* other1, QPushButton* other2) {
  EndStartUp();
  ui.btnStop->setEnabled(true);
  other1->setEnabled(false);
  other2->setEnabled(false);
  ui.btnHelp->setEnabled(false);
  ui.btnAbout->setEnabled(false);
  FStopRequested = false;
  return FServices.OuterSize();
}

QPoint Tfm1::CentreOf(const QSize& outer) { return QPoint(outer.width() / 2, outer.height() / 2); }

void Tfm1::ClearSurface() {
  FPatternSurface.SetBrushColor(clBlack);
  FPatternSurface.FillRect(FPatternSurface.ClipRect());
}

void Tfm1::Circle(const QPoint& c, int r) { FPatternSurface.Ellipse(c.x() - r, c.y() - r, c.x() + r, c.y() + r); }

int Tfm1::Speed() const { return ui.tbSpeed->value(); }

void Tfm1::FramePause(int milliseconds) {
  if (!FEnding && FServices.EndRequested()) EndProgram();
  if (FCutRuns) throw TRunCut{};
  FServices.Pause(ReducedFlashing() ? GentlerPause(milliseconds) : milliseconds);
}

void Tfm1::btnComClick() {
  TRun run(*this);
  const QPoint c = CentreOf(BeginRun(ui.btnTm, ui.btnAlpha));
  TDrawingSurface& s = FPatternSurface;
  int i = 1;
  try {
    while (!FStopRequested) {
      const int d = Speed();
      FServices.HandleEvents();
      s.SetPenColor(clWhite);
      s.SetPenWidth(3);
      if (i < 15) s.SetPenColor(kRose);
      Circle(c, i);
      i += 16;
      FramePause(d);
      if (i < c.y() - 52) continue;
      // The turn, then the shrink: no events, no test of the stop request.
      s.SetPenColor(kViolet);
      Circle(c, i);
      while (i > 12) {
        i -= 15;
        s.SetPenColor(i < 15 ? clRed : clWhite);
        Circle(c, i);
        FramePause(d);
      }
      --i;
    }
  } catch (const TRunCut&) {
  }
  ClearSurface();
}

void Tfm1::btnAlphaClick() {
  TRun run(*this);
  const QPoint c = CentreOf(BeginRun(ui.btnTm, ui.btnCom));
  TDrawingSurface& s = FPatternSurface;
  const int cx = c.x();
  const int cy = c.y();
  int r = 21;
  int b = 21;
  // The first pair is r wide and 2b high, the second b wide and 2r high; all four
  // touch the line x = cx.
  auto firstPair = [&] {
    s.Ellipse(cx, cy - b, cx + r, cy + b);
    s.Ellipse(cx, cy + b, cx - r, cy - b);
  };
  auto secondPair = [&] {
    s.Ellipse(cx, cy - r, cx + b, cy + r);
    s.Ellipse(cx, cy + r, cx - b, cy - r);
  };
  try {
    while (!FStopRequested) {
      do {
        FServices.HandleEvents();
        s.SetPenWidth(9);
        s.SetPenColor(clWhite);
        firstPair();
        const int d = Speed();
        b += 9;
        r += 5;
        secondPair();
        FramePause(d);
      } while (!(r > cy - 185));
      do {
        FServices.HandleEvents();
        s.SetPenColor(kLime);
        s.SetPenWidth(1);
        firstPair();
        const int d = Speed();
        b -= 9;
        r -= 5;
        secondPair();
        FramePause(d);
      } while (!(r < 20));
    }
  } catch (const TRunCut&) {
  }
  ClearSurface();
}

void Tfm1::btnTmClick() {
  TRun run(*this);
  const QSize outer = BeginRun(ui.btnCom, ui.btnAlpha);
  const QPoint c = CentreOf(outer);
  TDrawingSurface& s = FPatternSurface;
  // The grid, at once: no pause, no events.
  s.SetPenColor(clWhite);
  s.SetPenWidth(1);
  for (int x = 0; x <= outer.width(); x += 7) s.Line(x, 0, x, outer.height());
  s.SetPenColor(clRed);
  s.SetPenWidth(5);
  int a = 10;
  try {
    do {
      FServices.HandleEvents();
      Circle(c, a);
      a += 5;
      FramePause(2 * Speed() + 10);
      if (a > 120) a = 3;
    } while (!FStopRequested);
  } catch (const TRunCut&) {
  }
  ClearSurface();
}

void Tfm1::btnStopClick() {
  ui.tbSpeed->setValue(10);
  FStopRequested = true;
  ui.btnStop->setEnabled(false);
  ui.btnAlpha->setEnabled(true);
  ui.btnCom->setEnabled(true);
  ui.btnTm->setEnabled(true);
  ui.btnHelp->setEnabled(true);
  ui.btnAbout->setEnabled(true);
  QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void Tfm1::PlayPattern(TAnimation pattern, int speed, TDrawingSurface& surface, const TPlayHooks& hooks) {
  const int speedBefore = ui.tbSpeed->value();
  ui.tbSpeed->setValue(speed);
  const TWindowServices saved = FServices;
  TDrawingSurface* surfaceBefore = FSurface;
  FServices.Pause = hooks.Pause;
  FServices.HandleEvents = hooks.HandleEvents;
  FServices.OuterSize = [outer = hooks.OuterSize] { return outer; };
  SetSurface(&surface);
  switch (pattern) {
    case TAnimation::anRuredUzo:
      btnComClick();
      break;
    case TAnimation::anZoradSeven:
      btnAlphaClick();
      break;
    case TAnimation::anDIzozid:
      btnTmClick();
      break;
  }
  SetSurface(surfaceBefore == &FWindowSurface ? nullptr : surfaceBefore);
  FServices = saved;
  ui.tbSpeed->setValue(speedBefore);
}

void Tfm1::StopPattern() {
  const int speed = ui.tbSpeed->value();
  btnStopClick();
  // Stop puts the slider back to 10; the frames a run draws after Stop keep its speed.
  ui.tbSpeed->setValue(speed);
}

void Tfm1::RequestStop() {
  if (Finishing()) {
    // Stop is disabled now: the user asks a second time, and the run ends at once.
    FCutRuns = true;
    return;
  }
  ui.btnStop->click();
}

void Tfm1::EndProgram() {
  if (FEnding) return;
  FEnding = true;
  if (FRunDepth > 0) {
    FStopRequested = true;
    FCutRuns = true;
  }
  FServices.Terminate();
}

void Tfm1::btnSndClick() {
  EndStartUp();
  if (FSoundOn == 0) {
    ui.btnSnd->setText("Sound Off");
    std::string problem;
    if (FSource.Start) {
      problem = FSource.Start();
    } else {
      tz1.PlayMod();
      problem = FServices.SoundProblem();
    }
    if (!problem.empty()) {
      // Nothing plays: the switch must not look as if it did.
      StopSound();
      ui.btnSnd->setText("Sound On");
      if (problem != FToldSoundProblem) {
        FToldSoundProblem = problem;
        FServices.Tell("No sound can be played: " + EndedSentence(QString::fromStdString(problem)));
      }
      return;
    }
  } else {
    ui.btnSnd->setText("Sound On");
    StopSound();
    FSoundWatch.stop();
    emit SoundSwitchedOff();
  }
  FSoundOn ^= 1;
  if (FSoundOn != 0) FSoundWatch.start();
  emit SoundStateChanged();
}

void Tfm1::SoundWatch() {
  if (FSoundOn == 0) {
    FSoundWatch.stop();
    return;
  }
  const std::string lost = FServices.SoundLost();
  if (lost.empty()) return;
  // As when Sound On cannot start: the switch must not look as if the tone played.
  FSoundWatch.stop();
  StopSound();
  ui.btnSnd->setText("Sound On");
  FSoundOn = 0;
  FToldSoundProblem = lost;
  FServices.Tell("The sound stopped: " + EndedSentence(QString::fromStdString(lost)));
  emit SoundSwitchedOff();
  emit SoundStateChanged();
}

void Tfm1::btnHelpClick() {
  // A help file of the user's own in the working directory is opened as before; the
  // program ships none, so it shows its own help otherwise.
  const QString file = QDir::current().absoluteFilePath("Somnivex.chm");
  if (QFileInfo(file).isFile()) {
    FServices.OpenUrl(QUrl::fromLocalFile(file));
  } else if (FHelp) {
    FHelp->ShowPage(THelpWindow::Page("index.html"));
  }
}

void Tfm1::btnAboutClick() {
  if (FAbout) FAbout->ShowAbout(this);
}

void Tfm1::btnExitClick() {
  // A second Exit (or Exit after the close box) while the run finishes its cycle.
  if (FRunDepth > 0 && FLeaving) FCutRuns = true;
  if (FRunDepth > 0) FLeaving = true;
  btnStopClick();
  FServices.Terminate();
}

void Tfm1::SilenceTone() {
  if (FSoundOn != 0 || !tz1.Idle()) {
    ui.btnSnd->setText("Sound On");
    StopSound();
    FSoundOn = 0;
    FSoundWatch.stop();
    emit SoundStateChanged();
  }
}

void Tfm1::StopSound() {
  if (FSource.Stop) {
    FSource.Stop();
  } else {
    tz1.Stop();
  }
}

void Tfm1::contextMenuEvent(QContextMenuEvent* event) {
  emit ContextMenuRequested(event->globalPos());
  event->accept();
}

void Tfm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
  QWidget::changeEvent(event);
}

void Tfm1::closeEvent(QCloseEvent* event) {
  if (FRunDepth > 0) {
    // The run ends as Stop's request ends it, and the window closes when it has
    // returned; asked again (or after Exit) while it finishes, it ends at once.
    if (FLeaving) FCutRuns = true;
    FLeaving = true;
    FStopRequested = true;
    FCloseAfterRun = true;
    event->ignore();
    return;
  }
  event->accept();
  FServices.Terminate();
}

void Tfm1::paintEvent(QPaintEvent* event) { FWindowSurface.Paint(*event); }

void Tfm1::resizeEvent(QResizeEvent* event) {
  ui.pnl1->setGeometry(0, 0, width(), kBarHeight);
  FWindowSurface.Resize(event->size());
  QWidget::resizeEvent(event);
}
