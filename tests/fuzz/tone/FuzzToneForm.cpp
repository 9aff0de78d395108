// The tone-preset reader (the stored form of `ztone save`, the program's --preset and
// a session's tone layers) on files from strangers: every input is read or refused
// with its line; one that is read writes a form that reads back to the same form, and
// a short one builds its samples.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

void Require(bool held, const char* what) {
  if (!held) {
    std::fprintf(stderr, "fuzz_tone: %s\n", what);
    std::abort();
  }
}

// The longest tone whose samples are built, in milliseconds: longer ones are read only.
constexpr int kBuiltUpTo = 300;

}  // namespace

void FuzzSetUp(const std::string&) {}

const std::vector<std::string>& FuzzWords() {
  static const std::vector<std::string> words = {
      "object tz1: TZTone\n", "end\n", "\n", "  ", " = ", "{", "}", "'", "#", "Frequency", "Duration", "Attack",
      "Hold", "Decay", "Sustain", "Release", "Loop", "LeftVolume", "RightVolume", "AMLevel", "AMAmplitude",
      "AMWaveform", "AMFrequency", "AMUseMultiplier", "AMArrayData", "Stereo", "Quality", "Resolution", "BeatFrequency",
      "True", "False", "tgAMLevel4", "tgAMLevel10", "tgSine", "tgNoise", "tgSquare", "tgHiQ", "tg8Bit", "nan", "inf",
      "-inf", "1e-3", "3.5e38", "1e-46", "-0", "2147483648", "-2147483649", "99999999999", "00000000 ", "FFFFFFFF ",
      "0000803F ", "0." + std::string(400, '0') + "1", "\xEF\xBB\xBF", "\x1b[2J", "\r\n", "  Duration = 40\n",
      "  Quality = tgHiQ\n"};
  return words;
}

TFuzzOutcome FuzzOne(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TZTone tone(tuSettingsOnly);
  const TStoredFormResult read = ReadStoredForm(text, tone);
  if (!read.Ok) {
    Require(!read.Message.empty(), "a refusal without a message");
    return TFuzzOutcome::Refused;
  }
  // What is written reads back, and writes the same again.
  const std::string written = WriteStoredForm(tone, read.Name.empty() ? "tz1" : read.Name);
  TZTone again(tuSettingsOnly);
  const TStoredFormResult reread = ReadStoredForm(written, again);
  Require(reread.Ok, "a written form does not read back");
  Require(WriteStoredForm(again, reread.Name.empty() ? "tz1" : reread.Name) == written, "a form read back writes otherwise");
  if (tone.Duration() <= kBuiltUpTo) {
    std::vector<float> samples;
    if (ToneSamples(tone, samples))
      for (float s : samples) Require(std::isfinite(s), "a sample that is not a number");
  }
  return TFuzzOutcome::Accepted;
}
