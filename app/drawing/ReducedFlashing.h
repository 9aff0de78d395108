#pragma once

// The reduced-flashing mode of the patterns: the same figures, drawn in dim, soft
// colours with thinner pens and shown at a gentler pace. Every colour is kept below a
// tenth of the screen's white and away from saturated red, so that no change the
// patterns make, however large or fast, is a flash, and no stripes they draw are of
// high contrast (the analyzer in FlashAnalysis.h shows it for every pattern and speed).

#include "drawing/DrawingSurface.h"

namespace ReducedFlashing {
// The highest relative luminance of a colour drawn in this mode (white is 1).
inline constexpr double kLuminanceCeiling = 0.09;
// The largest share of red in a colour's linear light, R / (R + G + B).
inline constexpr double kRedShareCeiling = 0.70;
// The widest pen, in pixels.
inline constexpr int kWidestPen = 3;
// The shortest pause between frames, in milliseconds, at the fast end of the slider.
inline constexpr int kShortestPause = 40;
}  // namespace ReducedFlashing

// The colour drawn in place of `colour`: the same hue, made less red where it is a
// saturated red, then dimmed to kLuminanceCeiling where it is brighter. Black stays black.
TColor SofterColor(TColor colour);

// The pause drawn in place of a pattern's pause of `milliseconds`: twice as long, plus
// kShortestPause.
int GentlerPause(int milliseconds);

// The surface the patterns draw on: it hands everything to a target surface, either
// as it is (full patterns) or with softer colours and thinner pens (reduced flashing).
// Switching takes effect at once, for the pen and brush already set too.
class TReducedFlashingSurface final : public TDrawingSurface {
 public:
  // `target` is not owned and must outlive its use here.
  explicit TReducedFlashingSurface(TDrawingSurface* target) : FTarget(target) {}

  // The surface drawn on from now on; its pen and brush are what they are until set.
  void SetTarget(TDrawingSurface* target);
  TDrawingSurface* Target() const { return FTarget; }
  void SetReduced(bool reduced);
  bool Reduced() const { return FReduced; }

  void SetPenColor(TColor color) override;
  void SetPenWidth(int width) override;
  void SetBrushColor(TColor color) override;
  void Ellipse(int x1, int y1, int x2, int y2) override { FTarget->Ellipse(x1, y1, x2, y2); }
  void Line(int x1, int y1, int x2, int y2) override { FTarget->Line(x1, y1, x2, y2); }
  QRect ClipRect() const override { return FTarget->ClipRect(); }
  void FillRect(const QRect& rect) override { FTarget->FillRect(rect); }

 private:
  // Hands the pen and brush asked for to the target, in the current mode.
  void Reapply();

  TDrawingSurface* FTarget;
  bool FReduced = false;
  // What the patterns asked for, as they asked; unset until they do.
  bool FPenColorSet = false, FPenWidthSet = false, FBrushColorSet = false;
  TColor FPenColor = clBlack;
  int FPenWidth = 1;
  TColor FBrushColor = clBlack;
};
