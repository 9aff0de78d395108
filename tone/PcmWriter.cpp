#include "PcmWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "VectorLevel.h"

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
// The 32-bit size RF64 writes where the true size is in the ds64 chunk.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;
// ds64's body: RIFF size, data size and sample count (64 bits each), and the length
// of its table of other chunks' sizes (none here).
constexpr uint32_t kDs64Body = 28;

bool IsFloat(TSampleFormat format) { return format == TSampleFormat::Float32; }

// Bytes of the format chunk's body: float carries a cbSize of 0 after the common part.
uint32_t FormatBody(TSampleFormat format) { return IsFloat(format) ? 18 : 16; }

// The header without ds64: RIFF, WAVE, fmt, fact for float, and the data chunk's head.
uint32_t PlainHeaderBytes(TSampleFormat format) {
  return 12 + 8 + FormatBody(format) + (IsFloat(format) ? 12 : 0) + 8;
}

uint64_t PadBytes(const TPcmLayout& layout) { return PcmDataBytes(layout) & 1; }

struct THeaderBytes {
  std::vector<uint8_t> Bytes;
  void Tag(const char (&tag)[5]) { Bytes.insert(Bytes.end(), tag, tag + 4); }
  void U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

// The dither's noise is a function of the sample's place alone: the file's samples,
// counted from its first frame's first channel (frame x channels + channel), are
// taken in blocks of kDitherBlock, and each block's noise is made by xoshiro128+ in
// sixteen lanes (sample i of the block from lane i % 16), the lanes' states drawn from
// SplitMix64's finaliser on the block's index with a seed. Its shifts, xors and adds
// on 32-bit lanes are vectorised with SSE2; each value's 32 bits give the sample's
// two 16-bit uniform values (the generator's weaker lowest bits only touch the last
// few of the 65536 steps of the lower one).
constexpr uint64_t kDitherSeed = 0x5EED0F0D1CE5D17Full;
constexpr size_t kDitherLanes = 16;

inline uint64_t SplitMix(uint64_t index) {
  uint64_t z = index * 0x9E3779B97F4A7C15ull + kDitherSeed;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The TPDF value of a sample's noise, in LSB: two uniform values on the 65536
// centres of [-0.5, 0.5) summed, so in (-1, 1), symmetric about 0. Exact in float: a
// multiple of 2^-16.
inline float Triangular(uint32_t noise) {
  const int32_t sum = static_cast<int32_t>(noise & 0xFFFF) + static_cast<int32_t>(noise >> 16) - 65535;
  return static_cast<float>(sum) * (1.0f / 65536);
}

// Holds v to [lo, hi]; a NaN becomes lo, so that the conversion to an integer that
// follows is always defined.
inline float Hold(float v, float lo, float hi) {
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
}

// Rounds a value held within the integer range to the nearest integer, halves to even:
// adding and taking away 1.5 x 2^23 (2^52 for double) leaves no fraction bits, and the
// addition rounds as the hardware does by default. The same result as std::lrint,
// which the compiler would otherwise call as a library function for every sample.
inline int32_t Nearest(float v) { return static_cast<int32_t>((v + 12582912.0f) - 12582912.0f); }
inline int32_t Nearest(double v) { return static_cast<int32_t>((v + 6755399441055744.0) - 6755399441055744.0); }

inline uint32_t Over(float s) { return !(std::fabs(s) <= 1.0f); }

// Samples encoded at a time through the buffers on the stack: a multiple of 1, 2, 3
// and 4 channels' frames.
constexpr size_t kChunk = 768;

inline void Put16(uint8_t* out, int32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
}

// The 16-bit values of m samples with their dither; returns how many were past full
// scale. Built per vector level, like the session engine's loops, to the same values.
SOMNIVEX_LOOP uint32_t Round16Loop(const float* __restrict s, const float* __restrict dither, size_t m,
                                          int16_t* __restrict values) {
  uint32_t over = 0;
  for (size_t i = 0; i < m; ++i) over += Over(s[i]);
  if (over == 0) {
    // Every sample within full scale: with the dither the value stays within
    // (-32768, 32768), so it is rounded first and only its top is held, as an
    // integer, which the compiler does four samples at a time, where a comparison
    // of floats in the loop would keep it to one.
    for (size_t i = 0; i < m; ++i) {
      const int32_t r = Nearest(s[i] * 32767.0f + dither[i]);
      values[i] = static_cast<int16_t>(r < 32767 ? r : 32767);
    }
  } else {
    for (size_t i = 0; i < m; ++i) values[i] = static_cast<int16_t>(Nearest(Hold(s[i] * 32767.0f + dither[i], -32768.0f, 32767.0f)));
  }
  return over;
}

SOMNIVEX_PER_LEVEL(uint32_t, Round16, (const float* s, const float* dither, size_t m, int16_t* values), (s, dither, m, values),
                   Round16Loop)

// A block of dither noise from its lanes' seeds.
constexpr size_t kDitherBlock = TPcmEncoder::kDitherBlock;

SOMNIVEX_LOOP void MakeDitherLoop(const uint32_t (&seed)[4][kDitherLanes], float* __restrict out) {
  uint32_t noise[kDitherBlock];
#if defined(__GNUC__)
  // In GCC's and Clang's vectors of eight lanes (two SSE2 registers, or one AVX2
  // register), which the compiler would not choose by itself here.
  typedef uint32_t TLanes __attribute__((vector_size(32)));
  constexpr size_t kVectors = kDitherLanes / 8;
  TLanes st[4][kVectors];
  std::memcpy(st, seed, sizeof st);
  for (size_t g = 0; g < kDitherBlock; g += kDitherLanes) {
    for (size_t v = 0; v < kVectors; ++v) {
      const TLanes r = st[0][v] + st[3][v];
      std::memcpy(noise + g + 8 * v, &r, sizeof r);
      const TLanes t = st[1][v] << 9;
      st[2][v] ^= st[0][v];
      st[3][v] ^= st[1][v];
      st[1][v] ^= st[2][v];
      st[0][v] ^= st[3][v];
      st[2][v] ^= t;
      st[3][v] = (st[3][v] << 11) | (st[3][v] >> 21);
    }
  }
#else
  uint32_t s0[kDitherLanes], s1[kDitherLanes], s2[kDitherLanes], s3[kDitherLanes];
  std::memcpy(s0, seed[0], sizeof s0);
  std::memcpy(s1, seed[1], sizeof s1);
  std::memcpy(s2, seed[2], sizeof s2);
  std::memcpy(s3, seed[3], sizeof s3);
  for (size_t g = 0; g < kDitherBlock; g += kDitherLanes) {
    for (size_t j = 0; j < kDitherLanes; ++j) {
      noise[g + j] = s0[j] + s3[j];
      const uint32_t t = s1[j] << 9;
      s2[j] ^= s0[j];
      s3[j] ^= s1[j];
      s1[j] ^= s2[j];
      s0[j] ^= s3[j];
      s2[j] ^= t;
      s3[j] = (s3[j] << 11) | (s3[j] >> 21);
    }
  }
#endif
  for (size_t i = 0; i < kDitherBlock; ++i) out[i] = Triangular(noise[i]);
}

SOMNIVEX_PER_LEVEL(void, MakeDither, (const uint32_t (&seed)[4][kDitherLanes], float* out), (seed, out), MakeDitherLoop)

}  // namespace

bool ParseSampleFormat(const std::string& text, TSampleFormat& format) {
  if (text == "16") format = TSampleFormat::Pcm16;
  else if (text == "24") format = TSampleFormat::Pcm24;
  else if (text == "32f") format = TSampleFormat::Float32;
  else return false;
  return true;
}

uint16_t BytesPerSample(TSampleFormat format) {
  switch (format) {
    case TSampleFormat::Pcm16: return 2;
    case TSampleFormat::Pcm24: return 3;
    case TSampleFormat::Float32: return 4;
  }
  return 2;
}

uint64_t PcmDataBytes(const TPcmLayout& layout) {
  return layout.Frames * layout.Channels * BytesPerSample(layout.Format);
}

bool PcmIsRf64(const TPcmLayout& layout) {
  const uint64_t riffSize = PlainHeaderBytes(layout.Format) - 8 + PcmDataBytes(layout) + PadBytes(layout);
  return riffSize >= kSizeInDs64;
}

uint32_t PcmHeaderBytes(const TPcmLayout& layout) {
  return PlainHeaderBytes(layout.Format) + (PcmIsRf64(layout) ? 8 + kDs64Body : 0);
}

uint64_t PcmFileBytes(const TPcmLayout& layout) {
  return PcmHeaderBytes(layout) + PcmDataBytes(layout) + PadBytes(layout);
}

std::vector<uint8_t> PcmFileHeader(const TPcmLayout& layout) {
  const bool rf64 = PcmIsRf64(layout);
  const bool isFloat = IsFloat(layout.Format);
  const uint64_t data = PcmDataBytes(layout);
  const uint64_t riffSize = PcmFileBytes(layout) - 8;
  const uint16_t bytes = BytesPerSample(layout.Format);
  const uint16_t blockAlign = static_cast<uint16_t>(layout.Channels * bytes);

  THeaderBytes h;
  h.Bytes.reserve(PcmHeaderBytes(layout));
  h.Tag(rf64 ? "RF64" : "RIFF");
  h.U32(rf64 ? kSizeInDs64 : static_cast<uint32_t>(riffSize));
  h.Tag("WAVE");
  if (rf64) {
    h.Tag("ds64");
    h.U32(kDs64Body);
    h.U64(riffSize);
    h.U64(data);
    h.U64(layout.Frames);
    h.U32(0);
  }
  h.Tag("fmt ");
  h.U32(FormatBody(layout.Format));
  // 24-bit samples are written as WAVE_FORMAT_PCM with 24 bits per sample, not as
  // WAVE_FORMAT_EXTENSIBLE: the 44-byte layout that every common reader takes (sox,
  // ffmpeg, libsndfile, the players built on them, and Windows' own), while some older
  // readers refuse the extensible format chunk, and for two channels or fewer it would
  // add nothing but a channel mask of front left and right.
  h.U16(isFloat ? kFormatFloat : kFormatPcm);
  h.U16(layout.Channels);
  h.U32(layout.Rate);
  h.U32(layout.Rate * blockAlign);
  h.U16(blockAlign);
  h.U16(static_cast<uint16_t>(8 * bytes));
  if (isFloat) {
    h.U16(0);
    // Non-PCM formats carry the length in frames in a fact chunk; RF64 keeps it in
    // ds64's sample count.
    h.Tag("fact");
    h.U32(4);
    h.U32(rf64 ? kSizeInDs64 : static_cast<uint32_t>(layout.Frames));
  }
  h.Tag("data");
  h.U32(rf64 ? kSizeInDs64 : static_cast<uint32_t>(data));
  return std::move(h.Bytes);
}

TPcmEncoder::TPcmEncoder(TSampleFormat format, uint16_t channels, bool dither)
    : FFormat(format), FChannels(channels), FDither(dither && format == TSampleFormat::Pcm16) {}

uint64_t TPcmEncoder::Clipped() const { return FClipped; }

float TPcmEncoder::Dither(uint64_t frame, uint16_t channel) const {
  if (!FDither) return 0;
  const uint64_t sample = frame * FChannels + channel;
  return DitherBlock(sample / kDitherBlock)[sample % kDitherBlock];
}

const float* TPcmEncoder::DitherBlock(uint64_t block) const {
  if (block == FDitherBlockIndex) return FDitherBlock.data();
  FDitherBlock.resize(kDitherBlock);
  uint32_t seed[4][kDitherLanes];
  for (size_t j = 0; j < kDitherLanes; ++j) {
    const uint64_t a = SplitMix(block * 2 * kDitherLanes + 2 * j), b = SplitMix(block * 2 * kDitherLanes + 2 * j + 1);
    seed[0][j] = static_cast<uint32_t>(a);
    seed[1][j] = static_cast<uint32_t>(a >> 32);
    seed[2][j] = static_cast<uint32_t>(b);
    seed[3][j] = static_cast<uint32_t>(b >> 32) | 1u;  // never all zero
  }
  MakeDither(seed, FDitherBlock.data());
  FDitherBlockIndex = block;
  return FDitherBlock.data();
}

void TPcmEncoder::FillDither(uint64_t sample, size_t count, float* out) const {
  while (count > 0) {
    const float* block = DitherBlock(sample / kDitherBlock);
    const size_t offset = static_cast<size_t>(sample % kDitherBlock);
    const size_t n = std::min(count, kDitherBlock - offset);
    std::memcpy(out, block + offset, n * sizeof(float));
    out += n;
    sample += n;
    count -= n;
  }
}

void TPcmEncoder::Encode(const float* samples, size_t frames, uint64_t firstFrame, uint8_t* out) {
  const size_t channels = FChannels;
  const size_t count = frames * channels;
  uint64_t over = 0;
  switch (FFormat) {
    case TSampleFormat::Pcm16: {
      if (channels > kChunk) {
        // More channels than a chunk holds: a sample at a time.
        for (size_t i = 0; i < count; ++i) {
          over += Over(samples[i]);
          const float v = samples[i] * 32767.0f + Dither(firstFrame + i / channels, static_cast<uint16_t>(i % channels));
          Put16(out + 2 * i, Nearest(Hold(v, -32768.0f, 32767.0f)));
        }
        break;
      }
      // A chunk at a time: the noise first, then a loop the compiler can turn into
      // vector instructions.
      float dither[kChunk];
      int16_t values[kChunk];
      const size_t chunkFrames = kChunk / channels;
      for (size_t f0 = 0; f0 < frames; f0 += chunkFrames) {
        const size_t n = std::min(chunkFrames, frames - f0);
        const size_t m = n * channels;
        const float* s = samples + f0 * channels;
        if (!FDither) {
          std::fill(dither, dither + m, 0.0f);
        } else {
          FillDither((firstFrame + f0) * channels, m, dither);
        }
        over += Round16(s, dither, m, values);
        uint8_t* o = out + 2 * f0 * channels;
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(o, values, 2 * m);
        } else {
          for (size_t i = 0; i < m; ++i) Put16(o + 2 * i, values[i]);
        }
      }
      break;
    }
    case TSampleFormat::Pcm24:
      for (size_t i = 0; i < count; ++i) {
        over += Over(samples[i]);
        // In double: a float's 24-bit mantissa times 2^23 keeps every bit, so the
        // rounding is exact.
        const double v = static_cast<double>(samples[i]) * 8388607.0;
        const uint32_t u = static_cast<uint32_t>(Nearest(v > -8388608.0 ? (v < 8388607.0 ? v : 8388607.0) : -8388608.0));
        out[3 * i] = static_cast<uint8_t>(u);
        out[3 * i + 1] = static_cast<uint8_t>(u >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(u >> 16);
      }
      break;
    case TSampleFormat::Float32: {
      for (size_t i = 0; i < count; ++i) over += Over(samples[i]);
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, samples, 4 * count);
      } else {
        for (size_t i = 0; i < count; ++i) {
          const uint32_t u = std::bit_cast<uint32_t>(samples[i]);
          for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(u >> (8 * b));
        }
      }
      break;
    }
  }
  FClipped += over;
}

