#include "sitting/Preferences.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include "sitting/CommandLine.h"

namespace {

// How many recent sessions are read.
constexpr qsizetype kRecentSessionsKept = 5;

// A preferences file holds a few hundred bytes; anything larger is not one, and is
// not read into memory.
constexpr qint64 kLargestPreferencesFile = 64 * 1024;

// What is found at the preferences file's path, followed through symbolic links.
struct TFileAtPath {
  enum TKind {
    Missing,      // nothing there, not even a link: the file is made when written
    Regular,      // a regular file, or a link that ends at one (Target)
    NotRegular,   // a folder, a device, a pipe...: never read, never written
    LinkElsewhere,  // a link that ends at no regular file (a device, a folder, nothing)
  };
  TKind Kind = Missing;
  QString Target;  // the regular file the path ends at, for Regular
  QString Why;     // what it is, for NotRegular and LinkElsewhere
};

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

TFileAtPath Inspect(const QString& file) {
  TFileAtPath at;
  const QByteArray path = QFile::encodeName(file);
  struct stat own {};
  if (::lstat(path.constData(), &own) != 0) return at;  // Missing
  if (S_ISREG(own.st_mode)) {
    at.Kind = TFileAtPath::Regular;
    at.Target = file;
    return at;
  }
  if (!S_ISLNK(own.st_mode)) {
    at.Kind = TFileAtPath::NotRegular;
    at.Why = QString("is %1").arg(KindOf(own.st_mode));
    return at;
  }
  at.Kind = TFileAtPath::LinkElsewhere;
  struct stat end {};
  char resolved[PATH_MAX];
  if (::stat(path.constData(), &end) != 0 || ::realpath(path.constData(), resolved) == nullptr) {
    at.Why = QString("is a link that leads nowhere (%1)").arg(SystemError(errno));
    return at;
  }
  const QString target = QFile::decodeName(resolved);
  if (!S_ISREG(end.st_mode)) {
    at.Why = QString("is a link to %1, %2").arg(Quoted(target), KindOf(end.st_mode));
    return at;
  }
  at.Kind = TFileAtPath::Regular;
  at.Target = target;
  return at;
}

// The file's bytes, read without waiting (a pipe put in its place between the look and
// the read is refused, not waited on) and never more than the largest size.
bool ReadBytes(const QString& file, QByteArray& bytes, QString& why) {
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = QString("cannot be read: %1").arg(SystemError(errno));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    why = QString("cannot be read: %1").arg(SystemError(errno));
  } else if (!S_ISREG(st.st_mode)) {
    why = QString("is %1").arg(KindOf(st.st_mode));
    ok = false;
  } else if (st.st_size > kLargestPreferencesFile) {
    why = QString("is damaged (larger than %1 KiB, too large to be a preferences file)").arg(kLargestPreferencesFile / 1024);
    ok = false;
  }
  while (ok) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = QString("cannot be read: %1").arg(SystemError(errno));
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      bytes.append(buffer, n);
      if (bytes.size() > kLargestPreferencesFile) {
        why = QString("is damaged (larger than %1 KiB, too large to be a preferences file)")
                  .arg(kLargestPreferencesFile / 1024);
        ok = false;
      }
    }
  }
  ::close(fd);
  return ok;
}

