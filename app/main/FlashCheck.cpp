// somnivex-flashcheck: runs each pattern through the main window's real animation code
// at each speed, on each screen size, in each mode, and reports what the flash
// analyzer finds. Nothing is shown: the window draws into pictures in memory.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QRegularExpression>

#include "SomnivexVersion.h"
#include "drawing/PatternFrames.h"
#include "window/Unit1.h"

namespace {

// The ranges and defaults quoted here are written out again in TOptions, ParseOptions and the
// timing set-up in main, so a change in one place has to be made in the other.
const char* const kUsage =
    "Usage: somnivex-flashcheck [OPTIONS]\n"
    "Runs Somnivex's patterns through the program's own animation code and measures\n"
    "the flashing and the stripes they put on screen: the most general and red flashes\n"
    "in any one second (at most 3 pass), the largest share of a 10-degree field that one\n"
    "transition covers (a flash counts from 25 %), and the largest share of the screen\n"
    "that high-contrast regular stripes cover (at most 25 % passes).\n"
    "\n"
    "  --pattern NAME   rured-uzo, zorad-7 or d-izozid (repeatable; default all three)\n"
    "  --size WxH       screen size in pixels (repeatable; default 1920x1080, 1280x1024, 800x600)\n"
    "  --speed N        slider position 0..20 (repeatable; default every position)\n"
    "  --mode MODE      reduced, full or both (default both)\n"
    "  --frames N       frames taken per run, 10..100000 (default 200)\n"
    "  --refresh HZ     the display's refresh rate, 1..1000: frames that come faster\n"
    "                   are seen together, as one picture (repeatable)\n"
    "  --frame-floor MS the least time a frame takes, pause and drawing, 0..1000\n"
    "                   (repeatable)\n"
    "  --per-speed      one line per speed, not one per pattern, size and mode\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Each run is measured at every refresh rate given with every frame floor given,\n"
    "and the worst of each measure is reported, with the refresh rate and frame floor\n"
    "at which one transition covers the largest share of a field. With neither\n"
    "option: 60, 75, 90, 100, 120 and 144 Hz, each with floors of 1, 2, 3, 4 and\n"
    "17 ms (a frame of a refresh period or longer is shown on its own); with only one\n"
    "of them, the other is 60 Hz or 1 ms.\n"
    "\n"
    "Exit status: 0 when every reduced-flashing run passes, 1 when one fails, 2 for a\n"
    "usage error. Full-pattern runs are reported, not judged.\n";

// Being noreturn lets callers go on as if the value were good: the value lambda needs no return
// after it, and the checks in ParseOptions can dereference their optionals straight away. Status 2
// keeps a bad command line apart from a failed run, which ends with 1.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "somnivex-flashcheck: %s\n(somnivex-flashcheck --help lists the options)\n", message.c_str());
  std::exit(2);
}

// Both bounds are allowed values. Text that is no number, or that overflows an int, clears `ok`
// and gives nullopt just as an out-of-range number does: with 0..20, "20" gives 20, while "21" and
// "fast" give nothing.
std::optional<int> Whole(const QString& text, int lo, int hi) {
  bool ok = false;
  int n = text.toInt(&ok);
  if (!ok || n < lo || n > hi) return std::nullopt;
  return n;
}

// An empty list stands for an option that was not given. ParseOptions fills the empty pattern,
// size, speed and mode lists, but leaves RefreshHz and FrameFloorMs empty, because their defaults
// depend on whether the other one was given; main settles those.
struct TOptions {
  std::vector<TAnimation> Patterns;
  std::vector<QSize> Sizes;
  std::vector<int> Speeds;
  std::vector<bool> Modes;  // true: reduced flashing
  int Frames = 200;
  std::vector<double> RefreshHz;
  std::vector<double> FrameFloorMs;
  bool PerSpeed = false;
};

