// The app as a process: one per user, a clean end on the session's signals, and a
// clear word when there is no display. The real executable (its test build, which asks
// a provider on 127.0.0.1) runs on the offscreen platform, with a private session bus
// whose StatusNotifierWatcher reports a tray host, so that it makes its icon and starts
// refreshing (the offscreen platform shows no tray item itself).
#include "FakeWatcher.h"
#include "LoginFile.h"
#include "PrivateBus.h"
#include "ScopedEnv.h"
#include "TestFiles.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"
#include "platform/AllocatorTunables.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <vector>

#ifndef METERLINE_APP_BINARY
#error "METERLINE_APP_BINARY must name the test build of the app"
#endif

using namespace meterline;
using namespace meterline::test;

using meterline::fakes::FakeWatcher;

namespace {

const QByteArray usageBody =
    UsageAnswer().week(42, "2099-01-05T00:00:00Z").null(QStringLiteral("five_hour")).json();

// A home, runtime folder and provider of its own for each test.
struct Home {
    QTemporaryDir dir;
    TlsTestServer provider;
    PrivateBus bus;
    FakeWatcher watcher{true}; // a host is there: the app makes its icon at once

    // `withProvider`: also answer the app's requests (on the test build's fixed port,
    // which the desktop test uses too: CTest runs the two one after the other).
    bool prepare(bool withProvider = false)
    {
        if (!dir.isValid())
            return false;
        if (!bus.isUp()) {
            qWarning("no dbus-daemon for a private session bus");
            return false;
        }
        QDBusConnection connection = bus.connect(QStringLiteral("tray-host"));
        if (!watcher.serve(connection) || !FakeWatcher::takeName(connection))
            return false;
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!writeLoginFile(dir.path(),
                            Login{.accessToken = "sk-ant-oat01-process-test",
                                  .expiresAtMs = QDateTime::currentMSecsSinceEpoch() + 8 * 3600 * 1000,
                                  .scopes = {QStringLiteral("user:inference")}}))
            return false;
        if (!withProvider)
            return true;
        provider.setHandler([](const RecordedRequest &) {
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, usageBody);
        });
        if (!provider.listen(METERLINE_APP_PORT)) {
            qWarning("cannot listen on 127.0.0.1:%d, which the test build of the app asks",
                     METERLINE_APP_PORT);
            return false;
        }
        return true;
    }

    QString runtime() const { return dir.filePath(QStringLiteral("runtime")); }

    // Only what the app needs: no display, no session bus, nothing of the caller's desktop.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        return env;
    }

    std::unique_ptr<QProcess> start(const QProcessEnvironment &env) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(QStringLiteral(METERLINE_APP_BINARY), {});
        return process;
    }
    std::unique_ptr<QProcess> start() const { return start(environment()); }

    // The running app listens once it holds the lock.
    bool waitUntilListening() const
    {
        return QTest::qWaitFor(
            [&] {
                QLocalSocket probe;
                probe.connectToServer(runtime() + QStringLiteral("/meterline.socket"));
                return probe.waitForConnected(100);
            },
            15000);
    }
};

// How long a second start may take: it waits up to 15 s for the running app's answer,
// besides its own start.
constexpr int secondStartMs = 25000;

// Waits up to `ms` for `process` to end. The wait keeps this process's event loop running:
// the tray watcher the apps ask as they start is served from here, and a wait that
// blocked it would hold up a starting app (Qt's D-Bus calls wait up to 25 s) past the
// 15 s a second start gives it to answer.
bool waitForEnd(QProcess &process, int ms)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
}

// Ends `process` with `signal` and waits for it.
bool endWith(QProcess &process, int signal)
{
    ::kill(static_cast<pid_t>(process.processId()), signal);
    return waitForEnd(process, 15000);
}

} // namespace

class TestAppProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Five starts at the same instant: one app stays, the others say so and end with 0,
    // and one request goes out. The app then ends cleanly on SIGTERM.
    void fiveStartsLeaveOne()
    {
        Home home;
        QVERIFY(home.prepare(true));
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 5; ++i)
            starts.push_back(home.start());
        const auto finished = [&] {
            int count = 0;
            for (const auto &p : starts)
                count += p->state() == QProcess::NotRunning;
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(finished(), 4, 30000);
        QTest::qWait(500);
        QCOMPARE(finished(), 4);
        QProcess *running = nullptr;
        for (const auto &p : starts) {
            if (p->state() != QProcess::NotRunning) {
                running = p.get();
                continue;
            }
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
            QCOMPARE(p->readAllStandardOutput(), QByteArray("Meterline is already running.\n"));
        }
        QVERIFY(running);
        // The login item made at the first start names the launcher users start, not the
        // tray program it became.
        QFile entry(home.dir.filePath(QStringLiteral(".config/autostart/meterline.desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        const QByteArray launcher = QFile::encodeName(QStringLiteral(METERLINE_APP_BINARY));
        QVERIFY2(text.contains("\nExec=\"" + launcher + "\"\n") &&
                     text.contains("\nTryExec=" + launcher + '\n'),
                 text.constData());
        // Their refreshes are held for the spacing: the only request is the first one.
        QTRY_COMPARE_WITH_TIMEOUT(home.provider.requests().size(), 1, 15000);
        QTest::qWait(1000);
        QCOMPARE(home.provider.requests().size(), 1);

        QVERIFY(endWith(*running, SIGTERM));
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QCOMPARE(running->exitCode(), 0);
        // A clean end takes its lock and socket along.
        QVERIFY(!QFileInfo::exists(home.runtime() + QStringLiteral("/meterline.lock")));
        QVERIFY(!QFileInfo::exists(home.runtime() + QStringLiteral("/meterline.socket")));
    }

    // A killed app leaves its lock and socket behind; the next start takes both over.
    void aKilledAppsLockIsTakenOver()
    {
        Home home;
        QVERIFY(home.prepare());
        std::unique_ptr<QProcess> first = home.start();
        QVERIFY(home.waitUntilListening());
        QVERIFY(endWith(*first, SIGKILL));
        QVERIFY(QFileInfo::exists(home.runtime() + QStringLiteral("/meterline.lock")));

        std::unique_ptr<QProcess> second = home.start();
        QVERIFY(!waitForEnd(*second, 3000));
        QVERIFY(home.waitUntilListening());
        std::unique_ptr<QProcess> third = home.start();
        QVERIFY(waitForEnd(*third, secondStartMs));
        QVERIFY2(third->exitCode() == 0, third->readAllStandardError().constData());
        QCOMPARE(third->readAllStandardOutput(), QByteArray("Meterline is already running.\n"));
        QVERIFY(endWith(*second, SIGTERM));
        QCOMPARE(second->exitCode(), 0);
    }

    // The launcher starts the tray app without glibc's per-thread cache.
    void theTrayAppStartsWithoutPerThreadCache()
    {
        Home home;
        QVERIFY(home.prepare());
        std::unique_ptr<QProcess> app = home.start();
        QVERIFY(home.waitUntilListening());
        // The environment the tray program was started with (the launcher became it).
        QFile environ(QStringLiteral("/proc/%1/environ").arg(app->processId()));
        QVERIFY(environ.open(QIODevice::ReadOnly));
        QList<QByteArray> tunables;
        for (const QByteArray &variable : environ.readAll().split('\0'))
            if (variable.startsWith("GLIBC_TUNABLES="))
                tunables.append(variable);
        QCOMPARE(tunables, QList<QByteArray>{"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"});
        QVERIFY(endWith(*app, SIGTERM));
        QCOMPARE(app->exitCode(), 0);
    }

    // The tray app's tunables join the user's own, a setting of the user's for the same
    // cache stands, and what the tray app starts gets the user's tunables back.
    void theUsersTunablesComeBack_data()
    {
        QTest::addColumn<QByteArray>("user"); // null: unset
        QTest::addColumn<QByteArray>("tray");
        QTest::newRow("unset") << QByteArray() << QByteArray("glibc.malloc.tcache_count=0");
        QTest::newRow("others") << QByteArray("glibc.malloc.mxfast=0")
                                << QByteArray("glibc.malloc.mxfast=0:glibc.malloc.tcache_count=0");
        QTest::newRow("the user's own cache size")
            << QByteArray("glibc.malloc.tcache_count=3") << QByteArray("glibc.malloc.tcache_count=3");
    }

    void theUsersTunablesComeBack()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, tray);
        const test::ScopedEnv tunables("GLIBC_TUNABLES",
                                       user.isNull() ? std::nullopt : std::optional<QByteArray>(user));
        const test::ScopedEnv marker(platform::userTunablesVariable, std::nullopt);
        QVERIFY(platform::setTrayTunables());
        QCOMPARE(qgetenv("GLIBC_TUNABLES"), tray);
        platform::restoreUserTunables();
        QCOMPARE(qEnvironmentVariableIsSet("GLIBC_TUNABLES"), !user.isNull());
        QCOMPARE(qgetenv("GLIBC_TUNABLES"), user.isNull() ? QByteArray() : user);
        QVERIFY(!qEnvironmentVariableIsSet(platform::userTunablesVariable));
    }

    // A running app that cannot answer for a while (busy starting at login; here,
    // stopped) still gets a second start's request, past the few seconds that start
    // waits for a socket to listen, and the second start says so.
    void aBusyAppAnswersLate()
    {
        Home home;
        QVERIFY(home.prepare());
        std::unique_ptr<QProcess> app = home.start();
        QVERIFY(home.waitUntilListening());
        const auto pid = static_cast<pid_t>(app->processId());
        ::kill(pid, SIGSTOP);
        std::unique_ptr<QProcess> second = home.start();
        const bool endedEarly = waitForEnd(*second, 7000);
        ::kill(pid, SIGCONT);
        QVERIFY(!endedEarly);
        QVERIFY(waitForEnd(*second, secondStartMs));
        QCOMPARE(second->readAllStandardOutput(), QByteArray("Meterline is already running.\n"));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(endWith(*app, SIGTERM));
        QCOMPARE(app->exitCode(), 0);
    }

    void endsCleanlyOnTheSessionsSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void endsCleanlyOnTheSessionsSignals()
    {
        QFETCH(int, signal);
        Home home;
        QVERIFY(home.prepare());
        std::unique_ptr<QProcess> app = home.start();
        QVERIFY(home.waitUntilListening());
        QVERIFY(endWith(*app, signal));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
    }

    // A named pipe in the login file's place (no writer ever comes) holds neither the
    // refresh nor the end: the refresh finds no usable login at once and names the file,
    // and the app still ends cleanly on SIGTERM.
    void aNamedPipeForALoginHoldsNothing()
    {
        Home home;
        QVERIFY(home.prepare());
        const QString login = loginFilePath(home.dir.path());
        QVERIFY(QFile::remove(login));
        QCOMPARE(::mkfifo(QFile::encodeName(login).constData(), 0600), 0);
        std::unique_ptr<QProcess> app = home.start();
        QVERIFY(home.waitUntilListening());
        const QString state = home.dir.filePath(QStringLiteral(".local/state/Meterline/state.json"));
        QVERIFY2(QTest::qWaitFor([&] { return readFile(state).contains("\"no_login\""); }, 15000),
                 readFile(state).constData());
        QVERIFY(readFile(state).contains(QFile::encodeName(login)));
        QVERIFY(endWith(*app, SIGTERM));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
    }

    void withoutADisplayItSaysSo_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("neither set")
            << QString() << QString()
            << QByteArray("meterline: no graphical session found (DISPLAY and WAYLAND_DISPLAY are unset)\n");
        // Display 97 has no server here: Qt's plugin would abort.
        QTest::newRow("no X server") << QStringLiteral(":97") << QString()
                                     << QByteArray("meterline: cannot connect to the X display \":97\"\n");
        QTest::newRow("no compositor")
            << QString() << QStringLiteral("wayland-97")
            << QByteArray("meterline: cannot connect to the Wayland display \"wayland-97\"\n");
    }
    void withoutADisplayItSaysSo()
    {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QByteArray, line);
        Home home;
        QVERIFY(home.prepare());
        QProcessEnvironment env = home.environment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        if (!wayland.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
        std::unique_ptr<QProcess> app = home.start(env);
        QVERIFY(waitForEnd(*app, 15000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit); // no abort, so no core file
        QCOMPARE(app->exitCode(), 1);
        // The one line, then where to look instead.
        QCOMPARE(app->readAllStandardError(),
                 line + "In a terminal, \"meterline status\" shows the numbers without a display.\n");
    }
};

QTEST_GUILESS_MAIN(TestAppProcess)
#include "tst_AppProcess.moc"
