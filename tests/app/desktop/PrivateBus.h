#pragma once

// A dbus-daemon of the test's own: a session bus that no service is started on,
// ended with the object.

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TPrivateBus {
 public:
  TPrivateBus() {
    const QString config = FDir.filePath("bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(FDir.path())
                   .toUtf8());
    file.close();
    FDaemon.start("dbus-daemon", {"--nofork", "--print-address", "--config-file=" + config});
    if (!FDaemon.waitForStarted(5000)) return;
    while (!FDaemon.canReadLine() && FDaemon.waitForReadyRead(5000)) {
    }
    FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
  }
  ~TPrivateBus() {
    for (const QString& name : FNames) QDBusConnection::disconnectFromBus(name);
    FDaemon.kill();
    FDaemon.waitForFinished(5000);
  }
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  // The bus's address, empty when it did not start.
  const QString& Address() const { return FAddress; }
  // A new connection to the bus, named `name` in this process.
  QDBusConnection Connect(const QString& name) {
    FNames << name;
    return QDBusConnection::connectToBus(FAddress, name);
  }

 private:
  QTemporaryDir FDir;
  QProcess FDaemon;
  QString FAddress;
  QStringList FNames;
};
