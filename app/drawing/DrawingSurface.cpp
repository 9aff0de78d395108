#include "drawing/DrawingSurface.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Wide pens end and join round, as the drawing of the stored layouts' platform does.
QPen PenOf(TColor color, int width) {
  QPen pen(ColorOf(color));
  pen.setWidth(std::max(width, 1));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// The part of the window that an exposure uncovers.
QRegion ExposedRegion(const QExposeEvent& event) {
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  return event.region();
  QT_WARNING_POP
}

// The primitives of both surfaces, painted into `image`. Each returns the area it may
// have changed (empty when it drew nothing).
QRect PaintEllipse(QImage& image, TColor pen, int width, TColor brush, int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x1 == x2 || y1 == y2) return QRect();
  {
    QPainter painter(&image);
    painter.setPen(PenOf(pen, width));
    painter.setBrush(ColorOf(brush));
    painter.drawEllipse(QRect(x1, y1, x2 - x1, y2 - y1));
  }
  int margin = width / 2 + 2;
  return QRect(QPoint(x1, y1), QPoint(x2, y2)).adjusted(-margin, -margin, margin, margin);
}

QRect PaintLine(QImage& image, TColor color, int width, int x1, int y1, int x2, int y2) {
  int dx = x2 - x1;
  int dy = y2 - y1;
  int steps = std::max(std::abs(dx), std::abs(dy));
  if (steps == 0) return QRect();
  // The last point drawn is the one a step before the end, on the line's major axis.
  int lastX = x1 + static_cast<int>(std::lround(static_cast<double>(dx) * (steps - 1) / steps));
  int lastY = y1 + static_cast<int>(std::lround(static_cast<double>(dy) * (steps - 1) / steps));
  {
    QPainter painter(&image);
    QPen pen = PenOf(color, width);
    if (width <= 1) pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    painter.drawLine(x1, y1, lastX, lastY);
  }
  int margin = width / 2 + 2;
  return QRect(QPoint(std::min(x1, lastX), std::min(y1, lastY)), QPoint(std::max(x1, lastX), std::max(y1, lastY)))
      .adjusted(-margin, -margin, margin, margin);
}

QRect PaintFill(QImage& image, TColor brush, const QRect& rect) {
  QRect area = rect.normalized() & image.rect();
  if (area.isEmpty()) return QRect();
  QPainter painter(&image);
  painter.fillRect(area, ColorOf(brush));
  return area;
}

}  // namespace

// Qt shows an exposed part of a window (uncovered by another window, or mapped again)
// from its own copy of the window's content, without asking the window to paint. The
// watch turns every such exposure into a repaint of that part, which the surface makes
// black like any other repaint it did not ask for.
class TWindowSurface::TExposureWatch final : public QObject {
 public:
  TExposureWatch(QWidget& window, std::function<void(const QRect&)> uncovered)
      : Uncovered(std::move(uncovered)), FWindow(window) {
    window.installEventFilter(this);
    for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) control->installEventFilter(this);
    Attach();
  }

  // Called with the area of a control of the window as the control is hidden.
  std::function<void(const QRect&)> Uncovered;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &FWindow) {
      // The window system's window comes into being with the native window.
      if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) Attach();
      if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) child->installEventFilter(this);
      }
    } else if (event->type() == QEvent::Hide && watched->isWidgetType() && watched->parent() == &FWindow) {
      // A control put away (the bar in full screen) uncovers the drawing beneath it.
      auto* control = static_cast<QWidget*>(watched);
      if (!control->isWindow() && control->isHidden() && FWindow.isVisible()) Uncovered(control->geometry());
    } else if (watched == FHandle && event->type() == QEvent::Expose) {
      // Marked before Qt shows the exposed part, so that its showing paints it.
      QRegion exposed = ExposedRegion(*static_cast<QExposeEvent*>(event));
      if (!exposed.isEmpty()) FWindow.update(exposed);
    }
    return false;
  }

 private:
  void Attach() {
    QWindow* handle = FWindow.windowHandle();
    if (!handle || handle == FHandle) return;
    handle->installEventFilter(this);
    FHandle = handle;
  }

  QWidget& FWindow;
  QPointer<QWindow> FHandle;
};

TWindowSurface::TWindowSurface(QWidget& window)
    : FWindow(window),
      FExposureWatch(std::make_unique<TExposureWatch>(window, [this](const QRect& area) { FUncovered += area; })) {
  Resize(window.size());
}

TWindowSurface::~TWindowSurface() = default;

TImageSurface::TImageSurface(const QSize& size) : FImage(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32) {
  FImage.fill(Qt::black);
}

void TImageSurface::Ellipse(int x1, int y1, int x2, int y2) {
  PaintEllipse(FImage, FPenColor, FPenWidth, FBrushColor, x1, y1, x2, y2);
}

void TImageSurface::Line(int x1, int y1, int x2, int y2) { PaintLine(FImage, FPenColor, FPenWidth, x1, y1, x2, y2); }

void TImageSurface::FillRect(const QRect& rect) { PaintFill(FImage, FBrushColor, rect); }

void TWindowSurface::Ellipse(int x1, int y1, int x2, int y2) {
  FollowWindow();
  QRect changed = PaintEllipse(FImage, FPenColor, FPenWidth, FBrushColor, x1, y1, x2, y2);
  if (!changed.isEmpty()) Present(changed);
}

void TWindowSurface::Line(int x1, int y1, int x2, int y2) {
  FollowWindow();
  QRect changed = PaintLine(FImage, FPenColor, FPenWidth, x1, y1, x2, y2);
  if (!changed.isEmpty()) Present(changed);
}

QRect TWindowSurface::ClipRect() const { return FWindow.rect(); }

void TWindowSurface::FillRect(const QRect& rect) {
  FollowWindow();
  QRect area = PaintFill(FImage, FBrushColor, rect);
  if (!area.isEmpty()) Present(area);
}

void TWindowSurface::Paint(QPaintEvent& event) {
  FollowWindow();
  QRegion region = event.region();
  // What a control hid is shown as drawn: the image holds the drawing beneath it.
  QRegion exposed = region - FPresenting - FUncovered;
  FUncovered -= region;
  if (!exposed.isEmpty()) {
    QPainter painter(&FImage);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : exposed) painter.fillRect(rect, Qt::black);
  }
  QPainter painter(&FWindow);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& rect : region) painter.drawImage(rect.topLeft(), FImage, rect);
}

void TWindowSurface::Resize(const QSize& size) {
  QSize imageSize = size.expandedTo(QSize(1, 1));
  if (FImage.size() == imageSize) return;
  FImage = QImage(imageSize, QImage::Format_RGB32);
  FImage.fill(Qt::black);
  FUncovered = QRegion();
}

void TWindowSurface::FollowWindow() {
  // The window's size is the truth: a change whose resize event has not come through
  // (or came before the surface could see it) must not leave the image smaller.
  if (FImage.size() != FWindow.size().expandedTo(QSize(1, 1))) Resize(FWindow.size());
}

void TWindowSurface::Present(const QRect& rect) {
  QRegion region = QRegion(rect & FWindow.rect()) - FWindow.childrenRegion();
  if (region.isEmpty() || !FWindow.isVisible()) return;
  FPresenting = region;
  FWindow.repaint(region);
  FPresenting = QRegion();
}
