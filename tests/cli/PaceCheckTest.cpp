// `ztone session check`'s warning of a pace that moves towards fast while a beat falls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PaceCheck.h"
#include "RunProcess.h"

namespace {

TEST(PaceCheck, WarnsOfAPaceTowardsFastWhileABeatFalls) {
  struct TCase {
    const char* what;
    const char* body;   // after the length line
    // Whole messages in order; an empty list means that there must be no warning.
    std::vector<std::string> expected;
  };
  const TCase cases[] = {
      {"pace falls as the beat falls",
       "pace 4\nlayer b binaural carrier 200 beat 6 level -12\nat 10 b.beat 2 pace 0\n",
       {"s.zsession:4: warning: the pace goes from 4 to 0 between 0:00 and 0:10, towards the fast end (0 is the "
        "fastest, 20 the slowest), while b.beat 6 to 2 Hz; a session that calms slows its patterns as its beats fall"}},
      {"a pulse falls, in the second stretch only",
       "pace 10\nlayer p isochronic carrier 150 pulse 8 level -20\nat 10 pace 14\nat 20 p.pulse 4 pace 12\n",
       {"s.zsession:5: warning: the pace goes from 14 to 12 between 0:10 and 0:20, towards the fast end (0 is the "
        "fastest, 20 the slowest), while p.pulse 6 to 4 Hz; a session that calms slows its patterns as its beats fall"}},
      {"pace slows as the beat falls", "pace 16\nlayer b binaural carrier 200 beat 6 level -12\nat 10 b.beat 2 pace 20\n", {}},
      {"pace quickens as the beat rises", "pace 16\nlayer b binaural carrier 200 beat 2 level -12\nat 10 b.beat 6 pace 4\n", {}},
      {"no pace", "layer b binaural carrier 200 beat 6 level -12\nat 10 b.beat 2\n", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TSession session;
    ASSERT_TRUE(ParseSession(std::string("length 20\n") + c.body, "s.zsession", session).Ok());
    // Comparing the whole list also catches a warning too many.
    EXPECT_EQ(PaceWarnings(session, "s.zsession"), c.expected);
  }
}

TEST(PaceCheck, CheckPrintsTheWarningAndStillSucceeds) {
  TTempDir dir;
  const std::string file = dir.File("fast.zsession");
  WriteWholeFile(file, "length 20\npace 4\nlayer b binaural carrier 200 beat 6 level -12\nat 10 b.beat 2 pace 0\n");
  const TProcessResult r = RunZtone({"session", "check", file});
  EXPECT_EQ(r.status, 0) << r.err;
  // The message starts with the path as it was given on the command line.
  EXPECT_EQ(r.err, file + ":4: warning: the pace goes from 4 to 0 between 0:00 and 0:10, towards the fast end (0 is "
                          "the fastest, 20 the slowest), while b.beat 6 to 2 Hz; a session that calms slows its "
                          "patterns as its beats fall\n");
  // The usual report still goes to standard output, apart from the warning on standard error.
  EXPECT_NE(r.out.find("pace: 4\n"), std::string::npos);
}

}  // namespace
