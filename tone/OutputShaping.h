#pragma once

// Shaping of a sound on its way out, after the image is built: a gain in decibels
// and raised-cosine fades in and out, with the samples that the gain pushes past
// full scale clipped and counted. The image itself is never changed.

#include <atomic>
#include <cstddef>
#include <cstdint>

class TOutputShaper {
 public:
  // No fade-out is set while the end frame is this.
  static constexpr uint64_t kNoEnd = UINT64_MAX;

  // `gainDb` decibels (0 leaves the level), a fade-in over the first `fadeInFrames`
  // frames (0 for none).
  TOutputShaper(double gainDb, uint64_t fadeInFrames);

  // Fades out over `frames` frames that end with frame `endFrame` - 1, whose gain is
  // 0; frames from `endFrame` on are silent. May be called from another thread
  // while Apply runs, for instance to fade out a sound that plays on.
  void SetFadeOut(uint64_t endFrame, uint64_t frames);
  // Fades out over `frames` frames from the next frame shaped on, unless a fade-out
  // set before ends sooner. May be called from another thread while Apply runs.
  void FadeOutFromNext(uint64_t frames);
  // True when Apply would leave every sample as it is.
  bool Identity() const;
  // Frame after which every frame is silent, kNoEnd without a fade-out.
  uint64_t FadeEnd() const { return FFadeEnd.load(); }

  // Shapes `count` frames of `channels` samples in the image's format (16-bit
  // little-endian signed, or 8-bit with 128 as silence), the first of them frame
  // `first` of the sound.
  void Apply(uint8_t* frames, size_t count, uint64_t first, bool sixteenBit, int channels);
  // The same for native signed 16-bit samples.
  void ApplyS16(int16_t* samples, size_t count, uint64_t first, int channels);

  // Samples clipped so far.
  uint64_t Clipped() const { return FClipped.load(); }

 private:
  // The factor for frame `frame`: gain times both fades.
  double Factor(uint64_t frame, uint64_t fadeEnd, uint64_t fadeFrames) const;
  template <typename TSample>
  void Shape(TSample sample, size_t count, uint64_t first, int channels);

  double FGain;
  uint64_t FFadeIn;
  std::atomic<uint64_t> FFadeEnd{kNoEnd};
  std::atomic<uint64_t> FFadeOut{0};
  std::atomic<uint64_t> FClipped{0};
  std::atomic<uint64_t> FPendingFade{0};
};

// Frames in `seconds` at `rate` frames per second, rounded to the nearest; false
// when that is past `limit` (the value is then `limit`) or `seconds` is negative or
// not a number.
bool SecondsToFrames(double seconds, uint32_t rate, uint64_t limit, uint64_t& frames);