TOptions ParseOptions(const QStringList& args) {
  // Options take effect in order, starting after the program's name. Repeatable ones append, so a
  // value given twice is run and reported twice.
  TOptions o;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    // Moves `i` on to the value, so that the loop's own increment then steps past it. `a` was
    // bound before that and still names the option, which the error messages rely on.
    auto value = [&]() -> QString {
      if (i + 1 >= args.size()) UsageError(a.toStdString() + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("somnivex-flashcheck %s\n", kSomnivexVersion);
      std::exit(0);
    } else if (a == "--pattern") {
      QString v = value().toLower();
      if (v == "rured-uzo") o.Patterns.push_back(TAnimation::anRuredUzo);
      else if (v == "zorad-7") o.Patterns.push_back(TAnimation::anZoradSeven);
      else if (v == "d-izozid") o.Patterns.push_back(TAnimation::anDIzozid);
      else UsageError("unknown pattern '" + v.toStdString() + "' (rured-uzo, zorad-7 or d-izozid)");
    } else if (a == "--size") {
      QString v = value();
      // The pattern settles the shape and Whole the range: "99999x600" matches here but is refused
      // for its width. Without a match both optionals stay empty, so the one check below covers
      // either failure.
      auto m = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(v);
      std::optional<int> w, h;
      if (m.hasMatch()) {
        w = Whole(m.captured(1), 64, 16384);
        h = Whole(m.captured(2), 64, 16384);
      }
      if (!w || !h) UsageError("bad size '" + v.toStdString() + "' (WIDTHxHEIGHT, each 64..16384)");
      o.Sizes.emplace_back(w.value(), h.value());
    } else if (a == "--speed") {
      QString v = value();
      std::optional<int> n = Whole(v, 0, 20);
      if (!n) UsageError("bad speed '" + v.toStdString() + "' (0..20)");
      o.Speeds.push_back(*n);
    } else if (a == "--mode") {
      QString v = value();
      // Assigned, not appended, so the last --mode wins. With both modes, the reduced rows come
      // before the full ones.
      if (v == "reduced") o.Modes = {true};
      else if (v == "full") o.Modes = {false};
      else if (v == "both") o.Modes = {true, false};
      else UsageError("bad mode '" + v.toStdString() + "' (reduced, full or both)");
    } else if (a == "--frames") {
      QString v = value();
      std::optional<int> n = Whole(v, 10, 100000);
      if (!n) UsageError("bad frame count '" + v.toStdString() + "' (10..100000)");
      o.Frames = *n;
    } else if (a == "--refresh") {
      QString v = value();
      std::optional<int> n = Whole(v, 1, 1000);
      if (!n) UsageError("bad refresh rate '" + v.toStdString() + "' (1..1000)");
      o.RefreshHz.push_back(*n);
    } else if (a == "--frame-floor") {
      QString v = value();
      std::optional<int> n = Whole(v, 0, 1000);
      if (!n) UsageError("bad frame floor '" + v.toStdString() + "' (0..1000 milliseconds)");
      o.FrameFloorMs.push_back(*n);
    } else if (a == "--per-speed") {
      o.PerSpeed = true;
    } else {
      UsageError("unknown option '" + a.toStdString() + "'");
    }
  }
  // Defaults go in after the loop, so that naming a single pattern, size or speed replaces the
  // whole default list instead of adding to it.
  if (o.Patterns.empty()) o.Patterns.assign(kAnimations.begin(), kAnimations.end());
  if (o.Sizes.empty()) o.Sizes = {QSize(1920, 1080), QSize(1280, 1024), QSize(800, 600)};
  if (o.Speeds.empty())
    for (int p = 0; p <= 20; ++p) o.Speeds.push_back(p);
  if (o.Modes.empty()) o.Modes = {true, false};
  return o;
}

std::string Percent(double share) {
  char text[32];
  // Rounded for display, while the verdict uses the exact share: 0.2504 prints as "25.0 %" though
  // it is above a quarter.
  std::snprintf(text, sizeof text, "%.1f %%", share * 100.0);
  return text;
}

// A display and frame time: "90 Hz, 1 ms"; "-" where nothing flashes at all.
std::string TimingText(const TDisplayTiming& timing, double share) {
  // With a share of zero no timing was worse than another, so naming one would mislead.
  if (share <= 0) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%g Hz, %g ms", timing.RefreshHz, timing.FrameFloorMs);
  return text;
}

