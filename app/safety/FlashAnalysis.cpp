/*
 * Measures how much of an animation flashes and how much of it is striped, by comparing successive
 * pictures pixel by pixel. TFlashAnalyzer keeps a copy of the last picture with its luminances and
 * stripe masks; AddPicture compares the next one with it, refreshes what changed and appends the
 * timed result to FPictures. CountFlashes turns such a series into a report, which WorstOf can
 * merge with others and Passes judges. Pictures must come in order of time, as both the comparison
 * and the one-second count depend on it.
 */
#include "safety/FlashAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// sRGB component (0..255) to linear light (0..1).
const std::array<double, 256>& LinearTable() {
  // Built once, on first use; afterwards a colour costs three lookups instead of three calls of
  // pow, which matters at millions of pixels a picture.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      double c = i / 255.0;
      t[static_cast<size_t>(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

struct TLinear {
  double R, G, B;
};

TLinear LinearOf(QRgb c) {
  const auto& t = LinearTable();
  return {t[static_cast<size_t>(qRed(c))], t[static_cast<size_t>(qGreen(c))], t[static_cast<size_t>(qBlue(c))]};
}

// The chromaticity (CIE 1976 u', v') of a colour; black, which has none, is taken as
// the white point of sRGB (D65).
void Chromaticity(QRgb c, double& u, double& v) {
  TLinear l = LinearOf(c);
  double x = 0.4124 * l.R + 0.3576 * l.G + 0.1805 * l.B;
  double y = 0.2126 * l.R + 0.7152 * l.G + 0.0722 * l.B;
  double z = 0.0193 * l.R + 0.1192 * l.G + 0.9505 * l.B;
  double d = x + 15 * y + 3 * z;
  // Keeps black from dividing zero by zero. The faintest other colours stay well clear of the
  // limit: a single component of 1 already gives a `d` of about 0.001.
  if (d < 1e-9) {
    u = 0.1978;
    v = 0.4683;
    return;
  }
  u = 4 * x / d;
  v = 9 * y / d;
}

// Runs from 0 for a colour without red to 1 for pure red; any grey gives a third. Black has no
// light to share out and gives 0.
double RedRatio(QRgb c) {
  TLinear l = LinearOf(c);
  double sum = l.R + l.G + l.B;
  return sum > 0 ? l.R / sum : 0.0;
}

// Separate bits, since one pixel can change in luminance and in redness at the same time.
// Transitions sets at most one of the first two and at most one of the last two.
enum : uint8_t { kBrighter = 1, kDarker = 2, kTowardRed = 4, kAwayFromRed = 8 };

// The transitions a pixel makes from `a` to `b`, as the bits above.
uint8_t Transitions(QRgb a, QRgb b) {
  uint8_t bits = 0;
  double la = RelativeLuminance(a);
  double lb = RelativeLuminance(b);
  // The step alone is not enough: the darker of the two colours must also lie below the limit, so
  // a change between two bright colours sets no bit.
  if (std::abs(lb - la) >= FlashLimits::kLuminanceStep && std::min(la, lb) < FlashLimits::kDarkerBelow)
    bits |= lb > la ? kBrighter : kDarker;
  bool redA = IsSaturatedRed(a);
  bool redB = IsSaturatedRed(b);
  if (redA || redB) {
    double ua, va, ub, vb;
    Chromaticity(a, ua, va);
    Chromaticity(b, ub, vb);
    if (std::hypot(ub - ua, vb - va) > FlashLimits::kRedChromaticityStep) {
      // When both colours are saturated reds, the one with the larger red ratio is the redder end.
      // Otherwise just one of them is red, and the change is toward red exactly when that one is
      // `b`.
      bool toward = redA && redB ? RedRatio(b) > RedRatio(a) : redB;
      bits |= toward ? kTowardRed : kAwayFromRed;
    }
  }
  return bits;
}

QImage AsRgb32(const QImage& image) {
  return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

// Valid for 32-bit pictures alone, hence the AsRgb32 calls before it. constScanLine reads without
// detaching, so a shared picture is not copied.
const QRgb* Row(const QImage& image, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y)); }

// The smallest rectangle holding every pixel that differs between two pictures of the
// same size (RGB32); empty when they are the same.
QRect ChangedArea(const QImage& a, const QImage& b) {
  const int w = a.width();
  int left = w, right = -1, top = -1, bottom = -1;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* ra = Row(a, y);
    const QRgb* rb = Row(b, y);
    // Skips equal rows quickly, and also guarantees a differing pixel in the rows that go on,
    // without which the two searches below would run off the row's ends.
    if (std::memcmp(ra, rb, static_cast<size_t>(w) * sizeof(QRgb)) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    int l = 0;
    while (ra[l] == rb[l]) ++l;
    int r = w - 1;
    while (ra[r] == rb[r]) --r;
    left = std::min(left, l);
    right = std::max(right, r);
  }
  if (top < 0) return QRect();
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The largest number of marked pixels in any field-sized window that lies wholly on a
// screen of `screen`, where only pixels of `area` can be marked (`marks` holds them row
// by row), divided by the field's area.
double LargestFieldShare(const std::vector<uint8_t>& marks, uint8_t bit, const QRect& area, const QSize& screen,
                         const QSize& field) {
  const int w = area.width();
  const int h = area.height();
  // Sums over the area's rectangles from its corner: sums[(y) * (w + 1) + x].
  std::vector<int32_t> sums(static_cast<size_t>(w + 1) * static_cast<size_t>(h + 1), 0);
  // at(x, y) counts the marked pixels in the area's first x columns and first y rows. Row 0 and
  // column 0 stay zero, so windows touching the area's edge need no special case.
  auto at = [&](int x, int y) -> int32_t& { return sums[static_cast<size_t>(y) * static_cast<size_t>(w + 1) + static_cast<size_t>(x)]; };
  for (int y = 0; y < h; ++y) {
    int32_t rowSum = 0;
    const uint8_t* m = &marks[static_cast<size_t>(y) * static_cast<size_t>(w)];
    for (int x = 0; x < w; ++x) {
      rowSum += (m[x] & bit) ? 1 : 0;
      at(x + 1, y + 1) = at(x + 1, y) + rowSum;
    }
  }
  if (at(w, h) == 0) return 0.0;
  const int fw = field.width();
  const int fh = field.height();
  // Tries just the windows that touch the area and stay on the screen. With a field 341 wide and
  // an area starting at column 500, the first window starts at 160 and ends on column 500 itself.
  const int xFirst = std::max(0, area.left() - fw + 1), xLast = std::min(screen.width() - fw, area.right());
  const int yFirst = std::max(0, area.top() - fh + 1), yLast = std::min(screen.height() - fh, area.bottom());
  int32_t best = 0;
  for (int y0 = yFirst; y0 <= yLast; ++y0) {
    // The window is clipped to the area, because pixels outside it are unmarked and have no sums.
    int iy0 = std::max(y0, area.top()) - area.top();
    int iy1 = std::min(y0 + fh, area.top() + h) - area.top();
    for (int x0 = xFirst; x0 <= xLast; ++x0) {
      int ix0 = std::max(x0, area.left()) - area.left();
      int ix1 = std::min(x0 + fw, area.left() + w) - area.left();
      // Four lookups give the count for a window of any size: the corner left of and above it is
      // subtracted twice, so it is added back once.
      int32_t count = at(ix1, iy1) - at(ix0, iy1) - at(ix1, iy0) + at(ix0, iy0);
      best = std::max(best, count);
    }
  }
  // Divides by the whole field even where the window was clipped, so a small changed area gives a
  // small share.
  return static_cast<double>(best) / (static_cast<double>(fw) * fh);
}

// Compares `area` of two RGB32 pictures of the same size.
TPictureChange CompareArea(const QImage& before, const QImage& after, const QRect& area) {
  TPictureChange change;
  if (area.isEmpty()) return change;
  const int w = area.width();
  std::vector<uint8_t> marks(static_cast<size_t>(w) * static_cast<size_t>(area.height()), 0);
  // Collects the kinds of change seen anywhere, so that the costly field search below runs just
  // for those.
  uint8_t present = 0;
  // Pictures have few colours: the last pair's answer is usually the next one's.
  QRgb lastA = 0, lastB = 0;
  uint8_t lastBits = 0;
  bool haveLast = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const QRgb* ra = Row(before, y);
    const QRgb* rb = Row(after, y);
    uint8_t* m = &marks[static_cast<size_t>(y - area.top()) * static_cast<size_t>(w)];
    for (int x = area.left(); x <= area.right(); ++x) {
      // RGB32 leaves the top byte unused; forcing it to one value keeps differences there from
      // counting as a change of colour.
      QRgb a = ra[x] | 0xFF000000u;
      QRgb b = rb[x] | 0xFF000000u;
      if (a == b) continue;
      if (!haveLast || a != lastA || b != lastB) {
        lastA = a;
        lastB = b;
        lastBits = Transitions(a, b);
        haveLast = true;
      }
      m[x - area.left()] = lastBits;
      present |= lastBits;
    }
  }
  const QSize screen = after.size();
  const QSize field = FieldSize(screen);
  if (present & kBrighter) change.Brighter = LargestFieldShare(marks, kBrighter, area, screen, field);
  if (present & kDarker) change.Darker = LargestFieldShare(marks, kDarker, area, screen, field);
  if (present & kTowardRed) change.TowardRed = LargestFieldShare(marks, kTowardRed, area, screen, field);
  if (present & kAwayFromRed) change.AwayFromRed = LargestFieldShare(marks, kAwayFromRed, area, screen, field);
  return change;
}

// Fills `luminance` (the picture's size, row by row) over `area` from the picture.
void FillLuminance(const QImage& picture, const QRect& area, std::vector<float>& luminance) {
  // Rows and columns are indexed from the picture's corner, not the area's, so `luminance` must
  // already have the full picture's size.
  const size_t w = static_cast<size_t>(picture.width());
  QRgb last = 0;
  float lastL = 0;
  bool haveLast = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const QRgb* row = Row(picture, y);
    float* out = &luminance[static_cast<size_t>(y) * w];
    for (int x = area.left(); x <= area.right(); ++x) {
      QRgb c = row[x] | 0xFF000000u;
      if (!haveLast || c != last) {
        last = c;
        lastL = static_cast<float>(RelativeLuminance(c));
        haveLast = true;
      }
      out[x] = lastL;
    }
  }
}

// Marks in `mask` (one byte per pixel, `stride` apart, `count` long) where a line of
// luminances has regular stripes; clears the rest of the line.
void MarkStripes(const float* luminance, size_t stride, int count, uint8_t* mask, std::vector<int>& edges) {
  for (int i = 0; i < count; ++i) mask[static_cast<size_t>(i) * stride] = 0;
  // Edges: a position where the luminance steps up (+) or down (-) by a transition.
  edges.clear();
  // An edge is stored as its position, with the sign giving its direction. Starting at 1 keeps
  // position 0 out, where a sign could not be told.
  for (int i = 1; i < count; ++i) {
    float a = luminance[static_cast<size_t>(i - 1) * stride];
    float b = luminance[static_cast<size_t>(i) * stride];
    if (std::abs(b - a) >= FlashLimits::kLuminanceStep && std::min(a, b) < FlashLimits::kDarkerBelow)
      edges.push_back(b > a ? i : -i);
  }
  auto position = [&](size_t k) { return std::abs(edges[k]); };
  auto close = [&](size_t first, size_t last) {
    // Each pair of edges bounds one bar, light or dark, with its opposite beside it.
    size_t pairs = (last - first + 1) / 2;
    // Ten edges make five pairs, nine make four with one edge left over. Runs with too few pairs
    // stay cleared.
    if (pairs < static_cast<size_t>(FlashLimits::kStripePairs)) return;
    for (int i = position(first); i < position(last); ++i) mask[static_cast<size_t>(i) * stride] = 1;
  };
  size_t start = 0;
  for (size_t k = 1; k < edges.size(); ++k) {
    // Two steps in the same direction do not bound alternating bars, so the run ends at the
    // earlier edge and a new one starts here.
    if ((edges[k] > 0) == (edges[k - 1] > 0)) {
      close(start, k - 1);
      start = k;
      continue;
    }
    if (k - start >= 2) {
      // The distance between edges two apart is one light bar plus one dark bar, so bars of
      // unequal width still count as regular if the pair repeats.
      double pair = position(k) - position(k - 2);
      double first = position(start + 2) - position(start);
      // Each pair is held against the run's first one, not its neighbour, so spacing cannot drift
      // without end. With a first pair of 20 pixels, 14 to 30 are accepted, while 13 and 31 end
      // the run.
      if (pair > 1.5 * first || pair * 1.5 < first) {
        close(start, k - 1);
        // The new run starts one edge back, so that the bar between the last two edges belongs to
        // it.
        start = k - 1;
      }
    }
  }
  // The last run meets no break in the loop and has to be closed here.
  if (!edges.empty()) close(start, edges.size() - 1);
}

double CoveredShare(const std::vector<uint8_t>& rows, const std::vector<uint8_t>& columns) {
  size_t covered = 0;
  // Mask bytes are 0 or 1, so a pixel striped both ways adds one, not two. Both masks must have
  // the same length.
  for (size_t i = 0; i < rows.size(); ++i) covered += (rows[i] | columns[i]);
  return rows.empty() ? 0.0 : static_cast<double>(covered) / static_cast<double>(rows.size());
}

}  // namespace

