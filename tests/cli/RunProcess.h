#pragma once

// Runs the ztone tool as a separate process and captures what it says.

#include <string>
#include <vector>

struct TProcessResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args`, in `workDir` when not empty, with `env` entries
// ("NAME=value") added to the environment.
TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, const std::string& workDir = "");

// RunProcess on the ztone tool under test.
TProcessResult RunZtone(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                        const std::string& workDir = "");

// A fresh empty folder under the system's temporary folder, removed with the object.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
