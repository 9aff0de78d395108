// The .zsession reader on files from strangers: every input is read or refused with
// messages naming the file; one that is read is prepared and made at its start, its
// middle and its end, every sample a number. Its tone layers may name the tone files
// of the work folder: a good one at each quality, a damaged one, a pipe, a folder.

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "QuotedText.h"
#include "SessionCurve.h"
#include "SessionEngine.h"
#include "SessionFile.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

std::string gFile;

void Require(bool held, const char* what) {
  if (!held) {
    std::fprintf(stderr, "fuzz_session: %s\n", what);
    std::abort();
  }
}

}  // namespace

void FuzzSetUp(const std::string& folder) {
  gFile = folder + "/fuzz.zsession";
  TZTone low(tuSettingsOnly), high(tuSettingsOnly);
  low.SetDuration(120);
  high.SetDuration(250);
  high.SetQuality(tgHiQ);
  high.SetStereo(true);
  high.SetFrequency(330);
  std::ofstream(folder + "/low.tz1", std::ios::binary) << WriteStoredForm(low, "tz1");
  std::ofstream(folder + "/hi.tz1", std::ios::binary) << WriteStoredForm(high, "tz1");
  std::ofstream(folder + "/bad.tz1", std::ios::binary) << "object tz1: TZTone\n  Frequency = lots\nend\n";
  ::mkfifo((folder + "/pipe.tz1").c_str(), 0600);
  ::mkdir((folder + "/dir.tz1").c_str(), 0700);
}

const std::vector<std::string>& FuzzWords() {
  static const std::vector<std::string> words = {
      "title ", "length ", "rate ", "fade-in ", "fade-out ", "pace ", "layer ", "at ", " step", "\n", "\r\n", "#", " ",
      "\t", ".", ":", "-", " binaural", " monaural", " isochronic", " noise", " tone", " carrier ", " beat ",
      " pulse ", " level ", " duty ", " colour ", " file ", " off", " white", " pink", " brown", "low.tz1",
      "hi.tz1", "bad.tz1", "pipe.tz1", "dir.tz1", "missing.tz1", "/dev/zero", "/dev/null", "/proc/self/status",
      "rate 44100\n", "rate 96000\n", "length 24:00:00\n", "length 0.001\n", "23:59:59.999", "0:00:00.0005",
      "0." + std::string(400, '0') + "1", "99999999999", "1" + std::string(320, '0'), "-0", "20000", "0.1",
      "\xEF\xBB\xBF", "\x1b]0;title\x07", "<img src=\"/dev/zero\">", "a.carrier ", "a.level ", "b.colour ", "pace ",
      "layer a binaural carrier 200 beat 4 level -20\n", "layer b noise colour pink level -30\n",
      "layer t tone file low.tz1 level -20\n", "at 1 a.beat 5 step\n"};
  return words;
}

TFuzzOutcome FuzzOne(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TSession session;
  const TSessionProblems problems = ParseSession(text, gFile, session);
  if (!problems.Ok()) {
    for (const std::string& message : problems.Messages) Require(message.rfind(gFile + ":", 0) == 0, "a message names no file");
    return TFuzzOutcome::Refused;
  }
  Require(session.Length > 0 && session.Length <= kLongestSession, "a length out of range was taken");
  Require(session.Layers.size() <= kMostSessionLayers, "more layers than allowed were taken");
  (void)QuotedText(session.Title);
  TSessionEngine engine(session);
  std::string error;
  if (!engine.Prepare(error)) {
    Require(!error.empty(), "a session refused at preparation without a message");
    return TFuzzOutcome::Refused;
  }
  // Three blocks: the start, the middle, the end and past it.
  std::vector<float> block(2 * kSessionBlockFrames);
  const uint64_t frames = engine.Frames();
  for (const uint64_t first : {uint64_t{0}, frames / 2, frames > 100 ? frames - 100 : 0}) {
    engine.Render(block.data(), first, kSessionBlockFrames);
    for (float s : block) Require(std::isfinite(s), "a sample that is not a number");
  }
  Require(std::isfinite(engine.PeakBound()), "a peak bound that is not a number");
  const std::vector<TSessionColumn> columns = SessionColumns(session);
  std::vector<double> values;
  for (const double t : {0.0, session.Length / 3, session.Length}) SessionValuesAt(session, columns, t, values);
  for (const TSessionSetting& setting : session.Settings)
    for (const TSessionKeyframe& key : setting.Keyframes) (void)FormatSessionTime(key.Time);
  return TFuzzOutcome::Accepted;
}
