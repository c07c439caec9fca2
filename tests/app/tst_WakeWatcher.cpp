/*
 * Checks that LogindWakeWatcher announces a wake-up when logind says that sleep is over, and that
 * it stays quiet without a bus. Each bus test starts its own dbus-daemon, takes logind's name on
 * one connection, and sends the signals itself while the watcher listens on another. The bus must
 * be up and the name taken before the watcher is built.
 */
#include "LogindWakeWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace meterline;

namespace {

// A private message bus for one test, standing in for the system bus.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // With --nofork the daemon stays the direct child of QProcess, so the kill in the
        // destructor reaches it. It prints its address on standard output (descriptor 1) once it
        // is started.
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        // On a failure or after 10 seconds of silence the address stays empty, which isUp()
        // reports and the test turns into a skip.
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name for the whole process, so each one must be dropped here
        // before a later bus can use its name again.
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    bool isUp() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString &name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// Builds logind's signal without sending it: true is sent before the machine sleeps, false after
// it has woken.
QDBusMessage prepareForSleep(bool starting)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << starting;
    return signal;
}

} // namespace

class TestWakeWatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wakesOnPrepareForSleepFalse()
    {
        PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        QDBusConnection logind = bus.connect(QStringLiteral("logind"));
        QVERIFY(logind.isConnected());
        QCOMPARE(logind.interface()->registerService(QStringLiteral("org.freedesktop.login1")).value(),
                 QDBusConnectionInterface::ServiceRegistered);
        // This connection does not own logind's name, so the same message from it has to be
        // ignored.
        QDBusConnection other = bus.connect(QStringLiteral("other"));

        LogindWakeWatcher watcher(bus.connect(QStringLiteral("app")));
        QVERIFY(watcher.isWatching());
        QSignalSpy woke(&watcher, &WakeWatcher::woke);

        QVERIFY(logind.send(prepareForSleep(true))); // going to sleep: nothing yet
        QVERIFY(other.send(prepareForSleep(false))); // not from logind: ignored
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(woke.size(), 1);
        // Messages from different connections have no fixed order, so a wrongly accepted one may
        // arrive late. The count is read again after a pause to catch it.
        QTest::qWait(100);
        QCOMPARE(woke.size(), 1);

        // The watcher stays subscribed after the first wake-up, so another false is reported too.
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

// The signals are delivered by an event loop, but no GUI is needed.
QTEST_GUILESS_MAIN(TestWakeWatcher)
#include "tst_WakeWatcher.moc"
