#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes `size` bytes to `fileName`. The bytes go to a new file beside it, which is
// moved over `fileName` only once every byte is written: on any failure an existing
// file is left as it was, no partial file remains, the result is false and `error`
// (when given) says why. A folder is never replaced.
bool ReplaceFile(const std::string& fileName, const uint8_t* data, size_t size,
                 std::string* error = nullptr);
