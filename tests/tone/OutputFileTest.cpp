// Writing a file as cp would: every kind of target a name can stand for, what stays
// behind on failure, and the space taken before a byte changes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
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
  // Whether the folder's file system makes files without a name (O_TMPFILE).
  bool UnnamedFiles() const {
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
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

  // The value of an extended attribute, or "(none)".
  static std::string Attribute(const std::string& path, const std::string& name) {
    std::string value(4096, '\0');
    ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // Any failure of the call counts as "(none)", a missing attribute included. The l in lgetxattr
    // means a link is not followed.
    if (size < 0) return "(none)";
    value.resize(static_cast<size_t>(size));
    return value;
  }
  // Runs `what` in a child process as user and group `id` (root only); its exit status.
  static int AsUser(uid_t id, const std::function<int()>& what) {
    pid_t child = fork();
    if (child == 0) {
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. Exit status 100 sets a failed switch apart from the results of `what`.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(100);
      // _exit ends the child without running destructors or the rest of the test program, so the
      // parent's folder is not cleaned up twice. The child has its own copy of memory, so only the
      // exit status gets back to the parent.
      _exit(what());
    }
    int status = 0;
    // A failed fork or wait, or a child killed by a signal, gives -1, which no real exit status (0
    // to 255) can equal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  fs::path dir;
  std::string content;
  std::vector<std::string> mounts;
};

}  // namespace

TEST_F(TOutputFileTest, ANewFileAppearsWholeWithTheUsualPermissions) {
  // The umask is fixed so that the expected mode does not depend on who runs the test: 0666
  // without 022 is 0644. It is put back before the first ASSERT, which could leave the test early.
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
  // Twice as long as the new content, so a leftover tail of the old file would make the comparison
  // fail.
  Write(Path("a.wav"), std::string(100000, 'o'));
  ASSERT_EQ(chmod(Path("a.wav").c_str(), 0640), 0);
  bool root = geteuid() == 0;
  if (root) {
    // Ids other than root's own: a replacement made by root and not given the old owner would show
    // 0 and 0 instead.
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
  // A relative target counts from the folder that holds the link. So start leads to
  // sub/deeper/chain, its ../relative to sub/relative, and that to sub/target.wav: three links in
  // a row, in different folders.
  ASSERT_EQ(symlink("../relative", Path("sub/deeper/chain").c_str()), 0);
  ASSERT_EQ(symlink("sub/deeper/chain", Path("start").c_str()), 0);
  for (const char* link : {"sub/relative", "absolute", "start"}) {
    SCOPED_TRACE(link);
    // Reset in each round, so that content written through the previous link cannot make this one
    // pass.
    Write(Path("sub/target.wav"), "old");
    std::string error;
    TOutputFile::TKind kind {};
    ASSERT_TRUE(Put(Path(link), error, &kind)) << error;
    EXPECT_EQ(kind, TOutputFile::TKind::Replacement);
    EXPECT_TRUE(S_ISLNK(Lstat(Path(link)).st_mode));
    EXPECT_EQ(Read(Path("sub/target.wav")), content);
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"absolute", "start", "sub", "sub/deeper", "sub/deeper/chain",
                                                 "sub/relative", "sub/target.wav"}));
}

