/*
 * Turns logind's sleep signal on the given bus into woke(): the constructor subscribes once, and
 * the slot passes on just the announcements that sleep has ended.
 */
#include "LogindWakeWatcher.h"

namespace meterline {

LogindWakeWatcher::LogindWakeWatcher(const QDBusConnection &bus, QObject *parent) : WakeWatcher(parent)
{
    if (!bus.isConnected())
        return;
    // connect() is not const, so it is called on a copy, which refers to the same underlying
    // connection.
    QDBusConnection connection(bus);
    m_watching = connection.connect(QStringLiteral("org.freedesktop.login1"),
                                    QStringLiteral("/org/freedesktop/login1"),
                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                    QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void LogindWakeWatcher::prepareForSleep(bool starting)
{
    // The same signal announces going to sleep (true) and having woken (false).
    if (!starting)
        Q_EMIT woke();
}

} // namespace meterline
