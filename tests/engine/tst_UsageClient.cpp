#include "FakeCredentialSource.h"
#include "FakeTransport.h"
#include "Iso8601.h"
#include "Timing.h"
#include "UsageAnswer.h"
#include "UsageClient.h"
#include "UsageParser.h"

#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <limits>
#include <memory>

using namespace meterline;
using meterline::test::FakeCredentialSource;
using meterline::test::FakeTransport;

namespace {

// 2025-03-04T09:15:00Z
const double t0 = 1741079700;
const QString baseUrl = QStringLiteral("https://api.example.test");
const QString token = QStringLiteral("sk-ant-oat01-test-token-do-not-print");
// The least time between two requests, in seconds.
const double spacing = timing::requestSpacing.count();

Instant at(double unix)
{
    return instantFromUnixSeconds(unix);
}

QByteArray okBody(double weekUtil)
{
    return test::UsageAnswer().week(weekUtil, "2025-03-10T00:00:00Z").fiveHour(3).json();
}

UsageSnapshot okSnapshot(double weekUtil)
{
    return UsageSnapshot{UsageWindow{weekUtil, at(1741564800)}, UsageWindow{3, std::nullopt}};
}

std::optional<UsageState> await(QFuture<UsageState> future)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000))
        return std::nullopt;
    if (future.isCanceled() || future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}

QString describe(const std::optional<UsageState> &state)
{
    return state ? toString(*state) : QStringLiteral("(no state)");
}

// One refresh of a sequence: seconds after t0, forced or not, and the second after t0
// the client should then report as held until (NaN: nothing held). Negative seconds are
// a clock set back.
struct Step {
    double after = 0;
    bool force = false;
    double heldUntil = std::numeric_limits<double>::quiet_NaN();
};

// A client over fakes and a readings file in a temporary folder. By default the login
// is a Pro login without expiry and every request is answered 200 with weekly 10 %.
struct Rig {
    QTemporaryDir dir;
    QString storePath = dir.filePath(QStringLiteral("readings.json"));
    std::shared_ptr<FakeCredentialSource> credentials =
        std::make_shared<FakeCredentialSource>(Credential(token, std::nullopt, Plan::pro));
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::unique_ptr<UsageClient> client;

    Rig()
    {
        transport->setAnswer(FakeTransport::answer(200, okBody(10)));
        client = std::make_unique<UsageClient>(credentials, transport, ReadingStore(storePath), baseUrl);
    }

    QFuture<UsageState> start(double t, bool force = false) { return client->refresh(at(t), force); }
    std::optional<UsageState> refresh(double t, bool force = false) { return await(start(t, force)); }
    QList<Reading> readings() const { return ReadingStore(storePath).all(); }
};

} // namespace

Q_DECLARE_METATYPE(std::optional<meterline::Problem>)
Q_DECLARE_METATYPE(meterline::Plan)
Q_DECLARE_METATYPE(Step)

namespace meterline {
// Readable QCOMPARE failures for lists of readings.
char *toString(const Reading &reading)
{
    return qstrdup(qPrintable(
        QStringLiteral("%1=%2").arg(formatInternetDateTimeUtc(reading.at)).arg(reading.util, 0, 'g', 17)));
}
} // namespace meterline

#define COMPARE_STATE(actual, expected)                                                                      \
    do {                                                                                                     \
        const std::optional<UsageState> got = (actual);                                                      \
        const UsageState want = (expected);                                                                  \
        QVERIFY2(got &&*got == want,                                                                         \
                 qPrintable(QStringLiteral("got %1, want %2").arg(describe(got), toString(want))));          \
    } while (false)

class TestUsageClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshClientWithoutLogin()
    {
        Rig rig;
        rig.credentials->setCredential(std::nullopt);
        COMPARE_STATE(rig.refresh(t0), (UsageState{.problem = Problem::noLogin(), .plan = Plan::other}));
        QCOMPARE(rig.credentials->loadCount(), 1);
        QCOMPARE(rig.transport->requestCount(), 0);
        QVERIFY(!QFileInfo::exists(rig.storePath));
    }

    // Whatever source gives the login, a token that is no bearer token (a line break
    // that would end the header, a space, over 8 KiB) never goes out.
    void tokenThatCannotGoOutIsNoLogin_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("a line break and a header") << QStringLiteral("tok\r\nX-Other: 1");
        QTest::newRow("a space") << QStringLiteral("to k");
        QTest::newRow("over 8 KiB") << QString(8193, u'a');
    }
    void tokenThatCannotGoOutIsNoLogin()
    {
        QFETCH(QString, token);
        Rig rig;
        rig.credentials->setCredential(Credential(token, std::nullopt, Plan::pro));
        COMPARE_STATE(rig.refresh(t0), (UsageState{.problem = Problem::noLogin(), .plan = Plan::other}));
        QCOMPARE(rig.transport->requestCount(), 0);
    }

    void successfulRefresh()
    {
        Rig rig;
        const QFuture<UsageState> future = rig.start(t0);
        COMPARE_STATE(await(future), (UsageState{okSnapshot(10), at(t0), std::nullopt, Plan::pro}));
        QCOMPARE(rig.readings(), (QList<Reading>{{at(t0), 10}}));

        // The login is loaded, the request sent and answered on the client's own thread.
        QThread *worker = rig.credentials->lastLoadThread();
        QVERIFY(worker && worker != QThread::currentThread());
        QCOMPARE(rig.transport->doneThreads(), QList<QThread *>{worker});
    }

    void exactRequest()
    {
        static QMutex logMutex;
        static QStringList log;
        log.clear();
        struct Capture {
            QtMessageHandler previous =
                qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
                    QMutexLocker lock(&logMutex);
                    log << message;
                });
            ~Capture() { qInstallMessageHandler(previous); }
        };
        {
            Capture capture;
            Rig rig;
            rig.transport->setAnswer(FakeTransport::answer(401));
            QVERIFY(rig.refresh(t0));
            rig.transport->setAnswer(FakeTransport::answer(200, okBody(10)));
            QVERIFY(rig.refresh(t0 + spacing));
            QCOMPARE(rig.transport->requestCount(), 2);

            const QNetworkRequest request = rig.transport->requests().front();
            QCOMPARE(request.url(), QUrl(QStringLiteral("https://api.example.test/api/oauth/usage")));
            // Header names are case-insensitive; Qt 6.8 keeps them in lower case.
            QList<QByteArray> names = request.rawHeaderList();
            for (QByteArray &name : names)
                name = name.toLower();
            QCOMPARE(names, (QList<QByteArray>{"authorization", "content-type", "anthropic-beta"}));
            // Compared without QCOMPARE so that a failure cannot print the token.
            QVERIFY(request.rawHeader("Authorization") == "Bearer " + token.toUtf8());
            QCOMPARE(request.rawHeader("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.rawHeader("anthropic-beta"),
                     QByteArray("oauth-2025-04-20,fine-grained-tool-streaming-2025-05-14"));
            QCOMPARE(request.transferTimeout(), 15000);
            QVERIFY(!request.attribute(QNetworkRequest::CacheLoadControlAttribute).isValid());
            QVERIFY(!request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid());
        }
        QMutexLocker lock(&logMutex);
        for (const QString &line : std::as_const(log))
            QVERIFY2(!line.contains(QStringLiteral("test-token")), "the token reached a message");
    }

    void spacingGate_data()
    {
        QTest::addColumn<double>("after"); // seconds after the first attempt
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("proceeds");
        QTest::newRow("just inside the spacing") << spacing - 0.1 << false << false;
        QTest::newRow("at the spacing") << spacing << false << true;
        QTest::newRow("2 h") << 7200.0 << false << true;
        QTest::newRow("clock went back") << -1.0 << false << false;
        QTest::newRow("forced, just inside the spacing") << spacing - 0.1 << true << false;
        QTest::newRow("forced, same instant") << 0.0 << true << false;
        QTest::newRow("forced, at the spacing") << spacing << true << true;
    }

    void spacingGate()
    {
        QFETCH(double, after);
        QFETCH(bool, force);
        QFETCH(bool, proceeds);
        Rig rig;
        rig.transport->setAnswer(FakeTransport::answer(503));
        const std::optional<UsageState> first = rig.refresh(t0);
        QVERIFY(first);

        rig.transport->setAnswer(FakeTransport::answer(200, okBody(20)));
        const std::optional<UsageState> second = rig.refresh(t0 + after, force);
        QCOMPARE(rig.transport->requestCount(), proceeds ? 2 : 1);
        QCOMPARE(rig.credentials->loadCount(), proceeds ? 2 : 1);
        if (proceeds)
            COMPARE_STATE(second, (UsageState{okSnapshot(20), at(t0 + after), std::nullopt, Plan::pro}));
        else if (force)
            COMPARE_STATE(
                second,
                (UsageState{.problem = first->problem, .plan = first->plan, .heldUntil = at(t0 + spacing)}));
        else
            COMPARE_STATE(second, *first);

        // A turned-away refresh does not count as an attempt: the spacing still runs from t0.
        if (!proceeds) {
            QVERIFY(rig.refresh(t0 + spacing));
            QCOMPARE(rig.transport->requestCount(), 2);
        }
    }

    // After a 429 nothing goes out, forced or not, until the wait the provider asked for
    // is over and the spacing too; then the next refresh is sent.
    void rateLimitGate_data()
    {
        QTest::addColumn<bool>("answeredFirst"); // a good answer at t0, before the 429
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<double>("limitedAt");    // when the 429 comes, seconds after t0
        QTest::addColumn<double>("limitEnds");    // the wait's end as the 429 leaves it
        QTest::addColumn<QList<double>>("waits"); // refreshes that send nothing
        QTest::addColumn<bool>("forcedToo");      // each of them forced as well
        QTest::addColumn<double>("heldEnd");      // the wait's end while they are turned away
        QTest::addColumn<double>("opensAt");      // the refresh that goes out
        QTest::newRow("an hour's wait, long past the spacing")
            << true << QStringLiteral("3600") << spacing << spacing + 3600
            << QList<double>{2 * spacing, 1800, spacing + 3599.9} << true << spacing + 3600 << spacing + 3600;
        // The clock set back three hours during a rate limit: the wait the provider asked
        // for runs from now, not until an instant three hours further off.
        const double back = -3 * 3600;
        QTest::newRow("the clock set back during the wait")
            << false << QStringLiteral("600") << 0.0 << 600.0 << QList<double>{back, back + 599.9} << false
            << back + 600 << back + 600;
        QTest::newRow("a zero wait leaves only the spacing")
            << false << QStringLiteral("0") << 0.0 << 0.0 << QList<double>{spacing - 1} << false << 0.0
            << spacing;
    }

    void rateLimitGate()
    {
        QFETCH(bool, answeredFirst);
        QFETCH(QString, retryAfter);
        QFETCH(double, limitedAt);
        QFETCH(double, limitEnds);
        QFETCH(QList<double>, waits);
        QFETCH(bool, forcedToo);
        QFETCH(double, heldEnd);
        QFETCH(double, opensAt);
        Rig rig;
        if (answeredFirst)
            QVERIFY(rig.refresh(t0));
        rig.transport->setAnswer(
            FakeTransport::answer(429, {}, {{QStringLiteral("Retry-After"), retryAfter}}));
        UsageState expected{.problem = Problem::rateLimited(at(t0 + limitEnds)), .plan = Plan::pro};
        if (answeredFirst) {
            expected.snapshot = okSnapshot(10);
            expected.fetchedAt = at(t0);
        }
        COMPARE_STATE(rig.refresh(t0 + limitedAt), expected);
        const int sent = rig.transport->requestCount();

        rig.transport->setAnswer(FakeTransport::answer(200, okBody(30)));
        expected.problem = Problem::rateLimited(at(t0 + heldEnd));
        for (const double t : waits) {
            COMPARE_STATE(rig.refresh(t0 + t), expected);
            if (forcedToo)
                COMPARE_STATE(rig.refresh(t0 + t, true), expected);
        }
        QCOMPARE(rig.transport->requestCount(), sent);
        QCOMPARE(rig.credentials->loadCount(), sent);

        COMPARE_STATE(rig.refresh(t0 + opensAt),
                      (UsageState{okSnapshot(30), at(t0 + opensAt), std::nullopt, Plan::pro}));
        QCOMPARE(rig.transport->requestCount(), sent + 1);
    }

    // What another process of ours carried (through the state file) is taken on when it
    // is newer than the client's own last attempt: its gates then hold here too.
    void knownFromElsewhere_data()
    {
        QTest::addColumn<double>("knownAttempt"); // seconds after t0; NaN: nothing known
        QTest::addColumn<std::optional<Problem>>("knownProblem");
        QTest::addColumn<double>("refreshAt");
        QTest::addColumn<bool>("sends");
        const std::optional<Problem> none;
        QTest::newRow("nothing known") << std::nan("") << none << 70.0 << true;
        QTest::newRow("another process asked 30 s ago") << 40.0 << none << 70.0 << false;
        QTest::newRow("another process asked a spacing ago") << 70.0 - spacing << none << 70.0 << true;
        QTest::newRow("older than our own attempt")
            << -100.0 << std::optional(Problem::rateLimited(at(t0 + 9000))) << 70.0 << true;
        QTest::newRow("its rate limit holds")
            << 5.0 << std::optional(Problem::rateLimited(at(t0 + 3600))) << 3599.0 << false;
        QTest::newRow("until it ends")
            << 5.0 << std::optional(Problem::rateLimited(at(t0 + 3600))) << 3600.0 << true;
    }

    void knownFromElsewhere()
    {
        QFETCH(double, knownAttempt);
        QFETCH(std::optional<Problem>, knownProblem);
        QFETCH(double, refreshAt);
        QFETCH(bool, sends);
        Rig rig;
        QVERIFY(rig.refresh(t0)); // the client's own attempt at t0
        std::optional<UsageClient::Memory> known;
        if (!std::isnan(knownAttempt)) {
            known = UsageClient::Memory{
                UsageState{okSnapshot(44), at(t0 + knownAttempt), knownProblem, Plan::other},
                at(t0 + knownAttempt)};
        }
        QFuture<UsageClient::Memory> future = rig.client->refreshKnowing(at(t0 + refreshAt), false, known);
        QVERIFY(QTest::qWaitFor([&] { return future.isFinished(); }, 10000));
        QCOMPARE(rig.transport->requestCount(), sends ? 2 : 1);
        const UsageClient::Memory memory = future.result();
        if (sends) {
            QVERIFY(memory.lastAttempt == at(t0 + refreshAt));
        } else {
            // Turned away: what the other process knew is what the client now carries.
            QVERIFY(memory == *known);
        }
    }

    // While one request waits for its answer the client keeps serving refreshes: within
    // the spacing they are turned away (forced or not), later ones go out, and the answers are
    // applied in the order in which they arrive.
    void refreshesWhileRequestInFlight()
    {
        Rig rig;
        rig.transport->setHolding(true);
        const QFuture<UsageState> first = rig.start(t0);
        QVERIFY(rig.transport->waitForRequests(1));
        QVERIFY(!first.isFinished());

        const UsageState waiting{.plan = Plan::pro}; // the plan is copied before the request
        COMPARE_STATE(rig.refresh(t0 + 30), waiting);
        const UsageState held{.plan = Plan::pro, .heldUntil = at(t0 + spacing)};
        COMPARE_STATE(rig.refresh(t0 + 30, true), held);
        QCOMPARE(rig.transport->requestCount(), 1);

        const double later = spacing + 30;
        const QFuture<UsageState> second = rig.start(t0 + later);
        QVERIFY(rig.transport->waitForRequests(2));
        QCOMPARE(rig.transport->heldCount(), 2);

        QVERIFY(rig.transport->release(FakeTransport::answer(200, okBody(20)), 1));
        COMPARE_STATE(await(second), (UsageState{okSnapshot(20), at(t0 + later), std::nullopt, Plan::pro}));
        QVERIFY(!first.isFinished());

        QVERIFY(rig.transport->release(FakeTransport::answer(500)));
        COMPARE_STATE(await(first),
                      (UsageState{okSnapshot(20), at(t0 + later), Problem::offline(), Plan::pro}));
        QCOMPARE(rig.readings(), (QList<Reading>{{at(t0 + later), 20}}));

        // Nothing in flight any more, but a forced refresh still waits for the spacing.
        rig.transport->setHolding(false);
        QCOMPARE(rig.refresh(t0 + later + 10, true)->heldUntil, std::optional(at(t0 + later + spacing)));
        QCOMPARE(rig.transport->requestCount(), 2);
        QVERIFY(rig.refresh(t0 + later + spacing));
        QCOMPARE(rig.transport->requestCount(), 3);
    }

    // Refreshes at the given seconds after a first one at t0; a forced one is a click,
    // an unforced one a tick or the held refresh's timer. Each step says what it should
    // leave held; the row lists the instants at which requests went out.
    void anOversizedBodyIsABadAnswer()
    {
        Rig rig;
        HttpAnswer answer = FakeTransport::answer(200);
        answer.bodyTooLarge = true;
        rig.transport->setAnswer(answer);
        COMPARE_STATE(rig.refresh(t0), (UsageState{.problem = Problem::badShape(), .plan = Plan::pro}));
        QVERIFY(rig.readings().isEmpty());
    }

    void heldRefresh_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QList<double>>("sentAt");
        const double none = std::numeric_limits<double>::quiet_NaN();
        const double back = -3 * 3600; // the clock set back three hours
        QTest::newRow("a click within the spacing sends when it opens")
            << 200 << QList<Step>{{10, true, spacing}, {spacing, false, none}} << QList<double>{0, spacing};
        QTest::newRow("three clicks send once") << 200
                                                << QList<Step>{{10, true, spacing},
                                                               {20, true, spacing},
                                                               {30, true, spacing},
                                                               {spacing, false, none},
                                                               {spacing, true, 2 * spacing}}
                                                << QList<double>{0, spacing};
        QTest::newRow("a timer a little early keeps it held")
            << 200
            << QList<Step>{{10, true, spacing}, {spacing - 0.1, false, spacing}, {spacing, false, none}}
            << QList<double>{0, spacing};
        QTest::newRow("a tick at the instant answers it; the timer sends nothing more")
            << 200 << QList<Step>{{10, true, spacing}, {spacing, false, none}, {spacing + 0.5, false, none}}
            << QList<double>{0, spacing};
        QTest::newRow("a click after the spacing goes out at once")
            << 200 << QList<Step>{{spacing + 15, true, none}} << QList<double>{0, spacing + 15};
        QTest::newRow("rate-limited never sends") << 429
                                                  << QList<Step>{{10, true, none},
                                                                 {spacing, false, none},
                                                                 {2 * spacing, true, none},
                                                                 {3599, true, none}}
                                                  << QList<double>{0};
        QTest::newRow("a failed request still spaces the next")
            << 503 << QList<Step>{{1, true, spacing}, {spacing, false, none}} << QList<double>{0, spacing};
        // The clock set back three hours: the last attempt lies ahead, and the spacing
        // counts from the instant it was noticed, neither from that future instant (hours
        // of silence) nor not at all (a burst).
        QTest::newRow("clock set back: a click goes out a spacing later")
            << 200
            << QList<Step>{{back, true, back + spacing},
                           {back + 30, true, back + spacing},
                           {back + spacing, false, none}}
            << QList<double>{0, back + spacing};
        QTest::newRow("clock set back: ticks keep the spacing")
            << 200
            << QList<Step>{{back, false, none},
                           {back + 10, false, none},
                           {back + spacing, false, none},
                           {back + spacing + 40, false, none}}
            << QList<double>{0, back + spacing};
    }

    void heldRefresh()
    {
        QFETCH(int, firstStatus);
        QFETCH(QList<Step>, steps);
        QFETCH(QList<double>, sentAt);
        Rig rig;
        rig.transport->setAnswer(FakeTransport::answer(firstStatus,
                                                       firstStatus == 200 ? okBody(10) : QByteArray(),
                                                       {{QStringLiteral("Retry-After"), "3600"}}));
        QList<double> sent;
        QVERIFY(rig.refresh(t0));
        sent << 0;
        rig.transport->setAnswer(FakeTransport::answer(200, okBody(20)));
        for (const Step &step : steps) {
            const int before = rig.transport->requestCount();
            const std::optional<UsageState> state = rig.refresh(t0 + step.after, step.force);
            QVERIFY(state);
            if (rig.transport->requestCount() > before)
                sent << step.after;
            const std::optional<Instant> held =
                std::isnan(step.heldUntil) ? std::nullopt : std::optional(at(t0 + step.heldUntil));
            QVERIFY2(state->heldUntil == held,
                     qPrintable(QStringLiteral("at +%1 s: %2").arg(step.after).arg(toString(*state))));
        }
        QCOMPARE(sent, sentAt);
    }

    void answers_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("retryAfter");             // null: no such header
        QTest::addColumn<std::optional<Problem>>("problem"); // nothing: success
        const double now = t0 + 120;
        const auto row = [](const char *name, int status, QByteArray body, std::optional<Problem> problem) {
            QTest::newRow(name) << true << status << body << QString() << problem;
        };
        QTest::newRow("no answer") << false << 0 << QByteArray() << QString()
                                   << std::optional(Problem::offline());
        row("200", 200, okBody(42), std::nullopt);
        row("200, weekly 130", 200, okBody(130), std::nullopt);
        row("200, not JSON", 200, "<html>", Problem::badShape());
        row("200, empty", 200, "", Problem::badShape());
        row("200, no seven_day", 200, R"({"five_hour":{"utilization":1}})", Problem::badShape());
        row("200, utilization as text", 200, R"({"seven_day":{"utilization":"42"}})", Problem::badShape());
        // Numbers no percentage can be: never shown, never stored.
        row("200, weekly 1e300", 200, okBody(1e300), Problem::badShape());
        row("200, weekly -1e9", 200, okBody(-1e9), Problem::badShape());
        row("401", 401, okBody(42), Problem::unauthorized());
        row("403", 403, {}, Problem::unauthorized());
        row("429 without retry-after", 429, {},
            Problem::rateLimited(at(now + timing::rateLimitDefault.count())));
        QTest::newRow("429, retry-after 120") << true << 429 << QByteArray() << QStringLiteral("120")
                                              << std::optional(Problem::rateLimited(at(now + 120)));
        row("500", 500, {}, Problem::offline());
        row("503", 503, {}, Problem::offline());
        row("599", 599, {}, Problem::offline());
        row("100", 100, {}, Problem::badShape());
        row("201 with a good body", 201, okBody(42), Problem::badShape());
        row("302", 302, {}, Problem::badShape());
        row("404", 404, {}, Problem::badShape());
        row("499", 499, {}, Problem::badShape());
        row("600", 600, {}, Problem::badShape());
    }

    // From a client with old numbers and a newer failure, one answer's effect on the state.
    void answers()
    {
        QFETCH(bool, answered);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, retryAfter);
        QFETCH(std::optional<Problem>, problem);
        Rig rig;
        QVERIFY(rig.refresh(t0));
        rig.transport->setAnswer(FakeTransport::answer(502));
        QVERIFY(rig.refresh(t0 + spacing));

        std::vector<std::pair<QString, QString>> headers{
            {QStringLiteral("Content-Type"), "application/json"}};
        if (!retryAfter.isNull())
            headers.emplace_back(QStringLiteral("retry-after"), retryAfter);
        rig.transport->setAnswer(answered ? std::optional(FakeTransport::answer(status, body, headers))
                                          : std::nullopt);
        const std::optional<UsageState> state = rig.refresh(t0 + 120);
        if (!problem) {
            const UsageSnapshot snapshot = *meterline::parseUsage(body);
            COMPARE_STATE(state, (UsageState{snapshot, at(t0 + 120), std::nullopt, Plan::pro}));
            QCOMPARE(rig.readings(),
                     (QList<Reading>{{at(t0), 10}, {at(t0 + 120), snapshot.week->utilization}}));
        } else {
            COMPARE_STATE(state, (UsageState{okSnapshot(10), at(t0), problem, Plan::pro}));
            QCOMPARE(rig.readings(), (QList<Reading>{{at(t0), 10}}));
        }
    }

    void login_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("expiresIn"); // seconds after now; NaN: no expiry
        QTest::addColumn<std::optional<Problem>>("problem");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<Plan>("plan"); // of the state afterwards
        const double none = qQNaN();
        QTest::newRow("none") << false << none << std::optional(Problem::noLogin()) << false << Plan::pro;
        QTest::newRow("expires now") << true << 0.0 << std::optional(Problem::loginExpired()) << false
                                     << Plan::other;
        QTest::newRow("expired") << true << -3600.0 << std::optional(Problem::loginExpired()) << false
                                 << Plan::other;
        QTest::newRow("expires in 1 ms") << true << 0.001 << std::optional<Problem>() << true << Plan::other;
        QTest::newRow("no expiry") << true << none << std::optional<Problem>() << true << Plan::other;
    }

    // After a success with a Pro login, a refresh with the row's login (an "other" plan).
    void login()
    {
        QFETCH(bool, present);
        QFETCH(double, expiresIn);
        QFETCH(std::optional<Problem>, problem);
        QFETCH(bool, sent);
        QFETCH(Plan, plan);
        Rig rig;
        QVERIFY(rig.refresh(t0));
        const double now = t0 + spacing;
        std::optional<Instant> expiresAt;
        if (!qIsNaN(expiresIn))
            expiresAt = at(now + expiresIn);
        rig.credentials->setCredential(present ? std::optional(Credential(token, expiresAt, Plan::other))
                                               : std::nullopt);
        const std::optional<UsageState> state = rig.refresh(now);
        QCOMPARE(rig.transport->requestCount(), sent ? 2 : 1);
        if (sent)
            COMPARE_STATE(state, (UsageState{okSnapshot(10), at(now), std::nullopt, plan}));
        else
            COMPARE_STATE(state, (UsageState{okSnapshot(10), at(t0), problem, plan}));
        // The next attempt loads the login again.
        QVERIFY(rig.refresh(now + spacing));
        QCOMPARE(rig.credentials->loadCount(), 3);
    }

    void destructionWithWorkPending()
    {
        auto rig = std::make_unique<Rig>();
        rig->transport->setHolding(true);
        const QFuture<UsageState> inFlight = rig->start(t0);
        QVERIFY(rig->transport->waitForRequests(1));
        const QFuture<UsageState> queued = rig->start(t0 + 120);
        std::shared_ptr<FakeTransport> transport = rig->transport;
        rig.reset(); // joins the worker without waiting for the answer

        // The worker is gone: a late answer is never delivered, and the futures end
        // cancelled once the transport lets go of them.
        QVERIFY(transport->release(FakeTransport::answer(200, okBody(1))));
        transport.reset();
        QVERIFY(inFlight.isFinished() && inFlight.isCanceled());
        QVERIFY(queued.isFinished());
    }
};

QTEST_GUILESS_MAIN(TestUsageClient)
#include "tst_UsageClient.moc"
