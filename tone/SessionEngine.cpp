/*
 * Builds one sound object per layer, plus one for the bells, and mixes them block by block into
 * interleaved stereo. The constructor turns settings into curve tracks and gives the layers
 * pointers to them; Prepare then readies the layers, and Render cuts a requested span into blocks.
 * RenderBlock clears three shared buffers, lets each layer add to left, right or both, then
 * applies the fades and the gain. One finished block is cached for callers that ask for parts of
 * it, so a change to the sound or the gain must drop that cache.
 */
#include "SessionEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "SessionBells.h"
#include "SessionControls.h"
#include "SessionNoise.h"
#include "SessionOscillators.h"
#include "SessionRecording.h"
#include "SessionSpin.h"
#include "SessionTone.h"
#include "VectorLevel.h"

namespace {

// The block's channels, each with what is added to both, times `gain`, interleaved
// at `out`.
SOMNIVEX_LOOP void InterleaveLoop(const float* __restrict left, const float* __restrict right, const float* __restrict both,
                                  float gain, float* __restrict out) {
  for (size_t i = 0; i < kSessionBlockFrames; ++i) {
    out[2 * i] = (left[i] + both[i]) * gain;
    out[2 * i + 1] = (right[i] + both[i]) * gain;
  }
}

// Relies on `tracks` running parallel to `session.Settings`: track i is the curve of setting i.
// Null when the layer has no such setting.
const TCurveTrack* TrackOf(const std::vector<std::unique_ptr<TCurveTrack>>& tracks, const TSession& session, int layer,
                           const char* key) {
  for (size_t i = 0; i < session.Settings.size(); ++i)
    if (session.Settings[i].Layer == layer && session.Settings[i].Key == key) return tracks[i].get();
  return nullptr;
}

}  // namespace

// A plain loop already: its own reference.
SOMNIVEX_EACH_LEVEL(void, Interleave, (const float* left, const float* right, const float* both, float gain, float* out),
                    (left, right, both, gain, out), InterleaveLoop, InterleaveLoop)

TSessionEngine::TSessionEngine(const TSession& session, uint32_t rate)
    : FSession(session), FRate(rate ? rate : session.Rate), FBlock(kSessionBlockFrames * 2),
      FLeft(kSessionBlockFrames), FRight(kSessionBlockFrames), FBoth(kSessionBlockFrames) {
  FFrames = static_cast<uint64_t>(std::llround(FSession.Length * FRate));
  FFadeInFrames = static_cast<uint64_t>(std::llround(FSession.FadeIn * FRate));
  FFadeOutFrames = static_cast<uint64_t>(std::llround(FSession.FadeOut * FRate));
  // The tracks come before the layers because the layers are handed raw pointers to them. Each
  // track is its own allocation, so those pointers hold while the vector grows.
  for (const TSessionSetting& setting : FSession.Settings) FTracks.push_back(std::make_unique<TCurveTrack>(setting, FRate));
  for (size_t l = 0; l < FSession.Layers.size(); ++l) {
    const TSessionLayer& layer = FSession.Layers[l];
    const int index = static_cast<int>(l);
    auto track = [&](const char* key) { return TrackOf(FTracks, FSession, index, key); };
    switch (layer.Kind) {
      case skBinaural:
      case skMonaural:
        FLayers.push_back(MakeBeatSound(layer.Kind == skBinaural, track("carrier"), track("beat"), track("level"),
                                        FSession.Find(index, "wave"), FRate));
        break;
      case skIsochronic:
        FLayers.push_back(
            MakePulseSound(track("carrier"), track("pulse"), track("level"), track("duty"), FSession.Find(index, "wave"), FRate));
        break;
      case skNoise:
        FLayers.push_back(MakeNoiseSound(*FSession.Find(index, "colour"), track("level"), FRate, l));
        break;
      case skTone: FLayers.push_back(MakeToneSound(layer, track("level"), FRate)); break;
      case skAudio: FLayers.push_back(MakeRecordingSound(layer, track("level"), FRate)); break;
      case skSpin:
        // The first keyframe is enough for the colour: the session reader refuses `at` changes to
        // a spin layer's colour.
        FLayers.push_back(MakeSpinSound(static_cast<TNoiseColour>(static_cast<int>(FSession.Find(index, "colour")->Keyframes[0].Value)),
                                        track("width"), track("rate"), track("level"), FRate, l));
        break;
    }
  }
  if (!FSession.Bells.empty()) FLayers.push_back(MakeBellSound(FSession.Bells, FRate));
}

