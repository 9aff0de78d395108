#include "Desktop.h"

#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

// The fonts the stored layouts name.
const char* const kLayoutFonts[] = {"Tahoma", "AvantGarde Md BT"};

// How long the window system has to act on a maximise request before the window
// takes the available area itself.
constexpr int kMaximiseGraceMs = 400;

QRect AvailableArea(const QWidget& window) {
  QScreen* screen = window.screen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void LoadResources() {
  // The resources live in a static library, which keeps their initialiser only when
  // someone refers to it.
  Q_INIT_RESOURCE(somnivex);
}

void SubstituteMissingFonts() {
  QString sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  for (const char* family : kLayoutFonts) {
    if (!QFontDatabase::hasFamily(family)) QFont::insertSubstitution(family, sans);
  }
}

void CentreOnScreen(QWidget& window) {
  QRect area = AvailableArea(window);
  if (area.isEmpty()) return;
  QRect placed(QPoint(), window.size());
  placed.moveCenter(area.center());
  window.move(placed.topLeft());
}

void ShowMaximised(QWidget& window) {
  window.showMaximized();
  QPointer<QWidget> guard(&window);
  QTimer::singleShot(kMaximiseGraceMs, &window, [guard] {
    if (guard) FillAvailableAreaIfSmaller(*guard);
  });
}

bool FillAvailableAreaIfSmaller(QWidget& window) {
  if (!window.isVisible() || window.isMinimized() || window.isFullScreen()) return false;
  QRect area = AvailableArea(window);
  QRect outer = window.frameGeometry();
  if (area.isEmpty() || (outer.width() >= area.width() && outer.height() >= area.height())) return false;
  // The frame keeps its margins around the client area.
  QRect client = window.geometry();
  QMargins frame(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                 outer.bottom() - client.bottom());
  window.setGeometry(area.marginsRemoved(frame));
  return true;
}

void OpenWithDesktop(const QUrl& url) { QDesktopServices::openUrl(url); }
