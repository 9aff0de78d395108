#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "QuotedText.h"

namespace {

// The temporary files being written, for RemoveUnfinishedOutputFiles. A slot is free
// (0), being filled in (1) or names a file to remove (2); a signal handler reads it
// without locks, so the name is complete before the slot says 2.
constexpr int kPendingSlots = 8;
char gPendingNames[kPendingSlots][PATH_MAX];
std::atomic<int> gPendingState[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the list");

int ClaimPendingSlot(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (gPendingState[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(gPendingNames[i], name.c_str(), name.size() + 1);
      gPendingState[i].store(2);
      return i;
    }
  }
  return -1;
}

void ReleasePendingSlot(int slot) {
  if (slot >= 0) gPendingState[slot].store(0);
}

// The longest run of symbolic links followed, as the kernel allows.
constexpr int kMaxLinks = 40;

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Where a name finally leads.
struct TTarget {
  enum { Missing, Regular, Other, Socket, Descriptor } What = Missing;
  std::string Path;   // the final name, its folder written out in full
  struct stat Stat {};
  int Number = -1;       // for Descriptor: which of the process's own descriptors
  int Error = 0;         // errno when the name leads nowhere usable
  int Links = 0;         // symbolic links followed on the way
};

// Follows `name` through any symbolic links to the thing that is to receive the bytes.
// Each step's folder is written out in full (realpath), so a relative link is read
// against the folder that holds it. The process's own descriptor folder is not
// followed into: its entries are the open files themselves, and writing one means
// writing the descriptor, as "-" would.
TTarget FindTarget(const std::string& name) {
  TTarget target;
  std::string path = name;
  for (int hops = 0;; ++hops) {
    if (hops > kMaxLinks) {
      target.Error = ELOOP;
      return target;
    }
    if (path.empty()) {
      target.Error = ENOENT;
      return target;
    }
    if (path.back() == '/') {
      // Only a folder can be named so; a folder is never written.
      struct stat st {};
      target.Error = ::stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR;
      return target;
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) {
      target.Error = errno;
      return target;
    }
    std::string full = resolved;
    std::free(resolved);
    const std::string ownDescriptors = "/proc/" + std::to_string(::getpid()) + "/fd";
    bool inProc = full == "/proc" || full.rfind("/proc/", 0) == 0;
    if (full == ownDescriptors && IsDigits(base) && base.size() < 10) {
      target.What = TTarget::Descriptor;
      target.Number = std::atoi(base.c_str());
      target.Path = full + "/" + base;
      return target;
    }
    full = (full == "/" ? "" : full) + "/" + base;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        target.Error = errno;
        return target;
      }
      target.What = TTarget::Missing;
      target.Path = full;
      return target;
    }
    if (S_ISLNK(st.st_mode) && !inProc) {
      std::string link(PATH_MAX, '\0');
      ssize_t length = ::readlink(full.c_str(), link.data(), link.size());
      if (length < 0) {
        target.Error = errno;
        return target;
      }
      if (static_cast<size_t>(length) >= link.size()) {
        target.Error = ENAMETOOLONG;
        return target;
      }
      link.resize(static_cast<size_t>(length));
      path = link.front() == '/' ? link : full.substr(0, full.rfind('/') + 1) + link;
      ++target.Links;
      continue;
    }
    if (S_ISLNK(st.st_mode) && ::stat(full.c_str(), &st) != 0) {
      // A link of the system's own that leads nowhere.
      target.Error = errno;
      return target;
    }
    target.Path = full;
    target.Stat = st;
    if (S_ISDIR(st.st_mode))
      target.Error = EISDIR;
    else if (S_ISREG(st.st_mode) && !inProc)
      target.What = TTarget::Regular;
    else if (S_ISSOCK(st.st_mode))
      target.What = TTarget::Socket;
    else
      target.What = TTarget::Other;
    return target;
  }
}

// Connects to a local socket to write into it.
int ConnectSocket(const std::string& path) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Takes the space for `size` bytes from the start of the file. Where the file system
// cannot reserve space, nothing is done and the writes find out.
int Reserve(int fd, uint64_t size) {
#if defined(__linux__)
  if (size == 0) return 0;
  while (::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return 0;
    return errno;
  }
#else
  (void)fd;
  (void)size;
#endif
  return 0;
}

// The permissions a newly created file gets from this process. The mask is read
// where the system shows it: setting it to read it back would, for a moment, take it
// from every other thread of the process.
mode_t NewFileMode() {
  mode_t mask = 0;
  bool found = false;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
  }
  if (!found) {
    mask = ::umask(0);
    ::umask(mask);
  }
  return 0666 & ~mask;
}

