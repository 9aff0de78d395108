/*
 * Paints ellipses, lines and filled rectangles into a retained image and at once repaints the
 * touched part of the window from it. Each primitive closes its painter on the image before
 * calling Present, which marks its region in FPresenting and repaints synchronously. Paint copies
 * the image to the window, first blackening whatever lies outside that mark.
 */
#include "DrawingSurface.h"

#include <algorithm>
#include <cstdlib>

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

namespace {

// Wide pens end and join round, as the drawing of the stored layouts' platform does.
QPen PenOf(TColor color, int width) {
  QPen pen(ColorOf(color));
  pen.setWidth(std::max(width, 1));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

}  // namespace

TWindowSurface::TWindowSurface(QWidget& window) : FWindow(window) { Resize(window.size()); }

void TWindowSurface::Ellipse(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x1 == x2 || y1 == y2) return;
  {
    QPainter painter(&FImage);
    painter.setPen(PenOf(FPenColor, FPenWidth));
    painter.setBrush(ColorOf(FBrushColor));
    painter.drawEllipse(QRect(x1, y1, x2 - x1, y2 - y1));
  }
  // Half the pen falls outside the box, so the repainted area grows with it: width 5 gives 5 / 2 +
  // 2 = 4 pixels a side.
  int margin = FPenWidth / 2 + 2;
  Present(QRect(QPoint(x1, y1), QPoint(x2, y2)).adjusted(-margin, -margin, margin, margin));
}

// From (0, 0) to (10, 4) there are 10 steps, so drawing stops at (9, 4), 3.6 being rounded to 4.
void TWindowSurface::Line(int x1, int y1, int x2, int y2) {
  int dx = x2 - x1;
  int dy = y2 - y1;
  int steps = std::max(std::abs(dx), std::abs(dy));
  if (steps == 0) return;
  // The last point drawn is the one a step before the end, on the line's major axis.
  int lastX = x1 + static_cast<int>(std::lround(static_cast<double>(dx) * (steps - 1) / steps));
  int lastY = y1 + static_cast<int>(std::lround(static_cast<double>(dy) * (steps - 1) / steps));
  {
    QPainter painter(&FImage);
    QPen pen = PenOf(FPenColor, FPenWidth);
    if (FPenWidth <= 1) pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    painter.drawLine(x1, y1, lastX, lastY);
  }
  int margin = FPenWidth / 2 + 2;
  Present(QRect(QPoint(std::min(x1, lastX), std::min(y1, lastY)), QPoint(std::max(x1, lastX), std::max(y1, lastY)))
              .adjusted(-margin, -margin, margin, margin));
}

QRect TWindowSurface::ClipRect() const { return FWindow.rect(); }

void TWindowSurface::FillRect(const QRect& rect) {
  QRect area = rect.normalized() & FImage.rect();
  if (area.isEmpty()) return;
  {
    QPainter painter(&FImage);
    painter.fillRect(area, ColorOf(FBrushColor));
  }
  Present(area);
}

void TWindowSurface::Paint(QPaintEvent& event) {
  QRegion region = event.region();
  // Empty when the repaint comes from Present, so fresh drawing survives; any other area loses its
  // picture in the image too.
  QRegion exposed = region - FPresenting;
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
  // A QImage with a zero side is null and cannot be painted on, hence at least 1 by 1.
  QSize imageSize = size.expandedTo(QSize(1, 1));
  // An unchanged size keeps the picture; a new one starts black.
  if (FImage.size() == imageSize) return;
  FImage = QImage(imageSize, QImage::Format_RGB32);
  FImage.fill(Qt::black);
}

void TWindowSurface::Present(const QRect& rect) {
  QRegion region = QRegion(rect & FWindow.rect()) - FWindow.childrenRegion();
  if (region.isEmpty() || !FWindow.isVisible()) return;
  // Must be set before repaint, which runs the paint event before returning, and cleared after it
  // so later repaints count as exposures.
  FPresenting = region;
  FWindow.repaint(region);
  FPresenting = QRegion();
}
