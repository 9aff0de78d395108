#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ZTone.h"

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size, int& err) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (written == 0) {
      err = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& fileName, const uint8_t* data, size_t size, std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (fileName.empty()) return fail("no file name");

  // An existing file keeps its permissions; a directory is never replaced.
  struct stat target {};
  bool exists = ::stat(fileName.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) return fail(std::strerror(EISDIR));
  // A file the user may not write stays as it is, though the folder would let us
  // put a new one in its place.
  if (exists && ::access(fileName.c_str(), W_OK) != 0) return fail(std::strerror(errno));

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fileName + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(std::strerror(errno));

  int err = 0;
  bool ok = true;
#if defined(__linux__)
  // Taking the space up front finds a full disk before anything is written, and
  // spares the file system the allocation it would otherwise force when the new
  // file replaces the old one. Where the file system cannot do it, it is skipped.
  if (size > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 && (errno == ENOSPC || errno == EDQUOT)) {
    ok = false;
    err = errno;
  }
#endif
  ok = ok && WriteAll(fd, data, size, err);
  if (ok && exists && ::fchmod(fd, target.st_mode & 07777) != 0) {
    // Keeping the old permissions is a courtesy; the content is what matters.
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), fileName.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  return true;
}

bool TZTone::ExportFile(const std::string& fileName, std::string* error) const {
  if (!FDataBuffer) {
    if (error) *error = "no sound has been built";
    return false;
  }
  return ReplaceFile(fileName, FDataBuffer, static_cast<size_t>(FDataSize), error);
}
