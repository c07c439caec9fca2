#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QObject>

#include <map>

namespace meterline {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), shown under the app's name and
// desktop entry. Calls never wait for the service; when it is missing or answers with
// an error, the fallback gets the notification instead.
class FreedesktopNotifier : public QObject, public Notifier {
    Q_OBJECT
public:
    // `appId`: the desktop entry's name without ".desktop", which is also its icon's.
    FreedesktopNotifier(const QDBusConnection &bus, QString appId, QObject *parent = nullptr);

    void show(const Notification &notification, const Fallback &fallback) override;

private:
    QDBusConnection m_bus;
    QString m_appId;
    // The id the service gave each kind's latest notification: the next one of that
    // kind replaces it instead of stacking up beside it.
    std::map<NotificationKind, uint> m_shown;
};

} // namespace meterline
