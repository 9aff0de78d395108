// Audio layers over recordings from strangers: truncated and damaged files of every
// kind, pipes, devices and a huge sparse file are refused, or played as far as they
// hold, with a message naming the session file, the line and the recording; none
// waits, none is read without bound.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SessionEngine.h"
#include "SessionFile.h"

namespace {

class RecordingDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() / ("recording-damage-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string Path(const std::string& name) const { return (FDir / name).string(); }

  // Two seconds of a 440 Hz sine at half scale, mono, 48 kHz, through libsndfile.
  void Write(const std::string& name, int format) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(Path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(96000);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * 440 * static_cast<double>(i) / 48000));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
  }

  // Overwrites `count` bytes of `name` from `at` with a pattern no decoder takes.
  void Damage(const std::string& name, size_t at, size_t count) {
    std::fstream file(Path(name), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    for (size_t i = 0; i < count; ++i) file.put(static_cast<char>(0x5A ^ (i * 37)));
  }

  // What `session check` and a whole render make of a session over `name`: the first
  // message (the reader's, preparing's, measuring's or playing's), empty when none.
  std::string Outcome(const std::string& name, bool render = true) {
    std::ofstream(FDir / "s.zsession") << "title t\nlength 3\nlayer r audio file " << name << " level -6\n";
    TSession session;
    const TSessionProblems problems = ReadSessionFile(Path("s.zsession"), session);
    if (!problems.Ok()) return problems.Messages[0];
    TSessionEngine engine(session);
    std::string error;
    if (!engine.Prepare(error) || !engine.MeasureRecordings(error)) return error;
    if (!render) return "";
    std::vector<float> block(2 * 4096);
    for (uint64_t first = 0; first < engine.Frames() && engine.Fault().empty(); first += 4096) {
      engine.Render(block.data(), first, 4096);
      for (float s : block)
        if (!std::isfinite(s)) return "a sample that is not a number";
    }
    return engine.Fault();
  }

  std::filesystem::path FDir;
};

