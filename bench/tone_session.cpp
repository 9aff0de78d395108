// Sessions: the engine alone, and the engine with the 16-bit encoder and a sink,
// on an hour of a gliding binaural beat, an isochronic pulse and pink noise.
//   Goal (whole process, scripts/bench.sh): `ztone session render` of that hour at
//   48000 stereo 16-bit to a file in under 3.6 s on one core; here the same work
//   without the file system, per frame and per hour.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "PcmWriter.h"
#include "SessionEngine.h"
#include "SessionFile.h"

namespace {

const char kHour[] =
    "length 1:00:00\nrate 48000\nfade-in 30\nfade-out 60\n"
    "layer tone binaural carrier 220 beat 10 level -14\n"
    "layer pulse isochronic carrier 150 pulse 10 level -30\n"
    "layer bed noise colour pink level -28\n"
    "at 20:00 tone.beat 6 pulse.pulse 6\n"
    "at 50:00 tone.beat 3.5 tone.carrier 180 pulse.pulse 3.5 bed.level -22\n";

TSession HourSession() {
  TSession session;
  ParseSession(kHour, "hour.zsession", session);
  return session;
}

// The engine over `state.range(0)` seconds from the start, in 4096-frame calls.
void BM_SessionEngine(benchmark::State& state) {
  const TSession session = HourSession();
  const uint64_t frames = static_cast<uint64_t>(state.range(0)) * 48000;
  std::vector<float> block(4096 * 2);
  for (auto _ : state) {
    TSessionEngine engine(session);
    std::string error;
    engine.Prepare(error);
    for (uint64_t at = 0; at < frames; at += 4096) {
      engine.Render(block.data(), at, 4096);
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(frames) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["s/hour"] = benchmark::Counter(static_cast<double>(frames) / (3600.0 * 48000),
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionEngine)->Arg(600)->Unit(benchmark::kMillisecond);

// The whole file as `session render` makes it, into a sink that copies each run into
// a reused buffer (the file system's own work left out).
void BM_SessionFile(benchmark::State& state) {
  const TSession session = HourSession();
  const uint64_t frames = static_cast<uint64_t>(state.range(0)) * 48000;
  std::vector<uint8_t> copy;
  for (auto _ : state) {
    TSessionEngine engine(session);
    std::string error;
    engine.Prepare(error);
    TPcmLayout layout;
    layout.Frames = frames;
    TPcmEncoder encoder(TSampleFormat::Pcm16, 2, true);
    WritePcmFile(
        layout, 0,
        [&](float* samples, size_t n, uint64_t first) {
          engine.Render(samples, first, n);
          return true;
        },
        encoder,
        [&](const uint8_t* data, size_t size) {
          if (copy.size() < size) copy.resize(size);
          std::memcpy(copy.data(), data, size);
          benchmark::ClobberMemory();
          return true;
        });
  }
  state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(frames) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["s/hour"] = benchmark::Counter(static_cast<double>(frames) / (3600.0 * 48000),
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionFile)->Arg(600)->Unit(benchmark::kMillisecond);

// Each layer of that hour alone over `state.range(1)` seconds: 0 the gliding binaural
// beat, 1 the isochronic pulse, 2 the pink noise; where the engine's time goes.
void BM_SessionLayer(benchmark::State& state) {
  const char* layers[] = {
      "layer tone binaural carrier 220 beat 10 level -14\nat 50:00 tone.beat 3.5 tone.carrier 180\n",
      "layer pulse isochronic carrier 150 pulse 10 level -30\nat 50:00 pulse.pulse 3.5\n",
      "layer bed noise colour pink level -28\nat 50:00 bed.level -22\n",
  };
  TSession session;
  ParseSession(std::string("length 1:00:00\nrate 48000\n") + layers[state.range(0)], "layer.zsession", session);
  const uint64_t frames = static_cast<uint64_t>(state.range(1)) * 48000;
  std::vector<float> block(4096 * 2);
  for (auto _ : state) {
    TSessionEngine engine(session);
    std::string error;
    engine.Prepare(error);
    for (uint64_t at = 0; at < frames; at += 4096) {
      engine.Render(block.data(), at, 4096);
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(frames) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionLayer)->Args({0, 600})->Args({1, 600})->Args({2, 600})->Unit(benchmark::kMillisecond);

// The 16-bit encoder with its dither alone, on stereo samples of a moderate level.
void BM_SessionEncode16(benchmark::State& state) {
  std::vector<float> samples(4096 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>((i * 7919) % 2001) / 1000.0f - 0.3f;
  std::vector<uint8_t> bytes(4096 * 4);
  const uint64_t frames = static_cast<uint64_t>(state.range(0)) * 48000;
  for (auto _ : state) {
    TPcmEncoder encoder(TSampleFormat::Pcm16, 2, true);
    for (uint64_t at = 0; at < frames; at += 4096) {
      encoder.Encode(samples.data(), 4096, at, bytes.data());
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(frames) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionEncode16)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace

// The last minute of a session of `state.range(1)` hours, with (1) or without (0) a
// carrier stepped half a minute before its end at a time off the 64-frame control
// points: a render costs the same per frame wherever the keyframes fall, so the
// four give the same time.
void BM_SessionLateStep(benchmark::State& state) {
  const long hours = state.range(1);
  std::string text = "length " + std::to_string(hours) + ":00:00\nlayer a binaural carrier 200 beat 4 level -14\n";
  if (state.range(0)) text += "at " + std::to_string(hours - 1) + ":59:30.0001 a.carrier 300 step\n";
  TSession session;
  ParseSession(text, "late.zsession", session);
  std::vector<float> block(4096 * 2);
  for (auto _ : state) {
    TSessionEngine engine(session);
    std::string error;
    engine.Prepare(error);
    for (uint64_t at = engine.Frames() - 60 * 48000; at < engine.Frames(); at += 4096) {
      engine.Render(block.data(), at, 4096);
      benchmark::DoNotOptimize(block.data());
    }
  }
}
BENCHMARK(BM_SessionLateStep)->Args({0, 1})->Args({1, 1})->Args({0, 24})->Args({1, 24})->Unit(benchmark::kMillisecond);
