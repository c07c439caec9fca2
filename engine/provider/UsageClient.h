#pragma once

#include "ClientMemory.h"
#include "CredentialSource.h"
#include "ReadingStore.h"
#include "Timing.h"
#include "Transport.h"
#include "Usage.h"

#include <QFuture>
#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThread;
class QObject;

namespace meterline {

// The request to the usage endpoint under `baseUrl` (scheme and host, no path).
QNetworkRequest usageRequest(const QString &baseUrl, const Credential &credential);

// What the status controller asks of the usage client: a refresh at any time, as often
// as it likes. The client decides itself whether a request is due, never fails, and
// finishes the future off the caller's thread.
class UsageRefresher {
public:
    virtual ~UsageRefresher() = default;
    virtual QFuture<UsageState> refresh(Instant now, bool force) = 0;
};

// Decides whether a request is due, loads the login, asks the provider and keeps the
// last good numbers through failures. Its work runs one step at a time on a worker
// thread of its own; `refresh` may be called from any thread at any time.
class UsageClient : public UsageRefresher {
public:
    // `spacing` is the rule's minute everywhere but in the desktop test's build of the
    // app, which shortens it so that a held click is sent within its run.
    UsageClient(std::shared_ptr<CredentialSource> credentials, std::shared_ptr<Transport> transport,
                ReadingStore store, QString baseUrl, Seconds spacing = timing::requestSpacing);
    ~UsageClient() override;

    UsageClient(const UsageClient &) = delete;
    UsageClient &operator=(const UsageClient &) = delete;

    // At most one request a minute, without exception. A forced refresh (the user
    // asked) that comes within 60 s of the last attempt is held: the state's
    // `heldUntil` says when the spacing opens, and the first refresh at or after that
    // instant sends it. Further forced refreshes join the one held. Nothing passes the
    // rate-limit gate, and a rate limit drops a held refresh. The future
    // finishes on the worker thread; attach a continuation with a context object to
    // get the state on the caller's thread.
    QFuture<UsageState> refresh(Instant now, bool force) override;

    // What the client carries from one refresh to the next (ClientMemory.h).
    using Memory = ClientMemory;
    // A refresh after first taking on `known` when it is newer (by its last attempt)
    // than what the client carries: another process of ours refreshed meanwhile, and
    // its numbers, its problem and so its gates are the latest. The future holds what
    // the client carries afterwards.
    // `beforeRequest`, when given, is called on the worker thread once the gates let a
    // request out and the attempt is counted, before the login is read or anything is
    // sent: it keeps the attempt where other processes see it. When it returns false
    // nothing is sent and the future holds what the client carries then.
    using BeforeRequest = std::function<bool(const Memory &)>;
    QFuture<Memory> refreshKnowing(Instant now, bool force, std::optional<Memory> known,
                                   BeforeRequest beforeRequest = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace meterline
