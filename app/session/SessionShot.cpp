// somnivex-session-shot: draws the Session window showing a session at a time into a
// PNG file, as the help's picture of it is made (scripts/session-screenshot.sh).
//
//   somnivex-session-shot SESSION TIME OUT.png [WIDTHxHEIGHT]
//
// TIME is S, M:SS or H:MM:SS; the size defaults to 800x500. Best run on Qt's
// offscreen platform, where no window shows.

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QRegularExpression>

#include "SessionFile.h"
#include "desktop/Desktop.h"
#include "session/SessionWindow.h"

namespace {

int Fail(const QString& message, int code) {
  std::fprintf(stderr, "somnivex-session-shot: %s\n", qPrintable(message));
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 3 || args.size() > 4)
    return Fail("usage: somnivex-session-shot SESSION TIME OUT.png [WIDTHxHEIGHT]", 2);
  SubstituteMissingFonts();

  double seconds = 0;
  if (!ParseSessionTime(args[1].toStdString(), seconds))
    return Fail("TIME must be S, M:SS or H:MM:SS, not '" + args[1] + "'", 2);
  int width = 800, height = 500;
  if (args.size() == 4) {
    const QRegularExpressionMatch size = QRegularExpression("^(\\d{3,4})x(\\d{3,4})$").match(args[3]);
    if (!size.hasMatch()) return Fail("the size must be WIDTHxHEIGHT in pixels (100 to 9999), not '" + args[3] + "'", 2);
    width = size.captured(1).toInt();
    height = size.captured(2).toInt();
  }

  auto session = std::make_shared<TSession>();
  const TSessionProblems problems = ReadSessionFile(args[0].toStdString(), *session);
  for (const std::string& message : problems.Messages) std::fprintf(stderr, "%s\n", message.c_str());
  if (!problems.Ok()) return 2;
  if (seconds > session->Length)
    return Fail("TIME " + args[1] + " is past the session's end, " +
                    QString::fromStdString(FormatSessionTime(session->Length)),
                2);

  TSessionWindow window;
  window.SetSession(session, args[0]);
  window.SetPosition(seconds);
  window.resize(width, height);
  window.show();
  QApplication::processEvents();
  const QImage shot = window.grab().toImage();
  if (!shot.save(args[2], "PNG")) return Fail("cannot write '" + args[2] + "'", 1);
  return 0;
}
