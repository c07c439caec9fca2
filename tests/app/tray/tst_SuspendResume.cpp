#include "ControllerRig.h"
#include "FakeCredentialSource.h"
#include "HttpTransport.h"
#include "Iso8601.h"
#include "LeakCheck.h"
#include "Logind.h"
#include "PrivateBus.h"
#include "RequireInstalled.h"
#include "ScopedEnv.h"
#include "Timing.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

using namespace meterline;
using namespace meterline::test;

namespace {

const Instant start = instantFromUnixSeconds(1767780000); // 2026-01-07T10:00:00Z

using meterline::test::prepareForSleep;

} // namespace

// Suspends and resumes in quick succession, announced by a stand-in for logind on a
// private system bus, reach the real app's wake watch and controller.
class TestSuspendResume : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tenResumesInAMinuteMakeOneRequest();
};

void TestSuspendResume::tenResumesInAMinuteMakeOneRequest()
{
    PrivateBus bus;
    if (!bus.isUp())
        METERLINE_MISSING(QStringLiteral("dbus-daemon"));
    // The platform's wake watch listens on the system bus: this one.
    const ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    QDBusConnection logind = bus.connect(QStringLiteral("logind"));
    QCOMPARE(logind.interface()->registerService(QStringLiteral("org.freedesktop.login1")).value(),
             QDBusConnectionInterface::ServiceRegistered);

    TlsTestServer server;
    QVERIFY(server.listen());
    server.setHandler([](const RecordedRequest &) {
        return ServerResponse::answer(200, {{"Content-Type", "application/json"}},
                                      UsageAnswer()
                                          .fiveHour(12, start + Seconds(3 * 3600))
                                          .week(40, start + Seconds(3 * 86400))
                                          .json());
    });
    auto credentials =
        std::make_shared<FakeCredentialSource>(Credential(testAccessToken(), std::nullopt, Plan::pro));
    RigOptions options{.start = start};
    options.makeClient = [&](const ReadingStore &store) -> std::unique_ptr<UsageRefresher> {
        return std::make_unique<UsageClient>(
            credentials, std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration()), store,
            server.baseUrl());
    };
    options.makeWake = [] { return platform::makeWakeWatcher(); };
    ControllerRig rig(std::move(options));
    StatusController &controller = *rig.controller;
    QTRY_COMPARE_WITH_TIMEOUT(controller.redrawCount(), 2, 20000);
    QCOMPARE(server.requestCount(), 1);
    const IconModel drawn = controller.icon();
    QCOMPARE(drawn.tip.isEmpty(), false);

    // Five minutes on, ten suspends and resumes within a minute.
    rig.clock->at += timing::refreshInterval + Seconds(1);
    for (int i = 0; i < 10; ++i) {
        const int redraws = controller.redrawCount();
        QVERIFY(logind.send(prepareForSleep(true)));
        QVERIFY(logind.send(prepareForSleep(false)));
        // Each resume redraws at once, with the numbers as they were.
        QTRY_COMPARE_WITH_TIMEOUT(controller.redrawCount(), redraws + 1, 20000);
        QCOMPARE(controller.icon().tip, drawn.tip);
        QVERIFY(controller.icon().picture == drawn.picture);
        QVERIFY(!controller.state().problem);
        QVERIFY(controller.midnightTimer().isActive());
        rig.clock->at += Seconds(5);
    }
    QTest::qWait(200);
    QCOMPARE(controller.redrawCount(), 12);
    // The first resume fetched; the spacing gate turned the other nine away.
    QCOMPARE(server.requestCount(), 2);
    QCOMPARE(controller.state().fetchedAt,
             std::optional<Instant>(start + timing::refreshInterval + Seconds(1)));
}

QTEST_MAIN(TestSuspendResume)
#include "tst_SuspendResume.moc"
