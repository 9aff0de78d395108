#pragma once

// Long WAVE files: a tone's image played on, its data repeated without a gap and
// cut at any frame, written as one RIFF/WAVE file through a small reused buffer so
// that the memory it takes does not grow with the length.

#include <cstdint>
#include <functional>
#include <string>

#include "OutputShaping.h"
#include "ZTone.h"

// Takes the next `size` bytes of a file being written; false when they could not be
// written (the writing then stops).
using TWaveSink = std::function<bool(const uint8_t* data, size_t size)>;

// The layout of a long file for a tone's sample format.
struct TLongWaveLayout {
  uint16_t Channels = 0;
  uint16_t BitsPerSample = 0;
  uint32_t SamplesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint64_t Frames = 0;
  uint64_t DataBytes = 0;   // Frames x BlockAlign
  uint64_t FileBytes = 0;   // 44-byte header, data, and a pad byte when the data is odd
};

// The largest data chunk a WAVE file can describe: its RIFF size field, a 32-bit
// number, counts the data and 36 bytes of header (and a pad byte).
inline constexpr uint64_t kLongestWaveData = UINT64_C(0xFFFFFFFF) - 36 - 1;

// The layout of `frames` frames in the format of `tone`'s settings. False when the
// data would be longer than a WAVE file can hold; `error` then says how long it may
// be at most.
bool LongWaveLayout(const TZTone& tone, uint64_t frames, TLongWaveLayout& layout, std::string* error = nullptr);

// Writes the file of `layout` to `sink`: the header, then the whole frames of the
// current image's data (GetDataBuffer) over and over from its first frame, cut after
// layout.Frames frames, shaped by `shaper` when given, and the pad byte. False when
// there is no image, the image's format differs from the layout's, or the sink
// refused bytes.
bool WriteLongWave(const TZTone& tone, const TLongWaveLayout& layout, TOutputShaper* shaper, const TWaveSink& sink);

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
