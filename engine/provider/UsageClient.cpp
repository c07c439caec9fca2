#include "UsageClient.h"

#include "Iso8601.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPromise>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace meterline {
namespace {

constexpr double defaultRetrySeconds = 300;

std::optional<UsageWindow> parseWindow(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject window = value.toObject();
    const QJsonValue utilization = window.value(QLatin1StringView("utilization"));
    if (!utilization.isDouble())
        return std::nullopt;
    const double util = utilization.toDouble();
    if (!isUsageUtilization(util))
        return std::nullopt;
    std::optional<Instant> resetsAt;
    const QJsonValue resets = window.value(QLatin1StringView("resets_at"));
    if (resets.isString())
        resetsAt = parseInternetDateTimeEitherForm(resets.toString());
    if (resetsAt && !isUsageInstant(*resetsAt))
        resetsAt.reset();
    return UsageWindow{util, resetsAt};
}

// Spaces in the Unicode sense (no-break space and the like included) and tabs, but no
// line breaks: a value that starts or ends with one of those is not a number.
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The C locale's reading of a whole text as a number, whatever locale the process
// runs in (the application sets the user's locale, in which "1.5" may not parse).
std::optional<double> readCNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7f)
            return std::nullopt;
        bytes.append(static_cast<char>(c.unicode()));
    }
    // strtod would skip leading white space; the value must start with the number.
    const unsigned char first = static_cast<unsigned char>(bytes.front());
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale)
        return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace

