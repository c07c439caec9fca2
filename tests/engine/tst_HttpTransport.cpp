#include "HttpTransport.h"
#include "TlsTestServer.h"

#include "BuildConfig.h"
#include "UsageAnswer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(meterline::test::ServerResponse)

using namespace meterline;
using namespace meterline::test;

namespace {

struct Outcome {
    int calls = 0;
    std::optional<HttpAnswer> answer;
};

QNetworkRequest requestFor(const QUrl &url, int timeoutMs = 15000)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    return request;
}

// Sends one request and waits for `done`, then a little longer to catch a second call.
Outcome fetch(Transport &transport, const QNetworkRequest &request)
{
    auto outcome = std::make_shared<Outcome>();
    transport.get(request, [outcome](std::optional<HttpAnswer> answer) {
        ++outcome->calls;
        outcome->answer = std::move(answer);
    });
    (void)QTest::qWaitFor([&] { return outcome->calls > 0; }, 20000);
    QTest::qWait(50);
    return *outcome;
}

// HTTP header names are case-insensitive; Qt 6.8 hands them over in lower case.
std::optional<QString> header(const HttpAnswer &answer, const QString &name)
{
    for (const auto &[key, value] : answer.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class TestHttpTransport : public QObject {
    Q_OBJECT
private:
    TlsTestServer m_server;
    HttpTransport m_transport{TlsTestServer::clientConfiguration()};

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.listen()); }

    void deliversEveryStatusAsAnAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("200 with body") << 200 << QByteArray("Content-Type") << QByteArray("application/json")
                                       << UsageAnswer().week(12.5, Reset::absent()).json();
        QTest::newRow("200 empty") << 200 << QByteArray("X-Empty") << QByteArray("yes") << QByteArray();
        QTest::newRow("500 with body")
            << 500 << QByteArray("X-Trace") << QByteArray("abc") << QByteArray("upstream failed");
        QTest::newRow("401") << 401 << QByteArray("WWW-Authenticate") << QByteArray("Bearer")
                             << QByteArray("no");
        QTest::newRow("404") << 404 << QByteArray("X-Trace") << QByteArray("1") << QByteArray("missing");
        QTest::newRow("Retry-After keeps its case")
            << 429 << QByteArray("Retry-After") << QByteArray("120") << QByteArray("slow down");
        QTest::newRow("lower-case name kept")
            << 429 << QByteArray("retry-after") << QByteArray(" 7 ") << QByteArray();
        // Qt files an origin's 407 under proxy errors; it is an answer all the same.
        QTest::newRow("407") << 407 << QByteArray("X-Trace") << QByteArray("4") << QByteArray("who");
        QTest::newRow("204") << 204 << QByteArray("X-Trace") << QByteArray("2") << QByteArray();
        QTest::newRow("600") << 600 << QByteArray("X-Trace") << QByteArray("3") << QByteArray("odd");
    }

    void deliversEveryStatusAsAnAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerValue);
        QFETCH(QByteArray, body);
        m_server.setHandler([&](const RecordedRequest &) {
            return ServerResponse::answer(status, {{headerName, headerValue}}, body);
        });
        const Outcome outcome = fetch(m_transport, requestFor(m_server.url("/api/oauth/usage")));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.answer);
        QCOMPARE(outcome.answer->status, status);
        QCOMPARE(header(*outcome.answer, QString::fromLatin1(headerName)),
                 std::optional(QString::fromLatin1(headerValue.trimmed())));
        QCOMPARE(outcome.answer->body, body);
    }

    void bodyIsCappedWhileReading_data()
    {
        QTest::addColumn<ServerResponse>("response");
        QTest::addColumn<bool>("tooLarge");
        const QByteArray cap(maxAnswerBodyBytes, 'x');
        QTest::newRow("exactly the cap") << ServerResponse::answer(200, {}, cap) << false;
        QTest::newRow("one byte over, length announced")
            << ServerResponse::answer(200, {}, cap + 'x') << true;
        // No length: the body runs until the server closes, so only the count stops it.
        QTest::newRow("4 MiB, no length")
            << ServerResponse::rawBytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + cap.repeated(4))
            << true;
    }
    void bodyIsCappedWhileReading()
    {
        QFETCH(ServerResponse, response);
        QFETCH(bool, tooLarge);
        m_server.setHandler([&](const RecordedRequest &) { return response; });
        const Outcome outcome = fetch(m_transport, requestFor(m_server.url("/api/oauth/usage")));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.answer);
        QCOMPARE(outcome.answer->status, 200);
        QCOMPARE(outcome.answer->bodyTooLarge, tooLarge);
        QCOMPARE(outcome.answer->body.size(), tooLarge ? 0 : maxAnswerBodyBytes);
    }

    void neverFollowsARedirect()
    {
        const int before = m_server.requests().size();
        m_server.setHandler([](const RecordedRequest &request) {
            if (request.target == "/start")
                return ServerResponse::answer(302, {{"Location", "/target"}}, "moved");
            return ServerResponse::answer(200, {}, "target");
        });
        const Outcome outcome = fetch(m_transport, requestFor(m_server.url("/start")));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.answer);
        QCOMPARE(outcome.answer->status, 302);
        QCOMPARE(header(*outcome.answer, "Location"), std::optional<QString>("/target"));
        QCOMPARE(outcome.answer->body, QByteArray("moved"));
        QTest::qWait(200);
        const QList<RecordedRequest> requests = m_server.requests().mid(before);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].target, QByteArray("/start"));
    }

    void sendsItsOwnNameAndKeepsNoCookie()
    {
        const int before = m_server.requests().size();
        m_server.setHandler([](const RecordedRequest &) {
            return ServerResponse::answer(200, {{"Set-Cookie", "session=abc; Path=/; Secure"}}, "{}");
        });
        QVERIFY(fetch(m_transport, requestFor(m_server.url("/one"))).answer);
        QVERIFY(fetch(m_transport, requestFor(m_server.url("/two"))).answer);
        const QList<RecordedRequest> requests = m_server.requests().mid(before);
        QCOMPARE(requests.size(), 2);
        const QByteArray agent = QByteArray(build::appName) + '/' + build::version;
        for (const RecordedRequest &request : requests) {
            QCOMPARE(request.values("User-Agent"), QList<QByteArray>{agent});
            QVERIFY(request.values("Cookie").isEmpty());
        }
    }

    // A request every few minutes has no use for a kept-alive connection: the request
    // asks the server to close once it has answered, and should the server keep it open
    // anyway, the client closes it. Either way the next request opens its own.
    void keepsNoConnectionBetweenRequests_data()
    {
        QTest::addColumn<bool>("serverKeepsIt");
        QTest::newRow("server closes as asked") << false;
        QTest::newRow("server keeps it alive") << true;
    }

    void keepsNoConnectionBetweenRequests()
    {
        QFETCH(bool, serverKeepsIt);
        const HeaderList headers = serverKeepsIt ? HeaderList{{"Connection", "keep-alive"}} : HeaderList{};
        m_server.setHandler(
            [headers](const RecordedRequest &) { return ServerResponse::answer(200, headers, "{}"); });
        const int before = m_server.connectionCount();
        for (int i = 1; i <= 2; ++i) {
            QVERIFY(fetch(m_transport, requestFor(m_server.url("/api/oauth/usage"))).answer);
            QCOMPARE(m_server.requests().last().values("Connection"), QList<QByteArray>{"close"});
            QTRY_COMPARE(m_server.openConnections(), 0);
            QCOMPARE(m_server.connectionCount(), before + i);
        }
    }

    // Every way of not getting a whole HTTP answer is no answer.
    void noAnswer_data()
    {
        QTest::addColumn<ServerResponse>("response");
        QTest::newRow("accepts, never answers") << ServerResponse::never();
        QTest::newRow("headers, then silence")
            << ServerResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"seven", true);
        QTest::newRow("closed mid-body")
            << ServerResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"seven");
        QTest::newRow("closed before any byte") << ServerResponse::rawBytes("");
        QTest::newRow("malformed status line") << ServerResponse::rawBytes("HTTP/1.1 OK\r\n\r\n");
        QTest::newRow("not HTTP") << ServerResponse::rawBytes("SSH-2.0-OpenSSH_9.2\r\n");
    }

    void noAnswer()
    {
        QFETCH(ServerResponse, response);
        m_server.setHandler([&](const RecordedRequest &) { return response; });
        // Its own transport, so no pooled connection carries over between rows.
        HttpTransport transport(TlsTestServer::clientConfiguration());
        const Outcome outcome = fetch(transport, requestFor(m_server.url("/api/oauth/usage"), 500));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.answer);
    }

    // The time-out counts time without data, not the whole exchange.
    void timeOutIsForSilenceOnly()
    {
        m_server.setHandler([](const RecordedRequest &) {
            return ServerResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", true);
        });
        const qsizetype before = m_server.requests().size();
        HttpTransport transport(TlsTestServer::clientConfiguration());
        auto outcome = std::make_shared<Outcome>();
        transport.get(requestFor(m_server.url(), 1500), [outcome](std::optional<HttpAnswer> answer) {
            ++outcome->calls;
            outcome->answer = std::move(answer);
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), before + 1, 10000);
        // Two seconds in all, never more than half a second without data.
        for (const char *piece : {"cd", "ef", "gh", "ij"}) {
            QTest::qWait(500);
            QCOMPARE(outcome->calls, 0);
            m_server.sendMore(piece);
        }
        QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, 10000);
        QVERIFY(outcome->answer);
        QCOMPARE(outcome->answer->body, QByteArray("abcdefghij"));
    }

    // A server that drips a byte at a time is never silent long enough for the time-out
    // above, yet would hold the request, and the refresh lock with it, for as long as it
    // liked: the whole request ends at its deadline, as no answer, while bytes still come.
    void wholeRequestHasADeadline()
    {
        m_server.setHandler([](const RecordedRequest &) {
            return ServerResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{", true);
        });
        HttpTransport transport(TlsTestServer::clientConfiguration());
        transport.setDeadline(std::chrono::milliseconds(1500));
        QTimer drip;
        QObject::connect(&drip, &QTimer::timeout, &m_server, [this] { m_server.sendMore(" "); });
        drip.start(200);
        QElapsedTimer took;
        took.start();
        const Outcome outcome = fetch(transport, requestFor(m_server.url(), 1000));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.answer);
        QVERIFY2(took.elapsed() >= 1400, qPrintable(QString::number(took.elapsed())));
        QVERIFY(drip.isActive());
    }

    void closedPortIsNoAnswer()
    {
        const Outcome outcome =
            fetch(m_transport, requestFor(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(closedPort()))));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.answer);
    }

    void untrustedCertificateIsNoAnswer()
    {
        TlsTestServer impostor(TlsTestServer::Identity::untrusted);
        QVERIFY(impostor.listen());
        impostor.setHandler([](const RecordedRequest &) { return ServerResponse::answer(200, {}, "{}"); });
        HttpTransport transport(TlsTestServer::clientConfiguration());
        const Outcome outcome = fetch(transport, requestFor(impostor.url()));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.answer);
        QVERIFY(impostor.connectionCount() > 0);
        QVERIFY(impostor.requests().isEmpty());
    }

    // Without a configuration of its own the transport trusts the system's CAs only.
    void systemTrustRejectsTheTestCertificate()
    {
        TlsTestServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) { return ServerResponse::answer(200, {}, "{}"); });
        HttpTransport transport;
        const Outcome outcome = fetch(transport, requestFor(server.url()));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.answer);
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHttpTransport)
#include "tst_HttpTransport.moc"
