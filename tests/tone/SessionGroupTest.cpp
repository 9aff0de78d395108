// The `group` header line: what a session is for, by which the menu groups the
// shipped sessions.

#include <gtest/gtest.h>

#include <string>

#include "SessionFile.h"

namespace {

// The rest of a valid session. It goes after the header under test, because `group` must come
// before the layers.
const char kBody[] = "length 60\nlayer a noise colour pink level -20\n";

TEST(SessionGroupTest, TheGroupIsTheRestOfItsLine) {
  struct TCase {
    const char* header;
    const char* group;
  };
  // Blanks around the name are dropped, the carriage return of a Windows line ending among them,
  // while those inside it stay. A # ends the name. The word Group inside a title sets nothing.
  const TCase cases[] = {
      {"group Sleep\n", "Sleep"},
      {"group \t Focus and study \t\r\n", "Focus and study"},
      {"group Meditation # with bells\n", "Meditation"},
      {"title Group of one\n", ""},  // none: the file names no group
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.header);
    TSession session;
    // The conversion to std::string is needed, since two character arrays cannot be added.
    const TSessionProblems problems = ParseSession(std::string(c.header) + kBody, "s.zsession", session);
    ASSERT_TRUE(problems.Ok()) << problems.Messages[0];
    EXPECT_EQ(session.Group, c.group);
  }
}

TEST(SessionGroupTest, AFaultyGroupLineIsNamedAndNothingIsTaken) {
  struct TCase {
    const char* text;
    const char* message;
  };
  // These are whole messages, file and line included, so any change of wording shows here, as does
  // a new statement added to the list in the last one. A comment alone counts as no name.
  const TCase cases[] = {
      {"length 60\ngroup\n", "s.zsession:2: 'group' takes a name, the rest of the line (group Sleep)"},
      {"length 60\ngroup   # none\n", "s.zsession:2: 'group' takes a name, the rest of the line (group Sleep)"},
      {"length 60\ngroup Sleep\ngroup Nap\n", "s.zsession:3: duplicate 'group' (first on line 2)"},
      {"length 60\nlayer a noise colour pink level -20\ngroup Sleep\n", "s.zsession:3: 'group' belongs before the layers"},
      {"length 60\ngruop Sleep\n",
       "s.zsession:2: unknown statement 'gruop' (title, group, length, rate, fade-in, fade-out, pace, layer, at or bell)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TSession session;
    // The marker must remain even where a valid `group Sleep` comes before the fault, as in the
    // duplicate case.
    session.Group = "untouched";
    const TSessionProblems problems = ParseSession(c.text, "s.zsession", session);
    ASSERT_FALSE(problems.Ok());
    EXPECT_EQ(problems.Messages[0], c.message);
    EXPECT_EQ(session.Group, "untouched");
  }
}

}  // namespace
