#include "Usage.h"

#include <QBuffer>
#include <QDebug>
#include <QTest>

#include <functional>
#include <sstream>

using namespace meterline;

class TestUsage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void credentialTextFormsAreRedacted()
    {
        const Credential c(QStringLiteral("sk-ant-oat01-SENTINEL"), instantFromUnixSeconds(1), Plan::pro);
        std::ostringstream out;
        out << c;
        QCOMPARE(QString::fromStdString(out.str()), QStringLiteral("Credential(redacted)"));
        QString debugText;
        QDebug(&debugText) << c;
        QCOMPARE(debugText.trimmed(), QStringLiteral("Credential(redacted)"));
        QCOMPARE(Credential::description(), QStringLiteral("Credential(redacted)"));
        QCOMPARE(Credential::debugDescription(), QStringLiteral("Credential(redacted)"));
    }

    // What decides whether a refresh changed anything (and so whether the state file is
    // written again): every field counts, a rate limit's end among them.
    void equalityIsFieldByField()
    {
        const Instant t = instantFromUnixSeconds(1000);
        const UsageState base{UsageSnapshot{UsageWindow{50, t}, UsageWindow{2, t}}, t,
                              Problem::rateLimited(t), Plan::pro};
        const auto changed = [&](const std::function<void(UsageState &)> &change) {
            UsageState other = base;
            change(other);
            return other != base;
        };
        QVERIFY(changed([](UsageState &s) { s.snapshot->week->utilization = 51; }));
        QVERIFY(changed([](UsageState &s) { s.snapshot->week->resetsAt.reset(); }));
        QVERIFY(changed([](UsageState &s) { s.snapshot->fiveHour.reset(); }));
        QVERIFY(changed([&](UsageState &s) {
            s.snapshot->modelWeeks.push_back({QStringLiteral("Opus"), UsageWindow{1, t}, false});
        }));
        QVERIFY(changed([](UsageState &s) { s.snapshot->weekBinding = true; }));
        QVERIFY(changed([](UsageState &s) { s.snapshot->fiveHourBinding = true; }));
        QVERIFY(changed([](UsageState &s) { s.snapshot->credits = 0; }));
        QVERIFY(changed([&](UsageState &s) { s.fetchedAt = t + Seconds(1); }));
        QVERIFY(changed([&](UsageState &s) { s.problem = Problem::rateLimited(t + Seconds(1)); }));
        QVERIFY(changed([](UsageState &s) { s.problem = Problem::offline(); }));
        QVERIFY(changed([](UsageState &s) { s.problem.reset(); }));
        QVERIFY(changed([](UsageState &s) { s.plan = Plan::other; }));
        QVERIFY(changed([&](UsageState &s) { s.heldUntil = t; }));
        QVERIFY(changed([](UsageState &s) { s.unsharedFolder = QStringLiteral("/tmp"); }));
        QVERIFY(Problem::offline() != Problem::badShape());
    }

    // The bounds that keep a number out of the state before it is ever compared or
    // converted: no NaN (which would make every refresh look like a change), no infinity,
    // no utilization beyond 1000 either way, no instant outside years 1 to 9999.
    void usageBounds_data()
    {
        QTest::addColumn<double>("utilization");
        QTest::addColumn<bool>("usable");
        QTest::newRow("NaN") << qQNaN() << false;
        QTest::newRow("infinity") << qInf() << false;
        QTest::newRow("130, kept as reported") << 130.0 << true;
        QTest::newRow("1000") << 1000.0 << true;
        QTest::newRow("-1000") << -1000.0 << true;
        QTest::newRow("1000.5") << 1000.5 << false;
    }

    void usageBounds()
    {
        QFETCH(double, utilization);
        QFETCH(bool, usable);
        QCOMPARE(isUsageUtilization(utilization), usable);
    }

    void instantBounds()
    {
        const double first = -62135596800.0; // 0001-01-01T00:00:00Z
        const double last = 253402300799.0;  // 9999-12-31T23:59:59Z
        QVERIFY(isUsageInstant(instantFromUnixSeconds(first)));
        QVERIFY(!isUsageInstant(instantFromUnixSeconds(first - 1)));
        QVERIFY(isUsageInstant(instantFromUnixSeconds(last)));
        QVERIFY(!isUsageInstant(instantFromUnixSeconds(last + 1)));
        QVERIFY(!isUsageInstant(instantFromUnixSeconds(qQNaN())));
    }
};

QTEST_APPLESS_MAIN(TestUsage)
#include "tst_Usage.moc"
