#include "SessionTone.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "StoredForm.h"
#include "ZTone.h"

namespace {

// The loop at the session's rate: the image played round and round through the
// resampler at exactly (frames out) / (frames in), whose output then repeats every
// `out` frames; one such period, taken well inside, loops without a seam.
bool Resample(const std::vector<float>& image, size_t frames, uint32_t imageRate, uint32_t rate, const std::string& name,
              std::vector<float>& loop, std::string& error) {
  const size_t out = static_cast<size_t>(std::max<long long>(1, std::llround(static_cast<double>(frames) * rate / imageRate)));
  // Whole turns of the image first, long enough for the resampler's filter to fill;
  // the output of the turn after them is the loop.
  const size_t warmUp = 1 + (32768 + frames - 1) / frames;
  const uint64_t skip = warmUp * out;
  loop.assign(out * 2, 0.0f);
  int failed = 0;
  SRC_STATE* state = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &failed);
  if (!state) {
    error = std::string("cannot resample the tone of layer '") + name + "': " + src_strerror(failed);
    return false;
  }
  constexpr size_t kChunk = 4096;
  std::vector<float> input(kChunk * 2), output(kChunk * 2 * 4 + 64);
  size_t position = 0;        // next image frame to feed
  uint64_t produced = 0;      // output frames so far
  while (!failed && produced < skip + out) {
    for (size_t i = 0; i < kChunk; ++i) {
      input[2 * i] = image[2 * position];
      input[2 * i + 1] = image[2 * position + 1];
      if (++position == frames) position = 0;
    }
    SRC_DATA job{};
    job.data_in = input.data();
    job.input_frames = static_cast<long>(kChunk);
    job.data_out = output.data();
    job.output_frames = static_cast<long>(output.size() / 2);
    job.src_ratio = static_cast<double>(out) / static_cast<double>(frames);
    failed = src_process(state, &job);
    // A converter takes all it is given when there is room for its output.
    for (long i = 0; !failed && i < job.output_frames_gen; ++i, ++produced)
      if (produced >= skip && produced < skip + out) {
        loop[2 * (produced - skip)] = output[2 * static_cast<size_t>(i)];
        loop[2 * (produced - skip) + 1] = output[2 * static_cast<size_t>(i) + 1];
      }
  }
  src_delete(state);
  if (failed) {
    error = std::string("cannot resample the tone of layer '") + name + "': " + src_strerror(failed);
    return false;
  }
  return true;
}

// Builds the loop of `layer` at `rate`.
bool MakeLoop(const TSessionLayer& layer, uint32_t rate, TToneLoop& loop, std::string& error) {
  // A component of its own that holds the settings only: reading them and building
  // the samples leave the sound output, and whatever plays there, alone.
  TZTone tone(tuSettingsOnly);
  const TStoredFormResult read = ReadStoredForm(layer.ToneForm, tone);
  if (!read.Ok) {
    error = "tone file '" + layer.ToneFile + "': " + read.Message;
    return false;
  }
  std::vector<float> image;
  if (!ToneSamples(tone, image)) {
    error = "cannot build the tone of layer '" + layer.Name + "': not enough memory";
    return false;
  }
  const size_t frames = image.size() / 2;
  if (frames == 0) {
    error = "the tone of layer '" + layer.Name + "' is empty";
    return false;
  }
  const uint32_t imageRate = ToneSampleRate(tone);
  if (imageRate == rate) {
    loop.Samples = std::move(image);
  } else if (!Resample(image, frames, imageRate, rate, layer.Name, loop.Samples, error)) {
    return false;
  }
  loop.Peak = 0;
  for (float s : loop.Samples) loop.Peak = std::max(loop.Peak, static_cast<double>(std::abs(s)));
  return true;
}

class TToneSound final : public TLayerSound {
 public:
  TToneSound(const TSessionLayer& layer, const TCurveTrack* level, uint32_t rate, std::shared_ptr<TToneLoops> loops)
      : FLayer(layer), FLevel(level), FRate(rate), FLoops(std::move(loops)) {}

  bool Prepare(std::string& error) override {
    FLoop = FLoops->Get(FLayer, FRate, error);
    return FLoop != nullptr;
  }

  void Add(uint64_t block, float* left, float* right, float*) override {
    TControlValues db, amplitude;
    if (!FLoop || FLoop->Samples.empty() || Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    Ramp(amplitude, 1.0f, FBuffers.C);
    const std::vector<float>& samples = FLoop->Samples;
    const size_t frames = samples.size() / 2;
    size_t position = static_cast<size_t>(block * kSessionBlockFrames % frames);
    for (size_t i = 0; i < kSessionBlockFrames; ++i) {
      left[i] += FBuffers.C[i] * samples[2 * position];
      right[i] += FBuffers.C[i] * samples[2 * position + 1];
      if (++position == frames) position = 0;
    }
  }

  double Peak() const override { return FLoop ? HighestAmplitude(FLevel) * FLoop->Peak : 0; }

 private:
  const TSessionLayer& FLayer;
  const TCurveTrack* FLevel;
  uint32_t FRate;
  std::shared_ptr<TToneLoops> FLoops;
  std::shared_ptr<const TToneLoop> FLoop;
  TBlockBuffers FBuffers;
};

}  // namespace

std::shared_ptr<const TToneLoop> TToneLoops::Get(const TSessionLayer& layer, uint32_t rate, std::string& error) {
  try {
    std::string key = std::to_string(rate) + '\n' + layer.ToneForm;
    if (auto made = FMade[key].lock()) return made;
    auto loop = std::make_shared<TToneLoop>();
    if (!MakeLoop(layer, rate, *loop, error)) return nullptr;
    FMade[key] = loop;
    return loop;
  } catch (const std::bad_alloc&) {
    error = "not enough memory to build the tone of layer '" + layer.Name + "'";
    return nullptr;
  }
}

std::unique_ptr<TLayerSound> MakeToneSound(const TSessionLayer& layer, const TCurveTrack* level, uint32_t rate,
                                           std::shared_ptr<TToneLoops> loops) {
  return std::make_unique<TToneSound>(layer, level, rate, std::move(loops));
}
