#pragma once

// Writing a file the way cp writes one, whatever kind of thing the name stands for:
//
// - nothing yet: a new file, which appears whole or not at all;
// - a regular file with one name: a new file beside it, moved over it once every byte
//   is written, with the old file's mode and (where the process may) owner and group;
// - a regular file with several hard links: written in place, so that every name sees
//   the new content, after the space for it has been reserved;
// - a symbolic link, or a chain of them (relative, absolute, or ending in a name that
//   does not exist yet): the link stays and its final target is written as above;
// - a character or block device, a named pipe, a socket, or one of the process's own
//   descriptors (/dev/stdout, /dev/fd/N): opened and written into, never replaced;
// - a folder: refused.
//
// Standard C++ and POSIX only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// A file being written the way cp writes one (see the list above for every kind of target).
class TOutputFile {
 public:
  TOutputFile();
  ~TOutputFile();   // a file not committed is abandoned: a temporary file is removed, the target left as it was
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;
  // Opens `fileName` to receive exactly `size` bytes: reserves the space where the target is a
  // file, so a full disk is found before a byte changes. False with `error` saying why.
  bool Open(const std::string& fileName, uint64_t size, std::string& error);
  // Appends `size` bytes (any number of calls).
  bool Write(const void* data, size_t size, std::string& error);
  // Finishes: every announced byte must have come; flushes; moves a temporary file into place
  // (keeping the replaced file's mode and, where the process may, its owner and group).
  bool Commit(std::string& error);

  // How the target is written, known after a successful Open.
  enum class TKind {
    None,        // not open
    NewFile,     // a temporary file that becomes the file at Commit
    Replacement, // a temporary file that replaces the existing file at Commit
    InPlace,     // an existing file with more than one name, written where it is
    Stream,      // a device, pipe, socket or descriptor: written into, nothing replaced
  };
  TKind Kind() const { return FKind; }
  // The name the bytes finally go to, after following links; empty before Open.
  const std::string& TargetName() const { return FTarget; }

 private:
  void Abandon();
  bool Fail(std::string& error, int err, const std::string& what = std::string());

  TKind FKind = TKind::None;
  int FDescriptor = -1;
  std::string FTarget;
  std::string FTemporary;   // the temporary file's name while it exists
  int FPendingSlot = -1;    // its entry in the list of unfinished files, or -1
  uint64_t FSize = 0;       // bytes announced
  uint64_t FWritten = 0;    // bytes written so far
  off_t FOldSize = 0;       // size of a file written in place, before it was touched
  bool FCommitted = false;
};

// Removes every temporary file that a TOutputFile of this process has not finished.
// Safe to call from a signal handler: a program that ends on a signal calls it there,
// so that no temporary file outlives an interrupted write.
void RemoveUnfinishedOutputFiles();
