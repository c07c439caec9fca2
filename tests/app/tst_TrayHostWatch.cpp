#include "PrivateBus.h"
#include "platform/linux/TrayHostWatch.h"

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace meterline;

namespace {

// A StatusNotifierWatcher as a tray host starts it. It answers on a thread of its own,
// as another process would, so the app's blocking first question gets an answer.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
public:
    FakeWatcher()
    {
        m_thread.start();
        moveToThread(&m_thread);
    }
    ~FakeWatcher() override
    {
        // Children made in the thread go with it.
        QMetaObject::invokeMethod(
            this, [this] { qDeleteAll(children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool isHostRegistered() const { return hostRegistered; }
    void registerHost()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                hostRegistered = true;
                Q_EMIT StatusNotifierHostRegistered();
            },
            Qt::BlockingQueuedConnection);
    }
    std::atomic<bool> hostRegistered = false;
Q_SIGNALS:
    void StatusNotifierHostRegistered();

private:
    QThread m_thread;
};

bool serve(QDBusConnection &bus, FakeWatcher &watcher)
{
    bool served = false;
    // Registered from the object's own thread, where its adaptor lives.
    QMetaObject::invokeMethod(
        &watcher,
        [&] {
            served =
                bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
        },
        Qt::BlockingQueuedConnection);
    return served;
}

bool takeName(QDBusConnection &bus)
{
    return bus.interface()->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")).value() ==
           QDBusConnectionInterface::ServiceRegistered;
}

} // namespace

class TestTrayHostWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_bus = std::make_unique<test::PrivateBus>();
        if (!m_bus->isUp())
            QSKIP("dbus-daemon is not available");
    }
    void cleanup() { m_bus.reset(); }

    void hostAlreadyThere()
    {
        QDBusConnection host = m_bus->connect(QStringLiteral("host"));
        FakeWatcher watcher;
        watcher.hostRegistered = true;
        QVERIFY(serve(host, watcher));
        QVERIFY(takeName(host));
        TrayHostWatch watch(m_bus->connect(QStringLiteral("app")), nullptr);
        QVERIFY(watch.hostAvailable());
    }

    void watcherWithoutHostIsNoTray()
    {
        QDBusConnection host = m_bus->connect(QStringLiteral("host"));
        FakeWatcher watcher;
        QVERIFY(serve(host, watcher));
        QVERIFY(takeName(host));
        TrayHostWatch watch(m_bus->connect(QStringLiteral("app")), nullptr);
        QVERIFY(!watch.hostAvailable());
        QSignalSpy available(&watch, &TrayHostWatch::available);
        watch.start();
        QTest::qWait(300);
        QCOMPARE(available.size(), 0);

        watcher.registerHost();
        QTRY_COMPARE(available.size(), 1);
    }

    // A panel that starts after the app, in the orders real watchers use.
    void hostStartingLater_data()
    {
        QTest::addColumn<bool>("nameFirst");
        // GDBus and Qt watchers serve their object, then take the name with their host
        // already registered: the name's arrival is the news.
        QTest::newRow("object, then name") << false;
        // gtk-sni-tray's watcher takes the name before it serves its object; a question
        // in between gets an error, and its host's registration sends the news.
        QTest::newRow("name, then object and host") << true;
    }
    void hostStartingLater()
    {
        QFETCH(bool, nameFirst);
        TrayHostWatch watch(m_bus->connect(QStringLiteral("app")), nullptr);
        QVERIFY(!watch.hostAvailable());
        QSignalSpy available(&watch, &TrayHostWatch::available);
        watch.start();
        QTest::qWait(100);
        QCOMPARE(available.size(), 0);

        QDBusConnection host = m_bus->connect(QStringLiteral("host"));
        FakeWatcher watcher;
        if (nameFirst) {
            QVERIFY(takeName(host));
            QTest::qWait(200);
            QVERIFY(serve(host, watcher));
            QTest::qWait(200);
            QCOMPARE(available.size(), 0); // served, no host yet
            watcher.registerHost();
        } else {
            watcher.hostRegistered = true;
            QVERIFY(serve(host, watcher));
            QVERIFY(takeName(host));
        }
        QTRY_COMPARE_WITH_TIMEOUT(available.size(), 1, 5000);
        watcher.registerHost(); // a second host changes nothing
        QTest::qWait(200);
        QCOMPARE(available.size(), 1); // once
    }

    void noBusAndNoX()
    {
        const QDBusConnection nowhere = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/meterline-test-bus"), QStringLiteral("nowhere"));
        {
            TrayHostWatch watch(nowhere, nullptr);
            QVERIFY(!watch.hostAvailable());
            QSignalSpy available(&watch, &TrayHostWatch::available);
            watch.start();
            QTest::qWait(50);
            QCOMPARE(available.size(), 0);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }

private:
    std::unique_ptr<test::PrivateBus> m_bus;
};

QTEST_GUILESS_MAIN(TestTrayHostWatch)
#include "tst_TrayHostWatch.moc"
