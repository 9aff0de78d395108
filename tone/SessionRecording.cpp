#include "SessionRecording.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <vector>

#include "QuotedText.h"

namespace {

// Frames decoded at a time, and the cached pieces of the recording at the session's
// rate (a loop's crossfade reads its head and its tail by turns).
constexpr size_t kChunkFrames = 16384;
constexpr size_t kCachedPieces = 3;
// Output frames of a resampled segment (about), and how far before it the converter
// starts (about): far more than the best sinc filter's reach.
constexpr uint64_t kSegmentFrames = 65536;
constexpr uint64_t kWarmUpFrames = 8192;
// Frames at each end of a loop looked at to tell whether the file joins smoothly.
constexpr size_t kJoinFrames = 64;

std::string FormatName(int format) {
  const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
  std::string name;
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: name = "WAV"; break;
    case SF_FORMAT_RF64: name = "RF64"; break;
    case SF_FORMAT_AIFF: name = "AIFF"; break;
    case SF_FORMAT_FLAC: name = "FLAC"; break;
    case SF_FORMAT_OGG: name = sub == SF_FORMAT_OPUS ? "Opus" : "Ogg Vorbis"; break;
    case SF_FORMAT_MPEG: name = "MP3"; break;
    default: {
      SF_FORMAT_INFO info{};
      info.format = major;
      name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name ? info.name : "audio";
    }
  }
  switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: name += ", 8-bit"; break;
    case SF_FORMAT_PCM_16: name += ", 16-bit"; break;
    case SF_FORMAT_PCM_24: name += ", 24-bit"; break;
    case SF_FORMAT_PCM_32: name += ", 32-bit"; break;
    case SF_FORMAT_FLOAT: name += ", 32-bit float"; break;
    case SF_FORMAT_DOUBLE: name += ", 64-bit float"; break;
    default: break;
  }
  return name;
}

// Opens `path` for reading with libsndfile: a regular file only. Null with `error`.
SNDFILE* OpenRecording(const std::string& path, SF_INFO& info, std::string& error) {
  // Opened without waiting, so that a named pipe with no writer does not hold the
  // reader; only a regular file is then read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode)                             ? "a folder, not a file"
            : S_ISFIFO(st.st_mode)                          ? "a pipe, not a file"
            : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)    ? "a device, not a file"
            : S_ISSOCK(st.st_mode)                          ? "a socket, not a file"
                                                            : "not a regular file";
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  info = SF_INFO{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) {
    // The file was found regular: libsndfile's "not a regular file" here means that no
    // reader of its took it.
    const std::string why = sf_strerror(nullptr);
    error = "not audio that can be decoded (" +
            (why.find("not a regular file") != std::string::npos ? std::string("no header libsndfile knows, or too short") : why) +
            ")";
    return nullptr;
  }
  return file;
}

bool CheckInfo(const SF_INFO& info, std::string& error) {
  if (info.channels > 2) {
    error = "has " + std::to_string(info.channels) + " channels; a recording must be mono or stereo (mix it down first)";
    return false;
  }
  if (info.channels < 1 || info.samplerate <= 0) {
    error = "has no channels or no rate";
    return false;
  }
  if (info.frames <= 0) {
    error = "holds no sound";
    return false;
  }
  if (info.frames == SF_COUNT_MAX) {
    error = "its length cannot be told";
    return false;
  }
  if (!info.seekable) {
    error = "cannot be seeked in";
    return false;
  }
  return true;
}

// The largest sample a recording may hold (a float file may pass full scale, but not
// by 60 dB): one beyond it, or one that is not a number, is damage.
constexpr float kLargestRecordingSample = 1000.0f;
constexpr const char* kWildSample = "a sample that is not a number or is past +60 dB of full scale: damaged";

// The index of the first of `count` samples that is not a number or is beyond
// kLargestRecordingSample; `count` when there is none.
size_t FirstWildSample(const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!(std::abs(samples[i]) <= kLargestRecordingSample)) return i;
  return count;
}

// The layer's recording as messages after reading name it: its line and its file.
std::string RecordingNamed(const TSessionLayer& layer) {
  return "line " + std::to_string(layer.Line) + ": recording " + QuotedText(layer.AudioFile);
}

// Raised cosine from 0 (x = 0) to 1 (x = 1).
float Rise(double x) { return static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * x)); }