// A link to a name that does not exist is not written through, as cp refuses it;
// nothing is created where it points.
TEST_F(TOutputFileTest, LinksThatLeadNowhereAreRefused) {
  fs::create_directory(dir / "sub");
  ASSERT_EQ(symlink("loop-b", Path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", Path("loop-b").c_str()), 0);
  // Here the folder of the target is missing too, which gives plain ENOENT. The dangling message
  // is expected where the folder exists and only the last name does not, as with sub/dangling.
  ASSERT_EQ(symlink("missing/x.wav", Path("into-nothing").c_str()), 0);
  ASSERT_EQ(symlink("not-yet.wav", Path("sub/dangling").c_str()), 0);
  ASSERT_EQ(symlink("sub/dangling", Path("chain-to-dangling").c_str()), 0);
  ASSERT_EQ(symlink(Path("sub/not-yet.wav").c_str(), Path("absolute-dangling").c_str()), 0);
  struct TCase {
    const char* name;
    std::string error;
  };
  const TCase cases[] = {
      {"loop-a", std::strerror(ELOOP)},
      {"into-nothing", std::strerror(ENOENT)},
      {"sub/dangling", "not writing through dangling symlink '" + Path("sub/dangling") + "'"},
      {"chain-to-dangling", "not writing through dangling symlink '" + Path("chain-to-dangling") + "'"},
      {"absolute-dangling", "not writing through dangling symlink '" + Path("absolute-dangling") + "'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(Put(Path(c.name), error));
    // For a chain the message names the link that was passed in, not the later link that actually
    // dangles.
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"absolute-dangling", "chain-to-dangling", "into-nothing", "loop-a",
                                                 "loop-b", "sub", "sub/dangling"}));
}

// The link is followed by the kernel, whose rules then apply: with fs.protected_symlinks
// on, a link in a sticky world-writable folder that another user owns is not followed
// (root included), as cp's open is refused.
TEST_F(TOutputFileTest, TheKernelsRulesForFollowingLinksApply) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protectedLinks = 0;
  // A setting that is absent or unreadable is treated like one that is off, since the refusal
  // cannot be expected then.
  if (!(setting >> protectedLinks) || protectedLinks == 0)
    GTEST_SKIP() << "fs.protected_symlinks is off here: the kernel follows every link";
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  fs::create_directory(dir / "shared");
  // The sticky bit and write permission for others are both needed for the kernel's rule to apply.
  // It lets a link be followed if its owner is the follower or the owner of the folder; here both
  // of those are root, and the link belongs to user 1.
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  Write(Path("target.wav"), "old");
  ASSERT_EQ(symlink(Path("target.wav").c_str(), Path("shared/link").c_str()), 0);
  // lchown changes the link itself; chown would follow it and change the target's owner.
  ASSERT_EQ(lchown(Path("shared/link").c_str(), 1, 1), 0);   // daemon's
  std::string error;
  EXPECT_FALSE(Put(Path("shared/link"), error));
  EXPECT_EQ(error, std::strerror(EACCES));
  EXPECT_EQ(Read(Path("target.wav")), "old");
  // The same link of the folder's owner is followed.
  ASSERT_EQ(lchown(Path("shared/link").c_str(), 0, 0), 0);
  ASSERT_TRUE(Put(Path("shared/link"), error)) << error;
  EXPECT_EQ(Read(Path("target.wav")), content);
}

// A link changed while its target is written must not send the new file elsewhere:
// nothing is replaced, the write is refused.
TEST_F(TOutputFileTest, ALinkChangedDuringTheWriteReplacesNothing) {
  Write(Path("first.wav"), "first");
  Write(Path("second.wav"), "second");
  ASSERT_EQ(symlink("first.wav", Path("link").c_str()), 0);
  TOutputFile file;
  std::string error;
  ASSERT_TRUE(file.Open(Path("link"), content.size(), error)) << error;
  ASSERT_TRUE(file.Write(content.data(), content.size(), error)) << error;
  // The switch comes after the last Write, so Open has already followed the link to first.wav and
  // only Commit can notice that the name now leads elsewhere.
  fs::remove(Path("link"));
  ASSERT_EQ(symlink("second.wav", Path("link").c_str()), 0);
  EXPECT_FALSE(file.Commit(error));
  EXPECT_EQ(error, "the file was moved or replaced while it was being written; it is left as it was");
  EXPECT_EQ(Read(Path("first.wav")), "first");
  EXPECT_EQ(Read(Path("second.wav")), "second");
  // `file` is still in scope here, so it is the failed Commit, not the destructor, that has
  // removed the temporary file.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"first.wav", "link", "second.wav"}));
}

