#include "sitting/PresetFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "SoundOutput.h"
#include "StoredForm.h"
#include "ZTone.h"
#include "sitting/CommandLine.h"

namespace {

// A stored form is a few kilobytes; anything far larger is not one.
constexpr qint64 kLargestPreset = 1 << 20;

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The file's text. Opened without waiting and looked at before anything is read: a
// pipe, a device or a folder is refused at once, never waited on or read for ever.
bool ReadPresetText(const QString& file, QByteArray& text, QString& error) {
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = QString("the tone preset %1 cannot be read: %2").arg(Quoted(file), SystemError(errno));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = QString("the tone preset %1 cannot be read: %2").arg(Quoted(file), SystemError(errno));
  } else if (!S_ISREG(st.st_mode)) {
    error = QString("the tone preset %1 is not a regular file: it cannot be a stored tone").arg(Quoted(file));
    ok = false;
  } else if (st.st_size > kLargestPreset) {
    error = QString("the tone preset %1 is too large to be a stored tone").arg(Quoted(file));
    ok = false;
  }
  while (ok) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = QString("the tone preset %1 cannot be read: %2").arg(Quoted(file), SystemError(errno));
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      text.append(buffer, n);
      if (text.size() > kLargestPreset) {
        error = QString("the tone preset %1 is too large to be a stored tone").arg(Quoted(file));
        ok = false;
      }
    }
  }
  ::close(fd);
  return ok;
}

bool ReadInto(const QString& file, const QByteArray& text, TZTone& tone, QString& error) {
  TStoredFormResult read = ReadStoredForm(std::string_view(text.constData(), static_cast<size_t>(text.size())), tone);
  if (!read.Ok) {
    error = QString("the tone preset %1 is not a stored tone: %2").arg(Quoted(file), QString::fromStdString(read.Message));
    return false;
  }
  return true;
}

}  // namespace

bool LoadPresetFile(const QString& file, TZTone& tone, QString& error) {
  QByteArray text;
  return ReadPresetText(file, text, error) && ReadInto(file, text, tone, error);
}

bool CheckPresetFile(const QString& file, QString& error) {
  QByteArray text;
  if (!ReadPresetText(file, text, error)) return false;
  // A load writes its volumes to the output: a scratch component loads it with the
  // silent output current, so that the tone that may be playing keeps its level.
  TSilentOutput silent;
  TSoundOutput* previous = SetCurrentSoundOutput(&silent);
  bool ok;
  {
    TZTone scratch;
    ok = ReadInto(file, text, scratch, error);
  }
  SetCurrentSoundOutput(previous);
  return ok;
}