QSize FieldSize(const QSize& screen) {
  // Scales a 341 by 256 field on a 1024 by 768 screen, each axis on its own: 1920 by 1080 gives
  // 639 by 360. The clamp keeps the field at least one pixel, so that it can be divided by, and
  // within any screen that is not empty.
  int w = static_cast<int>(std::lround(341.0 * screen.width() / 1024.0));
  int h = static_cast<int>(std::lround(256.0 * screen.height() / 768.0));
  return QSize(std::clamp(w, 1, std::max(1, screen.width())), std::clamp(h, 1, std::max(1, screen.height())));
}

double RelativeLuminance(QRgb colour) {
  TLinear l = LinearOf(colour);
  return 0.2126 * l.R + 0.7152 * l.G + 0.0722 * l.B;
}

bool IsSaturatedRed(QRgb colour) { return RedRatio(colour) >= FlashLimits::kRedRatio; }

bool TFlashReport::Passes() const {
  // Values equal to a limit pass. The flash areas are not judged here, as CountFlashes has already
  // applied the area threshold when counting.
  return GeneralFlashes <= FlashLimits::kFlashesPerSecond && RedFlashes <= FlashLimits::kFlashesPerSecond &&
         LargestStripeShare <= FlashLimits::kStripeShare;
}

TFlashReport WorstOf(const TFlashReport& a, const TFlashReport& b) {
  TFlashReport worst;
  worst.GeneralFlashes = std::max(a.GeneralFlashes, b.GeneralFlashes);
  worst.RedFlashes = std::max(a.RedFlashes, b.RedFlashes);
  worst.LargestShare = std::max(a.LargestShare, b.LargestShare);
  worst.LargestRedShare = std::max(a.LargestRedShare, b.LargestRedShare);
  worst.LargestStripeShare = std::max(a.LargestStripeShare, b.LargestStripeShare);
  return worst;
}

