/*
 * Turns the bytes of a WAVE file, as they arrive in pieces of any size, into a FLAC, Ogg or MP3
 * file held in a scratch file, then copies that file to its real target. Begin must succeed first;
 * the function from Sink then feeds Take, which picks out the sample bytes for EncodeFrames, and
 * Finish flushes, closes and delivers. FLAC samples go to libsndfile as integers straight away,
 * while the lossy formats pass as floats through FBlock, WriteFloats and, where the rates differ,
 * the resampler. The first failure is kept in FError, which stops later steps and is what Finish
 * reports. The free functions map formats to names, rates and quality settings.
 */
#include "EncodedWriter.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "QuotedText.h"

namespace {

// One row for each format. The name and title lookups below all walk this table, so a format
// without a row cannot be parsed and has an empty name and title.
struct TFormatName {
  TFileFormat Format;
  const char* Name;
  const char* Title;
};
const TFormatName kFormats[] = {
    {TFileFormat::ffWave, "wav", "WAVE"},  {TFileFormat::ffFlac, "flac", "FLAC"}, {TFileFormat::ffVorbis, "ogg", "Ogg Vorbis"},
    {TFileFormat::ffOpus, "opus", "Opus"}, {TFileFormat::ffMp3, "mp3", "MP3"},
};

// The bit rates an MP3 frame may have at 32, 44.1 and 48 kHz, in kbit/s.
const int kMp3Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

// In kbit/s, both ends allowed. The error text in ParseQuality spells the two numbers out, so they
// change together.
constexpr double kLowestOpusRate = 12, kHighestOpusRate = 510;

// The bytes of a file as a scratch file holds them: unnamed where the system allows it.
int OpenScratch(std::string& error) {
  // An empty TMPDIR counts as unset.
  const char* folder = std::getenv("TMPDIR");
  std::string dir = folder && *folder ? folder : "/tmp";
  // O_TMPFILE makes a file with no directory entry. Where the kernel or the file system does not
  // support it, open fails and the named way below is tried.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // mkostemp writes the chosen name over the X's, so the string has to be writable. The name is
  // unlinked right after: the open descriptor alone then keeps the file, and its space is freed on
  // close even if the program dies.
  std::string name = dir + "/ztone-encoding-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot make a scratch file in " + QuotedText(dir) + ": " + std::strerror(errno);
    return -1;
  }
  ::unlink(name.c_str());
  return fd;
}

// libsndfile's compression level (0 best quality .. 1 smallest) for an encoder's quality.
// Its levels run linearly through FLAC's eight levels, Vorbis's qualities from 10 down
// to 0, Opus's bit rates from 512 down to 12 kbit/s and MP3's from 320 down to 32
// (the nearest frame rate taken).
double CompressionLevel(TFileFormat format, double quality) {
  // With the default qualities, FLAC 5 gives 5 / 8 = 0.625, Vorbis 6 gives 0.4, Opus 96 gives 416
  // / 500 = 0.832 and MP3 192 gives 128 / 288 = 0.444.
  double level = 0;
  switch (format) {
    case TFileFormat::ffFlac: level = quality / 8; break;
    case TFileFormat::ffVorbis: level = 1 - quality / 10; break;
    case TFileFormat::ffOpus: level = (512 - quality) / 500; break;
    case TFileFormat::ffMp3: level = (320 - quality) / 288; break;
    case TFileFormat::ffWave: break;
  }
  // Values that ParseQuality accepts land in 0..1 already; the clamp matters for a Quality set
  // some other way.
  return std::clamp(level, 0.0, 1.0);
}

// The CRC of Ogg pages: polynomial 0x04C11DB7, not reflected, from 0.
uint32_t OggCrc(const uint8_t* data, size_t size) {
  // Built once, on the first call. Entry i is what the byte i, standing at the top of the
  // register, becomes after eight shifts.
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  // Shifts bind tighter than ^ here: the register's top byte is combined with the next data byte
  // to pick the entry, and the rest of the register moves up by eight bits.
  for (size_t i = 0; i < size; ++i) crc = crc << 8 ^ table[(crc >> 24 ^ data[i]) & 0xFF];
  return crc;
}

// The serial number every Ogg file of ours has.
constexpr uint32_t kOggSerial = 0x5A544F4E;