TEST_F(RecordingDamage, TruncatedAndDamagedFilesAreRefusedOrPlayedAsFarAsTheyHold) {
  struct TDamageCase {
    const char* name;
    int format;
    const char* damage;  // "header" cut after 24 bytes, "half" cut in half, "garbled" the first 16 bytes,
                         // "middle" 512 bytes in the middle
    const char* message; // what the outcome begins with after the session's folder; empty: it plays
  };
  // A WAV cut short plays what it holds (its header's length is cut to the file's); a
  // FLAC's damaged frames decode as what is left of them, a WAV's as other samples.
  const TDamageCase kCases[] = {
      {"r.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "header", "s.zsession:3: recording 'r.wav': not audio that can be decoded (Error in WAV file. No 'data' chunk marker.)"},
      {"r.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "half", ""},
      {"r.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "garbled", "s.zsession:3: recording 'r.wav': not audio that can be decoded (Format not recognised.)"},
      {"r.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "middle", ""},
      {"r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "header", "s.zsession:3: recording 'r.flac': not audio that can be decoded"},
      {"r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "half", "line 3: recording 'r.flac' cannot be decoded past 0:00.9"},
      {"r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "garbled", "s.zsession:3: recording 'r.flac': not audio that can be decoded (Format not recognised.)"},
      {"r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "middle", ""},
      {"r.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "header", "s.zsession:3: recording 'r.ogg': not audio that can be decoded"},
      {"r.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "half", "s.zsession:3: recording 'r.ogg': its length cannot be told"},
      {"r.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "garbled", "s.zsession:3: recording 'r.ogg': not audio that can be decoded (Format not recognised.)"},
      {"r.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "middle", "s.zsession:3: recording 'r.ogg': its length cannot be told"},
      {"r.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "header", "s.zsession:3: recording 'r.mp3': not audio that can be decoded (no header libsndfile knows, or too short)"},
      {"r.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "half", "line 3: recording 'r.mp3' cannot be decoded past 0:00.8"},
      {"r.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "garbled", "s.zsession:3: recording 'r.mp3': not audio that can be decoded (Format not recognised.)"},
      {"r.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "middle", "line 3: recording 'r.mp3' cannot be decoded past 0:01.8"},
  };
  for (const TDamageCase& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.damage);
    Write(c.name, c.format);
    const size_t size = std::filesystem::file_size(FDir / c.name);
    const std::string damage = c.damage;
    if (damage == "header") std::filesystem::resize_file(FDir / c.name, 24);
    if (damage == "half") std::filesystem::resize_file(FDir / c.name, size / 2);
    if (damage == "garbled") Damage(c.name, 0, 16);
    if (damage == "middle") Damage(c.name, size / 2, 512);
    const std::string outcome = Outcome(c.name);
    const std::string shown = outcome.rfind(FDir.string() + "/", 0) == 0 ? outcome.substr(FDir.string().size() + 1) : outcome;
    EXPECT_EQ(shown.substr(0, std::string(c.message).size()), c.message) << shown;
  }
}

TEST_F(RecordingDamage, AFloatSampleThatIsNotANumberIsDamage) {
  // A float file may pass full scale a little, but a sample that is not a number or is
  // 60 dB past it is damage: refused by check, a fault where it plays.
  for (const float wild : {std::nanf(""), INFINITY, -1e30f}) {
    SCOPED_TRACE(wild);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(Path("f.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(2 * 48000, 0.25f);
    samples[2 * 24000 + 1] = wild;
    sf_writef_float(file, samples.data(), 48000);
    sf_close(file);
    EXPECT_EQ(Outcome("f.wav"), "line 3: recording 'f.wav' cannot be decoded at 0:00.5 (a sample that is not a number or is "
                                "past +60 dB of full scale: damaged)");
    TSession session;
    ASSERT_TRUE(ReadSessionFile(Path("s.zsession"), session).Ok());
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error)) << error;
    std::vector<float> block(2 * 48000);
    engine.Render(block.data(), 0, 48000);
    EXPECT_EQ(engine.Fault(), "line 3: recording 'f.wav' cannot be decoded at 0:00.5 of 0:01 (a sample that is not a number "
                              "or is past +60 dB of full scale: damaged)");
    for (float s : block) ASSERT_TRUE(std::isfinite(s));
  }
}

TEST_F(RecordingDamage, PipesAndDevicesAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(Path("pipe.wav").c_str(), 0600), 0);
  struct TKindCase {
    std::string file;
    const char* message;
  };
  // A pipe with no writer would hold an open() that waits; a device would be read
  // without end.
  const TKindCase kCases[] = {
      {"pipe.wav", "s.zsession:3: recording 'pipe.wav': a pipe, not a file"},
      {"/dev/zero", "s.zsession:3: recording '/dev/zero': a device, not a file"},
      {"/dev/urandom", "s.zsession:3: recording '/dev/urandom': a device, not a file"},
      {"/dev/null", "s.zsession:3: recording '/dev/null': a device, not a file"},
  };
  for (const TKindCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string outcome = Outcome(c.file);
    EXPECT_EQ(outcome, Path(c.message)) << outcome;
  }
}

TEST_F(RecordingDamage, AHugeSparseFileOfZerosIsNotAudioAndAHugeWaveIsReadBlockByBlock) {
  // 2 GB of zeros: no header of any kind, refused as the session is read.
  constexpr off_t kHuge = off_t{2} << 30;
  {
    const int fd = ::open(Path("zeros.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kHuge), 0);
    ::close(fd);
  }
  EXPECT_EQ(Outcome("zeros.wav"), Path("s.zsession:3: recording 'zeros.wav': not audio that can be decoded (Format not recognised.)"));

  // A WAVE header whose data runs over the same 2 GB of zeros (three hours of silence):
  // taken, and played from any point by seeking, a block at a time.
  Write("huge.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  {
    const int fd = ::open(Path("huge.wav").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const uint32_t riff = static_cast<uint32_t>(kHuge - 8), data = static_cast<uint32_t>(kHuge - 44);
    ASSERT_EQ(::pwrite(fd, &riff, 4, 4), 4);
    ASSERT_EQ(::pwrite(fd, &data, 4, 40), 4);
    ASSERT_EQ(::ftruncate(fd, kHuge), 0);
    ::close(fd);
  }
  std::ofstream(FDir / "s.zsession") << "length 3:05:00\nlayer r audio file huge.wav level -6\n";
  TSession session;
  const TSessionProblems problems = ReadSessionFile(Path("s.zsession"), session);
  ASSERT_TRUE(problems.Ok()) << problems.Messages[0];
  EXPECT_EQ(session.Layers[0].AudioFrames, static_cast<uint64_t>(kHuge - 44) / 2);
  TSessionEngine engine(session);
  std::string error;
  ASSERT_TRUE(engine.Prepare(error)) << error;
  std::vector<float> block(2 * 4096);
  for (const uint64_t first : {uint64_t{0}, uint64_t{48000} * 3600, uint64_t{48000} * (3 * 3600 + 4 * 60)}) {
    engine.Render(block.data(), first, 4096);
    EXPECT_EQ(engine.Fault(), "") << first;
  }
  EXPECT_EQ(block[100], 0.0f) << "three hours in: the zeros, silence";
}

}  // namespace
