#pragma once

// Sound files other than WAVE: FLAC, Ogg Vorbis, Opus and MP3, encoded by libsndfile
// from the very bytes the WAVE writer makes (PcmWriter.h, LongWave.h). A TEncodedWriter
// is the sink of a WAVE file being written: it skips the header, reads the samples of
// the data chunk and encodes them, so a FLAC file holds exactly the samples of the
// WAVE render (its dither tied to the frame number as there), and the lossy formats
// are made from the same frames.
//
// The encoders seek back to finish a file (FLAC's stream information with its length
// and checksum, MP3's LAME tag with the encoder's delay and padding, which players use
// to trim the file to its length), so the encoded file is made in a scratch file in
// the temporary folder ($TMPDIR, else /tmp), unnamed, and only once it is whole given
// to the real sink: the size is known then, and the output goes through the same
// safe replacement as WAVE (tone/OutputFile.h), also to pipes and standard output.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PcmWriter.h"

// The kinds of file written. Wave is PcmWriter's own; the others are encoded here.
enum class TFileFormat { ffWave, ffFlac, ffVorbis, ffOpus, ffMp3 };

// "wav", "flac", "ogg", "opus" or "mp3" (as --format takes them); false for anything else.
bool ParseFileFormat(const std::string& text, TFileFormat& format);
// The format named by a file name's extension (.wav, .flac, .ogg, .opus, .mp3, in any
// case); false when it has none of them.
bool FileFormatOfName(const std::string& fileName, TFileFormat& format);
// "wav", "flac", "ogg", "opus" or "mp3".
const char* FileFormatName(TFileFormat format);
// "WAVE", "FLAC", "Ogg Vorbis", "Opus" or "MP3", for messages.
const char* FileFormatTitle(TFileFormat format);
// True for the formats that lose detail: Ogg Vorbis, Opus and MP3.
bool IsLossy(TFileFormat format);

// The rate of every Opus file: sound at another rate is resampled to it.
inline constexpr uint32_t kOpusRate = 48000;
// The highest rate of an MP3 file: sound at a higher rate is resampled to it.
inline constexpr uint32_t kHighestMp3Rate = 48000;
// The rate of a file of `format` made from sound at `rate`.
uint32_t EncodedRate(TFileFormat format, uint32_t rate);

// The encoder's quality when --quality is not given: FLAC level 5, Vorbis quality 6,
// Opus 96 kbit/s, MP3 192 kbit/s (0 for WAVE, which has none).
double DefaultQuality(TFileFormat format);
// Reads a --quality for `format`: FLAC's compression level 0..8 (a whole number),
// Vorbis's quality 0..10, Opus's bit rate in kbit/s 12..510, MP3's bit rate in kbit/s,
// one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320. False with
// `error` saying what it may be, to follow the option's name ("for FLAC is ...";
// WAVE takes no quality).
bool ParseQuality(TFileFormat format, const std::string& text, double& quality, std::string& error);

// What an encoded file is to be.
struct TEncoding {
  TFileFormat Format = TFileFormat::ffFlac;
  // As ParseQuality reads it.
  double Quality = 0;
  // The title tag; none when empty. The software tag is always "Somnivex".
  std::string Title;
};

// Takes the encoded file's size once it is known, before its bytes (to reserve the
// space for them); false when the target cannot take that many.
using TEncodedOpen = std::function<bool(uint64_t size)>;

// Encodes a WAVE file given to its sink into another format.
class TEncodedWriter {
 public:
  // `input`: the layout of the WAVE file the sink is given (its channels, rate, sample
  // format and frames); `headerBytes`: how many bytes come before its samples. Bytes
  // after the layout's frames (a pad byte, an image's trailing bytes) are ignored.
  TEncodedWriter(const TEncoding& encoding, const TPcmLayout& input, size_t headerBytes);
  ~TEncodedWriter();
  TEncodedWriter(const TEncodedWriter&) = delete;
  TEncodedWriter& operator=(const TEncodedWriter&) = delete;

  // Opens the scratch file and the encoder. False with `error` when the input cannot
  // be written so (FLAC takes 8-, 16- and 24-bit samples, not float; more than two
  // channels) or the encoder refused the settings.
  bool Begin(std::string& error);
  // The sink of the WAVE file's bytes, header first. It fails (and Finish says why)
  // when the encoder or the scratch file fails.
  TPcmSink Sink();
  // Ends the encoding, then gives the encoded file: its size to `open`, its bytes to
  // `sink` in runs of at most kPcmWriteBytes. False with `error` when the encoding
  // failed, fewer frames came than the layout has, or `open` or `sink` refused
  // (`error` is then empty: the target knows why).
  bool Finish(const TEncodedOpen& open, const TPcmSink& sink, std::string& error);

  // The frames the encoded file holds: the input's, or where the file's rate is
  // another (EncodedRate) as many at that rate, rounded to the nearest.
  uint64_t OutputFrames() const { return FOutputFrames; }

 private:
  bool Take(const uint8_t* data, size_t size);
  bool EncodeFrames(const uint8_t* data, size_t frames);
  bool WriteFloats(const float* samples, size_t frames, bool last);
  bool Fail(const std::string& message);

  TEncoding FEncoding;
  TPcmLayout FInput;
  size_t FHeaderBytes;
  uint32_t FOutputRate = 0;
  uint64_t FOutputFrames = 0;
  uint64_t FSeen = 0;          // bytes of the WAVE file taken so far
  uint64_t FFramesIn = 0;      // input frames encoded
  uint64_t FFramesOut = 0;     // frames given to libsndfile
  std::vector<uint8_t> FPartial;  // the bytes of a frame split between two calls
  std::vector<int32_t> FInts;
  std::vector<float> FFloats;
  std::vector<float> FBlock;   // lossy samples waiting for a whole block
  int FScratch = -1;
  void* FFile = nullptr;       // the SNDFILE being written
  void* FResampler = nullptr;  // the SRC_STATE of a file at another rate than its input
  std::vector<float> FResampled;
  std::string FError;
};
