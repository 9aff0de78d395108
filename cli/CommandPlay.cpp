#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "SdlSoundOutput.h"
#include "Settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kPlayUsage[] =
    "Usage: ztone play [SETTINGS] [--envelope] [--seconds S]\n"
    "Plays the tone. With --loop it repeats until S seconds have passed, or until\n"
    "interrupted (Ctrl-C) when no --seconds is given; otherwise it plays once and\n"
    "returns when the sound has played, or after S seconds if that comes first.\n"
    "  --envelope   shape the sound with the envelope\n"
    "  --seconds S  stop after S seconds, a number of 0 or more\n\n";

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
        return Report({"play: --seconds must be a number of 0 or more, not '" + value + "'", true});
      limited = true;
      continue;
    }
    switch (TakeSetting(args, i, settings, error)) {
      case TTaken::Setting: continue;
      case TTaken::Error: return Report(error);
      case TTaken::NotASetting: return Report({"play: unknown option '" + arg + "'", true});
    }
  }

  TSdlSoundOutput output;
  if (!output.Available()) return Report({"no audio output: " + output.LastError(), false});
  TInstalledOutput installed(output);
  TZTone tone;
  if (!settings.Apply(tone, error)) return Report(error);

  const Clock::time_point start = Clock::now();
  // Far enough for "until interrupted", near enough not to overflow the clock.
  const Clock::time_point deadline =
      limited ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
              : start + std::chrono::hours(24 * 365 * 100);
  TInterruptHandler interrupts;

  // A play that waits for its sound is ended from here when time is up or a signal
  // comes; Stop may be called on the output from another thread.
  const bool waits = !tone.Loop() && !tone.Async();
  std::atomic<bool> played{false};
  std::thread watcher;
  if (waits) {
    watcher = std::thread([&] {
      WaitUntil(deadline, [&] { return played.load(); });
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
    WaitUntil(deadline, [] { return false; });
  } else if (!waits) {
    // Once in the background: until the output has handed over the last frame and
    // that has been heard, with room for a device that stops taking samples.
    const Clock::time_point end = std::min(deadline, start + std::chrono::milliseconds(tone.Duration()) + 2s);
    WaitUntil(end, [&] { return !output.Playing(); });
    if (!output.Playing()) WaitUntil(std::min(deadline, Clock::now() + output.BufferTime()), [] { return false; });
  }
  tone.Stop();
  return kExitOk;
}
