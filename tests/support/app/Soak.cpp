#include "Soak.h"

#include "HttpTransport.h"
#include "Iso8601.h"
#include "LeakCheck.h"
#include "Timing.h"
#include "UsageAnswer.h"
#include "UsageClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <functional>

namespace meterline::test {

namespace {

constexpr double spacing = timing::requestSpacing.count();
constexpr double history = timing::historySpan.count();
const Instant soakStart = instantFromUnixSeconds(1767571200); // 2026-01-05T00:00:00Z

QByteArray json(const UsageSnapshot &s)
{
    return UsageAnswer()
        .fiveHour(s.fiveHour->utilization, *s.fiveHour->resetsAt)
        .week(s.week->utilization, *s.week->resetsAt)
        .null(QStringLiteral("seven_day_opus"))
        .json();
}

QByteArray head(int length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(length) + "\r\n\r\n";
}

int entries(const char *folder)
{
    // `System` brings in the links in /proc/self/fd that lead to sockets and pipes, which a plain
    // listing would leave out.
    return QDir(QString::fromLatin1(folder))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

} // namespace

QString toString(Soak::Answer answer)
{
    // In the order of the enum, whose value is the index: `cutOff` is 4 and gives "cut off".
    static const char *const names[] = {"good",      "503", "429",  "401",     "cut off",
                                        "malformed", "302", "late", "time-out"};
    return QString::fromLatin1(names[static_cast<int>(answer)]);
}

Soak::Soak(Options options)
    : m_options(options), m_random(options.seed),
      m_credentials(
          std::make_shared<FakeCredentialSource>(Credential(testAccessToken(), std::nullopt, Plan::pro))),
      m_weekResets(soakStart + Seconds(7 * 86400)), m_fiveResets(soakStart + Seconds(5 * 3600)),
      m_timeoutsLeft(options.timeouts)
{}

Soak::~Soak()
{
    m_rig.reset(); // the client and its connections before the server
}

Soak::Counts Soak::counts()
{
    return {entries("/proc/self/fd"), entries("/proc/self/task")};
}

Soak::Counts Soak::settledCounts()
{
    // Listens on the same port again, because the client keeps the base URL it was given in
    // start().
    m_server.listen(m_server.port());
    Counts last = counts();
    for (int i = 0; i < 40; ++i) {
        waitFor([] { return false; }, 50);
        // The wait above handles events without entering an event loop's exec(), so objects left
        // to deleteLater() may need this push to be freed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const Counts now = counts();
        // Two equal counts in a row end the wait, but not before the fourth round: that is at
        // least 200 ms and at most 40 rounds, about two seconds, after which the last count
        // stands.
        if (now == last && i >= 3)
            break;
        last = now;
    }
    return last;
}

bool Soak::start()
{
    if (!m_server.listen())
        return false;
    m_server.setRecording(false);
    m_server.setHandler([this](const RecordedRequest &) {
        m_pending = pick();
        ++m_answered[static_cast<int>(*m_pending)];
        return respond(*m_pending);
    });
    RigOptions options{.start = soakStart};
    options.makeClient = [this](const ReadingStore &store) -> std::unique_ptr<UsageRefresher> {
        return std::make_unique<UsageClient>(
            m_credentials, std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration()), store,
            m_server.baseUrl());
    };
    m_rig = std::make_unique<ControllerRig>(std::move(options));
    return true;
}

// With 2 time-outs over 900 expected cycles the first is due from cycle 1 * 900 / 3 = 300 and the
// second from 600. A cycle that began with a held refresh leaves it to a later request. A time-out
// draws no random number.
Soak::Answer Soak::pick()
{
    // A time-out now and then, spread over the run; each costs real seconds.
    if (m_timeoutsLeft > 0 && !m_heldBefore &&
        m_cycles >=
            (m_options.timeouts - m_timeoutsLeft + 1) * m_options.expectedCycles / (m_options.timeouts + 1)) {
        --m_timeoutsLeft;
        return Answer::timeout;
    }
    // The limits are running totals: 55 in 100 are good, 10 unavailable, 8 rate-limited, 5
    // unauthorized, 6 cut off, 6 malformed, 9 redirects, and a roll of 99 alone is late.
    const int roll = std::uniform_int_distribution<int>(0, 99)(m_random);
    if (roll < 55)
        return Answer::good;
    if (roll < 65)
        return Answer::unavailable;
    if (roll < 73)
        return Answer::rateLimited;
    if (roll < 78)
        return Answer::unauthorized;
    if (roll < 84)
        return Answer::cutOff;
    if (roll < 90)
        return Answer::malformed;
    if (roll < 99)
        return Answer::redirect;
    return Answer::late;
}

ServerResponse Soak::respond(Answer answer)
{
    if (answer == Answer::good || answer == Answer::late) {
        // Halves, so the numbers survive the trip through text exactly.
        m_week += std::uniform_int_distribution<int>(0, 4)(m_random) * 0.5;
        m_five += std::uniform_int_distribution<int>(0, 10)(m_random) * 0.5;
        // Checked before sending, so no value above 100 goes out: 99.5 + 2 = 101.5 becomes 0, with
        // the reset a week later. At or below 100 there is still a 2 in 100 chance of a new
        // window.
        if (m_week > 100 || std::uniform_int_distribution<int>(0, 99)(m_random) < 2) {
            m_week = 0;
            m_weekResets += Seconds(7 * 86400);
        }
        if (m_five > 100 || std::uniform_int_distribution<int>(0, 99)(m_random) < 10) {
            m_five = 0;
            m_fiveResets += Seconds(5 * 3600);
        }
    }
    // A failing answer leaves the numbers as they were; a good or late one has just moved them,
    // and apply() reads the same members afterwards.
    const UsageSnapshot snapshot{UsageWindow{m_week, m_weekResets}, UsageWindow{m_five, m_fiveResets}, {}};
    const QByteArray body = json(snapshot);
    switch (answer) {
    case Answer::good:
        return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
    case Answer::late: {
        // The head and a little of the body, then a pause, then the rest.
        const QByteArray rest = body.mid(12);
        QTimer::singleShot(60, &m_server, [this, rest] { m_server.sendMore(rest, true); });
        return ServerResponse::rawBytes(head(body.size()) + body.left(12), true);
    }
    case Answer::unavailable:
        return ServerResponse::answer(503, {{"Content-Type", "text/plain"}}, "upstream busy");
    case Answer::rateLimited:
        // Zero is possible too: the limit then ends at the very instant of the answer and only the
        // spacing holds back the next request.
        m_retryAfter = std::uniform_int_distribution<int>(0, 600)(m_random);
        return ServerResponse::answer(429, {{"Retry-After", QByteArray::number(m_retryAfter)}});
    case Answer::unauthorized:
        return ServerResponse::answer(401, {{"Content-Type", "application/json"}},
                                      R"({"type":"error","error":{"type":"authentication_error"}})");
    case Answer::cutOff:
        // The head promises 40 bytes more than the body has, and half the body is sent: with 200
        // bytes, 240 are announced and 100 arrive.
        return ServerResponse::rawBytes(head(body.size() + 40) + body.left(body.size() / 2));
    case Answer::malformed:
        return ServerResponse::answer(200, {{"Content-Type", "application/json"}},
                                      body.left(body.size() - 7));
    case Answer::redirect:
        return ServerResponse::answer(302, {{"Location", "https://127.0.0.1/login"}});
    case Answer::timeout:
        return ServerResponse::never();
    }
    return {};
}

// Beside the plan, a failure sets only the problem, so the snapshot and its time stay those of the
// last good answer and the controller is expected to keep them.
void Soak::apply(Answer answer, Instant now)
{
    UsageState &state = m_model.state;
    state.plan = Plan::pro;
    switch (answer) {
    case Answer::good:
    case Answer::late:
        state.snapshot =
            UsageSnapshot{UsageWindow{m_week, m_weekResets}, UsageWindow{m_five, m_fiveResets}, {}};
        state.fetchedAt = now;
        state.problem.reset();
        // Only what the readings file must still hold, so a long run does not grow here.
        m_model.good.append(Reading{now, m_week});
        // Ends at the latest at the reading just added, so the list never runs empty. A reading
        // exactly 48 hours old stays.
        while (m_model.good.front().at < now - Seconds(history))
            m_model.good.removeFirst();
        return;
    case Answer::unavailable:
    case Answer::cutOff:
    case Answer::timeout:
        state.problem = Problem::offline();
        return;
    case Answer::rateLimited:
        state.problem = Problem::rateLimited(now + Seconds(m_retryAfter));
        return;
    case Answer::unauthorized:
        state.problem = Problem::unauthorized();
        return;
    case Answer::malformed:
    case Answer::redirect:
        state.problem = Problem::badShape();
        return;
    }
}

QString Soak::cycle()
{
    const bool first = !m_rig;
    if (first && !start())
        return QStringLiteral("the test server cannot listen");
    StatusController &controller = *m_rig->controller;
    Instant &clock = m_rig->clock->at;
    const auto between = [this](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(m_random);
    };

    // The construction refreshed already; every later cycle moves the clock on first. A
    // forced refresh held by the spacing goes out when the controller's timer fires at
    // the instant the spacing opens; the next cycle is that instant, so the real timer
    // never fires on its own in the middle of a cycle.
    std::function<void()> trigger;
    bool force = false;
    QString what = QStringLiteral("start");
    m_heldBefore = m_model.state.heldUntil.has_value();
    if (!first && m_heldBefore) {
        clock = *m_model.state.heldUntil;
        trigger = [&controller] { controller.refresh(false); };
        what = QStringLiteral("held refresh");
    } else if (!first) {
        const int roll = between(0, 99);
        if (roll < 70) {
            clock += timing::refreshInterval;
            trigger = [&controller] { controller.refresh(false); };
            what = QStringLiteral("tick");
        } else if (roll < 80) {
            clock += Seconds(between(1, 59));
            trigger = [&controller] { controller.refresh(false); };
            what = QStringLiteral("early tick");
        } else if (roll < 88) {
            clock += Seconds(between(60, 4 * 3600));
            trigger = [this] { m_rig->wake->wake(); };
            what = QStringLiteral("wake");
        } else {
            clock += Seconds(between(1, 300));
            trigger = [&controller] { controller.refreshNow(); };
            force = true;
            what = QStringLiteral("forced");
        }
    }
    const Instant now = clock;
    ++m_cycles;
    // The run checks no notification: what the fake notifier records would only pile up.
    m_rig->notifier->shown.clear();

    const qsizetype requestsBefore = first ? 0 : m_server.requestCount();
    const int redrawsBefore = first ? 1 : controller.redrawCount(); // construction draws once
    m_pending.reset();
    if (trigger)
        trigger();
    waitFor([&] { return controller.redrawCount() != redrawsBefore; }, 40'000);
    const QString where = QStringLiteral("cycle %1 (%2 at +%3 s)")
                              .arg(m_cycles)
                              .arg(what)
                              .arg(unixSeconds(now) - unixSeconds(soakStart));
    if (controller.redrawCount() != redrawsBefore + 1)
        return where +
               QStringLiteral(": %1 redraws, expected one").arg(controller.redrawCount() - redrawsBefore);

    // The gates: nothing while rate-limited (which drops a held refresh); at most one a
    // minute, a forced refresh within it held for the instant the minute ends; and a
    // request whenever one is due.
    UsageState &model = m_model.state;
    const std::optional<Problem> &problem = model.problem;
    const bool limited = problem && problem->kind() == Problem::Kind::rateLimited && problem->until() > now;
    const bool spaced = !m_model.lastRequest || (now - *m_model.lastRequest).count() >= spacing;
    const bool due = !limited && spaced;
    if (limited)
        model.heldUntil.reset();
    else if (!spaced && force)
        model.heldUntil = *m_model.lastRequest + Seconds(spacing);
    const qsizetype sent = m_server.requestCount() - requestsBefore;
    if (sent != (due ? 1 : 0))
        return where + QStringLiteral(": %1 requests, expected %2 (rate-limited: %3, %4 s since the last)")
                           .arg(sent)
                           .arg(due ? 1 : 0)
                           .arg(limited)
                           .arg(m_model.lastRequest ? (now - *m_model.lastRequest).count() : -1);
    m_lastFetched = false;
    if (sent == 1) {
        if (!m_pending)
            return where + QStringLiteral(": a request without an answer");
        ++m_requests;
        m_model.lastRequest = now;
        model.heldUntil.reset();
        apply(*m_pending, now);
        m_lastFetched = *m_pending == Answer::good || *m_pending == Answer::late;
    }
    if (controller.state() != model)
        return where + QStringLiteral(" after %1: the controller holds %2, expected %3")
                           .arg(m_pending ? toString(*m_pending) : QStringLiteral("no request"),
                                meterline::toString(controller.state()), meterline::toString(model));
    return {};
}

QString Soak::checkHistory() const
{
    QList<Reading> expected = m_model.good;
    if (!expected.isEmpty()) {
        const Instant cutoff = expected.back().at - Seconds(history);
        expected.removeIf([cutoff](const Reading &r) { return r.at < cutoff; });
    }
    const QString path = m_rig->dir.filePath(QStringLiteral("readings.json"));
    // A fresh store reads the file itself; the controller's keeps what it last read and could hide
    // a difference on disk.
    const QList<Reading> stored = ReadingStore(path).all();
    if (stored == expected)
        return {};
    return QStringLiteral("the readings file holds %1 readings (%2 .. %3), expected %4 (%5 .. %6)")
        .arg(stored.size())
        .arg(stored.isEmpty() ? QString() : formatInternetDateTimeUtc(stored.front().at))
        .arg(stored.isEmpty() ? QString() : formatInternetDateTimeUtc(stored.back().at))
        .arg(expected.size())
        .arg(expected.isEmpty() ? QString() : formatInternetDateTimeUtc(expected.front().at))
        .arg(expected.isEmpty() ? QString() : formatInternetDateTimeUtc(expected.back().at));
}

} // namespace meterline::test
