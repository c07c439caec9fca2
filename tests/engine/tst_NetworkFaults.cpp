// Broken and hostile answers on a real HTTPS connection, all the way through the usage
// client: a connection closed in the middle of the body, a malformed status line, a
// body that is not UTF-8, answers larger than the 1 MiB cap. Each ends in the right Problem (or in fresh
// numbers), within the request's time-out, with the last good numbers and the readings
// history kept.

#include "FakeCredentialSource.h"
#include "HttpTransport.h"
#include "LeakCheck.h"
#include "Timing.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"
#include "UsageClient.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace meterline;
using namespace meterline::test;

Q_DECLARE_METATYPE(std::optional<meterline::Problem>)

namespace {

// 2025-03-04T09:15:00Z
constexpr double t0 = 1741079700;

// The shape of a real answer (more members than the client reads).
const QByteArray realAnswer = UsageAnswer()
                                  .fiveHour(33, "2026-04-11T07:00:00.528743+00:00")
                                  .week(13, "2026-04-17T00:59:59.951713+00:00")
                                  .providerExtras()
                                  .json();

QByteArray okHead(const QByteArray &extraHeaders = "Content-Length: %1\r\n", qsizetype length = 0)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
           QByteArray(extraHeaders).replace("%1", QByteArray::number(length)) + "\r\n";
}

QByteArray whole(const QByteArray &body)
{
    return okHead("Content-Length: %1\r\n", body.size()) + body;
}

constexpr qsizetype tenMegabytes = 10 * 1024 * 1024;

} // namespace

