/*
 * Plays a tray host's watcher on a test's bus from a thread of its own. The calls that touch the
 * object run their work in that thread and block until it is done, so they must come from another
 * thread or they would deadlock.
 */
#include "FakeWatcher.h"

#include <QDBusConnectionInterface>

namespace meterline::fakes {

FakeWatcher::FakeWatcher(bool withHost) : hostRegistered(withHost)
{
    m_thread.start();
    moveToThread(&m_thread);
}

FakeWatcher::~FakeWatcher()
{
    // Children made in the thread go with it.
    QMetaObject::invokeMethod(
        this, [this] { qDeleteAll(children()); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool FakeWatcher::serve(QDBusConnection &bus)
{
    bool served = false;
    QMetaObject::invokeMethod(
        this,
        [&] {
            served =
                bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                   QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
        },
        Qt::BlockingQueuedConnection);
    return served;
}

bool FakeWatcher::takeName(QDBusConnection &bus)
{
    // A name that is only queued for, or already taken, counts as failure: the caller must own it
    // at once.
    return bus.interface()->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")).value() ==
           QDBusConnectionInterface::ServiceRegistered;
}

void FakeWatcher::registerHost()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            hostRegistered = true;
            Q_EMIT StatusNotifierHostRegistered();
        },
        Qt::BlockingQueuedConnection);
}

} // namespace meterline::fakes
