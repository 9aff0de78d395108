// Writing a file as cp would: every kind of target a name can stand for, what stays
// behind on failure, and the space taken before a byte changes.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "ReplaceFile.h"

namespace {

namespace fs = std::filesystem;

class TOutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "somnivex-output-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    content = std::string(50000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  }
  void TearDown() override {
    for (const std::string& m : mounts) umount2(m.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // Every entry below the folder, links and all, by relative name.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Writes `content` to `name` in three pieces.
  bool Put(const std::string& name, std::string& error, TOutputFile::TKind* kind = nullptr) {
    TOutputFile file;
    if (!file.Open(name, content.size(), error)) return false;
    if (kind) *kind = file.Kind();
    size_t third = content.size() / 3;
    return file.Write(content.data(), third, error) && file.Write(content.data() + third, third, error) &&
           file.Write(content.data() + 2 * third, content.size() - 2 * third, error) && file.Commit(error);
  }
  static struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  // A file system of `bytes` bytes at `name`, or false where none can be made.
  bool SmallFileSystem(const std::string& name, size_t bytes) {
    fs::create_directory(Path(name));
    std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", Path(name).c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts.push_back(Path(name));
    return true;
  }

  fs::path dir;
  std::string content;
  std::vector<std::string> mounts;
};

}  // namespace

TEST_F(TOutputFileTest, ANewFileAppearsWholeWithTheUsualPermissions) {
  mode_t mask = umask(022);
  std::string error;
  TOutputFile::TKind kind {};
  bool ok = Put(Path("new.wav"), error, &kind);
  umask(mask);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(kind, TOutputFile::TKind::NewFile);
  EXPECT_EQ(Read(Path("new.wav")), content);
  EXPECT_EQ(Lstat(Path("new.wav")).st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"new.wav"});
}

TEST_F(TOutputFileTest, AFileWithOneNameIsReplacedKeepingModeOwnerAndGroup) {
  Write(Path("a.wav"), std::string(100000, 'o'));
  ASSERT_EQ(chmod(Path("a.wav").c_str(), 0640), 0);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("a.wav").c_str(), 4321, 5432), 0);
  }
  ino_t before = Lstat(Path("a.wav")).st_ino;
  std::string error;
  TOutputFile::TKind kind {};
  ASSERT_TRUE(Put(Path("a.wav"), error, &kind)) << error;
  EXPECT_EQ(kind, TOutputFile::TKind::Replacement);
  EXPECT_EQ(Read(Path("a.wav")), content);
  struct stat st = Lstat(Path("a.wav"));
  EXPECT_NE(st.st_ino, before) << "replaced, not rewritten";
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 5432u);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.wav"});
}

// The link stays a link; the file at the end of the chain gets the content.
TEST_F(TOutputFileTest, LinksAreFollowedToTheirFinalTarget) {
  fs::create_directories(dir / "sub" / "deeper");
  Write(Path("sub/target.wav"), "old");
  ASSERT_EQ(symlink("target.wav", Path("sub/relative").c_str()), 0);
  ASSERT_EQ(symlink(Path("sub/target.wav").c_str(), Path("absolute").c_str()), 0);
  ASSERT_EQ(symlink("../relative", Path("sub/deeper/chain").c_str()), 0);
  ASSERT_EQ(symlink("sub/deeper/chain", Path("start").c_str()), 0);
  ASSERT_EQ(symlink("not-yet.wav", Path("sub/dangling").c_str()), 0);
  struct TCase {
    const char* link;
    const char* target;
  };
  const TCase cases[] = {
      {"sub/relative", "sub/target.wav"},
      {"absolute", "sub/target.wav"},
      {"start", "sub/target.wav"},
      {"sub/dangling", "sub/not-yet.wav"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.link);
    Write(Path(c.target), "old");
    std::string error;
    ASSERT_TRUE(Put(Path(c.link), error)) << error;
    EXPECT_TRUE(S_ISLNK(Lstat(Path(c.link)).st_mode));
    EXPECT_EQ(Read(Path(c.target)), content);
    fs::remove(Path("sub/not-yet.wav"));
  }
  // And a link whose target does not exist yet makes it.
  std::string error;
  ASSERT_TRUE(Put(Path("sub/dangling"), error)) << error;
  EXPECT_EQ(Read(Path("sub/not-yet.wav")), content);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"absolute", "start", "sub", "sub/dangling", "sub/deeper",
                                                 "sub/deeper/chain", "sub/not-yet.wav", "sub/relative",
                                                 "sub/target.wav"}));
}

