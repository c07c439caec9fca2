// `meterline statusline` as Claude Code runs it: a real process fed the status-line input
// on standard input, with no display and a login on disk it must never read, beside a
// refreshing tray app's client against a real HTTPS provider on 127.0.0.1.
#include "FakeCredentialSource.h"
#include "HttpTransport.h"
#include "LeakCheck.h"
#include "LoginFile.h"
#include "ReadoutEnvironment.h"
#include "SharedRefresh.h"
#include "StateFile.h"
#include "TestFiles.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace meterline;
using namespace meterline::test;

namespace {

const QByteArray token = testAccessToken().toUtf8();

Instant wallNow()
{
    return instantFromUnixSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

QByteArray unixText(Instant at)
{
    return QByteArray::number(std::floor(unixSeconds(at)), 'f', 0);
}

// Claude Code's input as public captures show it, the windows' numbers and reset times
// spelled by `resets` (Unix seconds or ISO text).
QByteArray input(double five, double week, const std::function<QByteArray(Instant)> &resets = unixText)
{
    const Instant now = wallNow();
    return R"({"session_id":"5e7f","cwd":"/home/u/p","version":"2.1.290",)"
           R"("model":{"id":"claude-fable","display_name":"Fable"},)"
           R"("workspace":{"current_dir":"/home/u/p","project_dir":"/home/u/p"},"cost":{"total_cost_usd":0.42},)"
           R"("rate_limits":{"five_hour":{"used_percentage":)" +
           QByteArray::number(five) + R"(,"resets_at":)" + resets(now + Seconds(7200)) +
           R"(},"seven_day":{"used_percentage":)" + QByteArray::number(week) + R"(,"resets_at":)" +
           resets(now + Seconds(3 * 86400)) + "}}}";
}

// Before the first answer, in some versions and for API-key users.
QByteArray withoutRateLimits()
{
    return R"({"session_id":"5e7f","model":{"display_name":"Fable"},"cost":{}})";
}

QByteArray fiveHourOnly()
{
    return R"({"rate_limits":{"five_hour":{"used_percentage":75.4,"resets_at":)" +
           unixText(wallNow() + Seconds(7200)) + "}}}";
}

QByteArray outOfRange()
{
    return R"({"rate_limits":{"five_hour":{"used_percentage":1e300,"resets_at":1},)"
           R"("seven_day":{"used_percentage":-5000,"resets_at":"soon"}}})";
}

QByteArray isoText(Instant at)
{
    return '"' + formatInternetDateTimeUtc(at).toLatin1() + '"';
}

} // namespace

class tst_StatusLine : public QObject {
    Q_OBJECT

    std::unique_ptr<KeptTemporaryDir> m_home;

    QString home(const QString &path) const { return m_home->filePath(path); }
    QString statePath() const { return home(QStringLiteral("state/Meterline/state.json")); }
    QString readingsPath() const { return home(QStringLiteral("data/Meterline/readings.json")); }

    QProcessEnvironment environment() const { return test::readoutEnvironment(m_home->path()); }

    // The command through the launcher, as Claude Code's settings name it, `bytes` on
    // its standard input.
    void start(QProcess &process, const QByteArray &bytes, const QStringList &arguments = {},
               bool closeInput = true) const
    {
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(METERLINE_STATUS_APP),
                      QStringList{QStringLiteral("statusline")} + arguments);
        process.write(bytes);
        if (closeInput)
            process.closeWriteChannel();
    }

    // Numbers from a refresh of the provider's ten minutes ago: week 40%, no five hours.
    void storeProviderNumbers() const
    {
        const Instant fetched = wallNow() - Seconds(600);
        ClientMemory memory{
            UsageState{UsageSnapshot{UsageWindow{40, wallNow() + Seconds(3 * 86400)}, std::nullopt}, fetched,
                       std::nullopt, Plan::other},
            fetched, home(QStringLiteral(".claude"))};
        QVERIFY(writeStateFile(statePath(), memory));
    }

private slots:
    void init()
    {
        m_home = std::make_unique<KeptTemporaryDir>();
        QVERIFY(m_home->isValid());
        // A login it must never need: the token is nowhere else afterwards.
        QVERIFY(writeLoginFile(m_home->path(), Login{.accessToken = token}));
    }

    void cleanup()
    {
        for (const QString &file : {statePath(), readingsPath()})
            QVERIFY2(!readFile(file).contains(token), qPrintable(file));
    }