// A value as QSettings writes it in an INI file: plain, or in double quotes, with
// backslash escapes; an unquoted ';' begins a comment. `list` tells that an unquoted
// comma made it a list of values.
QString Unescaped(const QString& text, bool& list) {
  QString out;
  bool quoted = false;
  list = false;
  qsizetype lastKept = -1;  // trailing spaces outside quotes are not the value's
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '"') {
      quoted = !quoted;
      lastKept = out.size() - 1;
      continue;
    }
    if (!quoted && c == ';') break;
    if (!quoted && c == ',') list = true;
    if (c == '\\' && i + 1 < text.size()) {
      const QChar e = text[++i];
      static const char kFrom[] = "abfnrtv\"'?\\;,=";
      static const char kTo[] = "\a\b\f\n\r\t\v\"'?\\;,=";
      const char* at = e.unicode() < 128 ? std::strchr(kFrom, e.toLatin1()) : nullptr;
      if (e == 'x') {
        uint code = 0;
        while (i + 1 < text.size() && text[i + 1].unicode() < 128 && isxdigit(text[i + 1].toLatin1()))
          code = code * 16 + QString(text[++i]).toUInt(nullptr, 16);
        out += QChar(static_cast<char16_t>(code));
      } else if (e >= '0' && e <= '7') {
        uint code = e.unicode() - '0';
        while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') code = code * 8 + (text[++i].unicode() - '0');
        out += QChar(static_cast<char16_t>(code));
      } else if (at) {
        out += QChar(kTo[at - kFrom]);
      } else {
        out += e;
      }
      lastKept = out.size() - 1;
      continue;
    }
    if (!quoted && out.isEmpty() && c.isSpace()) continue;
    out += c;
    if (quoted || !c.isSpace()) lastKept = out.size() - 1;
  }
  out.truncate(lastKept + 1);
  return out;
}

// `text` written so that QSettings (and Unescaped) read it back as it is.
QString Escaped(const QString& text) {
  QString out = "\"";
  bool hexFollows = false;  // a hexadecimal digit right after \x.. would join it
  for (const QChar c : text) {
    const bool hexDigit = c.unicode() < 128 && isxdigit(c.toLatin1());
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      hexFollows = false;
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7F || (hexFollows && hexDigit)) {
      out += QString("\\x%1").arg(c.unicode(), 0, 16);
      hexFollows = true;
    } else {
      out += c;
      hexFollows = false;
    }
  }
  return out + '"';
}

// One line of the file, as it stands, and the key it sets (empty for a comment, a
// blank line or a section's heading).
struct TLine {
  QString Text;
  QString Key;
  QString Value;
  bool General = true;  // in the top-level section, which QSettings names [General]
};

// The file's lines, or false with `why` when its text is not that of an INI file.
bool ParseLines(const QByteArray& bytes, QList<TLine>& lines, QString& why) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(bytes);
  if (utf8.hasError()) {
    why = "is damaged (holds bytes that are not UTF-8 text)";
    return false;
  }
  bool general = true;
  int number = 0;
  for (QString line : text.split('\n')) {
    ++number;
    if (line.endsWith('\r')) line.chop(1);
    for (const QChar c : line) {
      if ((c.unicode() < 0x20 && c != '\t') || c.unicode() == 0x7F) {
        why = QString("is damaged (a control character on line %1)").arg(number);
        return false;
      }
    }
    TLine parsed;
    parsed.Text = line;
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith('[')) {
      if (!trimmed.endsWith(']')) {
        why = QString("is damaged (line %1, %2, is an unfinished section heading)").arg(number).arg(Quoted(line));
        return false;
      }
      general = trimmed.compare("[General]", Qt::CaseInsensitive) == 0;
    } else if (!trimmed.isEmpty() && !trimmed.startsWith(';') && !trimmed.startsWith('#')) {
      const qsizetype equals = trimmed.indexOf('=');
      if (equals <= 0) {
        why = QString("is damaged (line %1, %2, is not a key = value line)").arg(number).arg(Quoted(line));
        return false;
      }
      parsed.Key = trimmed.left(equals).trimmed();
      parsed.Value = trimmed.mid(equals + 1);
    }
    parsed.General = general;
    lines << parsed;
  }
  // The text after the last line break is an empty last line, not a line of its own.
  if (!lines.isEmpty() && lines.last().Text.isEmpty()) lines.removeLast();
  return true;
}

// The value of `key` in the top-level section: the last line that sets it wins, as in
// QSettings. False when absent; `list` as in Unescaped.
bool Find(const QList<TLine>& lines, const QString& key, QString& value, bool& list) {
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    if (lines[i].General && lines[i].Key == key) {
      value = Unescaped(lines[i].Value, list);
      return true;
    }
  }
  return false;
}

