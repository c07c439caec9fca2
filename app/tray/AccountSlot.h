#pragma once

#include "Accounts.h"
#include "Clock.h"
#include "ReadingStore.h"
#include "Usage.h"
#include "UsageClient.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace meterline {

// One account as the tray app keeps it: its own client (so its own login and gates),
// its history, the state last drawn, the refresh held for its spacing, the watch on its
// login and the watch on its state file (for the numbers `meterline statusline` keeps
// there). Its answers go to `landed`, on the main thread; once the slot is gone, an
// answer still on its way is dropped with it.
class AccountSlot : public QObject {
public:
    using Landed = std::function<void(AccountSlot &slot, const UsageState &state)>;

    struct Files {
        // Watched with its folder, so that a login that comes back while the account
        // waits for one is used at once; empty: no watch.
        QString loginFile;
        // Its folder watched: numbers Claude Code's status line kept there for
        // `claudeFolder` are taken at once. Empty: no watch.
        QString stateFile;
        QString claudeFolder;
    };

    AccountSlot(Account account, std::unique_ptr<UsageRefresher> client, ReadingStore store, Files files,
                const Clock &clock, Landed landed);

    const Account &account() const { return m_account; }
    // The same folder under a name read afresh.
    void setAccount(Account account) { m_account = std::move(account); }
    const ReadingStore &store() const { return m_store; }
    const QTimer &heldTimer() const { return m_held; }

    // The state last drawn for this account.
    UsageState state;

    // The first look: what the state file holds, then a timed refresh.
    void start();
    // Starts one refresh and returns at once.
    void refresh(bool force);
    // A refresh, unless Claude Code's numbers stand in for it now (claudeCodeCovers).
    void timedRefresh();
    // Aims the held refresh at the instant the state's spacing lets it go out.
    void armHeld(const UsageState &state, Instant now);

private:
    void watchLogin();
    void loginChanged();
    void watchState();
    // The state file changed: numbers from Claude Code later than ours land as a
    // refresh's do.
    void stateChanged();

    Account m_account;
    std::unique_ptr<UsageRefresher> m_client;
    ReadingStore m_store;
    Files m_files;
    const Clock &m_clock;
    Landed m_landed;
    QTimer m_held;
    QFileSystemWatcher m_loginWatch;
    QString m_loginSeen;            // the login file's size and time when last looked at
    bool m_loginRefreshOut = false; // a refresh for a changed login has not landed yet
    QFileSystemWatcher m_stateWatch;
    std::optional<Instant> m_lastAsked; // the last refresh this slot started
};

} // namespace meterline
