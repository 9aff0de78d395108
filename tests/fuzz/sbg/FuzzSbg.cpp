// The .sbg reader on programmes from strangers: every input is read or refused, each
// refusal naming the file and a line; one that is read is converted, the converted
// text reads as a session of its own, and the session is prepared and made at its
// start, its middle and its end, every sample a number and the conversion's samples
// the programme's. `-m` may name the work folder's recording, a missing file or a pipe.

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "QuotedText.h"
#include "SbgFile.h"
#include "SessionEngine.h"
#include "SessionFile.h"

namespace {

std::string gFile;

void Require(bool held, const char* what) {
  if (!held) {
    std::fprintf(stderr, "fuzz_sbg: %s\n", what);
    std::abort();
  }
}

// Whether `message` starts "FILE:LINE: " with LINE a number from 1.
bool NamesFileAndLine(const std::string& message) {
  if (message.rfind(gFile + ":", 0) != 0) return false;
  size_t i = gFile.size() + 1;
  const size_t digits = i;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
  return i > digits && message[digits] != '0' && message.compare(i, 2, ": ") == 0;
}

void Append16(std::string& s, uint32_t v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>((v >> 8) & 0xFF); }
void Append32(std::string& s, uint32_t v) { Append16(s, v & 0xFFFF), Append16(s, v >> 16); }

// Half a second of a 16-bit mono 330 Hz tone at 44.1 kHz, as a WAVE file.
std::string SmallWave() {
  const uint32_t rate = 44100, frames = rate / 2;
  std::string s = "RIFF";
  Append32(s, 36 + 2 * frames);
  s += "WAVEfmt ";
  Append32(s, 16);
  Append16(s, 1), Append16(s, 1), Append32(s, rate), Append32(s, 2 * rate), Append16(s, 2), Append16(s, 16);
  s += "data";
  Append32(s, 2 * frames);
  for (uint32_t i = 0; i < frames; ++i)
    Append16(s, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 330 * i / rate))));
  return s;
}

}  // namespace

void FuzzSetUp(const std::string& folder) {
  gFile = folder + "/fuzz.sbg";
  std::ofstream(folder + "/rec.wav", std::ios::binary) << SmallWave();
  std::ofstream(folder + "/bad.wav", std::ios::binary) << SmallWave().substr(0, 30);
  ::mkfifo((folder + "/pipe.wav").c_str(), 0600);
}

const std::vector<std::string>& FuzzWords() {
  static const std::vector<std::string> words = {
      "\n", "\r\n", " ", "\t", "#", "##", ":", "{", "}", "+", "-", "/", "@", "M", ".", "NOW", "NOW+", "+00:00",
      "+0:01", "+00:00:30", "23:59", "00:00", "24:00", "12:00:60", "9999:00", " -- ", " == ", " -> ", " <> ",
      " => ", " <= ", " =- ", " -= ", " <- ", " >> ", " off", "-SE\n", "-L ", "-T ", "-r 96000\n", "-m rec.wav\n",
      "-m bad.wav\n", "-m pipe.wav\n", "-m missing.wav\n", "-m /dev/zero\n", "-V ", "-w ", "-N\n", "-F ", "-I ",
      "d=0.3", "-p ", "-Q", "pink/", "white/", "brown/", "mix/", "bell+", "spin:", "bspin:", "wspin:", "sine:",
      "square:", "triangle:", "sawtooth:", "noise10", "custom01:", "wave00:", "mixspin:", "200+4/20", "180-10/20",
      "300/10", "250@6/10", "180M5/10", "a: ", "b: ", "blk: {\n", "+0:00 blk\n", "+0:00 a\n", "NOW a\n",
      "0." + std::string(400, '0') + "1", "99999999999", "1" + std::string(320, '0'), "1e308", "nan", "inf", "-0",
      "20000", "0.1", "\xEF\xBB\xBF", "\x1b]0;title\x07", "<img src=\"/dev/zero\">", "\xff\xfe"};
  return words;
}

TFuzzOutcome FuzzOne(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TSession session;
  const TSessionProblems problems = ParseSbg(text, gFile, {}, session);
  if (!problems.Ok()) {
    for (const std::string& message : problems.Messages) {
      if (!NamesFileAndLine(message)) std::fprintf(stderr, "fuzz_sbg: %s\n", QuotedText(message).c_str());
      Require(NamesFileAndLine(message), "a refusal names no file and line");
    }
    return TFuzzOutcome::Refused;
  }
  Require(session.Length > 0 && session.Length <= kLongestSession, "a length out of range was taken");
  Require(session.Layers.size() <= kMostSessionLayers, "more layers than allowed were taken");
  (void)QuotedText(session.Title);

  // The conversion reads as a session of its own, and sounds the same.
  TSbgTranslation translation;
  Require(TranslateSbg(text, gFile, {}, translation).Ok(), "a programme read is refused by the conversion");
  TSession converted;
  Require(ParseSession(translation.Text, gFile, converted).Ok(), "a conversion does not read as a session");

  TSessionEngine engine(session), again(converted);
  std::string error;
  if (!engine.Prepare(error)) {
    Require(!error.empty(), "a session refused at preparation without a message");
    return TFuzzOutcome::Refused;
  }
  Require(again.Prepare(error), "a conversion is refused at preparation where its programme is not");
  Require(engine.Frames() == again.Frames(), "a conversion of another length");
  // Three blocks: the start, the middle, the end and past it.
  std::vector<float> block(2 * kSessionBlockFrames), copy(2 * kSessionBlockFrames);
  const uint64_t frames = engine.Frames();
  for (const uint64_t first : {uint64_t{0}, frames / 2, frames > 100 ? frames - 100 : 0}) {
    engine.Render(block.data(), first, kSessionBlockFrames);
    again.Render(copy.data(), first, kSessionBlockFrames);
    for (float s : block) Require(std::isfinite(s), "a sample that is not a number");
    Require(block == copy, "a conversion that sounds otherwise");
  }
  Require(std::isfinite(engine.PeakBound()), "a peak bound that is not a number");
  return TFuzzOutcome::Accepted;
}
