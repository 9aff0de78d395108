#pragma once

// A likely mistake in a session: its pace moving towards the fast end of the speed
// slider (0) while a beat or pulse falls. Calming sessions slow their patterns
// (towards 20) as their beats fall.

#include <string>
#include <vector>

#include "SessionFile.h"

// One warning per stretch between the pace's keyframes where the pace falls while a
// beat or pulse falls too, "FILE:LINE: warning: ..." naming the pace's line; none
// for a session without a pace.
std::vector<std::string> PaceWarnings(const TSession& session, const std::string& fileName);
