// The Keychain through the `security` tool, run here as a stand-in script.
#include "CredentialFixture.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>

using namespace meterline;
using namespace fixtures;
using namespace std::chrono_literals;

namespace {

// Whether a process with this id still exists (a zombie counts: nobody waited for it).
bool processExists(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

} // namespace

class TestKeychainCredentialSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every way the tool can answer, an unlaunchable tool among them: only a clean
    // login is one.
    void load_data()
    {
        QTest::addColumn<ToolAnswer>("answer");
        QTest::addColumn<QString>("expected");
        for (const ToolAnswer &answer : toolAnswers())
            QTest::newRow(answer.name) << answer << QString::fromLatin1(answer.serves ? "keychain" : "none");
    }

    void load()
    {
        QFETCH(ToolAnswer, answer);
        QFETCH(QString, expected);
        CredentialFixture fixture;
        QVERIFY(fixture.installAnswer(answer));
        QCOMPARE(origin(fixture.keychain().load()), expected);
    }

    void passesExactlyTheFourArguments()
    {
        CredentialFixture fixture;
        QVERIFY(fixture.installTool(document(keychainToken)));
        QCOMPARE(origin(fixture.keychain().load()), QStringLiteral("keychain"));
        QFile args(fixture.path(QStringLiteral("args.txt")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), QByteArray("find-generic-password\n-s\nClaude Code-credentials\n-w\n"));
    }

    void keychainLoginPassesThrough()
    {
        CredentialFixture fixture;
        QVERIFY(fixture.installTool(document(keychainToken) + '\n'));
        const std::optional<Credential> credential = fixture.keychain().load();
        QCOMPARE(origin(credential), QStringLiteral("keychain"));
        QCOMPARE(unixSeconds(credential->expiresAt().value_or(Instant())), 1785876647907.0 / 1000.0);
        QCOMPARE(credential->plan(), Plan::pro);
    }

    // A tool that does not finish within the limit is killed and counts as no login, so
    // the file is asked next; nothing waits for the tool beyond the limit. The limit
    // here is short and the tool would hang for a minute.
    void hangingToolIsKilledAtTheLimit_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("ending");
        const QByteArray login = document(keychainToken);
        QTest::newRow("silent") << QByteArray() << QByteArray("exec sleep 60\n");
        QTest::newRow("prints the login, then hangs") << login << QByteArray("exec sleep 60\n");
        QTest::newRow("closes its output, then hangs") << login << QByteArray("exec sleep 60 >&-\n");
    }

    void hangingToolIsKilledAtTheLimit()
    {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, ending);
        CredentialFixture fixture;
        QVERIFY(fixture.installTool(output, 0, "0", ending));
        QVERIFY(writeFile(fixture.credentialsFile(), document(fileToken)));

        std::vector<std::unique_ptr<CredentialSource>> sources;
        sources.push_back(std::make_unique<KeychainCredentialSource>(fixture.tool(), 300ms));
        sources.push_back(std::make_unique<FileCredentialSource>(fixture.home()));
        FirstCredentialSource source(std::move(sources));
        QElapsedTimer clock;
        clock.start();
        const QString got = origin(source.load());
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(got, QStringLiteral("file"));
        // Far below the minute the tool would take, and below the default limit.
        QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("load took %1 ms").arg(elapsed)));
        const pid_t pid = fixture.toolPid();
        QVERIFY(pid > 0);
        QVERIFY2(!processExists(pid), "the tool is still running after the load");
    }

    // The usage client loads on a worker thread that runs an event loop.
    void loadsOnAWorkerThread()
    {
        CredentialFixture fixture;
        QVERIFY(fixture.installTool(document(keychainToken), 0, "0.2"));
        KeychainCredentialSource source = fixture.keychain();
        QThread worker;
        worker.start();
        QObject context;
        context.moveToThread(&worker);
        QString got;
        QMetaObject::invokeMethod(
            &context, [&] { got = origin(source.load()); }, Qt::BlockingQueuedConnection);
        worker.quit();
        QVERIFY(worker.wait(10000));
        QCOMPARE(got, QStringLiteral("keychain"));
    }
};

QTEST_GUILESS_MAIN(TestKeychainCredentialSource)
#include "tst_KeychainCredentialSource.moc"
