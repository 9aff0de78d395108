// The preferences file on files from strangers: every input is read, each value that
// cannot be used replaced by its default with a problem; a file that reads cleanly
// writes and reads back to the same values; one that does not is never written over
// by an answer (WriteFlashingChoice, WriteSessionChoice), so nothing in it is lost.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QString>

#include "FuzzHarness.h"
#include "sitting/Preferences.h"

namespace {

QString gFile, gCopy;

void Require(bool held, const char* what) {
  if (!held) {
    std::fprintf(stderr, "fuzz_preferences: %s\n", what);
    std::abort();
  }
}

std::string Bytes(const QString& file) {
  std::ifstream in(file.toStdString(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void FuzzSetUp(const std::string& folder) {
  gFile = QString::fromStdString(folder + "/Somnivex.conf");
  gCopy = QString::fromStdString(folder + "/copy/Somnivex.conf");
}

const std::vector<std::string>& FuzzWords() {
  static const std::vector<std::string> words = {
      "[General]\n", "[Other]\n", "\n", "\r\n", "=", ";", "#", "\"", "\\", "\\x41", "\\101", ",", " ", "volume",
      "timerMinutes", "fadeSeconds", "quitAtEnd", "fullScreen", "preset", "session", "recentSessions",
      "warningAccepted", "reducedFlashing", "true", "false", "1", "0", "-1", "100", "1440", "1441", "600",
      "2147483648", "99999999999", "0." + std::string(400, '0') + "1", "1e400", "0x10", "+5", " 5 ", "\xEF\xBB\xBF",
      "\xff\xfe", "\x1b]0;t\x07", "<img src=\"/dev/zero\">", "/dev/zero", "volume=20\n", "session=\"/tmp/a b\"\n"};
  return words;
}

TFuzzOutcome FuzzOne(const uint8_t* data, size_t size) {
  {
    std::ofstream out(gFile.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const TPreferencesRead read = ReadPreferences(gFile);
  Require(read.Values.TimerMinutes >= 0 && read.Values.TimerMinutes <= kMaxTimerMinutes, "timer out of range");
  Require(read.Values.FadeSeconds >= 0 && read.Values.FadeSeconds <= kMaxFadeSeconds, "fade out of range");
  Require(!read.Values.Volume || (*read.Values.Volume >= 0 && *read.Values.Volume <= 100), "volume out of range");
  if (!read.Problems.isEmpty()) {
    const std::string before = Bytes(gFile);
    Require(!WriteFlashingChoice(true, gFile), "an answer was written over a file that did not read cleanly");
    Require(!WriteSessionChoice("/a.zsession", {}, gFile), "a session choice was written over a file that did not read cleanly");
    Require(Bytes(gFile) == before, "a file that did not read cleanly was changed");
    return TFuzzOutcome::Refused;
  }
  // What reads cleanly writes and reads back the same, as does an answer written into it.
  QString error;
  Require(WritePreferences(read.Values, gCopy, &error), "clean values cannot be written");
  const TPreferencesRead back = ReadPreferences(gCopy);
  Require(back.Problems.isEmpty() && back.Values == read.Values, "written values read back otherwise");
  Require(WriteFlashingChoice(!read.Values.ReducedFlashing, gFile, &error), "an answer cannot be written into a clean file");
  const TPreferencesRead answered = ReadPreferences(gFile);
  TPreferences expected = read.Values;
  expected.WarningAccepted = true;
  expected.ReducedFlashing = !read.Values.ReducedFlashing;
  Require(answered.Problems.isEmpty() && answered.Values == expected, "an answer changed more than itself");
  return TFuzzOutcome::Accepted;
}
