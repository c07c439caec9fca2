#include "FakeWatcher.h"
#include "PrivateBus.h"
#include "RequireInstalled.h"
#include "platform/linux/TrayHostWatch.h"

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace meterline;

using meterline::fakes::FakeWatcher;

class TestTrayHostWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_bus = std::make_unique<test::PrivateBus>();
        if (!m_bus->isUp())
            METERLINE_MISSING(QStringLiteral("dbus-daemon"));
    }
    void cleanup() { m_bus.reset(); }

    void hostAlreadyThere()
    {
        QDBusConnection host = m_bus->connect(QStringLiteral("host"));
        FakeWatcher watcher;
        watcher.hostRegistered = true;
        QVERIFY(watcher.serve(host));
        QVERIFY(FakeWatcher::takeName(host));
        TrayHostWatch watch(m_bus->connect(QStringLiteral("app")), nullptr);
        QVERIFY(watch.hostAvailable());
    }

    void watcherWithoutHostIsNoTray()
    {
        QDBusConnection host = m_bus->connect(QStringLiteral("host"));
        FakeWatcher watcher;
        QVERIFY(watcher.serve(host));
        QVERIFY(FakeWatcher::takeName(host));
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
            QVERIFY(FakeWatcher::takeName(host));
            QTest::qWait(200);
            QVERIFY(watcher.serve(host));
            QTest::qWait(200);
            QCOMPARE(available.size(), 0); // served, no host yet
            watcher.registerHost();
        } else {
            watcher.hostRegistered = true;
            QVERIFY(watcher.serve(host));
            QVERIFY(FakeWatcher::takeName(host));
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
