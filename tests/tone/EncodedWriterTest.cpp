// The encoded writer as a sink of WAVE bytes: formats by name, qualities, the same
// file however the bytes are split, and short or refused input reported.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EncodedWriter.h"

namespace {

TEST(EncodedFormats, NamesAndQualitiesAreReadAsTheCommandsTakeThem) {
  struct TNameCase {
    const char* name;
    bool known;
    TFileFormat format;
  };
  // The ending is matched without regard to case, as OGG and Opus show, and must belong to the
  // last part of the path: the dot in dir.flac/plain is the folder's, so that name has no known
  // format. In the rows marked false the format column is only a filler.
  const TNameCase names[] = {
      {"a.flac", true, TFileFormat::ffFlac}, {"dir.x/b.OGG", true, TFileFormat::ffVorbis},
      {"c.Opus", true, TFileFormat::ffOpus}, {"d.mp3", true, TFileFormat::ffMp3},
      {"e.wav", true, TFileFormat::ffWave},  {"dir.flac/plain", false, TFileFormat::ffWave},
      {"f.m4a", false, TFileFormat::ffWave}, {"-", false, TFileFormat::ffWave},
  };
  for (const TNameCase& c : names) {
    TFileFormat format = TFileFormat::ffWave;
    EXPECT_EQ(FileFormatOfName(c.name, format), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(format, c.format) << c.name;
    }
  }
  struct TQualityCase {
    TFileFormat format;
    const char* text;
    bool ok;
  };
  // FLAC takes whole numbers with 0 and 8 both allowed, Vorbis takes fractions such as 7.5, and
  // WAVE takes no quality at all. A leading space, an empty text and nan are refused rather than
  // read as some number.
  const TQualityCase qualities[] = {
      {TFileFormat::ffFlac, "0", true},    {TFileFormat::ffFlac, "8", true},    {TFileFormat::ffFlac, "8.5", false},
      {TFileFormat::ffFlac, " 5", false},  {TFileFormat::ffVorbis, "0", true},  {TFileFormat::ffVorbis, "7.5", true},
      {TFileFormat::ffVorbis, "11", false}, {TFileFormat::ffOpus, "12", true},  {TFileFormat::ffOpus, "510", true},
      {TFileFormat::ffOpus, "11", false},  {TFileFormat::ffOpus, "nan", false}, {TFileFormat::ffMp3, "320", true},
      {TFileFormat::ffMp3, "33", false},   {TFileFormat::ffMp3, "", false},     {TFileFormat::ffWave, "1", false},
  };
  for (const TQualityCase& c : qualities) {
    double quality = -1;
    std::string error;
    EXPECT_EQ(ParseQuality(c.format, c.text, quality, error), c.ok) << FileFormatName(c.format) << " " << c.text;
    // A message must be there exactly when the text is refused; the number read is not compared.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

// A 16-bit stereo WAVE file of `frames` frames of two tones: a header of zeros, the samples.
std::vector<uint8_t> WaveBytes(const TPcmLayout& layout) {
  // One byte more than the header and the data, so the sink is also handed a byte that belongs to
  // no frame.
  std::vector<uint8_t> bytes(44 + PcmDataBytes(layout) + 1, 0);
  for (uint64_t i = 0; i < layout.Frames; ++i)
    for (int ch = 0; ch < 2; ++ch) {
      // The left channel holds 195 Hz and the right 205 Hz, so the channels differ. The 48000 is
      // fixed here and does not follow the layout's rate.
      const auto v = static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * (ch ? 205 : 195) * i / 48000.0)));
      bytes[44 + 4 * i + 2 * ch] = static_cast<uint8_t>(v & 0xFF);
      bytes[44 + 4 * i + 2 * ch + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
  return bytes;
}

// The file the writer makes of `wave` given to its sink in pieces of `piece` bytes.
std::string Encode(TFileFormat format, const TPcmLayout& layout, const std::vector<uint8_t>& wave, size_t piece) {
  // The 44 is the length of the header that the sink passes over before it counts samples; it must
  // match the zeros WaveBytes puts in front.
  TEncodedWriter writer({format, DefaultQuality(format), "T"}, layout, 44);
  std::string error;
  // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning void.
  EXPECT_TRUE(writer.Begin(error)) << error;
  const TPcmSink sink = writer.Sink();
  for (size_t at = 0; at < wave.size(); at += piece)
    EXPECT_TRUE(sink(wave.data() + at, std::min(piece, wave.size() - at)));
  std::string file;
  uint64_t announced = 0;
  EXPECT_TRUE(writer.Finish([&](uint64_t size) { announced = size; return true; },
                            [&](const uint8_t* data, size_t size) { file.append(reinterpret_cast<const char*>(data), size); return true; },
                            error)) << error;
  // The size given to the first callback must be the sum of all pieces given to the second.
  EXPECT_EQ(announced, file.size());
  return file;
}

TEST(EncodedWriter, TheFileIsTheSameHoweverTheBytesAreSplit) {
  TPcmLayout layout;
  layout.Frames = 20000;
  const std::vector<uint8_t> wave = WaveBytes(layout);
  for (TFileFormat format : {TFileFormat::ffFlac, TFileFormat::ffVorbis, TFileFormat::ffMp3}) {
    SCOPED_TRACE(FileFormatName(format));
    // The whole input in one call is the reference for the split runs.
    const std::string whole = Encode(format, layout, wave, wave.size());
    EXPECT_GT(whole.size(), 100u);
    // Pieces that split the header, frames and samples.
    EXPECT_TRUE(Encode(format, layout, wave, 3) == whole);
    // The first cut falls inside a frame: 4099 - 44 = 4055 bytes, which is 1013 frames of 4 bytes
    // and 3 bytes over.
    EXPECT_TRUE(Encode(format, layout, wave, 4099) == whole);
  }
}

TEST(EncodedWriter, ShortInputAndARefusingTargetAreReported) {
  TPcmLayout layout;
  layout.Frames = 5000;
  const std::vector<uint8_t> wave = WaveBytes(layout);
  {
    TEncodedWriter writer({TFileFormat::ffFlac, 5, ""}, layout, 44);
    std::string error;
    ASSERT_TRUE(writer.Begin(error));
    // The header and 4000 of the 5000 frames. The sink accepts them; the shortage shows only in
    // Finish.
    ASSERT_TRUE(writer.Sink()(wave.data(), 44 + 4 * 4000));
    bool opened = false;
    // The first callback would set opened and agree, so opened staying false proves that the
    // target is not touched when frames are lacking.
    EXPECT_FALSE(writer.Finish([&](uint64_t) { return opened = true; }, [](const uint8_t*, size_t) { return true; }, error));
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, "only 4000 of 5000 frames came to the encoder");
  }
  {
    TEncodedWriter writer({TFileFormat::ffOpus, 96, ""}, layout, 44);
    std::string error;
    ASSERT_TRUE(writer.Begin(error));
    ASSERT_TRUE(writer.Sink()(wave.data(), wave.size()));
    EXPECT_FALSE(writer.Finish([](uint64_t) { return false; }, [](const uint8_t*, size_t) { return true; }, error));
    EXPECT_EQ(error, "");   // the target says why
  }
  {
    TPcmLayout floats = layout;
    floats.Format = TSampleFormat::Float32;
    // Float samples are refused in Begin, before the sink has been given a byte.
    TEncodedWriter writer({TFileFormat::ffFlac, 5, ""}, floats, 58);
    std::string error;
    EXPECT_FALSE(writer.Begin(error));
    EXPECT_NE(error.find("FLAC holds 16- or 24-bit samples"), std::string::npos) << error;
  }
}

TEST(EncodedWriter, OpusAtAnotherRateHoldsAsManyFramesAt48Kilohertz) {
  TPcmLayout layout;
  layout.Rate = 44100;
  layout.Frames = 44100;
  TEncodedWriter writer({TFileFormat::ffOpus, 96, ""}, layout, 44);
  // 44100 frames at 44100 a second last one second, which is 48000 frames at the Opus rate.
  EXPECT_EQ(writer.OutputFrames(), 48000u);
  layout.Frames = 1001;   // 1089.6 at 48 kHz
  EXPECT_EQ(TEncodedWriter({TFileFormat::ffOpus, 96, ""}, layout, 44).OutputFrames(), 1090u);
  // Vorbis keeps the input's rate, so its count of frames stays as given.
  EXPECT_EQ(TEncodedWriter({TFileFormat::ffVorbis, 6, ""}, layout, 44).OutputFrames(), 1001u);
  // MP3 has no rate above 48000, so 96000 is brought down to it, while 44100 is kept.
  EXPECT_EQ(EncodedRate(TFileFormat::ffMp3, 96000), 48000u);
  EXPECT_EQ(EncodedRate(TFileFormat::ffMp3, 44100), 44100u);
}

}  // namespace