class TestNetworkFaults : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    KeptTemporaryDir m_dir;
    QSslConfiguration m_tls; // made once: reading the system's CAs takes a while
    int m_clients = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(m_dir.isValid());
        m_tls = TlsTestServer::clientConfiguration();
    }

    void cleanupTestCase()
    {
        QList<QByteArray> requests;
        for (const RecordedRequest &request : m_server.requests())
            requests.append(rawRequest(request));
        keepRequests(m_dir.path(), requests);
    }

    // The second answer of a client whose first answer was good. Empty `problem`: the
    // answer is good too.
    void secondAnswer_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<std::optional<Problem>>("problem");
        const std::optional<Problem> fresh;
        const auto offline = std::optional(Problem::offline());
        const auto badShape = std::optional(Problem::badShape());

        QTest::newRow("closed mid-body")
            << okHead("Content-Length: %1\r\n", realAnswer.size()) + realAnswer.left(60) << offline;
        QTest::newRow("closed right after the headers")
            << okHead("Content-Length: %1\r\n", realAnswer.size()) << offline;
        QTest::newRow("closed mid-chunk")
            << okHead("Transfer-Encoding: chunked\r\n") + QByteArray::number(realAnswer.size(), 16) + "\r\n" +
                   realAnswer.left(60)
            << offline;
        QTest::newRow("closed before the last chunk")
            << okHead("Transfer-Encoding: chunked\r\n") + QByteArray::number(realAnswer.size(), 16) + "\r\n" +
                   realAnswer + "\r\n"
            << offline;
        QTest::newRow("status line without a code")
            << QByteArray("HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n") << offline;
        QTest::newRow("status line without a version")
            << QByteArray("200 OK\r\nContent-Length: 0\r\n\r\n") << offline;
        QTest::newRow("status line cut short") << QByteArray("HTTP/1.1 2") << offline;
        QTest::newRow("status code of letters")
            << QByteArray("HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n") << offline;
        QTest::newRow("not HTTP at all") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << offline;
        QTest::newRow("body without status line or headers") << realAnswer << offline;

        QTest::newRow("body of bytes that are not UTF-8")
            << whole(QByteArray("\xff\xfe\x00\x7b\x80\xc0\xaf", 7)) << badShape;
        QTest::newRow("UTF-16 text") << whole(QByteArray("\xff\xfe{\0}\0", 6)) << badShape;
        QTest::newRow("the answer with a broken UTF-8 sequence in a reset time")
            << whole(QByteArray(realAnswer).replace("2026-04-17T00", "2026-04-17T\xc3\x28")) << badShape;
        QTest::newRow("the answer with Latin-1 in a member it ignores")
            << whole(QByteArray(realAnswer).replace("\"seven_day_opus\"", "\"caf\xe9\"")) << badShape;

        // Past the cap even a well-formed answer is a bad one, never a memory spike; just
        // under it, it still reads.
        QByteArray padded = realAnswer;
        padded.insert(1, "\"padding\":\"" + QByteArray(tenMegabytes, 'x') + "\",");
        QTest::newRow("10 MB answer with both windows") << whole(padded) << badShape;
        QByteArray underCap = realAnswer;
        underCap.insert(1, "\"padding\":\"" + QByteArray(1024 * 1024 - realAnswer.size() - 20, 'x') + "\",");
        QTest::newRow("just under 1 MiB with both windows") << whole(underCap) << fresh;
        QTest::newRow("10 MB of nested arrays") << whole(QByteArray(tenMegabytes, '[')) << badShape;
        QByteArray numbers = "[" + QByteArray("13.0,").repeated(tenMegabytes / 5) + "0]";
        QTest::newRow("10 MB array of numbers") << whole(numbers) << badShape;
    }

    void secondAnswer()
    {
        QFETCH(QByteArray, raw);
        QFETCH(std::optional<Problem>, problem);

        int answered = 0;
        m_server.setHandler([&](const RecordedRequest &) {
            return answered++ == 0
                       ? ServerResponse::answer(200, {{"Content-Type", "application/json"}}, realAnswer)
                       : ServerResponse::rawBytes(raw);
        });
        const QString storePath = m_dir.filePath(QStringLiteral("readings-%1.json").arg(++m_clients));
        const ReadingStore store(storePath);
        // The client holds the only references and lets go of them on its worker thread,
        // where the transport's network manager lives.
        UsageClient client(
            std::make_shared<FakeCredentialSource>(Credential(testAccessToken(), std::nullopt, Plan::pro)),
            std::make_shared<HttpTransport>(m_tls), store, m_server.baseUrl());

        auto first = client.refresh(instantFromUnixSeconds(t0), false);
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 20000);
        const UsageState good = first.result();
        QVERIFY2(good.snapshot && !good.problem, qPrintable(toString(good)));

        QElapsedTimer elapsed;
        elapsed.start();
        auto second = client.refresh(instantFromUnixSeconds(t0) + timing::requestSpacing, false);
        // The request's own time-out is 15 s; nothing here may take longer than that.
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 17000);
        const UsageState state = second.result();
        // Qt's HTTP code sends a GET again, a few times, when the answer breaks off in a
        // way that looks like a stale connection (a status line it cannot read, say).
        // Never more than that.
        QVERIFY2(answered >= 2 && answered <= 5, qPrintable(QString::number(answered)));

        QVERIFY2(state.problem == problem, qPrintable(toString(state)));
        if (problem) {
            // The last good numbers stay, with their age, and no reading is added.
            QCOMPARE(state.snapshot, good.snapshot);
            QCOMPARE(state.fetchedAt, good.fetchedAt);
            QCOMPARE(store.all().size(), 1);
        } else {
            QVERIFY(state.snapshot);
            QCOMPARE(state.snapshot->week->utilization, 13.0);
            QCOMPARE(state.fetchedAt, std::optional(instantFromUnixSeconds(t0) + timing::requestSpacing));
            QCOMPARE(store.all().size(), 2);
        }
        qInfo("answered in %lld ms", static_cast<long long>(elapsed.elapsed()));

        // The token went out in the Authorization header, as the login holds it.
        const QList<RecordedRequest> requests = m_server.requests();
        QVERIFY(!requests.isEmpty());
        QVERIFY(requests.last().values("Authorization") ==
                QList<QByteArray>{"Bearer " + testAccessToken().toUtf8()});
    }
};

QTEST_GUILESS_MAIN(TestNetworkFaults)
#include "tst_NetworkFaults.moc"
