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
    "Plays the tone. With --loop it repeats until S seconds have passed, or until\n"
    "interrupted (Ctrl-C) when no --seconds is given; otherwise it plays once and\n"
    "returns when the sound has played, or after S seconds if that comes first.\n"
    "Interrupted, it fades out over 50 ms before it ends.\n"
    "  --envelope    shape the sound with the envelope\n"
    "  --seconds S   stop after S seconds, a number of 0 or more; a number too large\n"
    "                for the clock (1e10) plays until interrupted\n"
    "  --fade-in S   rise from silence over the first S seconds (raised cosine)\n"
    "  --fade-out S  fall to silence over the last S seconds before the sound ends\n"
    "                (its end, or --seconds)\n"
    "  --gain DB     raise or lower the output by DB decibels; samples pushed past full\n"
    "                scale are clipped and counted in a warning\n\n";

// Longest --seconds kept as a deadline; anything longer plays until interrupted.
constexpr double kLongestLimit = 1e9;
// The fade-out of an interrupted sound.
constexpr double kInterruptFade = 0.05;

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

// Sleeps in short steps until `done` says so, the deadline passes or a signal comes.
template <typename TDone>
void WaitUntil(Clock::time_point deadline, TDone done) {
  while (!done() && !gInterrupted.load() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
}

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
  shaper.emplace(shaping.Gain, fadeInFrames);
  // A sound played once fades out before its own end.
  if (fadeOutFrames > 0 && !tone.Loop()) shaper->SetFadeOut(imageFrames, fadeOutFrames);
  output.SetShaper(&*shaper);

  const Clock::time_point start = Clock::now();
  // Far enough for "until interrupted", near enough not to overflow the clock.
  const Clock::time_point deadline =
      limited ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
              : start + std::chrono::hours(24 * 365 * 100);
  // A fade-out before the deadline starts that much earlier.
  const Clock::time_point fadeStart =
      limited ? deadline - std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(std::min(shaping.FadeOut, seconds)))
              : deadline;
  TInterruptHandler interrupts;

  // Fades out from the next frame on (over the fade-out when the time is up, over
  // 50 ms when interrupted) and waits until the faded frames have been heard.
  auto fadeOutNow = [&] {
    const bool interrupted = gInterrupted.load();
    // Time up without a fade-out asked for: the sound is cut, as it always was.
    if (!interrupted && fadeOutFrames == 0) return;
    const uint64_t frames = interrupted ? interruptFrames : fadeOutFrames;
    shaper->FadeOutFromNext(frames);
    const Clock::time_point limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(static_cast<double>(frames) / rate)) +
                                    1s;
    while (Clock::now() < limit && output.Playing() &&
           (shaper->FadeEnd() == TOutputShaper::kNoEnd || output.FramesPlayed() < shaper->FadeEnd()))
      std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(output.BufferTime());
  };

  // A play that waits for its sound is ended from here when time is up or a signal
  // comes; Stop may be called on the output from another thread.
  const bool waits = !tone.Loop() && !tone.Async();
  std::atomic<bool> played{false};
  std::thread watcher;
  if (waits) {
    watcher = std::thread([&] {
      WaitUntil(fadeStart, [&] { return played.load(); });
      if (!played.load()) fadeOutNow();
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
  if (!output.LastError().empty()) return Report({"no audio output: " + output.LastError(), false});

  if (tone.Loop()) {
    WaitUntil(fadeStart, [] { return false; });
    fadeOutNow();
  } else if (!waits) {
    // Once in the background: until the output has handed over the last frame and
    // that has been heard, with room for a device that stops taking samples.
    const Clock::time_point end = std::min(fadeStart, start + std::chrono::milliseconds(tone.Duration()) + 2s);
    WaitUntil(end, [&] { return !output.Playing(); });
    if (output.Playing()) {
      fadeOutNow();
    } else {
      WaitUntil(std::min(deadline, Clock::now() + output.BufferTime()), [] { return false; });
    }
  }
  tone.Stop();
  output.SetShaper(nullptr);
  if (const uint64_t clipped = shaper->Clipped())
    std::fprintf(stderr, "ztone: warning: %llu samples clipped; lower --gain\n", static_cast<unsigned long long>(clipped));
  return kExitOk;
}
