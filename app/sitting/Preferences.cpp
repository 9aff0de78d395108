#include "Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Reads an optional whole number within lo..hi; a value of another kind leaves
// `value` as it is and adds a problem.
template <typename TValue>
void ReadNumber(const QSettings& settings, const char* key, int lo, int hi, TValue& value, QStringList& problems) {
  if (!settings.contains(key)) return;
  const QString text = settings.value(key).toString().trimmed();
  bool ok = false;
  const int number = text.toInt(&ok);
  if (!ok || number < lo || number > hi) {
    problems << QString("%1 = \"%2\" is not a whole number from %3 to %4; the default is used")
                    .arg(key, text)
                    .arg(lo)
                    .arg(hi);
    return;
  }
  value = number;
}

void ReadFlag(const QSettings& settings, const char* key, bool& value, QStringList& problems) {
  if (!settings.contains(key)) return;
  const QString text = settings.value(key).toString().trimmed().toLower();
  if (text == "true" || text == "1") {
    value = true;
  } else if (text == "false" || text == "0") {
    value = false;
  } else {
    problems << QString("%1 = \"%2\" is neither true nor false; the default is used").arg(key, text);
  }
}

}  // namespace

QString DefaultPreferencesFile() {
  // The native format names the file as the desktop expects (Somnivex.conf); on this
  // system it is the INI format the file is read and written in.
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Somnivex", "Somnivex").fileName();
}

TPreferencesRead ReadPreferences(const QString& file) {
  TPreferencesRead read;
  QFileInfo info(file);
  if (!info.exists()) return read;
  if (!info.isFile() || !info.isReadable()) {
    read.Problems << QString("the preferences file %1 cannot be read; the defaults are used").arg(file);
    return read;
  }
  QSettings settings(file, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) {
    read.Problems << QString("the preferences file %1 is damaged; the defaults are used").arg(file);
    return read;
  }
  TPreferences& v = read.Values;
  ReadNumber(settings, "volume", 0, 100, v.Volume, read.Problems);
  ReadNumber(settings, "timerMinutes", 0, kMaxTimerMinutes, v.TimerMinutes, read.Problems);
  ReadNumber(settings, "fadeSeconds", 0, kMaxFadeSeconds, v.FadeSeconds, read.Problems);
  ReadFlag(settings, "quitAtEnd", v.QuitAtEnd, read.Problems);
  ReadFlag(settings, "fullScreen", v.FullScreen, read.Problems);
  if (settings.contains("preset")) v.Preset = settings.value("preset").toString();
  ReadFlag(settings, "warningAccepted", v.WarningAccepted, read.Problems);
  ReadFlag(settings, "reducedFlashing", v.ReducedFlashing, read.Problems);
  return read;
}

namespace {

// The settings of `file`, ready to be written: its folder made, the file writable.
bool OpenForWriting(const QString& file, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const QFileInfo info(file);
  if (!QDir().mkpath(info.absolutePath())) return fail(QString("the folder %1 cannot be made").arg(info.absolutePath()));
  if (info.exists() && !info.isWritable()) return fail(QString("the preferences file %1 cannot be written").arg(file));
  return true;
}

bool Written(QSettings& settings, const QString& file, QString* error) {
  settings.sync();
  if (settings.status() == QSettings::NoError) return true;
  if (error) *error = QString("the preferences file %1 cannot be written").arg(file);
  return false;
}

}  // namespace

bool WritePreferences(const TPreferences& values, const QString& file, QString* error) {
  if (!OpenForWriting(file, error)) return false;
  QSettings settings(file, QSettings::IniFormat);
  if (values.Volume) {
    settings.setValue("volume", *values.Volume);
  } else {
    settings.remove("volume");
  }
  settings.setValue("timerMinutes", values.TimerMinutes);
  settings.setValue("fadeSeconds", values.FadeSeconds);
  settings.setValue("quitAtEnd", values.QuitAtEnd);
  settings.setValue("fullScreen", values.FullScreen);
  settings.setValue("preset", values.Preset);
  settings.setValue("warningAccepted", values.WarningAccepted);
  settings.setValue("reducedFlashing", values.ReducedFlashing);
  return Written(settings, file, error);
}

bool WriteFlashingChoice(bool reduced, const QString& file, QString* error) {
  if (!OpenForWriting(file, error)) return false;
  QSettings settings(file, QSettings::IniFormat);
  settings.setValue("warningAccepted", true);
  settings.setValue("reducedFlashing", reduced);
  return Written(settings, file, error);
}
