/*
 * Holds two independent requests, one for the screen and one for suspending, and moves each from
 * wyNone through wyAsking to wyPortal or wyScreenSaver and back. SetHeld records the wish in
 * Wanted and starts a call; the answer comes later through the event loop and is checked against
 * Wanted, so a request given back in the meantime is undone once its handle or cookie is known.
 * The X screen saver is switched directly, beside the D-Bus calls.
 */
#include "desktop/IdleInhibitor.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#if SOMNIVEX_XSS
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace {

const char* const kPortal = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kScreenSaver = "org.freedesktop.ScreenSaver";
const char* const kScreenSaverPath = "/org/freedesktop/ScreenSaver";

}  // namespace

TDesktopInhibitor::TDesktopInhibitor(QDBusConnection bus, bool useX11, QObject* parent)
    : QObject(parent), FBus(std::move(bus)), FUseX11(useX11) {}

TDesktopInhibitor::~TDesktopInhibitor() {
  SetHeld(ihIdle, false);
  SetHeld(ihSuspend, false);
#if SOMNIVEX_XSS
  if (FDisplay) XCloseDisplay(static_cast<Display*>(FDisplay));
#endif
}

void TDesktopInhibitor::SetHeld(TWhat what, bool held, const QString& reason) {
  TRequest& r = Of(what);
  if (r.Wanted == held) return;
  r.Wanted = held;
  // Comes before the checks on the bus, so the X screen saver is suspended even without a session
  // bus.
  if (what == ihIdle) SuspendX(held);
  if (!held) {
    GiveBack(what);
    return;
  }
  // A request still unanswered is kept when the answer comes.
  if (r.Way != wyNone || !FBus.isConnected()) return;
  AskPortal(what, reason);
}

void TDesktopInhibitor::AskPortal(TWhat what, const QString& reason) {
  TRequest& r = Of(what);
  r.Way = wyAsking;
  QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, "org.freedesktop.portal.Inhibit", "Inhibit");
  QVariantMap options;
  options["reason"] = reason;
  // The flag and a counter keep the tokens apart: the screen's first two requests are
  // "somnivex8_1" and "somnivex8_2", the first for suspending "somnivex4_1".
  options["handle_token"] = QString("somnivex%1_%2").arg(static_cast<uint32_t>(what)).arg(++r.Token);
  call << (WindowHandle ? WindowHandle() : QString()) << static_cast<uint32_t>(what) << options;
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, what, reason](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *w;
    TRequest& r = Of(what);
    if (reply.isError()) {
      // No portal: the screen's request goes to the screen saver service; the
      // computer's has nowhere else to go.
      r.Way = wyNone;
      if (what == ihIdle && r.Wanted) {
        AskScreenSaver(reason);
      } else {
        emit WayChanged();
      }
      return;
    }
    r.Handle = reply.value().path();
    r.Way = wyPortal;
    // Given back while the portal answered.
    if (!r.Wanted) GiveBack(what);
    emit WayChanged();
  });
}

void TDesktopInhibitor::AskScreenSaver(const QString& reason) {
  // Marked as asking again, so that SetHeld starts no second request before this answer.
  FIdle.Way = wyAsking;
  QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit");
  call << QCoreApplication::applicationName() << reason;
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint32_t> reply = *w;
    if (reply.isError()) {
      FIdle.Way = wyNone;
    } else {
      // Stored before GiveBack can run, which sends it back to name the request.
      FIdle.Cookie = reply.value();
      FIdle.Way = wyScreenSaver;
      if (!FIdle.Wanted) GiveBack(ihIdle);
    }
    // After a give-back just above, this is the second WayChanged in a row; both find wyNone.
    emit WayChanged();
  });
}

void TDesktopInhibitor::GiveBack(TWhat what) {
  TRequest& r = Of(what);
  if (r.Way == wyPortal) {
    FBus.call(QDBusMessage::createMethodCall(kPortal, r.Handle, "org.freedesktop.portal.Request", "Close"),
              QDBus::NoBlock);
  } else if (r.Way == wyScreenSaver) {
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit");
    call << r.Cookie;
    FBus.call(call, QDBus::NoBlock);
  } else {
    return;  // nothing held, or the answer is still to come
  }
  r.Way = wyNone;
  r.Handle.clear();
  emit WayChanged();
}

void TDesktopInhibitor::SuspendX(bool suspend) {
#if SOMNIVEX_XSS
  // The X server counts suspensions for each client, so a repeated one would need as many
  // releases; FXSuspended keeps them paired.
  if (!FUseX11 || FXFailed || FXSuspended == suspend) return;
  if (!FDisplay) {
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0;
    if (!display || !XScreenSaverQueryExtension(display, &event, &error)) {
      if (display) XCloseDisplay(display);
      FXFailed = true;
      return;
    }
    FDisplay = display;
  }
  auto* display = static_cast<Display*>(FDisplay);
  XScreenSaverSuspend(display, suspend ? True : False);
  // Xlib buffers requests and nothing else uses this connection, so without the flush the change
  // could stay unsent.
  XFlush(display);
  FXSuspended = suspend;
#else
  (void)suspend;
  (void)FUseX11;
#endif
}
