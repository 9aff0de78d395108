#pragma once

// WAVE files of any length: the header of the layout (RIFF/WAVE, or RF64 when the
// data outgrows RIFF's 32-bit sizes), and the whole file streamed to a sink a bounded
// run at a time, its samples either encoded from interleaved floats (16-bit, 24-bit or
// float: sessions) or taken as ready bytes (a tone's image played on).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Pcm8 is unsigned 8-bit PCM, as a tone's 8-bit images hold it; sessions are offered
// the other three.
enum class TSampleFormat { Pcm16, Pcm24, Float32, Pcm8 };

// "16", "24" or "32f"; false for anything else.
bool ParseSampleFormat(const std::string& text, TSampleFormat& format);
// 2, 3, 4 or 1.
uint16_t BytesPerSample(TSampleFormat format);

struct TPcmLayout {
  uint16_t Channels = 2;
  uint32_t Rate = 48000;
  TSampleFormat Format = TSampleFormat::Pcm16;
  uint64_t Frames = 0;
};

// Bytes of the data chunk: Frames x Channels x BytesPerSample.
uint64_t PcmDataBytes(const TPcmLayout& layout);
// The whole file's bytes: header, data, and a pad byte when the data is odd.
uint64_t PcmFileBytes(const TPcmLayout& layout);
// True when the layout is written as RF64: its RIFF size would not fit 32 bits below
// 0xFFFFFFFF, the value RF64 reserves to mean "see the ds64 chunk".
bool PcmIsRf64(const TPcmLayout& layout);
// Bytes before the first sample: 44 for 8-, 16- and 24-bit WAVE, 58 for float WAVE (its
// format chunk is two bytes longer and a fact chunk follows it), 36 more with RF64's
// ds64 chunk (80 and 94).
uint32_t PcmHeaderBytes(const TPcmLayout& layout);
// The header: a RIFF/WAVE header (WAVE_FORMAT_PCM for 8-, 16- and 24-bit,
// WAVE_FORMAT_IEEE_FLOAT with a fact chunk for float) when the data fits the 32-bit
// sizes, else RF64 (EBU Tech 3306: RF64 with 0xFFFFFFFF sizes and a ds64 chunk) -- the
// header's length is part of the layout, the same for a layout whichever way it is
// written.
std::vector<uint8_t> PcmFileHeader(const TPcmLayout& layout);

// Turns interleaved float samples (full scale -1..+1) into the file's sample bytes.
// Integer samples are the float times 32767 (16-bit), 8388607 (24-bit) or 127 (8-bit,
// then offset by 128), rounded to the nearest integer, halves to even. An encoder keeps the dither noise it made last,
// so use one from one thread at a time.
class TPcmEncoder {
 public:
  // `dither`: TPDF dither of +-1 LSB for Pcm16 (ignored for the other formats), from a
  // fixed seed, its noise a function of the absolute frame index and the channel
  // alone, so that any span encodes to the same bytes as the same frames of the whole.
  TPcmEncoder(TSampleFormat format, uint16_t channels, bool dither);
  // Encodes `frames` frames starting at absolute frame `firstFrame` into `out`
  // (frames x channels x BytesPerSample bytes). Samples past full scale are clipped
  // and counted (float output is written as it is, never clipped, but counted when
  // its magnitude exceeds 1). A NaN counts as past full scale.
  void Encode(const float* samples, size_t frames, uint64_t firstFrame, uint8_t* out);
  // Samples clipped (or over full scale) so far.
  uint64_t Clipped() const;
  TSampleFormat Format() const { return FFormat; }
  uint16_t Channels() const { return FChannels; }

  // The dither added to the sample of `channel` in frame `frame`, in LSB: the sum of
  // two uniform values in (-0.5, 0.5) (each one of 65536 steps), so in (-1, 1) with a
  // triangular density and a mean of exactly 0. Zero when the encoder does not
  // dither.
  float Dither(uint64_t frame, uint16_t channel) const;

