#include "Desktop.h"

#include <QDesktopServices>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

// The faces the stored layouts name, each with the face Debian packages with the
// same metrics (the same advance widths), and the files that face comes in where it
// is not a system font.
struct TLayoutFace {
  const char* family;
  const char* lookAlike;
  const char* files[2];
};
const TLayoutFace kLayoutFaces[] = {
    // fonts-wine: Wine's Tahoma, kept beside Wine rather than among the system's fonts.
    {"Tahoma", "Tahoma", {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}},
    // fonts-urw-base35: URW Gothic, a face with the metrics of ITC Avant Garde Gothic.
    {"AvantGarde Md BT", "URW Gothic", {nullptr, nullptr}},
};

// The dynamic property by which a layout gives a control's font its height in pixels.
const char* const kPixelHeightProperty = "pixelHeight";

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
  const QString sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  for (const TLayoutFace& face : kLayoutFaces) {
    if (QFontDatabase::hasFamily(face.family)) continue;
    if (!QFontDatabase::hasFamily(face.lookAlike)) {
      for (const char* file : face.files) {
        if (file && QFile::exists(file)) QFontDatabase::addApplicationFont(file);
      }
    }
    if (QFontDatabase::hasFamily(face.family)) continue;
    QFont::insertSubstitution(face.family, QFontDatabase::hasFamily(face.lookAlike) ? face.lookAlike : sans);
  }
}

void ApplyFontHeights(QWidget& window) {
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  widgets.prepend(&window);
  for (QWidget* widget : widgets) {
    bool given = false;
    const int pixels = widget->property(kPixelHeightProperty).toInt(&given);
    if (!given || pixels <= 0) continue;
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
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
