// `meterline status` as a process, with no display, against a real HTTPS provider on
// 127.0.0.1: where its numbers come from and when it may ask the provider.
#include "Accounts.h"
#include "FakeCredentialSource.h"
#include "FakeTransport.h"
#include "FileLock.h"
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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace meterline;
using namespace meterline::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray token = testAccessToken().toUtf8();

Instant wallNow()
{
    return instantFromUnixSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

QByteArray iso(Instant instant)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(unixSeconds(instant) * 1000), QTimeZone::utc())
        .toString(Qt::ISODateWithMs)
        .toLatin1();
}

// A real-shaped answer: 53% of the week, 75% of the five hours.
QByteArray answer()
{
    const Instant now = wallNow();
    return UsageAnswer()
        .fiveHour(75, iso(now + Seconds(7620)))
        .week(53, iso(now + Seconds(3 * 86400)))
        .null(QStringLiteral("extra_usage"))
        .json();
}

ClientMemory memoryWithWeek(double week, double attemptedAgo)
{
    const Instant at = wallNow() - Seconds(attemptedAgo);
    return {UsageState{UsageSnapshot{UsageWindow{week, wallNow() + Seconds(3 * 86400)}, std::nullopt}, at,
                       std::nullopt, Plan::other},
            at};
}

// A shell in a process group of its own, the whole group killed when it goes: a
// follower that never ends is not left behind.
class GroupShell : public QProcess {
public:
    explicit GroupShell(const QProcessEnvironment &environment)
    {
        setProcessEnvironment(environment);
        setChildProcessModifier([] { ::setpgid(0, 0); });
    }
    ~GroupShell() override
    {
        if (processId() > 0)
            ::kill(-pid_t(processId()), SIGKILL);
    }
};

} // namespace

class tst_StatusCommand : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    std::unique_ptr<KeptTemporaryDir> m_home;

    QString home(const QString &path) const { return m_home->filePath(path); }
    QString statePath() const { return home(QStringLiteral("state/Meterline/state.json")); }

    QProcessEnvironment environment() const { return test::readoutEnvironment(m_home->path()); }

    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Runs the command with the event loop going, so the provider can answer.
    Run status(const QStringList &arguments = {}, const std::function<void()> &meanwhile = {})
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(METERLINE_STATUS_APP),
                      QStringList{QStringLiteral("status")} + arguments);
        if (!process.waitForStarted(10000))
            return {};
        if (meanwhile)
            meanwhile();
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000))
            return {};
        Run run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // `status --follow --format {week}`, started.
    bool followWeek(QProcess &process) const
    {
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(METERLINE_STATUS_APP),
                      {QStringLiteral("status"), QStringLiteral("--follow"), QStringLiteral("--format"),
                       QStringLiteral("{week}")});
        return process.waitForStarted(10000);
    }

    // The tray program's file name in this build, beside the launcher.
    static QString trayProgramName()
    {
        return QFileInfo(QStringLiteral(METERLINE_STATUS_APP)).fileName() + QStringLiteral("-tray");
    }

    // The tray app's instance lock as a running tray app leaves it, naming a process that
    // runs a program of the tray program's name (a copy of `sleep`): only the lock and the
    // program matter to the readout.
    bool holdTrayLock(QLockFile &instance, QProcess &standIn, bool trayProgram = true)
    {
        if (!instance.tryLock(0))
            return false;
        if (!trayProgram)
            return true; // the lock names this test, a program that is no tray app
        const QString program = home(QStringLiteral("standin/") + trayProgramName());
        if (!QDir().mkpath(home(QStringLiteral("standin"))) ||
            !QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program))
            return false;
        standIn.start(program, {QStringLiteral("600")});
        if (!standIn.waitForStarted(10000))
            return false;
        const QString path = home(QStringLiteral("runtime/meterline.lock"));
        QByteArray lock = readFile(path);
        lock = QByteArray::number(standIn.processId()) + lock.mid(lock.indexOf('\n'));
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(lock) == lock.size();
    }

    qsizetype m_requestsBefore = 0;
    qsizetype requests() const { return m_server.requests().size() - m_requestsBefore; }

