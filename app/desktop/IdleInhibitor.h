#pragma once

// Asks the desktop not to blank, dim or lock the screen (while a pattern runs) and
// not to suspend the computer (while a sound plays), and gives the requests back.
//
// Each request goes first to the XDG desktop portal (org.freedesktop.portal.Inhibit,
// which GNOME, KDE and wlroots desktops answer); the screen's request goes to
// org.freedesktop.ScreenSaver where no portal answers. On X11 the screen's request
// also suspends the X screen saver itself (MIT-SCREEN-SAVER), for window managers
// with neither service. Nothing outlives the process: the portal and the screen
// saver service drop what a connection asked for when it closes, and the X server
// ends a suspension with the client's connection.
//
// The calls are asynchronous: nothing waits on a slow or absent service. Without a
// session bus the D-Bus part does nothing, and nothing is printed.

#include <cstdint>
#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QString>

class TDesktopInhibitor final : public QObject {
  Q_OBJECT

 public:
  // What may be held: the portal's flags for them.
  enum TWhat : uint32_t { ihSuspend = 4, ihIdle = 8 };
  // Where a request stands.
  enum TWay { wyNone, wyAsking, wyPortal, wyScreenSaver };

  // Asks on `bus` (the session bus in the program). `useX11`: the X screen saver is
  // suspended too while the screen is held, when the program runs on X11.
  explicit TDesktopInhibitor(QDBusConnection bus, bool useX11, QObject* parent = nullptr);
  // Gives back whatever is held.
  ~TDesktopInhibitor() override;

  // The portal's identifier of the window that asks ("x11:1a00003"), read when a
  // request is made; unset or empty for none.
  std::function<QString()> WindowHandle;

  // Holds or gives back `what`; `reason` is shown by desktops that list requests.
  // Holding what is held, or giving back what is not, does nothing.
  void SetHeld(TWhat what, bool held, const QString& reason = {});
  bool Held(TWhat what) const { return Of(what).Wanted; }
  // How `what` is held now: asked and not yet answered, by the portal, by the screen
  // saver service, or not at all (given back, or no service answered).
  TWay Way(TWhat what) const { return Of(what).Way; }
  // Whether the X screen saver is suspended by this object now.
  bool XSuspended() const { return FXSuspended; }

 signals:
  // A request's way has changed (an answer came, or it was given back).
  void WayChanged();

 private:
  struct TRequest {
    bool Wanted = false;
    TWay Way = wyNone;
    QString Handle;       // the portal's request object
    uint32_t Cookie = 0;  // the screen saver service's
    int Token = 0;        // counts the portal's requests, for their handle tokens
  };
  TRequest& Of(TWhat what) { return what == ihIdle ? FIdle : FSuspend; }
  const TRequest& Of(TWhat what) const { return what == ihIdle ? FIdle : FSuspend; }
  void AskPortal(TWhat what, const QString& reason);
  void AskScreenSaver(const QString& reason);
  void GiveBack(TWhat what);
  void SuspendX(bool suspend);

  QDBusConnection FBus;
  bool FUseX11;
  TRequest FIdle;
  TRequest FSuspend;
  bool FXSuspended = false;
  void* FDisplay = nullptr;  // the X connection of the suspension, opened when first needed
  bool FXFailed = false;     // no X connection or no MIT-SCREEN-SAVER: not tried again
};
