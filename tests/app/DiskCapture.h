#pragma once

// SDL's disk driver for the tests of the program's sound: while the object lives, the
// driver is chosen, running faster than real time, and writes what it is handed to a
// file in a folder of the test's own; afterwards the driver chosen before is back and
// the folder is gone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TDiskCapture {
 public:
  explicit TDiskCapture(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a folder like " << pattern;
    FDir = pattern;
    FFile = FDir + "/capture.raw";
    FSavedDriver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", FFile.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);  // a millisecond a buffer
  }
  ~TDiskCapture() {
    if (FSavedDriver.empty()) {
      unsetenv("SDL_AUDIODRIVER");
    } else {
      setenv("SDL_AUDIODRIVER", FSavedDriver.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  TDiskCapture(const TDiskCapture&) = delete;
  TDiskCapture& operator=(const TDiskCapture&) = delete;

  // The test's folder.
  const std::string& Dir() const { return FDir; }
  // What the driver has written (all of it once the output that opened it is closed).
  std::vector<char> Bytes() const {
    std::ifstream in(FFile, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string FDir, FFile, FSavedDriver;
};
