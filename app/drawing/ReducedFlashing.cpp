#include "drawing/ReducedFlashing.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(int component) {
  double c = component / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Linear light to an sRGB component, rounded down so that nothing comes out brighter.
int Encoded(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return std::clamp(static_cast<int>(std::floor(c * 255.0)), 0, 255);
}

}  // namespace

TColor SofterColor(TColor colour) {
  double r = Linear(static_cast<int>(colour & 0xFF));
  double g = Linear(static_cast<int>((colour >> 8) & 0xFF));
  double b = Linear(static_cast<int>((colour >> 16) & 0xFF));
  double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  if (luminance <= 0) return clBlack;
  // Towards the grey of the same luminance until red is at most its share of the light:
  // the mixture keeps the luminance, so the hue stays as red as the ceiling allows.
  double sum = r + g + b;
  if (r / sum > ReducedFlashing::kRedShareCeiling) {
    double lo = 0, hi = 1;  // the share of the colour kept; 0 is the grey
    for (int i = 0; i < 40; ++i) {
      double k = (lo + hi) / 2;
      double mr = luminance + k * (r - luminance), mg = luminance + k * (g - luminance),
             mb = luminance + k * (b - luminance);
      (mr / (mr + mg + mb) > ReducedFlashing::kRedShareCeiling ? hi : lo) = k;
    }
    r = luminance + lo * (r - luminance);
    g = luminance + lo * (g - luminance);
    b = luminance + lo * (b - luminance);
  }
  double scale = std::min(1.0, ReducedFlashing::kLuminanceCeiling / luminance);
  return static_cast<TColor>(Encoded(r * scale)) | static_cast<TColor>(Encoded(g * scale)) << 8 |
         static_cast<TColor>(Encoded(b * scale)) << 16;
}

int GentlerPause(int milliseconds) { return ReducedFlashing::kShortestPause + 2 * std::max(milliseconds, 0); }

void TReducedFlashingSurface::SetTarget(TDrawingSurface* target) { FTarget = target; }

void TReducedFlashingSurface::SetReduced(bool reduced) {
  if (reduced == FReduced) return;
  FReduced = reduced;
  Reapply();
}

void TReducedFlashingSurface::SetPenColor(TColor color) {
  FPenColor = color;
  FPenColorSet = true;
  FTarget->SetPenColor(FReduced ? SofterColor(color) : color);
}

void TReducedFlashingSurface::SetPenWidth(int width) {
  FPenWidth = width;
  FPenWidthSet = true;
  FTarget->SetPenWidth(FReduced ? std::min(width, ReducedFlashing::kWidestPen) : width);
}

void TReducedFlashingSurface::SetBrushColor(TColor color) {
  FBrushColor = color;
  FBrushColorSet = true;
  FTarget->SetBrushColor(FReduced ? SofterColor(color) : color);
}

void TReducedFlashingSurface::Reapply() {
  if (FPenColorSet) SetPenColor(FPenColor);
  if (FPenWidthSet) SetPenWidth(FPenWidth);
  if (FBrushColorSet) SetBrushColor(FBrushColor);
}
