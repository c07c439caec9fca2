// The usage client with its production parts (the credential source reading a login
// file, the HTTP transport) against a real HTTPS server on 127.0.0.1.
#include "FileCredentialSource.h"
#include "HttpTransport.h"
#include "LeakCheck.h"
#include "LoginFile.h"
#include "ReadingStore.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"
#include "UsageClient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace meterline;
using namespace meterline::test;

namespace {

const QByteArray token = meterline::test::testAccessToken().toUtf8();

#define COMPARE_STATE(got, want)                                                                             \
    QVERIFY2((got) == (want),                                                                                \
             qPrintable(QStringLiteral("got %1, want %2").arg(toString(got), toString(want))))

} // namespace

class TestUsageOverHttps : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    TlsTestServer m_server;

    QString readingsPath() const { return m_dir.filePath(QStringLiteral("readings.json")); }

    std::unique_ptr<UsageClient> makeClient()
    {
        // No `security` tool here, so the login comes from the file, as on Linux.
        auto credentials = std::make_shared<FileCredentialSource>(m_dir.filePath(QStringLiteral("home")));
        auto transport = std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration());
        return std::make_unique<UsageClient>(credentials, transport, ReadingStore(readingsPath()),
                                             m_server.baseUrl());
    }

    static std::optional<UsageState> wait(QFuture<UsageState> future)
    {
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, 20000) || future.resultCount() != 1)
            return std::nullopt;
        return future.result();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeLoginFile(m_dir.filePath(QStringLiteral("home")), Login{.accessToken = token}));
        QVERIFY(m_server.listen());
    }

    void init() { QFile::remove(readingsPath()); }

    void successStoresAReading()
    {
        m_server.setHandler([](const RecordedRequest &) {
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}},
                                          UsageAnswer()
                                              .week(42.5, "2025-03-07T09:00:00Z")
                                              .fiveHour(7, "2025-03-04T12:00:00.250+00:00")
                                              .json());
        });
        const int before = m_server.requests().size();
        const auto client = makeClient();
        const Instant now = instantFromUnixSeconds(1741079700); // the file keeps whole seconds

        const std::optional<UsageState> state = wait(client->refresh(now, false));
        QVERIFY(state);
        const UsageSnapshot expected{UsageWindow{42.5, instantFromUnixSeconds(1741338000)},
                                     UsageWindow{7, instantFromUnixSeconds(1741089600.25)}};
        COMPARE_STATE(*state, (UsageState{expected, now, std::nullopt, Plan::pro}));
        const QList<Reading> readings = ReadingStore(readingsPath()).all();
        QCOMPARE(readings.size(), 1);
        QVERIFY(readings[0] == (Reading{now, 42.5}));

        const QList<RecordedRequest> requests = m_server.requests().mid(before);
        QCOMPARE(requests.size(), 1);
        const RecordedRequest &request = requests[0];
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/oauth/usage"));
        QVERIFY2(request.values("Authorization") == QList<QByteArray>{"Bearer " + token},
                 "the Authorization header is not exactly the bearer token");
        QCOMPARE(request.values("Content-Type"), QList<QByteArray>{"application/json"});
        QCOMPARE(request.values("anthropic-beta"),
                 QList<QByteArray>{"oauth-2025-04-20,fine-grained-tool-streaming-2025-05-14"});
        QVERIFY(request.body.isEmpty());
    }

    // The answer as it comes now, with a model's week in the list of limits binding the
    // account while the week itself reads 61%; and one with the list alone.
    void limitsOverHttps_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<double>("five");
        QTest::addColumn<bool>("model");
        const QByteArray limits =
            R"("limits":[{"kind":"session","group":"session","percent":29,"severity":"normal",)"
            R"("resets_at":"2025-03-04T12:00:00Z","scope":null,"is_active":false},)"
            R"({"kind":"weekly_all","group":"weekly","percent":61,"severity":"normal",)"
            R"("resets_at":"2025-03-07T09:00:00Z","scope":null,"is_active":false},)"
            R"({"kind":"weekly_scoped","group":"weekly","percent":100,"severity":"warning",)"
            R"("resets_at":"2025-03-07T09:00:00Z","scope":{"model":{"id":null,"display_name":"Verse"},)"
            R"("surface":null},"is_active":true}])";
        QTest::newRow("today's shape")
            << QByteArray(R"({"five_hour":{"utilization":29.5,"resets_at":"2025-03-04T12:00:00Z"},)"
                          R"("seven_day":{"utilization":61.0,"resets_at":"2025-03-07T09:00:00Z"},)"
                          R"("seven_day_sonnet":null,"seven_day_opus":null,"seven_day_oauth_apps":null,)"
                          R"("extra_usage":{"is_enabled":false},)") +
                   limits + "}"
            << 29.5 << true;
        QTest::newRow("only limits") << QByteArray("{" + limits + "}") << 29.0 << true;
    }

    void limitsOverHttps()
    {
        QFETCH(QByteArray, body);
        QFETCH(double, five);
        m_server.setHandler([body](const RecordedRequest &) {
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
        });
        const auto client = makeClient();
        const Instant now = instantFromUnixSeconds(1741079700);
        const std::optional<UsageState> state = wait(client->refresh(now, false));
        QVERIFY(state && state->snapshot && !state->problem);
        const UsageSnapshot &got = *state->snapshot;
        QCOMPARE(got.week->utilization, 61.0);
        QCOMPARE(got.week->resetsAt, std::optional(instantFromUnixSeconds(1741338000)));
        QVERIFY(got.fiveHour);
        QCOMPARE(got.fiveHour->utilization, five);
        const std::vector<ModelWeek> models{
            {QStringLiteral("Verse"), {100, instantFromUnixSeconds(1741338000)}, true}};
        QVERIFY(got.modelWeeks == models);
        QVERIFY(!got.weekBinding && !got.fiveHourBinding && !got.credits);
    }

    void rateLimitGivesTheRetryTime()
    {
        m_server.setHandler([](const RecordedRequest &) {
            return ServerResponse::answer(429, {{"Retry-After", " 120 "}}, R"({"error":"rate_limited"})");
        });
        const auto client = makeClient();
        const Instant now = instantFromUnixSeconds(1741079700.5);

        const std::optional<UsageState> state = wait(client->refresh(now, false));
        QVERIFY(state);
        COMPARE_STATE(*state, (UsageState{std::nullopt, std::nullopt,
                                          Problem::rateLimited(now + Seconds(120)), Plan::pro}));
        QVERIFY(ReadingStore(readingsPath()).all().isEmpty());

        // While the provider asks us to wait, nothing reaches it.
        const int requests = m_server.requests().size();
        QVERIFY(wait(client->refresh(now + Seconds(119), true)));
        QCOMPARE(m_server.requests().size(), requests);
    }

    // A transport kept by someone else after its client (and the client's thread)
    // is gone still goes away cleanly.
    void transportOutlivesItsClient()
    {
        m_server.setHandler([](const RecordedRequest &) { return ServerResponse::answer(500, {}, {}); });
        auto credentials = std::make_shared<FileCredentialSource>(m_dir.filePath(QStringLiteral("home")));
        auto transport = std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration());
        auto client = std::make_unique<UsageClient>(credentials, transport, ReadingStore(readingsPath()),
                                                    m_server.baseUrl());
        QVERIFY(wait(client->refresh(instantFromUnixSeconds(1741079700), false)));
        client.reset();
        transport.reset();
    }
};

QTEST_GUILESS_MAIN(TestUsageOverHttps)
#include "tst_UsageOverHttps.moc"
