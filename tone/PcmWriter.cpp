#include "PcmWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "SampleMath.h"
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

// Blocks between WritePcmFile's progress reports.
constexpr size_t kProgressBlocks = 64;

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
// sixteen lanes (sample i of the block from lane i % 16, at the lanes' step i / 16),
// the lanes' states drawn from SplitMix64's finaliser on the block's index with a
// seed. Each value's 32 bits give the sample's two 16-bit uniform values (the
// generator's weaker lowest bits only touch the last few of the 65536 steps of the
// lower one). A group of sixteen samples is one step of all the lanes, so the encoder
// makes the noise as it rounds, a group at a time, carrying the lanes' states from
// one call to the next.
constexpr uint64_t kDitherSeed = 0x5EED0F0D1CE5D17Full;
constexpr size_t kDitherLanes = TPcmEncoder::kDitherLanes;
constexpr size_t kDitherBlock = TPcmEncoder::kDitherBlock;
constexpr uint64_t kGroupsPerBlock = kDitherBlock / kDitherLanes;
using TLanes = uint32_t[4][kDitherLanes];

inline uint64_t SplitMix(uint64_t index) {
  uint64_t z = index * 0x9E3779B97F4A7C15ull + kDitherSeed;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The lanes' states at the start of dither block `block`.
void SeedLanes(uint64_t block, TLanes& lanes) {
  for (size_t j = 0; j < kDitherLanes; ++j) {
    const uint64_t a = SplitMix(block * 2 * kDitherLanes + 2 * j), b = SplitMix(block * 2 * kDitherLanes + 2 * j + 1);
    lanes[0][j] = static_cast<uint32_t>(a);
    lanes[1][j] = static_cast<uint32_t>(a >> 32);
    lanes[2][j] = static_cast<uint32_t>(b);
    lanes[3][j] = static_cast<uint32_t>(b >> 32) | 1u;  // never all zero
  }
}

// The noise of the lanes' present step, sample j of the group from lane j.
inline uint32_t LaneNoise(const TLanes& lanes, size_t j) { return lanes[0][j] + lanes[3][j]; }

// xoshiro128+'s step of every lane.
inline void StepLanes(TLanes& lanes) {
  for (size_t j = 0; j < kDitherLanes; ++j) Xoshiro128PlusStep(lanes[0][j], lanes[1][j], lanes[2][j], lanes[3][j]);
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

// A sample's 16-bit value: the float times 32767 plus its dither (`noise` when
// dithered), held to the 16-bit range and rounded, as the vector loop below makes
// it too.
inline int16_t Value16(float s) { return static_cast<int16_t>(Nearest(Hold(s * 32767.0f, -32768.0f, 32767.0f))); }
inline int16_t Value16(float s, uint32_t noise) {
  return static_cast<int16_t>(Nearest(Hold(s * 32767.0f + Triangular(noise), -32768.0f, 32767.0f)));
}

#if defined(__GNUC__)
// GCC's and Clang's vectors of `kWidth` lanes.
template <size_t kWidth>
struct TVectors {
  typedef uint32_t TU __attribute__((vector_size(4 * kWidth)));
  typedef int32_t TI __attribute__((vector_size(4 * kWidth)));
  typedef float TF __attribute__((vector_size(4 * kWidth)));
  typedef int16_t TH __attribute__((vector_size(2 * kWidth)));
};
#endif

// Groups taken at a time by Encode16Loop before it looks for samples past full scale.
constexpr size_t kRunGroups = 32;

#if defined(__GNUC__)
// The sum of a vector's lanes, halving it until four are left.
template <size_t kWidth>
SOMNIVEX_LOOP uint32_t SumLanes(const typename TVectors<kWidth>::TU& v) {
  if constexpr (kWidth == 4) {
    return v[0] + v[1] + v[2] + v[3];
  } else {
    typename TVectors<kWidth / 2>::TU half[2];
    std::memcpy(half, &v, sizeof half);
    return SumLanes<kWidth / 2>(half[0] + half[1]);
  }
}

// Encode16Loop's groups `from` to `to`, the lanes' states in `st`; see there.
template <size_t kWidth, bool kDither, bool kHold>
SOMNIVEX_LOOP uint32_t Encode16Run(const float* __restrict s, size_t from, size_t to,
                                   typename TVectors<kWidth>::TU (&st)[4][kDitherLanes / kWidth], uint8_t* __restrict out) {
  using TU = typename TVectors<kWidth>::TU;
  using TI = typename TVectors<kWidth>::TI;
  using TF = typename TVectors<kWidth>::TF;
  using TH = typename TVectors<kWidth>::TH;
  constexpr size_t kVectors = kDitherLanes / kWidth;
  // Per lane, the samples past full scale: a magnitude's bits above those of 1.0f
  // (infinities and NaNs too) make the difference wrap to its top bit.
  TU over = {};
  for (size_t g = from; g < to; ++g) {
    for (size_t k = 0; k < kVectors; ++k) {
      const size_t at = kDitherLanes * g + kWidth * k;
      TU bits;
      std::memcpy(&bits, s + at, sizeof bits);
      const TU magnitude = bits & 0x7FFFFFFFu;
      over += (0x3F800000u - magnitude) >> 31;
      TF v = reinterpret_cast<TF>(bits) * 32767.0f;
      if constexpr (kDither) {
        TU& s0 = st[0][k];
        TU& s1 = st[1][k];
        TU& s2 = st[2][k];
        TU& s3 = st[3][k];
        // Triangular() of the lanes' noise: the sum of the two halves (at most
        // 131070) as the low bits of a float of 128, which is then 128 + sum x
        // 2^-16; taking 128 + 65535 x 2^-16 away leaves (sum - 65535) x 2^-16,
        // exactly.
        const TU r = s0 + s3;
        const TU sum = (r & 0xFFFFu) + (r >> 16);
        v = v + (reinterpret_cast<TF>(sum | 0x43000000u) - (128.0f + 65535.0f / 65536));
        Xoshiro128PlusStep(s0, s1, s2, s3);
      }
      if constexpr (kHold) {
        const TF lo = TF{} - 32768.0f, hi = TF{} + 32767.0f;
        v = v > lo ? v : lo;
        v = v < hi ? v : hi;
      }
      // Nearest(): adding 1.5 x 2^23 rounds the value to an integer, which is then the
      // sum's bits less those of 1.5 x 2^23. (Taken from the bits, not converted: in a
      // run that is to be made again, a value may be out of any integer's range.)
      TU r = reinterpret_cast<TU>(v + 12582912.0f) - 0x4B400000u;
      if constexpr (!kHold) {
        // Only 32768 reaches past the top; it becomes 32767.
        r -= (r + 32768u) >> 16;
      }
      const TH h = __builtin_convertvector(reinterpret_cast<TI>(r), TH);
      std::memcpy(out + 2 * at, &h, sizeof h);
    }
  }
  return SumLanes<kWidth>(over);
}
#endif

// The 16-bit values of `groups` groups of sixteen samples (Value16 of each), written
// to `out` in the host's byte order; with `kDither`, each group's noise from `lanes`,
// which are then stepped once per group. Returns how many samples were past full
// scale.
//
// For a sample within full scale the value with its dither stays within (-32768,
// 32768), so it is rounded as it is and only 32768 is held, after the rounding, as
// an integer. A run of groups holding a sample past full scale (or a NaN) is made
// again from the lanes as they were at its start, each value held to the 16-bit
// range before it is rounded (a NaN to its bottom), and the runs after it are made
// that way at once until one holds none.
//
// Written in GCC's and Clang's vectors of `kWidth` lanes, which the compiler would
// not choose by itself here; each vector level takes the width of its registers
// (sixteen lanes for AVX-512, eight for AVX2, four for SSE2): GCC takes a vector
// wider than the registers poorly, a comparison of one lane by lane, and keeps it
// in memory from one turn of a loop to the next.
template <size_t kWidth, bool kDither>
SOMNIVEX_LOOP uint32_t Encode16Loop(const float* __restrict s, size_t groups, TLanes& lanes, uint8_t* __restrict out) {
#if defined(__GNUC__)
  using TU = typename TVectors<kWidth>::TU;
  constexpr size_t kVectors = kDitherLanes / kWidth;
  TU st[4][kVectors];
  std::memcpy(st, lanes, sizeof st);
  uint32_t total = 0;
  bool hold = false;
  for (size_t g0 = 0; g0 < groups;) {
    const size_t end = std::min(groups, g0 + kRunGroups);
    if (!hold) {
      TU next[4][kVectors];
      for (size_t i = 0; i < 4; ++i)
        for (size_t k = 0; k < kVectors; ++k) next[i][k] = st[i][k];
      if (Encode16Run<kWidth, kDither, false>(s, g0, end, next, out) == 0) {
        for (size_t i = 0; i < 4; ++i)
          for (size_t k = 0; k < kVectors; ++k) st[i][k] = next[i][k];
        g0 = end;
        continue;
      }
    }
    const uint32_t counted = Encode16Run<kWidth, kDither, true>(s, g0, end, st, out);
    total += counted;
    hold = counted > 0;
    g0 = end;
  }
  std::memcpy(lanes, st, sizeof st);
  return total;
#else
  uint32_t over = 0;
  for (size_t g = 0; g < groups; ++g) {
    for (size_t j = 0; j < kDitherLanes; ++j) {
      const float x = s[kDitherLanes * g + j];
      over += Over(x);
      const int16_t v = kDither ? Value16(x, LaneNoise(lanes, j)) : Value16(x);
      std::memcpy(out + 2 * (kDitherLanes * g + j), &v, 2);
    }
    if (kDither) StepLanes(lanes);
  }
  return over;
#endif
}

// Encode16Loop built for each level in vectors of its registers' width.
SOMNIVEX_PER_LEVEL_EACH(uint32_t, Dithered16, (const float* s, size_t groups, TLanes& lanes, uint8_t* out),
                        (s, groups, lanes, out), (Encode16Loop<16, true>), (Encode16Loop<8, true>), (Encode16Loop<4, true>))
SOMNIVEX_PER_LEVEL_EACH(uint32_t, Plain16, (const float* s, size_t groups, TLanes& lanes, uint8_t* out),
                        (s, groups, lanes, out), (Encode16Loop<16, false>), (Encode16Loop<8, false>),
                        (Encode16Loop<4, false>))

inline void Put16(uint8_t* out, int32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
}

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
    case TSampleFormat::Pcm8: return 1;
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
  TLanes lanes;
  SeedLanes(block, lanes);
  for (size_t g = 0; g < kDitherBlock; g += kDitherLanes) {
    for (size_t j = 0; j < kDitherLanes; ++j) FDitherBlock[g + j] = Triangular(LaneNoise(lanes, j));
    StepLanes(lanes);
  }
  FDitherBlockIndex = block;
  return FDitherBlock.data();
}

void TPcmEncoder::PlaceLanes(uint64_t group) {
  if (group == FLanesGroup) return;
  SeedLanes(group / kGroupsPerBlock, FLanes);
  for (uint64_t k = group % kGroupsPerBlock; k > 0; --k) StepLanes(FLanes);
  FLanesGroup = group;
}

uint64_t TPcmEncoder::Encode16(const float* s, size_t count, uint64_t sample, uint8_t* out) {
  uint64_t over = 0;
  while (count > 0) {
    // Without dither the samples need not line up with the noise's groups.
    const size_t lane = FDither ? static_cast<size_t>(sample % kDitherLanes) : 0;
    if (lane != 0 || count < kDitherLanes) {
      // A group the span takes only part of: a sample at a time, the noise from the
      // lanes' present step, which is left for the next call unless the group is done.
      const size_t n = std::min(count, kDitherLanes - lane);
      if (FDither) PlaceLanes(sample / kDitherLanes);
      for (size_t i = 0; i < n; ++i) {
        over += Over(s[i]);
        Put16(out + 2 * i, FDither ? Value16(s[i], LaneNoise(FLanes, lane + i)) : Value16(s[i]));
      }
      if (FDither && lane + n == kDitherLanes) {
        StepLanes(FLanes);
        FLanesGroup = (FLanesGroup + 1) % kGroupsPerBlock == 0 ? UINT64_MAX : FLanesGroup + 1;
      }
      s += n;
      out += 2 * n;
      sample += n;
      count -= n;
      continue;
    }
    // Whole groups up to the end of the dither block, where the lanes are seeded anew.
    const uint64_t group = sample / kDitherLanes;
    const size_t groups = static_cast<size_t>(std::min<uint64_t>(count / kDitherLanes, kGroupsPerBlock - group % kGroupsPerBlock));
    if (FDither) {
      PlaceLanes(group);
      over += Dithered16(s, groups, FLanes, out);
      FLanesGroup = (group + groups) % kGroupsPerBlock == 0 ? UINT64_MAX : group + groups;
    } else {
      over += Plain16(s, groups, FLanes, out);
    }
    const size_t m = kDitherLanes * groups;
    if constexpr (std::endian::native != std::endian::little) {
      for (size_t i = 0; i < m; ++i) std::swap(out[2 * i], out[2 * i + 1]);
    }
    s += m;
    out += 2 * m;
    sample += m;
    count -= m;
  }
  return over;
}

void TPcmEncoder::Encode(const float* samples, size_t frames, uint64_t firstFrame, uint8_t* out) {
  const size_t channels = FChannels;
  const size_t count = frames * channels;
  uint64_t over = 0;
  switch (FFormat) {
    case TSampleFormat::Pcm16:
      over = Encode16(samples, count, firstFrame * channels, out);
      break;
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
    case TSampleFormat::Pcm8:
      for (size_t i = 0; i < count; ++i) {
        over += Over(samples[i]);
        out[i] = static_cast<uint8_t>(128 + Nearest(Hold(samples[i] * 127.0f, -128.0f, 127.0f)));
      }
      break;
  }
  FClipped += over;
}

bool WritePcmFile(const TPcmLayout& layout, uint64_t firstFrame, const TPcmSource& source, TPcmEncoder& encoder,
                  const TPcmSink& sink, const TPcmProgress& progress) {
  if (layout.Channels == 0 || encoder.Channels() != layout.Channels || encoder.Format() != layout.Format)
    return false;
  const size_t frameBytes = static_cast<size_t>(layout.Channels) * BytesPerSample(layout.Format);
  const size_t blockBytes = kPcmBlockFrames * frameBytes;
  // Blocks encoded into the buffer before it goes to the sink: a power of two, so
  // that each progress report (every 64 blocks) comes just after a write.
  size_t blocksPerWrite = 1;
  while (blocksPerWrite < kProgressBlocks && 2 * blocksPerWrite * blockBytes <= kPcmWriteBytes) blocksPerWrite *= 2;
  std::vector<float> samples;
  std::vector<uint8_t> bytes;
  try {
    samples.resize(kPcmBlockFrames * layout.Channels);
    bytes.resize(blocksPerWrite * blockBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::vector<uint8_t> header = PcmFileHeader(layout);
  if (!sink(header.data(), header.size())) return false;
  if (progress) progress(0, layout.Frames);
  uint64_t done = 0;
  size_t block = 0, held = 0;
  while (done < layout.Frames) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPcmBlockFrames, layout.Frames - done));
    if (!source(samples.data(), n, firstFrame + done)) {
      // What was made before the failure is written all the same.
      if (held > 0) sink(bytes.data(), held);
      return false;
    }
    encoder.Encode(samples.data(), n, firstFrame + done, bytes.data() + held);
    held += n * frameBytes;
    done += n;
    ++block;
    if (block % blocksPerWrite == 0 || done == layout.Frames) {
      if (!sink(bytes.data(), held)) return false;
      held = 0;
    }
    if (progress && block % kProgressBlocks == 0 && done < layout.Frames) progress(done, layout.Frames);
  }
  if (PadBytes(layout)) {
    const uint8_t pad = 0;
    if (!sink(&pad, 1)) return false;
  }
  if (progress) progress(done, layout.Frames);
  return true;
}