TEST_F(TOutputFileTest, AHardLinkedFileIsWrittenInPlaceForEveryName) {
  Write(Path("a.wav"), std::string(content.size() * 2, 'o'));   // longer: the old tail goes
  ASSERT_EQ(link(Path("a.wav").c_str(), Path("b.wav").c_str()), 0);
  ino_t before = Lstat(Path("a.wav")).st_ino;
  std::string error;
  TOutputFile::TKind kind {};
  ASSERT_TRUE(Put(Path("a.wav"), error, &kind)) << error;
  // Renaming a new file over a.wav would leave b.wav with the old inode and the old content.
  // Keeping the inode is what lets both names show the new bytes.
  EXPECT_EQ(kind, TOutputFile::TKind::InPlace);
  EXPECT_EQ(Read(Path("b.wav")), content);
  EXPECT_EQ(Lstat(Path("a.wav")).st_ino, before);
  EXPECT_EQ(Lstat(Path("b.wav")).st_nlink, 2u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// A process that may write no more than 1000 bytes into any file: space beyond that
// cannot be reserved, and a write past it fails part-way.
TEST_F(TOutputFileTest, AHardLinkedFileSaysWhenAWriteHasChangedIt) {
  Write(Path("short.wav"), "old");
  ASSERT_EQ(link(Path("short.wav").c_str(), Path("short-too.wav").c_str()), 0);
  Write(Path("long.wav"), std::string(content.size() * 2, 'o'));
  ASSERT_EQ(link(Path("long.wav").c_str(), Path("long-too.wav").c_str()), 0);
  rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process can
  // raise the soft one again afterwards.
  limited.rlim_cur = 1000;
  // By default SIGXFSZ kills the process. Ignored, it lets the write return EFBIG, which is the
  // error under test.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string shortError, longError;
  // Results are only stored while the limit holds; they are checked after it is lifted, so no
  // early return can leave later tests with a limit of 1000 bytes.
  bool shortOk = Put(Path("short.wav"), shortError);
  bool longOk = Put(Path("long.wav"), longError);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);

  // Growing the file is refused before a byte changes...
  EXPECT_FALSE(shortOk);
  EXPECT_EQ(shortError, std::strerror(EFBIG));
  EXPECT_EQ(Read(Path("short-too.wav")), "old");
  // ...while a write that fails part-way into the file's own space says what it did.
  EXPECT_FALSE(longOk);
  EXPECT_EQ(longError, std::string(std::strerror(EFBIG)) + " (the file now holds part of the new content)");
  // long.wav already has 100000 bytes, so nothing needs reserving for 50000. The first piece of
  // 16666 bytes then stops at the limit, with exactly 1000 new bytes in the file.
  EXPECT_EQ(Read(Path("long-too.wav")).substr(0, 1000), content.substr(0, 1000));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"long-too.wav", "long.wav", "short-too.wav", "short.wav"}));
}