bool WritePcmFile(const TPcmLayout& layout, uint64_t firstFrame, const TPcmSource& source, TPcmEncoder& encoder,
                  const TPcmSink& sink, const TPcmProgress& progress) {
  if (layout.Channels == 0 || encoder.Channels() != layout.Channels || encoder.Format() != layout.Format)
    return false;
  const size_t frameBytes = static_cast<size_t>(layout.Channels) * BytesPerSample(layout.Format);
  std::vector<float> samples;
  std::vector<uint8_t> bytes;
  try {
    samples.resize(kPcmBlockFrames * layout.Channels);
    bytes.resize(kPcmBlockFrames * frameBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::vector<uint8_t> header = PcmFileHeader(layout);
  if (!sink(header.data(), header.size())) return false;
  if (progress) progress(0, layout.Frames);
  uint64_t done = 0;
  unsigned block = 0;
  while (done < layout.Frames) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPcmBlockFrames, layout.Frames - done));
    if (!source(samples.data(), n, firstFrame + done)) return false;
    encoder.Encode(samples.data(), n, firstFrame + done, bytes.data());
    if (!sink(bytes.data(), n * frameBytes)) return false;
    done += n;
    if (progress && ++block % 64 == 0 && done < layout.Frames) progress(done, layout.Frames);
  }
  if (PadBytes(layout)) {
    const uint8_t pad = 0;
    if (!sink(&pad, 1)) return false;
  }
  if (progress) progress(done, layout.Frames);
  return true;
}
