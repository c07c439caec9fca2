#pragma once

#include "StateFile.h"
#include "UsageClient.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <memory>

namespace meterline {

// The usage client shared by every process of ours (the tray app, `meterline status`)
// through the state file. A refresh takes the refresh lock, takes on the state the
// file holds when another process refreshed later (so the 60-second spacing and the
// provider's retry-after hold across processes), lets the client decide and ask,
// writes what it then carries back to the file and lets the lock go. The readings
// history is appended by the client inside that span, so under the same lock.
class SharedUsageClient : public UsageRefresher {
public:
    SharedUsageClient(std::unique_ptr<UsageClient> client, QString statePath, QString lockPath);
    ~SharedUsageClient() override;

    // With the lock held by another process past `lockWait`, nothing is asked: the
    // future holds what the file says (that process is refreshing and will write it).
    QFuture<ClientMemory> refreshShared(Instant now, bool force,
                                        std::chrono::milliseconds lockWait = std::chrono::milliseconds(0));

    // The tray app's refresh: never waits for the lock.
    QFuture<UsageState> refresh(Instant now, bool force) override;

    const QString &statePath() const { return m_statePath; }

private:
    std::unique_ptr<UsageClient> m_client;
    QString m_statePath;
    QString m_lockPath;
};

} // namespace meterline
