#pragma once

// The surface the animations draw on: the main window's client area, with a pen, a
// brush and the few primitives the patterns are made of. TWindowSurface is the real
// one; tests put a recording surface in its place.

#include <cstdint>
#include <memory>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRegion>

class QPaintEvent;
class QWidget;

// A colour as the layouts store it: red in the lowest byte, then green, then blue.
using TColor = uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clSilver = 0xC0C0C0;

// The QColor of a stored colour.
inline QColor ColorOf(TColor color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

class TDrawingSurface {
 public:
  virtual ~TDrawingSurface() = default;

  // Pen for outlines and lines: colour and width in pixels (solid).
  virtual void SetPenColor(TColor color) = 0;
  virtual void SetPenWidth(int width) = 0;
  // Solid fill of ellipses and of FillRect.
  virtual void SetBrushColor(TColor color) = 0;
  // The ellipse inscribed in the box with corners (x1, y1) and (x2, y2), in either
  // order, outlined with the pen and filled with the brush. An empty box draws nothing.
  virtual void Ellipse(int x1, int y1, int x2, int y2) = 0;
  // A line with the pen from (x1, y1) towards (x2, y2); the end point is not drawn.
  virtual void Line(int x1, int y1, int x2, int y2) = 0;
  // The area drawing can reach: the whole client area, in its own coordinates.
  virtual QRect ClipRect() const = 0;
  // Fills `rect` with the brush.
  virtual void FillRect(const QRect& rect) = 0;
};

// A surface of its own image, drawn exactly as a window's surface draws, with
// nothing shown anywhere: what a pattern puts on screen, for analysis.
class TImageSurface final : public TDrawingSurface {
 public:
  // A black image of `size`.
  explicit TImageSurface(const QSize& size);

  void SetPenColor(TColor color) override { FPenColor = color; }
  void SetPenWidth(int width) override { FPenWidth = width; }
  void SetBrushColor(TColor color) override { FBrushColor = color; }
  void Ellipse(int x1, int y1, int x2, int y2) override;
  void Line(int x1, int y1, int x2, int y2) override;
  QRect ClipRect() const override { return FImage.rect(); }
  void FillRect(const QRect& rect) override;

  const QImage& Image() const { return FImage; }

 private:
  QImage FImage;
  TColor FPenColor = clBlack;
  int FPenWidth = 1;
  TColor FBrushColor = clBlack;
};

// The surface of a window: every primitive is painted into a retained image of the
// client area and that part of the window is repainted at once, so each figure shows
// the moment it is drawn. The window's child controls cover what lies under them.
//
// The image is the window's only content. A repaint that the surface did not ask for
// (the window system exposing or resizing the window, or anyone else asking for one)
// makes that area black, in the image as on screen: the window keeps no picture of
// its own beyond what is drawn until something covers it.
class TWindowSurface final : public TDrawingSurface {
 public:
  // `window` must outlive the surface and forward its paint and resize events.
  explicit TWindowSurface(QWidget& window);
  ~TWindowSurface() override;
  TWindowSurface(const TWindowSurface&) = delete;
  TWindowSurface& operator=(const TWindowSurface&) = delete;

  void SetPenColor(TColor color) override { FPenColor = color; }
  void SetPenWidth(int width) override { FPenWidth = width; }
  void SetBrushColor(TColor color) override { FBrushColor = color; }
  void Ellipse(int x1, int y1, int x2, int y2) override;
  void Line(int x1, int y1, int x2, int y2) override;
  QRect ClipRect() const override;
  void FillRect(const QRect& rect) override;

  TColor PenColor() const { return FPenColor; }
  int PenWidth() const { return FPenWidth; }
  TColor BrushColor() const { return FBrushColor; }

  // What the window's paintEvent hands over.
  void Paint(QPaintEvent& event);
  // What the window's resizeEvent hands over: the image takes the new client size;
  // the window system repaints the window, which makes it black.
  void Resize(const QSize& size);

  // The retained image of the client area (what the window shows outside its controls).
  const QImage& Image() const { return FImage; }

 private:
  class TExposureWatch;

  // Gives the image the window's present size, if it has another.
  void FollowWindow();
  // Repaints `rect` of the window from the image, now, leaving the child controls.
  void Present(const QRect& rect);

  QWidget& FWindow;
  std::unique_ptr<TExposureWatch> FExposureWatch;
  QImage FImage;
  TColor FPenColor = clBlack;
  int FPenWidth = 1;
  TColor FBrushColor = clBlack;
  QRegion FPresenting;  // the area being presented while Present runs, else empty
  QRegion FUncovered;   // the area of hidden controls, not yet repainted from the image
};
