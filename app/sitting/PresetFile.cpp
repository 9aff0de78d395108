#include "PresetFile.h"

#include <string_view>

#include <QFile>

#include "SoundOutput.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

// A stored form is a few kilobytes; anything far larger is not one.
constexpr qint64 kLargestPreset = 1 << 20;

bool ReadPresetText(const QString& file, QByteArray& text, QString& error) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    error = QString("the tone preset %1 cannot be read: %2").arg(file, f.errorString());
    return false;
  }
  if (f.size() > kLargestPreset) {
    error = QString("the tone preset %1 is too large to be a stored tone").arg(file);
    return false;
  }
  text = f.read(kLargestPreset + 1);
  if (f.error() != QFileDevice::NoError) {
    error = QString("the tone preset %1 cannot be read: %2").arg(file, f.errorString());
    return false;
  }
  return true;
}

bool ReadInto(const QString& file, const QByteArray& text, TZTone& tone, QString& error) {
  TStoredFormResult read = ReadStoredForm(std::string_view(text.constData(), static_cast<size_t>(text.size())), tone);
  if (!read.Ok) {
    error = QString("the tone preset %1 is not a stored tone: %2").arg(file, QString::fromStdString(read.Message));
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
