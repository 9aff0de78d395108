// `ztone note`, and the note settings --note and --partial-note of every command.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

// The frequency word of partial slot `slot` in the AMArrayData block of a stored form:
// a count word, then amplitude, waveform and frequency words per slot.
float StoredPartialFrequency(const std::string& form, int slot) {
  size_t start = form.find("AMArrayData = {");
  size_t end = form.find('}', start);
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  std::vector<uint8_t> bytes;
  // The first digit of a byte waits here until its second arrives; -1 means that none is waiting.
  int high = -1;
  // Starts 15 characters on, just past "AMArrayData = {". Characters other than upper-case hex
  // digits, such as blanks and line ends, are skipped, so a byte may even be split across lines.
  for (size_t i = start + 15; i < end; ++i) {
    char c = form[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // 4 bytes of count, 12 for each slot before this one, then 8 to pass amplitude and waveform.
  // Slots count from 0: slot 3 has its frequency at 4 + 36 + 8 = 48.
  size_t at = 4 + 12 * static_cast<size_t>(slot) + 8;
  EXPECT_GE(bytes.size(), at + 4);
  // A failed EXPECT carries on, and ASSERT cannot be used in a function that returns a value, so
  // this return is what prevents a read past the vector.
  if (bytes.size() < at + 4) return -1;
  uint32_t word = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  float value;
  // Copies the bits unchanged: 0x3F800000 becomes 1.0.
  std::memcpy(&value, &word, sizeof value);
  return value;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

TEST(NoteCommand, SeriesMovesThroughTheOctaves) {
  // The series starts in octave 4, and an octave runs from A up to G#. So A- is the G# of the
  // octave below: it gives 415 and leaves the series in octave 3, where the next A is 220. Five
  // steps down from 3 stop at 0, where A is 27.5 Hz, printed as 28.
  TProcessResult r = RunZtone({"note", "A", "A-", "A", "<<<<<A", "O9D#"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "440 4\n415 3\n220 3\n28 0\n19912 9\n");
  EXPECT_EQ(r.err, "");
}

TEST(NoteCommand, Outcomes) {
  struct TCase {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  // --octave sets the start for the whole command wherever it stands, hence 220 twice for "A
  // --octave 3 A". A note given by number leaves the octave alone: N48 is 27.5 x 2^4 = 440, and
  // the following a is still in octave 7. At the top, > stays in octave 9, where G# is 26580 Hz.
  const TCase kCases[] = {
      {{"note", "--octave", "2", "A", "C"}, 0, "110 2\n131 2\n", ""},
      {{"note", "--octave=9", "A", ">G#"}, 1, "14080 9\n0 9\n", "ztone: the note '>G#' is 26580 Hz, above the highest frequency, 20000 Hz\n"},
      {{"note", "--octave", "0", "A-", "A"}, 1, "0 0\n28 0\n", "ztone: not a note: 'A-'\n"},
      {{"note", "--octave", "7", "N48", "a"}, 0, "440 7\n3520 7\n", ""},
      {{"note", "A", "--octave", "3", "A"}, 0, "220 3\n220 3\n", ""},
      // Refused notes print 0 and the octave they leave alone, and the rest go on.
      {{"note", "A", "H", "O9E", "B#", "<C"}, 1, "440 4\n0 4\n0 4\n0 4\n262 3\n",
       "ztone: not a note: 'H'\n"
       "ztone: the note 'O9E' is 21096 Hz, above the highest frequency, 20000 Hz\n"
       "ztone: not a note: 'B#'\n"},
      {{"note", ""}, 1, "0 4\n", "ztone: not a note: ''\n"},
      {{"note", "-"}, 1, "0 4\n", "ztone: not a note: '-'\n"},
      // After -- every argument is a note.
      {{"note", "--", "-A", "--octave", "C"}, 1, "0 4\n0 4\n523 4\n",
       "ztone: not a note: '-A'\nztone: not a note: '--octave'\n"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    TProcessResult r = RunZtone(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(NoteCommand, UsageErrors) {
  // These fail before any note is played out: status 2 and an empty output, unlike a refused note,
  // which gives status 1 and a line with 0. -A counts as an unknown option here because no --
  // comes before it.
  const std::vector<std::vector<std::string>> kCases = {
      {"note"},
      {"note", "--octave", "4"},
      {"note", "--"},
      {"note", "--octave", "10", "A"},
      {"note", "--octave", "-1", "A"},
      {"note", "--octave=x", "A"},
      {"note", "--octave=", "A"},
      {"note", "--octave", "4.0", "A"},
      {"note", "--octave", "99999999999999999999999", "A"},
      {"note", "A", "--octave"},
      {"note", "-A"},
      {"note", "--frequency", "100", "A"},
  };
  for (const std::vector<std::string>& args : kCases) {
    SCOPED_TRACE(Joined(args));
    TProcessResult r = RunZtone(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ztone: ", 0), 0u) << r.err;
  }
}

TEST(NoteCommand, Help) {
  TProcessResult r = RunZtone({"note", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: ztone note"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(NoteSettings, NoteSetsTheMainToneInOrder) {
  struct TCase {
    std::vector<std::string> settings;
    const char* line;
  };
  // Settings take effect from left to right, so the last one to set the frequency wins. Repeated
  // --note options form one series: A- moves down to octave 3, and the A after it is 220 rather
  // than 440.
  const TCase kCases[] = {
      {{"--note", "C"}, "  Frequency = 523\n"},
      {{"--note=O5C"}, "  Frequency = 1047\n"},
      {{"--note", "A-", "--note", "A"}, "  Frequency = 220\n"},
      {{"--note", "C", "--frequency", "100"}, "  Frequency = 100\n"},
      {{"--frequency", "100", "--note", "N0"}, "  Frequency = 28\n"},
  };
  for (const TCase& c : kCases) {
    std::vector<std::string> args = {"save"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    args.insert(args.end(), {"-o", "-"});
    SCOPED_TRACE(Joined(args));
    TProcessResult r = RunZtone(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected text includes the indent and the line feed, so 100 cannot match the beginning
    // of 1000.
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

TEST(NoteSettings, PartialNoteSetsItsSlot) {
  TProcessResult r = RunZtone({"save", "--partial-note", "3:E", "--partial-note=8:A#", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A partial is stored as a multiple of the main tone, worked out from the note in whole hertz: E
  // is 659 Hz, and 659 / 440 = 1.4977273. A# gives 466 / 440.
  EXPECT_EQ(StoredPartialFrequency(r.out, 3), 1.4977273f);
  EXPECT_EQ(StoredPartialFrequency(r.out, 8), 1.0590909f);
  // A slot that no option names keeps its default.
  EXPECT_EQ(StoredPartialFrequency(r.out, 2), 1.5f);

  r = RunZtone({"save", "--absolute", "--partial-note", "2:>A", "--partial-note", "2:>A", "--partial-note", "5:>A",
                "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --absolute the hertz are stored as they are. Each slot carries its own octave: the second
  // >A for slot 2 climbs from 880 to 1760, while the first for slot 5 starts again from octave 4.
  EXPECT_EQ(StoredPartialFrequency(r.out, 2), 1760.0f);
  EXPECT_EQ(StoredPartialFrequency(r.out, 5), 880.0f);
}

TEST(NoteSettings, RefusedNoteIsAUsageError) {
  struct TCase {
    std::vector<std::string> settings;
    const char* err;
  };
  // The limit of 20000 Hz applies to the note itself, even where a multiple would be stored, as
  // N121 shows. The octave left by an earlier --note counts too: after O9D#, >E stays in octave 9
  // and is too high.
  const TCase kCases[] = {
      {{"--note", "H"}, "ztone: not a note: 'H'\n"},
      {{"--note", "O9E"}, "ztone: the note 'O9E' is 21096 Hz, above the highest frequency, 20000 Hz\n"},
      {{"--note", "O9D#", "--note", ">E"}, "ztone: the note '>E' is 21096 Hz, above the highest frequency, 20000 Hz\n"},
      {{"--note", "C", "--note", "B#"}, "ztone: not a note: 'B#'\n"},
      {{"--partial-note", "2:C-"}, "ztone: not a note: 'C-'\n"},
      {{"--absolute", "--partial-note", "2:O9F"}, "ztone: the note 'O9F' is 22351 Hz, above the highest frequency, 20000 Hz\n"},
      {{"--partial-note", "2:N121"}, "ztone: the note 'N121' is 29834 Hz, above the highest frequency, 20000 Hz\n"},
      {{"--note", "O5\x1b[31mA"}, "ztone: not a note: 'O5\\x1B[31mA'\n"},
      // A multiple of a main tone of 0 Hz is refused, and says why.
      {{"--frequency", "0", "--partial-note", "1:A"},
       "ztone: --partial-note 'A': a multiple of a 0 Hz main tone cannot be set (use --absolute)\n"},
  };
  for (const TCase& c : kCases) {
    std::vector<std::string> args = {"save"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    args.insert(args.end(), {"-o", "-"});
    SCOPED_TRACE(Joined(args));
    TProcessResult r = RunZtone(args);
    EXPECT_EQ(r.status, 2);
    // One refused note stops the whole command, so no stored form appears, not even one with the
    // settings that came before it.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Slots run from 0 to 8. The other values have a negative slot, no slot at all, or one that is
  // not a number.
  for (const char* value : {"9:A", "-1:A", "A", "x:A"}) {
    SCOPED_TRACE(value);
    TProcessResult r = RunZtone({"save", "--partial-note", value, "-o", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ztone: ", 0), 0u) << r.err;
  }
}
