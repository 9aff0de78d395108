/*
 * Writes a whole buffer through TOutputFile, and exports a built tone's sound the same way, with
 * its wave header as the part to be written last.
 */
#include "ReplaceFile.h"

#include <string>

#include "OutputFile.h"
#include "ZTone.h"

bool ReplaceFile(const std::string& fileName, const uint8_t* data, size_t size, std::string* error,
                 size_t headerLength) {
  std::string reason;
  TOutputFile file;
  file.SetHeaderLength(headerLength);
  // The chain stops at the first failure, so an incomplete write is never committed.
  bool ok = file.Open(fileName, size, reason) && file.Write(data, size, reason) && file.Commit(reason);
  if (!ok && error) *error = reason;
  return ok;
}

bool TZTone::ExportFile(const std::string& fileName, std::string* error) const {
  if (!FDataBuffer) {
    if (error) *error = "no sound has been built";
    return false;
  }
  return ReplaceFile(fileName, FDataBuffer, static_cast<size_t>(FDataSize), error, sizeof(TWaveHeader));
}
