#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "Commands.h"
#include "OutputShaping.h"
#include "QuotedText.h"
#include "SdlSoundOutput.h"
#include "Settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kPlayUsage[] =
    "Usage: ztone play [SETTINGS] [--envelope] [--seconds S] [--fade-in S] [--fade-out S] [--gain DB]\n"
    "Plays the tone. With --loop it repeats for S seconds, or until interrupted\n"
    "(Ctrl-C) when no --seconds is given; otherwise it plays once, or for S seconds\n"
    "if that comes first. It returns once the sound has been heard out (the device's\n"
    "and the sound server's buffers played). Interrupted, it fades out over 50 ms.\n"
    "  --envelope    shape the sound with the envelope\n"
    "  --seconds S   play S seconds of sound (S x rate frames exactly), a number of 0\n"
    "                or more; a number too large for the clock (1e10) plays until\n"
    "                interrupted\n"
    "  --fade-in S   rise from silence over the first S seconds (raised cosine)\n"
    "  --fade-out S  fall to silence over the last S seconds before the sound ends\n"
    "                (its end, or --seconds)\n"
    "  --gain DB     raise or lower the output by DB decibels; samples pushed past full\n"
    "                scale are clipped and counted in a warning\n\n";

// Longest --seconds kept as an end; anything longer plays until interrupted.
constexpr double kLongestLimit = 1e9;
// The fade-out of an interrupted sound.
constexpr double kInterruptFade = 0.05;
// A device that takes no frame for this long is given up.
constexpr std::chrono::seconds kStallLimit{3};

// Set by SIGINT and SIGTERM: the sound is to end now.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnInterrupt(int) { gInterrupted.store(true); }

// Catches SIGINT and SIGTERM while it lives; a second signal of the same kind ends
// the program the ordinary way.
class TInterruptHandler {
 public:
  TInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &FOldInt);
    sigaction(SIGTERM, &action, &FOldTerm);
  }
  ~TInterruptHandler() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
  }
  TInterruptHandler(const TInterruptHandler&) = delete;
  TInterruptHandler& operator=(const TInterruptHandler&) = delete;

 private:
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
};

// The current sound output for as long as it lives.
class TInstalledOutput {
 public:
  explicit TInstalledOutput(TSoundOutput& output) : FPrevious(SetCurrentSoundOutput(&output)) {}
  ~TInstalledOutput() { SetCurrentSoundOutput(FPrevious); }
  TInstalledOutput(const TInstalledOutput&) = delete;
  TInstalledOutput& operator=(const TInstalledOutput&) = delete;

 private:
  TSoundOutput* FPrevious;
};

}  // namespace

