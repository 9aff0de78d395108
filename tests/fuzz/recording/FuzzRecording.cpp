// The audio layer on recordings from strangers: every input is written to a file and
// a session with an audio layer over it is read. It is refused with a message naming
// the session file, its line and the recording, or it is checked (the recording read
// once, whole, for its peak) and made: a block at the recording's start, middle and
// end, every sample a number (within the bound check gives, at the recording's own
// rate), and a span made by a fresh engine, piece by piece, that holds the same frames.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "SessionEngine.h"
#include "SessionFile.h"
#include "SessionRecording.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>

// libsndfile's Ogg reader leaks libvorbis's setup (about 6 KB) when it gives up on a
// damaged stream's headers: once a file opened, not ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }
#endif

namespace {

std::string gSession, gRecording;
// The real standard error, where a fault is told: while an input is read, fd 2 goes
// to /dev/null, since libmpg123 writes a line for every damaged frame it skips.
int gStderr = 2, gQuiet = -1;

// Silences fd 2 for one input, the decoders' chatter, and restores it.
class TQuiet {
 public:
  TQuiet() {
    if (gQuiet >= 0) ::dup2(gQuiet, 2);
  }
  ~TQuiet() {
    if (gQuiet >= 0) ::dup2(gStderr, 2);
  }
};

void Require(bool held, const char* what) {
  if (!held) {
    ::dup2(gStderr, 2);
    std::fprintf(stderr, "fuzz_recording: %s; the recording is %s\n", what, gRecording.c_str());
    std::abort();
  }
}

void RequireNamed(const std::string& message, const char* what) {
  Require(message.find("'rec.bin'") != std::string::npos, what);
  Require(message.find("line 2") != std::string::npos || message.rfind(gSession + ":2: ", 0) == 0, what);
}

// Frames [first, first + count) of `engine`, `chunk` at a time, each a number.
std::vector<float> Made(TSessionEngine& engine, uint64_t first, size_t count, size_t chunk) {
  std::vector<float> out(2 * count);
  for (size_t done = 0; done < count; done += chunk)
    engine.Render(out.data() + 2 * done, first + done, std::min(chunk, count - done));
  for (float s : out) Require(std::isfinite(s), "a sample that is not a number");
  return out;
}

}  // namespace

void FuzzSetUp(const std::string& folder) {
  gSession = folder + "/fuzz.zsession";
  gRecording = folder + "/rec.bin";
  // FUZZ_VERBOSE=1 keeps the decoders' messages.
  if (const char* verbose = std::getenv("FUZZ_VERBOSE"); verbose && *verbose == '1') return;
  gStderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  gQuiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(gStderr)));
#endif
}

const std::vector<std::string>& FuzzWords() {
  static const std::vector<std::string> words = {
      "RIFF", "RIFX", "RF64", "WAVE", "fmt ", "data", "fact", "LIST", "ds64", "FORM", "AIFF", "AIFC", "COMM",
      "SSND", "fLaC", "OggS", "\x01vorbis", "\x05vorbis", "OpusHead", "OpusTags", "ID3\x03\x00", "Xing", "Info",
      "\xFF\xFB\x90\x64", "\xFF\xF3", std::string("\x00\x00\x00\x00", 4), "\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\x7F",
      std::string("\x01\x00", 2), std::string("\x02\x00", 2), std::string("\x03\x00", 2), std::string("\xFE\xFF", 2),
      std::string("\x80\xBB\x00\x00", 4), std::string("\x44\xAC\x00\x00", 4), std::string("\x01\x00\x00\x00", 4),
      std::string("\x00\x00\xC0\x7F", 4), std::string("\x00\x00\x80\x7F", 4), std::string("\xFF\xFF\x7F\x7F", 4),
      std::string(64, '\0'), std::string(64, '\xFF')};
  return words;
}

TFuzzOutcome FuzzOne(const uint8_t* data, size_t size) {
  const TQuiet quiet;
  {
    std::ofstream out(gRecording, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The input's size picks the placing: looped or not, from the start or later.
  const bool loop = size % 2 == 1, late = size % 4 >= 2;
  const std::string text = std::string("length 2\nlayer r audio file rec.bin level -6") + (late ? " start 0:00.3" : "") +
                           (loop ? " loop" : "") + "\n";
  TSession session;
  const TSessionProblems problems = ParseSession(text, gSession, session);
  if (!problems.Ok()) {
    for (const std::string& message : problems.Messages) RequireNamed(message, "a refusal names not the file and the line");
    return TFuzzOutcome::Refused;
  }
  const TSessionLayer& layer = session.Layers.at(0);
  Require(layer.AudioChannels == 1 || layer.AudioChannels == 2, "a recording of other than one or two channels was taken");
  Require(layer.AudioRate > 0 && layer.AudioFrames > 0, "a recording without rate or frames was taken");

  // `check`: prepared, then read once, whole, for its peak.
  TSessionEngine engine(session);
  std::string error;
  if (!engine.Prepare(error)) {
    RequireNamed(error, "a recording refused at preparation names not the file and the line");
    return TFuzzOutcome::Refused;
  }
  if (!engine.MeasureRecordings(error)) {
    RequireNamed(error, "a recording refused when measured names not the file and the line");
    return TFuzzOutcome::Refused;
  }
  const double bound = engine.PeakBound();
  Require(std::isfinite(bound), "a peak bound that is not a number");

  // Blocks at the recording's start, middle and end, and the session's end.
  const uint64_t frames = engine.Frames();
  const uint64_t start = static_cast<uint64_t>(std::llround(layer.AudioStart * session.Rate));
  const uint64_t length = RecordingFramesAt(layer, session.Rate);
  std::vector<uint64_t> firsts = {start, start + length / 2, start + (length > 100 ? length - 100 : 0), frames - 100};
  for (uint64_t& first : firsts) first = std::min(first, frames - 100);
  for (const uint64_t first : firsts) {
    const std::vector<float> block = Made(engine, first, 2 * kSessionBlockFrames, kSessionBlockFrames);
    if (!engine.Fault().empty()) break;
    // At the recording's own rate the samples are its own times the level; resampled
    // they may ring a little past its peak.
    if (layer.AudioRate == session.Rate)
      for (float s : block) Require(std::abs(s) <= bound * 1.001 + 1e-6, "a sample past the peak bound");
  }
  if (!engine.Fault().empty()) {
    RequireNamed(engine.Fault(), "a fault while playing names not the file and the line");
    return TFuzzOutcome::Accepted;
  }

  // A span across the recording's middle by a fresh engine, in odd pieces: the same
  // frames as the first engine's, made in one go.
  const uint64_t from = std::min(start + length / 3, frames - 3000);
  TSessionEngine fresh(session);
  Require(fresh.Prepare(error), "a recording prepared once is refused the second time");
  const std::vector<float> span = Made(fresh, from, 3000, 700);
  const std::vector<float> whole = Made(engine, from, 3000, 3000);
  if (fresh.Fault().empty() && engine.Fault().empty())
    Require(span == whole, "a span is not the same frames as the whole");
  return TFuzzOutcome::Accepted;
}
