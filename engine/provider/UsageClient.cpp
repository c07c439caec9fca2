#include "UsageClient.h"

#include "UsageParser.h"

#include <QObject>
#include <QPromise>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>

namespace meterline {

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
        if (!known)
            return;
        if (known->lastAttempt && (!lastAttempt || *known->lastAttempt > *lastAttempt)) {
            UsageState own = state;
            state = known->state;
            lastAttempt = known->lastAttempt;
            // Numbers it does not hold (another account's, left out) do not wipe ours.
            if (!state.snapshot && own.snapshot) {
                state.snapshot = own.snapshot;
                state.fetchedAt = own.fetchedAt;
                state.source = own.source;
                state.providerFetchedAt = own.providerFetchedAt;
            }
        }
        // Claude Code's later numbers come with no attempt (ClientMemory.h).
        takeOnStatusLine(state, known->state);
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
        // Whatever source gave it, a token that cannot go out as one as it stands is
        // never sent.
        if (credential && !isBearerToken(credential->accessToken()))
            credential.reset();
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
        transport->get(request, [weak, done, now](const std::optional<HttpAnswer> &answer) {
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
        // Cut off, whatever its status: nothing in it can be read.
        if (answer->bodyTooLarge) {
            state.problem = Problem::badShape();
            return;
        }
        if (status == 200) {
            if (std::optional<UsageSnapshot> snapshot = parseUsage(answer->body)) {
                state.snapshot = snapshot;
                state.fetchedAt = now;
                state.source = NumbersSource::provider;
                state.providerFetchedAt.reset();
                state.problem.reset();
                if (snapshot->week)
                    store.append(Reading{now, snapshot->week->utilization}, now);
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
