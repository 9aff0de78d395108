// ztone play, heard through SDL's disk driver: every buffer the program's sound
// output hands to SDL lands in a file, which is compared with the image the same
// settings build here.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "OutputShaping.h"
#include "RunProcess.h"
#include "ZTone.h"

namespace {

using namespace std::chrono_literals;

// 16-bit stereo frames at 96000 per second, as the output opens the device for
// the default quality.
constexpr size_t kFrameBytes = 4;
constexpr size_t kFramesPerSecond = 96000;

struct TFrame {
  int16_t left, right;
};

std::vector<TFrame> Frames(const std::string& bytes) {
  std::vector<TFrame> frames(bytes.size() / kFrameBytes);
  if (!frames.empty()) std::memcpy(frames.data(), bytes.data(), frames.size() * kFrameBytes);
  return frames;
}

// The samples of a 16-bit mono image built here with the same settings.
std::vector<int16_t> ImageSamples(int frequency, int duration) {
  TZTone tone;
  tone.SetFrequency(frequency);
  tone.SetDuration(duration);
  EXPECT_TRUE(tone.Prepare());
  const uint8_t* data = tone.GetDataBuffer() + 44;
  std::vector<int16_t> samples((tone.DataSize() - 44 - 32) / 2);
  std::memcpy(samples.data(), data, samples.size() * 2);
  return samples;
}

// The first frame that is not silent.
size_t FirstSound(const std::vector<TFrame>& frames) {
  size_t first = 0;
  while (first < frames.size() && frames[first].left == 0 && frames[first].right == 0) ++first;
  return first;
}

// `count` frames of the mono image `samples` repeated from its start, on both
// channels, shaped as the output shapes them (gain, fade-in, fade-out ending with
// the last frame).
std::vector<TFrame> ShapedSound(const std::vector<int16_t>& samples, size_t count, double gainDb, uint64_t fadeIn,
                                uint64_t fadeOut) {
  std::vector<int16_t> interleaved(2 * count);
  for (size_t k = 0; k < count; ++k) interleaved[2 * k] = interleaved[2 * k + 1] = samples[k % samples.size()];
  TOutputShaper shaper(gainDb, fadeIn);
  shaper.SetFadeOut(count, fadeOut);
  shaper.ApplyS16(interleaved.data(), count, 0, 2);
  std::vector<TFrame> frames(count);
  std::memcpy(frames.data(), interleaved.data(), count * kFrameBytes);
  return frames;
}

// Checks that `frames` hold exactly `want` (found by its first sound) between
// silence, and nothing after it.
void ExpectExactly(const std::vector<TFrame>& frames, const std::vector<TFrame>& want) {
  const size_t first = FirstSound(want);
  ASSERT_LT(first, want.size()) << "nothing to look for";
  const size_t heard = FirstSound(frames);
  ASSERT_GE(heard, first) << "the sound starts too early";
  const size_t start = heard - first;
  ASSERT_GE(frames.size(), start + want.size()) << "the capture ends early";
  for (size_t k = 0; k < want.size(); ++k) {
    const TFrame& got = frames[start + k];
    ASSERT_TRUE(got.left == want[k].left && got.right == want[k].right)
        << "frame " << k << " of the sound: got " << got.left << "/" << got.right << ", want " << want[k].left << "/"
        << want[k].right;
  }
  for (size_t k = start + want.size(); k < frames.size(); ++k)
    ASSERT_TRUE(frames[k].left == 0 && frames[k].right == 0) << "sound " << k - start - want.size() << " frames after its end";
}

std::vector<std::string> DiskDriver(const std::string& file) {
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file};
}

