#pragma once

// The fuzz drivers' shared runner. A driver gives one function, FuzzOne, which reads
// an input the way the program reads a file from a stranger and says whether it was
// accepted or refused; anything else (a crash, a sanitizer's report, an exception, an
// input that takes too long) is a fault. The runner replays the driver's seed corpus,
// then mutates the seeds for a bounded time, and prints its counts:
//
//   fuzz_NAME CORPUS... [--seconds S] [--max-input BYTES] [--seed N] [--faults DIR]
//             [--input-seconds S]
//
// It builds with any C++20 compiler (no libFuzzer needed); under the sanitizer build
// a fault ends the run with the sanitizer's report. FuzzOne has the shape of
// libFuzzer's entry point, so a driver can be given to libFuzzer as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a driver made of one input.
enum class TFuzzOutcome { Accepted, Refused };

// Reads one input; defined by each driver.
TFuzzOutcome FuzzOne(const uint8_t* data, size_t size);

// Words the mutator puts into inputs (statements, keys, extreme numbers, escapes);
// defined by each driver, may be empty.
const std::vector<std::string>& FuzzWords();

// Called once before the first input, in the folder the driver may use for files it
// needs (tone files beside a session, a preferences file); defined by each driver.
void FuzzSetUp(const std::string& workFolder);