bool WritePcmBytes(const TPcmLayout& layout, const TPcmBytesSource& source, const TPcmSink& sink) {
  if (layout.Channels == 0) return false;
  const size_t frameBytes = static_cast<size_t>(layout.Channels) * BytesPerSample(layout.Format);
  const size_t most = std::max<size_t>(1, kPcmWriteBytes / frameBytes);
  const std::vector<uint8_t> header = PcmFileHeader(layout);
  if (!sink(header.data(), header.size())) return false;
  uint64_t done = 0;
  while (done < layout.Frames) {
    const size_t asked = static_cast<size_t>(std::min<uint64_t>(most, layout.Frames - done));
    const uint8_t* data = nullptr;
    const size_t given = source(done, asked, data);
    if (given == 0 || given > asked || !data) return false;
    if (!sink(data, given * frameBytes)) return false;
    done += given;
  }
  if (PadBytes(layout)) {
    const uint8_t pad = 0;
    if (!sink(&pad, 1)) return false;
  }
  return true;
}

namespace {

// For finite values the order of |x|'s bits as integers is the order of |x|: an integer
// maximum, which every vector level has, where a float one would wait on NaN rules.
SOMNIVEX_LOOP float PeakLoop(const float* samples, size_t count) {
  int32_t largest = 0;
  for (size_t k = 0; k < count; ++k) {
    const int32_t magnitude = std::bit_cast<int32_t>(samples[k]) & 0x7fffffff;
    largest = magnitude > largest ? magnitude : largest;
  }
  return std::bit_cast<float>(largest);
}

}  // namespace

SOMNIVEX_EACH_LEVEL(float, PeakMagnitude, (const float* samples, size_t count), (samples, count), PeakLoop, PeakLoop)
