#include "SharedRefresh.h"

#include "FileLock.h"
#include "StatusLineRecord.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>

namespace meterline {

namespace {

// How long the tray app waits for another process's refresh: one request, which ends by
// its deadline, plus a margin.
constexpr std::chrono::milliseconds trayLockWait = requestDeadline + std::chrono::seconds(5);
// A forced refresh that found the lock held past that wait is tried again this much later.
constexpr Seconds busyRetry{5};

} // namespace

SharedUsageClient::SharedUsageClient(std::unique_ptr<UsageClient> client, QString statePath, QString lockPath,
                                     QString claudeFolder)
    : m_client(std::move(client)), m_statePath(std::move(statePath)), m_lockPath(std::move(lockPath)),
      m_claudeFolder(std::move(claudeFolder))
{
    m_pool.setMaxThreadCount(1);
}

SharedUsageClient::~SharedUsageClient()
{
    m_stopping = true;
    {
        // Cancels a refresh under way; its lock goes with it.
        QMutexLocker locker(&m_clientMutex);
        m_client.reset();
    }
    m_pool.waitForDone();
}

QString SharedUsageClient::stateFolder() const
{
    return QFileInfo(m_statePath).absolutePath();
}

QFuture<SharedUsageClient::Outcome>
SharedUsageClient::refreshShared(Instant now, bool force, std::chrono::milliseconds lockWait, Mode mode)
{
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    // Off the caller's thread: the wait for the lock and the file's reads and writes
    // never hold the tray app's GUI.
    m_pool.start([this, promise, now, force, lockWait, mode] { run(promise, now, force, lockWait, mode); });
    return future;
}

void SharedUsageClient::run(const std::shared_ptr<QPromise<Outcome>> &promise, Instant now, bool force,
                            std::chrono::milliseconds lockWait, Mode mode)
{
    QElapsedTimer waited;
    waited.start();
    const auto elapsed = [&] { return Seconds(static_cast<double>(waited.elapsed()) / 1000.0); };
    // A lock and nothing else: no owner file to write, sync and remove on every refresh.
    auto lock = std::make_shared<FileLock>(m_lockPath);
    bool locked = lock->acquire(0);
    // Another process refreshes now: its result lands in the file. Waited for in short
    // slices, so that a quitting app does not wait it out.
    while (!locked && lock->isOpen() && !m_stopping && waited.elapsed() < lockWait.count())
        locked = lock->acquire(static_cast<int>(std::min<qint64>(100, lockWait.count() - waited.elapsed())));
    if (m_stopping)
        return; // the promise ends cancelled
    if (!locked && lock->isOpen()) {
        Outcome outcome{readStateFile(m_statePath).value_or(ClientMemory{}), false};
        // A click is not dropped: held, and tried again once the holder is likely done.
        if (force)
            outcome.memory.state.heldUntil = now + elapsed() + busyRetry;
        promise->addResult(outcome);
        promise->finish();
        return;
    }

    // Read under the lock: the holder before us may have just written it. Read too when
    // the lock cannot be had at all: its gates still hold.
    bool newer = false;
    const std::optional<ClientMemory> current = readStateFile(m_statePath, &newer);
    // Another Claude Code folder's numbers are another account's: only the gates count.
    std::optional<ClientMemory> known = current;
    if (known && !isFor(*known, m_claudeFolder)) {
        known->state.snapshot.reset();
        known->state.fetchedAt.reset();
        known->state.source = NumbersSource::provider;
    }
    // Where the lock cannot be had, or the file is a newer Meterline's (not to be
    // overwritten with less), nothing of ours is kept there.
    auto unshared = std::make_shared<std::atomic<bool>>(!locked || newer);
    const QString path = m_statePath;
    // Only the attempt's instant, written in place: the whole file is replaced once, with
    // the outcome.
    UsageClient::BeforeRequest keepAttempt = [path, unshared, mode](const ClientMemory &attempt) {
        if (!*unshared && !(attempt.lastAttempt && writeAttempt(path, *attempt.lastAttempt)))
            *unshared = true;
        return !*unshared || mode == Mode::tray;
    };
    QMutexLocker locker(&m_clientMutex);
    if (!m_client)
        return;
    QFuture<ClientMemory> refreshed = m_client->refreshKnowing(now + elapsed(), force, known, keepAttempt);
    locker.unlock();
    // The continuation runs on the client's worker thread.
    refreshed.then([promise, lock, path, current, unshared, folder = stateFolder(),
                    claudeFolder = m_claudeFolder](ClientMemory memory) {
        memory.claudeFolder = claudeFolder;
        Outcome outcome{memory, *unshared};
        if (!outcome.unshared && memory != current && !writeStateFile(path, memory))
            outcome.unshared = true;
        lock->release();
        if (outcome.unshared)
            outcome.memory.state.unsharedFolder = folder;
        promise->addResult(outcome);
        promise->finish();
    });
}

QFuture<UsageState> SharedUsageClient::refresh(Instant now, bool force)
{
    return refreshShared(now, force, trayLockWait, Mode::tray).then([](const Outcome &outcome) {
        return outcome.memory.state;
    });
}

} // namespace meterline