// A recording's frames at the session's rate, as two channels, from any frame.
class TRecordingFrames {
 public:
  TRecordingFrames(const TSessionLayer& layer, uint32_t rate) : FLayer(layer), FRate(rate) {}
  ~TRecordingFrames() {
    if (FFile) sf_close(FFile);
    if (FConverter) src_delete(FConverter);
  }

  bool Open(std::string& error) {
    SF_INFO info{};
    FFile = OpenRecording(FLayer.AudioPath, info, error);
    if (!FFile) return false;
    if (!CheckInfo(info, error)) return false;
    FChannels = static_cast<size_t>(info.channels);
    FFileRate = static_cast<uint32_t>(info.samplerate);
    FFileFrames = static_cast<uint64_t>(info.frames);
    FFrames = FFileFrames;
    if (FFileRate != FRate) {
      const uint32_t g = std::gcd(FFileRate, FRate);
      FUnitIn = FFileRate / g;
      FUnitOut = FRate / g;
      FUnitsPerSegment = std::max<uint64_t>(1, (kSegmentFrames + FUnitOut - 1) / FUnitOut);
      FWarmUpUnits = (kWarmUpFrames + FUnitOut - 1) / FUnitOut;
      FFrames = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(static_cast<double>(FFileFrames) * FRate / FFileRate)));
      int failed = 0;
      FConverter = src_new(SRC_SINC_BEST_QUALITY, 2, &failed);
      if (!FConverter) {
        error = std::string("cannot resample: ") + src_strerror(failed);
        return false;
      }
    }
    return true;
  }

  bool Resampled() const { return FConverter != nullptr; }
  uint64_t Frames() const { return FFrames; }
  uint64_t FileFrames() const { return FFileFrames; }

  // Frames [first, first + n) into `left` and `right`, silence past the end. False
  // (with the frames that could not be made silent) when the file fails to decode.
  bool Read(uint64_t first, size_t n, float* left, float* right) {
    while (n > 0) {
      if (first >= FFrames) {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return true;
      }
      const TPiece* piece = Piece(first);
      if (!piece) {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return false;
      }
      const size_t offset = static_cast<size_t>(first - piece->First);
      const size_t take = std::min(n, piece->Frames - offset);
      std::memcpy(left, piece->Left.data() + offset, take * sizeof(float));
      std::memcpy(right, piece->Right.data() + offset, take * sizeof(float));
      left += take;
      right += take;
      first += take;
      n -= take;
    }
    return true;
  }

  // The file's frames [first, first + n) as they are (n at most kChunkFrames), silence
  // past its end. False when they cannot be decoded.
  bool Decode(uint64_t first, size_t n, float* left, float* right) {
    const size_t have = static_cast<size_t>(std::min<uint64_t>(n, first < FFileFrames ? FFileFrames - first : 0));
    if (have > 0) {
      if (first != FPosition) {
        if (sf_seek(FFile, static_cast<sf_count_t>(first), SEEK_SET) != static_cast<sf_count_t>(first)) {
          Fail(first);
          return false;
        }
        FPosition = first;
      }
      FInterleaved.resize(kChunkFrames * FChannels);
      const sf_count_t got = sf_readf_float(FFile, FInterleaved.data(), static_cast<sf_count_t>(have));
      if (got != static_cast<sf_count_t>(have)) {
        FPosition = UINT64_MAX;
        Fail(first + static_cast<uint64_t>(std::max<sf_count_t>(0, got)));
        return false;
      }
      FPosition = first + have;
      if (const size_t bad = FirstWildSample(FInterleaved.data(), have * FChannels); bad < have * FChannels) {
        Fail(first + bad / FChannels, kWildSample);
        return false;
      }
      for (size_t i = 0; i < have; ++i) {
        left[i] = FInterleaved[i * FChannels];
        right[i] = FInterleaved[i * FChannels + FChannels - 1];
      }
    }
    std::fill(left + have, left + n, 0.0f);
    std::fill(right + have, right + n, 0.0f);
    return true;
  }

  const std::string& Fault() const { return FFault; }

 private:
  struct TPiece {
    uint64_t First = UINT64_MAX;
    size_t Frames = 0;
    std::vector<float> Left, Right;
    uint64_t Used = 0;
  };

  // Keeps the first failure: at frame `frame`, for libsndfile's reason or `reason`.
  void Fail(uint64_t frame, const char* reason = nullptr) {
    if (!FFault.empty()) return;
    const char* why = reason ? reason : sf_strerror(FFile);
    FFault = RecordingNamed(FLayer) + " cannot be decoded at " +
             FormatSessionTime(static_cast<double>(frame) / FFileRate) + " of " +
             FormatSessionTime(static_cast<double>(FFileFrames) / FFileRate) +
             (why && std::strcmp(why, "No Error.") != 0 ? std::string(" (") + why + ")" : std::string(" (truncated or damaged)"));
  }

  // The cached piece holding frame `frame`, made when it is not there; null on failure.
  const TPiece* Piece(uint64_t frame) {
    const uint64_t span = Resampled() ? FUnitsPerSegment * FUnitOut : kChunkFrames;
    const uint64_t first = frame / span * span;
    ++FClock;
    for (TPiece& piece : FPieces)
      if (piece.First == first) {
        piece.Used = FClock;
        return &piece;
      }
    TPiece* oldest = &FPieces[0];
    for (TPiece& piece : FPieces)
      if (piece.Used < oldest->Used) oldest = &piece;
    oldest->First = UINT64_MAX;
    oldest->Frames = static_cast<size_t>(std::min<uint64_t>(span, FFrames - first));
    oldest->Left.resize(static_cast<size_t>(span));
    oldest->Right.resize(static_cast<size_t>(span));
    const bool made = Resampled() ? Resample(first / span, *oldest)
                                  : Decode(first, oldest->Frames, oldest->Left.data(), oldest->Right.data());
    if (!made) return nullptr;
    oldest->First = first;
    oldest->Used = FClock;
    return oldest;
  }

  // Segment `segment` of the resampled recording: a converter started afresh at a
  // whole unit of input before it, where output frames fall exactly on input frames.
  bool Resample(uint64_t segment, TPiece& piece) {
    const uint64_t unit = segment * FUnitsPerSegment;
    const uint64_t startUnit = unit >= FWarmUpUnits ? unit - FWarmUpUnits : 0;
    uint64_t input = startUnit * FUnitIn;
    const uint64_t skip = (unit - startUnit) * FUnitOut;
    const uint64_t wanted = skip + piece.Frames;
    src_reset(FConverter);
    constexpr size_t kFeed = 4096;
    std::vector<float> left(kFeed), right(kFeed), in(kFeed * 2);
    const double ratio = static_cast<double>(FRate) / FFileRate;
    std::vector<float> out((static_cast<size_t>(kFeed * ratio) + 64) * 2);
    uint64_t produced = 0;
    while (produced < wanted) {
      if (!Decode(input, kFeed, left.data(), right.data())) return false;
      for (size_t i = 0; i < kFeed; ++i) {
        in[2 * i] = left[i];
        in[2 * i + 1] = right[i];
      }
      input += kFeed;
      SRC_DATA job{};
      job.data_in = in.data();
      job.input_frames = static_cast<long>(kFeed);
      job.data_out = out.data();
      job.output_frames = static_cast<long>(out.size() / 2);
      job.src_ratio = ratio;
      if (const int failed = src_process(FConverter, &job)) {
        if (FFault.empty()) FFault = RecordingNamed(FLayer) + " cannot be resampled: " + src_strerror(failed);
        return false;
      }
      for (long i = 0; i < job.output_frames_gen && produced < wanted; ++i, ++produced)
        if (produced >= skip) {
          piece.Left[static_cast<size_t>(produced - skip)] = out[2 * static_cast<size_t>(i)];
          piece.Right[static_cast<size_t>(produced - skip)] = out[2 * static_cast<size_t>(i) + 1];
        }
    }
    return true;
  }

  const TSessionLayer& FLayer;
  uint32_t FRate;
  SNDFILE* FFile = nullptr;
  size_t FChannels = 1;
  uint32_t FFileRate = 0;
  uint64_t FFileFrames = 0, FFrames = 0;
  uint64_t FPosition = 0;  // the file's next frame to decode
  std::vector<float> FInterleaved;
  SRC_STATE* FConverter = nullptr;
  uint64_t FUnitIn = 1, FUnitOut = 1, FUnitsPerSegment = 1, FWarmUpUnits = 0;
  TPiece FPieces[kCachedPieces];
  uint64_t FClock = 0;
  std::string FFault;
};

