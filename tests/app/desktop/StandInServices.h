#pragma once

// Stand-ins for the desktop's services on a private bus: the XDG desktop portal's
// Inhibit (org.freedesktop.portal.Desktop) and the screen saver service
// (org.freedesktop.ScreenSaver). Each keeps what is held and writes one line per
// event: "inhibit FLAGS WINDOW REASON", "close FLAGS", "screensaver-inhibit COOKIE",
// "uninhibit COOKIE", and "dropped FLAGS" / "dropped-cookie COOKIE" for what a caller
// held when its connection closed (watched through NameOwnerChanged).

#include <functional>
#include <map>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>

class QDBusServiceWatcher;

class TStandInServices final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  // Takes the names on `bus`: the portal's when `portal`, the screen saver's when
  // `screenSaver`. Ok() says whether all it was asked to take could be had.
  TStandInServices(QDBusConnection bus, bool portal, bool screenSaver);
  ~TStandInServices() override;
  bool Ok() const { return FOk; }

  // Every event so far, and a call for each as it comes.
  const QStringList& Events() const { return FEvents; }
  std::function<void(const QString&)> Event;
  // The portal's flags held now, or'ed together over all requests; and the screen
  // saver's cookies held now.
  uint32_t PortalHeld() const;
  int ScreenSaverHeld() const { return static_cast<int>(FCookies.size()); }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  struct THeld {
    QString Owner;
    uint32_t Flags = 0;
  };
  void Note(const QString& line);
  void Watch(const QString& owner);
  void Gone(const QString& owner);

  QDBusConnection FBus;
  bool FOk = true;
  QStringList FEvents;
  std::map<QString, THeld> FRequests;  // by request path
  std::map<uint32_t, QString> FCookies;  // the owner of each cookie
  uint32_t FNextCookie = 1;
  QDBusServiceWatcher* FWatcher;
};