TFlashReport CountFlashes(const std::vector<TTimedPicture>& pictures) {
  TFlashReport report;
  // The most flashes in any one second of a series of transitions given as the times
  // and directions (true: rising) that cross the area threshold.
  auto most = [&](auto rising, auto falling) {
    std::vector<double> counted;  // times of the transitions that count
    int last = 0;                 // direction of the last counted one: +1, -1, 0 for none
    for (const TTimedPicture& p : pictures) {
      bool up = rising(p.Change) >= FlashLimits::kFieldShare;
      bool down = falling(p.Change) >= FlashLimits::kFieldShare;
      // Both at once: the one opposite to the last counts first, then the other.
      if (up && down) {
        // Both directions are entered at the same time. `last` stays as it was: after a rise, the
        // fall counts first and the rise second, which ends on a rise again.
        counted.push_back(p.TimeMs);
        counted.push_back(p.TimeMs);
        if (last == 0) last = -1;
        continue;
      }
      int direction = up ? 1 : down ? -1 : 0;
      // Further steps in the direction already counted add nothing, so the counted transitions
      // alternate: up, up, down makes two, timed at the first up and the down.
      if (direction == 0 || direction == last) continue;
      counted.push_back(p.TimeMs);
      last = direction;
    }
    size_t best = 0;
    size_t first = 0;
    // Slides a window over the times, which must not decrease. Transitions exactly 1000 ms apart
    // fall in different seconds: at 0, 250, 500, 750 and 1000 ms, no window holds more than four.
    for (size_t k = 0; k < counted.size(); ++k) {
      while (counted[k] - counted[first] >= 1000.0) ++first;
      best = std::max(best, k - first + 1);
    }
    // A flash is a pair of opposing transitions, so seven make three flashes and a lone one makes
    // none.
    return static_cast<int>(best / 2);
  };
  report.GeneralFlashes = most([](const TPictureChange& c) { return c.Brighter; },
                               [](const TPictureChange& c) { return c.Darker; });
  report.RedFlashes = most([](const TPictureChange& c) { return c.TowardRed; },
                           [](const TPictureChange& c) { return c.AwayFromRed; });
  for (const TTimedPicture& p : pictures) {
    report.LargestShare = std::max({report.LargestShare, p.Change.Brighter, p.Change.Darker});
    report.LargestRedShare = std::max({report.LargestRedShare, p.Change.TowardRed, p.Change.AwayFromRed});
    report.LargestStripeShare = std::max(report.LargestStripeShare, p.StripeShare);
  }
  return report;
}

