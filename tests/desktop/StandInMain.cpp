// somnivex-standin-services: the stand-in portal and screen saver service on the
// session bus of DBUS_SESSION_BUS_ADDRESS, for the desktop tier. Writes one line per
// event to stdout (see StandInServices.h) and "ready" once it holds its names.
//   somnivex-standin-services [--no-portal] [--no-screensaver]

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>

#include "StandInServices.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  TStandInServices services(QDBusConnection::sessionBus(), !args.contains("--no-portal"),
                            !args.contains("--no-screensaver"));
  if (!services.Ok()) {
    std::fprintf(stderr, "somnivex-standin-services: the names cannot be had on the session bus\n");
    return 1;
  }
  services.Event = [](const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
  };
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