// Starts ztone without waiting for it; its standard error goes to `errFile` if given.
pid_t StartZtone(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& errFile = "") {
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(errFile.empty() ? devNull : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(ZTONE_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZTONE_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status, or -1 when it did not exit normally within `limit` (it is then killed).
int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// --seconds S is S seconds' worth of frames exactly, whatever the device's buffer
// and the clock: the 100 ms image over and over without a gap, then silence.
TEST(ZtonePlay, LoopForOneSecondPlaysExactlyOneSecondOfTheTone) {
  TTempDir dir;
  TProcessResult r = RunZtone({"play", "--frequency", "440", "--loop", "--seconds", "1"}, DiskDriver(dir.File("out.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<TFrame> frames = Frames(ReadWholeFile(dir.File("out.raw")));
  ExpectExactly(frames, ShapedSound(ImageSamples(440, 100), kFramesPerSecond, 0, 0, 0));
}

// The fades sit inside the S seconds: the fade-in from its first frame, the
// fade-out ending with its last, for a loop and for a sound cut short, played in
// the background or waited for.
TEST(ZtonePlay, FadesSitInsideTheSeconds) {
  struct TCase {
    std::vector<std::string> args;
    int duration;  // of the image, milliseconds
    double seconds, fadeIn, fadeOut;
  };
  const TCase cases[] = {
      {{"--loop", "--seconds", "1.2", "--fade-in", "0.6", "--fade-out", "0.4"}, 100, 1.2, 0.6, 0.4},
      {{"--sync", "--duration", "5000", "--seconds", "0.5", "--fade-out", "0.1"}, 5000, 0.5, 0, 0.1},
      {{"--async", "--duration", "5000", "--seconds", "0.5", "--fade-in", "0.2", "--fade-out", "0.2"}, 5000, 0.5, 0.2, 0.2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    TTempDir dir;
    std::vector<std::string> args = {"play", "--frequency", "440"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TProcessResult r = RunZtone(args, DiskDriver(dir.File("out.raw")));
    ASSERT_EQ(r.status, 0) << r.err;
    auto frames = [](double s) { return static_cast<uint64_t>(std::llround(s * kFramesPerSecond)); };
    ExpectExactly(Frames(ReadWholeFile(dir.File("out.raw"))),
                  ShapedSound(ImageSamples(440, c.duration), frames(c.seconds), 0, frames(c.fadeIn), frames(c.fadeOut)));
  }
}

// Once, waiting or in the background: the command returns when the whole sound
// has gone to the device, and not much later.
TEST(ZtonePlay, OnceReturnsWhenTheSoundHasPlayed) {
  for (const char* mode : {"--sync", "--async"}) {
    SCOPED_TRACE(mode);
    TTempDir dir;
    TProcessResult r = RunZtone({"play", mode, "--frequency", "1000", "--duration", "250"}, DiskDriver(dir.File("out.raw")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<TFrame> frames = Frames(ReadWholeFile(dir.File("out.raw")));
    std::vector<int16_t> samples = ImageSamples(1000, 250);
    ExpectExactly(frames, ShapedSound(samples, samples.size(), 0, 0, 0));
    // The device runs on while what was handed to it drains: a few of its buffers.
    EXPECT_LT(frames.size(), 2 * kFramesPerSecond) << "the device ran on long after the sound";
  }
}

TEST(ZtonePlay, SecondsCutsASoundShort) {
  for (const char* mode : {"--sync", "--async"}) {
    SCOPED_TRACE(mode);
    TTempDir dir;
    TProcessResult r = RunZtone({"play", mode, "--duration", "20000", "--seconds", "0.2"}, DiskDriver(dir.File("out.raw")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(Frames(ReadWholeFile(dir.File("out.raw"))).size(), kFramesPerSecond * 2);
  }
}

// Ctrl-C or a termination request ends an endless loop cleanly.
TEST(ZtonePlay, ASignalStopsTheSoundAndEndsCleanly) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    for (const char* mode : {"--loop", "--sync"}) {
      SCOPED_TRACE(mode);
      TTempDir dir;
      std::string file = dir.File("out.raw");
      pid_t pid = StartZtone({"play", mode, "--envelope", "--duration", "10000"}, DiskDriver(file));
      ASSERT_GT(pid, 0);
      // The file appears when the device opens, once the handlers are in place.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(50ms);
      kill(pid, signal);
      EXPECT_EQ(WaitForExit(pid, 10s), 0);
    }
  }
}

TEST(ZtonePlay, WithoutAudioOutputItSaysWhyAndFails) {
  TTempDir dir;
  struct TCase {
    const char* what;
    std::vector<std::string> env;
  };
  const TCase cases[] = {
      {"no such driver", {"SDL_AUDIODRIVER=no-such-driver"}},
      {"device cannot open", DiskDriver(dir.File("missing/out.raw"))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TProcessResult r = RunZtone({"play", "--loop"}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ztone: no audio output: "), std::string::npos) << r.err;
  }
}

TEST(ZtonePlay, BadArgumentsAreUsageErrors) {
  struct TCase {
    std::vector<std::string> args;
    const char* words;
  };
  const TCase cases[] = {
      {{"play", "--seconds", "-1"}, "--seconds"},
      {{"play", "--seconds", "abc"}, "--seconds"},
      {{"play", "--seconds=nan"}, "--seconds"},
      {{"play", "--seconds", "inf"}, "--seconds"},
      {{"play", "--seconds"}, "--seconds"},
      {{"play", "--frobnicate"}, "--frobnicate"},
      {{"play", "--quality", "medium"}, "--quality"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A usage error is found before any sound output is sought.
    TProcessResult r = RunZtone(c.args, {"SDL_AUDIODRIVER=no-such-driver"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("ztone: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  }
}

TEST(ZtonePlay, HelpDescribesTheCommand) {
  TProcessResult r = RunZtone({"play", "--help"}, {"SDL_AUDIODRIVER=no-such-driver"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--seconds"), std::string::npos);
  EXPECT_NE(r.out.find("--envelope"), std::string::npos);
  EXPECT_NE(r.out.find("--frequency"), std::string::npos);
}

// A length too large for the clock plays until interrupted.
TEST(ZtonePlay, SecondsPastTheClockPlaysOnUntilInterrupted) {
  pid_t pid = StartZtone({"play", "--loop", "--seconds", "1e10"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(1500ms);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it ended by itself";
  kill(pid, SIGINT);
  EXPECT_EQ(WaitForExit(pid, 10s), 0);
}

// Interrupted, the sound falls to silence over about 50 ms instead of stopping
// mid-wave.
TEST(ZtonePlay, AnInterruptedSoundFadesOut) {
  TTempDir dir;
  const std::string file = dir.File("out.raw");
  pid_t pid = StartZtone({"play", "--loop", "--frequency", "440"}, DiskDriver(file));
  ASSERT_GT(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Interrupted once the tone has sounded for a while: a slow build may take long to
  // make the image, while the device already writes silence.
  auto soundedFrames = [&] {
    if (!std::filesystem::exists(file)) return size_t{0};
    std::vector<TFrame> sofar = Frames(ReadWholeFile(file));
    size_t first = 0;
    while (first < sofar.size() && sofar[first].left == 0) ++first;
    return sofar.size() - first;
  };
  while (soundedFrames() < kFramesPerSecond / 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  kill(pid, SIGINT);
  ASSERT_EQ(WaitForExit(pid, 10s), 0);
  std::vector<TFrame> frames = Frames(ReadWholeFile(file));
  // The last sounding frame, then the 100 ms before it.
  size_t last = frames.size();
  while (last > 0 && frames[last - 1].left == 0) --last;
  ASSERT_GT(last, kFramesPerSecond / 10);
  auto peak = [&](size_t from, size_t to) {
    int peak = 0;
    for (size_t k = from; k < to; ++k) peak = std::max(peak, std::abs(int{frames[k].left}));
    return peak;
  };
  const size_t ms = kFramesPerSecond / 1000;
  EXPECT_GT(peak(last - 100 * ms, last - 60 * ms), 32000) << "full level before the fade";
  EXPECT_LT(peak(last - 12 * ms, last), 16000) << "the last quarter of the fade";
  EXPECT_LT(peak(last - 3 * ms, last), 1500) << "its end";
}

TEST(ZtonePlay, FadesAndGainShapeWhatIsPlayed) {
  TTempDir dir;
  TProcessResult r = RunZtone({"play", "--loop", "--frequency", "440", "--seconds", "1", "--fade-in", "0.2",
                               "--fade-out", "0.2", "--gain", "-6"},
                              DiskDriver(dir.File("out.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<TFrame> frames = Frames(ReadWholeFile(dir.File("out.raw")));
  size_t first = 0, last = frames.size();
  while (first < last && frames[first].left == 0) ++first;
  while (last > first && frames[last - 1].left == 0) --last;
  ASSERT_GT(last - first, kFramesPerSecond / 2);
  auto peak = [&](size_t from, size_t to) {
    int peak = 0;
    for (size_t k = from; k < to; ++k) peak = std::max(peak, std::abs(int{frames[k].left}));
    return peak;
  };
  const size_t ms = kFramesPerSecond / 1000;
  const size_t middle = (first + last) / 2;
  EXPECT_NEAR(peak(middle - 50 * ms, middle + 50 * ms), 16422, 100) << "-6 dB";
  EXPECT_LT(peak(first, first + 10 * ms), 16422 / 50) << "the fade-in starts from silence";
  EXPECT_LT(peak(last - 10 * ms, last), 16422 / 50) << "the fade-out ends on silence";
  EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;

  r = RunZtone({"play", "--seconds", "0.3", "--gain", "10"}, DiskDriver(dir.File("loud.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ztone: warning: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("clipped"), std::string::npos) << r.err;
}

// The sound server going away while ztone plays: a private PulseAudio server (its
// own runtime folder and socket, a null sink) is started, played to and killed;
// ztone ends at once with status 1 and says what happened, whether it waits for
// its sound or plays in the background.
TEST(ZtonePlayPulseServer, ALostSoundServerEndsThePlayWithAMessage) {
  if (::system("command -v pulseaudio >/dev/null 2>&1") != 0) GTEST_SKIP() << "pulseaudio is not installed";
  TTempDir dir;
  const std::string socket = dir.File("native");
  const std::vector<std::string> env = {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=unix:" + socket,
                                        "XDG_RUNTIME_DIR=" + dir.Path(), "PULSE_RUNTIME_PATH=" + dir.File("pulse")};
  for (const char* mode : {"--loop", "--sync", "--async"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(socket);
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      const std::string socketModule = "module-native-protocol-unix socket=" + socket;
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=false",
             "--use-pid-file=no", "-L", "module-null-sink", "-L", socketModule.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (!std::filesystem::exists(socket)) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
      FAIL() << "the server did not start";
    }
    const std::string err = dir.File("err.txt");
    pid_t pid = StartZtone({"play", mode, "--duration", "30000"}, env, err);
    ASSERT_GT(pid, 0);
    // Once the server has a stream to play, it goes away.
    const std::string hasStream = "PULSE_SERVER=unix:" + socket + " pactl list short sink-inputs 2>/dev/null | grep -q .";
    deadline = std::chrono::steady_clock::now() + 20s;
    while (::system(hasStream.c_str()) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(WaitForExit(pid, 10s), 1) << ReadWholeFile(err);
    EXPECT_EQ(ReadWholeFile(err).rfind("ztone: the sound stopped: the sound server or audio device went away (PulseAudio). ", 0), 0u)
        << ReadWholeFile(err);
  }
}