// Gives every page of the Ogg file in `fd` the same serial number (libsndfile draws
// one at random), its checksum made again: the same sound then makes the same file.
bool FixOggSerial(int fd, uint64_t size) {
  std::vector<uint8_t> page;
  for (uint64_t at = 0; at < size;) {
    // An Ogg page header is 27 fixed bytes and then a table of up to 255 segment sizes, one byte
    // each.
    uint8_t head[27 + 255];
    if (size - at < 27 || ::pread(fd, head, 27, static_cast<off_t>(at)) != 27 || std::memcmp(head, "OggS", 4) != 0)
      return false;
    const size_t segments = head[26];
    if (::pread(fd, head + 27, segments, static_cast<off_t>(at + 27)) != static_cast<ssize_t>(segments)) return false;
    size_t body = 0;
    // The body is as long as its segment sizes add up to: three segments of 255, 255 and 10 bytes
    // make a body of 520 and a page of 27 + 3 + 520 = 550 bytes.
    for (size_t k = 0; k < segments; ++k) body += head[27 + k];
    const size_t length = 27 + segments + body;
    // Checked before the buffer is sized and read, so a page that claims to run past the end of
    // the file is refused.
    if (length > size - at) return false;
    page.resize(length);
    if (::pread(fd, page.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) return false;
    // The serial number is in bytes 14 to 17 and the checksum in bytes 22 to 25, both lowest byte
    // first. The checksum is defined over the page with its own field zero, so that field is
    // cleared before OggCrc runs.
    for (int k = 0; k < 4; ++k) {
      page[14 + k] = static_cast<uint8_t>(kOggSerial >> (8 * k));
      page[22 + k] = 0;
    }
    const uint32_t crc = OggCrc(page.data(), length);
    for (int k = 0; k < 4; ++k) page[22 + k] = static_cast<uint8_t>(crc >> (8 * k));
    // Bytes 14 to 25 go back in one write: the new serial, the page number between them as it was
    // read, and the new checksum. The file keeps its length.
    if (::pwrite(fd, page.data() + 14, 12, static_cast<off_t>(at + 14)) != 12) return false;
    at += length;
  }
  return true;
}

}  // namespace

// The match is exact, case included, and `format` is left alone when nothing matches.
bool ParseFileFormat(const std::string& text, TFileFormat& format) {
  for (const TFormatName& f : kFormats)
    if (text == f.Name) {
      format = f.Format;
      return true;
    }
  return false;
}

bool FileFormatOfName(const std::string& fileName, TFileFormat& format) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "v1.ogg/tone" has no extension, while
  // "v1.ogg/tone.FLAC" gives "flac" once lowered.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = fileName.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ParseFileFormat(extension, format);
}

const char* FileFormatName(TFileFormat format) {
  for (const TFormatName& f : kFormats)
    if (f.Format == format) return f.Name;
  return "";
}

const char* FileFormatTitle(TFileFormat format) {
  for (const TFormatName& f : kFormats)
    if (f.Format == format) return f.Title;
  return "";
}

// Opus turns 44100 into 48000. MP3 turns 96000 into 48000 but keeps 44100, so no resampler is
// needed there.
uint32_t EncodedRate(TFileFormat format, uint32_t rate) {
  if (format == TFileFormat::ffOpus) return kOpusRate;
  if (format == TFileFormat::ffMp3 && rate > kHighestMp3Rate) return kHighestMp3Rate;
  return rate;
}

bool IsLossy(TFileFormat format) {
  return format == TFileFormat::ffVorbis || format == TFileFormat::ffOpus || format == TFileFormat::ffMp3;
}

double DefaultQuality(TFileFormat format) {
  switch (format) {
    case TFileFormat::ffFlac: return 5;
    case TFileFormat::ffVorbis: return 6;
    case TFileFormat::ffOpus: return 96;
    case TFileFormat::ffMp3: return 192;
    case TFileFormat::ffWave: break;
  }
  return 0;
}

