// Every session the package ships, each a case of its own (the sessions folder is
// read, so a new file is covered): it reads, says what it is for, renders whole with
// no sample past its worst case (which leaves headroom below full scale) at a
// loudness like the first sessions shipped, keeps its pace within the slider's
// 0..20 without quickening it while a beat falls, and has a title of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PaceCheck.h"
#include "SessionEngine.h"
#include "SessionFile.h"

namespace {

const std::filesystem::path kSessions = SOMNIVEX_SOURCE_DIR "/sessions";

// The shipped worst case stays this far below full scale (dB), so that no render
// clips, its dither included.
constexpr double kHeadroomDb = -3;
// The whole session's RMS (dBFS) lies within these, around the first three shipped
// (-22 to -16.6 dBFS): loud enough to hear over a quiet room, never loud.
constexpr double kQuietestRmsDb = -26, kLoudestRmsDb = -15;

std::vector<std::string> ShippedSessionFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kSessions))
    if (entry.is_regular_file() && entry.path().extension() == ".zsession")
      files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// What a span of a render holds: its peak, its sum of squares, its samples at or
// past full scale, and the engine's fault.
struct TRenderMeasure {
  double Peak = 0, Squares = 0;
  uint64_t Clipped = 0;
  std::string Fault;
};

TRenderMeasure Measure(const TSession& session, uint64_t first, uint64_t end) {
  TRenderMeasure m;
  TSessionEngine engine(session);
  if (!engine.Prepare(m.Fault)) return m;
  constexpr size_t kFrames = 1 << 16;
  std::vector<float> block(2 * kFrames);
  for (uint64_t at = first; at < end; at += kFrames) {
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(kFrames, end - at));
    engine.Render(block.data(), at, frames);
    for (size_t i = 0; i < 2 * frames; ++i) {
      const double sample = std::fabs(block[i]);
      m.Peak = std::max(m.Peak, sample);
      m.Squares += sample * sample;
      m.Clipped += sample >= 1.0;
    }
  }
  m.Fault = engine.Fault();
  return m;
}

class ShippedSession : public testing::TestWithParam<std::string> {};

TEST_P(ShippedSession, ReadsAndRendersWithinItsBoundAtAComfortableLevel) {
  const std::filesystem::path file = kSessions / GetParam();
  TSession session;
  const TSessionProblems problems = ReadSessionFile(file.string(), session);
  ASSERT_TRUE(problems.Ok()) << problems.Messages[0];
  EXPECT_FALSE(session.Title.empty()) << "a shipped session has a title";
  EXPECT_FALSE(session.Group.empty()) << "a shipped session says its group, for the menu";
  EXPECT_EQ(FirstLine(file).rfind("# ", 0), 0u) << "a shipped session begins with a comment saying what it is for";

  // The pace: the slider's scale, and slower (higher) as a beat falls.
  ASSERT_TRUE(session.HasPace);
  for (const TSessionKeyframe& key : session.Find(-1, "pace")->Keyframes) {
    EXPECT_GE(key.Value, 0) << "line " << key.Line;
    EXPECT_LE(key.Value, 20) << "line " << key.Line;
  }
  EXPECT_EQ(PaceWarnings(session, file.string()), std::vector<std::string>{});

  TSessionEngine engine(session);
  std::string error;
  ASSERT_TRUE(engine.Prepare(error)) << error;
  const double bound = engine.PeakBound();
  EXPECT_LE(20 * std::log10(bound), kHeadroomDb);

  // The whole session, in a few spans made side by side (each span is those frames
  // of the whole), block by block.
  const uint64_t frames = engine.Frames();
  const unsigned parts = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<TRenderMeasure> measures(parts);
  std::vector<std::thread> workers;
  for (unsigned p = 0; p < parts; ++p)
    workers.emplace_back([&, p] { measures[p] = Measure(session, frames * p / parts, frames * (p + 1) / parts); });
  for (std::thread& worker : workers) worker.join();
  double peak = 0, squares = 0;
  uint64_t clipped = 0;
  for (const TRenderMeasure& m : measures) {
    EXPECT_EQ(m.Fault, "");
    peak = std::max(peak, m.Peak);
    squares += m.Squares;
    clipped += m.Clipped;
  }
  EXPECT_EQ(clipped, 0u);
  EXPECT_LE(peak, bound) << "check's worst case is " << 20 * std::log10(bound) << " dBFS, the render's peak "
                         << 20 * std::log10(peak);
  const double rmsDb = 10 * std::log10(squares / (2.0 * static_cast<double>(frames)));
  EXPECT_GE(rmsDb, kQuietestRmsDb);
  EXPECT_LE(rmsDb, kLoudestRmsDb);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ShippedSession, testing::ValuesIn(ShippedSessionFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = std::filesystem::path(info.param).stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Each title names one session: the menu offers them by their titles.
TEST(ShippedSessions, EachTitleIsItsOwn) {
  std::map<std::string, std::string> byTitle;
  for (const std::string& name : ShippedSessionFiles()) {
    TSession session;
    ASSERT_TRUE(ReadSessionFile((kSessions / name).string(), session).Ok()) << name;
    const auto [it, fresh] = byTitle.emplace(session.Title, name);
    EXPECT_TRUE(fresh) << name << " has the title '" << session.Title << "' of " << it->second;
  }
  EXPECT_FALSE(byTitle.empty());
}

}  // namespace
