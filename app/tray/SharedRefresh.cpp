#include "SharedRefresh.h"

#include "FileLock.h"

namespace meterline {

SharedUsageClient::SharedUsageClient(std::unique_ptr<UsageClient> client, QString statePath, QString lockPath)
    : m_client(std::move(client)), m_statePath(std::move(statePath)), m_lockPath(std::move(lockPath))
{}

SharedUsageClient::~SharedUsageClient() = default;

QFuture<ClientMemory> SharedUsageClient::refreshShared(Instant now, bool force,
                                                       std::chrono::milliseconds lockWait)
{
    // A lock and nothing else: no owner file to write, sync and remove on every refresh.
    auto lock = std::make_shared<FileLock>(m_lockPath);
    if (!lock->acquire(0)) {
        // Another process refreshes now: its result lands in the file.
        const std::optional<ClientMemory> known = readStateFile(m_statePath);
        if (!lock->acquire(static_cast<int>(lockWait.count()))) {
            ClientMemory memory = readStateFile(m_statePath).value_or(known.value_or(ClientMemory{}));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
            return QtFuture::makeReadyValueFuture(std::move(memory));
#else // makeReadyValueFuture is new in Qt 6.6, which deprecates makeReadyFuture
            return QtFuture::makeReadyFuture(std::move(memory));
#endif
        }
    }
    // Read under the lock: the holder before us may have just written it.
    const std::optional<ClientMemory> current = readStateFile(m_statePath);
    const QString path = m_statePath;
    // The continuation runs on the client's worker thread, off the caller's.
    return m_client->refreshKnowing(now, force, current)
        .then([lock, path, current](const ClientMemory &memory) {
            if (memory != current)
                writeStateFile(path, memory);
            lock->release();
            return memory;
        });
}

QFuture<UsageState> SharedUsageClient::refresh(Instant now, bool force)
{
    return refreshShared(now, force).then([](const ClientMemory &memory) { return memory.state; });
}

} // namespace meterline