bool ParseQuality(TFileFormat format, const std::string& text, double& quality, std::string& error) {
  char* end = nullptr;
  // strtod reports a number out of range through errno and does not clear it on success, so an
  // older value would spoil the test below.
  errno = 0;
  const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  // The whole text must be one finite number. strtod by itself would skip leading space, stop
  // quietly at the x of "5x" and accept "inf" and "nan".
  const bool number = !text.empty() && end && *end == '\0' && errno == 0 && std::isfinite(value) &&
                      !std::isspace(static_cast<unsigned char>(text[0]));
  const std::string quoted = QuotedText(text);
  switch (format) {
    case TFileFormat::ffWave:
      error = "is for FLAC, Ogg Vorbis, Opus and MP3; WAVE takes none";
      return false;
    case TFileFormat::ffFlac:
      if (number && value >= 0 && value <= 8 && value == std::floor(value)) break;
      error = "for FLAC is its compression level, a whole number from 0 to 8, not " + quoted;
      return false;
    case TFileFormat::ffVorbis:
      if (number && value >= 0 && value <= 10) break;
      error = "for Ogg Vorbis is its quality, from 0 to 10, not " + quoted;
      return false;
    case TFileFormat::ffOpus:
      if (number && value >= kLowestOpusRate && value <= kHighestOpusRate) break;
      error = "for Opus is a bit rate in kbit/s from 12 to 510, not " + quoted;
      return false;
    case TFileFormat::ffMp3:
      // Whole numbers this small are exact as doubles, so plain equality works: 192 and 192.0 are
      // found, 192.5 is not.
      if (number && std::find(std::begin(kMp3Rates), std::end(kMp3Rates), value) != std::end(kMp3Rates)) break;
      error = "for MP3 is a bit rate in kbit/s: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 "
              "or 320, not " + quoted;
      return false;
  }
  quality = value;
  return true;
}

TEncodedWriter::TEncodedWriter(const TEncoding& encoding, const TPcmLayout& input, size_t headerBytes)
    : FEncoding(encoding), FInput(input), FHeaderBytes(headerBytes) {
  FOutputRate = EncodedRate(encoding.Format, input.Rate);
  FOutputFrames = input.Frames;
  // 1000 frames at 44100 Hz become 1000 x 48000 / 44100 = 1088.4, so 1088 at 48000 Hz. The test
  // for a zero rate keeps the division defined.
  if (FOutputRate != input.Rate && input.Rate > 0)
    FOutputFrames = static_cast<uint64_t>(
        std::llround(static_cast<long double>(input.Frames) * FOutputRate / input.Rate));
}

TEncodedWriter::~TEncodedWriter() {
  // The encoder is closed before the descriptor, because sf_close may still write to it. After a
  // Begin that failed halfway, the handles not yet made are skipped.
  if (FFile) sf_close(static_cast<SNDFILE*>(FFile));
  if (FResampler) src_delete(static_cast<SRC_STATE*>(FResampler));
  if (FScratch >= 0) ::close(FScratch);
}

bool TEncodedWriter::Fail(const std::string& message) {
  // The first message wins, since later failures tend to follow from it. The false result lets
  // callers write `return Fail(...)`.
  if (FError.empty()) FError = message;
  return false;
}

