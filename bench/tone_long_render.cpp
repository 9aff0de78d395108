// Long files: what `ztone render --seconds` does after building the image, and the
// plain image mixed into a small buffer against the image built in memory.
//   Goals (whole processes, scripts/bench.sh): the 32.767 s one-sine stereo render
//   10x faster than sox and 5x faster than ffmpeg; a 600 s render 20x faster than
//   sox whatever the image's length (25 ms and 32767 ms). The peak memory of a long
//   render stays under the image plus 16 MB.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "LongWave.h"
#include "OutputShaping.h"
#include "ZTone.h"

namespace {

// A sink that copies each run into one reused buffer, as a write copies it into
// the page cache, and counts; the file system's own work is left out.
TWaveSink Counting(uint64_t& bytes) {
  static std::vector<uint8_t> copy;
  return [&bytes](const uint8_t* data, size_t size) {
    if (copy.size() < size) copy.resize(size);
    std::memcpy(copy.data(), data, size);
    benchmark::ClobberMemory();
    bytes += size;
    return true;
  };
}

// The 440 Hz stereo image of `duration` ms (the default 100, the 25 that joins its
// start, the longest 32767), and the layout of 600 s of it: 230 MB.
struct TSixHundredSeconds {
  TZTone Tone;
  TPcmLayout Layout;
  explicit TSixHundredSeconds(int duration) {
    Tone.SetStereo(true);
    Tone.SetDuration(static_cast<int16_t>(duration));
    Tone.Prepare();
    LongWaveLayout(Tone, 600 * 96000, Layout);
  }
};

void LongRenderSixHundredSeconds(benchmark::State& state) {
  TSixHundredSeconds sixHundred(static_cast<int>(state.range(0)));
  const TZTone& t = sixHundred.Tone;
  const TPcmLayout& layout = sixHundred.Layout;
  uint64_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(WriteLongWave(t, layout, nullptr, Counting(bytes)));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(LongRenderSixHundredSeconds)->Arg(25)->Arg(100)->Arg(32767)->Unit(benchmark::kMillisecond);

// The same with fades and a gain: every sample goes through the shaping.
void LongRenderSixHundredSecondsShaped(benchmark::State& state) {
  TSixHundredSeconds sixHundred(100);
  const TZTone& t = sixHundred.Tone;
  const TPcmLayout& layout = sixHundred.Layout;
  uint64_t bytes = 0;
  for (auto _ : state) {
    TOutputShaper shaper(-3, 96000);
    shaper.SetFadeOut(layout.Frames, 2 * 96000);
    benchmark::DoNotOptimize(WriteLongWave(t, layout, &shaper, Counting(bytes)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(LongRenderSixHundredSecondsShaped)->Unit(benchmark::kMillisecond);

// 600 s into a real file in the temporary folder, its space reserved first as the
// tool does: the page cache's share of the work.
void LongRenderSixHundredSecondsToFile(benchmark::State& state) {
  TSixHundredSeconds sixHundred(static_cast<int>(state.range(0)));
  const TZTone& t = sixHundred.Tone;
  const TPcmLayout& layout = sixHundred.Layout;
  const std::string name = "/tmp/somnivex-long-render-bench.wav";
  uint64_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::fallocate(fd, 0, 0, static_cast<off_t>(PcmFileBytes(layout)));
    benchmark::DoNotOptimize(WriteLongWave(t, layout, nullptr, [&](const uint8_t* data, size_t size) {
      bytes += size;
      return ::write(fd, data, size) == static_cast<ssize_t>(size);
    }));
    ::close(fd);
  }
  ::unlink(name.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(LongRenderSixHundredSecondsToFile)->Arg(25)->Arg(32767)->Unit(benchmark::kMillisecond);

// The largest one-sine stereo image, as `ztone render` writes it: mixed into a small
// buffer a run at a time.
void LargestImageOneSineStreamed(benchmark::State& state) {
  TZTone t;
  t.SetDuration(32767);
  t.SetStereo(true);
  uint64_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(StreamPlainImage(t, Counting(bytes)));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(LargestImageOneSineStreamed)->Unit(benchmark::kMillisecond);

}  // namespace