private slots:
    void cleanupTestCase()
    {
        QList<QByteArray> sent;
        for (const RecordedRequest &request : m_server.requests())
            sent << rawRequest(request);
        keepRequests(QDir::tempPath(), sent);
    }

    void initTestCase()
    {
        QVERIFY(m_server.listen(METERLINE_STATUS_PORT));
        m_server.setHandler([](const RecordedRequest &) {
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, answer());
        });
    }

    void init()
    {
        m_home = std::make_unique<KeptTemporaryDir>();
        QVERIFY(m_home->isValid());
        QVERIFY(QDir().mkpath(home(QStringLiteral(".claude"))));
        QVERIFY(QDir().mkpath(home(QStringLiteral("runtime"))));
        QFile::setPermissions(home(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(writeLoginFile(m_home->path(), Login{.accessToken = token}));
        m_requestsBefore = m_server.requests().size();
    }

    // With no tray app, the first call asks the provider and the second, within the
    // refresh interval, reads what the first wrote.
    void twoCallsOneRequest()
    {
        const Run first = status();
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(requests(), 1);
        // 2h 7m to the five-hour reset, give or take the seconds the run took.
        static const QRegularExpression lines(
            QStringLiteral("^5h     75%  · resets in 2h [67]m\nWeek   53%  · resets "));
        QVERIFY2(lines.match(first.out).hasMatch(), qPrintable(first.out));
        QVERIFY2(first.out.endsWith(QStringLiteral("Updated 0m ago\n")), qPrintable(first.out));
        QVERIFY2(first.err.isEmpty(), qPrintable(first.err));

        const Run second = status({QStringLiteral("--format"), QStringLiteral("{week}/{five_hour}")});
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.out, QStringLiteral("53/75\n"));
        QCOMPARE(requests(), 1);

        // One reading appended, as the tray app appends it; the token nowhere on disk.
        QCOMPARE(readFile(home(QStringLiteral("data/Meterline/readings.json"))).count("\"util\":53"), 1);
        QVERIFY(!readFile(statePath()).contains(token));
        QVERIFY(!readFile(statePath()).isEmpty());
        QVERIFY(FileLock(home(QStringLiteral("state/Meterline/refresh.lock"))).acquire(0)); // let go
    }

    // A second Claude Code folder in the settings' list: a request per token, a block per
    // account under its name, both in the JSON, the closer one on the waybar line, and
    // either alone by --account. The default account's history is the one it had.
    // A second account, ~/.claude-work, in the settings' list, its provider answering
    // 90% of five hours and 20% of the week; both accounts named by their account files.
    QByteArray addWorkAccount()
    {
        const QByteArray workToken = token + "-work";
        const QString work = home(QStringLiteral(".claude-work"));
        QDir().mkpath(work);
        writeFile(work + QStringLiteral("/.credentials.json"),
                  loginDocument(Login{.accessToken = workToken}));
        writeFile(work + QStringLiteral("/.claude.json"),
                  R"({"oauthAccount":{"emailAddress":"work@example.com"}})");
        writeFile(home(QStringLiteral(".claude.json")),
                  R"({"oauthAccount":{"emailAddress":"me@example.com"}})");
        QSettings settings(home(QStringLiteral("config/Meterline/Meterline.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("accounts"), QStringList{work});
        m_server.setHandler([workToken](const RecordedRequest &request) {
            if (request.values("Authorization").value(0) != "Bearer " + workToken)
                return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, answer());
            const Instant now = wallNow();
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}},
                                          UsageAnswer()
                                              .fiveHour(90, iso(now + Seconds(3600)))
                                              .week(20, iso(now + Seconds(2 * 86400)))
                                              .json());
        });
        return workToken;
    }

    void answerAlike()
    {
        m_server.setHandler([](const RecordedRequest &) {
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, answer());
        });
    }

    int sentWith(const QByteArray &bearer) const
    {
        int count = 0;
        const QList<RecordedRequest> all = m_server.requests();
        for (qsizetype i = m_requestsBefore; i < all.size(); ++i)
            count += all[i].values("Authorization").contains("Bearer " + bearer) ? 1 : 0;
        return count;
    }

    // A second Claude Code folder in the settings' list: a request per token, a block per
    // account under its name, both in the JSON, the closer one on the waybar line, and
    // either alone by --account. The default account's history is the one it had.
    void severalAccounts()
    {
        QVERIFY(QDir().mkpath(home(QStringLiteral("data/Meterline"))));
        const QByteArray hourAgo =
            QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate).toLatin1();
        writeFile(home(QStringLiteral("data/Meterline/readings.json")),
                  R"([{"at":")" + hourAgo + R"(","util":30}])");
        const QByteArray workToken = addWorkAccount();
        const QString work = home(QStringLiteral(".claude-work"));
        const auto restore = qScopeGuard([this] { answerAlike(); });
        const Run lines = status();
        QCOMPARE(lines.exitCode, 0);
        QCOMPARE(sentWith(token), 1);
        QCOMPARE(sentWith(workToken), 1);
        const QStringList blocks = lines.out.split(QStringLiteral("\n\n"));
        QCOMPARE(blocks.size(), 2);
        QVERIFY2(blocks[0].startsWith(QStringLiteral("me@example.com\n5h     75%")), qPrintable(lines.out));
        QVERIFY2(blocks[1].startsWith(QStringLiteral("work@example.com\n5h     90%")), qPrintable(lines.out));
        QVERIFY2(!lines.out.contains(QString::fromLatin1(token)), qPrintable(lines.out));

        const Run json = status({QStringLiteral("--json")});
        QCOMPARE(json.exitCode, 0);
        const QJsonObject top = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(
            top.value(u"windows").toObject().value(u"seven_day").toObject().value(u"utilization").toDouble(),
            53.0);
        const QJsonArray accounts = top.value(u"accounts").toArray();
        QCOMPARE(accounts.size(), 2);
        QCOMPARE(accounts[0].toObject().value(u"name").toString(), QStringLiteral("me@example.com"));
        QCOMPARE(accounts[0].toObject().value(u"folder").toString(), home(QStringLiteral(".claude")));
        QCOMPARE(accounts[1].toObject().value(u"name").toString(), QStringLiteral("work@example.com"));
        QCOMPARE(accounts[1].toObject().value(u"folder").toString(), work);
        QCOMPARE(accounts[1]
                     .toObject()
                     .value(u"windows")
                     .toObject()
                     .value(u"seven_day")
                     .toObject()
                     .value(u"utilization")
                     .toDouble(),
                 20.0);

        const Run waybar = status({QStringLiteral("--waybar")});
        const QJsonObject line = QJsonDocument::fromJson(waybar.out.toUtf8()).object();
        QVERIFY2(line.value(u"text").toString().startsWith(QStringLiteral("work@example.com: ")),
                 qPrintable(waybar.out));
        QVERIFY2(line.value(u"tooltip").toString().contains(QStringLiteral("me@example.com")),
                 qPrintable(waybar.out));

        for (const QString &key : {QStringLiteral("work@example.com"), work, work + u'/'}) {
            const Run one = status({QStringLiteral("--account"), key, QStringLiteral("--format"),
                                    QStringLiteral("{week}/{five_hour}")});
            QCOMPARE(one.exitCode, 0);
            QCOMPARE(one.out, QStringLiteral("20/90\n"));
        }
        const Run mine = status({QStringLiteral("--account=me@example.com")});
        QVERIFY2(mine.out.startsWith(QStringLiteral("5h     75%")), qPrintable(mine.out));
        const Run nobody = status({QStringLiteral("--account"), QStringLiteral("nobody@example.com")});
        QCOMPARE(nobody.exitCode, 2);
        QVERIFY2(nobody.err.contains(QStringLiteral("no account nobody@example.com")),
                 qPrintable(nobody.err));
        // Within the refresh interval: nothing more asked of either.
        QCOMPARE(sentWith(token), 1);
        QCOMPARE(sentWith(workToken), 1);

        // The old history was extended, not replaced; the new account has its own.
        const QList<Reading> kept = ReadingStore(home(QStringLiteral("data/Meterline/readings.json"))).all();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].util, 30.0);
        QCOMPARE(kept[1].util, 53.0);
        const QStringList own = QDir(home(QStringLiteral("data/Meterline")))
                                    .entryList({QStringLiteral("readings-*.json")}, QDir::Files);
        QCOMPARE(own.size(), 1);
        QCOMPARE(ReadingStore(home(QStringLiteral("data/Meterline/")) + own[0]).all().value(0).util, 20.0);
    }

    // --follow over two accounts with no tray app: each refreshed by a child of its own,
    // one after the other, and both blocks printed again when either changes.
    void followSeveralAccounts()
    {
        const QByteArray workToken = addWorkAccount();
        const auto restore = qScopeGuard([this] { answerAlike(); });
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(METERLINE_STATUS_APP),
                      {QStringLiteral("status"), QStringLiteral("--follow")});
        QVERIFY(process.waitForStarted(10000));
        const auto end = qScopeGuard([&] {
            process.kill();
            process.waitForFinished();
        });
        QByteArray out;
        const auto printed = [&] {
            out += process.readAllStandardOutput();
            return out;
        };
        QVERIFY2(QTest::qWaitFor([&] { return printed().contains("work@example.com\n5h     90%"); }, 20000),
                 out.constData());
        QVERIFY2(printed().contains("me@example.com\n5h     75%"), out.constData());
        QCOMPARE(sentWith(token), 1);
        QCOMPARE(sentWith(workToken), 1);
        const std::vector<Account> accounts = accountsFor(
            home(QStringLiteral(".claude")), {home(QStringLiteral(".claude-work"))}, false, m_home->path());
        const QString workState = home(QStringLiteral("state/Meterline/state-%1.json").arg(accounts[1].id));
        QVERIFY(QFile::exists(workState));
        QVERIFY(writeStateFile(workState, memoryWithWeek(44, 0)));
        QVERIFY2(QTest::qWaitFor([&] { return printed().contains("work@example.com\nWeek   44%"); }, 10000),
                 out.constData());
        QCOMPARE(sentWith(workToken), 1);
    }

    // The tray app's side writes the state after its refresh; a status right after it
    // shows the same numbers and asks nothing.
    void readsWhatTheAppWrote()
    {
        auto credentials = std::make_shared<FakeCredentialSource>(
            Credential(QString::fromLatin1(token), std::nullopt, Plan::other));
        SharedUsageClient app(
            std::make_unique<UsageClient>(
                credentials, std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration()),
                ReadingStore(home(QStringLiteral("data/Meterline/readings.json"))), m_server.baseUrl()),
            statePath(), home(QStringLiteral("state/Meterline/refresh.lock")),
            home(QStringLiteral(".claude")));
        QFuture<UsageState> refreshed = app.refresh(wallNow(), false);
        QTRY_VERIFY(refreshed.isFinished());
        QCOMPARE(requests(), 1);
        const Run run = status({QStringLiteral("--json")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(requests(), 1);
        QVERIFY2(run.out.contains(QStringLiteral("\"plan\":\"other\"")), qPrintable(run.out));
        QVERIFY(!run.out.contains(QString::fromLatin1(token)));
    }

    // While the tray app holds its instance lock, old numbers are shown as they are. A
    // lock whose process number now belongs to another program (the app crashed, the
    // number was reused) is no tray app: status refreshes itself.
    void trayAppPresence_data()
    {
        QTest::addColumn<bool>("trayProgram");
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("requests");
        QTest::newRow("the tray program holds the lock")
            << true << QStringLiteral("40 Updated 10m ago\n") << 0;
        QTest::newRow("its number went to another program")
            << false << QStringLiteral("53 Updated 0m ago\n") << 1;
    }

    void trayAppPresence()
    {
        QFETCH(bool, trayProgram);
        QFETCH(QString, out);
        QFETCH(int, requests);
        QVERIFY(writeStateFile(statePath(), memoryWithWeek(40, 600)));
        QLockFile instance(home(QStringLiteral("runtime/meterline.lock")));
        QProcess standIn;
        QVERIFY(holdTrayLock(instance, standIn, trayProgram));
        const Run run = status({QStringLiteral("--format"), QStringLiteral("{week} {status}")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, out);
        QCOMPARE(this->requests(), requests);
        standIn.kill();
        standIn.waitForFinished();
        instance.unlock();
        if (trayProgram) {
            QCOMPARE(status().exitCode, 0);
            QCOMPARE(this->requests(), 1); // the numbers were old and nobody else refreshes now
        }
    }

    // Another process is refreshing: status waits for it and shows its numbers.
    void waitsForAnotherRefresh()
    {
        QVERIFY(writeStateFile(statePath(), memoryWithWeek(40, 600)));
        FileLock refreshing(home(QStringLiteral("state/Meterline/refresh.lock")));
        QVERIFY(refreshing.acquire(0));
        const Run run = status({QStringLiteral("--format"), QStringLiteral("{week} {status}")}, [&] {
            QTest::qWait(800);
            QVERIFY(writeStateFile(statePath(), memoryWithWeek(61, 0)));
            refreshing.release();
        });
        QCOMPARE(run.out, QStringLiteral("61 Updated 0m ago\n"));
        QCOMPARE(requests(), 0);
    }

    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("no login") << QStringList{} << QByteArray() << 1
                                  << "Sign in to Claude Code on this computer\n"
                                  << "";
        QTest::newRow("expired login")
            << QStringList{QStringLiteral("--waybar")}
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"x","expiresAt":1000}})") << 1
            << R"({"class":"error","percentage":0,"text":"waiting for Claude Code to refresh login","tooltip":"waiting for Claude Code to refresh login"})"
               "\n"
            << "";
        QTest::newRow("unknown placeholder")
            << QStringList{QStringLiteral("--format"), QStringLiteral("{wek}")} << QByteArray() << 2 << ""
            << "meterline status: unknown placeholder {wek}\n";
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--color")} << QByteArray() << 2 << ""
                                        << "meterline status: unknown argument --color\n";
    }

    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, credentials);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFile::remove(home(QStringLiteral(".claude/.credentials.json")));
        if (!credentials.isEmpty())
            writeFile(home(QStringLiteral(".claude/.credentials.json")), credentials);
        const Run run = status(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out);
        // A usage error ends with the short usage.
        QVERIFY2(err.isEmpty() || run.err.startsWith(err), qPrintable(run.err));
        QCOMPARE(run.err.contains(QStringLiteral("usage: meterline status")), exitCode == 2);
        QCOMPARE(requests(), 0);
    }

    // With no tray app the follower refreshes on its own through the tray program as a
    // child, and stays as light as a bare Qt program: no GUI, network, TLS or D-Bus
    // library is ever loaded into it.
    void followerRefreshesThroughAChild()
    {
        QProcess process;
        QVERIFY(followWeek(process));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).endsWith("53\n"), 20000);
        QCOMPARE(requests(), 1);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        static const QRegularExpression heavy(
            QStringLiteral("libQt6(Gui|Widgets|Network|DBus)|libssl|libxcb"));
        const QString loaded = QString::fromLatin1(maps.readAll());
        QVERIFY2(!heavy.match(loaded).hasMatch(), qPrintable(heavy.match(loaded).captured()));
        process.kill();
        process.waitForFinished();
    }

    // The launcher becomes the readout beside it, or in the folder it is installed to;
    // without the program it needs it says what is missing instead of failing obscurely.
    void launcherFindsItsPrograms_data()
    {
        QTest::addColumn<QString>("statusAt"); // where the readout is put; empty: nowhere
        QTest::newRow("beside it") << QStringLiteral("bin");
        QTest::newRow("installed layout") << QStringLiteral("libexec/meterline");
        QTest::newRow("missing") << QString();
    }
    void launcherFindsItsPrograms()
    {
        QFETCH(QString, statusAt);
        const QString launcher = home(QStringLiteral("bin/meterline"));
        QVERIFY(QDir().mkpath(home(QStringLiteral("bin"))));
        QFile::remove(launcher);
        QVERIFY(QFile::copy(QStringLiteral(METERLINE_STATUS_APP), launcher));
        const QString status =
            QFileInfo(QStringLiteral(METERLINE_STATUS_APP)).fileName() + QStringLiteral("-status");
        if (!statusAt.isEmpty()) {
            QVERIFY(QDir().mkpath(home(statusAt)));
            QFile::remove(home(statusAt + u'/' + status));
            QVERIFY(
                QFile::copy(QStringLiteral(METERLINE_STATUS_APP "-status"), home(statusAt + u'/' + status)));
        }

        QVERIFY(writeStateFile(statePath(), memoryWithWeek(40, 0)));
        QProcess readout;
        readout.setProcessEnvironment(environment());
        readout.start(launcher,
                      {QStringLiteral("status"), QStringLiteral("--format"), QStringLiteral("{week}")});
        QVERIFY(readout.waitForFinished(10000));
        if (statusAt.isEmpty()) {
            QCOMPARE(readout.exitCode(), 1);
            QVERIFY2(
                readout.readAllStandardError().contains("status program " + status.toUtf8() + " is missing"),
                "no word on the missing readout");
        } else {
            QCOMPARE(readout.exitCode(), 0);
            QCOMPARE(readout.readAllStandardOutput(), QByteArray("40\n"));
        }

        // No tray program anywhere here.
        QProcess tray;
        tray.setProcessEnvironment(environment());
        tray.start(launcher, {});
        QVERIFY(tray.waitForFinished(10000));
        QCOMPARE(tray.exitCode(), 1);
        QVERIFY2(tray.readAllStandardError().contains("tray program"), "no word on the missing tray program");
    }

    // --follow prints at start and again when the state file changes.
    void follow()
    {
        QVERIFY(writeStateFile(statePath(), memoryWithWeek(40, 0)));
        QLockFile instance(home(QStringLiteral("runtime/meterline.lock")));
        QProcess standIn;
        QVERIFY(holdTrayLock(instance, standIn)); // the tray app refreshes, not the follower
        const auto endStandIn = qScopeGuard([&] {
            standIn.kill();
            standIn.waitForFinished();
        });
        QProcess process;
        QVERIFY(followWeek(process));
        QByteArray out;
        const auto printed = [&] {
            out += process.readAllStandardOutput();
            return out;
        };
        QTRY_COMPARE(printed(), QByteArray("40\n"));
        QVERIFY(writeStateFile(statePath(), memoryWithWeek(44, 0)));
        QTRY_COMPARE(printed(), QByteArray("40\n44\n"));
        QVERIFY(writeStateFile(statePath(), memoryWithWeek(44, 0))); // same text: nothing printed
        QTest::qWait(300);
        QCOMPARE(printed(), QByteArray("40\n44\n"));
        process.kill();
        process.waitForFinished();
        QCOMPARE(requests(), 0);
    }

    // A bar that ignores SIGPIPE for its children (waybar) and goes away: --follow ends,
    // quietly, at its next print instead of writing into the closed pipe forever. The
    // shell ignores SIGPIPE as waybar does; `head` reads one line and leaves.
    void followEndsWhenTheReaderIsGone_data()
    {
        QTest::addColumn<bool>("changes");
        QTest::newRow("numbers change meanwhile") << true;
        QTest::newRow("nothing changes") << false; // the closed pipe alone ends it
    }

    void followEndsWhenTheReaderIsGone()
    {
        QFETCH(bool, changes);
        QVERIFY(writeStateFile(statePath(), memoryWithWeek(40, 0)));
        QLockFile instance(home(QStringLiteral("runtime/meterline.lock")));
        QProcess standIn;
        QVERIFY(holdTrayLock(instance, standIn));
        const auto endStandIn = qScopeGuard([&] {
            standIn.kill();
            standIn.waitForFinished();
        });
        GroupShell shell(environment());
        shell.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("trap '' PIPE; { \"$0\" status --follow --format '{week}'; "
                                    "echo \"follow ended $?\" >&2; } | head -n 1"),
                     QStringLiteral(METERLINE_STATUS_APP)});
        QVERIFY(shell.waitForStarted(10000));
        QByteArray out;
        QTRY_COMPARE((out += shell.readAllStandardOutput()), QByteArray("40\n"));
        // Each new text is a print; the first after `head` has gone meets the closed pipe.
        int week = 41;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         if (shell.state() == QProcess::NotRunning)
                             return true;
                         if (changes)
                             writeStateFile(statePath(), memoryWithWeek(week++, 0));
                         return shell.waitForFinished(300);
                     },
                     15000),
                 "--follow kept running with nobody reading");
        QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(shell.readAllStandardError()), QStringLiteral("follow ended 0\n"));
        QCOMPARE(requests(), 0);
    }

    // A state folder that cannot be used: the one-shot cannot keep its attempt, so it
    // sends nothing (nothing would stop the next call from asking again) and its status
    // line names the folder. Three calls a second apart, never more than one request,
    // never a hang.
    void damagedStateFolder_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("named"); // the folder the status line names; empty: none
        QTest::newRow("a file in place of the state home")
            << QStringLiteral("state home is a file") << 0 << 1 << QStringLiteral("state/Meterline");
        QTest::newRow("a file in place of Meterline/")
            << QStringLiteral("folder is a file") << 0 << 1 << QStringLiteral("state/Meterline");
        QTest::newRow("a folder in place of state.json")
            << QStringLiteral("file is a folder") << 0 << 1 << QStringLiteral("state/Meterline");
        QTest::newRow("a read-only state folder")
            << QStringLiteral("read-only") << 0 << 1 << QStringLiteral("state/Meterline");
        QTest::newRow("a newer Meterline's file")
            << QStringLiteral("newer") << 0 << 1 << QStringLiteral("state/Meterline");
        // Replaced by a real file at the first refresh, which then holds the others back.
        QTest::newRow("a FIFO in place of state.json") << QStringLiteral("fifo") << 1 << 0 << QString();
    }

    void damagedStateFolder()
    {
        QFETCH(QString, damage);
        QFETCH(int, requests);
        QFETCH(int, exitCode);
        QFETCH(QString, named);
        const QString folder = home(QStringLiteral("state/Meterline"));
        const QByteArray newer = R"({"version":2,"last_attempt":)" +
                                 QByteArray::number(unixSeconds(wallNow()) - 600, 'f', 0) +
                                 R"(,"snapshot":{"seven_day":{"utilization":5}}})";
        if (damage == QLatin1String("state home is a file")) {
            writeFile(home(QStringLiteral("state")), "x");
        } else if (damage == QLatin1String("folder is a file")) {
            QVERIFY(QDir().mkpath(home(QStringLiteral("state"))));
            writeFile(folder, "x");
        } else if (damage == QLatin1String("file is a folder")) {
            QVERIFY(QDir().mkpath(statePath()));
        } else if (damage == QLatin1String("read-only")) {
            if (::geteuid() == 0)
                QSKIP("permissions do not stop root's writes; the other rows fail for root too");
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        } else if (damage == QLatin1String("newer")) {
            QVERIFY(QDir().mkpath(folder));
            writeFile(statePath(), newer);
        } else if (damage == QLatin1String("fifo")) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::mkfifo(QFile::encodeName(statePath()).constData(), 0600), 0);
        }
        const auto writable = qScopeGuard(
            [&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        for (int call = 0; call < 3; ++call) {
            const Run run = status();
            QCOMPARE(run.exitCode, exitCode); // -1: it hung
            if (!named.isEmpty())
                QVERIFY2(run.out.contains(QStringLiteral("cannot write to ") + home(named)),
                         qPrintable(run.out));
            QTest::qWait(300);
        }
        QCOMPARE(this->requests(), requests);
        // Scripts are told too, by a code of its own.
        const Run json = status({QStringLiteral("--json")});
        const QJsonValue problem =
            QJsonDocument::fromJson(json.out.toUtf8()).object().value(u"status").toObject().value(u"problem");
        QCOMPARE(problem,
                 named.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(u"state_folder_unusable"_s));
        if (damage == QLatin1String("newer"))
            QCOMPARE(readFile(statePath()), newer); // not overwritten with less
    }

    // The accounts served today, from the provider's answer over HTTPS to what `status`
    // shows in each form: no five-hour window, a five-hour window just rolled over (the
    // flat member still holds the old one), and a seat whose only numbers are its spend.
    void accountsServedToday_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("lines");    // a regular expression for the whole output
        QTest::addColumn<QJsonObject>("json"); // members the JSON must hold
        QTest::addColumn<QString>("custom");   // --format "{five_hour}|{spend}"
        QTest::addColumn<QJsonObject>("waybar");
        const Instant now = wallNow();
        const QByteArray week = iso(now + Seconds(3 * 86400));
        QTest::newRow("no five-hour window")
            << UsageAnswer().null(u"five_hour"_s).week(53, week).limit(Limit::weeklyAll(53, week)).json()
            << uR"(^Week   53%  · resets .*\nToday  .*\nUpdated 0m ago\n$)"_s
            << QJsonObject{{u"five_hour"_s, QJsonValue::Null}, {u"spend"_s, QJsonValue::Null}} << u"|"_s
            << QJsonObject{{u"class"_s, u"normal"_s}};
        QTest::newRow("right after a five-hour rollover")
            << UsageAnswer()
                   .fiveHour(100, iso(now - Seconds(60)))
                   .week(53, week)
                   .limit(Limit::session(3, iso(now + Seconds(5 * 3600 - 60))))
                   .json()
            << uR"(^5h     3%  · resets in 4h 5[89]m\nWeek   53%  · resets .*\nToday  .*\nUpdated 0m ago\n$)"_s
            << QJsonObject{{u"spend"_s, QJsonValue::Null}} << u"3|"_s
            << QJsonObject{{u"class"_s, u"normal"_s}};
        const QByteArray seat =
            R"({"five_hour":null,"seven_day":null,"seven_day_sonnet":null,"seven_day_opus":null,"limits":[],)"
            R"("spend":{"enabled":true,"used":{"amount_minor":1234,"currency":"USD","exponent":2},)"
            R"("limit":{"amount_minor":5000,"currency":"USD","exponent":2},"cap":null,"balance":null,)"
            R"("percent":25,"severity":"normal","disclaimer":"Usage credits cover you when you hit your plan limits."},)"
            R"("extra_usage":{"is_enabled":true,"used_credits":1234,"monthly_limit":5000,"utilization":24.68,)"
            R"("currency":"USD","decimal_places":2}})";
        QTest::newRow("a seat with spend only")
            << seat << uR"(^Usage credits  \$12\.34 of \$50\.00 · 25%\nUpdated 0m ago\n$)"_s
            << QJsonObject{{u"seven_day"_s, QJsonValue::Null},
                           {u"five_hour"_s, QJsonValue::Null},
                           {u"spend"_s, QJsonObject{{u"used"_s, 12.34},
                                                    {u"limit"_s, 50},
                                                    {u"currency"_s, u"USD"_s},
                                                    {u"percent"_s, 25}}},
                           {u"today"_s, QJsonValue::Null}}
            << u"|$12.34 of $50.00 · 25%"_s
            << QJsonObject{{u"text"_s, u"usage credits $12.34 of $50.00 · 25%"_s},
                           {u"tooltip"_s, u"Usage credits  $12.34 of $50.00 · 25%\nUpdated 0m ago"_s},
                           {u"class"_s, u"normal"_s},
                           {u"percentage"_s, 25}};
    }

    void accountsServedToday()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, lines);
        QFETCH(QJsonObject, json);
        QFETCH(QString, custom);
        QFETCH(QJsonObject, waybar);
        m_server.setHandler([body](const RecordedRequest &) {
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
        });
        const auto usual = qScopeGuard([this] {
            m_server.setHandler([](const RecordedRequest &) {
                return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, answer());
            });
        });
        const Run run = status();
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(QRegularExpression(lines).match(run.out).hasMatch(), qPrintable(run.out));
        QCOMPARE(requests(), 1);

        // The other forms read what the first call kept.
        const Run readout = status({QStringLiteral("--json")});
        QCOMPARE(readout.exitCode, 0);
        const QJsonObject top = QJsonDocument::fromJson(readout.out.toUtf8()).object();
        const QJsonObject windows = top.value(u"windows").toObject();
        for (auto it = json.begin(); it != json.end(); ++it) {
            const QJsonValue got = windows.contains(it.key()) ? windows.value(it.key()) : top.value(it.key());
            QVERIFY2(got == it.value(), qPrintable(it.key() + QStringLiteral(": ") + readout.out));
        }
        QCOMPARE(top.value(u"status").toObject().value(u"problem"), QJsonValue(QJsonValue::Null));
        QCOMPARE(status({QStringLiteral("--format"), QStringLiteral("{five_hour}|{spend}")}).out,
                 custom + u'\n');
        const QJsonObject bar =
            QJsonDocument::fromJson(status({QStringLiteral("--waybar")}).out.toUtf8()).object();
        for (auto it = waybar.begin(); it != waybar.end(); ++it)
            QVERIFY2(bar.value(it.key()) == it.value(),
                     qPrintable(it.key() + QStringLiteral(": ") + QJsonDocument(bar).toJson()));
        QCOMPARE(requests(), 1);
    }

    // Claude Code's login file with something else in its place: `status` answers, as
    // soon as its refresh finds no usable login, naming the file; it never waits on the
    // pipe and never reads what it cannot hold (the refresh child's memory included),
    // and nothing is sent.
    void unreadableLoginFile_data()
    {
        QTest::addColumn<QString>("shape");
        for (const char *shape : {"named pipe", "huge file", "link to a device", "folder"})
            QTest::newRow(shape) << QString::fromLatin1(shape);
    }

    void unreadableLoginFile()
    {
        QFETCH(QString, shape);
        const QString login = loginFilePath(m_home->path());
        QVERIFY(QFile::remove(login));
        QVERIFY(putInTheWay(shape, login));
        const Run run = status(); // gives up after 30 s
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.endsWith(QStringLiteral("cannot read ~/.claude/.credentials.json\n")),
                 qPrintable(run.out));
        QCOMPARE(requests(), 0);
        // The most any process of the test's has held, the readout's refresh child
        // included: far below the 300 MB file, let alone what /dev/zero would give.
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        QVERIFY2(children.ru_maxrss < 200 * 1024, qPrintable(QString::number(children.ru_maxrss)));

        // Said to scripts as no login, and read back from the state without asking again.
        const Run json = status({QStringLiteral("--json")});
        QVERIFY2(json.out.contains(QStringLiteral("\"problem\":\"no_login\"")), qPrintable(json.out));
        QVERIFY2(json.out.contains(QStringLiteral("cannot read ~/.claude/.credentials.json")),
                 qPrintable(json.out));
    }

    // An access token that is no bearer token (over 8 KiB, or with a character one cannot
    // hold: a line break would end the header and start another) is no usable login, and
    // nothing goes out.
    void unsendableToken_data()
    {
        QTest::addColumn<QByteArray>("accessToken"); // as the file's JSON writes it
        QTest::newRow("over 8 KiB") << QByteArray(8 * 1024 + 1, 'a');
        QTest::newRow("a line break and a header") << QByteArray(R"(tok\r\nX-Injected: 1)");
        QTest::newRow("a space inside") << QByteArray("sk-ant oat01");
    }

    void unsendableToken()
    {
        QFETCH(QByteArray, accessToken);
        QVERIFY(writeLoginFile(m_home->path(), Login{.accessToken = accessToken}));
        const Run run = status();
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QStringLiteral("Sign in to Claude Code on this computer\n"));
        QCOMPARE(requests(), 0);
    }

    // A last attempt after now (the clock ran ahead, then was set right): the gate opens,
    // the numbers read stale, and the attempt is counted from now, so the next call within
    // five minutes asks nothing.
    void lastAttemptAfterNow()
    {
        const Instant ahead = wallNow() + Seconds(7200);
        QVERIFY(writeStateFile(
            statePath(), {UsageState{UsageSnapshot{UsageWindow{40, ahead + Seconds(86400)}, std::nullopt},
                                     ahead, std::nullopt, Plan::other},
                          ahead}));
        const Run run = status({QStringLiteral("--json")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("\"stale\":true")), qPrintable(run.out));
        const std::optional<ClientMemory> after = readStateFile(statePath());
        QVERIFY(after && after->lastAttempt);
        QVERIFY(*after->lastAttempt <= wallNow());
        QCOMPARE(status().exitCode, 0);
        QCOMPARE(requests(), 0); // the client's spacing counts from now
    }

    // `meterline --help` and `--version` answer in a terminal, with no display.
    void helpAndVersionWithoutADisplay_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("starts");
        QTest::newRow("--help") << QStringLiteral("--help") << QStringLiteral("usage: meterline ");
        QTest::newRow("--version") << QStringLiteral("--version") << QStringLiteral("meterline ");
    }

    void helpAndVersionWithoutADisplay()
    {
        QFETCH(QString, argument);
        QFETCH(QString, starts);
        QProcess launcher;
        launcher.setProcessEnvironment(environment());
        launcher.start(QStringLiteral(METERLINE_STATUS_APP), {argument});
        QVERIFY(launcher.waitForFinished(10000));
        QCOMPARE(launcher.exitCode(), 0);
        const QString out = QString::fromUtf8(launcher.readAllStandardOutput());
        QVERIFY2(out.startsWith(starts), qPrintable(out));
        QCOMPARE(launcher.readAllStandardError(), QByteArray());
    }

    // The follower's refresh child is mid-request when the bar goes away: the follower
    // ends it cleanly (no Qt warning in the bar's log), and its attempt is on record
    // already, so the next process does not ask again within the minute.
    void followerEndsItsRefreshCleanly()
    {
        m_server.setHandler([](const RecordedRequest &) { return ServerResponse::never(); });
        const auto answerAgain = qScopeGuard([&] {
            m_server.setHandler([](const RecordedRequest &) {
                return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, answer());
            });
        });
        GroupShell shell(environment());
        // The reader (the bar) reads the first line ("Not updated yet") and stays until
        // the refresh is mid-request, then goes.
        const QString gone = home(QStringLiteral("reader-gone"));
        shell.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("trap '' PIPE; { \"$0\" status --follow --format '{status}'; "
                                    "echo \"follow ended $?\" >&2; } | "
                                    "{ head -n 1 >/dev/null; while [ ! -e \"$1\" ]; do sleep 0.1; done; }"),
                     QStringLiteral(METERLINE_STATUS_APP), gone});
        QVERIFY(shell.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(requests(), 1, 20000);
        writeFile(gone, "");
        QVERIFY(shell.waitForFinished(15000));
        const QString err = QString::fromUtf8(shell.readAllStandardError());
        QVERIFY2(!err.contains(QStringLiteral("Destroyed while")), qPrintable(err));
        QVERIFY2(err.endsWith(QStringLiteral("follow ended 0\n")), qPrintable(err));
        const std::optional<ClientMemory> recorded = readStateFile(statePath());
        QVERIFY(recorded && recorded->lastAttempt);
        QCOMPARE(status().exitCode, 1); // no numbers yet, and no second request
        QCOMPARE(requests(), 1);
    }

    // The attempt is on record before the request goes out: a refresher that ends while
    // it waits for the answer (quit, Ctrl+C, killed) still holds the others back.
    void attemptRecordedBeforeTheRequest()
    {
        auto transport = std::make_shared<FakeTransport>();
        transport->setHolding(true);
        const Instant now = wallNow();
        {
            SharedUsageClient quitting(std::make_unique<UsageClient>(
                                           std::make_shared<FakeCredentialSource>(
                                               Credential(QStringLiteral("t"), std::nullopt, Plan::pro)),
                                           transport,
                                           ReadingStore(home(QStringLiteral("data/Meterline/readings.json"))),
                                           m_server.baseUrl()),
                                       statePath(), home(QStringLiteral("state/Meterline/refresh.lock")));
            quitting.refresh(now, true);
            QVERIFY(transport->waitForRequests(1));
            const std::optional<ClientMemory> recorded = readStateFile(statePath());
            QVERIFY(recorded && recorded->lastAttempt == now);
        }                  // quits mid-request
        transport.reset(); // and its request with it
        const std::optional<ClientMemory> recorded = readStateFile(statePath());
        QVERIFY(recorded && recorded->lastAttempt == now);
        QCOMPARE(status().exitCode, 1);
        QCOMPARE(requests(), 0);
    }

    // Another process refreshes when the tray app refreshes: the app waits for it (off its
    // GUI thread) and takes on its numbers; a click then is held, not dropped, and sent
    // once the lock is free and the spacing open.
    void busyLockHoldsTheRefresh_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("the app's first refresh at login") << false;
        QTest::newRow("a click on Refresh now") << true;
    }

    void busyLockHoldsTheRefresh()
    {
        QFETCH(bool, force);
        const Seconds spacing(1);
        SharedUsageClient app(std::make_unique<UsageClient>(
                                  std::make_shared<FakeCredentialSource>(
                                      Credential(QString::fromLatin1(token), std::nullopt, Plan::other)),
                                  std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration()),
                                  ReadingStore(home(QStringLiteral("data/Meterline/readings.json"))),
                                  m_server.baseUrl(), spacing),
                              statePath(), home(QStringLiteral("state/Meterline/refresh.lock")));
        FileLock other(home(QStringLiteral("state/Meterline/refresh.lock")));
        QVERIFY(other.acquire(0));
        QFuture<UsageState> refreshed = app.refresh(wallNow(), force);
        QTest::qWait(500);
        QVERIFY(!refreshed.isFinished()); // waits, without holding this thread
        QVERIFY(writeStateFile(statePath(), memoryWithWeek(61, 0)));
        other.release();
        QTRY_VERIFY(refreshed.isFinished());
        const UsageState state = refreshed.result();
        QVERIFY(state.snapshot);
        QCOMPARE(state.snapshot->week->utilization, 61.0);
        QCOMPARE(requests(), 0);
        QCOMPARE(state.heldUntil.has_value(), force);
        if (force) {
            // What the app's held timer does at that instant.
            QTest::qWait(int(std::ceil((unixSeconds(*state.heldUntil) - unixSeconds(wallNow())) * 1000)) +
                         50);
            QFuture<UsageState> held = app.refresh(wallNow(), false);
            QTRY_VERIFY(held.isFinished());
            QCOMPARE(requests(), 1);
            QCOMPARE(held.result().snapshot->week->utilization, 53.0);
        }
    }

    // A state folder the tray app cannot use: it still refreshes under its own gates
    // (one request, then the spacing), and its status line names the folder.
    void trayRefreshesWithoutItsStateFolder()
    {
        writeFile(home(QStringLiteral("state")), "x");
        SharedUsageClient app(std::make_unique<UsageClient>(
                                  std::make_shared<FakeCredentialSource>(
                                      Credential(QString::fromLatin1(token), std::nullopt, Plan::other)),
                                  std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration()),
                                  ReadingStore(home(QStringLiteral("data/Meterline/readings.json"))),
                                  m_server.baseUrl()),
                              statePath(), home(QStringLiteral("state/Meterline/refresh.lock")));
        for (int i = 0; i < 2; ++i) {
            QFuture<UsageState> refreshed = app.refresh(wallNow(), true);
            QTRY_VERIFY(refreshed.isFinished());
            QCOMPARE(refreshed.result().unsharedFolder, home(QStringLiteral("state/Meterline")));
            QVERIFY(refreshed.result().snapshot);
        }
        QCOMPARE(requests(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_StatusCommand)
#include "tst_StatusCommand.moc"