TEST_F(TOutputFileTest, DevicesAreWrittenIntoAndStayDevices) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device needs root";
  ASSERT_EQ(mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  // Device 1,7 is the Linux "full" device: it opens normally and fails each write with ENOSPC.
  // Device 1,3 is the null device, which accepts everything.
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
  // The reader needs its own thread, because opening one end of a FIFO waits until the other end
  // is opened.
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
  // Strictly less, which leaves room for the terminating zero that strcpy adds.
  ASSERT_LT(socketName.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketName.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The socket is already listening, so a connection made before accept runs simply waits in the
  // queue. The loop ends when the writer closes its end.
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
  // Writing a second time through the same descriptor shows that finishing the first file did not
  // close the process's own end of the pipe.
  bool second = first && Put("/dev/fd/" + std::to_string(ends[1]), error);
  // The reader sees the end of the data only when the last write end is closed, so this must come
  // before piped.get(). For the same reason the results above are kept in variables and not
  // asserted at once.
  close(ends[1]);
  EXPECT_TRUE(first && second) << error;
  EXPECT_EQ(piped.get(), content + content);
  close(ends[0]);
  EXPECT_TRUE(S_ISLNK(Lstat(Path("stdout-like")).st_mode));
}

TEST_F(TOutputFileTest, FoldersAreRefused) {
  fs::create_directory(dir / "folder");
  ASSERT_EQ(symlink("folder", Path("to-folder").c_str()), 0);
  // The same folder by its plain name, with a trailing slash, through a link and with a dot at the
  // end; the spelling must not change the error.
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
  // File systems commonly allow 255 bytes in a name. A temporary name made by adding more than
  // five characters to this one would be too long.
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
  // 200000 bytes cannot fit into the 65536 of the small file system. The size is known to Open, so
  // Open itself has to fail, before there is any Write.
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
  // 22 is the length of the old text. A file that had been extended while space was being reserved
  // would be longer, even with its first bytes unchanged.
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
    EXPECT_EQ(Entries().size(), UnnamedFiles() ? 1u : 2u) << "the temporary file beside it, where it has a name";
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

// A write ended by SIGKILL, which no handler sees: where the file system makes files
// without a name, nothing of it is left, neither for a new file nor for a replacement;
// the old file is intact either way.
TEST_F(TOutputFileTest, AWriteKilledOutrightLeavesNothingWhereFilesCanBeUnnamed) {
  if (!UnnamedFiles()) GTEST_SKIP() << "this file system makes no unnamed files (O_TMPFILE)";
  Write(Path("a.wav"), "the old content");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static TOutputFile replaced, created;
    std::string error;
    if (!replaced.Open(Path("a.wav"), 1 << 20, error) || !created.Open(Path("b.wav"), 1 << 20, error)) _exit(1);
    if (!replaced.Write(content.data(), content.size(), error) || !created.Write(content.data(), 10, error)) _exit(1);
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(Read(Path("a.wav")), "the old content");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.wav"});
}

// What a program's signal handler does when it is interrupted in the middle of a write.
TEST_F(TOutputFileTest, UnfinishedFilesCanBeRemovedFromASignalHandler) {
  Write(Path("a.wav"), "the old content");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action {};
    // Status 3 proves that the handler ran; 1 means the preparation failed and 2 that raise came
    // back. _exit may be called in a signal handler and runs no destructors, so the removal is the
    // work of RemoveUnfinishedOutputFiles alone.
    action.sa_handler = [](int) { RemoveUnfinishedOutputFiles(); _exit(3); };
    sigaction(SIGTERM, &action, nullptr);
    static TOutputFile first, second;
    std::string error;
    // Two files are open at once, one replacing an old file and one new, and the second has had no
    // byte written. The handler must remove the temporary files of both.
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
  // With no bytes to write, the missing folder is the only thing that can fail.
  EXPECT_FALSE(ReplaceFile(Path("missing/a.wav"), nullptr, 0, &error));
  EXPECT_EQ(error, std::strerror(ENOENT));
}

// A replaced file keeps its access ACL and its other extended attributes, and gets none
// of its own (such as the ACL a new file takes from its folder's default ACL).
TEST_F(TOutputFileTest, AReplacedFileKeepsItsAclAndExtendedAttributes) {
  Write(Path("a.wav"), "old");
  // The value is stored as four bytes without a terminating zero, so Attribute returns exactly
  // "kept".
  if (setxattr(Path("a.wav").c_str(), "user.comment", "kept", 4, 0) != 0)
    GTEST_SKIP() << "this file system takes no user extended attributes: " << std::strerror(errno);
  ASSERT_EQ(std::system(("setfacl -m u:daemon:rw '" + Path("a.wav") + "'").c_str()), 0);
  ASSERT_EQ(std::system(("setfacl -d -m u:daemon:r '" + dir.string() + "'").c_str()), 0);
  // A file without an ACL in that folder: a new file there takes the folder's default.
  Write(Path("plain.wav"), "old");
  // The file was created after the default ACL was set and so inherited one. Removing it gives an
  // old file without an ACL in a folder that hands one to each new file.
  ASSERT_EQ(std::system(("setfacl -b '" + Path("plain.wav") + "'").c_str()), 0);
  ASSERT_EQ(chmod(Path("plain.wav").c_str(), 0604), 0);
  const std::string acl = Attribute(Path("a.wav"), "system.posix_acl_access");
  ASSERT_NE(acl, "(none)");
  const mode_t mode = Lstat(Path("a.wav")).st_mode & 07777;
  // With an ACL the group bits of the mode hold the mask, not the group's own rights. The entry
  // for daemon is rw, so the mask is rw and the bits read 060; copying the mode alone would lose
  // that entry.
  EXPECT_EQ(mode & 070, 060u) << "the group bits show the ACL's mask";

  for (const char* name : {"a.wav", "plain.wav"}) {
    SCOPED_TRACE(name);
    ino_t before = Lstat(Path(name)).st_ino;
    std::string error;
    TOutputFile::TKind kind {};
    ASSERT_TRUE(Put(Path(name), error, &kind)) << error;
    EXPECT_EQ(kind, TOutputFile::TKind::Replacement);
    EXPECT_NE(Lstat(Path(name)).st_ino, before) << "still replaced whole";
    EXPECT_EQ(Read(Path(name)), content);
  }
  EXPECT_EQ(Attribute(Path("a.wav"), "system.posix_acl_access"), acl);
  EXPECT_EQ(Attribute(Path("a.wav"), "user.comment"), "kept");
  EXPECT_EQ(Lstat(Path("a.wav")).st_mode & 07777, mode);
  EXPECT_EQ(Attribute(Path("plain.wav"), "system.posix_acl_access"), "(none)");
  EXPECT_EQ(Lstat(Path("plain.wav")).st_mode & 07777, 0604u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.wav", "plain.wav"}));
}

// Where a new file cannot be put beside the old one, or cannot be given all it has,
// the old file is written in place, as cp writes it, rather than refused or stripped.
TEST_F(TOutputFileTest, AFileThatCannotBeReplacedWhollyIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "the cases need a second user, made by root";
  const uid_t nobody = 65534;
  // mkdtemp makes the folder with mode 0700, which the second user could not even enter.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  fs::create_directory(dir / "read-only");
  fs::create_directory(dir / "open");
  ASSERT_EQ(chmod(Path("open").c_str(), 0777), 0);
  Write(Path("read-only/a.wav"), std::string(100, 'o'));
  Write(Path("open/b.wav"), std::string(100, 'o'));
  for (const char* name : {"read-only/a.wav", "open/b.wav"}) ASSERT_EQ(chown(Path(name).c_str(), nobody, nobody), 0);
  // Done after the files exist. The user owns a.wav and can write to it, but cannot create a
  // temporary file beside it. In the open folder that works, and there it is the security
  // attribute that cannot be copied.
  ASSERT_EQ(chmod(Path("read-only").c_str(), 0555), 0);
  // An attribute only root may set: the user cannot give it to a new file.
  const bool secured = setxattr(Path("open/b.wav").c_str(), "security.somnivex", "x", 1, 0) == 0;
  struct TCase {
    const char* name;
    bool run;
  };
  for (const TCase& c : {TCase{"read-only/a.wav", true}, TCase{"open/b.wav", secured}}) {
    if (!c.run) continue;
    SCOPED_TRACE(c.name);
    ino_t before = Lstat(Path(c.name)).st_ino;
    int status = AsUser(nobody, [&] {
      std::string error;
      TOutputFile::TKind kind {};
      if (!Put(Path(c.name), error, &kind)) return 1;
      return kind == TOutputFile::TKind::InPlace ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: refused, 2: not in place";
    EXPECT_EQ(Lstat(Path(c.name)).st_ino, before);
    EXPECT_EQ(Read(Path(c.name)), content);
  }
  if (secured) {
    EXPECT_EQ(Attribute(Path("open/b.wav"), "security.somnivex"), "x");
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"open", "open/b.wav", "read-only", "read-only/a.wav"}));
  ASSERT_EQ(chmod(Path("read-only").c_str(), 0755), 0);
  // Comes last, so the read-only case has been checked in full before the test reports itself as
  // skipped.
  if (!secured) GTEST_SKIP() << "security.* attributes cannot be set here: only the read-only folder was tried";
}

// A file written in place gets its header last: one left unfinished has zeros where
// its header goes, not a header announcing data that never came.
TEST_F(TOutputFileTest, AFileWrittenInPlaceGetsItsHeaderLast) {
  Write(Path("a.wav"), std::string(content.size() * 2, 'o'));
  ASSERT_EQ(link(Path("a.wav").c_str(), Path("b.wav").c_str()), 0);
  Write(Path("single.wav"), "old");
  const size_t header = 44;
  std::string error;
  {
    TOutputFile file;
    // Set before Open, as in the loop below.
    file.SetHeaderLength(header);
    ASSERT_TRUE(file.Open(Path("a.wav"), content.size(), error)) << error;
    ASSERT_TRUE(file.Write(content.data(), 10, error)) << error;   // the header in two parts
    // The first 10 bytes all belong to the header. This piece crosses its end: 34 bytes complete
    // the header and 966 are data, which makes 1010 bytes in all.
    ASSERT_TRUE(file.Write(content.data() + 10, 1000, error)) << error;
  }
  std::string left = Read(Path("b.wav"));
  EXPECT_EQ(left.substr(0, header), std::string(header, '\0'));
  // The data is already at its final offset although the file was never committed. Only the first
  // 44 bytes were held back.
  EXPECT_EQ(left.substr(header, 1010 - header), content.substr(header, 1010 - header));

  // The same steps for both ways of writing: the header length must not change the result when the
  // file is replaced whole. The pieces of 20 and 49980 bytes again split the header.
  for (const char* name : {"a.wav", "single.wav"}) {
    SCOPED_TRACE(name);
    TOutputFile file;
    file.SetHeaderLength(header);
    ASSERT_TRUE(file.Open(Path(name), content.size(), error)) << error;
    EXPECT_EQ(file.Kind(), std::string(name) == "a.wav" ? TOutputFile::TKind::InPlace
                                                        : TOutputFile::TKind::Replacement);
    ASSERT_TRUE(file.Write(content.data(), 20, error)) << error;
    ASSERT_TRUE(file.Write(content.data() + 20, content.size() - 20, error)) << error;
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  // Read through the other name: after Commit the header is in place, and nothing remains of the
  // old content, which was twice as long.
  EXPECT_EQ(Read(Path("b.wav")), content);
  EXPECT_EQ(Read(Path("single.wav")), content);
}