// Reads an optional whole number within lo..hi; a value of another kind leaves
// `value` as it is and adds a problem.
template <typename TValue>
void ReadNumber(const QList<TLine>& lines, const char* key, int lo, int hi, TValue& value, QStringList& problems) {
  QString text;
  bool list = false;
  if (!Find(lines, key, text, list)) return;
  bool ok = false;
  const int number = text.trimmed().toInt(&ok);
  if (list || !ok || number < lo || number > hi) {
    problems << QString("%1 = %2 is not a whole number from %3 to %4; the default is used")
                    .arg(key, Quoted(text))
                    .arg(lo)
                    .arg(hi);
    return;
  }
  value = number;
}

// Reads an optional file name; a list in its place leaves `value` as it is and adds a
// problem saying what happens `instead`.
void ReadFileName(const QList<TLine>& lines, const char* key, const char* instead, QString& value, QStringList& problems) {
  QString text;
  bool list = false;
  if (!Find(lines, key, text, list)) return;
  if (list) {
    problems << QString("%1 = %2 is a list, not a file name; %3").arg(key, Quoted(text), instead);
  } else {
    value = text;
  }
}

void ReadFlag(const QList<TLine>& lines, const char* key, bool& value, QStringList& problems) {
  QString text;
  bool list = false;
  if (!Find(lines, key, text, list)) return;
  const QString word = text.trimmed().toLower();
  if (!list && (word == "true" || word == "1")) {
    value = true;
  } else if (!list && (word == "false" || word == "0")) {
    value = false;
  } else {
    problems << QString("%1 = %2 is neither true nor false; the default is used").arg(key, Quoted(text));
  }
}

// The file as found and read: whether it may be written, and how.
struct TLoaded {
  TFileAtPath At;
  bool Parsed = false;  // a regular file whose text is an INI file's (maybe with bad values)
  QList<TLine> Lines;
  QString Why;  // why the whole file could not be read, for one that was not Parsed
  TPreferencesRead Read;
};

QString BackupOf(const QString& target) { return target + ".bak"; }

TLoaded Load(const QString& file) {
  TLoaded loaded;
  loaded.At = Inspect(file);
  QStringList& problems = loaded.Read.Problems;
  switch (loaded.At.Kind) {
    case TFileAtPath::Missing:
      loaded.Parsed = true;
      return loaded;
    case TFileAtPath::NotRegular:
    case TFileAtPath::LinkElsewhere:
      loaded.Why = loaded.At.Why;
      problems << QString("the preferences file %1 %2: it is not read, and never written; the defaults are used")
                      .arg(Quoted(file), loaded.At.Why);
      return loaded;
    case TFileAtPath::Regular:
      break;
  }
  QByteArray bytes;
  QString why;
  if (!ReadBytes(loaded.At.Target, bytes, why) || !ParseLines(bytes, loaded.Lines, why)) {
    loaded.Lines.clear();
    loaded.Why = why;
    problems << QString("the preferences file %1 %2; the defaults are used, and it is left as it is until "
                        "Preferences are saved with OK, which keeps it as %3")
                    .arg(Quoted(file), why, Quoted(QFileInfo(BackupOf(loaded.At.Target)).fileName()));
    return loaded;
  }
  loaded.Parsed = true;
  TPreferences& v = loaded.Read.Values;
  ReadNumber(loaded.Lines, "volume", 0, 100, v.Volume, problems);
  ReadNumber(loaded.Lines, "sessionVolume", 0, 100, v.SessionVolume, problems);
  ReadNumber(loaded.Lines, "timerMinutes", 0, kMaxTimerMinutes, v.TimerMinutes, problems);
  ReadNumber(loaded.Lines, "fadeSeconds", 0, kMaxFadeSeconds, v.FadeSeconds, problems);
  ReadFlag(loaded.Lines, "quitAtEnd", v.QuitAtEnd, problems);
  ReadFlag(loaded.Lines, "fullScreen", v.FullScreen, problems);
  ReadFileName(loaded.Lines, "preset", "the built-in tone is used", v.Preset, problems);
  ReadFileName(loaded.Lines, "session", "no session is chosen", v.Session, problems);
  QString recent;
  bool list = false;
  if (Find(loaded.Lines, "recentSessions", recent, list)) {
    // One file name a line, in one quoted value.
    if (list) {
      problems << QString("recentSessions = %1 is not one quoted value; no recent sessions are offered").arg(Quoted(recent));
    } else {
      for (const QString& name : recent.split('\n', Qt::SkipEmptyParts))
        if (v.RecentSessions.size() < kRecentSessionsKept) v.RecentSessions << name;
    }
  }
  ReadFlag(loaded.Lines, "warningAccepted", v.WarningAccepted, problems);
  ReadFlag(loaded.Lines, "reducedFlashing", v.ReducedFlashing, problems);
  ReadFlag(loaded.Lines, "keepScreenOn", v.KeepScreenOn, problems);
  return loaded;
}

