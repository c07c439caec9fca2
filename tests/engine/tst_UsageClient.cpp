#include "FakeCredentialSource.h"
#include "FakeTransport.h"
#include "Iso8601.h"
#include "UsageAnswer.h"
#include "UsageClient.h"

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
    return UsageSnapshot{{weekUtil, at(1741564800)}, UsageWindow{3, std::nullopt}};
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
            QVERIFY(rig.refresh(t0 + 60));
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
        QTest::newRow("59.9 s") << 59.9 << false << false;
        QTest::newRow("60 s") << 60.0 << false << true;
        QTest::newRow("2 h") << 7200.0 << false << true;
        QTest::newRow("clock went back") << -1.0 << false << false;
        QTest::newRow("forced, 59.9 s") << 59.9 << true << false;
        QTest::newRow("forced, same instant") << 0.0 << true << false;
        QTest::newRow("forced, 60 s") << 60.0 << true << true;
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
                (UsageState{.problem = first->problem, .plan = first->plan, .heldUntil = at(t0 + 60)}));
        else
            COMPARE_STATE(second, *first);

        // A turned-away refresh does not count as an attempt: the spacing still runs from t0.
        if (!proceeds) {
            QVERIFY(rig.refresh(t0 + 60));
            QCOMPARE(rig.transport->requestCount(), 2);
        }
    }

    void rateLimitGate()
    {
        Rig rig;
        QVERIFY(rig.refresh(t0));
        rig.transport->setAnswer(FakeTransport::answer(429, {}, {{QStringLiteral("Retry-After"), "3600"}}));
        const std::optional<UsageState> limited = rig.refresh(t0 + 60);
        const UsageState expected{okSnapshot(10), at(t0), Problem::rateLimited(at(t0 + 3660)), Plan::pro};
        COMPARE_STATE(limited, expected);

        // Long past the spacing, forced or not, nothing goes out until `until`.
        rig.transport->setAnswer(FakeTransport::answer(200, okBody(30)));
        for (double t : {t0 + 120, t0 + 1800, t0 + 3659.9}) {
            COMPARE_STATE(rig.refresh(t), expected);
            COMPARE_STATE(rig.refresh(t, true), expected);
        }
        QCOMPARE(rig.transport->requestCount(), 2);
        QCOMPARE(rig.credentials->loadCount(), 2);

        COMPARE_STATE(rig.refresh(t0 + 3660),
                      (UsageState{okSnapshot(30), at(t0 + 3660), std::nullopt, Plan::pro}));
        QCOMPARE(rig.transport->requestCount(), 3);
    }

    // The clock set back three hours during a rate limit: the wait the provider asked for
    // runs from now, not until an instant three hours further off.
    void rateLimitAfterClockSetBack()
    {
        Rig rig;
        rig.transport->setAnswer(FakeTransport::answer(429, {}, {{QStringLiteral("Retry-After"), "600"}}));
        QVERIFY(rig.refresh(t0));
        rig.transport->setAnswer(FakeTransport::answer(200, okBody(30)));
        const double back = t0 - 3 * 3600;
        const std::optional<UsageState> held = rig.refresh(back);
        QVERIFY(held && held->problem);
        QCOMPARE(held->problem->until(), at(back + 600));
        QVERIFY(rig.refresh(back + 599.9));
        QCOMPARE(rig.transport->requestCount(), 1);
        COMPARE_STATE(rig.refresh(back + 600),
                      (UsageState{okSnapshot(30), at(back + 600), std::nullopt, Plan::pro}));
        QCOMPARE(rig.transport->requestCount(), 2);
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
        QTest::newRow("another process asked 60 s ago") << 10.0 << none << 70.0 << true;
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

    void zeroDelayLeavesOnlyTheSpacing()
    {
        Rig rig;
        rig.transport->setAnswer(FakeTransport::answer(429, {}, {{QStringLiteral("retry-after"), "0"}}));
        const std::optional<UsageState> limited = rig.refresh(t0);
        COMPARE_STATE(limited, (UsageState{.problem = Problem::rateLimited(at(t0)), .plan = Plan::pro}));
        COMPARE_STATE(rig.refresh(t0 + 59), *limited);
        QVERIFY(rig.refresh(t0 + 60));
        QCOMPARE(rig.transport->requestCount(), 2);
    }

    // While one request waits for its answer the client keeps serving refreshes: within
    // 60 s they are turned away (forced or not), later ones go out, and the answers are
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
        const UsageState held{.plan = Plan::pro, .heldUntil = at(t0 + 60)};
        COMPARE_STATE(rig.refresh(t0 + 30, true), held);
        QCOMPARE(rig.transport->requestCount(), 1);

        const QFuture<UsageState> second = rig.start(t0 + 90);
        QVERIFY(rig.transport->waitForRequests(2));
        QCOMPARE(rig.transport->heldCount(), 2);

        QVERIFY(rig.transport->release(FakeTransport::answer(200, okBody(20)), 1));
        COMPARE_STATE(await(second), (UsageState{okSnapshot(20), at(t0 + 90), std::nullopt, Plan::pro}));
        QVERIFY(!first.isFinished());

        QVERIFY(rig.transport->release(FakeTransport::answer(500)));
        COMPARE_STATE(await(first), (UsageState{okSnapshot(20), at(t0 + 90), Problem::offline(), Plan::pro}));
        QCOMPARE(rig.readings(), (QList<Reading>{{at(t0 + 90), 20}}));

        // Nothing in flight any more, but a forced refresh still waits for the spacing.
        rig.transport->setHolding(false);
        QCOMPARE(rig.refresh(t0 + 100, true)->heldUntil, std::optional(at(t0 + 150)));
        QCOMPARE(rig.transport->requestCount(), 2);
        QVERIFY(rig.refresh(t0 + 150));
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
        QTest::newRow("click at +10 s sends at +60 s")
            << 200 << QList<Step>{{10, true, 60}, {60, false, none}} << QList<double>{0, 60};
        QTest::newRow("three clicks send once")
            << 200
            << QList<Step>{{10, true, 60}, {20, true, 60}, {30, true, 60}, {60, false, none}, {60, true, 120}}
            << QList<double>{0, 60};
        QTest::newRow("a timer a little early keeps it held")
            << 200 << QList<Step>{{10, true, 60}, {59.9, false, 60}, {60, false, none}}
            << QList<double>{0, 60};
        QTest::newRow("a tick at the instant answers it; the timer sends nothing more")
            << 200 << QList<Step>{{10, true, 60}, {60, false, none}, {60.5, false, none}}
            << QList<double>{0, 60};
        QTest::newRow("a click after the spacing goes out at once")
            << 200 << QList<Step>{{75, true, none}} << QList<double>{0, 75};
        QTest::newRow("rate-limited never sends")
            << 429 << QList<Step>{{10, true, none}, {60, false, none}, {120, true, none}, {3599, true, none}}
            << QList<double>{0};
        QTest::newRow("a failed request still spaces the next")
            << 503 << QList<Step>{{1, true, 60}, {60, false, none}} << QList<double>{0, 60};
        // The clock set back three hours: the last attempt lies ahead, and the spacing
        // counts from the instant it was noticed, neither from that future instant (hours
        // of silence) nor not at all (a burst).
        QTest::newRow("clock set back: a click goes out a minute later")
            << 200 << QList<Step>{{-10800, true, -10740}, {-10770, true, -10740}, {-10740, false, none}}
            << QList<double>{0, -10740};
        QTest::newRow("clock set back: ticks keep the minute") << 200
                                                               << QList<Step>{{-10800, false, none},
                                                                              {-10790, false, none},
                                                                              {-10740, false, none},
                                                                              {-10700, false, none}}
                                                               << QList<double>{0, -10740};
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
        row("429 without retry-after", 429, {}, Problem::rateLimited(at(now + 300)));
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
        QVERIFY(rig.refresh(t0 + 60));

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
                     (QList<Reading>{{at(t0), 10}, {at(t0 + 120), snapshot.week.utilization}}));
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
        const double now = t0 + 60;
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
        QVERIFY(rig.refresh(now + 60));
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

    void retryDelay_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<double>("seconds");
        const auto one = [](const char *name, const QString &value, double seconds) {
            QTest::newRow(name) << QStringList{QStringLiteral("retry-after")} << QStringList{value}
                                << seconds;
        };
        one("whole", "120", 120);
        one("surrounding spaces", "  120  ", 120);
        one("surrounding tabs", "\t120\t", 120);
        one("no-break space", QStringLiteral("\u00a0120"), 120);
        one("fraction", "1.5", 1.5);
        one("plus sign", "+30", 30);
        one("exponent", "1e2", 100);
        one("hexadecimal (C conversion)", "0x10", 16);
        one("zero", "0", 0);
        one("negative zero", "-0", 0);
        one("negative", "-5", 0);
        one("tiny", "1e-300", 1e-300);
        one("one hour", "3600", 3600);
        one("just over an hour", "3600.5", 3600);
        one("two hours", "7200", 3600);
        one("overflow", "1e999", 300);
        one("HTTP-date", "Wed, 21 Oct 2015 07:28:00 GMT", 300);
        one("empty", "", 300);
        one("only spaces", "   ", 300);
        one("word", "soon", 300);
        one("unit after", "120s", 300);
        one("decimal comma", "1,5", 300);
        one("infinity", "inf", 300);
        one("Infinity", "Infinity", 300);
        one("not a number", "nan", 300);
        one("leading line break", "\n120", 300);
        one("trailing line break", "120\r\n", 300);
        one("leading vertical tab", "\v120", 300);
        one("inner space", "1 20", 300);
        one("NUL inside", QString::fromLatin1("12\0", 3), 300);
        one("non-ASCII digit", QStringLiteral("\u0661\u0662"), 300);
        QTest::newRow("capitalised name") << QStringList{"Retry-After"} << QStringList{"120"} << 120.0;
        QTest::newRow("shouted name") << QStringList{"RETRY-AFTER"} << QStringList{"120"} << 120.0;
        QTest::newRow("no header") << QStringList{} << QStringList{} << 300.0;
        QTest::newRow("other headers only")
            << QStringList{"Date", "Retry-After-Ms"} << QStringList{"60", "60"} << 300.0;
        QTest::newRow("name with space") << QStringList{"retry-after "} << QStringList{"60"} << 300.0;
        QTest::newRow("first one counts") << QStringList{"Content-Type", "Retry-After", "retry-after"}
                                          << QStringList{"text/plain", "soon", "60"} << 300.0;
    }

    void retryDelay()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, values);
        QFETCH(double, seconds);
        std::vector<std::pair<QString, QString>> headers;
        for (qsizetype i = 0; i < names.size(); ++i)
            headers.emplace_back(names[i], values[i]);
        QCOMPARE(meterline::retryDelay(headers), seconds);
    }

    void parseUsage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("weekUtil");
        QTest::addColumn<QString>("weekResets"); // empty: no reset time
        QTest::addColumn<bool>("hasFiveHour");
        QTest::addColumn<double>("fiveUtil");
        QTest::addColumn<QString>("fiveResets");
        const QString weekReset = QStringLiteral("2026-04-17T00:59:59.951713+00:00");
        QTest::newRow("real answer")
            << QByteArray(
                   R"({"five_hour":{"utilization":33.0,"resets_at":"2026-04-11T07:00:00.528743+00:00"},)"
                   R"("seven_day":{"utilization":13.0,"resets_at":"2026-04-17T00:59:59.951713+00:00"},)"
                   R"("seven_day_opus":null,"extra_usage":{"is_enabled":false,"monthly_limit":null,)"
                   R"("used_credits":null,"utilization":null}})")
            << true << 13.0 << weekReset << true << 33.0
            << QStringLiteral("2026-04-11T07:00:00.528743+00:00");
        QTest::newRow("five_hour without reset time")
            << QByteArray(
                   R"({"seven_day":{"utilization":13},"five_hour":{"utilization":33,"resets_at":null}})")
            << true << 13.0 << QString() << true << 33.0 << QString();
        QTest::newRow("whole-second reset times")
            << QByteArray(R"({"seven_day":{"utilization":1,"resets_at":"2025-03-10T00:00:00Z"},)"
                          R"("five_hour":{"utilization":2,"resets_at":"2025-03-04T14:00:00-05:00"}})")
            << true << 1.0 << QStringLiteral("2025-03-10T00:00:00Z") << true << 2.0
            << QStringLiteral("2025-03-04T14:00:00-05:00");
        QTest::newRow("reset time in other forms")
            << QByteArray(R"({"seven_day":{"utilization":1,"resets_at":"2025-03-10 00:00:00Z"},)"
                          R"("five_hour":{"utilization":2,"resets_at":1741564800}})")
            << true << 1.0 << QString() << true << 2.0 << QString();
        QTest::newRow("five_hour null") << QByteArray(R"({"seven_day":{"utilization":50},"five_hour":null})")
                                        << true << 50.0 << QString() << false << 0.0 << QString();
        QTest::newRow("five_hour missing") << QByteArray(R"({"seven_day":{"utilization":50}})") << true
                                           << 50.0 << QString() << false << 0.0 << QString();
        QTest::newRow("five_hour malformed")
            << QByteArray(R"({"seven_day":{"utilization":50},"five_hour":{"utilization":"9"}})") << true
            << 50.0 << QString() << false << 0.0 << QString();
        QTest::newRow("out of range kept")
            << QByteArray(R"({"seven_day":{"utilization":130},"five_hour":{"utilization":-5}})") << true
            << 130.0 << QString() << true << -5.0 << QString();
        const auto bad = [](const char *name, const QByteArray &body) {
            QTest::newRow(name) << body << false << 0.0 << QString() << false << 0.0 << QString();
        };
        bad("seven_day missing", R"({"five_hour":{"utilization":1}})");
        bad("seven_day null", R"({"seven_day":null})");
        bad("seven_day array", R"({"seven_day":[13]})");
        bad("utilization as text", R"({"seven_day":{"utilization":"13"}})");
        bad("utilization true", R"({"seven_day":{"utilization":true}})");
        bad("utilization null", R"({"seven_day":{"utilization":null}})");
        bad("utilization missing", R"({"seven_day":{"resets_at":"2025-03-10T00:00:00Z"}})");
        bad("top level array", R"([{"seven_day":{"utilization":1}}])");
        bad("not JSON", "Service Unavailable");
        bad("cut short", R"({"seven_day":{"utilization":1})");
        bad("empty", "");
    }

    void parseUsage()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(double, weekUtil);
        QFETCH(QString, weekResets);
        QFETCH(bool, hasFiveHour);
        QFETCH(double, fiveUtil);
        QFETCH(QString, fiveResets);
        const auto resets = [](const QString &text) -> std::optional<Instant> {
            if (text.isEmpty())
                return std::nullopt;
            const auto instant = parseInternetDateTimeEitherForm(text);
            if (!instant)
                qFatal("bad test row");
            return instant;
        };
        const std::optional<UsageSnapshot> got = meterline::parseUsage(body);
        if (!valid) {
            QVERIFY(!got);
            return;
        }
        std::optional<UsageWindow> fiveHour;
        if (hasFiveHour)
            fiveHour = UsageWindow{fiveUtil, resets(fiveResets)};
        const UsageSnapshot want{{weekUtil, resets(weekResets)}, fiveHour};
        QVERIFY2(got && *got == want,
                 qPrintable(describe(got ? std::optional(UsageState{.snapshot = got}) : std::nullopt) +
                            " vs " + toString(UsageState{.snapshot = want})));
    }

    // Model-scoped weekly windows: each read by the week's own rules, each optional,
    // and never a reason to refuse the rest of the answer.
    void parseModelWeeks_data()
    {
        QTest::addColumn<QByteArray>("members"); // added to a valid answer
        QTest::addColumn<QString>("want");       // "model util reset;…", reset "-" for none
        const auto row = [](const char *name, const char *members, const char *want) {
            QTest::newRow(name) << QByteArray(members) << QString::fromUtf8(want);
        };
        row("none", "", "");
        row("sonnet present, opus null",
            R"("seven_day_sonnet":{"utilization":34.0,"resets_at":"2026-04-17T00:59:59.951713+00:00"},)"
            R"("seven_day_opus":null,)",
            "sonnet 34 2026-04-17T00:59:59.951713Z");
        row("both, listed in the menu's order whatever the answer's",
            R"("seven_day_opus":{"utilization":91.5,"resets_at":"2026-04-17T00:59:59Z"},)"
            R"("seven_day_sonnet":{"utilization":0,"resets_at":"2026-04-17T00:59:59.951Z"},)",
            "sonnet 0 2026-04-17T00:59:59.951Z;opus 91.5 2026-04-17T00:59:59Z");
        row("reset missing", R"("seven_day_sonnet":{"utilization":12},)", "sonnet 12 -");
        row("reset null", R"("seven_day_sonnet":{"utilization":12,"resets_at":null},)", "sonnet 12 -");
        row("other offset",
            R"("seven_day_sonnet":{"utilization":1,"resets_at":"2026-04-17T02:59:59.951713+02:00"},)",
            "sonnet 1 2026-04-17T00:59:59.951713Z");
        row("utilization as a string", R"("seven_day_sonnet":{"utilization":"34"},)", "");
        row("utilization missing", R"("seven_day_sonnet":{"resets_at":"2026-04-17T00:59:59Z"},)", "");
        row("not an object", R"("seven_day_sonnet":34,"seven_day_opus":[1],)", "");
        row("unknown model names",
            R"("seven_day_haiku":{"utilization":5},"seven_day_oauth_apps":{"utilization":6},)", "");
        row("malformed sonnet beside a good opus",
            R"("seven_day_sonnet":{"utilization":true},"seven_day_opus":{"utilization":7},)", "opus 7 -");
    }

    void parseModelWeeks()
    {
        QFETCH(QByteArray, members);
        QFETCH(QString, want);
        const QByteArray body = "{" + members +
                                R"("seven_day":{"utilization":13,"resets_at":"2026-04-17T00:59:59Z"},)"
                                R"("five_hour":{"utilization":33}})";
        const std::optional<UsageSnapshot> got = meterline::parseUsage(body);
        QVERIFY2(got, body.constData());
        QCOMPARE(got->week.utilization, 13.0);
        QVERIFY(got->fiveHour && got->fiveHour->utilization == 33.0);
        std::vector<ModelWeek> expected;
        for (const QString &item : want.split(u';', Qt::SkipEmptyParts)) {
            const QStringList parts = item.split(u' ');
            std::optional<Instant> reset;
            if (parts[2] != u"-")
                reset = parseInternetDateTimeEitherForm(parts[2]);
            expected.push_back({parts[0] == u"sonnet" ? QStringLiteral("Sonnet") : QStringLiteral("Opus"),
                                UsageWindow{parts[1].toDouble(), reset}});
        }
        QVERIFY2(got->modelWeeks == expected, qPrintable(toString(UsageState{.snapshot = got})));
    }
    // The list of limits: model weeks, the windows where the older members are
    // missing, the binding limit and usage credits, each entry standing alone.
    void parseLimits_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("want"); // what `summary` makes of the snapshot; empty: rejected
        const auto row = [](const char *name, const char *body, const char *want) {
            QTest::newRow(name) << QByteArray(body) << QString::fromUtf8(want);
        };
        const char *const quill =
            R"({"kind":"weekly_scoped","group":"weekly","percent":100,"severity":"warning",)"
            R"("resets_at":"2026-09-15T08:00:00Z","scope":{"model":{"id":null,"display_name":"Quill"},)"
            R"("surface":null},"is_active":true})";
        row("the answer as it comes now",
            QByteArray(
                R"({"five_hour":{"utilization":29.5,"resets_at":null},"seven_day":{"utilization":61.25},)"
                R"("seven_day_sonnet":null,"seven_day_opus":null,"seven_day_oauth_apps":null,)"
                R"("codename_x":{"a":1},"extra_usage":{"is_enabled":false},"limits":[)"
                R"({"kind":"session","percent":29,"resets_at":"2026-09-12T14:00:00Z","is_active":false},)"
                R"({"kind":"weekly_all","percent":61,"resets_at":null,"is_active":false},)") +
                quill + "]}",
            "week 61.25 -; five 29.5 -; Quill 100 2026-09-15T08:00:00Z binding");
        row("only limits: the windows come from the list",
            R"({"limits":[{"kind":"weekly_all","percent":40.5,"resets_at":"2026-09-15T08:00:00Z","is_active":true},)"
            R"({"kind":"session","percent":12}]})",
            "week 40.5 2026-09-15T08:00:00Z binding; five 12 -");
        row("null older members give way to the list",
            R"({"seven_day":null,"five_hour":null,"limits":[{"kind":"weekly_all","percent":7},)"
            R"({"kind":"session","percent":8,"is_active":true}]})",
            "week 7 -; five 8 - binding");
        row("neither an older week nor a readable weekly_all",
            R"({"limits":[{"kind":"weekly_all","percent":"40"},{"kind":"session","percent":12}]})", "");
        row("absurd numbers in the list are read as in the older members",
            R"({"seven_day":{"utilization":1},"limits":[)"
            R"({"kind":"session","percent":9.2e18},)"
            R"({"kind":"weekly_scoped","percent":1e300,"scope":{"model":{"display_name":"Huge"}}},)"
            R"({"kind":"weekly_scoped","percent":5,"resets_at":"-292275056-01-01T00:00:00Z",)"
            R"("scope":{"model":{"display_name":"Odd date"}}}]})",
            "week 1 -; Odd date 5 -");
        row("limits not a list", R"({"seven_day":{"utilization":1},"limits":{"kind":"weekly_all"}})",
            "week 1 -");
        row("names cleaned, cut to 24 characters, unusable ones skipped",
            R"({"seven_day":{"utilization":1},"limits":[)"
            R"({"kind":"weekly_scoped","percent":5.5,"scope":{"model":{"display_name":"  Long\u0007 model\u202e name that goes on and on "}}},)"
            R"({"kind":"weekly_scoped","percent":6,"scope":{"model":{"display_name":" \n\t "}}},)"
            R"({"kind":"weekly_scoped","percent":6,"scope":{"model":{"display_name":42}}},)"
            R"({"kind":"weekly_scoped","percent":6,"scope":{"model":null}},)"
            R"({"kind":"weekly_scoped","percent":6},)"
            R"({"kind":"weekly_scoped","percent":null,"scope":{"model":{"display_name":"NoPercent"}}},)"
            R"({"kind":"weekly_scoped","scope":{"model":{"display_name":"Missing"}}},)"
            R"({"kind":"weekly_scoped","percent":true,"scope":{"model":{"display_name":"Flag"}}},)"
            R"({"kind":"weekly_scoped","percent":3,"scope":{"model":{"display_name":"\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00X"}}},)"
            R"({"kind":"monthly","percent":99,"scope":{"model":{"display_name":"Other kind"}}},)"
            R"(3,null,"text",{"kind":"weekly_scoped","percent":4,"scope":{"model":{"display_name":"Kept"},"surface":{"x":1}},"extra":1}]})",
            "week 1 -; Long model name that goe 5.5 -; "
            "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀 3 -; Kept 4 -");
        row("a model never twice; the list wins over an older member of that name",
            R"({"seven_day":{"utilization":1},"seven_day_sonnet":{"utilization":9},"seven_day_opus":{"utilization":8},)"
            R"("limits":[{"kind":"weekly_scoped","percent":50,"scope":{"model":{"display_name":"SONNET"}}},)"
            R"({"kind":"weekly_scoped","percent":60,"scope":{"model":{"display_name":"sonnet"}}}]})",
            "week 1 -; SONNET 50 -; Opus 8 -");
        row("at most eight model weeks",
            R"({"seven_day":{"utilization":1},"seven_day_opus":{"utilization":8},"limits":[)"
            R"({"kind":"weekly_scoped","percent":1,"scope":{"model":{"display_name":"A"}}},)"
            R"({"kind":"weekly_scoped","percent":2,"scope":{"model":{"display_name":"B"}}},)"
            R"({"kind":"weekly_scoped","percent":3,"scope":{"model":{"display_name":"C"}}},)"
            R"({"kind":"weekly_scoped","percent":4,"scope":{"model":{"display_name":"D"}}},)"
            R"({"kind":"weekly_scoped","percent":5,"scope":{"model":{"display_name":"E"}}},)"
            R"({"kind":"weekly_scoped","percent":6,"scope":{"model":{"display_name":"F"}}},)"
            R"({"kind":"weekly_scoped","percent":7,"scope":{"model":{"display_name":"G"}}},)"
            R"({"kind":"weekly_scoped","percent":8,"scope":{"model":{"display_name":"H"}}},)"
            R"({"kind":"weekly_scoped","percent":9,"scope":{"model":{"display_name":"I"}}}]})",
            "week 1 -; A 1 -; B 2 -; C 3 -; D 4 -; E 5 -; F 6 -; G 7 -; H 8 -");
        row("is_active only when true",
            R"({"seven_day":{"utilization":1},"limits":[)"
            R"({"kind":"weekly_scoped","percent":1,"is_active":"true","scope":{"model":{"display_name":"A"}}},)"
            R"({"kind":"weekly_scoped","percent":2,"is_active":1,"scope":{"model":{"display_name":"B"}}}]})",
            "week 1 -; A 1 -; B 2 -");
        row("usage credits on, with a number",
            R"({"seven_day":{"utilization":1},"extra_usage":{"is_enabled":true,"utilization":77.5,"monthly_limit":5000}})",
            "week 1 -; credits 77.5");
        for (const char *extra :
             {R"({"is_enabled":false,"utilization":77})", R"({"is_enabled":true})",
              R"({"is_enabled":true,"utilization":"77"})", R"({"is_enabled":"true","utilization":77})",
              R"({"is_enabled":true,"utilization":null})", R"(null)", R"([1])"}) {
            const QByteArray body =
                R"({"seven_day":{"utilization":1},"extra_usage":)" + QByteArray(extra) + "}";
            QTest::newRow(extra) << body << QStringLiteral("week 1 -");
        }
    }

    void parseLimits()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, want);
        const std::optional<UsageSnapshot> got = meterline::parseUsage(body);
        if (want.isEmpty()) {
            QVERIFY(!got);
            return;
        }
        QVERIFY2(got, body.constData());
        const auto window = [](const UsageWindow &w, bool binding) {
            return QStringLiteral("%1 %2%3")
                .arg(w.utilization, 0, 'g', 17)
                .arg(w.resetsAt ? formatInternetDateTimeUtc(*w.resetsAt) : QStringLiteral("-"),
                     binding ? QStringLiteral(" binding") : QString());
        };
        QStringList parts{QStringLiteral("week ") + window(got->week, got->weekBinding)};
        if (got->fiveHour)
            parts << QStringLiteral("five ") + window(*got->fiveHour, got->fiveHourBinding);
        for (const ModelWeek &week : got->modelWeeks)
            parts << week.name + u' ' + window(week.window, week.binding);
        if (got->credits)
            parts << QStringLiteral("credits %1").arg(*got->credits, 0, 'g', 17);
        QCOMPARE(parts.join(QStringLiteral("; ")), want);
    }
};

QTEST_GUILESS_MAIN(TestUsageClient)
#include "tst_UsageClient.moc"
