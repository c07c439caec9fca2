#pragma once

#include "FileCredentialSource.h"
#include "StateFile.h"
#include "UsageClient.h"

#include <QFuture>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>

namespace meterline {

// The usage client shared by every process of ours (the tray app, `meterline status`)
// through the state file. A refresh takes the refresh lock, takes on the state the
// file holds when another process refreshed later (so the 60-second spacing and the
// provider's retry-after hold across processes), lets the client decide, records the
// attempt beside the file before anything is sent (a refresher killed mid-request still
// counts; StateFile.h), writes what the client then carries back and lets the lock go. The readings
// history is appended by the client inside that span, so under the same lock. The lock
// is waited for and the file read off the caller's thread.
class SharedUsageClient : public UsageRefresher {
public:
    // `claudeFolder`: the Claude Code folder whose login the client uses
    // (claudeConfigFolder); the numbers it writes are named by it, and numbers in the file
    // of another folder's are not taken on.
    SharedUsageClient(std::unique_ptr<UsageClient> client, QString statePath, QString lockPath,
                      QString claudeFolder = claudeConfigFolder());
    ~SharedUsageClient() override;

    // Who refreshes: the tray app keeps refreshing under its own gates when the state
    // folder cannot be used (its status line names the folder); a one-shot refresher
    // (for `meterline status`) that cannot keep its attempt there sends nothing, since
    // nothing would stop the next one from asking again at once.
    enum class Mode { tray, oneShot };

    struct Outcome {
        ClientMemory memory;
        // The attempt could not be kept in the state folder (Mode::oneShot: so nothing
        // was sent).
        bool unshared = false;
    };

    // With the lock held by another process past `lockWait`, nothing is asked: the
    // future holds what the file says (that process is refreshing and will write it),
    // a forced refresh held for a retry shortly after.
    QFuture<Outcome> refreshShared(Instant now, bool force, std::chrono::milliseconds lockWait, Mode mode);

    // The tray app's refresh: waits for another process's refresh to end (a bounded
    // wait, off the caller's thread), then refreshes as above.
    QFuture<UsageState> refresh(Instant now, bool force) override;

    const QString &statePath() const { return m_statePath; }
    // The folder named when it cannot be used.
    QString stateFolder() const;

private:
    void run(const std::shared_ptr<QPromise<Outcome>> &promise, Instant now, bool force,
             std::chrono::milliseconds lockWait, Mode mode);

    std::unique_ptr<UsageClient> m_client; // guarded by m_clientMutex
    QMutex m_clientMutex;
    QString m_statePath;
    QString m_lockPath;
    QString m_claudeFolder;
    std::atomic<bool> m_stopping = false;
    QThreadPool m_pool; // one thread: refreshes of this process take turns
};

} // namespace meterline