// A key and its value as written, or no value to remove the key.
struct TSetting {
  const char* Key;
  std::optional<QString> Value;
};

// `lines` with each of `settings` set: a key the top-level section has keeps its line's
// place (later lines setting it again are dropped), a new key follows the section's
// last key. Comments, blank lines, other keys and other sections stay as they are.
QList<TLine> WithSettings(QList<TLine> lines, const std::vector<TSetting>& settings) {
  if (lines.isEmpty()) lines << TLine{"[General]", {}, {}, true};
  for (const TSetting& setting : settings) {
    const QString key = setting.Key;
    const QString text = setting.Value ? key + "=" + *setting.Value : QString();
    bool placed = !setting.Value;
    for (qsizetype i = 0; i < lines.size();) {
      if (lines[i].General && lines[i].Key == key) {
        if (!placed) {
          lines[i] = TLine{text, key, *setting.Value, true};
          placed = true;
          ++i;
        } else {
          lines.removeAt(i);
        }
      } else {
        ++i;
      }
    }
    if (placed) continue;
    // After the top-level section's last key or heading; at the top when it has none.
    qsizetype after = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QString trimmed = lines[i].Text.trimmed();
      if (lines[i].General && (!lines[i].Key.isEmpty() || trimmed.compare("[General]", Qt::CaseInsensitive) == 0))
        after = i;
    }
    lines.insert(after + 1, TLine{text, key, *setting.Value, true});
  }
  return lines;
}

bool Fail(QString* error, const QString& why) {
  if (error) *error = why;
  return false;
}

// Writes `lines` to `at` by way of a new file renamed over it, so that the file is
// either as it was or complete. `backup`: the old file is first kept beside it as
// FILE.bak.
bool Save(const QString& file, const TFileAtPath& at, const QList<TLine>& lines, bool backup, QString* error) {
  const QString target = at.Kind == TFileAtPath::Regular ? at.Target : file;
  const QString folder = QFileInfo(target).absolutePath();
  if (!QDir().mkpath(folder)) return Fail(error, QString("the folder %1 cannot be made").arg(Quoted(folder)));
  QByteArray text;
  for (const TLine& line : lines) text += line.Text.toUtf8() + '\n';
  QSaveFile out(target);
  // Never written in place: a file that cannot be replaced whole is not written.
  out.setDirectWriteFallback(false);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
    return Fail(error, QString("the preferences file %1 cannot be written: %2").arg(Quoted(file), out.errorString()));
  const QString kept = BackupOf(target);
  const QByteArray from = QFile::encodeName(target), to = QFile::encodeName(kept);
  if (backup && ::rename(from.constData(), to.constData()) != 0) {
    const QString why = SystemError(errno);
    out.cancelWriting();
    return Fail(error, QString("the preferences file %1 cannot be kept as %2: %3").arg(Quoted(file), Quoted(kept), why));
  }
  if (!out.commit()) {
    if (backup) ::rename(to.constData(), from.constData());
    return Fail(error, QString("the preferences file %1 cannot be written: %2").arg(Quoted(file), out.errorString()));
  }
  return true;
}