class TRecordingSound final : public TLayerSound {
 public:
  TRecordingSound(const TSessionLayer& layer, const TCurveTrack* level, uint32_t rate)
      : FLayer(layer), FLevel(level), FRate(rate), FFrames(layer, rate) {}

  bool Prepare(std::string& error) override {
    if (FOpen) return true;
    if (!FFrames.Open(error)) {
      error = RecordingNamed(FLayer) + ": " + error;
      return false;
    }
    FOpen = true;
    FStart = static_cast<uint64_t>(std::llround(FLayer.AudioStart * FRate));
    const uint64_t n = FFrames.Frames();
    FEdge = std::min<uint64_t>(static_cast<uint64_t>(std::llround(kRecordingEdgeSeconds * FRate)), n / 4);
    FCrossfade = 0;
    if (FLayer.AudioLoop && (FFrames.Resampled() || !JoinsSmoothly()))
      FCrossfade = std::min<uint64_t>(static_cast<uint64_t>(std::llround(kLoopCrossfadeSeconds * FRate)), n / 2);
    FPeriod = n - FCrossfade;
    return true;
  }

  bool MeasurePeak(std::string& error) override {
    if (!Prepare(error)) return false;
    SF_INFO info{};
    SNDFILE* file = OpenRecording(FLayer.AudioPath, info, error);
    if (!file) {
      error = RecordingNamed(FLayer) + ": " + error;
      return false;
    }
    std::vector<float> buffer(kChunkFrames * static_cast<size_t>(std::max(1, info.channels)));
    double peak = 0;
    sf_count_t total = 0;
    while (true) {
      const sf_count_t got = sf_readf_float(file, buffer.data(), static_cast<sf_count_t>(kChunkFrames));
      if (got <= 0) break;
      if (const size_t bad = FirstWildSample(buffer.data(), static_cast<size_t>(got) * static_cast<size_t>(info.channels));
          bad < static_cast<size_t>(got) * static_cast<size_t>(info.channels)) {
        sf_close(file);
        error = RecordingNamed(FLayer) + " cannot be decoded at " +
                FormatSessionTime(static_cast<double>(total + static_cast<sf_count_t>(bad) / info.channels) / info.samplerate) +
                " (" + kWildSample + ")";
        return false;
      }
      total += got;
      for (size_t i = 0; i < static_cast<size_t>(got) * static_cast<size_t>(info.channels); ++i)
        peak = std::max(peak, static_cast<double>(std::abs(buffer[i])));
    }
    sf_close(file);
    if (total < info.frames) {
      error = RecordingNamed(FLayer) + " cannot be decoded past " +
              FormatSessionTime(static_cast<double>(total) / info.samplerate) + " (truncated or damaged)";
      return false;
    }
    FPeak = peak;
    return true;
  }