bool TEncodedWriter::Begin(std::string& error) {
  const TFileFormat format = FEncoding.Format;
  if (format == TFileFormat::ffWave || FInput.Channels < 1 || FInput.Channels > 2) {
    error = format == TFileFormat::ffWave ? "WAVE is written by the WAVE writer" : "only mono and stereo can be encoded";
    return false;
  }
  SF_INFO info{};
  info.channels = FInput.Channels;
  info.samplerate = static_cast<int>(FOutputRate);
  switch (format) {
    case TFileFormat::ffFlac:
      if (FInput.Format == TSampleFormat::Float32) {
        error = "FLAC holds 16- or 24-bit samples, not float: give --bits 16 or 24";
        return false;
      }
      // WAVE's 8-bit samples are unsigned and FLAC's are signed; EncodeFrames takes the offset of
      // 128 away.
      info.format = SF_FORMAT_FLAC | (FInput.Format == TSampleFormat::Pcm8    ? SF_FORMAT_PCM_S8
                                      : FInput.Format == TSampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                                              : SF_FORMAT_PCM_16);
      break;
    case TFileFormat::ffVorbis: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case TFileFormat::ffOpus: info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS; break;
    case TFileFormat::ffMp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
    case TFileFormat::ffWave: break;
  }
  if (!sf_format_check(&info)) {
    error = std::string(FileFormatTitle(format)) + " cannot hold " + std::to_string(info.channels) + " channels at " +
            std::to_string(info.samplerate) + " Hz";
    return false;
  }
  if ((FScratch = OpenScratch(error)) < 0) return false;
  // SF_FALSE leaves the descriptor ours after sf_close, which Finish relies on to read the encoded
  // file back.
  SNDFILE* file = sf_open_fd(FScratch, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    error = std::string("the ") + FileFormatTitle(format) + " encoder cannot start: " + sf_strerror(nullptr);
    return false;
  }
  FFile = file;
  // MP3's bit rate is constant, so that the rate asked for is the one every frame has
  // (libsndfile answers this command with false even where it takes it; the tests read
  // the rate back). Opus keeps libopus's own way: its bit rate on average, spending
  // more where the sound needs it.
  if (format == TFileFormat::ffMp3) {
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  }
  // libsndfile takes the compression level only before any audio is written, so it is set here and
  // not with the first samples.
  double level = CompressionLevel(format, FEncoding.Quality);
  if (!sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level)) {
    error = std::string("the ") + FileFormatTitle(format) + " encoder refused the quality: " + sf_strerror(file);
    return false;
  }
  if (!FEncoding.Title.empty()) sf_set_string(file, SF_STR_TITLE, FEncoding.Title.c_str());
  sf_set_string(file, SF_STR_SOFTWARE, "Somnivex");
  if (FOutputRate != FInput.Rate) {
    int why = 0;
    FResampler = src_new(SRC_SINC_BEST_QUALITY, FInput.Channels, &why);
    if (!FResampler) {
      error = std::string("the resampler cannot start: ") + src_strerror(why);
      return false;
    }
  }
  return true;
}

TPcmSink TEncodedWriter::Sink() {
  // The function holds a bare pointer to this writer and must not be called once the writer is
  // gone.
  return [this](const uint8_t* data, size_t size) { return Take(data, size); };
}

bool TEncodedWriter::Take(const uint8_t* data, size_t size) {
  if (!FError.empty()) return false;
  if (!FFile) return Fail("the encoder was not started");
  // FSeen counts from the first byte of the header, so the samples lie from FHeaderBytes up to,
  // but not including, dataEnd.
  const uint64_t dataEnd = FHeaderBytes + PcmDataBytes(FInput);
  const size_t frameBytes = static_cast<size_t>(FInput.Channels) * BytesPerSample(FInput.Format);
  while (size > 0) {
    if (FSeen < FHeaderBytes || FSeen >= dataEnd) {
      // The header, or what follows the samples.
      const uint64_t skip = FSeen < FHeaderBytes ? FHeaderBytes - FSeen : size;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(skip, size));
      data += n;
      size -= n;
      FSeen += n;
      continue;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, dataEnd - FSeen));
    // Bytes short of a frame wait in FPartial. With 24-bit stereo, 6 bytes a frame, a call of 10
    // bytes encodes one frame and keeps 4; the next call gives its first 2 bytes to complete that
    // frame before whole frames are taken directly again.
    if (!FPartial.empty() || n < frameBytes) {
      const size_t need = std::min(frameBytes - FPartial.size(), n);
      FPartial.insert(FPartial.end(), data, data + need);
      data += need;
      size -= need;
      FSeen += need;
      if (FPartial.size() == frameBytes) {
        if (!EncodeFrames(FPartial.data(), 1)) return false;
        FPartial.clear();
      }
      continue;
    }
    const size_t frames = n / frameBytes;
    if (!EncodeFrames(data, frames)) return false;
    n = frames * frameBytes;
    data += n;
    size -= n;
    FSeen += n;
  }
  return true;
}