// Defined here because the header only declares the track and layer types, and destroying a
// unique_ptr needs the whole type.
TSessionEngine::~TSessionEngine() = default;

bool TSessionEngine::Prepare(std::string& error) {
  for (auto& layer : FLayers)
    if (!layer->Prepare(error)) return false;
  FBlockIndex = UINT64_MAX;
  return true;
}

void TSessionEngine::SetGain(double db) {
  FGain = static_cast<float>(std::pow(10.0, db / 20));
  // The cached block has the old gain multiplied in, so it must be made again.
  FBlockIndex = UINT64_MAX;
}

double TSessionEngine::PeakBound() const {
  double peak = 0;
  for (const auto& layer : FLayers) peak += layer->Peak();
  return peak;
}

bool TSessionEngine::MeasureRecordings(std::string& error) {
  for (auto& layer : FLayers)
    if (!layer->MeasurePeak(error)) return false;
  return true;
}

std::string TSessionEngine::Fault() const {
  for (const auto& layer : FLayers) {
    std::string fault = layer->Fault();
    if (!fault.empty()) return fault;
  }
  return {};
}

void TSessionEngine::RenderBlock(uint64_t block, float* out) {
  // Layers add to these buffers, so whatever the block before left in them must go first.
  std::fill(FLeft.begin(), FLeft.end(), 0.0f);
  std::fill(FRight.begin(), FRight.end(), 0.0f);
  std::fill(FBoth.begin(), FBoth.end(), 0.0f);
  const uint64_t first = block * kSessionBlockFrames;
  if (first < FFrames)
    for (auto& layer : FLayers) layer->Add(block, FLeft.data(), FRight.data(), FBoth.data());
  // The min keeps the unsigned subtraction from wrapping when the fade-out is longer than the
  // session; the fade then starts at frame 0.
  const uint64_t fadeOutStart = FFrames - std::min(FFrames, FFadeOutFrames);
  const uint64_t end = first + kSessionBlockFrames;
  if (end <= FFrames && first >= FFadeInFrames && end <= fadeOutStart) {
    // Away from the fades and the end: the gain alone.
    Interleave(FLeft.data(), FRight.data(), FBoth.data(), FGain, out);
    return;
  }
  // Raised-cosine fades: with a fade-in of 48000 frames, frame 0 gets 0 and frame 24000 gets 0.5.
  // The fade-out counts back from the last frame, which gets 0. Where the fades overlap, both
  // factors multiply.
  for (size_t i = 0; i < kSessionBlockFrames; ++i) {
    const uint64_t frame = first + i;
    float factor = FGain;
    if (frame >= FFrames) {
      factor = 0;
    } else {
      if (frame < FFadeInFrames)
        factor *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(frame) / static_cast<double>(FFadeInFrames)));
      if (frame >= fadeOutStart && FFadeOutFrames > 0)
        factor *= static_cast<float>(
            0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(FFrames - 1 - frame) / static_cast<double>(FFadeOutFrames)));
    }
    out[2 * i] = (FLeft[i] + FBoth[i]) * factor;
    out[2 * i + 1] = (FRight[i] + FBoth[i]) * factor;
  }
}

// Example with 4096-frame blocks: 4000 frames from frame 5000 take 3192 frames from block 1 at
// offset 904, then the first 808 of block 2.
void TSessionEngine::Render(float* out, uint64_t first, size_t frames) {
  while (frames > 0) {
    const uint64_t block = first / kSessionBlockFrames;
    const size_t offset = static_cast<size_t>(first - block * kSessionBlockFrames);
    const size_t n = std::min(frames, kSessionBlockFrames - offset);
    if (n == kSessionBlockFrames && block != FBlockIndex) {
      // A whole block not made yet: made where it is wanted.
      RenderBlock(block, out);
    } else {
      // A part of a block is cut from the cached whole, so short consecutive calls make each block
      // once. A whole block made straight into `out` leaves the cache as it was.
      if (block != FBlockIndex) {
        RenderBlock(block, FBlock.data());
        FBlockIndex = block;
      }
      std::memcpy(out, FBlock.data() + 2 * offset, n * 2 * sizeof(float));
    }
    out += 2 * n;
    first += n;
    frames -= n;
  }
}