  void Add(uint64_t block, float* left, float* right, float*) override {
    TControlValues db, amplitude;
    if (!FOpen || Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    const uint64_t first = block * kSessionBlockFrames;
    const uint64_t n = FFrames.Frames();
    if (first + kSessionBlockFrames <= FStart || (!FLayer.AudioLoop && first >= FStart + n)) return;
    std::fill(std::begin(FLeft), std::end(FLeft), 0.0f);
    std::fill(std::begin(FRight), std::end(FRight), 0.0f);
    bool ok = true;
    size_t i = first < FStart ? static_cast<size_t>(FStart - first) : 0;
    while (i < kSessionBlockFrames) {
      const uint64_t j = first + i - FStart;  // frames since the recording began
      if (!FLayer.AudioLoop) {
        if (j >= n) break;
        const size_t run = static_cast<size_t>(std::min<uint64_t>(kSessionBlockFrames - i, n - j));
        ok &= FFrames.Read(j, run, FLeft + i, FRight + i);
        for (size_t k = 0; k < run; ++k) {
          const uint64_t at = j + k;
          if (at < FEdge) Scale(i + k, Rise(static_cast<double>(at) / static_cast<double>(FEdge)));
          if (n - 1 - at < FEdge) Scale(i + k, Rise(static_cast<double>(n - 1 - at) / static_cast<double>(FEdge)));
        }
        i += run;
        continue;
      }
      const uint64_t pass = j / FPeriod, p = j % FPeriod;
      const size_t run = static_cast<size_t>(std::min<uint64_t>(kSessionBlockFrames - i, FPeriod - p));
      ok &= FFrames.Read(p, run, FLeft + i, FRight + i);
      if (pass == 0) {
        for (size_t k = 0; k < run && p + k < FEdge; ++k)
          Scale(i + k, Rise(static_cast<double>(p + k) / static_cast<double>(FEdge)));
      } else if (p < FCrossfade) {
        // The head rises under the tail of the pass before, their weights summing to 1.
        const size_t fade = static_cast<size_t>(std::min<uint64_t>(run, FCrossfade - p));
        ok &= FFrames.Read(FPeriod + p, fade, FTailLeft, FTailRight);
        for (size_t k = 0; k < fade; ++k) {
          const float w = Rise((static_cast<double>(p + k) + 0.5) / static_cast<double>(FCrossfade));
          FLeft[i + k] = FLeft[i + k] * w + FTailLeft[k] * (1.0f - w);
          FRight[i + k] = FRight[i + k] * w + FTailRight[k] * (1.0f - w);
        }
      }
      i += run;
    }
    if (!ok) return;  // the fault is kept; the block is not the recording's
    Ramp(amplitude, 1.0f, FAmplitude);
    for (size_t k = 0; k < kSessionBlockFrames; ++k) {
      left[k] += FAmplitude[k] * FLeft[k];
      right[k] += FAmplitude[k] * FRight[k];
    }
  }

  double Peak() const override { return HighestAmplitude(FLevel) * FPeak; }
  std::string Fault() const override { return FFrames.Fault(); }

 private:
  void Scale(size_t i, float factor) {
    FLeft[i] *= factor;
    FRight[i] *= factor;
  }

  // Whether the file's last frame leads to its first by no larger step than its frames
  // just before and after the join take (each channel).
  bool JoinsSmoothly() {
    const uint64_t n = FFrames.FileFrames();
    if (n < 2 * kJoinFrames) return false;
    float headL[kJoinFrames], headR[kJoinFrames], tailL[kJoinFrames], tailR[kJoinFrames];
    if (!FFrames.Decode(0, kJoinFrames, headL, headR) || !FFrames.Decode(n - kJoinFrames, kJoinFrames, tailL, tailR))
      return false;
    auto smooth = [](const float* head, const float* tail) {
      float steady = 0;
      for (size_t k = 1; k < kJoinFrames; ++k)
        steady = std::max({steady, std::abs(head[k] - head[k - 1]), std::abs(tail[k] - tail[k - 1])});
      return std::abs(head[0] - tail[kJoinFrames - 1]) <= steady;
    };
    return smooth(headL, tailL) && smooth(headR, tailR);
  }

  const TSessionLayer& FLayer;
  const TCurveTrack* FLevel;
  uint32_t FRate;
  TRecordingFrames FFrames;
  bool FOpen = false;
  uint64_t FStart = 0, FEdge = 0, FCrossfade = 0, FPeriod = 1;
  double FPeak = 1;  // full scale until measured
  float FLeft[kSessionBlockFrames], FRight[kSessionBlockFrames], FAmplitude[kSessionBlockFrames];
  float FTailLeft[kSessionBlockFrames], FTailRight[kSessionBlockFrames];
};

}  // namespace

bool ProbeRecording(const std::string& path, TRecordingInfo& info, std::string& error) {
  SF_INFO header{};
  SNDFILE* file = OpenRecording(path, header, error);
  if (!file) return false;
  const bool ok = CheckInfo(header, error);
  sf_close(file);
  if (!ok) return false;
  info.Format = FormatName(header.format);
  info.Channels = static_cast<uint32_t>(header.channels);
  info.Rate = static_cast<uint32_t>(header.samplerate);
  info.Frames = static_cast<uint64_t>(header.frames);
  return true;
}

uint64_t RecordingFramesAt(const TSessionLayer& layer, uint32_t rate) {
  if (layer.AudioRate == rate || layer.AudioRate == 0) return layer.AudioFrames;
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(static_cast<double>(layer.AudioFrames) * rate / layer.AudioRate)));
}

std::unique_ptr<TLayerSound> MakeRecordingSound(const TSessionLayer& layer, const TCurveTrack* level, uint32_t rate) {
  return std::make_unique<TRecordingSound>(layer, level, rate);
}
