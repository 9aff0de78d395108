#include "Commands.h"
#include "Settings.h"

int RunRender(const std::vector<std::string>&) { return Report({"this command is not available yet", false}); }
