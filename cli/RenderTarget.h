#pragma once

// Where a rendered file goes: standard output, or a file written as TOutputFile writes
// one. Shared by the commands that write sound files.

#include <cstdint>
#include <string>

#include "LongWave.h"
#include "OutputFile.h"
#include "Settings.h"

class TRenderTarget {
 public:
  // `name` is a file name, or "-" for standard output. The first `headerLength` bytes
  // (the sound file's header) are written last where the file is written in place, so
  // that an interrupted file is visibly incomplete.
  TRenderTarget(const std::string& name, size_t headerLength) : FName(name), FStdout(name == "-") {
    FFile.SetHeaderLength(headerLength);
  }

  // Opens the target for exactly `size` bytes.
  bool Open(uint64_t size);
  bool Write(const uint8_t* data, size_t size);
  // Finishes the file (nothing to do for standard output).
  bool Commit();
  // Write as a sink of a file being made.
  TWaveSink Sink();
  // The message for a failed open, write or commit.
  TCliError Failure() const;

 private:
  std::string FName;
  bool FStdout;
  TOutputFile FFile;
  std::string FError;
};

// Warns on standard error of `clipped` samples pushed past full scale; returns kExitOk.
int ReportClipped(uint64_t clipped);
