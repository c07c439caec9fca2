// Notifications as the desktop's notification service receives them: a real service
// (python3-dbusmock's notification daemon) on a bus of the test's own.

#include "LeakCheck.h"
#include "NotificationService.h"
#include "PrivateBus.h"
#include "RequireInstalled.h"
#include "ScopedEnv.h"
#include "platform/linux/FreedesktopNotifier.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace meterline;
using meterline::test::NotificationService;

namespace {

Notification notification(NotificationKind kind, const QString &title, Urgency urgency)
{
    return {kind, QStringLiteral("key"), title, QStringLiteral("Resets in 1h 12m (14:05)."), urgency};
}

} // namespace

class TestNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each call carries the app's name, icon and desktop entry and the urgency as a
    // byte; a newer one of a kind replaces the older (by the id the service gave it),
    // other kinds stand on their own. With a service there is no fallback.
    void callsTheService()
    {
        if (const QString missing = NotificationService::missing(); !missing.isEmpty())
            METERLINE_MISSING(missing);
        test::PrivateBus bus;
        QVERIFY(bus.isUp());
        QDBusConnection reader = bus.connect(QStringLiteral("reader"));
        test::KeptTemporaryDir dir; // the token-leak check reads the service's log
        NotificationService service;
        const QString started =
            service.start(bus.address(), reader, dir.filePath(QStringLiteral("notifications.log")));
        QVERIFY2(started.isEmpty(), qPrintable(started));

        FreedesktopNotifier notifier(bus.connect(QStringLiteral("app")), QStringLiteral("meterline"));
        int fallbacks = 0;
        const auto fallback = [&](const Notification &) { ++fallbacks; };
        QString error;
        const auto callCount = [&] {
            const auto calls = NotificationService::calls(reader, &error);
            return calls ? calls->size() : -1;
        };
        notifier.show(
            notification(NotificationKind::fiveHour, QStringLiteral("5-hour window at 80%"), Urgency::normal),
            fallback);
        QTRY_COMPARE(callCount(), 1);
        // The reply with the id arrives after the call is recorded.
        QTest::qWait(200);
        notifier.show(notification(NotificationKind::fiveHour, QStringLiteral("5-hour window at 95%"),
                                   Urgency::critical),
                      fallback);
        QTRY_COMPARE(callCount(), 2);
        QTest::qWait(200);
        notifier.show(notification(NotificationKind::budget, QStringLiteral("Today's budget used up"),
                                   Urgency::critical),
                      fallback);
        QTRY_COMPARE(callCount(), 3);

        const auto calls = NotificationService::calls(reader, &error);
        QVERIFY2(calls, qPrintable(error));
        const QList<uint> replaces{0, 1, 0};
        const QList<uchar> urgencies{1, 2, 2};
        const QStringList titles{QStringLiteral("5-hour window at 80%"),
                                 QStringLiteral("5-hour window at 95%"),
                                 QStringLiteral("Today's budget used up")};
        for (qsizetype i = 0; i < calls->size(); ++i) {
            const NotificationService::Call &call = calls->at(i);
            QCOMPARE(call.appName, QStringLiteral("Meterline"));
            QCOMPARE(call.replacesId, replaces[i]);
            QCOMPARE(call.icon, QStringLiteral("meterline"));
            QCOMPARE(call.summary, titles[i]);
            QCOMPARE(call.body, QStringLiteral("Resets in 1h 12m (14:05)."));
            QVERIFY(call.actions.isEmpty());
            QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")),
                     QVariant(QStringLiteral("meterline")));
            const QVariant urgency = call.hints.value(QStringLiteral("urgency"));
            QCOMPARE(urgency.typeId(), int(QMetaType::UChar));
            QCOMPARE(urgency.value<uchar>(), urgencies[i]);
            QCOMPARE(call.hints.size(), 2);
            QCOMPARE(call.timeout, -1);
        }
        QTest::qWait(200);
        QCOMPARE(fallbacks, 0);
    }

    // No service on the bus (and nothing to activate one): the fallback, once per
    // notification. No bus at all: the same, at once. A desktop installed on the machine
    // (Plasma) puts a notification service into the session service folders; the
    // test's bus must not start it, so one is put where a session bus looks.
    void withoutTheServiceTheFallback()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        const QString started = data.filePath(QStringLiteral("activated"));
        QDir().mkpath(data.filePath(QStringLiteral("dbus-1/services")));
        QFile service(data.filePath(QStringLiteral("dbus-1/services/org.freedesktop.Notifications.service")));
        QVERIFY(service.open(QIODevice::WriteOnly));
        service.write(QStringLiteral("[D-BUS Service]\nName=org.freedesktop.Notifications\n"
                                     "Exec=/bin/sh -c 'touch %1'\n")
                          .arg(started)
                          .toUtf8());
        service.close();
        std::optional<test::PrivateBus> running;
        {
            const test::ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(data.path()));
            const test::ScopedEnv dataDirs("XDG_DATA_DIRS", QFile::encodeName(data.path()));
            running.emplace();
        }
        test::PrivateBus &bus = *running;
        if (!bus.isUp())
            METERLINE_MISSING(QStringLiteral("dbus-daemon"));
        FreedesktopNotifier notifier(bus.connect(QStringLiteral("app")), QStringLiteral("meterline"));
        QList<Notification> fallen;
        const Notification first = notification(
            NotificationKind::weekly, QStringLiteral("Week at 90%, your weekly target"), Urgency::normal);
        notifier.show(first, [&](const Notification &n) { fallen << n; });
        QCOMPARE(fallen.size(), 0); // never waits for the answer
        QTRY_COMPARE(fallen.size(), 1);
        QCOMPARE(fallen.first(), first);
        QVERIFY2(!QFile::exists(started), "the bus started a notification service from a service folder");

        const QDBusConnection nowhere = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/meterline-test-bus"), QStringLiteral("nowhere"));
        FreedesktopNotifier offBus(nowhere, QStringLiteral("meterline"));
        offBus.show(first, [&](const Notification &n) { fallen << n; });
        QCOMPARE(fallen.size(), 2);
        offBus.show(first, {}); // no fallback either: nothing, no error
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }
};

QTEST_GUILESS_MAIN(TestNotifier)
#include "tst_Notifier.moc"
