// Claude Code's numbers kept as the account's: what the state becomes, when it is worth a
// write, and how long they stand in for a request of ours.
#include "FileLock.h"
#include "StateFile.h"
#include "StatusLineRecord.h"
#include "TestFiles.h"
#include "TextClock.h"

#include <QTemporaryDir>
#include <QTest>

using namespace meterline;
using namespace meterline::test::textclock;

Q_DECLARE_METATYPE(meterline::ClientMemory)
Q_DECLARE_METATYPE(std::optional<meterline::ClientMemory>)
Q_DECLARE_METATYPE(meterline::StatusLineInput)
Q_DECLARE_METATYPE(std::optional<meterline::Instant>)

namespace {

const QString folder = QStringLiteral("/home/u/.claude");

// Stored numbers: the week at `week`, fetched `ago` seconds before now.
ClientMemory stored(double week, double ago, NumbersSource source = NumbersSource::provider,
                    std::optional<Problem> problem = std::nullopt)
{
    UsageState state{UsageSnapshot{UsageWindow{week, at(3 * 86400)}, UsageWindow{10, at(3600)}}, at(-ago),
                     problem, Plan::pro};
    state.snapshot->modelWeeks = {{QStringLiteral("Sonnet"), {34, at(3 * 86400)}, false}};
    state.snapshot->credits = 12;
    state.source = source;
    return {state, at(-900), folder};
}

// What the merge makes of `before`: the input's windows over its own, fetched now from
// Claude Code, for `folder`, with any problem but a rate limit in force over.
ClientMemory merged(ClientMemory before, const StatusLineInput &input)
{
    if (input.week)
        before.state.snapshot->week = *input.week;
    if (input.fiveHour)
        before.state.snapshot->fiveHour = input.fiveHour;
    // The model weeks and the credits keep the age of their last fetch.
    if (before.state.source == NumbersSource::provider)
        before.state.providerFetchedAt = before.state.fetchedAt;
    before.state.fetchedAt = now;
    before.state.source = NumbersSource::claudeCode;
    const std::optional<Problem> &problem = before.state.problem;
    if (problem && !(problem->kind() == Problem::Kind::rateLimited && problem->until() > now))
        before.state.problem.reset();
    before.claudeFolder = folder;
    return before;
}

QString describe(const std::optional<ClientMemory> &memory)
{
    return memory ? toString(memory->state) + u' ' + memory->claudeFolder : QStringLiteral("(none)");
}

} // namespace

class TestStatusLineRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void merge_data()
    {
        QTest::addColumn<std::optional<ClientMemory>>("before");
        QTest::addColumn<StatusLineInput>("input");
        QTest::addColumn<std::optional<ClientMemory>>("expected");
        QTest::addColumn<bool>("written");
        const UsageWindow five{75.4, at(7200)};
        const UsageWindow week{52.5, at(3 * 86400)};
        const StatusLineInput both{five, week, QStringLiteral("Fable")};

        ClientMemory fresh;
        fresh.state = UsageState{UsageSnapshot{week, five}, now, std::nullopt, Plan::other};
        fresh.state.source = NumbersSource::claudeCode;
        fresh.claudeFolder = folder;
        QTest::newRow("nothing stored")
            << std::optional<ClientMemory>() << both << std::optional(fresh) << true;
        QTest::newRow("nothing stored, five hours only")
            << std::optional<ClientMemory>() << StatusLineInput{five, {}, {}} << std::optional<ClientMemory>()
            << false;
        QTest::newRow("no window") << std::optional(stored(40, 600)) << StatusLineInput{{}, {}, "Fable"}
                                   << std::optional<ClientMemory>() << false;
        // The usual case: what merged() makes of the stored numbers.
        const auto over = [](const char *name, const ClientMemory &before, const StatusLineInput &input,
                             bool written) {
            QTest::newRow(name) << std::optional(before) << input << std::optional(merged(before, input))
                                << written;
        };
        const NumbersSource claudeCode = NumbersSource::claudeCode;
        over("one window: the other, model weeks and credits kept", stored(40, 600), {five, {}, {}}, true);
        over("same whole percents, 30 s on", stored(52.6, 30, claudeCode),
             {UsageWindow{10.4, at(3600)}, UsageWindow{52.9, at(3 * 86400)}, {}}, false);
        over("same numbers, a minute on", stored(52.5, 60, claudeCode), {{}, week, {}}, true);
        over("a whole percent changed", stored(52.4, 10, claudeCode),
             {{}, UsageWindow{53.6, at(3 * 86400)}, {}}, true);
        over("a reset time changed", stored(52.5, 10, claudeCode),
             {{}, UsageWindow{52.5, at(3 * 86400 + 1)}, {}}, true);
        // Each session reports what the provider told it last: within a window, a quieter
        // session's lower percent is older than the stored one, and is not taken.
        QTest::newRow("a quieter session's lower percent, same window")
            << std::optional(stored(60, 10, claudeCode))
            << StatusLineInput{{}, UsageWindow{52.5, at(3 * 86400 + 1)}, {}}
            << std::optional(merged(stored(60, 10, claudeCode), {})) << false;
        over("a lower percent after a reset", stored(60, 10, claudeCode),
             {{}, UsageWindow{2, at(10 * 86400)}, {}}, true);
        ClientMemory other = stored(40, 10);
        other.claudeFolder = QStringLiteral("/home/u/work-claude");
        ClientMemory otherAfter = fresh;
        otherAfter.lastAttempt = other.lastAttempt;
        QTest::newRow("another folder's numbers: none kept")
            << std::optional(other) << both << std::optional(otherAfter) << true;
        ClientMemory unnamed = stored(40, 600);
        unnamed.claudeFolder.clear();
        QTest::newRow("a file that names no folder")
            << std::optional(unnamed) << both << std::optional(merged(stored(40, 600), both)) << true;

        over("no login is over, numbers alike", stored(52.5, 10, claudeCode, Problem::noLogin()),
             {{}, week, {}}, true);
        const Problem limit = Problem::rateLimited(at(600));
        over("a rate limit in force stays", stored(40, 10, NumbersSource::provider, limit), both, true);
        over("a rate limit in force, numbers alike: no write", stored(52.5, 10, claudeCode, limit),
             {{}, week, {}}, false);
        over("a rate limit that ended", stored(52.5, 10, claudeCode, Problem::rateLimited(at(-1))),
             {{}, week, {}}, true);
        over("numbers fetched after now (the clock set back)", stored(52.5, -600, claudeCode), {{}, week, {}},
             true);
    }

    void merge()
    {
        QFETCH(std::optional<ClientMemory>, before);
        QFETCH(StatusLineInput, input);
        QFETCH(std::optional<ClientMemory>, expected);
        QFETCH(bool, written);
        const std::optional<ClientMemory> after = withStatusLine(before, input, folder, now);
        QVERIFY2(after == expected, qPrintable(describe(after) + " != " + describe(expected)));
        QCOMPARE(after && worthWriting(before, *after, now), written);
    }

    // Through the real files: the state file and one reading when it is worth a write;
    // nothing while another process holds the refresh lock, or over a newer Meterline's file.
    // Numbers kept already need no lock, and the file as found is handed back.
    void record()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("Meterline/state.json"));
        const QString lock = dir.filePath(QStringLiteral("Meterline/refresh.lock"));
        const ReadingStore store(dir.filePath(QStringLiteral("readings.json")));
        const StatusLineInput input{{}, UsageWindow{52.5, at(86400)}, {}};
        QCOMPARE(recordStatusLine(input, folder, now, state, lock, store), StatusLineRecord::written);
        QCOMPARE(recordStatusLine(input, folder, at(30), state, lock, store), StatusLineRecord::unchanged);
        QCOMPARE(store.all(), (QList<Reading>{{now, 52.5}}));
        {
            FileLock busy(lock);
            QVERIFY(busy.acquire(0));
            std::optional<StateRead> found;
            QCOMPARE(recordStatusLine(input, folder, at(30), state, lock, store, std::nullopt, &found),
                     StatusLineRecord::unchanged);
            QVERIFY(found && !found->newer && found->memory == readStateFile(state));
            QCOMPARE(recordStatusLine(input, folder, at(90), state, lock, store, std::nullopt, &found),
                     StatusLineRecord::busy);
            QVERIFY(!found);
        }
        QCOMPARE(recordStatusLine(input, folder, at(90), state, lock, store), StatusLineRecord::written);
        QCOMPARE(store.all().size(), 2);
        const std::optional<ClientMemory> back = readStateFile(state);
        QVERIFY(back && back->state.fetchedAt == at(90));
        QCOMPARE(back->state.source, NumbersSource::claudeCode);

        const QByteArray newer = R"({"version":2,"snapshot":{"seven_day":{"utilization":5}}})";
        test::writeFile(state, newer);
        QCOMPARE(recordStatusLine(input, folder, at(200), state, lock, store), StatusLineRecord::unchanged);
        QCOMPARE(test::readFile(state), newer);
    }

    void covers_data()
    {
        QTest::addColumn<NumbersSource>("source");
        QTest::addColumn<double>("fetchedAgo");
        QTest::addColumn<bool>("usableLogin");
        QTest::addColumn<std::optional<Instant>>("lastAttempt");
        QTest::addColumn<std::optional<Instant>>("until");
        const NumbersSource claudeCode = NumbersSource::claudeCode;
        const std::optional<Instant> never;
        QTest::newRow("the provider's numbers")
            << NumbersSource::provider << 60.0 << false << never << std::optional<Instant>();
        QTest::newRow("fresh, no login") << claudeCode << 60.0 << false << never << std::optional(at(240));
        QTest::newRow("five minutes old")
            << claudeCode << 300.0 << false << never << std::optional<Instant>();
        QTest::newRow("fresh, usable login asked 10 minutes ago")
            << claudeCode << 60.0 << true << std::optional(at(-600)) << std::optional(at(240));
        QTest::newRow("fresh, usable login asked 28 minutes ago")
            << claudeCode << 60.0 << true << std::optional(at(-28 * 60)) << std::optional(at(120));
        QTest::newRow("fresh, usable login asked 30 minutes ago")
            << claudeCode << 60.0 << true << std::optional(at(-30 * 60)) << std::optional<Instant>();
        QTest::newRow("fresh, usable login never asked")
            << claudeCode << 60.0 << true << never << std::optional<Instant>();
        QTest::newRow("fetched after now (the clock set back)")
            << claudeCode << -60.0 << false << never << std::optional<Instant>();
    }

    void covers()
    {
        QFETCH(NumbersSource, source);
        QFETCH(double, fetchedAgo);
        QFETCH(bool, usableLogin);
        QFETCH(std::optional<Instant>, lastAttempt);
        QFETCH(std::optional<Instant>, until);
        UsageState state = stored(50, fetchedAgo).state;
        state.source = source;
        QCOMPARE(claudeCodeCovers(state, lastAttempt, usableLogin, now), until);
    }
};

QTEST_GUILESS_MAIN(TestStatusLineRecord)
#include "tst_StatusLineRecord.moc"
