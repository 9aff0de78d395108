#pragma once

// Writing a file the way cp writes one, whatever kind of thing the name stands for:
//
// - nothing yet: a new file, which appears whole or not at all;
// - a regular file with one name: a new file beside it, moved over it once every byte
//   is written, with the old file's mode, (where the process may) owner and group,
//   and its extended attributes, the access ACL among them. Where the new file cannot
//   be made beside it (a folder the process may not write) or cannot be given every
//   attribute of the old one, the file is written in place instead, as cp writes it,
//   so that nothing of it is lost;
// - a regular file with several hard links: written in place, so that every name sees
//   the new content, after the space for it has been reserved;
// - a symbolic link, or a chain of them: the link stays and its final target is
//   written as above. The kernel follows the link: the target is opened through the
//   link's own name, so its rules apply as they do to cp (a link that another user
//   owns in a sticky world-writable folder is refused where fs.protected_symlinks is
//   on). A link to a name that does not exist is refused, as cp refuses it ("not
//   writing through dangling symlink"), rather than creating a file where it points;
// - a character or block device, a named pipe, a socket, or one of the process's own
//   descriptors (/dev/stdout, /dev/fd/N): opened and written into, never replaced;
// - a folder: refused.
//
// Replacing a link's target atomically means putting the new file beside the target,
// not beside the link: the chain is read once to find that folder. The file opened
// through the link's name is then the one identified, and just before the new file is
// moved into place the link's name must still lead to that same file, and the folder
// (held open since, so the move cannot be sent elsewhere by a changed link) must still
// hold it under its name; otherwise nothing is replaced and the write is refused. (A
// name that is no link is replaced in its folder, held open too, as it always was.)
//
// A file written in place is seen by others while it is written. Its first bytes (its
// header, as many as SetHeaderLength says) are written last: until then they are
// zeros, so a write that is interrupted leaves a file that is visibly incomplete
// rather than one whose header announces data that never came.
//
// Unlike the tone library's sound code, which is standard C++, the library's file
// output (renders, images, stored forms) is POSIX (openat, fstat, renameat...) and
// Linux's extended attributes, which carry the old file's ACL over.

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
  // How many of the first bytes form a header that is to be written last where the file
  // is written in place (0, the default: written in order). Set before the first Write.
  void SetHeaderLength(size_t bytes) { FHeaderLength = bytes; }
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
    InPlace,     // an existing file written where it is: it has more than one name, or
                 // could not be replaced keeping all it had
    Stream,      // a device, pipe, socket or descriptor: written into, nothing replaced
  };
  TKind Kind() const { return FKind; }
  // The name the bytes finally go to, after following links; empty before Open.
  const std::string& TargetName() const { return FTarget; }

 private:
  void Abandon();
  bool Fail(std::string& error, int err, const std::string& what = std::string());
  bool Fail(std::string& error, const std::string& message);
  bool OpenTemporary(const std::string& folder);
  bool OpenNamedTemporary(const std::string& folder);
  bool LinkTemporary();
  bool WriteAll(const void* data, size_t size, std::string& error);

  TKind FKind = TKind::None;
  int FDescriptor = -1;
  std::string FName;        // the name given to Open
  bool FThroughLink = false;  // reached through symbolic links
  std::string FTarget;
  std::string FTemporary;   // the temporary file's full name while it exists
  std::string FTemporaryBase;   // and its name in FFolder
  bool FUnnamed = false;        // the temporary file has no name yet (O_TMPFILE)
  std::string FTemporaryFolder; // the folder it is to be linked into
  std::string FTargetBase;  // the target's name in its folder
  int FFolder = -1;         // the folder that receives the temporary file, held open
  int FOriginal = -1;       // the file being replaced, opened through the given name
  size_t FHeaderLength = 0; // bytes held back to the end where written in place
  std::string FHeader;      // those bytes, as they came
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