bool TEncodedWriter::EncodeFrames(const uint8_t* data, size_t frames) {
  SNDFILE* file = static_cast<SNDFILE*>(FFile);
  const size_t channels = FInput.Channels;
  const size_t samples = frames * channels;
  FFramesIn += frames;
  if (FEncoding.Format == TFileFormat::ffFlac) {
    // The samples as they are, in the top bits of 32-bit integers: the same values
    // the WAVE file holds.
    FInts.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      int32_t v = 0;
      switch (FInput.Format) {
        // The byte 0 becomes -128 x 2^24, the lowest 32-bit value, and 128 becomes 0. Multiplying
        // avoids shifting a negative number.
        case TSampleFormat::Pcm8: v = (static_cast<int32_t>(data[i]) - 128) * (1 << 24); break;
        case TSampleFormat::Pcm16: v = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8) * (1 << 16); break;
        case TSampleFormat::Pcm24:
          // The three bytes fill the top of the word, so the sample's sign bit becomes the sign
          // bit of the 32-bit value.
          v = static_cast<int32_t>(static_cast<uint32_t>(data[3 * i]) << 8 | static_cast<uint32_t>(data[3 * i + 1]) << 16 |
                                   static_cast<uint32_t>(data[3 * i + 2]) << 24);
          break;
        case TSampleFormat::Float32: break;
      }
      FInts[i] = v;
    }
    if (sf_writef_int(file, FInts.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames))
      return Fail(std::string("the FLAC encoder failed: ") + sf_strerror(file));
    FFramesOut += frames;
    return true;
  }
  // The lossy encoders take floats in -1..+1: past full scale is clipped (and counted by
  // the WAVE writer's encoder) as a 16-bit file would be.
  FFloats.resize(samples);
  for (size_t i = 0; i < samples; ++i) {
    float v = 0;
    switch (FInput.Format) {
      case TSampleFormat::Pcm8: v = (static_cast<float>(data[i]) - 128) / 128; break;
      case TSampleFormat::Pcm16: v = static_cast<float>(static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8)) / 32768; break;
      case TSampleFormat::Pcm24: {
        // Built at the top of the word to get the sign, then divided by 256. The low byte is zero,
        // so the division is exact and gives -8388608..8388607.
        const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(data[3 * i]) << 8 |
                                               static_cast<uint32_t>(data[3 * i + 1]) << 16 |
                                               static_cast<uint32_t>(data[3 * i + 2]) << 24) /
                          256;
        v = static_cast<float>(s) / 8388608;
        break;
      }
      case TSampleFormat::Float32: std::memcpy(&v, data + 4 * i, 4); break;
    }
    // NaN is tested first because clamp's comparisons are false for it and would let it through;
    // infinities become -1 or +1.
    FFloats[i] = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
  }
  // The encoder is given whole blocks of kPcmBlockFrames, however the bytes came: how
  // Vorbis packs its pages follows the calls, and the file is then the same.
  FBlock.insert(FBlock.end(), FFloats.begin(), FFloats.end());
  const size_t blockSamples = kPcmBlockFrames * channels;
  size_t done = 0;
  for (; FBlock.size() - done >= blockSamples; done += blockSamples)
    if (!WriteFloats(FBlock.data() + done, kPcmBlockFrames, false)) return false;
  // Less than a block stays behind for the next call; Finish writes what is left at the end.
  FBlock.erase(FBlock.begin(), FBlock.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

bool TEncodedWriter::WriteFloats(const float* samples, size_t frames, bool last) {
  SNDFILE* file = static_cast<SNDFILE*>(FFile);
  const size_t channels = FInput.Channels;
  auto write = [&](const float* from, size_t count) {
    // Never more than the file's frames: the resampler's last output is cut there.
    count = static_cast<size_t>(std::min<uint64_t>(count, FOutputFrames - FFramesOut));
    if (count == 0) return true;
    if (sf_writef_float(file, from, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count))
      return Fail(std::string("the ") + FileFormatTitle(FEncoding.Format) + " encoder failed: " + sf_strerror(file));
    FFramesOut += count;
    return true;
  };
  if (!FResampler) return write(samples, frames);
  SRC_STATE* state = static_cast<SRC_STATE*>(FResampler);
  const double ratio = static_cast<double>(FOutputRate) / FInput.Rate;
  // Room for the expected output and 64 frames more. The flush from Finish brings 0 frames, so at
  // least 1024 are assumed: from 44100 to 48000 Hz that is 1114 + 64 = 1178 frames.
  FResampled.resize((static_cast<size_t>(static_cast<double>(std::max<size_t>(frames, 1024)) * ratio) + 64) * channels);
  SRC_DATA job{};
  job.data_in = samples;
  job.input_frames = static_cast<long>(frames);
  job.src_ratio = ratio;
  job.end_of_input = last ? 1 : 0;
  for (;;) {
    job.data_out = FResampled.data();
    job.output_frames = static_cast<long>(FResampled.size() / channels);
    if (const int why = src_process(state, &job)) return Fail(std::string("the resampler failed: ") + src_strerror(why));
    if (!write(FResampled.data(), static_cast<size_t>(job.output_frames_gen))) return false;
    job.data_in += job.input_frames_used * static_cast<long>(channels);
    job.input_frames -= job.input_frames_used;
    // One call may leave input unread or output pending. An ordinary run ends when its input is
    // used up; the last one goes on until the resampler has nothing more to give.
    if (job.input_frames == 0 && (!last || job.output_frames_gen == 0)) break;
  }
  return true;
}

bool TEncodedWriter::Finish(const TEncodedOpen& open, const TPcmSink& sink, std::string& error) {
  if (!FFile && FError.empty()) FError = "the encoder was not started";
  // Too many frames cannot come, as Take skips what lies past dataEnd; a render cut short is
  // caught here.
  if (FError.empty() && FFramesIn != FInput.Frames)
    FError = "only " + std::to_string(FFramesIn) + " of " + std::to_string(FInput.Frames) + " frames came to the encoder";
  // The results of these WriteFloats calls are not needed: a failure is in FError, which the next
  // step tests. The leftover block must go in before the resampler is told that the input has
  // ended.
  if (FError.empty() && !FBlock.empty()) WriteFloats(FBlock.data(), FBlock.size() / FInput.Channels, false);
  if (FError.empty() && FResampler) WriteFloats(nullptr, 0, true);
  if (FError.empty() && FFramesOut < FOutputFrames) {
    // The resampler's output falls a frame or so short of the rounded length: silence.
    std::vector<float> silence(static_cast<size_t>(FOutputFrames - FFramesOut) * FInput.Channels, 0.0f);
    // With the resampler gone, WriteFloats passes the silence straight to the encoder, already
    // counted at the output rate.
    if (FResampler) {
      src_delete(static_cast<SRC_STATE*>(FResampler));
      FResampler = nullptr;
    }
    WriteFloats(silence.data(), static_cast<size_t>(FOutputFrames - FFramesOut), true);
  }
  if (FFile) {
    SNDFILE* file = static_cast<SNDFILE*>(FFile);
    // Cleared before closing so that the destructor does not close it again. Closing happens after
    // an error too.
    FFile = nullptr;
    if (sf_close(file) != 0 && FError.empty())
      FError = std::string("the ") + FileFormatTitle(FEncoding.Format) + " encoder could not finish the file";
  }
  struct stat status {};
  // Both wait for sf_close, which completes the file. The encoder left the position elsewhere, so
  // it goes back to the start for the reads below; FixOggSerial uses pread and pwrite, which do
  // not move it.
  if (FError.empty() && (::fstat(FScratch, &status) != 0 || ::lseek(FScratch, 0, SEEK_SET) != 0))
    FError = std::string("cannot read the scratch file back: ") + std::strerror(errno);
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (FError.empty() && (FEncoding.Format == TFileFormat::ffVorbis || FEncoding.Format == TFileFormat::ffOpus) &&
      !FixOggSerial(FScratch, size))
    FError = "the Ogg file made is not one: its pages cannot be read back";
  if (!FError.empty()) {
    error = FError;
    return false;
  }
  // From here a false from `open` or `sink` returns with `error` empty, which tells the caller
  // that the target refused.
  error.clear();
  if (!open(size)) return false;
  std::vector<uint8_t> run(kPcmWriteBytes);
  for (uint64_t done = 0; done < size;) {
    // Reads stop at the size told to `open`, so the target gets no more bytes than it was
    // promised.
    const ssize_t got = ::read(FScratch, run.data(), static_cast<size_t>(std::min<uint64_t>(run.size(), size - done)));
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 before that size is an error as well, though errno says nothing about it.
    if (got <= 0) {
      error = std::string("cannot read the scratch file back: ") + (got < 0 ? std::strerror(errno) : "it ended early");
      return false;
    }
    if (!sink(run.data(), static_cast<size_t>(got))) return false;
    done += static_cast<uint64_t>(got);
  }
  return true;
}
