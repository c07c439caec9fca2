/*
 * Sends each notification as an asynchronous Notify call and remembers the id that comes back, so
 * that the next one of its kind can replace it. The fallback runs before show() returns when there
 * is no bus, and from the reply handler when the call fails.
 */
#include "FreedesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace meterline {

FreedesktopNotifier::FreedesktopNotifier(const QDBusConnection &bus, QString appId, QObject *parent)
    : QObject(parent), m_bus(bus), m_appId(std::move(appId))
{}

void FreedesktopNotifier::show(const Notification &notification, const Fallback &fallback)
{
    if (!m_bus.isConnected()) {
        if (fallback)
            fallback(notification);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // An id of 0 asks for a new notification. If the service answered 12 for the last weekly one,
    // the next weekly one sends 12 and takes its place.
    const auto shown = m_shown.find(notification.kind);
    const uint replaces = shown == m_shown.end() ? 0 : shown->second;
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), m_appId},
        // The urgency travels as a byte.
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notification.urgency))},
    };
    // The empty list means no action buttons; -1 leaves the display time to the service.
    call << QStringLiteral("Meterline") << replaces << m_appId << notification.title << notification.body
         << QStringList() << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Notification and fallback are captured by value, since the caller's references may be gone
    // when the reply arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, notification, fallback] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            // No service on the bus (nothing activates one), or one that failed.
            if (fallback)
                fallback(notification);
            return;
        }
        m_shown[notification.kind] = reply.value();
    });
}

} // namespace meterline