TPictureChange ComparePictures(const QImage& before, const QImage& after) {
  // Pictures of different sizes cannot be matched pixel by pixel and count as unchanged.
  if (before.size() != after.size()) return TPictureChange{};
  QImage a = AsRgb32(before);
  QImage b = AsRgb32(after);
  return CompareArea(a, b, ChangedArea(a, b));
}

double StripeShare(const QImage& picture) {
  if (picture.isNull()) return 0.0;
  QImage p = AsRgb32(picture);
  const int w = p.width();
  const int h = p.height();
  std::vector<float> luminance(static_cast<size_t>(w) * static_cast<size_t>(h));
  FillLuminance(p, p.rect(), luminance);
  std::vector<uint8_t> rows(luminance.size()), columns(luminance.size());
  std::vector<int> edges;
  for (int y = 0; y < h; ++y)
    MarkStripes(&luminance[static_cast<size_t>(y) * static_cast<size_t>(w)], 1, w,
                &rows[static_cast<size_t>(y) * static_cast<size_t>(w)], edges);
  for (int x = 0; x < w; ++x)
    MarkStripes(&luminance[static_cast<size_t>(x)], static_cast<size_t>(w), h, &columns[static_cast<size_t>(x)], edges);
  return CoveredShare(rows, columns);
}

