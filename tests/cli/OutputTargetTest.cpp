// ztone render -o and save -o on every kind of target a name can stand for: what
// receives the bytes, and what stays as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RunProcess.h"
#include "ZTone.h"

namespace {

std::string DefaultImage() {
  TZTone t;
  EXPECT_TRUE(t.Prepare());
  return std::string(reinterpret_cast<const char*>(t.GetDataBuffer()), static_cast<size_t>(t.DataSize()));
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ZtoneOutput, LinksStayLinksAndTheirTargetsGetTheContent) {
  TTempDir dir;
  WriteWholeFile(dir.File("old.wav"), "old");
  ASSERT_EQ(symlink("old.wav", dir.File("relative").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("relative").c_str(), dir.File("chain").c_str()), 0);
  ASSERT_EQ(symlink("new.wav", dir.File("dangling").c_str()), 0);
  for (const char* link : {"relative", "chain"}) {
    SCOPED_TRACE(link);
    WriteWholeFile(dir.File("old.wav"), "old");
    TProcessResult r = RunZtone({"render", "-o", dir.File(link)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(Lstat(dir.File(link)).st_mode));
    EXPECT_EQ(ReadWholeFile(dir.File("old.wav")), DefaultImage());
  }
  TProcessResult r = RunZtone({"save", "--frequency", "93", "-o", dir.File("dangling")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(Lstat(dir.File("dangling")).st_mode));
  EXPECT_EQ(ReadWholeFile(dir.File("new.wav")).rfind("object tz1: TZTone\n  Frequency = 93\n", 0), 0u);
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"chain", "dangling", "new.wav", "old.wav", "relative"}));
}

TEST(ZtoneOutput, EveryNameOfAHardLinkedFileSeesTheNewContent) {
  TTempDir dir;
  WriteWholeFile(dir.File("a.wav"), std::string(40000, 'o'));
  ASSERT_EQ(link(dir.File("a.wav").c_str(), dir.File("b.wav").c_str()), 0);
  TProcessResult r = RunZtone({"render", "-o", dir.File("a.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(dir.File("b.wav")), DefaultImage());
  EXPECT_EQ(Lstat(dir.File("a.wav")).st_ino, Lstat(dir.File("b.wav")).st_ino);
}

TEST(ZtoneOutput, ARootRunKeepsTheReplacedFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  TTempDir dir;
  WriteWholeFile(dir.File("a.wav"), "old");
  ASSERT_EQ(chown(dir.File("a.wav").c_str(), 4321, 5432), 0);
  ASSERT_EQ(chmod(dir.File("a.wav").c_str(), 0604), 0);
  TProcessResult r = RunZtone({"render", "-o", dir.File("a.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st = Lstat(dir.File("a.wav"));
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 5432u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// /dev/stdout and /dev/null are written like "-": nothing of the system's is replaced.
TEST(ZtoneOutput, StandardOutputAndNullWorkLikeDash) {
  for (const char* command : {"render", "save"}) {
    SCOPED_TRACE(command);
    TProcessResult dash = RunZtone({command, "--frequency", "93", "-o", "-"});
    ASSERT_EQ(dash.status, 0) << dash.err;
    TProcessResult named = RunZtone({command, "--frequency", "93", "-o", "/dev/stdout"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, dash.out);
    TProcessResult null = RunZtone({command, "-o", "/dev/null"});
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_EQ(null.out, "");
  }
  EXPECT_TRUE(S_ISLNK(Lstat("/dev/stdout").st_mode));
  EXPECT_TRUE(S_ISCHR(Lstat("/dev/null").st_mode));
}

TEST(ZtoneOutput, APipesReaderGetsTheWholeImage) {
  TTempDir dir;
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  auto piped = std::async(std::launch::async, [&] { return ReadWholeFile(dir.File("pipe")); });
  TProcessResult r = RunZtone({"render", "-o", dir.File("pipe")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(piped.get(), DefaultImage());
  EXPECT_TRUE(S_ISFIFO(Lstat(dir.File("pipe")).st_mode));
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"pipe"});
}

TEST(ZtoneOutput, ADeviceStaysADevice) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device needs root";
  TTempDir dir;
  ASSERT_EQ(mknod(dir.File("dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(dir.File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  TProcessResult r = RunZtone({"render", "-o", dir.File("dev")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lstat(dir.File("dev")).st_rdev, makedev(1, 3));
  EXPECT_TRUE(S_ISCHR(Lstat(dir.File("dev")).st_mode));
  r = RunZtone({"render", "-o", dir.File("full")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ztone: cannot write '" + dir.File("full") + "': No space left on device\n");
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"dev", "full"}));
}

TEST(ZtoneOutput, ALongestNameWorks) {
  TTempDir dir;
  std::string name(250, 'w');
  for (int round = 0; round < 2; ++round) {
    TProcessResult r = RunZtone({"render", "-o", dir.File(name)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(ReadWholeFile(dir.File(name)), DefaultImage());
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{name});
}

// Ctrl-C ends the tool as the signal would, whatever it is doing (here: waiting for
// a preset from a pipe), after removing any file it had not finished.
TEST(ZtoneOutput, AnInterruptEndsTheToolByTheSignal) {
  TTempDir dir;
  ASSERT_EQ(mkfifo(dir.File("preset").c_str(), 0600), 0);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::string out = dir.File("out.wav"), preset = dir.File("preset");
    std::vector<char*> argv = {const_cast<char*>(ZTONE_PATH), const_cast<char*>("render"),
                               const_cast<char*>("--preset"), preset.data(), const_cast<char*>("-o"), out.data(),
                               nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZTONE_PATH, nullptr, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
  }
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"preset"});
}
