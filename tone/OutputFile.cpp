#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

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

// The permissions a newly created file gets from this process.
mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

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
    ::close(FDescriptor);
    FDescriptor = -1;
  }
  if (!FTemporary.empty()) {
    ::unlink(FTemporary.c_str());
    FTemporary.clear();
  }
  ReleasePendingSlot(FPendingSlot);
  FPendingSlot = -1;
  FKind = TKind::None;
}

bool TOutputFile::Fail(std::string& error, int err, const std::string& what) {
  error = std::strerror(err);
  if (!what.empty()) error += what;
  Abandon();
  return false;
}

bool TOutputFile::Open(const std::string& fileName, uint64_t size, std::string& error) {
  Abandon();
  FTarget.clear();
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

  switch (target.What) {
    case TTarget::Descriptor:
      FKind = TKind::Stream;
      FDescriptor = ::fcntl(target.Number, F_DUPFD_CLOEXEC, 0);
      if (FDescriptor < 0) return Fail(error, errno);
      return true;
    case TTarget::Socket:
      FKind = TKind::Stream;
      FDescriptor = ConnectSocket(target.Path);
      if (FDescriptor < 0) return Fail(error, errno);
      return true;
    case TTarget::Other:
      // A device or a pipe: written into as it is. Opening a pipe waits for a reader.
      FKind = TKind::Stream;
      do {
        FDescriptor = ::open(target.Path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (FDescriptor < 0 && errno == EINTR);
      if (FDescriptor < 0) return Fail(error, errno);
      return true;
    case TTarget::Regular:
      // A file the user may not write stays as it is, though the folder would let us
      // put a new one in its place.
      if (::access(target.Path.c_str(), W_OK) != 0) return Fail(error, errno);
      if (target.Stat.st_nlink > 1) {
        // Every name of the file is to see the new content: it is written where it is.
        FKind = TKind::InPlace;
        FOldSize = target.Stat.st_size;
        FDescriptor = ::open(target.Path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (FDescriptor < 0) return Fail(error, errno);
        if (int err = Reserve(FDescriptor, size)) return Fail(error, err);
        return true;
      }
      FKind = TKind::Replacement;
      break;
    case TTarget::Missing:
      FKind = TKind::NewFile;
      break;
  }

  // A short name beside the target, whatever the length of the target's own name.
  std::string temporary = FTarget.substr(0, FTarget.rfind('/') + 1) + "ztone-XXXXXX.part";
  FDescriptor = ::mkostemps(temporary.data(), 5, O_CLOEXEC);
  if (FDescriptor < 0) return Fail(error, errno);
  FTemporary = temporary;
  FPendingSlot = ClaimPendingSlot(FTemporary);

  if (FKind == TKind::Replacement) {
    // The owner first: changing it clears the set-user-ID and set-group-ID bits,
    // which the mode then puts back. A process that may not give the file away
    // keeps at least the group where it belongs to it.
    if (::fchown(FDescriptor, target.Stat.st_uid, target.Stat.st_gid) != 0)
      (void)!::fchown(FDescriptor, static_cast<uid_t>(-1), target.Stat.st_gid);
    ::fchmod(FDescriptor, target.Stat.st_mode & 07777);
  } else {
    ::fchmod(FDescriptor, NewFileMode());
  }
  if (int err = Reserve(FDescriptor, size)) return Fail(error, err);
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
  }
  int fd = FDescriptor;
  FDescriptor = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(error, errno);
  if (!FTemporary.empty()) {
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) return Fail(error, errno);
    FTemporary.clear();
  }
  FCommitted = true;
  ReleasePendingSlot(FPendingSlot);
  FPendingSlot = -1;
  FKind = TKind::None;
  return true;
}

void RemoveUnfinishedOutputFiles() {
  for (int i = 0; i < kPendingSlots; ++i)
    if (gPendingState[i].load() == 2) ::unlink(gPendingNames[i]);
}
