#include "sitting/FullScreen.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

TFullScreen::TFullScreen(QWidget& window, std::vector<QWidget*> bar) : FWindow(window), FBar(std::move(bar)) {
  FHideBar.setSingleShot(true);
  FHideBar.setInterval(kBarDelay);
  connect(&FHideBar, &QTimer::timeout, this, [this] { ShowBar(false); });
  FMaximiseAfterNormal.setInterval(kStatePoll);
  connect(&FMaximiseAfterNormal, &QTimer::timeout, this, [this] {
    if (FActive) {
      FMaximiseAfterNormal.stop();
    } else if (!FWindow.isFullScreen()) {
      FMaximiseAfterNormal.stop();
      FWindow.showMaximized();
    }
  });
}

TFullScreen::~TFullScreen() {
  if (FActive) qApp->removeEventFilter(this);
}

void TFullScreen::Set(bool on) {
  if (on == FActive) return;
  FActive = on;
  if (StateChanging) StateChanging();
  FMaximiseAfterNormal.stop();
  if (on) {
    // A window shown in full screen from the start goes back to the state it starts
    // in otherwise: maximised.
    FWasMaximised = FWindow.isMaximized() || !FWindow.isVisible();
    // Every move of the mouse over the window or its controls is seen, not only drags.
    FWindow.setMouseTracking(true);
    for (QWidget* w : FBar) w->setMouseTracking(true);
    qApp->installEventFilter(this);
    FWindow.showFullScreen();
    FHideBar.start();
  } else {
    qApp->removeEventFilter(this);
    FHideBar.stop();
    ShowBar(true);
    if (FWasMaximised && QGuiApplication::platformName() == QLatin1String("wayland")) {
      // A compositor asked to go from full screen straight to maximised may configure
      // the maximised state without a size (weston does), and then ends the client
      // for the size it keeps: the window becomes a normal one first, and is
      // maximised once the compositor has let it out of full screen.
      FWindow.showNormal();
      FMaximiseAfterNormal.start();
    } else if (FWasMaximised) {
      FWindow.showMaximized();
    } else {
      FWindow.showNormal();
    }
  }
}

void TFullScreen::MouseMoved() {
  if (!FActive) return;
  ShowBar(true);
  FHideBar.start();
}

void TFullScreen::ShowBar(bool shown) {
  if (shown == FBarShown) return;
  FBarShown = shown;
  for (QWidget* w : FBar) w->setVisible(shown);
}

bool TFullScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() == &FWindow) MouseMoved();
  }
  // Moves are only observed; false lets them go on to their widgets.
  return false;
}
