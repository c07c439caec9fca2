#include "Usage.h"

#include <QBuffer>
#include <QDebug>
#include <QTest>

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

    void equalityIsFieldByField()
    {
        const Instant t = instantFromUnixSeconds(1000);
        QVERIFY(!(UsageWindow{50, t} == UsageWindow{50, std::nullopt}));
        QVERIFY((UsageWindow{50, std::nullopt} == UsageWindow{50, std::nullopt}));
        QVERIFY((UsageWindow{0.0, std::nullopt} == UsageWindow{-0.0, std::nullopt}));
        QVERIFY(!(UsageWindow{qQNaN(), std::nullopt} == UsageWindow{qQNaN(), std::nullopt}));
        QVERIFY(Problem::rateLimited(t) != Problem::rateLimited(t + Seconds(1)));
        QVERIFY(Problem::offline() == Problem::offline());
        QVERIFY(Problem::offline() != Problem::badShape());
        const UsageState empty{.plan = Plan::other};
        QVERIFY(!empty.snapshot && !empty.fetchedAt && !empty.problem);
        QVERIFY(!(UsageSnapshot{{1, t}, UsageWindow{2, t}} == UsageSnapshot{{1, t}, std::nullopt}));
    }
};

QTEST_APPLESS_MAIN(TestUsage)
#include "tst_Usage.moc"
