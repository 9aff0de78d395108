#include "sitting/WindowSettle.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// How often the window is looked at while it settles.
constexpr int kPollInterval = 40;

}  // namespace

TWindowSettle::TWindowSettle(QWidget& window) : FWindow(window) {
  FPoll.setInterval(kPollInterval);
  connect(&FPoll, &QTimer::timeout, this, &TWindowSettle::Check);
}

void TWindowSettle::Begin() {
  if (!FEnabled) return;
  FBusy = true;
  FSince.start();
  FSteady.start();
  FLastSize = FWindow.frameGeometry().size();
  FPoll.start();
}

void TWindowSettle::WhenSettled(std::function<void()> then) {
  if (!FBusy) {
    then();
    return;
  }
  FThen = std::move(then);
}

bool TWindowSettle::Cancel() {
  const bool waiting = Waiting();
  FThen = nullptr;
  return waiting;
}

bool TWindowSettle::AtRequestedSize() const {
  QScreen* screen = FWindow.screen();
  if (!screen) return true;
  const QRect outer = FWindow.frameGeometry();
  if (FWindow.isFullScreen()) return FWindow.geometry().size() == screen->geometry().size();
  // A Wayland compositor does not tell its clients of its panels: the available
  // area is the whole screen, and a maximised window's size is the compositor's.
  if (FWindow.isMaximized() && QGuiApplication::platformName() != QLatin1String("wayland")) {
    const QRect area = screen->availableGeometry();
    return outer.width() >= area.width() && outer.height() >= area.height();
  }
  return true;
}

void TWindowSettle::Check() {
  const QSize size = FWindow.frameGeometry().size();
  if (size != FLastSize) {
    FLastSize = size;
    FSteady.start();
  }
  const QWindow* handle = FWindow.windowHandle();
  const bool exposed = FWindow.isVisible() && handle && handle->isExposed();
  // With the default times, a size last seen changing at 600 ms settles at the first poll from 850
  // ms on; a window that is never exposed stops waiting at the first poll from 4000 ms.
  if ((exposed && AtRequestedSize() && FSteady.elapsed() >= FQuiet) || FSince.elapsed() >= FLongest) Finish();
}

void TWindowSettle::Finish() {
  FPoll.stop();
  FBusy = false;
  if (!FThen) return;
  std::function<void()> then = std::move(FThen);
  // A moved-from std::function has an unspecified state, and Waiting tests FThen.
  FThen = nullptr;
  // What waited may run for long (a pattern's run): the poll timer's signal is over.
  QTimer::singleShot(0, this, std::move(then));
}
