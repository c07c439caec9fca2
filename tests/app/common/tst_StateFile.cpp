// The state file the tray app and `meterline status` share: what is written reads back
// exactly, and what another version or a damaged file holds is read with care.
#include "StateFile.h"
#include "TextClock.h"

#include <QTemporaryDir>
#include <QTest>

using namespace meterline;
using namespace meterline::test::textclock;

namespace {

UsageState state(double week, std::optional<double> five, Plan plan = Plan::pro,
                 std::optional<Problem> problem = std::nullopt)
{
    std::optional<UsageWindow> fiveHour;
    if (five)
        fiveHour = UsageWindow{*five, at(2 * 3600 + 7 * 60 + 20)};
    return UsageState{UsageSnapshot{{week, at(3 * 86400 + 2 * 3600 + 17 * 60)}, fiveHour}, at(-120), problem,
                      plan};
}

} // namespace

Q_DECLARE_METATYPE(meterline::ClientMemory)

class TestStateFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stateFile_data()
    {
        QTest::addColumn<ClientMemory>("memory");
        QTest::newRow("empty") << ClientMemory{};
        QTest::newRow("full") << ClientMemory{state(53.4321, 75.5), at(-120.25)};
        UsageState scoped = state(53, std::nullopt);
        scoped.snapshot->modelWeeks = {{WeekModel::sonnet, {91.5, at(3600)}},
                                       {WeekModel::opus, {2, std::nullopt}}};
        QTest::newRow("model-scoped weeks") << ClientMemory{scoped, now};
        QTest::newRow("rate limited, no five-hour")
            << ClientMemory{state(12, std::nullopt, Plan::other, Problem::rateLimited(at(3599.5))), at(-1)};
        QTest::newRow("no login") << ClientMemory{
            UsageState{std::nullopt, std::nullopt, Problem::noLogin(), Plan::pro}, now};
        QTest::newRow("week without reset") << ClientMemory{
            UsageState{UsageSnapshot{{40, std::nullopt}, std::nullopt}, now, std::nullopt, Plan::other}, now};
    }

    // Written and read back exactly, through a real file.
    void stateFile()
    {
        QFETCH(ClientMemory, memory);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Meterline/state.json"));
        QVERIFY(writeStateFile(path, memory));
        const std::optional<ClientMemory> back = readStateFile(path);
        QVERIFY(back);
        QVERIFY2(back->state == memory.state,
                 qPrintable(toString(back->state) + u'/' + toString(memory.state)));
        QVERIFY(back->lastAttempt == memory.lastAttempt);
    }

    void stateFileTolerance_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<bool>("hasWeek");
        QTest::newRow("not JSON") << QByteArray("{\"version\":1,") << false << false;
        QTest::newRow("empty") << QByteArray() << false << false;
        QTest::newRow("array") << QByteArray("[1]") << false << false;
        QTest::newRow("other version") << QByteArray("{\"version\":2}") << false << false;
        QTest::newRow("unknown members")
            << QByteArray(
                   R"({"version":1,"future":{"x":1},"snapshot":{"seven_day":{"utilization":5},"later":[]}})")
            << true << true;
        QTest::newRow("utilization as text")
            << QByteArray(R"({"version":1,"snapshot":{"seven_day":{"utilization":"5"}}})") << true << false;
        QTest::newRow("rate limit without end")
            << QByteArray(R"({"version":1,"problem":"rate_limited"})") << true << false;
    }

    void stateFileTolerance()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, reads);
        QFETCH(bool, hasWeek);
        const std::optional<ClientMemory> memory = decodeState(bytes);
        QCOMPARE(memory.has_value(), reads);
        if (memory) {
            QCOMPARE(memory->state.snapshot.has_value(), hasWeek);
            QVERIFY(!memory->state.problem); // an unreadable rate limit is no limit at all
        }
    }
};

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_StateFile.moc"