TEST_F(TOutputFileTest, LinksThatLeadNowhereAreRefused) {
  ASSERT_EQ(symlink("loop-b", Path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", Path("loop-b").c_str()), 0);
  ASSERT_EQ(symlink("missing/x.wav", Path("into-nothing").c_str()), 0);
  for (const char* name : {"loop-a", "into-nothing"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(Put(Path(name), error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"into-nothing", "loop-a", "loop-b"}));
}

TEST_F(TOutputFileTest, AHardLinkedFileIsWrittenInPlaceForEveryName) {
  Write(Path("a.wav"), std::string(content.size() * 2, 'o'));   // longer: the old tail goes
  ASSERT_EQ(link(Path("a.wav").c_str(), Path("b.wav").c_str()), 0);
  ino_t before = Lstat(Path("a.wav")).st_ino;
  std::string error;
  TOutputFile::TKind kind {};
  ASSERT_TRUE(Put(Path("a.wav"), error, &kind)) << error;
  EXPECT_EQ(kind, TOutputFile::TKind::InPlace);
  EXPECT_EQ(Read(Path("b.wav")), content);
  EXPECT_EQ(Lstat(Path("a.wav")).st_ino, before);
  EXPECT_EQ(Lstat(Path("b.wav")).st_nlink, 2u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

TEST_F(TOutputFileTest, DevicesAreWrittenIntoAndStayDevices) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device needs root";
  ASSERT_EQ(mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  std::string error;
  TOutputFile::TKind kind {};
  ASSERT_TRUE(Put(Path("null"), error, &kind)) << error;
  EXPECT_EQ(kind, TOutputFile::TKind::Stream);
  EXPECT_TRUE(S_ISCHR(Lstat(Path("null")).st_mode));
  EXPECT_EQ(Lstat(Path("null")).st_rdev, makedev(1, 3));
  // A device that takes nothing says so.
  EXPECT_FALSE(Put(Path("full"), error));
  EXPECT_EQ(error, std::strerror(ENOSPC));
  EXPECT_TRUE(S_ISCHR(Lstat(Path("full")).st_mode));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"full", "null"}));
}

TEST_F(TOutputFileTest, APipeAndASocketReceiveEveryByte) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  auto piped = std::async(std::launch::async, [&] { return Read(Path("pipe")); });
  std::string error;
  TOutputFile::TKind kind {};
  ASSERT_TRUE(Put(Path("pipe"), error, &kind)) << error;
  EXPECT_EQ(kind, TOutputFile::TKind::Stream);
  EXPECT_EQ(piped.get(), content);
  EXPECT_TRUE(S_ISFIFO(Lstat(Path("pipe")).st_mode));

  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::string socketName = Path("socket");
  ASSERT_LT(socketName.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketName.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  auto received = std::async(std::launch::async, [&] {
    int peer = accept(listener, nullptr, nullptr);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(peer, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(peer);
    return got;
  });
  ASSERT_TRUE(Put(socketName, error)) << error;
  EXPECT_EQ(received.get(), content);
  close(listener);
  EXPECT_TRUE(S_ISSOCK(Lstat(socketName).st_mode));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"pipe", "socket"}));
}

// The process's own descriptors, as /dev/stdout leads to them, are written as they
// stand: the same open file, nothing replaced.
TEST_F(TOutputFileTest, TheProcesssOwnDescriptorsAreWrittenIntoDirectly) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), Path("stdout-like").c_str()), 0);
  auto piped = std::async(std::launch::async, [&] {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    return got;
  });
  std::string error;
  TOutputFile::TKind kind {};
  bool first = Put(Path("stdout-like"), error, &kind);
  EXPECT_EQ(kind, TOutputFile::TKind::Stream);
  bool second = first && Put("/dev/fd/" + std::to_string(ends[1]), error);
  close(ends[1]);
  EXPECT_TRUE(first && second) << error;
  EXPECT_EQ(piped.get(), content + content);
  close(ends[0]);
  EXPECT_TRUE(S_ISLNK(Lstat(Path("stdout-like")).st_mode));
}

