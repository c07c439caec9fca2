#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>

class QDBusServiceWatcher;
struct xcb_connection_t;

namespace meterline {

// Tells when the desktop has a tray to show the icon in. Qt looks for a
// StatusNotifierItem host once, when the first tray icon is made, and keeps what it
// found: on X11 an icon made while no host exists stays an XEmbed icon, and on Wayland
// (no XEmbed) it never shows at all, whatever host starts later. So the icon is made
// once a host is there: a StatusNotifierWatcher that reports a registered host, or on
// X11 an XEmbed tray, whichever comes first. Waits on D-Bus and X events, never by
// polling.
//
// An XEmbed tray is not taken at once while a StatusNotifierItem host may still come: a
// panel that offers both (MATE's notification area) sets up its XEmbed tray first and
// registers its host a moment later. So an XEmbed tray counts at once only where no
// watcher is on the bus and the tray was there before the app; otherwise the app waits
// up to `hostGrace` for a host, takes the host the moment it registers, and the XEmbed
// tray once the time is up.
class TrayHostWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `x11`: the X connection Qt uses, or null where there is none (Wayland): then
    // only a StatusNotifierItem host counts.
    TrayHostWatch(const QDBusConnection &session, xcb_connection_t *x11,
                  std::chrono::milliseconds hostGrace = defaultHostGrace, QObject *parent = nullptr);
    ~TrayHostWatch() override;

    // Long enough for a panel's host to follow its XEmbed tray on a loaded machine;
    // short beside a login.
    static constexpr std::chrono::milliseconds defaultHostGrace{2500};

    // Whether the icon can be made now: a StatusNotifierItem host is registered, or an
    // XEmbed tray is there with no watcher on the bus.
    bool hostAvailable();
    // Starts watching; `available` follows once a host appears.
    void start();

    static bool statusNotifierHostRegistered(const QDBusConnection &session);

Q_SIGNALS:
    void available();

protected:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private Q_SLOTS:
    void askWatcher();

private:
    bool xembedTrayPresent();
    bool watcherOnBus() const;
    // An XEmbed tray is there: it is taken once the grace is over, unless a host comes first.
    void xembedTrayFound();
    void found();

    QDBusConnection m_session;
    xcb_connection_t *m_x11 = nullptr;
    std::uint32_t m_trayAtom = 0;
    std::uint32_t m_managerAtom = 0;
    std::uint32_t m_root = 0;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    QTimer m_grace;
    bool m_filtering = false;
    bool m_found = false;
};

} // namespace meterline
