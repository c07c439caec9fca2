// `meterline status` as a process, with no display, against a real HTTPS provider on
// 127.0.0.1: where its numbers come from and when it may ask the provider.
#include "FakeCredentialSource.h"
#include "FileLock.h"
#include "HttpTransport.h"
#include "LeakCheck.h"
#include "LoginFile.h"
#include "SharedRefresh.h"
#include "StateFile.h"
#include "TestFiles.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"

#include <QDateTime>
#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <unistd.h>

using namespace meterline;
using namespace meterline::test;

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
    return {UsageState{UsageSnapshot{{week, wallNow() + Seconds(3 * 86400)}, std::nullopt}, at, std::nullopt,
                       Plan::other},
            at};
}

} // namespace

class tst_StatusCommand : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    std::unique_ptr<KeptTemporaryDir> m_home;

    QString home(const QString &path) const { return m_home->filePath(path); }
    QString statePath() const { return home(QStringLiteral("state/Meterline/state.json")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_home->path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), home(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home(QStringLiteral("runtime")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        // No display, and a platform plugin that would abort without one: the readout
        // must never load it.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Under the sanitizers the programs run with the suite's options: the leak check
        // is off there, and a refresh child's network thread may still be winding down
        // OpenSSL's per-thread state as the process exits.
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
        return env;
    }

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
            statePath(), home(QStringLiteral("state/Meterline/refresh.lock")));
        QFuture<UsageState> refreshed = app.refresh(wallNow(), false);
        QTRY_VERIFY(refreshed.isFinished());
        QCOMPARE(requests(), 1);
        const Run run = status({QStringLiteral("--json")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(requests(), 1);
        QVERIFY2(run.out.contains(QStringLiteral("\"plan\":\"other\"")), qPrintable(run.out));
        QVERIFY(!run.out.contains(QString::fromLatin1(token)));
    }

    // While the tray app holds its instance lock, old numbers are shown as they are.
    void trayAppRunningNoRequest()
    {
        QVERIFY(writeStateFile(statePath(), memoryWithWeek(40, 600)));
        QLockFile instance(home(QStringLiteral("runtime/meterline.lock")));
        QVERIFY(instance.tryLock(0));
        const Run run = status({QStringLiteral("--format"), QStringLiteral("{week} {status}")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("40 Updated 10m ago\n"));
        QCOMPARE(requests(), 0);
        instance.unlock();
        QCOMPARE(status().exitCode, 0);
        QCOMPARE(requests(), 1); // the numbers were old and nobody else refreshes now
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
        QVERIFY(instance.tryLock(0)); // the tray app refreshes, not the follower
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
        QVERIFY(instance.tryLock(0));
        QProcess shell;
        shell.setProcessEnvironment(environment());
        // A group of its own: a follower that never ends is not left behind.
        shell.setChildProcessModifier([] { ::setpgid(0, 0); });
        const auto stopGroup = qScopeGuard([&] {
            if (shell.processId() > 0)
                ::kill(-pid_t(shell.processId()), SIGKILL);
        });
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
};

QTEST_GUILESS_MAIN(tst_StatusCommand)
#include "tst_StatusCommand.moc"