// The speeds of `reports` that fail, as ranges: "0-7, 9".
std::string FailingSpeeds(const std::vector<TSpeedReport>& reports) {
  std::string out;
  size_t k = 0;
  while (k < reports.size()) {
    if (reports[k].Report.Passes()) {
      ++k;
      continue;
    }
    size_t end = k;
    // A range grows while the next report also fails and its speed is exactly one higher. Failures
    // at 0 to 7 and 9 give "0-7, 9"; speeds asked for as 5 then 3 stay "5, 3", since the reports
    // are taken in the order given.
    while (end + 1 < reports.size() && !reports[end + 1].Report.Passes() &&
           reports[end + 1].Speed == reports[end].Speed + 1)
      ++end;
    if (!out.empty()) out.append(", ");
    out.append(std::to_string(reports[k].Speed));
    if (end > k) out.append("-").append(std::to_string(reports[end].Speed));
    k = end + 1;
  }
  return out.empty() ? "none" : out;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before the application object is made, as Qt picks its platform plugin there. A
  // platform already named in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Taken from Qt and not from argv, so options that Qt handles itself are already gone from the
  // list.
  TOptions options = ParseOptions(QApplication::arguments());
  std::vector<TDisplayTiming> timings;
  if (options.RefreshHz.empty() && options.FrameFloorMs.empty()) {
    timings = DisplaySweep();
  } else {
    // A default-made timing supplies whichever of the two lists was not given, so that a lone
    // --refresh is swept with one floor, and a lone --frame-floor at one rate.
    const TDisplayTiming one;
    if (options.RefreshHz.empty()) options.RefreshHz = {one.RefreshHz};
    if (options.FrameFloorMs.empty()) options.FrameFloorMs = {one.FrameFloorMs};
    timings = DisplaySweep(options.RefreshHz, options.FrameFloorMs);
  }

  Tfm1 window;
  bool reducedFailed = false;
  if (options.PerSpeed)
    std::puts("| Pattern | Screen | Mode | Speed | Pause (ms) | General flashes/s | Red flashes/s | "
              "Largest flashing share | Stripes | Largest share at | Result |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|");
  else
    std::puts("| Pattern | Screen | Mode | General flashes/s (most) | Red flashes/s (most) | "
              "Largest flashing share | Stripes | Largest share at | Speeds that fail |\n"
              "|---|---|---|---|---|---|---|---|---|");
  for (TAnimation pattern : options.Patterns) {
    for (const QSize& size : options.Sizes) {
      for (bool reduced : options.Modes) {
        window.SetReducedFlashing(reduced);
        std::vector<TSpeedReport> reports =
            CheckPattern(window, pattern, size, options.Speeds, options.Frames, timings);
        const char* mode = reduced ? "reduced" : "full";
        std::string screen = std::to_string(size.width()) + "x" + std::to_string(size.height());
        // Gathers the maximum of each measure separately, so the figures in one summary row may
        // come from different speeds.
        TFlashReport worst;
        TDisplayTiming worstTiming = timings.front();
        // Below any real share, so the first report replaces the placeholder timing even when its
        // own share is 0.
        double worstShare = -1;
        for (const TSpeedReport& r : reports) {
          const TFlashReport& f = r.Report;
          // Full-pattern failures show in the table but leave the exit status alone. This stands
          // before the per-speed `continue` below, so both table forms end with the same status.
          if (reduced && !f.Passes()) reducedFailed = true;
          worst = WorstOf(worst, f);
          const double share = std::max(f.LargestShare, f.LargestRedShare);
          // On a tie the earlier speed keeps its timing.
          if (share > worstShare) {
            worstShare = share;
            worstTiming = r.WorstTiming;
          }
          if (!options.PerSpeed) continue;
          std::string pause = std::to_string(r.ShortestPauseMs);
          // A run whose pauses vary shows both ends, such as "40-46"; a steady one shows a single
          // number.
          if (r.LongestPauseMs != r.ShortestPauseMs) pause.append("-").append(std::to_string(r.LongestPauseMs));
          std::printf("| %s | %s | %s | %d | %s | %d | %d | %s | %s | %s | %s |\n", PatternName(pattern),
                      screen.c_str(), mode, r.Speed, pause.c_str(), f.GeneralFlashes, f.RedFlashes,
                      Percent(share).c_str(), Percent(f.LargestStripeShare).c_str(),
                      TimingText(r.WorstTiming, share).c_str(), f.Passes() ? "pass" : "FAIL");
        }
        if (!options.PerSpeed)
          std::printf("| %s | %s | %s | %d | %d | %s | %s | %s | %s |\n", PatternName(pattern), screen.c_str(), mode,
                      worst.GeneralFlashes, worst.RedFlashes,
                      Percent(std::max(worst.LargestShare, worst.LargestRedShare)).c_str(),
                      Percent(worst.LargestStripeShare).c_str(), TimingText(worstTiming, worstShare).c_str(),
                      FailingSpeeds(reports).c_str());
        // Lets finished rows through at once when the output goes to a pipe or file, where it
        // would otherwise sit in the buffer during long runs.
        std::fflush(stdout);
      }
    }
  }
  return reducedFailed ? 1 : 0;
}
