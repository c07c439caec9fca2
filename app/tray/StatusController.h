#pragma once

#include "AccountSlot.h"
#include "Accounts.h"
#include "Calendar.h"
#include "Clock.h"
#include "Composition.h"
#include "DateFormats.h"
#include "ReadingStore.h"
#include "Usage.h"
#include "UsageClient.h"
#include "history/HistoryWindow.h"
#include "platform/Appearance.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/Updater.h"
#include "platform/UrlOpener.h"
#include "platform/WakeWatcher.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <vector>

class QMessageBox;

namespace meterline {

// The tray icon, its menu and the refresh loop. Refreshes (through the client) at
// construction, every five minutes and on wake, and forced on "Refresh now" or a
// click on a usage row; redraws without fetching on day change, palette change, a
// change of the desktop's colour scheme, settings changes and menu opening. After a
// refresh with fresh numbers it sends the notifications of thresholds newly crossed.
// Main thread only; it never blocks it.
class StatusController : public QObject {
    Q_OBJECT
public:
    struct Parts {
        std::unique_ptr<UsageRefresher> client;
        std::unique_ptr<Clock> clock;
        ReadingStore store; // read for today's bar
        Calendar calendar;  // every day boundary
        DateFormats formats;
        std::unique_ptr<QSettings> settings;
        std::unique_ptr<LoginItem> loginItem;
        std::unique_ptr<WakeWatcher> wake; // may be absent: no wake watch
        std::unique_ptr<Updater> updater;  // absent: no "Check for updates…" row
        std::unique_ptr<UrlOpener> urls;
        std::unique_ptr<Appearance> appearance; // absent: the palette alone decides
        std::unique_ptr<Notifier> notifier;     // absent: no notifications
        QString siteUrl;                        // the product site, https, no trailing slash
        QSizeF menuPictureSize{120, 8};
        double menuPictureBarHeight = 4;
        QString thisComputer = QStringLiteral("this computer");
        // Claude Code's login file, watched with its folder: a login that comes back
        // while the app waits for one is used at once. Empty: no watch.
        QString loginFile;
        // The default account's state file, its folder watched: numbers that `meterline
        // statusline` kept there for `claudeFolder` (the Claude Code folder whose login
        // this app uses) are taken at once. Empty: no watch.
        QString stateFile;
        QString claudeFolder;
        // The client of an account besides the default one (the parts above), over its
        // own login, state file and history. Unset: the default account alone, whatever
        // the settings list.
        std::function<std::unique_ptr<UsageRefresher>(const Account &)> makeAccountClient;
        // Asks the user for a Claude Code folder; empty: none chosen. Unset: the
        // desktop's folder chooser.
        std::function<QString()> chooseFolder;
    };

    explicit StatusController(Parts parts, QObject *parent = nullptr);
    ~StatusController() override;

    // Stores `state` as the default account's and puts the icon and tooltip for `now`
    // on the tray.
    void redraw(const UsageState &state, Instant now);
    // Starts one refresh of every account, each through its own gates, and returns at
    // once; each result is drawn when it arrives.
    void refresh(bool force);
    void refreshNow() { refresh(true); }

    // The default account's state.
    const UsageState &state() const { return m_accounts.front()->state; }
    // The accounts shown, the default one first.
    std::size_t accountCount() const { return m_accounts.size(); }
    const AccountSlot &account(std::size_t index) const { return *m_accounts.at(index); }
    // Takes on the settings' list of accounts: a slot for each folder added, none for
    // one removed (a refresh of its own still under way is dropped with it).
    void syncAccounts();
    QSystemTrayIcon &tray() { return m_tray; }
    QMenu &menu() { return m_menu; }
    const IconModel &icon() const { return m_icon; }
    int redrawCount() const { return m_redraws; }
    const QTimer &refreshTimer() const { return m_refreshTimer; }
    const QTimer &midnightTimer() const { return m_midnightTimer; }
    // Runs while the client holds a refresh the user asked for; it ends at the instant
    // the client's spacing lets it go out.
    const QTimer &heldRefreshTimer() const { return m_accounts.front()->heldTimer(); }
    // Runs while a picture waits to be announced once more to the tray host.
    const QTimer &reannounceTimer() const { return m_reannounce; }

    // The rows the menu shows at `now`, from the current state and settings.
    std::vector<MenuRow> menuRows(Instant now) const;
    // Carries out what a menu row does.
    void run(const MenuAction &action);

    // Opens the history window of the account of `folder` (empty: the default one), or
    // shows that account in it when it is open already.
    void openHistory(const QString &folder = QString());
    // The open history window, if any.
    HistoryWindow *historyWindow() const { return m_history; }
    // What the history window shows at `now`.
    HistoryView historyView(Instant now) const;

    // Dark when the palette's window is dark, or its text lighter than the window.
    static bool isDark(const QPalette &palette);
    // Whether the icon and menu pictures are drawn for a dark panel now.
    bool forDarkPanel() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildMenu();
    void fill(QMenu &menu, const std::vector<MenuRow> &rows);
    void redrawNow();
    void draw(Instant now);
    void armMidnight(Instant now);
    void openMenu();
    void toggleLogin();
    void about();
    void addAccount();
    void takeAccounts(bool refreshAdded);
    std::optional<TodayBar> today(const AccountSlot &slot, Instant now) const;
    void landed(AccountSlot &slot, const UsageState &state);
    void announce(const AccountSlot &slot, const UsageState &state, Instant now);
    void showBalloon(const Notification &notification);
    MenuInputs menuInputs(const AccountSlot &slot, Instant now) const;
    std::unique_ptr<AccountSlot> makeSlot(const Account &account, std::unique_ptr<UsageRefresher> client,
                                          ReadingStore store, AccountSlot::Files files);
    // Every account's timed refresh, unless Claude Code's numbers stand in for it.
    void timedRefresh();
    // A tray host has read a new picture for the first time.
    void pictureRead();

    Parts m_parts;
    QMenu m_menu; // before the tray, which refers to it until it is gone
    QSystemTrayIcon m_tray;
    std::vector<QPointer<QMenu>> m_submenus;
    // The default account first; the others in the settings' order.
    std::vector<std::unique_ptr<AccountSlot>> m_accounts;
    // A lone account's name is read from its account file when the menu first shows it,
    // not at every start: the file can be megabytes.
    bool m_loneAccountNamed = false;
    IconModel m_icon;
    QString m_tooltip;
    int m_redraws = 0;
    // While a refresh's answer is drawn and announced: the day's bars, once worked out.
    struct Landing {
        Instant at{};
        std::vector<std::pair<const AccountSlot *, std::optional<TodayBar>>> today;
    };
    mutable std::optional<Landing> m_landing;
    QTimer m_refreshTimer;
    QTimer m_midnightTimer;
    // A host may still be converting one picture when it reads the next, and keep the
    // older one (GNOME's AppIndicator extension does, within its first second or so):
    // a picture read soon after the one before is announced once more, when the host
    // has had time to finish with that one.
    QTimer m_reannounce;
    QElapsedTimer m_sinceStart;
    qint64 m_lastPictureRead = -1; // ms on m_sinceStart
    QPointer<QMessageBox> m_about;
    QPointer<HistoryWindow> m_history;
    QString m_historyFolder; // the account the history window shows; empty: the default one
};

} // namespace meterline
