// Claude Code's login file in the home folder.
#include "CredentialFixture.h"
#include "ScopedEnv.h"

#include <QObject>
#include <QTest>

using namespace meterline;
using namespace fixtures;

class TestFileCredentialSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void load_data()
    {
        QTest::addColumn<QByteArray>("fileText"); // empty: no file
        QTest::addColumn<QString>("expected");
        const QByteArray file = document(fileToken);
        QByteArray fileNotUtf8 = file;
        fileNotUtf8.replace("FILE", "F\xc3\x28");

        QTest::newRow("login") << file << "file";
        QTest::newRow("blanks around it") << "\n  " + file + "\n"
                                          << "file";
        QTest::newRow("no file") << QByteArray() << "none";
        QTest::newRow("not JSON") << QByteArray("{") << "none";
        QTest::newRow("not UTF-8") << fileNotUtf8 << "none";
    }

    void load()
    {
        QFETCH(QByteArray, fileText);
        QFETCH(QString, expected);
        CredentialFixture fixture;
        if (!fileText.isEmpty())
            QVERIFY(writeFile(fixture.credentialsFile(), fileText));
        QCOMPARE(origin(fixture.file().load()), expected);
    }

    void realisticFile()
    {
        CredentialFixture fixture;
        QVERIFY(QFile::copy(QStringLiteral(METERLINE_TEST_DATA_DIR "/credentials.json"),
                            fixture.credentialsFile()));
        const std::optional<Credential> credential = fixture.file().load();
        QVERIFY(credential);
        QVERIFY2(credential->accessToken() == QStringLiteral("sk-ant-oat01-PLACEHOLDER"),
                 "not the file's access token");
        QCOMPARE(unixSeconds(credential->expiresAt().value_or(Instant())), 1785876647907.0 / 1000.0);
        QCOMPARE(credential->plan(), Plan::other);
    }

    void keepsNothingBetweenLoads()
    {
        CredentialFixture fixture;
        FileCredentialSource source = fixture.file();
        QCOMPARE(origin(source.load()), QStringLiteral("none"));
        QVERIFY(writeFile(fixture.credentialsFile(), document(fileToken)));
        QCOMPARE(origin(source.load()), QStringLiteral("file"));
        QVERIFY(QFile::remove(fixture.credentialsFile()));
        QCOMPARE(origin(source.load()), QStringLiteral("none"));
    }

    // The production default: the home folder as it is at each load.
    void defaultReadsTheCurrentHomeFolder()
    {
        CredentialFixture fixture;
        QVERIFY(writeFile(fixture.credentialsFile(), document(fileToken)));
        FileCredentialSource source;
        const meterline::test::ScopedEnv home("HOME", QFile::encodeName(fixture.home()));
        QCOMPARE(origin(source.load()), QStringLiteral("file"));
    }

    // Claude Code's own rule for where its login lives.
    void configDir_data()
    {
        QTest::addColumn<QString>("configDir"); // "<unset>": no such variable; "<dir>": the fixture's
        QTest::addColumn<QString>("expected");  // which file was read
        QTest::newRow("unset") << "<unset>"
                               << "home";
        QTest::newRow("set") << "<dir>"
                             << "configDir";
        QTest::newRow("set with a trailing slash") << "<dir>/"
                                                   << "configDir";
        QTest::newRow("empty") << ""
                               << "home";
        QTest::newRow("relative") << "claude-elsewhere"
                                  << "home";
        QTest::newRow("tilde is not expanded") << "~/claude-elsewhere"
                                               << "home";
    }

    void configDir()
    {
        QFETCH(QString, configDir);
        QFETCH(QString, expected);
        CredentialFixture fixture;
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QVERIFY(writeFile(fixture.credentialsFile(), document(QStringLiteral("HOME"))));
        QVERIFY(writeFile(QDir(elsewhere.path()).filePath(QStringLiteral(".credentials.json")),
                          document(QStringLiteral("CONFIGDIR"))));
        // A relative value must not be read against the working folder either.
        const QString savedWorkingDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        QVERIFY(QDir().mkpath(QStringLiteral("claude-elsewhere")));
        QVERIFY(writeFile(QStringLiteral("claude-elsewhere/.credentials.json"),
                          document(QStringLiteral("RELATIVE"))));

        const meterline::test::ScopedEnv variable(
            "CLAUDE_CONFIG_DIR", configDir == u"<unset>"
                                     ? std::nullopt
                                     : std::optional(QFile::encodeName(QString(configDir).replace(
                                           QStringLiteral("<dir>"), elsewhere.path()))));
        const std::optional<Credential> credential = fixture.file().load();
        QDir::setCurrent(savedWorkingDir);

        QVERIFY(credential);
        const QString token = credential->accessToken();
        QCOMPARE(token.contains(u"CONFIGDIR") ? QStringLiteral("configDir")
                 : token.contains(u"HOME")    ? QStringLiteral("home")
                                              : QStringLiteral("other"),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestFileCredentialSource)
#include "tst_FileCredentialSource.moc"