TEST_F(TOutputFileTest, FoldersAreRefused) {
  fs::create_directory(dir / "folder");
  ASSERT_EQ(symlink("folder", Path("to-folder").c_str()), 0);
  for (const std::string& name : {Path("folder"), Path("folder/"), Path("to-folder"), Path("folder/.")}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(Put(name, error));
    EXPECT_EQ(error, std::strerror(EISDIR));
  }
  std::string error;
  EXPECT_FALSE(Put("", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Entries(), (std::vector<std::string>{"folder", "to-folder"}));
}

TEST_F(TOutputFileTest, ANameAsLongAsTheFileSystemTakesWorks) {
  std::string name(250, 'n');
  std::string error;
  ASSERT_TRUE(Put(Path(name), error)) << error;
  ASSERT_TRUE(Put(Path(name), error)) << error;   // and replaces
  EXPECT_EQ(Read(Path(name)), content);
  EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

TEST_F(TOutputFileTest, AFullDiskIsFoundBeforeAnyByteChanges) {
  if (geteuid() != 0 || !SmallFileSystem("small", 64 * 1024)) GTEST_SKIP() << "cannot mount a small file system";
  Write(Path("small/single.wav"), "the old content");
  Write(Path("small/linked.wav"), "the old linked content");
  ASSERT_EQ(link(Path("small/linked.wav").c_str(), Path("small/other-name.wav").c_str()), 0);
  content = std::string(200000, 'x');
  for (const char* name : {"small/new.wav", "small/single.wav", "small/linked.wav"}) {
    SCOPED_TRACE(name);
    TOutputFile file;
    std::string error;
    EXPECT_FALSE(file.Open(Path(name), content.size(), error));
    EXPECT_EQ(error, std::strerror(ENOSPC));
  }
  EXPECT_EQ(Read(Path("small/single.wav")), "the old content");
  EXPECT_EQ(Read(Path("small/other-name.wav")), "the old linked content");
  EXPECT_EQ(Lstat(Path("small/linked.wav")).st_size, 22);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"small", "small/linked.wav", "small/other-name.wav",
                                                 "small/single.wav"}));
}

TEST_F(TOutputFileTest, AnUnfinishedFileLeavesTheOldOneAndNothingElse) {
  Write(Path("a.wav"), "the old content");
  std::string error;
  {
    TOutputFile file;
    ASSERT_TRUE(file.Open(Path("a.wav"), content.size(), error)) << error;
    ASSERT_TRUE(file.Write(content.data(), 100, error)) << error;
    EXPECT_EQ(Entries().size(), 2u) << "the temporary file beside it";
    EXPECT_FALSE(file.Commit(error)) << "bytes are missing";
    EXPECT_EQ(error, "only 100 of 50000 bytes were written");
    EXPECT_FALSE(file.Write(content.data(), content.size(), error)) << "more than announced";
  }
  EXPECT_EQ(Read(Path("a.wav")), "the old content");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.wav"});
  {
    TOutputFile file;
    ASSERT_TRUE(file.Open(Path("new.wav"), 10, error)) << error;
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.wav"});
}

// What a program's signal handler does when it is interrupted in the middle of a write.
TEST_F(TOutputFileTest, UnfinishedFilesCanBeRemovedFromASignalHandler) {
  Write(Path("a.wav"), "the old content");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = [](int) { RemoveUnfinishedOutputFiles(); _exit(3); };
    sigaction(SIGTERM, &action, nullptr);
    static TOutputFile first, second;
    std::string error;
    if (!first.Open(Path("a.wav"), 1000, error) || !second.Open(Path("b.wav"), 1000, error)) _exit(1);
    if (!first.Write(content.data(), 10, error)) _exit(1);
    raise(SIGTERM);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(Read(Path("a.wav")), "the old content");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.wav"});
}

TEST_F(TOutputFileTest, ReplaceFileWritesAWholeBuffer) {
  std::string error;
  ASSERT_TRUE(ReplaceFile(Path("a.wav"), reinterpret_cast<const uint8_t*>(content.data()), content.size(), &error))
      << error;
  EXPECT_EQ(Read(Path("a.wav")), content);
  EXPECT_FALSE(ReplaceFile(Path("missing/a.wav"), nullptr, 0, &error));
  EXPECT_EQ(error, std::strerror(ENOENT));
}
