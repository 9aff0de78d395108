// ztone session with SBaGen programmes: convert writes the session they are read as,
// which renders the same bytes; --mix gives mix/A its recording; the shipped programme
// renders with no sample clipped; refusals exit with 2 naming the line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

const char kProgramme[] =
    "## Drift\n## alpha to theta\n-SE\n"
    "a: pink/20 200+10/10\nb: brown/15 180+6/10 bell+440/8\n"
    "NOW == a ->\n+0:01 == b\n+0:02 off\n";

TEST(SbgCommand, ConvertWritesTheSessionThatRendersTheSameBytes) {
  TTempDir dir;
  WriteWholeFile(dir.File("p.sbg"), kProgramme);
  const TProcessResult convert = RunZtone({"session", "convert", dir.File("p.sbg"), "-o", dir.File("p.zsession")});
  ASSERT_EQ(convert.status, 0) << convert.err;
  const std::string text = ReadWholeFile(dir.File("p.zsession"));
  EXPECT_NE(text.find("title Drift\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# alpha to theta\n"), std::string::npos) << text;
  // Each output is named after its whole source name, p.sbg.wav and p.zsession.wav, so the second
  // render does not overwrite the first.
  for (const char* file : {"p.sbg", "p.zsession"}) {
    const TProcessResult render =
        RunZtone({"session", "render", dir.File(file), "-o", dir.File(std::string(file) + ".wav")});
    ASSERT_EQ(render.status, 0) << render.err;
  }
  // Compares header and samples byte for byte, so the conversion may not round any setting in a
  // way that is heard, and rendering itself must be repeatable.
  EXPECT_EQ(ReadWholeFile(dir.File("p.sbg.wav")), ReadWholeFile(dir.File("p.zsession.wav")));
  // The programme is checked directly here, without going through the converted file.
  const TProcessResult check = RunZtone({"session", "check", dir.File("p.sbg")});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("title: 'Drift'"), std::string::npos) << check.out;
}

TEST(SbgCommand, MixWinsOverTheProgrammesRecording) {
  TTempDir dir;
  WriteWholeFile(dir.File("m.sbg"), "-m missing.flac\na: mix/50 200/10\nNOW a\n+0:01 a\n");
  const TProcessResult missing = RunZtone({"session", "check", dir.File("m.sbg")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find(dir.File("m.sbg") + ":1: "), std::string::npos) << missing.err;
  // This recording does not exist either, so the command still fails; that the message names
  // rain.flac shows that --mix took the place of missing.flac.
  const TProcessResult other = RunZtone({"session", "convert", dir.File("m.sbg"), "--mix", "/nowhere/rain.flac", "-o", "-"});
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("rain.flac"), std::string::npos) << other.err;
  // No x.zsession is ever written: the option is refused for the kind of file, not for what the
  // file holds.
  const TProcessResult wrongKind = RunZtone({"session", "check", dir.File("x.zsession"), "--mix", "a.flac"});
  EXPECT_EQ(wrongKind.status, 2);
  EXPECT_NE(wrongKind.err.find("--mix is for SBaGen programmes"), std::string::npos) << wrongKind.err;
}

TEST(SbgCommand, TheShippedProgrammeRendersWithNoSampleClipped) {
  TTempDir dir;
  const TProcessResult render =
      RunZtone({"session", "render", SOMNIVEX_SOURCE_DIR "/sessions/evening-drift.sbg", "-o", dir.File("e.wav")});
  ASSERT_EQ(render.status, 0) << render.err;
  // A render that clips still exits with 0 and only warns, so the status alone would not show it.
  EXPECT_EQ(render.err.find("clipped"), std::string::npos) << render.err;
}

TEST(SbgCommand, ARefusalNamesTheLineAndExitsWithTwo) {
  TTempDir dir;
  // Only the second line holds something unsupported, and every command must report that line in
  // the same words.
  WriteWholeFile(dir.File("r.sbg"), "a: pink/20\nb: mixbeat:6/45\nNOW a\n+0:01 b\n");
  for (const char* command : {"check", "render", "curve", "convert"}) {
    std::vector<std::string> args = {"session", command, dir.File("r.sbg")};
    // Only these two are given an output file; check and curve run without one.
    if (std::string(command) == "render" || std::string(command) == "convert") args.insert(args.end(), {"-o", dir.File("r.out")});
    const TProcessResult r = RunZtone(args);
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_NE(r.err.find(dir.File("r.sbg") + ":2: not supported: mixbeat"), std::string::npos) << command << r.err;
  }
}

TEST(SbgCommand, TheHelpAndTheManPageOfferProgrammes) {
  const std::string page = ReadWholeFile(ZTONE_MAN_PAGE);
  // Both help texts are fetched while this table is built, so the tool has already run twice when
  // the loop starts.
  const struct {
    std::string where, text;
  } cases[] = {
      {"ztone --help", RunZtone({"--help"}).out},
      {"ztone session --help", RunZtone({"session", "--help"}).out},
      {"ztone.1", page},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.text.find(".sbg"), std::string::npos) << c.where;
    EXPECT_NE(c.text.find("convert FILE.sbg"), std::string::npos) << c.where;
  }
}

}  // namespace
