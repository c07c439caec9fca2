// The state file the tray app and `meterline status` share: what is written reads back
// exactly, and what another version or a damaged file holds is read with care.
#include "FileLock.h"
#include "StateFile.h"
#include "TestFiles.h"
#include "TextClock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace meterline;
using namespace meterline::test::textclock;

namespace {

UsageState state(double week, std::optional<double> five, Plan plan = Plan::pro,
                 std::optional<Problem> problem = std::nullopt)
{
    std::optional<UsageWindow> fiveHour;
    if (five)
        fiveHour = UsageWindow{*five, at(2 * 3600 + 7 * 60 + 20)};
    return UsageState{UsageSnapshot{UsageWindow{week, at(3 * 86400 + 2 * 3600 + 17 * 60)}, fiveHour},
                      at(-120), problem, plan};
}

} // namespace

// Lets ClientMemory be a column type in the QTest tables. The macro has to stand at global scope,
// hence its place after the unnamed namespace and the fully qualified name.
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
        scoped.snapshot->modelWeeks = {{QStringLiteral("Sonnet"), {91.5, at(3600)}},
                                       {QStringLiteral("Opus"), {2, std::nullopt}}};
        QTest::newRow("model-scoped weeks") << ClientMemory{scoped, now};
        UsageState limits = state(61, 29);
        limits.snapshot->modelWeeks = {{QStringLiteral("Quill"), {100, at(7200)}, true},
                                       {QStringLiteral("Sonnet"), {34.5, std::nullopt}}};
        limits.snapshot->weekBinding = true;
        limits.snapshot->fiveHourBinding = true;
        limits.snapshot->credits = 77.25;
        QTest::newRow("limits: any model, the binding one, usage credits") << ClientMemory{limits, now};
        QTest::newRow("rate limited, no five-hour") << ClientMemory{
            state(12, std::nullopt, Plan::other, Problem::rateLimited(at(3599.5))), at(-0.25)};
        QTest::newRow("no login") << ClientMemory{
            UsageState{std::nullopt, std::nullopt, Problem::noLogin(), Plan::pro}, now};
        QTest::newRow("no login: the file that could not be read") << ClientMemory{
            UsageState{std::nullopt, std::nullopt,
                       Problem::noLogin(QStringLiteral("/home/a b/.claude/.credentials.json")), Plan::other},
            now};
        UsageState spending = state(61, 29);
        spending.snapshot->spend = Spend{QStringLiteral("USD"), {1234, 2}, MoneyAmount{5000, 2}, 24.68};
        QTest::newRow("usage credits in money") << ClientMemory{spending, now};
        QTest::newRow("a seat with no window, its spend without a cap") << ClientMemory{
            UsageState{
                UsageSnapshot{.spend = Spend{QStringLiteral("JPY"), {1500, 0}, std::nullopt, std::nullopt}},
                now, std::nullopt, Plan::other},
            now};
        UsageState fromClaudeCode = state(52.5, 75.4);
        fromClaudeCode.source = NumbersSource::claudeCode;
        fromClaudeCode.providerFetchedAt = at(-1500.5);
        QTest::newRow("from Claude Code, its folder named")
            << ClientMemory{fromClaudeCode, at(-600), QStringLiteral("/home/a b/.claude")};
        QTest::newRow("week without reset")
            << ClientMemory{UsageState{UsageSnapshot{UsageWindow{40, std::nullopt}, std::nullopt}, now,
                                       std::nullopt, Plan::other},
                            now};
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
        QCOMPARE(back->claudeFolder, memory.claudeFolder);
    }

    // A reader from before the list of models still finds Sonnet and Opus under their
    // own members, and a file from before it gives its model weeks.
    void stateFileOlderForms()
    {
        UsageState limits = state(61, std::nullopt);
        // A writer that looked for exactly `Sonnet` in this list would miss the name in small
        // letters and leave the older member out.
        limits.snapshot->modelWeeks = {{QStringLiteral("Quill"), {100, at(7200)}, true},
                                       {QStringLiteral("sonnet"), {34.5, std::nullopt}}};
        const QJsonObject snapshot =
            QJsonDocument::fromJson(encodeState({limits, now})).object().value(u"snapshot").toObject();
        QCOMPARE(snapshot.value(u"seven_day_sonnet").toObject().value(u"utilization").toDouble(), 34.5);
        QCOMPARE(snapshot.value(u"models").toArray().size(), 2);
        QVERIFY(!snapshot.contains(u"seven_day_quill"));

        // The two raw strings join into one JSON text with no `models` list. The null Sonnet must
        // give no entry, and Opus, which has no reset, an entry without one.
        const std::optional<ClientMemory> older = decodeState(
            R"({"version":1,"snapshot":{"seven_day":{"utilization":5},"seven_day_opus":{"utilization":7},)"
            R"("seven_day_sonnet":null}})");
        QVERIFY(older && older->state.snapshot);
        const std::vector<ModelWeek> want{{QStringLiteral("Opus"), {7, std::nullopt}, false}};
        QVERIFY(older->state.snapshot->modelWeeks == want);

        // A name in the file is cleaned as an answer's is; one with nothing left is dropped.
        const std::optional<ClientMemory> odd = decodeState(
            R"({"version":1,"snapshot":{"seven_day":{"utilization":5},"models":[)"
            R"({"name":"A\nB","utilization":1},{"name":"\u0007","utilization":2},{"name":"C"},7]}})");
        QVERIFY(odd && odd->state.snapshot);
        const std::vector<ModelWeek> cleaned{{QStringLiteral("AB"), {1, std::nullopt}, false}};
        QVERIFY(odd->state.snapshot->modelWeeks == cleaned);
    }

    // A seat's snapshot has no "seven_day": a reader from before seats takes the file as
    // holding no numbers (its gates and status still read). Spend is in the answer's form,
    // read by the answer's rules: a malformed one is no spend, and then no snapshot.
    void stateFileSeats()
    {
        const UsageState seat{
            UsageSnapshot{.spend = Spend{QStringLiteral("USD"), {1234, 2}, MoneyAmount{5000, 2}, 25}},
            at(-60), std::nullopt, Plan::other};
        const QJsonObject top = QJsonDocument::fromJson(encodeState({seat, now})).object();
        QCOMPARE(top.value(u"version").toInt(), 1);
        const QJsonObject snapshot = top.value(u"snapshot").toObject();
        QVERIFY(!snapshot.contains(u"seven_day"));
        QCOMPARE(snapshot.value(u"spend").toObject().value(u"used").toObject().value(u"amount_minor").toInt(),
                 1234);
        QCOMPARE(snapshot.value(u"usage_credits").toDouble(), 25.0); // what older readers show

        const auto decoded = [](const char *snapshotJson) {
            return decodeState(QByteArray(R"({"version":1,"fetched_at":1741168740,"snapshot":)") +
                               snapshotJson + '}');
        };
        const std::optional<ClientMemory> bad = decoded(
            R"({"spend":{"enabled":true,"used":{"amount_minor":1234,"currency":"usd","exponent":2}}})");
        QVERIFY(bad && !bad->state.snapshot && bad->state.fetchedAt);
        const std::optional<ClientMemory> off =
            decoded(R"({"spend":{"enabled":false,"used":{"amount_minor":1,"currency":"USD","exponent":2}}})");
        QVERIFY(off && !off->state.snapshot);
        // Beside a week the older share is kept only without spend, as an answer gives it.
        const std::optional<ClientMemory> both =
            decoded(R"({"seven_day":{"utilization":5},"usage_credits":40,)"
                    R"("spend":{"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2}}})");
        QVERIFY(both && both->state.snapshot && both->state.snapshot->spend &&
                !both->state.snapshot->credits);
    }

    void stateFileTolerance_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("reads");
        // Looked at only in rows that read; where decodeState() gives nothing, the value here has
        // no effect.
        QTest::addColumn<bool>("hasWeek");
        QTest::newRow("not JSON") << QByteArray("{\"version\":1,") << false << false;
        QTest::newRow("empty") << QByteArray() << false << false;
        QTest::newRow("array") << QByteArray("[1]") << false << false;
        // A lower version number is refused whole, while the version 2 row of the next table still
        // yields its rate limit and last attempt.
        QTest::newRow("older version") << QByteArray("{\"version\":0}") << false << false;
        QTest::newRow("unknown members")
            << QByteArray(
                   R"({"version":1,"future":{"x":1},"snapshot":{"seven_day":{"utilization":5},"later":[]}})")
            << true << true;
        // Text is not converted to a number: the week is dropped, and the snapshot with it, but
        // the file still counts as read.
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

    // A file another program (or a damaged disk) wrote is held to what an answer of the
    // provider may hold: a number beyond that is left out, never shown as a date of
    // year -292275056 or "9223372036854775807% left". A newer Meterline's file still
    // keeps every process to its gates.
    void stateFileHoldsOnlyWhatAnAnswerCould_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ClientMemory>("expected");
        QTest::addColumn<bool>("newer");
        const auto t = [](double fromNow) { return QByteArray::number(unixSeconds(at(fromNow)), 'f', 0); };
        const UsageState weekAlone{UsageSnapshot{UsageWindow{5, std::nullopt}, std::nullopt}, std::nullopt,
                                   std::nullopt, Plan::other};
        QTest::newRow("utilization past any percentage")
            << QByteArray(R"({"version":1,"snapshot":{"seven_day":{"utilization":1e300}}})") << ClientMemory{}
            << false;
        QTest::newRow("utilization far below zero")
            << QByteArray(R"({"version":1,"snapshot":{"seven_day":{"utilization":-1e9}}})") << ClientMemory{}
            << false;
        QTest::newRow("reset in year -292275056")
            << QByteArray(R"({"version":1,"snapshot":{"seven_day":{"utilization":5,"resets_at":-9.2e15}}})")
            << ClientMemory{weekAlone, std::nullopt} << false;
        QTest::newRow("fetched 6405119470038038 days ago")
            << QByteArray(R"({"version":1,"fetched_at":-5.5e20,"snapshot":{"seven_day":{"utilization":5}}})")
            << ClientMemory{weekAlone, std::nullopt} << false;
        QTest::newRow("last attempt past year 9999")
            << QByteArray(R"({"version":1,"last_attempt":1e12})") << ClientMemory{} << false;
        QTest::newRow("rate limit for a year: the longest retry-after")
            << QByteArray(R"({"version":1,"last_attempt":)" + t(0) +
                          R"(,"problem":"rate_limited","rate_limited_until":)" + t(365 * 86400.0) + "}")
            << ClientMemory{UsageState{std::nullopt, std::nullopt, Problem::rateLimited(at(3600)),
                                       Plan::other},
                            now}
            << false;
        QTest::newRow("newer version: its gates alone")
            << QByteArray(R"({"version":2,"last_attempt":)" + t(0) + R"(,"fetched_at":)" + t(0) +
                          R"(,"problem":"rate_limited","rate_limited_until":)" + t(600) +
                          R"(,"plan":"pro","snapshot":{"seven_day":{"utilization":5}},"new":{}})")
            << ClientMemory{UsageState{std::nullopt, std::nullopt, Problem::rateLimited(at(600)),
                                       Plan::other},
                            now}
            << true;
    }

    void stateFileHoldsOnlyWhatAnAnswerCould()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ClientMemory, expected);
        QFETCH(bool, newer);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // Closing flushes QFile's buffer; without it the reader could find the file still empty.
        file.close();
        // Starts as the wrong answer, so the last check passes only if readStateFile() sets the
        // flag in both cases, for a newer file and for the others.
        bool isNewer = !newer;
        const std::optional<ClientMemory> memory = readStateFile(path, &isNewer);
        QVERIFY(memory);
        QVERIFY2(memory->state == expected.state,
                 qPrintable(toString(memory->state) + u'/' + toString(expected.state)));
        QVERIFY(memory->lastAttempt == expected.lastAttempt);
        QCOMPARE(isNewer, newer);
    }

    // A refresh killed past its deadline ends as "offline", its numbers kept; while
    // another refresh holds the lock, that one's outcome is left to it.
    void refreshEndedAsOffline()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Meterline/state.json"));
        const QString lock = dir.filePath(QStringLiteral("Meterline/refresh.lock"));
        recordRefreshOffline(path, lock);
        QVERIFY(!QFile::exists(path));

        const ClientMemory before{state(53, 75), at(-10)};
        QVERIFY(writeStateFile(path, before));
        {
            FileLock other(lock);
            QVERIFY(other.acquire(0));
            recordRefreshOffline(path, lock);
            QVERIFY(readStateFile(path)->state == before.state);
        }
        recordRefreshOffline(path, lock);
        const std::optional<ClientMemory> after = readStateFile(path);
        QVERIFY(after);
        QCOMPARE(after->state.problem, std::optional(Problem::offline()));
        QVERIFY(after->state.snapshot == before.state.snapshot);
        QVERIFY(after->lastAttempt == before.lastAttempt);
    }

    // Only a regular file is read, and never waited on: a FIFO at the path would hold a
    // status bar's readout, and the tray app's refresh, for good.
    void stateFileOnlyARegularFile_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("a FIFO") << QStringLiteral("fifo");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("a link to a state file elsewhere") << QStringLiteral("link");
    }

    void stateFileOnlyARegularFile()
    {
        QFETCH(QString, shape);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.json"));
        if (shape == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (shape == QLatin1String("link")) {
            QVERIFY(writeStateFile(elsewhere, ClientMemory{state(40, 10), now}));
            QVERIFY(QFile::link(elsewhere, path));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        QVERIFY(!readStateFile(path));
        // Written over the name itself: what a link pointed to stays as it was.
        const QByteArray before = test::readFile(elsewhere);
        if (shape != QLatin1String("folder")) {
            QVERIFY(writeStateFile(path, ClientMemory{}));
            QVERIFY(readStateFile(path));
            QCOMPARE(test::fileMode(path), 0600);
        }
        if (!before.isEmpty())
            QCOMPARE(test::readFile(elsewhere), before);
    }

    // The attempt a refresh records before its request goes out: one small record beside
    // the file, rewritten in place. Readers take it when it is later than the file's last
    // attempt; the file's own write sets it again, so an attempt set back with the clock
    // stands; a torn or foreign record is passed over.
    void attemptRecord()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Meterline/state.json"));
        const QString record = path + QStringLiteral(".attempt");
        const auto read = [&] { return readStateFile(path).value_or(ClientMemory{UsageState{}, at(-1e6)}); };

        // Nothing else known yet: the attempt alone, its folder made.
        QVERIFY(writeAttempt(path, now));
        QVERIFY(read() == (ClientMemory{UsageState{}, now}));
        QCOMPARE(test::fileMode(record), 0600);

        const ClientMemory written{state(40, 10), at(-300)};
        QVERIFY(writeStateFile(path, written));
        QVERIFY(read() == written);
        QVERIFY(writeAttempt(path, now));
        ClientMemory attempted = written;
        attempted.lastAttempt = now;
        QVERIFY(read() == attempted);
        const QByteArray recorded = test::readFile(record);
        QCOMPARE(recorded.size(), 64);

        // The clock set back: the file written with an earlier attempt is what holds.
        ClientMemory back = written;
        back.lastAttempt = at(-3600);
        QVERIFY(writeStateFile(path, back));
        QVERIFY(read() == back);

        const QByteArray number = QByteArray::number(unixSeconds(now), 'g', 17);
        for (const QByteArray &bad :
             {(number + ' ' + QByteArray::number(unixSeconds(at(1)), 'g', 17)).leftJustified(63, ' ') + '\n',
              (number + ' ' + number).leftJustified(64, ' ') + '\n', QByteArray(63, 'x') + '\n',
              QByteArray()}) {
            test::writeFile(record, bad);
            QVERIFY2(read() == back, bad.constData());
        }
        test::writeFile(record, recorded);
        QVERIFY(read() == attempted);

        // A folder in place of the state file: no attempt is kept where its outcome could
        // not follow.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!writeAttempt(path, now));
    }
};

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_StateFile.moc"