// The names of a file's extended attributes; false when they cannot be listed. A file
// system without extended attributes has none.
bool AttributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::string list(static_cast<size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;   // grown in between
    if (got < 0) return false;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      std::string name = list.c_str() + at;
      at += name.size() + 1;
      if (!name.empty()) names.push_back(name);
    }
    return true;
  }
}

// The value of one extended attribute; false when it cannot be read.
bool AttributeValue(int fd, const std::string& name, std::string& value) {
  for (;;) {
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<size_t>(got));
    return true;
  }
}

// Gives the file `to` exactly the extended attributes of `from` (its access ACL is one:
// system.posix_acl_access), dropping any `to` has of its own, such as an ACL taken from
// its folder's default ACL. False when that cannot be done in full.
bool CopyAttributes(int from, int to) {
  std::vector<std::string> wanted, present;
  if (!AttributeNames(from, wanted) || !AttributeNames(to, present)) return false;
  for (const std::string& name : present) {
    bool keep = false;
    for (const std::string& w : wanted) keep = keep || w == name;
    if (!keep && ::fremovexattr(to, name.c_str()) != 0) return false;
  }
  for (const std::string& name : wanted) {
    std::string value, existing;
    if (!AttributeValue(from, name, value)) return false;
    if (AttributeValue(to, name, existing) && existing == value) continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace


TOutputFile::TOutputFile() = default;

TOutputFile::~TOutputFile() { Abandon(); }

void TOutputFile::Abandon() {
  if (FDescriptor >= 0) {
    // A file written in place that has not been written to yet gets its old size back
    // (the reservation may have grown it).
    if (FKind == TKind::InPlace && FWritten == 0 && !FCommitted) {
      while (::ftruncate(FDescriptor, FOldSize) != 0 && errno == EINTR) {
      }
    }
    if (FDescriptor != FOriginal) ::close(FDescriptor);
    FDescriptor = -1;
  }
  if (FOriginal >= 0) {
    ::close(FOriginal);
    FOriginal = -1;
  }
  if (!FTemporary.empty()) {
    if (FFolder >= 0)
      ::unlinkat(FFolder, FTemporaryBase.c_str(), 0);
    else
      ::unlink(FTemporary.c_str());
    FTemporary.clear();
    FTemporaryBase.clear();
  }
  if (FFolder >= 0) {
    ::close(FFolder);
    FFolder = -1;
  }
  ReleasePendingSlot(FPendingSlot);
  FPendingSlot = -1;
  FUnnamed = false;
  FHeader.clear();
  FKind = TKind::None;
}

bool TOutputFile::Fail(std::string& error, int err, const std::string& what) {
  return Fail(error, std::strerror(err) + what);
}

bool TOutputFile::Fail(std::string& error, const std::string& message) {
  error = message;
  Abandon();
  return false;
}

// Makes a temporary file in `folder` (held open in FFolder from now on) and sets
// FDescriptor, and FTemporary and FTemporaryBase or FUnnamed. Where the file system
// allows, the file has no name until Commit links it in, so that a write ended by
// SIGKILL leaves nothing behind; elsewhere it is a hidden file beside the target. On
// failure errno says why.
bool TOutputFile::OpenTemporary(const std::string& folder) {
  if (FFolder < 0) {
    FFolder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (FFolder < 0) return false;
  }
#if defined(O_TMPFILE)
  const int unnamed = ::openat(FFolder, ".", O_TMPFILE | O_RDWR | O_NOCTTY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    FDescriptor = unnamed;
    FUnnamed = true;
    FTemporaryFolder = folder;
    return true;
  }
#endif
  return OpenNamedTemporary(folder);
}

// Links the unnamed temporary file into its folder under a temporary name, which
// FTemporary and FTemporaryBase then hold. On failure errno says why.
bool TOutputFile::LinkTemporary() {
  const std::string self = "/proc/self/fd/" + std::to_string(FDescriptor);
  static std::atomic<uint64_t> count {0};
  std::seed_seq seed {static_cast<uint64_t>(::getpid()), count.fetch_add(1),
                      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::mt19937_64 draw(seed);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string base = "ztone-";
    for (int i = 0; i < 6; ++i) base += kLetters[draw() % (sizeof kLetters - 1)];
    base += ".part";
    // The temporary name is claimed before it exists, so that a signal between the
    // link and the move removes it.
    const std::string full = (FTemporaryFolder == "/" ? "" : FTemporaryFolder) + "/" + base;
    FPendingSlot = ClaimPendingSlot(full);
    // By the descriptor itself where the process may (it needs CAP_DAC_READ_SEARCH),
    // otherwise through its entry in /proc.
    int linked = ::linkat(FDescriptor, "", FFolder, base.c_str(), AT_EMPTY_PATH);
    if (linked != 0 && errno != EEXIST) linked = ::linkat(AT_FDCWD, self.c_str(), FFolder, base.c_str(), AT_SYMLINK_FOLLOW);
    if (linked == 0) {
      FTemporary = full;
      FTemporaryBase = base;
      FUnnamed = false;
      return true;
    }
    const int err = errno;
    ReleasePendingSlot(FPendingSlot);
    FPendingSlot = -1;
    if (err != EEXIST) {
      errno = err;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

// The named temporary file of OpenTemporary, for file systems without unnamed ones.
bool TOutputFile::OpenNamedTemporary(const std::string& folder) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Names differ between processes (the process number), between files of one process
  // (a count) and between runs (the clock); O_EXCL makes them sure.
  static std::atomic<uint64_t> count {0};
  std::seed_seq seed {static_cast<uint64_t>(::getpid()), count.fetch_add(1),
                      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::mt19937_64 draw(seed);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name beside the target, whatever the length of the target's own name.
    std::string base = "ztone-";
    for (int i = 0; i < 6; ++i) base += kLetters[draw() % (sizeof kLetters - 1)];
    base += ".part";
    int fd = ::openat(FFolder, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    FDescriptor = fd;
    FTemporaryBase = base;
    FTemporary = (folder == "/" ? "" : folder) + "/" + base;
    FPendingSlot = ClaimPendingSlot(FTemporary);
    return true;
  }
  errno = EEXIST;
  return false;
}

bool TOutputFile::Open(const std::string& fileName, uint64_t size, std::string& error) {
  Abandon();
  FTarget.clear();
  FName = fileName;
  FThroughLink = false;
  FSize = size;
  FWritten = 0;
  FCommitted = false;
  if (fileName.empty()) {
    error = "no file name";
    return false;
  }
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Fail(error, EFBIG);

  TTarget target = FindTarget(fileName);
  if (target.Error != 0) return Fail(error, target.Error);
  FTarget = target.Path;
  FThroughLink = target.Links > 0;
  const std::string folder = FTarget.substr(0, std::max<size_t>(FTarget.rfind('/'), 1));
  FTargetBase = FTarget.substr(FTarget.rfind('/') + 1);

  switch (target.What) {
    case TTarget::Descriptor:
      FKind = TKind::Stream;
      FDescriptor = ::fcntl(target.Number, F_DUPFD_CLOEXEC, 0);
      if (FDescriptor < 0) return Fail(error, errno);
      return true;
    case TTarget::Socket:
      // Through the given name where it fits, so that the kernel follows the links.
      FKind = TKind::Stream;
      FDescriptor = ConnectSocket(fileName);
      if (FDescriptor < 0 && errno == ENAMETOOLONG) FDescriptor = ConnectSocket(target.Path);
      if (FDescriptor < 0) return Fail(error, errno);
      return true;
    case TTarget::Other:
      // A device or a pipe: written into as it is. Opening a pipe waits for a reader.
      FKind = TKind::Stream;
      do {
        FDescriptor = ::open(fileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (FDescriptor < 0 && errno == EINTR);
      if (FDescriptor < 0) return Fail(error, errno);
      return true;
    case TTarget::Missing:
      if (target.Links > 0) return Fail(error, "not writing through dangling symlink " + QuotedText(fileName));
      FKind = TKind::NewFile;
      if (!OpenTemporary(folder)) return Fail(error, errno);
      ::fchmod(FDescriptor, NewFileMode());
      if (int err = Reserve(FDescriptor, size)) return Fail(error, err);
      return true;
    case TTarget::Regular:
      break;
  }

  // The file itself, opened for writing through the given name as cp opens it: the
  // kernel follows any links and checks the permissions. A file the user may not
  // write stays as it is, though the folder would let us put a new one in its place.
  // Not blocking, in case the name has become a pipe since it was looked at.
  do {
    FOriginal = ::open(fileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (FOriginal < 0 && errno == EINTR);
  if (FOriginal < 0) return Fail(error, errno);
  struct stat original {};
  if (::fstat(FOriginal, &original) != 0) return Fail(error, errno);
  if (!S_ISREG(original.st_mode) || !SameFile(original, target.Stat))
    return Fail(error, QuotedText(fileName) + " changed while it was being opened; nothing was written");
  ::fcntl(FOriginal, F_SETFL, ::fcntl(FOriginal, F_GETFL) & ~O_NONBLOCK);

  bool inPlace = original.st_nlink > 1;   // every name of the file is to see the new content
  if (!inPlace) {
    FKind = TKind::Replacement;
    if (!OpenTemporary(folder)) {
      // A folder that takes no new file (cp writes the file in place there).
      if (errno != EACCES && errno != EPERM && errno != EROFS) return Fail(error, errno);
      inPlace = true;
    } else {
      // The owner first: changing it clears the set-user-ID and set-group-ID bits,
      // which the mode then puts back. A process that may not give the file away
      // keeps at least the group where it belongs to it.
      if (::fchown(FDescriptor, original.st_uid, original.st_gid) != 0)
        (void)!::fchown(FDescriptor, static_cast<uid_t>(-1), original.st_gid);
      ::fchmod(FDescriptor, original.st_mode & 07777);
      if (!CopyAttributes(FOriginal, FDescriptor)) {
        // What cannot be given to a new file is kept by writing the old one.
        ::close(FDescriptor);
        FDescriptor = -1;
        if (!FUnnamed) ::unlinkat(FFolder, FTemporaryBase.c_str(), 0);
        FUnnamed = false;
        FTemporary.clear();
        FTemporaryBase.clear();
        ReleasePendingSlot(FPendingSlot);
        FPendingSlot = -1;
        inPlace = true;
      }
    }
  }
  if (inPlace) {
    FKind = TKind::InPlace;
    FOldSize = original.st_size;
    FDescriptor = FOriginal;
  }
  if (int err = Reserve(FDescriptor, size)) return Fail(error, err);
  return true;
}

bool TOutputFile::WriteAll(const void* data, size_t size, std::string& error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(FDescriptor, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      int err = written < 0 ? errno : EIO;
      bool touched = FKind == TKind::InPlace && FWritten > 0;
      return Fail(error, err, touched ? " (the file now holds part of the new content)" : "");
    }
    bytes += written;
    size -= static_cast<size_t>(written);
    FWritten += static_cast<uint64_t>(written);
  }
  return true;
}

bool TOutputFile::Write(const void* data, size_t size, std::string& error) {
  if (FDescriptor < 0) {
    error = "the file is not open";
    return false;
  }
  if (size > FSize - FWritten) {
    error = "more bytes than announced";
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  if (FKind == TKind::InPlace && FWritten < FHeaderLength) {
    // The header is kept for Commit; zeros stand in its place until then.
    const size_t held = static_cast<size_t>(std::min<uint64_t>(size, FHeaderLength - FWritten));
    FHeader.append(bytes, held);
    const std::string zeros(held, '\0');
    if (!WriteAll(zeros.data(), held, error)) return false;
    bytes += held;
    size -= held;
  }
  return WriteAll(bytes, size, error);
}

bool TOutputFile::Commit(std::string& error) {
  if (FDescriptor < 0) {
    error = "the file is not open";
    return false;
  }
  if (FWritten != FSize) {
    error = "only " + std::to_string(FWritten) + " of " + std::to_string(FSize) + " bytes were written";
    return false;
  }
  if (FKind == TKind::InPlace) {
    while (::ftruncate(FDescriptor, static_cast<off_t>(FSize)) != 0) {
      if (errno != EINTR) return Fail(error, errno, " (the file now holds the new content and part of the old)");
    }
    // Now that the rest is there, the header that makes it a whole file.
    for (size_t at = 0; at < FHeader.size();) {
      ssize_t written = ::pwrite(FDescriptor, FHeader.data() + at, FHeader.size() - at, static_cast<off_t>(at));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0)
        return Fail(error, written < 0 ? errno : EIO, " (the file now holds the new content without its header)");
      at += static_cast<size_t>(written);
    }
  }
  // An unnamed temporary file is given a name while it is still open.
  if (FUnnamed && !LinkTemporary()) return Fail(error, errno);
  int fd = FDescriptor;
  FDescriptor = -1;
  if (fd == FOriginal) FOriginal = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(error, errno);
  if (!FTemporary.empty()) {
    if (FKind == TKind::Replacement && FThroughLink) {
      // The file opened at the start must still be the one the name leads to, and
      // the one in the folder under the target's name: a link changed meanwhile must
      // not send the new file anywhere else.
      struct stat original {}, named {}, inFolder {};
      if (::fstat(FOriginal, &original) != 0 || ::stat(FName.c_str(), &named) != 0 ||
          ::fstatat(FFolder, FTargetBase.c_str(), &inFolder, AT_SYMLINK_NOFOLLOW) != 0 ||
          !SameFile(original, named) || !SameFile(original, inFolder))
        return Fail(error, "the file was moved or replaced while it was being written; it is left as it was");
    }
    if (::renameat(FFolder, FTemporaryBase.c_str(), FFolder, FTargetBase.c_str()) != 0) return Fail(error, errno);
    FTemporary.clear();
    FTemporaryBase.clear();
  }
  FCommitted = true;
  Abandon();
  return true;
}

void RemoveUnfinishedOutputFiles() {
  for (int i = 0; i < kPendingSlots; ++i)
    if (gPendingState[i].load() == 2) ::unlink(gPendingNames[i]);
}
