#pragma once

// The ztone commands. Each takes the arguments after its name and returns the exit
// status; each answers --help itself.

#include <string>
#include <vector>

int RunSave(const std::vector<std::string>& args);
int RunRender(const std::vector<std::string>& args);
int RunNote(const std::vector<std::string>& args);
int RunPlay(const std::vector<std::string>& args);
int RunSession(const std::vector<std::string>& args);
