#include "Commands.h"
#include "Settings.h"

int RunNote(const std::vector<std::string>&) { return Report({"this command is not available yet", false}); }
