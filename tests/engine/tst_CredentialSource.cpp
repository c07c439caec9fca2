// The login document, and the order the sources are asked in: the Keychain first, then
// the file, as macOS builds do.
#include "CredentialFixture.h"

#include <QObject>
#include <QTest>

#include <cmath>

using namespace meterline;
using namespace fixtures;

class TestCredentialSource : public QObject {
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

        // The token goes out in a request header as it stands: only a bearer token's
        // characters, at most 8 KiB, else no usable login (never trimmed into one).
        const auto token = [](const QString &value) {
            return QStringLiteral(R"({"claudeAiOauth":{"accessToken":"%1"}})").arg(value);
        };
        QTest::newRow("every character a bearer token has")
            << token("sk-ant-oat01-AZaz09-._~+/==") << true << "sk-ant-oat01-AZaz09-._~+/==" << none << false;
        QTest::newRow("token of 8 KiB")
            << token(QString(8192, u'a')) << true << QString(8192, u'a') << none << false;
        QTest::newRow("token over 8 KiB") << token(QString(8193, u'a')) << false << "" << none << false;
        QTest::newRow("blank token") << token("   ") << false << "" << none << false;
        QTest::newRow("token with spaces around") << token(R"( tok\n)") << false << "" << none << false;
        QTest::newRow("token ending a header")
            << token(R"(tok\r\nX-Other: 1)") << false << "" << none << false;
        QTest::newRow("token with NUL") << token(R"(tok\u0000)") << false << "" << none << false;
        QTest::newRow("token with a non-ASCII letter") << token("tök") << false << "" << none << false;
        QTest::newRow("token with a quote") << token(R"(to\"k)") << false << "" << none << false;
        QTest::newRow("padding only") << token("==") << false << "" << none << false;
        QTest::newRow("padding inside") << token("to=k") << false << "" << none << false;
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
        // The qualification is needed: inside the class the plain name means the test slot, which
        // hides the function under test.
        const std::optional<Credential> credential = meterline::parseCredential(text);
        QCOMPARE(bool(credential), accepted);
        if (!credential)
            return;
        // QCOMPARE would print both tokens on a failure, so the check uses a fixed message.
        QVERIFY2(credential->accessToken() == token, "the token is not the document's");
        // value_or gives the comparison a value even if the expiry is missing, instead of reading
        // an empty optional.
        if (qIsNaN(expiry))
            QVERIFY(!credential->expiresAt());
        else
            QCOMPARE(unixSeconds(credential->expiresAt().value_or(Instant())), expiry);
        QCOMPARE(credential->plan() == Plan::pro, pro);
    }

    // QCOMPARE on doubles allows a relative error of 1e-12, about 0.0017 seconds for a time of
    // this size. Here the fraction is measured by itself, to within a microsecond; doubles of this
    // size are about 2.4e-7 apart, so that limit can be met.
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
        // The moment of expiry itself already counts as expired.
        QTest::newRow("at now") << 0.0 << true;
        QTest::newRow("a millisecond later") << 0.001 << false;
        QTest::newRow("a millisecond earlier") << -0.001 << true;
        QTest::newRow("a year earlier") << -365 * 86400.0 << true;
    }

    void isExpired()
    {
        QFETCH(double, expiry);
        QFETCH(bool, expired);
        // The half second matters: if both times were cut to whole seconds, an expiry a
        // millisecond later would equal now and count as expired.
        const Instant now = instantFromUnixSeconds(1735689600.5);
        const std::optional<Instant> at =
            qIsNaN(expiry) ? std::nullopt : std::optional(now + Seconds(expiry));
        QCOMPARE(meterline::isExpired(Credential(QStringLiteral("t"), at, Plan::other), now), expired);
    }

    // Which of the two places the login comes from.
    void load_data()
    {
        QTest::addColumn<ToolAnswer>("answer");
        QTest::addColumn<QByteArray>("fileText");
        QTest::addColumn<QString>("expected");
        const QByteArray file = document(fileToken);
        QByteArray fileNotUtf8 = file;
        // The byte c3 opens a two-byte UTF-8 sequence and 28 cannot continue it. The rest of the
        // document stays as it was, so the refusal rests on the encoding.
        fileNotUtf8.replace("FILE", "F\xc3\x28");
        // Whatever keeps the Keychain from giving a login, the file is asked next.
        for (const ToolAnswer &answer : toolAnswers()) {
            QTest::addRow("keychain %s", answer.name)
                << answer << file << QString::fromLatin1(answer.serves ? "keychain" : "file");
        }
        const ToolAnswer fails{"fails", QByteArray(), 1};
        // Relies on the first entry of toolAnswers() being one that serves a login. The empty file
        // text means that the slot writes no file.
        QTest::newRow("keychain alone") << toolAnswers().first() << QByteArray() << "keychain";
        QTest::newRow("file with blanks around it") << fails << "\n  " + file + "\n"
                                                    << "file";
        QTest::newRow("neither") << fails << QByteArray() << "none";
        QTest::newRow("file not JSON") << fails << QByteArray("{") << "none";
        QTest::newRow("file not UTF-8") << fails << fileNotUtf8 << "none";
    }

    void load()
    {
        QFETCH(ToolAnswer, answer);
        QFETCH(QByteArray, fileText);
        QFETCH(QString, expected);
        // A new fixture for each row, so no tool or file is carried over from the row before.
        CredentialFixture fixture;
        QVERIFY(fixture.installAnswer(answer));
        if (!fileText.isEmpty())
            QVERIFY(writeFile(fixture.credentialsFile(), fileText));
        QCOMPARE(origin(fixture.keychainThenFile().load()), expected);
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
        CredentialFixture fixture;
        QVERIFY(fixture.installTool(document(keychainToken), exitCode));
        OpenWatch watch(fixture.credentialsFile(), document(fileToken));
        QVERIFY(watch.ok());
        QCOMPARE(origin(fixture.keychainThenFile().load()), expected);
        QCOMPARE(watch.opened(), opened);
    }

    // One source object is loaded three times while the places around it change. A login
    // remembered from an earlier load would show up as the wrong origin.
    void keepsNothingBetweenLoads()
    {
        CredentialFixture fixture;
        QVERIFY(fixture.installTool({}, 1));
        // The source is made before the file is written, so it has to look for the file at load
        // time and not at creation.
        FirstCredentialSource source = fixture.keychainThenFile();
        QVERIFY(writeFile(fixture.credentialsFile(), document(fileToken)));
        QCOMPARE(origin(source.load()), QStringLiteral("file"));
        // The file is still there, so "keychain" shows that the whole order is asked again and
        // does not start from the place that answered last.
        QVERIFY(fixture.installTool(document(keychainToken)));
        QCOMPARE(origin(source.load()), QStringLiteral("keychain"));
        QVERIFY(fixture.installTool({}, 1));
        QVERIFY(QFile::remove(fixture.credentialsFile()));
        QCOMPARE(origin(source.load()), QStringLiteral("none"));
    }
};

// Runs the tests with a QCoreApplication but without a GUI.
QTEST_GUILESS_MAIN(TestCredentialSource)
#include "tst_CredentialSource.moc"