// The deep copy matters because AddPicture writes into FPicture later, and the caller's picture
// and its buffer must not be tied to that.
TFlashAnalyzer::TFlashAnalyzer(const QImage& first) : FPicture(AsRgb32(first).copy()) {
  const size_t n = static_cast<size_t>(FPicture.width()) * static_cast<size_t>(FPicture.height());
  FLuminance.assign(n, 0.0f);
  FRowStripes.assign(n, 0);
  FColumnStripes.assign(n, 0);
  if (n == 0) return;
  UpdateLuminance(FPicture.rect());
  UpdateStripes(FPicture.rect());
}

void TFlashAnalyzer::AddPicture(const QImage& picture, double timeMs) {
  TTimedPicture timed;
  timed.TimeMs = timeMs;
  QImage next = AsRgb32(picture);
  // A picture that cannot be compared is still entered at its time, with no change and the
  // previous stripe share; FPicture stays the one to compare with next.
  if (next.size() != FPicture.size() || FPicture.isNull()) {
    timed.StripeShare = FStripeShare;
    FPictures.push_back(timed);
    return;
  }
  QRect area = ChangedArea(FPicture, next);
  if (!area.isEmpty()) {
    // Has to come before the copying below, while FPicture still holds the previous picture.
    timed.Change = CompareArea(FPicture, next, area);
    const size_t bytes = static_cast<size_t>(area.width()) * sizeof(QRgb);
    for (int y = area.top(); y <= area.bottom(); ++y)
      std::memcpy(reinterpret_cast<QRgb*>(FPicture.scanLine(y)) + area.left(), Row(next, y) + area.left(), bytes);
    // Luminances first: the stripe search reads them, and would otherwise mark the old picture.
    UpdateLuminance(area);
    UpdateStripes(area);
  }
  timed.StripeShare = FStripeShare;
  FPictures.push_back(timed);
}

void TFlashAnalyzer::UpdateLuminance(const QRect& area) { FillLuminance(FPicture, area, FLuminance); }

void TFlashAnalyzer::UpdateStripes(const QRect& area) {
  // Stripes along a row or a column change only where the row or column changed.
  const int w = FPicture.width();
  const int h = FPicture.height();
  std::vector<int> edges;
  // Touched rows and columns are searched over their full length, since a change inside the area
  // can complete or break a run of stripes reaching far outside it.
  for (int y = area.top(); y <= area.bottom(); ++y)
    MarkStripes(&FLuminance[static_cast<size_t>(y) * static_cast<size_t>(w)], 1, w,
                &FRowStripes[static_cast<size_t>(y) * static_cast<size_t>(w)], edges);
  for (int x = area.left(); x <= area.right(); ++x)
    MarkStripes(&FLuminance[static_cast<size_t>(x)], static_cast<size_t>(w), h, &FColumnStripes[static_cast<size_t>(x)],
                edges);
  // Counted afresh over the whole masks, as the share is of the picture and not of the changed
  // area.
  FStripeShare = CoveredShare(FRowStripes, FColumnStripes);
}
