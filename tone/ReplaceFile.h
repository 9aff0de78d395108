#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes `size` bytes to `fileName` as TOutputFile does (OutputFile.h): a new or
// single-named regular file is replaced only once every byte is written, so on any
// failure it is left as it was and no partial file remains; links are followed,
// devices and pipes written into, a folder never replaced. False with `error` (when
// given) saying why. The first `headerLength` bytes are written last where the file is
// written in place (TOutputFile::SetHeaderLength).
bool ReplaceFile(const std::string& fileName, const uint8_t* data, size_t size,
                 std::string* error = nullptr, size_t headerLength = 0);
