/*
 * Checks on a private bus that the logind watcher reports a wake when logind announces the end of
 * sleep, and stays quiet for the start of sleep and for other senders. One connection plays logind
 * by owning its name, another sends the same message without the name, and the watcher sits on a
 * third. Without a bus it must just report that it is not watching.
 */
#include "Logind.h"
#include "PrivateBus.h"
#include "RequireInstalled.h"
#include "platform/linux/LogindWakeWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace meterline;

namespace {

using meterline::test::prepareForSleep;

} // namespace

class TestWakeWatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wakesOnPrepareForSleepFalse()
    {
        test::PrivateBus bus;
        if (!bus.isUp())
            METERLINE_MISSING(QStringLiteral("dbus-daemon"));
        QDBusConnection logind = bus.connect(QStringLiteral("logind"));
        QVERIFY(logind.isConnected());
        QCOMPARE(logind.interface()->registerService(QStringLiteral("org.freedesktop.login1")).value(),
                 QDBusConnectionInterface::ServiceRegistered);
        QDBusConnection other = bus.connect(QStringLiteral("other"));

        LogindWakeWatcher watcher(bus.connect(QStringLiteral("app")));
        QVERIFY(watcher.isWatching());
        QSignalSpy woke(&watcher, &WakeWatcher::woke);

        QVERIFY(logind.send(prepareForSleep(true))); // going to sleep: nothing yet
        QVERIFY(other.send(prepareForSleep(false))); // not from logind: ignored
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(woke.size(), 1);
        // Leaves time for a wrongly counted second wake to show up before the total is taken as
        // final.
        QTest::qWait(100);
        QCOMPARE(woke.size(), 1);

        // No sleep message precedes this one, so a wake is reported without a matching start.
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(woke.size(), 2);
    }

    void noBusNoWatchNoError()
    {
        const QDBusConnection nowhere = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/meterline-test-bus"), QStringLiteral("nowhere"));
        QVERIFY(!nowhere.isConnected());
        LogindWakeWatcher watcher(nowhere);
        QVERIFY(!watcher.isWatching());
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }
};

QTEST_GUILESS_MAIN(TestWakeWatcher)
#include "tst_WakeWatcher.moc"
