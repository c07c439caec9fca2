#include "SystemCredentialSource.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace meterline;

namespace {

// Tokens are never printed: failures name the login by where it came from instead.
const QString keychainToken = QStringLiteral("sk-ant-oat01-KEYCHAIN-PLACEHOLDER");
const QString fileToken = QStringLiteral("sk-ant-oat01-FILE-PLACEHOLDER");

QByteArray document(const QString &token)
{
    return R"({"claudeAiOauth":{"accessToken":")" + token.toUtf8() +
           R"(","expiresAt":1785876647907,"subscriptionType":"pro"}})";
}

QString origin(const std::optional<Credential> &credential)
{
    if (!credential)
        return QStringLiteral("none");
    if (credential->accessToken() == keychainToken)
        return QStringLiteral("keychain");
    if (credential->accessToken() == fileToken)
        return QStringLiteral("file");
    return QStringLiteral("another login");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A home folder and a stand-in for the `security` tool: a script that records its
// arguments, writes to standard error (which must not reach the output) and then
// prints "keychain.out" beside it.
class Fixture {
public:
    Fixture()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("home/.claude"));
        m_tool = m_dir.filePath(QStringLiteral("security"));
    }

    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString credentialsFile() const { return home() + QStringLiteral("/.claude/.credentials.json"); }
    QString tool() const { return m_tool; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // exitCode < 0: the tool kills itself instead of exiting.
    bool installTool(const QByteArray &output, int exitCode = 0, const char *sleepSeconds = "0")
    {
        const QByteArray ending =
            exitCode < 0 ? QByteArray("kill -KILL $$\n") : "exit " + QByteArray::number(exitCode) + '\n';
        const QByteArray script = "#!/bin/sh\n"
                                  "here=$(dirname \"$0\")\n"
                                  "printf '%s\\n' \"$@\" > \"$here/args.txt\"\n"
                                  "echo 'security: diagnostic text' >&2\n"
                                  "sleep " +
                                  QByteArray(sleepSeconds) +
                                  "\n"
                                  "cat \"$here/keychain.out\"\n" +
                                  ending;
        return writeFile(path(QStringLiteral("keychain.out")), output) && writeFile(m_tool, script) &&
               QFile::setPermissions(m_tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    SystemCredentialSource source() const { return SystemCredentialSource(m_tool, home()); }

private:
    QTemporaryDir m_dir;
    QString m_tool;
};

// A FIFO in the file's place: whether the source opens it is observable, and if the
// test's expectation is wrong the read still ends (the writer delivers `text`).
class OpenWatch {
public:
    OpenWatch(const QString &path, QByteArray text) : m_path(QFile::encodeName(path))
    {
        m_ok = ::mkfifo(m_path.constData(), 0600) == 0;
        if (!m_ok)
            return;
        m_writer = std::thread([this, text = std::move(text)] {
            const int fd = ::open(m_path.constData(), O_WRONLY); // waits for a reader
            if (!m_released)
                m_opened = true;
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), text.size());
                ::close(fd);
            }
        });
    }
    ~OpenWatch() { release(); }

    bool ok() const { return m_ok; }
    bool opened() const { return m_opened; }

    void release()
    {
        if (!m_writer.joinable())
            return;
        m_released = true;
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK); // lets the writer go
        m_writer.join();
        if (fd >= 0)
            ::close(fd);
    }

private:
    QByteArray m_path;
    bool m_ok = false;
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_released{false};
    std::thread m_writer;
};

} // namespace

class TestSystemCredentialSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseCredential_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("token"); // only compared, never printed
        QTest::addColumn<double>("expiry"); // Unix seconds; NaN: none
        QTest::addColumn<bool>("pro");
        const double none = qQNaN();
        const auto login = [](const QString &members) {
            return QStringLiteral(R"({"claudeAiOauth":{"accessToken":"tok",%1}})").arg(members);
        };

        QTest::newRow("milliseconds")
            << login(R"("expiresAt":1735689600123)") << true << "tok" << 1735689600123.0 / 1000.0 << false;
        QTest::newRow("milliseconds with a fraction")
            << login(R"("expiresAt":1735689600123.5)") << true << "tok" << 1735689600123.5 / 1000.0 << false;
        QTest::newRow("milliseconds as exponent")
            << login(R"("expiresAt":1.7356896e12)") << true << "tok" << 1735689600.0 << false;
        QTest::newRow("ISO with fraction")
            << login(R"("expiresAt":"2025-01-01T00:00:00.123Z")") << true << "tok" << 1735689600.123 << false;
        QTest::newRow("ISO without fraction")
            << login(R"("expiresAt":"2025-01-01T00:00:00Z")") << true << "tok" << 1735689600.0 << false;
        QTest::newRow("ISO with offset")
            << login(R"("expiresAt":"2025-01-01T02:00:00+02:00")") << true << "tok" << 1735689600.0 << false;
        QTest::newRow("date without time")
            << login(R"("expiresAt":"2025-01-01")") << true << "tok" << none << false;
        QTest::newRow("milliseconds as text")
            << login(R"("expiresAt":"1735689600123")") << true << "tok" << none << false;
        QTest::newRow("expiry true") << login(R"("expiresAt":true)") << true << "tok" << none << false;
        QTest::newRow("expiry null") << login(R"("expiresAt":null)") << true << "tok" << none << false;
        QTest::newRow("expiry object") << login(R"("expiresAt":{"ms":1})") << true << "tok" << none << false;
        QTest::newRow("no expiry") << login(R"("other":1)") << true << "tok" << none << false;

        QTest::newRow("pro") << login(R"("subscriptionType":"pro")") << true << "tok" << none << true;
        QTest::newRow("Pro") << login(R"("subscriptionType":"Pro")") << true << "tok" << none << false;
        QTest::newRow("pro and a blank")
            << login(R"("subscriptionType":"pro ")") << true << "tok" << none << false;
        QTest::newRow("max") << login(R"("subscriptionType":"max")") << true << "tok" << none << false;
        QTest::newRow("plan as array")
            << login(R"("subscriptionType":["pro"])") << true << "tok" << none << false;

        QTest::newRow("blank token kept")
            << R"({"claudeAiOauth":{"accessToken":"   "}})" << true << "   " << none << false;
        QTest::newRow("token not trimmed")
            << R"({"claudeAiOauth":{"accessToken":" tok\n"}})" << true << " tok\n"
            << none << false;
        QTest::newRow("whitespace around the document") << "\n  " + login(R"("x":0)") + "\n"
                                                        << true << "tok" << none << false;
        QTest::newRow("empty token") << R"({"claudeAiOauth":{"accessToken":""}})" << false << "" << none
                                     << false;
        QTest::newRow("token a number")
            << R"({"claudeAiOauth":{"accessToken":12}})" << false << "" << none << false;
        QTest::newRow("no token") << R"({"claudeAiOauth":{"subscriptionType":"pro"}})" << false << "" << none
                                  << false;
        QTest::newRow("oauth a string") << R"({"claudeAiOauth":"tok"})" << false << "" << none << false;
        QTest::newRow("no oauth") << R"({"accessToken":"tok"})" << false << "" << none << false;
        QTest::newRow("top-level array")
            << R"([{"claudeAiOauth":{"accessToken":"tok"}}])" << false << "" << none << false;
        QTest::newRow("top-level string") << R"("tok")" << false << "" << none << false;
        QTest::newRow("trailing text") << login(R"("x":0)") + "x" << false << "" << none << false;
        QTest::newRow("not JSON") << "claudeAiOauth=tok" << false << "" << none << false;
        QTest::newRow("empty") << "" << false << "" << none << false;
    }

    void parseCredential()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, token);
        QFETCH(double, expiry);
        QFETCH(bool, pro);
        const std::optional<Credential> credential = meterline::parseCredential(text);
        QCOMPARE(bool(credential), accepted);
        if (!credential)
            return;
        QVERIFY2(credential->accessToken() == token, "the token is not the document's");
        if (qIsNaN(expiry))
            QVERIFY(!credential->expiresAt());
        else
            QCOMPARE(unixSeconds(credential->expiresAt().value_or(Instant())), expiry);
        QCOMPARE(credential->plan() == Plan::pro, pro);
    }

    void millisecondsKeepTheirFraction()
    {
        const auto credential =
            meterline::parseCredential(R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1735689600123}})");
        QVERIFY(credential && credential->expiresAt());
        const double seconds = unixSeconds(*credential->expiresAt());
        QCOMPARE(std::floor(seconds), 1735689600.0);
        QVERIFY(std::abs(seconds - 1735689600.0 - 0.123) < 1e-6);
    }

    void isExpired_data()
    {
        QTest::addColumn<double>("expiry"); // seconds after `now`; NaN: none
        QTest::addColumn<bool>("expired");
        QTest::newRow("no expiry") << qQNaN() << false;
        QTest::newRow("at now") << 0.0 << true;
        QTest::newRow("a millisecond later") << 0.001 << false;
        QTest::newRow("a millisecond earlier") << -0.001 << true;
        QTest::newRow("a year earlier") << -365 * 86400.0 << true;
    }

    void isExpired()
    {
        QFETCH(double, expiry);
        QFETCH(bool, expired);
        const Instant now = instantFromUnixSeconds(1735689600.5);
        const std::optional<Instant> at =
            qIsNaN(expiry) ? std::nullopt : std::optional(now + Seconds(expiry));
        QCOMPARE(meterline::isExpired(Credential(QStringLiteral("t"), at, Plan::other), now), expired);
    }

    // Which of the two places the login comes from.
    void load_data()
    {
        QTest::addColumn<QByteArray>("keychainOutput");
        QTest::addColumn<int>("exitCode"); // < 0: killed
        QTest::addColumn<QByteArray>("fileText");
        QTest::addColumn<QString>("expected");
        const QByteArray keychain = document(keychainToken);
        const QByteArray file = document(fileToken);
        QByteArray notUtf8 = keychain;
        notUtf8.replace("KEYCHAIN", "KEY\xff\xfe"); // a lenient decoder would still find a login
        QByteArray fileNotUtf8 = file;
        fileNotUtf8.replace("FILE", "F\xc3\x28");

        QTest::newRow("keychain wins") << keychain << 0 << file << "keychain";
        QTest::newRow("keychain ends in a newline") << keychain + '\n' << 0 << file << "keychain";
        QTest::newRow("keychain padded") << "\n \t" + keychain + " \r\n\n" << 0 << file << "keychain";
        QTest::newRow("keychain alone") << keychain << 0 << QByteArray() << "keychain";
        QTest::newRow("keychain prints nothing") << QByteArray() << 0 << file << "file";
        QTest::newRow("keychain prints blanks") << QByteArray(" \n") << 0 << file << "file";
        QTest::newRow("keychain exits 1") << keychain << 1 << file << "file";
        QTest::newRow("keychain item not found") << QByteArray() << 44 << file << "file";
        QTest::newRow("keychain tool killed") << keychain << -1 << file << "file";
        QTest::newRow("keychain not UTF-8") << notUtf8 << 0 << file << "file";
        QTest::newRow("keychain without token")
            << QByteArray(R"({"claudeAiOauth":{"expiresAt":1}})") << 0 << file << "file";
        QTest::newRow("keychain not JSON") << QByteArray("password: hunter2") << 0 << file << "file";
        QTest::newRow("file with blanks around it") << QByteArray() << 1 << "\n  " + file + "\n"
                                                    << "file";
        QTest::newRow("neither") << QByteArray() << 1 << QByteArray() << "none";
        QTest::newRow("file not JSON") << QByteArray() << 1 << QByteArray("{") << "none";
        QTest::newRow("file not UTF-8") << QByteArray() << 1 << fileNotUtf8 << "none";
    }

    void load()
    {
        QFETCH(QByteArray, keychainOutput);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, fileText);
        QFETCH(QString, expected);
        Fixture fixture;
        QVERIFY(fixture.installTool(keychainOutput, exitCode));
        if (!fileText.isEmpty())
            QVERIFY(writeFile(fixture.credentialsFile(), fileText));
        QCOMPARE(origin(fixture.source().load()), expected);
    }

    void passesExactlyTheFourArguments()
    {
        Fixture fixture;
        QVERIFY(fixture.installTool(document(keychainToken)));
        QCOMPARE(origin(fixture.source().load()), QStringLiteral("keychain"));
        QFile args(fixture.path(QStringLiteral("args.txt")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), QByteArray("find-generic-password\n-s\nClaude Code-credentials\n-w\n"));
    }

    void keychainLoginPassesThrough()
    {
        Fixture fixture;
        QVERIFY(fixture.installTool(document(keychainToken) + '\n'));
        const std::optional<Credential> credential = fixture.source().load();
        QCOMPARE(origin(credential), QStringLiteral("keychain"));
        QCOMPARE(unixSeconds(credential->expiresAt().value_or(Instant())), 1785876647907.0 / 1000.0);
        QCOMPARE(credential->plan(), Plan::pro);
    }

    void realisticFile()
    {
        Fixture fixture;
        QVERIFY(QFile::copy(QStringLiteral(METERLINE_TEST_DATA_DIR "/credentials.json"),
                            fixture.credentialsFile()));
        const std::optional<Credential> credential =
            SystemCredentialSource(fixture.path(QStringLiteral("no-such-tool")), fixture.home()).load();
        QVERIFY(credential);
        QVERIFY2(credential->accessToken() == QStringLiteral("sk-ant-oat01-PLACEHOLDER"),
                 "not the file's access token");
        QCOMPARE(unixSeconds(credential->expiresAt().value_or(Instant())), 1785876647907.0 / 1000.0);
        QCOMPARE(credential->plan(), Plan::other);
    }

    void unlaunchableToolFallsBackToTheFile_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << false;
        QTest::newRow("not executable") << true;
    }

    void unlaunchableToolFallsBackToTheFile()
    {
        QFETCH(bool, exists);
        Fixture fixture;
        if (exists) {
            QVERIFY(fixture.installTool(document(keychainToken)));
            QVERIFY(QFile::setPermissions(fixture.tool(), QFile::ReadOwner | QFile::WriteOwner));
        }
        QVERIFY(writeFile(fixture.credentialsFile(), document(fileToken)));
        QCOMPARE(origin(fixture.source().load()), QStringLiteral("file"));
    }

    void fileIsNotOpenedWhenTheKeychainServes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("expected");
        QTest::newRow("keychain serves") << 0 << false << "keychain";
        QTest::newRow("keychain fails") << 1 << true << "file";
    }

    void fileIsNotOpenedWhenTheKeychainServes()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, opened);
        QFETCH(QString, expected);
        Fixture fixture;
        QVERIFY(fixture.installTool(document(keychainToken), exitCode));
        OpenWatch watch(fixture.credentialsFile(), document(fileToken));
        QVERIFY(watch.ok());
        const QString got = origin(fixture.source().load());
        const bool wasOpened = watch.opened();
        watch.release();
        QCOMPARE(got, expected);
        QCOMPARE(wasOpened, opened);
    }

    void keepsNothingBetweenLoads()
    {
        Fixture fixture;
        QVERIFY(fixture.installTool({}, 1));
        SystemCredentialSource source = fixture.source();
        QVERIFY(writeFile(fixture.credentialsFile(), document(fileToken)));
        QCOMPARE(origin(source.load()), QStringLiteral("file"));
        QVERIFY(fixture.installTool(document(keychainToken)));
        QCOMPARE(origin(source.load()), QStringLiteral("keychain"));
        QVERIFY(fixture.installTool({}, 1));
        QVERIFY(QFile::remove(fixture.credentialsFile()));
        QCOMPARE(origin(source.load()), QStringLiteral("none"));
    }

    // The usage client loads on a worker thread that runs an event loop.
    void loadsOnAWorkerThread()
    {
        Fixture fixture;
        QVERIFY(fixture.installTool(document(keychainToken), 0, "0.2"));
        SystemCredentialSource source = fixture.source();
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

    // Production defaults: the Keychain tool, which Linux lacks, then the home folder
    // as it is at each load.
    void defaultsReadTheCurrentHomeFolder()
    {
        if (QFile::exists(QStringLiteral("/usr/bin/security")))
            QSKIP("this machine has a `security` tool; the default would ask the real Keychain");
        Fixture fixture;
        QVERIFY(writeFile(fixture.credentialsFile(), document(fileToken)));
        const QByteArray savedHome = qgetenv("HOME");
        SystemCredentialSource source;
        qputenv("HOME", QFile::encodeName(fixture.home()));
        const QString got = origin(source.load());
        qputenv("HOME", savedHome);
        QCOMPARE(got, QStringLiteral("file"));
    }
};

QTEST_GUILESS_MAIN(TestSystemCredentialSource)
#include "tst_SystemCredentialSource.moc"
