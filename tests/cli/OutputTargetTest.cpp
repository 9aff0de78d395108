// ztone render -o and save -o on every kind of target a name can stand for: what
// receives the bytes, and what stays as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RunProcess.h"
#include "ZTone.h"

namespace {

// Points render and save at links, pipes, devices and protected files, then looks at the file
// system to see what changed and what survived. DefaultImage builds, in the test's own process,
// the bytes that a render without settings has to deliver. Lstat examines a name itself rather
// than what it links to, and FilesIn lists a folder so that a leftover temporary file shows up as
// an extra name. Tests that need root or extended attributes skip themselves where these are not
// to be had.
std::string DefaultImage() {
  TZTone t;
  EXPECT_TRUE(t.Prepare());
  return std::string(reinterpret_cast<const char*>(t.GetDataBuffer()), static_cast<size_t>(t.DataSize()));
}

// Does not follow links, which is why S_ISLNK can be true of its result. If the name is missing,
// the check fails and a zeroed structure comes back, which matches no file type.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ZtoneOutput, LinksStayLinksAndTheirTargetsGetTheContent) {
  TTempDir dir;
  WriteWholeFile(dir.File("old.wav"), "old");
  ASSERT_EQ(symlink("old.wav", dir.File("relative").c_str()), 0);
  // The chain takes two steps: an absolute link to a relative one, whose target is resolved from
  // the link's own folder and not from the working directory.
  ASSERT_EQ(symlink(dir.File("relative").c_str(), dir.File("chain").c_str()), 0);
  for (const char* link : {"relative", "chain"}) {
    SCOPED_TRACE(link);
    // Puts the old content back for each link; otherwise the second round could pass on what the
    // first one wrote.
    WriteWholeFile(dir.File("old.wav"), "old");
    TProcessResult r = RunZtone({"render", "-o", dir.File(link)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(Lstat(dir.File(link)).st_mode));
    EXPECT_EQ(ReadWholeFile(dir.File("old.wav")), DefaultImage());
  }
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"chain", "old.wav", "relative"}));
}

// As cp: "not writing through dangling symlink".
TEST(ZtoneOutput, ADanglingLinkIsNotWrittenThrough) {
  TTempDir dir;
  // new.wav is never created, so the name is a link that leads nowhere. The list at the end shows
  // that the tool did not create it either.
  ASSERT_EQ(symlink("new.wav", dir.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink("dangling", dir.File("chain").c_str()), 0);
  for (const char* command : {"render", "save"}) {
    for (const char* link : {"dangling", "chain"}) {
      SCOPED_TRACE(std::string(command) + " " + link);
      TProcessResult r = RunZtone({command, "-o", dir.File(link)});
      EXPECT_EQ(r.status, 1);
      // The message names the link given on the command line, even when it is a later link in the
      // chain that dangles.
      EXPECT_EQ(r.err, "ztone: cannot write '" + dir.File(link) + "': not writing through dangling symlink '" +
                           dir.File(link) + "'\n");
    }
  }
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"chain", "dangling"}));
}

// A replaced file keeps its ACL (the daemon entry, and the group bits showing its
// mask) and its extended attributes.
TEST(ZtoneOutput, AReplacedFileKeepsItsAcl) {
  TTempDir dir;
  const std::string f = dir.File("f");
  WriteWholeFile(f, "old");
  // Sets the attribute and at the same time finds out whether the file system supports it. The 4
  // bytes are stored without a terminating zero.
  if (setxattr(f.c_str(), "user.note", "kept", 4, 0) != 0)
    GTEST_SKIP() << "this file system takes no user extended attributes";
  ASSERT_EQ(std::system(("setfacl -m u:daemon:rw '" + f + "'").c_str()), 0);
  // Taken after setfacl, so it holds the entry and the mask to be kept. The -c leaves out the
  // header lines and keeps only the entries.
  TProcessResult before = RunProcess("/usr/bin/getfacl", {"-c", f});
  ASSERT_EQ(before.status, 0) << before.err;
  ASSERT_NE(before.out.find("user:daemon:rw-"), std::string::npos) << before.out;
  // render comes last, so the file holds the image when its content is checked after the loop.
  for (const char* command : {"save", "render"}) {
    SCOPED_TRACE(command);
    TProcessResult r = RunZtone({command, "-o", f});
    ASSERT_EQ(r.status, 0) << r.err;
    TProcessResult after = RunProcess("/usr/bin/getfacl", {"-c", f});
    EXPECT_EQ(after.out, before.out);
    // Zero-filled, because getxattr adds no terminator and the string comparison needs one.
    char value[16] = {};
    EXPECT_EQ(getxattr(f.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  EXPECT_EQ(ReadWholeFile(f), DefaultImage());
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"f"});
}

// A file the user may write in a folder the user may not: written in place, as cp
// writes it.
TEST(ZtoneOutput, AWritableFileInAReadOnlyFolderIsWritten) {
  // Root is needed to switch users, and the switch is needed because folder permissions do not
  // hold root back.
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  TTempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string f = dir.File("a.wav");
  WriteWholeFile(f, "old");
  ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
  // The tool itself must be reachable by that user.
  TProcessResult r = RunProcess("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", ZTONE_PATH,
                                                     "render", "-o", f});
  // Restored before the checks, since a skip or a failed ASSERT leaves the function at once.
  chmod(dir.Path().c_str(), 0755);
  // A failure without the tool's own prefix comes from setpriv or from starting the program, and
  // says nothing about the tool.
  if (r.status != 0 && r.err.find("ztone:") == std::string::npos)
    GTEST_SKIP() << "the tool cannot be run as another user here: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(f), DefaultImage());
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"a.wav"});
}

