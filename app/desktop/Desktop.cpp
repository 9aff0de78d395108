#include "desktop/Desktop.h"

#include <algorithm>

#include <QDesktopServices>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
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
  const char* regularFile;
  const char* boldFile;
};
const TLayoutFace kLayoutFaces[] = {
    // fonts-wine: Wine's Tahoma, kept beside Wine rather than among the system's fonts.
    {"Tahoma", "Tahoma", "/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"},
    // fonts-urw-base35: URW Gothic, a face with the metrics of ITC Avant Garde Gothic.
    {"AvantGarde Md BT", "URW Gothic", nullptr, nullptr},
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

quint16 ReadU16(const QByteArray& data, qsizetype at) {
  return static_cast<quint16>((static_cast<quint8>(data[at]) << 8) | static_cast<quint8>(data[at + 1]));
}

quint32 ReadU32(const QByteArray& data, qsizetype at) { return quint32(ReadU16(data, at)) << 16 | ReadU16(data, at + 2); }

void WriteU16(QByteArray& data, qsizetype at, quint16 value) {
  data[at] = static_cast<char>(value >> 8);
  data[at + 1] = static_cast<char>(value & 0xFF);
}

// Wine's Tahoma Bold has the advance widths of a bold face, but its outlines are hardly
// heavier than the regular face's: on Wine its embedded bitmaps carry the weight at
// small sizes. Marked as a little lighter than bold (weight 690, no bold style bit) it
// is still the face chosen for bold text, and the font engine then thickens its
// outlines as it does for a regular face asked to be bold, keeping its widths. A file
// whose tables cannot be found is returned unchanged.
QByteArray MarkedForThickening(QByteArray font) {
  if (font.size() < 12) return font;
  const int tables = ReadU16(font, 4);
  for (int i = 0; i < tables && 12 + 16 * (i + 1) <= font.size(); ++i) {
    const qsizetype record = 12 + 16 * i;
    const QByteArray tag = font.mid(record, 4);
    const qsizetype offset = ReadU32(font, record + 8);
    const qsizetype length = ReadU32(font, record + 12);
    if (offset < 0 || offset + length > font.size()) continue;
    if (tag == "head" && length >= 46) {
      WriteU16(font, offset + 44, ReadU16(font, offset + 44) & ~1u);  // macStyle: not bold
    } else if (tag == "OS/2" && length >= 64) {
      WriteU16(font, offset + 4, 690);  // usWeightClass
      quint16 selection = ReadU16(font, offset + 62) & ~0x20u;  // fsSelection: not bold
      if ((selection & 0x61u) == 0) selection |= 0x40u;         // but regular
      WriteU16(font, offset + 62, selection);
    }
  }
  return font;
}

void AddFontFile(const char* path, bool thinBold) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray data = file.readAll();
  QFontDatabase::addApplicationFontFromData(thinBold ? MarkedForThickening(data) : data);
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
    if (!QFontDatabase::hasFamily(face.lookAlike) && face.regularFile) {
      AddFontFile(face.regularFile, false);
      AddFontFile(face.boldFile, true);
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
  return FillAvailableAreaIfSmaller(window, QGuiApplication::platformName());
}

bool FillAvailableAreaIfSmaller(QWidget& window, const QString& platform) {
  // Only an X server without a window manager ignores a maximise request. Elsewhere
  // the window system's size is the one to keep: a Wayland compositor ends a client
  // whose maximised or full-screen window takes a size it did not offer, and does
  // not tell the client of its panels, so the available area is not what it offers.
  if (platform != QLatin1String("xcb")) return false;
  if (!window.isVisible() || window.isMinimized() || window.isMaximized() || window.isFullScreen()) return false;
  QRect area = AvailableArea(window);
  QRect outer = window.frameGeometry();
  if (area.isEmpty() || (outer.width() >= area.width() && outer.height() >= area.height())) return false;
  // The frame keeps its margins around the client area. Caught in the middle of a
  // change of state, the two geometries need not agree: a margin is never negative.
  QRect client = window.geometry();
  QMargins frame(std::max(0, client.left() - outer.left()), std::max(0, client.top() - outer.top()),
                 std::max(0, outer.right() - client.right()), std::max(0, outer.bottom() - client.bottom()));
  window.setGeometry(area.marginsRemoved(frame));
  return true;
}

void OpenWithDesktop(const QUrl& url) { QDesktopServices::openUrl(url); }
