#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QObject>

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
class TrayHostWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `x11`: the X connection Qt uses, or null where there is none (Wayland): then
    // only a StatusNotifierItem host counts.
    TrayHostWatch(const QDBusConnection &session, xcb_connection_t *x11, QObject *parent = nullptr);
    ~TrayHostWatch() override;

    // Whether a StatusNotifierItem host or an XEmbed tray is there now.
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
    void found();

    QDBusConnection m_session;
    xcb_connection_t *m_x11 = nullptr;
    std::uint32_t m_trayAtom = 0;
    std::uint32_t m_managerAtom = 0;
    std::uint32_t m_root = 0;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    bool m_filtering = false;
    bool m_found = false;
};

} // namespace meterline