// A render into a hard-linked file killed part-way (here by the file-size limit's
// signal) leaves no valid header: the header is written last.
TEST(ZtoneOutput, AnInterruptedWriteInPlaceLeavesNoHeader) {
  TTempDir dir;
  // Filled with a recognisable byte and, at 1 MiB, longer than the 384044 bytes of the render, so
  // old and new content can be told apart.
  WriteWholeFile(dir.File("a.wav"), std::string(1 << 20, 'o'));
  ASSERT_EQ(link(dir.File("a.wav").c_str(), dir.File("b.wav").c_str()), 0);
  TProcessResult r = RunProcess("/usr/bin/prlimit", {"--fsize=100000", "--", ZTONE_PATH, "render", "--seconds", "2",
                                                     "-o", dir.File("a.wav")});
  EXPECT_NE(r.status, 0);
  // Read through the other name: both names share one file, so this shows what the writing in
  // place left there.
  std::string left = ReadWholeFile(dir.File("b.wav"));
  ASSERT_GE(left.size(), 100000u);
  // The old start is gone as well: 44 zero bytes rather than the former content, so nothing reads
  // as a header until the data is complete.
  EXPECT_EQ(left.substr(0, 44), std::string(44, '\0'));
  EXPECT_NE(left.substr(44, 1000), std::string(1000, 'o')) << "the data came";
  r = RunZtone({"render", "--seconds", "2", "-o", dir.File("a.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(dir.File("b.wav")).substr(0, 4), "RIFF");
}

TEST(ZtoneOutput, EveryNameOfAHardLinkedFileSeesTheNewContent) {
  TTempDir dir;
  // Longer than the 19276 bytes of the image, so a write in place that did not shorten the file
  // would leave a tail of old bytes.
  WriteWholeFile(dir.File("a.wav"), std::string(40000, 'o'));
  ASSERT_EQ(link(dir.File("a.wav").c_str(), dir.File("b.wav").c_str()), 0);
  TProcessResult r = RunZtone({"render", "-o", dir.File("a.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(dir.File("b.wav")), DefaultImage());
  // Equal inode numbers show that the two names still belong to one file; replacing a.wav by a
  // rename would have split them.
  EXPECT_EQ(Lstat(dir.File("a.wav")).st_ino, Lstat(dir.File("b.wav")).st_ino);
}

TEST(ZtoneOutput, ARootRunKeepsTheReplacedFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  TTempDir dir;
  WriteWholeFile(dir.File("a.wav"), "old");
  ASSERT_EQ(chown(dir.File("a.wav").c_str(), 4321, 5432), 0);
  // An unusual mode that a newly created file would hardly get by itself, so finding it again
  // means that it was carried over.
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
  // A tool that replaced its target by a rename would have left a regular file under these names.
  EXPECT_TRUE(S_ISLNK(Lstat("/dev/stdout").st_mode));
  EXPECT_TRUE(S_ISCHR(Lstat("/dev/null").st_mode));
}

TEST(ZtoneOutput, APipesReaderGetsTheWholeImage) {
  TTempDir dir;
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  // The reader has to run on its own thread, because opening a pipe for writing waits until
  // someone opens it for reading. get() below returns once the writer has closed its end.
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
  // On Linux, character device 1, 3 is the null device and 1, 7 the full one, where every write
  // fails for lack of space. Private copies are used, so a mistake cannot harm the ones in /dev.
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
  // A file name may have 255 bytes on the usual Linux file systems. A temporary name made by
  // adding more than 5 characters to this one would be refused.
  std::string name(250, 'w');
  // The first round creates the file and the second replaces it.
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
    // Started directly, because the test needs the process id while the tool is still running. The
    // strings behind data() have to outlive the spawn call.
    std::vector<char*> argv = {const_cast<char*>(ZTONE_PATH), const_cast<char*>("render"),
                               const_cast<char*>("--preset"), preset.data(), const_cast<char*>("-o"), out.data(),
                               nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZTONE_PATH, nullptr, nullptr, argv.data(), environ), 0);
    // Gives the tool time to reach the pipe. Nobody ever writes to it, so the tool is still
    // waiting when the signal arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The tool must really die by the signal; an ordinary exit with a code such as 130 would not
    // pass.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
  }
  // Neither out.wav nor a temporary file is left after the two runs.
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"preset"});
}