namespace {

QString modelNameFrom(const QJsonValue &value)
{
    return value.isString() ? modelName(value.toString()) : QString();
}

// One entry of `limits`: its kind, its window and whether it binds now; absent
// without a readable percent.
struct Limit {
    QString kind;
    UsageWindow window;
    bool binding = false;
    QString model; // weekly_scoped: the model's name, or empty
};

std::optional<Limit> parseLimit(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject entry = value.toObject();
    // The same window as the older members, read by the same rules.
    QJsonObject window{{QStringLiteral("utilization"), entry.value(QLatin1StringView("percent"))},
                       {QStringLiteral("resets_at"), entry.value(QLatin1StringView("resets_at"))}};
    const std::optional<UsageWindow> usage = parseWindow(window);
    if (!usage)
        return std::nullopt;
    Limit limit{entry.value(QLatin1StringView("kind")).toString(),
                *usage,
                entry.value(QLatin1StringView("is_active")).toBool(false),
                {}};
    if (limit.kind == QLatin1StringView("weekly_scoped"))
        limit.model = modelNameFrom(entry.value(QLatin1StringView("scope"))
                                        .toObject()
                                        .value(QLatin1StringView("model"))
                                        .toObject()
                                        .value(QLatin1StringView("display_name")));
    return limit;
}

bool hasModel(const std::vector<ModelWeek> &weeks, const QString &name)
{
    return std::any_of(weeks.begin(), weeks.end(), [&](const ModelWeek &week) {
        return week.name.compare(name, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

std::optional<UsageSnapshot> parseUsage(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();

    // The list of limits: each entry stands alone, so an unknown kind or a malformed
    // entry is passed over without spoiling the rest.
    std::optional<Limit> session;
    std::optional<Limit> weeklyAll;
    std::vector<ModelWeek> models;
    for (const QJsonValue &value : top.value(QLatin1StringView("limits")).toArray()) {
        std::optional<Limit> limit = parseLimit(value);
        if (!limit)
            continue;
        if (limit->kind == QLatin1StringView("session")) {
            if (!session)
                session = limit;
        } else if (limit->kind == QLatin1StringView("weekly_all")) {
            if (!weeklyAll)
                weeklyAll = limit;
        } else if (limit->kind == QLatin1StringView("weekly_scoped") && !limit->model.isEmpty() &&
                   models.size() < maxModelWeeks && !hasModel(models, limit->model)) {
            models.push_back({limit->model, limit->window, limit->binding});
        }
    }

    // The older members carry fractions: where they are there, they stand, and the list
    // fills in only what they leave out.
    std::optional<UsageWindow> week = parseWindow(top.value(QLatin1StringView("seven_day")));
    if (!week && weeklyAll)
        week = weeklyAll->window;
    if (!week)
        return std::nullopt;
    std::optional<UsageWindow> fiveHour = parseWindow(top.value(QLatin1StringView("five_hour")));
    if (!fiveHour && session)
        fiveHour = session->window;
    UsageSnapshot snapshot{*week, fiveHour, std::move(models)};
    snapshot.weekBinding = weeklyAll && weeklyAll->binding;
    snapshot.fiveHourBinding = fiveHour && session && session->binding;

    // A model's window is null until the account uses that model in the week; a
    // malformed one is left out alone, never spoiling the rest of the answer.
    for (const auto &[key, name] : legacyModelWeeks) {
        const QString shown = QString::fromLatin1(name);
        if (snapshot.modelWeeks.size() >= maxModelWeeks || hasModel(snapshot.modelWeeks, shown))
            continue;
        if (std::optional<UsageWindow> window = parseWindow(top.value(QLatin1StringView(key))))
            snapshot.modelWeeks.push_back({shown, *window, false});
    }

    // Usage credits only in the one shape known: on, with the used share as a number.
    // No amount or currency is guessed from anything else.
    const QJsonObject extra = top.value(QLatin1StringView("extra_usage")).toObject();
    const QJsonValue used = extra.value(QLatin1StringView("utilization"));
    if (extra.value(QLatin1StringView("is_enabled")).toBool(false) && used.isDouble() &&
        std::isfinite(used.toDouble()))
        snapshot.credits = used.toDouble();
    return snapshot;
}

double retryDelay(const std::vector<std::pair<QString, QString>> &headers)
{
    const QString *value = nullptr;
    for (const auto &[name, headerValue] : headers) {
        if (name.toLower() == QLatin1StringView("retry-after")) {
            value = &headerValue;
            break;
        }
    }
    if (!value)
        return defaultRetrySeconds;

    QStringView text(*value);
    while (!text.isEmpty() && isSpaceOrTab(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpaceOrTab(text.back()))
        text.chop(1);

    const std::optional<double> seconds = readCNumber(text);
    if (!seconds || !std::isfinite(*seconds))
        return defaultRetrySeconds;
    if (*seconds <= 0)
        return 0;
    if (*seconds > maxRetrySeconds)
        return maxRetrySeconds;
    return *seconds;
}

QNetworkRequest usageRequest(const QString &baseUrl, const Credential &credential)
{
    QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/api/oauth/usage")));
    request.setRawHeader("Authorization", "Bearer " + credential.accessToken().toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("anthropic-beta", "oauth-2025-04-20,fine-grained-tool-streaming-2025-05-14");
    request.setTransferTimeout(15000);
    return request;
}

// The client's state and the refresh steps. Everything in it is touched only on the
// worker thread, except `stopping`, which the destructor sets.
struct Core : std::enable_shared_from_this<Core> {
    using Memory = UsageClient::Memory;
    // Called once with what the client carries after the refresh; dropped uncalled when
    // the client stops, which cancels the caller's future.
    using Done = std::function<void(const Memory &)>;

    std::shared_ptr<CredentialSource> credentials;
    std::shared_ptr<Transport> transport;
    ReadingStore store;
    QString baseUrl;
    double spacingSeconds; // the least time between two requests

    UsageState state;
    std::optional<Instant> lastAttempt;
    int inFlight = 0;
    std::atomic<bool> stopping = false;

    Core(std::shared_ptr<CredentialSource> c, std::shared_ptr<Transport> t, ReadingStore s, QString url,
         Seconds spacing)
        : credentials(std::move(c)), transport(std::move(t)), store(std::move(s)), baseUrl(std::move(url)),
          spacingSeconds(spacing.count())
    {}

    Memory memory() const { return {state, lastAttempt}; }

    void takeOn(const std::optional<Memory> &known)
    {
        if (known && known->lastAttempt && (!lastAttempt || *known->lastAttempt > *lastAttempt)) {
            state = known->state;
            lastAttempt = known->lastAttempt;
        }
    }

    // True when no request may go out at `now`. A forced refresh turned away by the
    // spacing alone is held for the instant the spacing opens.
    bool turnedAway(Instant now, bool force)
    {
        // A last attempt after `now` means the clock was set back: the spacing counts
        // from now, not from an instant hours ahead that would hold every refresh, and a
        // rate limit set at that attempt keeps the wait it asked for, from now.
        if (lastAttempt && *lastAttempt > now) {
            if (state.problem && state.problem->kind() == Problem::Kind::rateLimited)
                state.problem = Problem::rateLimited(now + (state.problem->until() - *lastAttempt));
            lastAttempt = now;
        }
        if (state.problem && state.problem->kind() == Problem::Kind::rateLimited &&
            state.problem->until() > now) {
            state.heldUntil.reset(); // a rate limit is never waited out by a held refresh
            return true;
        }
        if (lastAttempt && (now - *lastAttempt).count() < spacingSeconds) {
            if (force)
                state.heldUntil = *lastAttempt + Seconds(spacingSeconds);
            return true;
        }
        return false;
    }

    void refresh(const Done &done, Instant now, bool force,
                 const UsageClient::BeforeRequest &beforeRequest = {})
    {
        if (stopping)
            return; // the promise ends cancelled
        if (turnedAway(now, force))
            return done(memory());

        // Whatever goes out now also answers a held refresh.
        state.heldUntil.reset();
        lastAttempt = now;
        if (beforeRequest && !beforeRequest(memory()))
            return done(memory());
        std::optional<Credential> credential = credentials->load();
        if (!credential) {
            state.problem = Problem::noLogin(credentials->unreadableFile());
            return done(memory());
        }
        state.plan = credential->plan();
        if (credential->expiresAt() && *credential->expiresAt() <= now) {
            state.problem = Problem::loginExpired();
            return done(memory());
        }

        const QNetworkRequest request = usageRequest(baseUrl, *credential);
        credential.reset();
        ++inFlight;
        // A weak reference: the transport may hold `done` beyond the client's life.
        std::weak_ptr<Core> weak = weak_from_this();
        transport->get(request, [weak, done, now](std::optional<HttpAnswer> answer) {
            if (const std::shared_ptr<Core> core = weak.lock()) {
                --core->inFlight;
                core->apply(answer, now);
                done(core->memory());
            }
        });
    }

    void apply(const std::optional<HttpAnswer> &answer, Instant now)
    {
        if (!answer) {
            state.problem = Problem::offline();
            return;
        }
        const int status = answer->status;
        if (answer->bodyTooLarge) {
            state.problem = Problem::badShape();
        } else if (status == 200) {
            if (std::optional<UsageSnapshot> snapshot = parseUsage(answer->body)) {
                state.snapshot = snapshot;
                state.fetchedAt = now;
                state.problem.reset();
                store.append(Reading{now, snapshot->week.utilization}, now);
            } else {
                state.problem = Problem::badShape();
            }
        } else if (status == 401 || status == 403) {
            state.problem = Problem::unauthorized();
        } else if (status == 429) {
            state.problem = Problem::rateLimited(now + Seconds(retryDelay(answer->headers)));
        } else if (status >= 500 && status <= 599) {
            state.problem = Problem::offline();
        } else {
            state.problem = Problem::badShape();
        }
    }

    // Drops our hold on the collaborators on the worker thread, so whatever they made
    // there (a network manager, say) is torn down on the thread it belongs to.
    void release()
    {
        transport.reset();
        credentials.reset();
    }
};

struct UsageClient::Private {
    std::shared_ptr<Core> core;
    QThread thread;
    QObject *worker = nullptr; // lives on `thread`; target of the queued steps
};

UsageClient::UsageClient(std::shared_ptr<CredentialSource> credentials, std::shared_ptr<Transport> transport,
                         ReadingStore store, QString baseUrl, Seconds spacing)
    : d(std::make_unique<Private>())
{
    d->core = std::make_shared<Core>(std::move(credentials), std::move(transport), std::move(store),
                                     std::move(baseUrl), spacing);
    d->thread.setObjectName(QStringLiteral("UsageClient"));
    d->worker = new QObject;
    d->worker->moveToThread(&d->thread);
    d->thread.start();
}

UsageClient::~UsageClient()
{
    d->core->stopping = true;
    std::shared_ptr<Core> core = d->core;
    // Queued behind any refresh already posted; those see `stopping` and end cancelled.
    QMetaObject::invokeMethod(
        d->worker,
        [core] {
            core->release();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    core.reset();
    d->thread.wait();
    delete d->worker; // the thread has ended; undelivered steps are dropped with it
}

QFuture<UsageState> UsageClient::refresh(Instant now, bool force)
{
    auto promise = std::make_shared<QPromise<UsageState>>();
    QFuture<UsageState> future = promise->future();
    promise->start();
    Core *core = d->core.get(); // outlives the worker thread's event loop
    QMetaObject::invokeMethod(
        d->worker,
        [core, promise, now, force] {
            core->refresh(
                [promise](const Memory &memory) {
                    promise->addResult(memory.state);
                    promise->finish();
                },
                now, force);
        },
        Qt::QueuedConnection);
    return future;
}

QFuture<UsageClient::Memory> UsageClient::refreshKnowing(Instant now, bool force, std::optional<Memory> known,
                                                         BeforeRequest beforeRequest)
{
    auto promise = std::make_shared<QPromise<Memory>>();
    QFuture<Memory> future = promise->future();
    promise->start();
    Core *core = d->core.get();
    QMetaObject::invokeMethod(
        d->worker,
        [core, promise, now, force, known = std::move(known), beforeRequest = std::move(beforeRequest)] {
            core->takeOn(known);
            core->refresh(
                [promise](const Memory &memory) {
                    promise->addResult(memory);
                    promise->finish();
                },
                now, force, beforeRequest);
        },
        Qt::QueuedConnection);
    return future;
}

} // namespace meterline