int RunPlay(const std::vector<std::string>& args) {
  TSettings settings;
  TCliError error;
  bool envelope = false;
  bool limited = false;
  double seconds = 0;
  TShapingOptions shaping;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kPlayUsage, SettingsHelp());
      return kExitOk;
    }
    if (arg == "--envelope") {
      envelope = true;
      ++i;
      continue;
    }
    if (IsOption(arg, "--seconds")) {
      std::string value;
      if (!OptionValue(args, i, "--seconds", value, error)) return Report(error);
      if (!ParseReal(value, seconds) || !std::isfinite(seconds) || seconds < 0)
        return Report({"play: --seconds must be a number of 0 or more, not " + QuotedText(value), true});
      // A length past any clock plays until interrupted.
      limited = seconds < kLongestLimit;
      continue;
    }
    switch (TakeShapingOption(args, i, "play", shaping, error)) {
      case TTaken::Setting: continue;
      case TTaken::Error: return Report(error);
      case TTaken::NotASetting: break;
    }
    switch (TakeSetting(args, i, settings, error)) {
      case TTaken::Setting: continue;
      case TTaken::Error: return Report(error);
      case TTaken::NotASetting: return Report({"play: unknown option " + QuotedText(arg), true});
    }
  }

  {
    // Settings that cannot be applied are a usage error, found before any sound
    // output is sought (the tone is set up again on the output below).
    TZTone probe;
    if (!settings.Apply(probe, error)) return Report(error);
  }

  // Outlives the output that shapes with it.
  std::optional<TOutputShaper> shaper;
  TSdlSoundOutput output;
  if (!output.Available()) return Report({"no audio output: " + output.LastError(), false});
  TInstalledOutput installed(output);
  TZTone tone;
  if (!settings.Apply(tone, error)) return Report(error);

  // The image first, so that its length is known to the fade-out; playing it then
  // builds nothing.
  if (!(envelope ? tone.PrepareMod() : tone.Prepare())) return Report({"not enough memory for the sound", false});
  const uint32_t rate = tone.Quality() == tgHiQ ? 96000 : 44100;
  const int32_t frameBytes = (tone.Resolution() == tg16Bit ? 2 : 1) * (tone.Stereo() ? 2 : 1);
  const uint64_t imageFrames = static_cast<uint64_t>(tone.DataSize() - 44 - 32) / frameBytes;
  uint64_t fadeInFrames = 0, fadeOutFrames = 0, interruptFrames = 0;
  SecondsToFrames(shaping.FadeIn, rate, UINT64_MAX, fadeInFrames);
  SecondsToFrames(shaping.FadeOut, rate, UINT64_MAX, fadeOutFrames);
  SecondsToFrames(kInterruptFade, rate, UINT64_MAX, interruptFrames);
  // The sound ends at a frame, not at a time on the clock: after S seconds' worth
  // of frames (and for a sound played once at its own end, if that comes first).
  // What the device plays later is silence, however late it plays it.
  constexpr uint64_t kNoEnd = TOutputShaper::kNoEnd;
  uint64_t endFrame = kNoEnd;
  if (limited) SecondsToFrames(seconds, rate, kNoEnd - 1, endFrame);
  if (!tone.Loop()) endFrame = std::min(endFrame, imageFrames);
  shaper.emplace(shaping.Gain, fadeInFrames);
  // The fade-out ends with the sound's last frame; the fades sit inside the sound.
  if (endFrame != kNoEnd) shaper->SetFadeOut(endFrame, std::min(fadeOutFrames, endFrame));
  output.SetShaper(&*shaper);
  TInterruptHandler interrupts;

  enum class TEnd { Reached, Interrupted, Stalled, Lost };
  // Waits until every frame up to the end has gone to the device (or the sound
  // ended by itself: `going` turns false), a signal comes, the device is lost, or
  // it takes no frame for a few seconds.
  auto waitForEnd = [&](auto going) {
    uint64_t seen = output.FramesPlayed();
    Clock::time_point moved = Clock::now();
    for (;;) {
      if (gInterrupted.load()) return TEnd::Interrupted;
      if (output.DeviceLost()) return TEnd::Lost;
      const uint64_t frames = output.FramesPlayed();
      if (frames >= endFrame || !going()) return TEnd::Reached;
      const Clock::time_point now = Clock::now();
      if (frames != seen) {
        seen = frames;
        moved = now;
      } else if (now - moved > kStallLimit) {
        return TEnd::Stalled;
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  // Ends the sound as `end` says: interrupted, it fades out over 50 ms from the
  // next frame; then waits until what went to the device has been heard.
  auto finish = [&](TEnd end, auto going) {
    if (end == TEnd::Interrupted) {
      shaper->FadeOutFromNext(interruptFrames);
      const Clock::time_point limit = Clock::now() + 1s;
      while (Clock::now() < limit && going() &&
             (shaper->FadeEnd() == kNoEnd || output.FramesPlayed() < shaper->FadeEnd()))
        std::this_thread::sleep_for(2ms);
    }
    if (end == TEnd::Reached || end == TEnd::Interrupted) output.Drain();
  };

  // A play that waits for its sound is ended from here when its end is reached or a
  // signal comes; Stop may be called on the output from another thread.
  const bool waits = !tone.Loop() && !tone.Async();
  std::atomic<bool> played{false};
  TEnd ending = TEnd::Reached;
  std::thread watcher;
  if (waits) {
    watcher = std::thread([&] {
      auto going = [&] { return !played.load(); };
      ending = waitForEnd(going);
      if (going()) finish(ending, going);
      // Until the play returns: a Stop that came while the sound was being built
      // would otherwise miss it.
      while (!played.load()) {
        output.Stop();
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  envelope ? tone.PlayMod() : tone.Play();
  played = true;
  if (watcher.joinable()) watcher.join();

  if (!tone.GetDataBuffer()) return Report({"not enough memory for the sound", false});
  if (output.DeviceLost()) return Report({output.LastError(), false});
  if (!output.LastError().empty()) return Report({"no audio output: " + output.LastError(), false});

  if (!waits) {
    auto going = [&] { return output.Playing(); };
    ending = waitForEnd(going);
    if (ending == TEnd::Lost) return Report({output.LastError(), false});
    finish(ending, going);
  }
  if (ending == TEnd::Stalled) {
    if (output.DeviceLost()) return Report({output.LastError(), false});
    return Report({"the sound stopped: the audio device took no samples for " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStallLimit).count()) +
                       " seconds",
                   false});
  }
  tone.Stop();
  output.SetShaper(nullptr);
  if (const uint64_t clipped = shaper->Clipped())
    std::fprintf(stderr, "ztone: warning: %llu samples clipped; lower --gain\n", static_cast<unsigned long long>(clipped));
  return kExitOk;
}
