#pragma once

// The flash analyzer: what a sequence of pictures, each on screen from its own time
// on, asks of a viewer who is sensitive to flashing light. It measures general
// flashes and red flashes against the "three flashes or below threshold" limits for
// web content, and regular stripe patterns against broadcasters' guidance on
// patterns. It is a pure function of the pictures and their times: nothing here
// knows where the pictures come from.
//
// Colours are taken as sRGB on a display whose white is the maximum luminance.

#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>

namespace FlashLimits {
// A transition is a change of relative luminance (0..1) by at least this much...
inline constexpr double kLuminanceStep = 0.10;
// ...with the darker of the two states below this.
inline constexpr double kDarkerBelow = 0.80;
// A saturated red has R / (R + G + B) at least this (linear R, G, B)...
inline constexpr double kRedRatio = 0.80;
// ...and a red transition moves the chromaticity (CIE 1976 u'v') more than this.
inline constexpr double kRedChromaticityStep = 0.20;
// A flash counts when its transitions cover at least this share of one 10-degree field.
inline constexpr double kFieldShare = 0.25;
// The most flashes allowed in any one second.
inline constexpr int kFlashesPerSecond = 3;
// Stripes are regular when they have at least this many light and dark pairs.
inline constexpr int kStripePairs = 6;
// The most of the screen that high-contrast regular stripes may cover.
inline constexpr double kStripeShare = 0.25;
}  // namespace FlashLimits

// The 10-degree visual field on a screen of `screen` pixels: 341 x 256 on a 1024 x 768
// screen, scaled to the screen's size (at least 1 x 1, at most the screen).
QSize FieldSize(const QSize& screen);

// Relative luminance (0..1) of an sRGB colour.
double RelativeLuminance(QRgb colour);
// Whether an sRGB colour is a saturated red.
bool IsSaturatedRed(QRgb colour);

// What changes between two consecutive pictures: for each kind of transition, the
// largest share (0..1) of any one 10-degree field that makes it.
struct TPictureChange {
  double Brighter = 0;     // relative luminance rises by a transition
  double Darker = 0;       // relative luminance falls by a transition
  double TowardRed = 0;    // a red transition into a saturated red
  double AwayFromRed = 0;  // a red transition out of a saturated red
};

// One picture of a sequence: how it differs from the one before, the share (0..1)
// of it that regular high-contrast stripes cover, and the time in milliseconds from
// which it is on screen.
struct TTimedPicture {
  TPictureChange Change;
  double StripeShare = 0;
  double TimeMs = 0;
};

// What a sequence of pictures does, measured against FlashLimits.
struct TFlashReport {
  int GeneralFlashes = 0;       // the most general flashes in any one-second window
  int RedFlashes = 0;           // the most red flashes in any one-second window
  double LargestShare = 0;      // the largest share of a field in one general transition
  double LargestRedShare = 0;   // the same for red transitions
  double LargestStripeShare = 0;  // the largest share of a picture covered by stripes
  // Whether every measure is within its limit.
  bool Passes() const;
};

// The worst of two reports, measure by measure: the most flashes, the largest shares.
// It passes only when both pass.
TFlashReport WorstOf(const TFlashReport& a, const TFlashReport& b);

// Counts the flashes of a sequence of pictures, in order of time. A transition counts
// when it covers kFieldShare of some field; a flash is a pair of opposing transitions,
// so only a transition opposite to the last counted one counts. A picture that
// brightens one field and darkens another counts both ways (the worst case).
TFlashReport CountFlashes(const std::vector<TTimedPicture>& pictures);

// Compares two pictures of the same size (any format; converted to RGB32 if needed).
TPictureChange ComparePictures(const QImage& before, const QImage& after);

// The share (0..1) of `picture` covered by regular stripes: along a row or a column,
// at least kStripePairs pairs of light and dark bars whose edges change the relative
// luminance by a transition's step, each pair within a factor of 1.5 of the first
// pair's width.
double StripeShare(const QImage& picture);

// Takes pictures one at a time, in order of time, and keeps what the counting needs.
// It works on the part of each picture that changed, so a sequence of small changes
// on a large screen costs little; the results are those of ComparePictures and
// StripeShare on the whole pictures.
class TFlashAnalyzer {
 public:
  // `first` is on screen before the sequence begins (black, for a window just cleared).
  explicit TFlashAnalyzer(const QImage& first);

  // The next picture, of the first picture's size, on screen from `timeMs` on.
  void AddPicture(const QImage& picture, double timeMs);

  // Every picture added so far, with its measures.
  const std::vector<TTimedPicture>& Pictures() const { return FPictures; }
  TFlashReport Report() const { return CountFlashes(FPictures); }

 private:
  void UpdateLuminance(const QRect& area);
  void UpdateStripes(const QRect& area);

  QImage FPicture;                  // the last picture, RGB32
  std::vector<float> FLuminance;    // its relative luminance, row by row
  std::vector<uint8_t> FRowStripes; // 1 where a row's stripes cover a pixel
  std::vector<uint8_t> FColumnStripes;
  double FStripeShare = 0;
  std::vector<TTimedPicture> FPictures;
};