    // Every shape the input comes in, and useless input of every kind: exit 0 within 2 s,
    // the input's numbers printed and recorded when it has them, else the stored ones.
    void shapes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("format");      // empty: the default line
        QTest::addColumn<QString>("printed");     // for the default line, a pattern
        QTest::addColumn<double>("recordedWeek"); // the week the state file holds after; -1: none
        const QString form = QStringLiteral("{five_hour}|{week}|{status}|{model}");
        const QString fresh = QStringLiteral("75|53|Updated 0m ago from Claude Code|Fable\n");
        const QString old = QStringLiteral("|40|Updated 10m ago|\n");
        QTest::newRow("Unix seconds") << input(75.4, 52.5) << true << true << form << fresh << 52.5;
        QTest::newRow("ISO text") << input(75.4, 52.5, isoText) << true << false << form << fresh << 52.5;
        QTest::newRow("the default line") << input(75.4, 52.5) << true << false << QString()
                                          << QStringLiteral("5h 75% · week 53% · today \\d+% left\n") << 52.5;
        QTest::newRow("rate_limits missing") << withoutRateLimits() << true << true << form
                                             << QStringLiteral("|40|Updated 10m ago|Fable\n") << 40.0;
        QTest::newRow("the five hours only")
            << fiveHourOnly() << true << true << form
            << QStringLiteral("75|40|Updated 0m ago from Claude Code|\n") << 40.0;
        QTest::newRow("values out of range") << outOfRange() << true << true << form << old << 40.0;
        QTest::newRow("garbage") << QByteArray("\x7f\xff{{\"rate_limits\"") << true << true << form << old
                                 << 40.0;
        QTest::newRow("garbage, nothing stored: nothing printed")
            << QByteArray("not json") << true << false << QString() << QString() << -1.0;
        QTest::newRow("empty") << QByteArray() << true << true << form << old << 40.0;
        QByteArray huge = input(75.4, 52.5);
        huge.insert(1, "\"padding\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\",");
        QTest::newRow("2 MiB") << huge << true << true << form << old << 40.0;
        QTest::newRow("a writer that never closes")
            << input(75.4, 52.5) << false << true << form << fresh << 52.5;
    }

    void shapes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closes);
        QFETCH(bool, stored);
        QFETCH(QString, format);
        QFETCH(QString, printed);
        QFETCH(double, recordedWeek);
        if (stored)
            storeProviderNumbers();
        QProcess statusLine;
        QElapsedTimer took;
        took.start();
        start(statusLine, bytes,
              format.isEmpty() ? QStringList() : QStringList{QStringLiteral("--format"), format}, closes);
        QVERIFY(statusLine.waitForFinished(10000));
        QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(statusLine.exitStatus(), QProcess::NormalExit);
        QCOMPARE(statusLine.exitCode(), 0);
        // The default line's day depends on the hour it runs at: only its form is fixed.
        const QString out = QString::fromUtf8(statusLine.readAllStandardOutput());
        if (format.isEmpty() && !printed.isEmpty())
            QVERIFY2(QRegularExpression(u'^' + printed + u'$').match(out).hasMatch(), qPrintable(out));
        else
            QCOMPARE(out, printed);
        QCOMPARE(statusLine.readAllStandardError(), QByteArray());

        const std::optional<ClientMemory> after = readStateFile(statePath());
        QCOMPARE(after && after->state.snapshot && after->state.snapshot->week
                     ? after->state.snapshot->week->utilization
                     : -1.0,
                 recordedWeek);
        if (after)
            QCOMPARE(after->claudeFolder, home(QStringLiteral(".claude")));
    }

    // Claude Code runs the command after each update of a session: unchanged numbers are
    // written once a minute at most, and `status` shows them as its own; --quiet records
    // and prints nothing.
    void unchangedNumbersWrittenOnce()
    {
        const QByteArray same = input(75.4, 52.5);
        QDateTime firstWrite;
        for (int run = 0; run < 4; ++run) {
            QProcess statusLine;
            start(statusLine, same, {QStringLiteral("--quiet")});
            QVERIFY(statusLine.waitForFinished(10000));
            QCOMPARE(statusLine.exitCode(), 0);
            QCOMPARE(statusLine.readAllStandardOutput(), QByteArray());
            if (run == 0)
                firstWrite = QFileInfo(statePath()).lastModified();
        }
        QCOMPARE(QFileInfo(statePath()).lastModified(), firstWrite);
        QCOMPARE(readFile(readingsPath()).count("\"util\":52.5"), 1);

        // With no login at all, `status` shows them as its own and asks nothing.
        QVERIFY(QFile::remove(loginFilePath(m_home->path())));
        QProcess status;
        status.setProcessEnvironment(environment());
        status.start(
            QStringLiteral(METERLINE_STATUS_APP),
            {QStringLiteral("status"), QStringLiteral("--format"), QStringLiteral("{week} {status}")});
        QVERIFY(status.waitForFinished(10000));
        QCOMPARE(status.exitCode(), 0);
        QCOMPARE(status.readAllStandardOutput(), QByteArray("53 Updated 0m ago from Claude Code\n"));

        // Another Claude Code folder's account: neither its numbers nor these are shown as
        // the other's.
        QProcessEnvironment other = environment();
        other.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), home(QStringLiteral("work-claude")));
        status.setProcessEnvironment(other);
        status.start(QStringLiteral(METERLINE_STATUS_APP),
                     {QStringLiteral("status"), QStringLiteral("--format"), QStringLiteral("{week}")});
        QVERIFY(status.waitForFinished(10000));
        QCOMPARE(status.readAllStandardOutput(), QByteArray("\n"));
    }

    // Claude Code's numbers go to the account of its folder: a second folder's to that
    // account's own state file and history, beside the default account's, and `status`
    // shows each under its account.
    void eachFolderToItsAccount()
    {
        const QString work = home(QStringLiteral(".claude-work"));
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir().mkpath(home(QStringLiteral("config/Meterline"))));
        writeFile(home(QStringLiteral("config/Meterline/Meterline.conf")),
                  "[General]\naccounts=" + work.toUtf8() + "\n");
        QProcessEnvironment inWork = environment();
        inWork.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), work);
        for (const auto &[env, bytes] :
             {std::pair{inWork, input(75.4, 52.5)}, std::pair{environment(), input(20, 10)}}) {
            QProcess statusLine;
            statusLine.setProcessEnvironment(env);
            statusLine.start(QStringLiteral(METERLINE_STATUS_APP),
                             {QStringLiteral("statusline"), QStringLiteral("--quiet")});
            statusLine.write(bytes);
            statusLine.closeWriteChannel();
            QVERIFY(statusLine.waitForFinished(10000));
            QCOMPARE(statusLine.exitCode(), 0);
        }
        const QStringList own = QDir(home(QStringLiteral("state/Meterline")))
                                    .entryList({QStringLiteral("state-*.json")}, QDir::Files);
        QCOMPARE(own.size(), 1);
        const std::optional<ClientMemory> workState =
            readStateFile(home(QStringLiteral("state/Meterline/")) + own[0]);
        QVERIFY(workState && workState->state.snapshot && workState->state.snapshot->week);
        QCOMPARE(workState->state.snapshot->week->utilization, 52.5);
        QCOMPARE(workState->claudeFolder, QFileInfo(work).canonicalFilePath());
        QCOMPARE(readStateFile(statePath())->state.snapshot->week->utilization, 10.0);
        QCOMPARE(readFile(readingsPath()).count("\"util\":52.5"), 0);

        QVERIFY(QFile::remove(loginFilePath(m_home->path()))); // nothing to ask with
        QProcess status;
        status.setProcessEnvironment(environment());
        status.start(QStringLiteral(METERLINE_STATUS_APP),
                     {QStringLiteral("status"), QStringLiteral("--json")});
        QVERIFY(status.waitForFinished(10000));
        const QJsonArray accounts =
            QJsonDocument::fromJson(status.readAllStandardOutput()).object().value(u"accounts").toArray();
        QCOMPARE(accounts.size(), 2);
        const auto week = [](const QJsonValue &account) {
            return account.toObject()
                .value(u"windows")
                .toObject()
                .value(u"seven_day")
                .toObject()
                .value(u"utilization")
                .toDouble();
        };
        QCOMPARE(week(accounts[0]), 10.0);
        QCOMPARE(week(accounts[1]), 52.5);
    }

    // The README's block for Claude Code's settings, as it stands, run as Claude Code runs
    // it (through the shell, the input on standard input) with the README's input.
    void readmeSnippet()
    {
        const QString readme = QString::fromUtf8(readFile(QStringLiteral(METERLINE_README)));
        const qsizetype section = readme.indexOf(QStringLiteral("**Claude Code**"));
        QVERIFY2(section >= 0, "README.md has no **Claude Code** snippet");
        const QJsonObject settings =
            QJsonDocument::fromJson(fencedBlock(readme, QStringLiteral("json"), section).toUtf8()).object();
        const QJsonObject statusLine = settings.value(u"statusLine").toObject();
        QCOMPARE(statusLine.value(u"type").toString(), QStringLiteral("command"));
        const QString command = statusLine.value(u"command").toString();
        const QString program = QStringLiteral("meterline ");
        QVERIFY2(command.startsWith(program), qPrintable(command));

        QProcess shell;
        shell.setProcessEnvironment(environment());
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), u'\'' + QStringLiteral(METERLINE_STATUS_APP) +
                                               QStringLiteral("' ") + command.mid(program.size())});
        shell.write(input(75.4, 52.5));
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished(10000));
        QCOMPARE(shell.exitCode(), 0);
        const QByteArray line = shell.readAllStandardOutput();
        QVERIFY2(line.startsWith("5h 75% · week 53%"), line.constData());
        QCOMPARE(readStateFile(statePath())->state.source, NumbersSource::claudeCode);
    }

    // A tray app's client refreshing against the provider and two status lines at once,
    // round after round: the state file always whole, every reading of either kept.
    void alongsideARefreshingTray()
    {
        TlsTestServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) {
            const Instant now = wallNow();
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}},
                                          UsageAnswer()
                                              .fiveHour(75, now + Seconds(7200))
                                              .week(0.5, now + Seconds(3 * 86400))
                                              .null(QStringLiteral("extra_usage"))
                                              .json());
        });
        auto credentials = std::make_shared<FakeCredentialSource>(
            Credential(QString::fromLatin1(token), std::nullopt, Plan::other));
        // A short spacing, so that the client asks often within the test.
        SharedUsageClient tray(std::make_unique<UsageClient>(
                                   credentials,
                                   std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration()),
                                   ReadingStore(readingsPath()), server.baseUrl(), Seconds(0.05)),
                               statePath(), home(QStringLiteral("state/Meterline/refresh.lock")),
                               home(QStringLiteral(".claude")));

        constexpr int rounds = 12;
        int torn = 0;
        for (int round = 0; round < rounds; ++round) {
            QFuture<UsageState> refreshed = tray.refresh(wallNow(), true);
            // Two sessions' status lines, each with numbers of its own, above the provider's:
            // every record is a change worth writing, but for the lower of the two when the
            // higher came first.
            QProcess first;
            QProcess second;
            start(first, input(10, 2 * round + 1));
            start(second, input(10, 2 * round + 2));
            while (first.state() != QProcess::NotRunning || second.state() != QProcess::NotRunning ||
                   !refreshed.isFinished()) {
                const QByteArray bytes = readFile(statePath());
                if (!bytes.isEmpty() && !decodeState(bytes))
                    ++torn;
                QTest::qWait(1);
            }
            QCOMPARE(first.exitCode(), 0);
            QCOMPARE(second.exitCode(), 0);
        }
        QCOMPARE(torn, 0);

        // The provider's readings: one for each answer. The status lines': each at most
        // once, and some of them written beside the refreshes.
        const std::optional<QList<Reading>> readings = decodeReadings(readFile(readingsPath()));
        QVERIFY(readings);
        const auto count = [&](double util) {
            return std::count_if(readings->begin(), readings->end(),
                                 [&](const Reading &r) { return r.util == util; });
        };
        QCOMPARE(count(0.5), qsizetype(server.requests().size()));
        qsizetype recorded = 0;
        for (int util = 1; util <= 2 * rounds; ++util) {
            QVERIFY(count(util) <= 1);
            recorded += count(util);
        }
        QVERIFY(server.requests().size() > 0);
        QVERIFY(recorded > 0);
        QCOMPARE(qsizetype(readings->size()), count(0.5) + recorded);
        QVERIFY(readStateFile(statePath()));

        // For the token-leak check: what went out, the token only in its header.
        QList<QByteArray> sent;
        for (const RecordedRequest &request : server.requests())
            sent << rawRequest(request);
        keepRequests(QDir::tempPath(), sent);
    }
};

QTEST_GUILESS_MAIN(tst_StatusLine)
#include "tst_StatusLine.moc"