// Why `loaded` may not be written over, or empty when it may.
QString NotWritable(const QString& file, const TLoaded& loaded) {
  if (loaded.At.Kind == TFileAtPath::NotRegular || loaded.At.Kind == TFileAtPath::LinkElsewhere)
    return QString("the preferences file %1 cannot be written: it %2, and only a regular file is ever written")
        .arg(Quoted(file), loaded.At.Why);
  return {};
}

}  // namespace

QString DefaultPreferencesFile() {
  // Where QSettings keeps an application's native settings on this system (the INI
  // format the file is read and written in), worked out without a QSettings object:
  // its constructor reads the file, and would wait for ever on a pipe put there.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Somnivex/Somnivex.conf";
}

TPreferencesRead ReadPreferences(const QString& file) { return Load(file).Read; }

bool WritePreferences(const TPreferences& values, const QString& file, QString* error) {
  const TLoaded loaded = Load(file);
  if (const QString why = NotWritable(file, loaded); !why.isEmpty()) return Fail(error, why);
  auto flag = [](bool on) { return QString(on ? "true" : "false"); };
  const std::vector<TSetting> settings = {
      {"volume", values.Volume ? std::optional<QString>(QString::number(*values.Volume)) : std::nullopt},
      {"sessionVolume", values.SessionVolume ? std::optional<QString>(QString::number(*values.SessionVolume)) : std::nullopt},
      {"timerMinutes", QString::number(values.TimerMinutes)},
      {"fadeSeconds", QString::number(values.FadeSeconds)},
      {"quitAtEnd", flag(values.QuitAtEnd)},
      {"fullScreen", flag(values.FullScreen)},
      {"preset", Escaped(values.Preset)},
      {"session", Escaped(values.Session)},
      {"recentSessions", values.RecentSessions.isEmpty() ? std::nullopt
                                                          : std::optional<QString>(Escaped(values.RecentSessions.join('\n')))},
      {"warningAccepted", flag(values.WarningAccepted)},
      {"reducedFlashing", flag(values.ReducedFlashing)},
      {"keepScreenOn", flag(values.KeepScreenOn)},
  };
  // A file that read cleanly keeps its comments and order; one that did not is kept
  // as FILE.bak, and a new one takes its place.
  const bool clean = loaded.Parsed && loaded.Read.Problems.isEmpty();
  const bool backup = !clean && loaded.At.Kind == TFileAtPath::Regular;
  return Save(file, loaded.At, WithSettings(clean ? loaded.Lines : QList<TLine>{}, settings), backup, error);
}

namespace {

// Writes `settings` over a file that reads cleanly, or none.
bool WriteSome(const std::vector<TSetting>& settings, const QString& file, QString* error) {
  const TLoaded loaded = Load(file);
  if (const QString why = NotWritable(file, loaded); !why.isEmpty()) return Fail(error, why);
  // A file that did not read cleanly is left for the user to mend, or to replace with
  // OK in Preferences: the answer would be written over what could not be read.
  const QString left = "and is left as it is until Preferences are saved with OK";
  if (!loaded.Parsed)
    return Fail(error, QString("the preferences file %1 cannot be written: it %2, %3").arg(Quoted(file), loaded.Why, left));
  if (!loaded.Read.Problems.isEmpty()) {
    return Fail(error, QString("the preferences file %1 cannot be written: it has a value that cannot be used (%2), %3")
                           .arg(Quoted(file), loaded.Read.Problems[0].section("; ", 0, 0), left));
  }
  return Save(file, loaded.At, WithSettings(loaded.Lines, settings), false, error);
}

}  // namespace

bool WriteFlashingChoice(bool reduced, const QString& file, QString* error) {
  return WriteSome({{"warningAccepted", QString("true")}, {"reducedFlashing", QString(reduced ? "true" : "false")}}, file,
                   error);
}

bool WriteSessionChoice(const QString& session, const QStringList& recent, const QString& file, QString* error) {
  return WriteSome({{"session", Escaped(session)},
                    {"recentSessions", recent.isEmpty() ? std::nullopt : std::optional<QString>(Escaped(recent.join('\n')))}},
                   file, error);
}
