#pragma once

// The sound of a session, made block by block: any span of it, from any frame, is
// made without making what comes before, and is the same, sample for sample, as the
// same frames of the whole.
//
// Every value the sound depends on at a frame is a function of that frame's index:
// settings are read from their curves at control points every kSessionControlFrames
// frames and move in a straight line between them, sample by sample (a frequency's
// line taken at its mean step, so that the phase comes out exact at the next
// control point); oscillator phases are worked out exactly at the start of every
// kSessionBlockFrames block from the sum of all the frequencies before it (a
// straight-line curve sums in closed form), then from control point to control point,
// where each sine's phase, counted on sample by sample, starts afresh; noise is made
// in fixed segments, each from its own seed, joined by short equal-power crossfades. A
// span starts at the block before its first frame and drops what it does not need.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SessionFile.h"

class TCurveTrack;

// Frames between two control points.
inline constexpr size_t kSessionControlFrames = 64;
// Frames in a block: phases are worked out afresh at every block.
inline constexpr size_t kSessionBlockFrames = 4096;

class TSessionEngine {
 public:
  // The sound of `session` at `rate` frames per second (0: the session's own rate).
  explicit TSessionEngine(const TSession& session, uint32_t rate = 0);
  ~TSessionEngine();
  TSessionEngine(const TSessionEngine&) = delete;
  TSessionEngine& operator=(const TSessionEngine&) = delete;

  // Builds the tone layers' images (and resamples those at another rate). False with
  // `error` when one cannot be built.
  bool Prepare(std::string& error);
  // A gain in decibels applied after the fades (0: none).
  void SetGain(double db);

  uint32_t Rate() const { return FRate; }
  // The session's length in frames (its length in seconds, rounded to the nearest frame).
  uint64_t Frames() const { return FFrames; }
  // The worst-case peak of the mix before the gain: the sum of the layers' peaks at
  // their highest levels (1.0 is full scale). Needs Prepare for tone layers.
  double PeakBound() const;
  // Reads every recording once, whole, so that PeakBound counts each at its own peak
  // rather than at full scale. False with `error` when one cannot be read.
  bool MeasureRecordings(std::string& error);
  // Why a span could not be made (a recording that failed to decode), empty when every
  // span so far was; the frames of such a span are not the session's.
  std::string Fault() const;

  // Writes `frames` interleaved stereo frames (full scale -1..1, not clipped) at
  // `out`, the first being frame `first` of the session; frames past the end are
  // silence. Calls for consecutive spans are fastest.
  void Render(float* out, uint64_t first, size_t frames);

  struct TLayerSound;

 private:
  // Makes block `block` into `out` (interleaved).
  void RenderBlock(uint64_t block, float* out);

  const TSession FSession;
  uint32_t FRate;
  uint64_t FFrames;
  uint64_t FFadeInFrames = 0, FFadeOutFrames = 0;
  float FGain = 1;
  // The settings' curves, which the layers read, in the session's order.
  std::vector<std::unique_ptr<TCurveTrack>> FTracks;
  std::vector<std::unique_ptr<TLayerSound>> FLayers;
  // The last block made for a part of it, interleaved, and its index.
  std::vector<float> FBlock;
  uint64_t FBlockIndex = UINT64_MAX;
  // The channels of the block being made, and what is added to both.
  std::vector<float> FLeft, FRight, FBoth;
};
