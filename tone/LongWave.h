#pragma once

// Long WAVE files: a tone's image played on, its data repeated without a gap and
// cut at any frame, written through the writer of sessions' files (PcmWriter.h): a
// RIFF/WAVE file, or RF64 once the data outgrows RIFF's 32-bit sizes, given to the
// sink a bounded run at a time so that neither the memory it takes nor the size of
// a write grows with the length or with the image's.

#include <cstdint>
#include <functional>
#include <string>

#include "OutputShaping.h"
#include "PcmWriter.h"
#include "ZTone.h"

// Takes the next `size` bytes of a file being written; false when they could not be
// written (the writing then stops).
using TWaveSink = TPcmSink;

// The largest long file in bytes, header included: the furthest a file's 64-bit
// signed offsets reach.
inline constexpr uint64_t kLongestWaveFile = UINT64_C(0x7FFFFFFFFFFFFFFF);

// The layout of `frames` frames in the format of `tone`'s settings: its channels,
// its rate, and Pcm16 or Pcm8. False when the file would be longer than
// kLongestWaveFile; `error` then says how long it may be at most.
bool LongWaveLayout(const TZTone& tone, uint64_t frames, TPcmLayout& layout, std::string* error = nullptr);

// Writes the file of `layout` to `sink`: the header, then the whole frames of the
// current image's data (GetDataBuffer) over and over from its first frame, cut after
// layout.Frames frames, shaped by `shaper` when given, and the pad byte. Unshaped
// runs go to the sink straight from the image (or, for an image shorter than a run,
// from a buffer of whole repeats of it), shaped ones from one small buffer. False
// when there is no image, the image's format differs from the layout's, or the sink
// refused bytes.
bool WriteLongWave(const TZTone& tone, const TPcmLayout& layout, TOutputShaper* shaper, const TWaveSink& sink);

// Writes the plain image that Prepare would build from `tone`'s settings, byte for
// byte (header, data, 32 trailing bytes), to `sink`, mixing it a little at a time
// into a small buffer instead of building it in memory. Neither `tone` nor its
// image changes. False when the sink refused bytes or no memory could be had.
bool StreamPlainImage(const TZTone& tone, const TWaveSink& sink);
// The size in bytes of that image.
uint64_t PlainImageSize(const TZTone& tone);

// How a tone's image meets its own start when it is played over and over.
struct TJoinStep {
  // The largest change of a sample from the image's last frame to its first, and the
  // largest between two neighbouring frames within the image, in either channel, as
  // fractions of full scale (32768 for 16-bit samples, 128 for 8-bit).
  double Join = 0;
  double Largest = 0;
  // A join no steeper than the image's own steepest step is heard as part of it.
  bool Smooth() const { return Join <= Largest; }
};

// The join of the current image (GetDataBuffer), as it was built; all zero when there
// is no image or it holds fewer than two frames.
TJoinStep JoinStep(const TZTone& tone);

// The shortest length in milliseconds (10..32767) at which the image of `tone`'s
// settings holds a whole number of cycles of every sounding periodic component: the
// main tone (each side of a binaural beat) and every sounding partial, so that it
// joins its own start smoothly. Noise joins by construction and is left out. 0 when
// no length in that range does; the shortest length, 10, when nothing periodic sounds.
int JoiningDuration(const TZTone& tone);