  // Samples in a block of dither noise: the noise generator is seeded afresh at the
  // start of each.
  static constexpr size_t kDitherBlock = 8192;
  // Lanes of the noise generator: a block's samples are made sixteen at a time, each
  // from its own lane.
  static constexpr size_t kDitherLanes = 16;

 private:
  // The noise of a block (kDitherBlock values), made when first asked for and kept
  // until another is; for Dither().
  const float* DitherBlock(uint64_t block) const;
  // Makes the lanes ready for group `group` of the noise (samples 16 x group on):
  // as they are when the last call stopped there, else from the block's seed.
  void PlaceLanes(uint64_t group);
  // The 16-bit encoding of `count` samples from sample `sample` (frame x channels +
  // channel); returns how many were past full scale.
  uint64_t Encode16(const float* samples, size_t count, uint64_t sample, uint8_t* out);

  TSampleFormat FFormat;
  uint16_t FChannels;
  bool FDither;
  uint64_t FClipped = 0;
  mutable std::vector<float> FDitherBlock;
  mutable uint64_t FDitherBlockIndex = UINT64_MAX;
  // The noise generator's lanes (four 32-bit words of state each) as they stand for
  // group FLanesGroup, or UINT64_MAX when they must be seeded again.
  uint32_t FLanes[4][kDitherLanes] = {};
  uint64_t FLanesGroup = UINT64_MAX;
};

// Fills `samples` with `frames` interleaved frames, the first being absolute frame
// `firstFrame`; false to stop with an error.
using TPcmSource = std::function<bool(float* samples, size_t frames, uint64_t firstFrame)>;
// Takes the next `size` bytes; false when they could not be written. (The same type as
// TWaveSink of tone/LongWave.h.)
using TPcmSink = std::function<bool(const uint8_t* data, size_t size)>;
// Reports progress every so often: frames written of the total.
using TPcmProgress = std::function<void(uint64_t done, uint64_t total)>;

// Frames made and encoded at a time by WritePcmFile.
inline constexpr size_t kPcmBlockFrames = 4096;
// The most bytes of samples WritePcmFile gives its sink at once: as many blocks as
// fit (a power of two of them, at most 64), or one block where a block is larger.
// 16 blocks for 16-bit stereo (256 KiB), 8 for 24-bit and float stereo (192 and 256
// KiB): a few thousand writes for an hour instead of one for every 16 KiB.
inline constexpr size_t kPcmWriteBytes = 256 * 1024;

// Writes the whole file: header, then layout.Frames frames from `source` starting at
// absolute frame `firstFrame` (for --from spans), encoded by `encoder`, the source
// asked for a block of kPcmBlockFrames at a time and the sink given up to
// kPcmWriteBytes at a time (memory does not grow with the length), then the pad byte.
// False when the source or the sink failed (what was encoded before a source failed
// is still given to the sink), or when the encoder's format or channels are not the
// layout's (nothing is written then). `progress`, when given, is called at the start,
// every 64 blocks once they are written, and once all frames are written.
bool WritePcmFile(const TPcmLayout& layout, uint64_t firstFrame, const TPcmSource& source,
                  TPcmEncoder& encoder, const TPcmSink& sink, const TPcmProgress& progress = {});

// Gives the sample bytes of frames from absolute frame `firstFrame` on, at most
// `frames` of them: points `data` at them (valid until the next call) and returns
// how many whole frames that is, at least 1; 0 to stop with an error.
using TPcmBytesSource = std::function<size_t(uint64_t firstFrame, size_t frames, const uint8_t*& data)>;

// Writes the whole file as WritePcmFile does, its data made of the sample bytes that
// `source` gives for frames 0 to layout.Frames, passed to the sink as they are: the
// source is asked for at most kPcmWriteBytes of frames at a time, and each run it
// gives is one call of the sink. False when the source or the sink failed, or the
// layout has no channels.
bool WritePcmBytes(const TPcmLayout& layout, const TPcmBytesSource& source, const TPcmSink& sink);

// The largest magnitude among `count` finite samples (0 for none). Taken on the
// floats' bits, so that the loop is a vector one whatever the compiler's float rules.
float PeakMagnitude(const float* samples, size_t count);
