/*
 * Plays the portal's inhibit service and the screen saver on a bus connection by answering raw
 * method calls instead of exporting typed objects. Calls arrive in handleMessage, which matches
 * path, member and argument count, updates the held requests or cookies, notes an event and
 * replies. The caller's bus name is stored with each hold and watched, so when that name leaves
 * the bus, Gone drops what it still held.
 */
#include "StandInServices.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace {

const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kScreenSaverPath = "/org/freedesktop/ScreenSaver";

}  // namespace

TStandInServices::TStandInServices(QDBusConnection bus, bool portal, bool screenSaver)
    : FBus(std::move(bus)), FWatcher(new QDBusServiceWatcher(this)) {
  FWatcher->setConnection(FBus);
  FWatcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  connect(FWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &TStandInServices::Gone);
  if (portal) {
    // SubPath also routes calls on paths below the portal's object here, which Close on a request
    // path relies on. The object is registered before the name, so whoever sees the name finds it
    // answering. After a failure the && chain skips the remaining registrations and FOk stays
    // false.
    FOk = FOk && FBus.registerVirtualObject(kPortalPath, this, QDBusConnection::SubPath) &&
          FBus.registerService("org.freedesktop.portal.Desktop");
  }
  if (screenSaver) {
    FOk = FOk && FBus.registerVirtualObject(kScreenSaverPath, this) && FBus.registerService("org.freedesktop.ScreenSaver");
  }
}

TStandInServices::~TStandInServices() {
  FBus.unregisterObject(kPortalPath, QDBusConnection::UnregisterTree);
  FBus.unregisterObject(kScreenSaverPath);
}

uint32_t TStandInServices::PortalHeld() const {
  uint32_t flags = 0;
  // Recomputed from all requests because they may share bits: flags 12 and 8 give 12, and closing
  // the 12 leaves 8.
  for (const auto& [path, held] : FRequests) flags |= held.Flags;
  return flags;
}

void TStandInServices::Note(const QString& line) {
  FEvents << line;
  if (Event) Event(line);
}

void TStandInServices::Watch(const QString& owner) {
  if (!FWatcher->watchedServices().contains(owner)) FWatcher->addWatchedService(owner);
}

void TStandInServices::Gone(const QString& owner) {
  for (auto it = FRequests.begin(); it != FRequests.end();) {
    if (it->second.Owner == owner) {
      // Noted before the erase, which invalidates the entry; erase then hands back the next one.
      Note(QString("dropped %1").arg(it->second.Flags));
      it = FRequests.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = FCookies.begin(); it != FCookies.end();) {
    if (it->second == owner) {
      Note(QString("dropped-cookie %1").arg(it->first));
      it = FCookies.erase(it);
    } else {
      ++it;
    }
  }
  FWatcher->removeWatchedService(owner);
}

QString TStandInServices::introspect(const QString&) const { return {}; }

bool TStandInServices::handleMessage(const QDBusMessage& m, const QDBusConnection& connection) {
  const QString path = m.path();
  const QString member = m.member();
  const QVariantList args = m.arguments();
  if (path == kPortalPath && m.interface() == "org.freedesktop.portal.Inhibit" && member == "Inhibit" &&
      args.size() == 3) {
    const QString window = args[0].toString();
    const uint32_t flags = args[1].toUInt();
    const QVariantMap options = qdbus_cast<QVariantMap>(args[2]);
    // Builds the request path from the caller's unique name: ":1.42" becomes "1_42", so token "t"
    // gives ".../request/1_42/t". A repeated token from the same caller replaces the earlier
    // entry.
    QString sender = m.service().mid(1).replace('.', '_');
    const QString request = QString("%1/request/%2/%3").arg(kPortalPath, sender, options.value("handle_token").toString());
    FRequests[request] = THeld{m.service(), flags};
    Watch(m.service());
    Note(QString("inhibit %1 %2 %3").arg(flags).arg(window.isEmpty() ? "-" : window, options.value("reason").toString()));
    connection.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    return true;
  }
  if (path.startsWith(QString(kPortalPath) + "/request/") && m.interface() == "org.freedesktop.portal.Request" &&
      member == "Close") {
    // Closing an unknown or already closed request notes nothing but still gets an empty reply.
    const auto it = FRequests.find(path);
    if (it != FRequests.end()) {
      Note(QString("close %1").arg(it->second.Flags));
      FRequests.erase(it);
    }
    connection.send(m.createReply());
    return true;
  }
  if (path == kScreenSaverPath && member == "Inhibit" && args.size() == 2) {
    const uint32_t cookie = FNextCookie++;
    FCookies[cookie] = m.service();
    Watch(m.service());
    Note(QString("screensaver-inhibit %1").arg(cookie));
    connection.send(m.createReply(QVariant::fromValue(cookie)));
    return true;
  }
  if (path == kScreenSaverPath && member == "UnInhibit" && args.size() == 1) {
    const uint32_t cookie = args[0].toUInt();
    // erase returns the number removed, so an unknown cookie leaves no event.
    if (FCookies.erase(cookie)) Note(QString("uninhibit %1").arg(cookie));
    connection.send(m.createReply());
    return true;
  }
  connection.send(m.createErrorReply(QDBusError::UnknownMethod, "the stand-in does not know " + member));
  return true;
}
