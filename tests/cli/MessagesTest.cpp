// What ztone says about values it refuses, how it shows them, and which values it
// clamps instead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

// Runs save with the stored form sent to standard output, so a test finds accepted settings in out
// and a refusal in err without needing a file.
TProcessResult Save(std::vector<std::string> settings) {
  std::vector<std::string> args = {"save"};
  args.insert(args.end(), settings.begin(), settings.end());
  args.insert(args.end(), {"-o", "-"});
  return RunZtone(args);
}

}  // namespace

TEST(ZtoneMessages, RefusedValuesSayWhatIsWrong) {
  struct TCase {
    std::vector<std::string> settings;
    std::string err;
  };
  // The amplitudes lie one step outside each end of the 16-bit range. 1e39 is above the largest
  // float, about 3.4e38, and 1e-320 and 1e-46 are below the smallest, about 1.4e-45; they are
  // refused and not turned into infinity or zero. 1e400 is too large even for a double, yet gets
  // the same message as 1e39, not "not a number".
  const TCase cases[] = {
      {{"--partial", "0:32768:sine:1"},
       "--partial: amplitude must be a whole number from -32768 to 32767, not '32768'"},
      {{"--partial", "0:-32769:sine:1"},
       "--partial: amplitude must be a whole number from -32768 to 32767, not '-32769'"},
      {{"--am-frequency", "1e-320"}, "--am-frequency: out of range of a 32-bit float: '1e-320'"},
      {{"--am-frequency", "1e39"}, "--am-frequency: out of range of a 32-bit float: '1e39'"},
      {{"--am-frequency", "-3.5e38"}, "--am-frequency: out of range of a 32-bit float: '-3.5e38'"},
      {{"--am-frequency", "fast"}, "--am-frequency: not a number: 'fast'"},
      {{"--partial", "0:50:sine:1e400"}, "--partial: frequency: out of range of a 32-bit float: '1e400'"},
      {{"--partial", "0:50:sine:1e-46"}, "--partial: frequency: out of range of a 32-bit float: '1e-46'"},
      {{"--partial", "0:50:sine:x"}, "--partial: frequency: not a number: 'x'"},
      {{"--level", "9"}, "--level must be 1 to 8, not '9'"},
      // Control characters are shown escaped, never passed to the terminal.
      {{"--waveform", "si\x1b[2Jne\n\t\r\x7f"}, "unknown waveform 'si\\x1B[2Jne\\n\\t\\r\\x7F'"},
      {{"--waveform", "\xff\xfe"}, "unknown waveform '\\xFF\\xFE'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.err);
    TProcessResult r = Save(c.settings);
    EXPECT_EQ(r.status, 2);
    // Nothing may reach standard output on a refusal, or a program reading the pipe would take it
    // for a stored form.
    EXPECT_EQ(r.out, "");
    // The whole text is compared, so changing a message's wording means changing it here too.
    EXPECT_EQ(r.err, "ztone: " + c.err + "\n");
  }
}

TEST(ZtoneMessages, ALongValueIsCut) {
  std::string value = "é" + std::string(120000, 'x');   // about the most one argument may hold
  TProcessResult r = Save({"--waveform", value});
  EXPECT_EQ(r.status, 2);
  // The cut keeps 60 characters, not 60 bytes: é takes two bytes in UTF-8 but counts once, leaving
  // room for 59 of the x's. A cut by bytes could split such a character.
  EXPECT_EQ(r.err, "ztone: unknown waveform 'é" + std::string(59, 'x') + "…'\n");
}

// The command line and the stored form take the same 32-bit float values, and store
// what they take the same way.
TEST(ZtoneMessages, CommandLineAndStoredFormTakeTheSameFloats) {
  TTempDir dir;
  // A mix of values to take and to refuse. 1e-40 and 1.4e-45 are tiny but still exist as floats,
  // while 1e-320 exists only as a double, so a parser that stopped at the double would differ on
  // it.
  const char* const values[] = {"0.5",  "71",   "-2.25", "1e-40", "1.4e-45", "3.4028235e38", "inf", "nan",
                                "1e39", "-1e39", "1e-320", "1e400", "0x10",  "",       "2,5",  "+1.5"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    TProcessResult fromCommandLine = Save({"--am-frequency", value});
    WriteWholeFile(dir.File("form.txt"), std::string("object tz1: TZTone\n  AMFrequency = ") + value + "\nend\n");
    TProcessResult fromForm = Save({"--preset", dir.File("form.txt")});
    // Only agreement is tested: both ways take the value or both refuse it. The error texts are
    // not compared, since one names an option and the other a line of the preset.
    EXPECT_EQ(fromCommandLine.status, fromForm.status) << fromCommandLine.err << fromForm.err;
    EXPECT_EQ(fromCommandLine.out, fromForm.out);
  }
  WriteWholeFile(dir.File("form.txt"), "object tz1: TZTone\n  AMFrequency = 1e39\nend\n");
  TProcessResult refused = Save({"--preset", dir.File("form.txt")});
  EXPECT_EQ(refused.err, "ztone: preset '" + dir.File("form.txt") +
                             "': line 2: AMFrequency is out of range of a 32-bit float: '1e39'\n");
}

TEST(ZtoneMessages, APresetWithAByteOrderMarkIsRead) {
  TTempDir dir;
  // The mark's three bytes come before the first word, and the lines end in CR LF. Neither may
  // hide the object keyword or become part of the value 93.
  WriteWholeFile(dir.File("form.txt"), "\xEF\xBB\xBFobject tz1: TZTone\r\n  Frequency = 93\r\nend\r\n");
  TProcessResult r = Save({"--preset", dir.File("form.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The output must start with the object line itself and use plain line feeds, so neither the
  // mark nor the carriage returns are carried over.
  EXPECT_EQ(r.out.rfind("object tz1: TZTone\n  Frequency = 93\n", 0), 0u) << r.out;
}

// Something larger than any stored form is refused without being read to its end.
TEST(ZtoneMessages, APresetLargerThanAnyStoredFormIsRefused) {
  TTempDir dir;
  // 2 << 20 is 2 MiB of spaces between a proper first line and a proper end, so size is the only
  // ground for refusal.
  WriteWholeFile(dir.File("big.txt"), "object tz1: TZTone\n" + std::string(2 << 20, ' ') + "\nend\n");
  // /dev/zero never ends and reports no useful size, so the limit has to be applied while reading;
  // a reader that first took in everything would never finish.
  for (const std::string& preset : {dir.File("big.txt"), std::string("/dev/zero")}) {
    SCOPED_TRACE(preset);
    TProcessResult r = Save({"--preset", preset});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ztone: preset '" + preset + "' is larger than 1 MiB: not a stored form\n");
  }
}

// Numbers of the whole-number settings are clamped into their range; choices are
// refused. Both as the help and the README say.
TEST(ZtoneMessages, ClampedAndRefusedNumbers) {
  // The left volume is above 2^64, about 1.8e19, so it must clamp even though it fits no integer
  // type of 64 bits; wrapping round would give some other volume.
  TProcessResult clamped = Save({"--frequency", "30000", "--duration", "-5", "--left-volume", "99999999999999999999",
                                 "--level", "2", "--amplitude", "150"});
  ASSERT_EQ(clamped.status, 0) << clamped.err;
  for (const char* line : {"Frequency = 20000\n", "Duration = 10\n", "AMAmplitude = 100\n"}) {
    EXPECT_NE(clamped.out.find(line), std::string::npos) << line << clamped.out;
  }
  // A property at its default is left out of the stored form, so here a missing line is the proof
  // of the clamp.
  EXPECT_EQ(clamped.out.find("LeftVolume"), std::string::npos) << "clamped to its default, 100";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"save", "--level", "9", "-o", "-"}, {"note", "--octave", "10", "A"},
        {"save", "--partial", "9:1:sine:1", "-o", "-"}, {"save", "--resolution", "12", "-o", "-"}}) {
    EXPECT_EQ(RunZtone(args).status, 2) << args[1];
  }
  TProcessResult help = RunZtone({"save", "--help"});
  EXPECT_NE(help.out.find("--level, --resolution, --quality"), std::string::npos) << help.out;
}

// Every value a refusal echoes is quoted the same way, whichever option refuses it:
// control characters escaped and a long value cut.
TEST(ZtoneMessages, EveryEchoedValueIsQuoted) {
  // A 1 and 100 zeros is a valid number, 1e100, so --seconds reads it and refuses it for its size.
  // With an x added it is no number, so --gain refuses it for its form. Both echo the same first
  // 60 characters.
  const std::string longValue = std::string(1, '1') + std::string(100, '0');
  const std::string longQuoted = std::string("'1") + std::string(59, '0') + std::string("…'");
  struct TCase {
    std::vector<std::string> args;
    std::string err;
  };
  // The common end of the messages about length, which follows the quoted value.
  const std::string tooLong = " is too long: a WAVE file holds at most 8 EiB";
  const TCase cases[] = {
      {{"render", "--fade-in", "\x1b[2J", "-o", "-"},
       "render: --fade-in must be a number of seconds of 0 or more, not '\\x1B[2J'"},
      {{"render", "--fade-out", "1\n2", "-o", "-"},
       "render: --fade-out must be a number of seconds of 0 or more, not '1\\n2'"},
      {{"render", "--gain", "-\x7f", "-o", "-"},
       "render: --gain must be a number of decibels from -1000 to 1000, not '-\\x7F'"},
      {{"render", "--gain", longValue + "x", "-o", "-"},
       "render: --gain must be a number of decibels from -1000 to 1000, not " + longQuoted},
      {{"play", "--fade-in", "\r\xff", "--seconds", "0"},
       "play: --fade-in must be a number of seconds of 0 or more, not '\\r\\xFF'"},
      {{"play", "--gain", "\t3"}, "play: --gain must be a number of decibels from -1000 to 1000, not '\\t3'"},
      // strtod takes a number after a line feed: the too-long message shows it escaped.
      {{"render", "--seconds", "\n1e30", "-o", "-"}, "render: --seconds '\\n1e30'" + tooLong},
      {{"render", "--seconds", longValue, "-o", "-"}, "render: --seconds " + longQuoted + tooLong},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.err);
    TProcessResult r = RunZtone(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // 7 is the length of "ztone: ". Only the start is compared, because the message about length
    // goes on after the part given here.
    EXPECT_EQ(r.err.substr(0, 7 + c.err.size()), "ztone: " + c.err) << r.err;
    // No raw control byte may remain anywhere in the message. The ellipsis of a cut value is E2 80
    // A6 in UTF-8, so it does not trip this search.
    EXPECT_EQ(r.err.find_first_of("\x1b\r\x7f\xff"), std::string::npos);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  }
}
