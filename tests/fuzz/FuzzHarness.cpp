/*
 * Runs FuzzOne over an in-memory seed corpus, then over mutated copies of those seeds until a
 * deadline. main parses the options, loads and sorts the corpus, and makes a work folder that
 * FuzzSetUp sees before the first input. Each input is copied to gCurrent before an alarm is
 * armed, so that OnHang can save it to gFaultFile. An escaped exception saves its input there too.
 * Exit status is 1 for an exception, 2 for bad usage and 3 for a hang.
 */
#include "FuzzHarness.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

namespace fs = std::filesystem;

// The input being read, for the report of a fault that ends the process.
std::string gCurrent;
std::string gFaultFile;
// The longest one input may take, in seconds, before it counts as a hang (--input-seconds).
unsigned gInputSeconds = 60;

// The signal can land in the middle of an allocation or a stdio call, so this uses bare system
// calls and strings built beforehand, and leaves by _exit without running destructors.
extern "C" void OnHang(int) {
  const char message[] = "fuzz: an input took longer than the limit (a hang); it is kept in ";
  (void)!::write(2, message, sizeof message - 1);
  (void)!::write(2, gFaultFile.c_str(), gFaultFile.size());
  (void)!::write(2, "\n", 1);
  const int fd = ::creat(gFaultFile.c_str(), 0644);
  if (fd >= 0) {
    (void)!::write(fd, gCurrent.data(), gCurrent.size());
    ::close(fd);
  }
  ::_exit(3);
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Byte-level and word-level changes of an input, several at a time.
class TMutator {
 public:
  // Keeps a reference to the seeds, which must outlive the mutator. The same build, seed number
  // and corpus order give the same sequence of inputs.
  TMutator(uint64_t seed, const std::vector<std::string>& seeds, size_t maxInput)
      : FDraw(seed), FSeeds(seeds), FMax(maxInput) {}

  // Starts afresh from a seed each time, so changes never pile up beyond eight. The size limit is
  // applied last; an input may outgrow it in between.
  std::string Next() {
    std::string input = FSeeds.empty() ? std::string() : FSeeds[Below(FSeeds.size())];
    const size_t changes = 1 + Below(8);
    for (size_t i = 0; i < changes; ++i) Change(input);
    if (input.size() > FMax) input.resize(FMax);
    return input;
  }

 private:
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(FDraw() % n); }

  void Change(std::string& s) {
    const std::vector<std::string>& words = FuzzWords();
    // Runs from 0 to s.size() inclusive, so an insertion can also append.
    const size_t at = Below(s.size() + 1);
    switch (Below(10)) {
      case 0:  // flip a bit
        if (!s.empty()) s[Below(s.size())] ^= static_cast<char>(1 << Below(8));
        break;
      case 1:  // a random byte
        s.insert(at, 1, static_cast<char>(Below(256)));
        break;
      case 2: {  // delete a run
        // Clamped to what is left: with 10 bytes, at 7 and a drawn length of 9, only 3 are erased.
        const size_t n = std::min(s.size() - std::min(at, s.size()), 1 + Below(16));
        s.erase(std::min(at, s.size()), n);
        break;
      }
      case 3: {  // repeat a run, sometimes many times
        if (s.empty()) break;
        const size_t from = Below(s.size());
        const std::string run = s.substr(from, 1 + Below(64));
        const size_t times = Below(4) == 0 ? 1 + Below(2000) : 1 + Below(3);
        std::string copies;
        // Stops once the limit is reached, overshooting by less than one run: with a limit of 100
        // and a 64-byte run, copies ends at 128.
        for (size_t k = 0; k < times && copies.size() < FMax; ++k) copies += run;
        s.insert(at, copies);
        break;
      }
      case 4:
      case 5:
      case 6:  // a word
        if (!words.empty()) s.insert(at, words[Below(words.size())]);
        break;
      case 7: {  // a line of another seed
        if (FSeeds.empty()) break;
        const std::string& other = FSeeds[Below(FSeeds.size())];
        const size_t from = Below(other.size() + 1);
        const size_t end = other.find('\n', from);
        // Takes the newline too: "abc\nde" from 1 gives "bc\n". npos is handled apart because npos
        // + 1 would wrap to 0.
        s.insert(at, other.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from));
        break;
      }
      case 8: {  // a digit changed, or a number made long
        const size_t digit = s.find_first_of("0123456789", at);
        if (digit == std::string::npos) break;
        if (Below(2)) s[digit] = static_cast<char>('0' + Below(10));
        else s.insert(digit, std::string(1 + Below(400), static_cast<char>('0' + Below(10))));
        break;
      }
      default:  // cut short
        s.resize(at);
        break;
    }
  }

  std::mt19937_64 FDraw;
  const std::vector<std::string>& FSeeds;
  size_t FMax;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> corpora;
  double seconds = 0;
  // Bounds mutated inputs only; seeds run at their full size.
  size_t maxInput = size_t{1} << 20;
  uint64_t seed = 1;
  fs::path faults = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own i, so the value is not then taken for a corpus path.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fuzz: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--seconds") seconds = std::strtod(value().c_str(), nullptr);
    else if (arg == "--max-input") maxInput = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--seed") seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--faults") faults = value();
    else if (arg == "--input-seconds") gInputSeconds = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
    else corpora.emplace_back(arg);
  }
  const std::string name = fs::path(argv[0]).filename().string();
  gFaultFile = (faults / (name + "-fault.bin")).string();

  std::vector<std::string> seeds;
  std::vector<fs::path> files;
  for (const fs::path& corpus : corpora) {
    if (fs::is_directory(corpus)) {
      for (const auto& entry : fs::directory_iterator(corpus))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(corpus);
    }
  }
  // Directory order is unspecified, and the mutator picks seeds by index, so sorting keeps a
  // --seed run repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) seeds.push_back(ReadAll(file));
  if (seeds.empty()) {
    std::fprintf(stderr, "fuzz: no seed inputs in the corpus\n");
    return 2;
  }

  // The process id keeps drivers running at the same time out of each other's files.
  const fs::path work = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::create_directories(work);
  FuzzSetUp(work.string());
  std::signal(SIGALRM, OnHang);

  uint64_t runs = 0, accepted = 0, refused = 0;
  auto run = [&](const std::string& input) {
    // Copied while no alarm is pending, so OnHang never sees it half assigned.
    gCurrent = input;
    ::alarm(gInputSeconds);
    TFuzzOutcome outcome;
    try {
      outcome = FuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    } catch (const std::exception& e) {
      std::ofstream(gFaultFile, std::ios::binary) << input;
      std::fprintf(stderr, "fuzz: an exception escaped (%s); the input is kept in %s\n", e.what(), gFaultFile.c_str());
      std::exit(1);
    }
    ::alarm(0);
    ++runs;
    ++(outcome == TFuzzOutcome::Accepted ? accepted : refused);
  };
  // The seeds first: each is a case that must keep passing.
  for (const std::string& input : seeds) run(input);
  const uint64_t seedRuns = runs;
  TMutator mutator(seed, seeds, maxInput);
  // Checked only between inputs, so the last may overrun. With the default of 0 seconds just the
  // seeds run.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) run(mutator.Next());
  std::error_code ignored;
  fs::remove_all(work, ignored);
  // The zero is literal: a fault ends the process before this line.
  std::printf("%s: inputs %llu (seeds %llu), refused %llu, accepted %llu, faults 0\n", name.c_str(),
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seedRuns),
              static_cast<unsigned long long>(refused), static_cast<unsigned long long>(accepted));
  return 0;
}
