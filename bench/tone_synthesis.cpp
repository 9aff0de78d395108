// Building the wave image: the main window's preset and the largest image, each
// with the envelope, and the parts of the work on their own.
//   Goals: the preset under 5 ms; the largest image with ten sines under 100 ms.

#include <benchmark/benchmark.h>

#include <vector>

#include "MainWindowPreset.h"
#include "ZTone.h"

namespace {

// The largest image: 32767 ms, 16-bit, 96000, stereo; the main tone and nine sine
// partials at 0.5 .. 4.5 times 440 Hz, 10 per cent each.
void SetLargestImage(TZTone& t) {
  t.SetFrequency(440);
  t.SetDuration(32767);
  t.SetStereo(true);
  for (int i = 0; i < kPartialSlots; ++i) t.SetAMParameter(i, 10, (i + 1) / 2.0f, tgSine);
}

void MainWindowPreset(benchmark::State& state) {
  TZTone t;
  SetUpMainWindowPreset(t);
  for (auto _ : state) benchmark::DoNotOptimize(t.PrepareMod());
  state.SetBytesProcessed(state.iterations() * int64_t{t.DataSize()});
}
BENCHMARK(MainWindowPreset)->Unit(benchmark::kMillisecond);

void LargestImageTenSines(benchmark::State& state) {
  TZTone t;
  SetLargestImage(t);
  for (auto _ : state) benchmark::DoNotOptimize(t.PrepareMod());
  state.SetBytesProcessed(state.iterations() * int64_t{t.DataSize()});
}
BENCHMARK(LargestImageTenSines)->Unit(benchmark::kMillisecond);

void LargestImageTenSinesPlain(benchmark::State& state) {
  TZTone t;
  SetLargestImage(t);
  for (auto _ : state) benchmark::DoNotOptimize(t.Prepare());
  state.SetBytesProcessed(state.iterations() * int64_t{t.DataSize()});
}
BENCHMARK(LargestImageTenSinesPlain)->Unit(benchmark::kMillisecond);

// What `ztone render --frequency 440 --duration 32767 --stereo` builds.
void LargestImageOneSinePlain(benchmark::State& state) {
  TZTone t;
  t.SetDuration(32767);
  t.SetStereo(true);
  for (auto _ : state) benchmark::DoNotOptimize(t.Prepare());
  state.SetBytesProcessed(state.iterations() * int64_t{t.DataSize()});
}
BENCHMARK(LargestImageOneSinePlain)->Unit(benchmark::kMillisecond);

// The largest image with ten noise components: one draw per frame and component.
void LargestImageTenNoisesPlain(benchmark::State& state) {
  TZTone t;
  SetLargestImage(t);
  t.SetWaveform(tgNoise);
  for (int i = 0; i < kPartialSlots; ++i) t.SetAMParameter(i, 10, (i + 1) / 2.0f, tgNoise);
  for (auto _ : state) benchmark::DoNotOptimize(t.Prepare());
  state.SetBytesProcessed(state.iterations() * int64_t{t.DataSize()});
}
BENCHMARK(LargestImageTenNoisesPlain)->Unit(benchmark::kMillisecond);

// The envelope pass alone over the largest image's data (default shares).
void EnvelopeOverLargestImage(benchmark::State& state) {
  TZTone t;
  SetLargestImage(t);
  t.Prepare();
  const int32_t n = t.DataSize() - 76;
  std::vector<uint8_t> data(t.GetDataBuffer() + 44, t.GetDataBuffer() + t.DataSize());
  for (auto _ : state) {
    t.ApplyEnvelope(data.data(), n, true);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{n});
}
BENCHMARK(EnvelopeOverLargestImage)->Unit(benchmark::kMillisecond);

}  // namespace
