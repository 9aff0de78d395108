/*
 * Sends a file's bytes either to standard output or to a TOutputFile, as FStdout decides in each
 * step. The order is Open, any number of Writes, then Commit; for standard output the first and
 * last simply succeed. A failing step leaves its reason in FError, from which Failure builds the
 * message.
 */
#include "RenderTarget.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "QuotedText.h"

bool TRenderTarget::Open(uint64_t size) { return FStdout || FFile.Open(FName, size, FError); }

bool TRenderTarget::Write(const uint8_t* data, size_t size) {
  if (!FStdout) return FFile.Write(data, size, FError);
  // A pipe may take fewer bytes than offered, so the loop goes on with the rest.
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in, and returning keeps the loop from
      // spinning.
      FError = std::strerror(written < 0 ? errno : EIO);
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool TRenderTarget::Commit() { return FStdout || FFile.Commit(FError); }

TWaveSink TRenderTarget::Sink() {
  // The sink holds a pointer to this target, which must outlive it and stay where it is.
  return [this](const uint8_t* data, size_t size) { return Write(data, size); };
}

TCliError TRenderTarget::Failure() const {
  if (FStdout) return {"cannot write to standard output" + (FError.empty() ? "" : ": " + FError), false};
  return {"cannot write " + QuotedText(FName) + ": " + (FError.empty() ? "not enough memory" : FError), false};
}

int ReportClipped(uint64_t clipped) {
  if (clipped)
    std::fprintf(stderr, "ztone: warning: %llu samples clipped; lower --gain\n", static_cast<unsigned long long>(clipped));
  return kExitOk;
}
