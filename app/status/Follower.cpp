#include "Follower.h"

#include "Clock.h"
#include "ReadoutSource.h"
#include "Timing.h"
#include "TrayPresence.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <cmath>

namespace meterline {

namespace {

// The follower looks this far ahead for the next change of its text; it wakes at the
// end of the span even when nothing changes by then.
constexpr double lookAheadSeconds = 2 * 3600;
// Texts change just after a minute boundary; the follower wakes this much later.
constexpr double boundaryMarginSeconds = 0.25;

// Keeps printing what `status` would print whenever it changes. Wakes only when the
// state file's folder changes, at the next minute boundary where its text changes, and
// when a refresh of its own is due (no tray app running).
class Follower : public QObject {
public:
    Follower(StatusOptions options, std::vector<Account> accounts, const RefreshProgram &refresh)
        : m_options(std::move(options)), m_refresh(refresh),
          m_trace(qEnvironmentVariableIsSet("METERLINE_STATUS_TRACE"))
    {
        for (Account &account : accounts) {
            auto one = std::make_unique<Followed>(std::move(account));
            one->source.setWithForecast(m_options.form == StatusOptions::Form::json);
            m_accounts.push_back(std::move(one));
        }
        // Every account's state file lies in the one folder.
        const QString folder = QFileInfo(stateFilePath()).absolutePath();
        // An unusable folder (a file in its place) is not watched; the status line says so.
        if (QDir().mkpath(folder) && QFileInfo(folder).isDir())
            m_watcher.addPath(folder);
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { wake(); });
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { wake(); });
        // A bar that goes away (a restart, a crash) closes our pipe: end then, not at
        // the next change, which may be minutes off.
        m_outputWatch = platform::whenOutputClosed(this, [this] { readerGone(); });
        wake();
    }

    // A refresh under way ends with us, cleanly: its attempt is on record already.
    ~Follower() override
    {
        if (m_child)
            RefreshProgram::stop(m_child);
    }

private:
    // One account as followed: its readings and what its refresh child last left.
    struct Followed {
        explicit Followed(Account a) : account(std::move(a)), source(account.readingsPath()) {}
        Account account;
        ReadoutSource source;
        // The state folder, while the refresh child cannot keep its attempts there.
        QString unsharedFolder;
        // A refresh that could not run (or left no attempt behind) is tried again at the
        // next interval, not at once.
        Instant retryAt{};
        // Of the last wake.
        ClientMemory shown;
        std::optional<TodayBar> today;
    };

    Instant refreshAt(const Followed &one, const std::optional<ClientMemory> &memory, Instant now) const
    {
        return std::max(nextRefresh(memory, now), one.retryAt);
    }

    std::vector<AccountReadout> readouts(Instant at) const
    {
        std::vector<AccountReadout> all;
        for (const std::unique_ptr<Followed> &one : m_accounts)
            all.push_back(
                {one->account.name, one->account.folder, one->source.inputs(one->shown, at, one->today)});
        return all;
    }

    void wake()
    {
        if (m_ended)
            return;
        const Instant now = m_clock.now();
        std::vector<std::optional<ClientMemory>> memories;
        std::vector<bool> newer;
        for (const std::unique_ptr<Followed> &one : m_accounts) {
            one->source.reload();
            bool isNewer = false;
            memories.push_back(readShownState(one->account, &isNewer));
            newer.push_back(isNewer);
        }
        if (!m_refreshing && now >= m_refreshCheck) {
            if (trayAppRunning(m_refresh.program())) {
                m_refreshCheck = now + timing::refreshInterval;
            } else {
                // One child at a time, the accounts in turn.
                std::optional<Instant> earliest;
                for (std::size_t i = 0; i < m_accounts.size(); ++i) {
                    const Instant due = refreshAt(*m_accounts[i], memories[i], now);
                    if (now >= due && !m_refreshing)
                        startRefresh(i);
                    else if (due > now)
                        earliest = earliest ? std::min(*earliest, due) : due;
                }
                if (earliest)
                    m_refreshCheck = *earliest;
            }
        }
        for (std::size_t i = 0; i < m_accounts.size(); ++i) {
            Followed &one = *m_accounts[i];
            one.shown = memories[i].value_or(ClientMemory{});
            one.shown.state.unsharedFolder = one.unsharedFolder.isEmpty()
                                                 ? unusableStateFolder(newer[i], one.account.statePath())
                                                 : one.unsharedFolder;
            one.today = one.source.today(one.shown.state, now);
        }
        const QString text = renderStatus(m_options, readouts(now));
        if (text != m_printed) {
            if (!printText(stdout,
                           text + (m_options.form == StatusOptions::Form::lines ? QStringLiteral("\n\n")
                                                                                : QStringLiteral("\n")))) {
                readerGone();
                return;
            }
            m_printed = text;
        }
        arm(now, text);
        // The readings and texts of this wake are gone again: give their pages back, so
        // the follower idles at the size of a bare Qt program.
        platform::releaseFreedMemory();
    }

    // Nobody reads us any more. A bar that ignores SIGPIPE for its children (waybar)
    // leaves no signal to end us, so we end here, quietly: there is no one to tell.
    void readerGone()
    {
        m_timer.stop();
        m_watcher.disconnect(this);
        if (m_outputWatch) // may be what called us: it goes once its signal is over
            m_outputWatch.release()->deleteLater();
        m_ended = true;
        // Queued: the first print happens before the event loop runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }

    void startRefresh(std::size_t index)
    {
        m_refreshing = true;
        const Account &account = m_accounts[index]->account;
        m_child = m_refresh.start(
            this,
            [this, index](int exitCode) {
                m_child = nullptr;
                m_refreshing = false;
                Followed &one = *m_accounts[index];
                const QString statePath = one.account.statePath();
                one.unsharedFolder =
                    exitCode == refreshUnsharedExit ? QFileInfo(statePath).absolutePath() : QString();
                const Instant now = m_clock.now();
                if (nextRefresh(readShownState(one.account), now) <= now)
                    one.retryAt = now + timing::refreshInterval;
                // Another account may be due as well: looked at now.
                m_refreshCheck = now;
                wake();
            },
            account.isDefault ? QString() : account.folder);
    }

    // The next instant at which the printed text changes, looked for on the minute
    // grids the texts follow (the wall clock's minutes for "resets in", each account's
    // fetch minutes for "Updated Xm ago"), plus the instants a window ends and midnight.
    void arm(Instant now, const QString &text)
    {
        const double t0 = unixSeconds(now);
        std::vector<double> fixed;
        const Calendar &calendar = m_accounts.front()->source.calendar();
        fixed.push_back(unixSeconds(calendar.startOfDay(calendar.addingDays(1, now))));
        // The grids: the wall clock's minutes first, then each fetch's phase.
        std::vector<double> grids{std::floor(t0 / 60) * 60};
        for (const std::unique_ptr<Followed> &one : m_accounts) {
            const ClientMemory &memory = one->shown;
            if (memory.state.snapshot) {
                const UsageSnapshot &s = *memory.state.snapshot;
                for (const std::optional<Instant> &reset :
                     {s.week ? s.week->resetsAt : std::nullopt,
                      s.fiveHour ? s.fiveHour->resetsAt : std::nullopt}) {
                    if (reset && unixSeconds(*reset) > t0)
                        fixed.push_back(unixSeconds(*reset));
                }
            }
            const double phase =
                memory.state.fetchedAt ? std::fmod(unixSeconds(*memory.state.fetchedAt), 60.0) : 0;
            grids.push_back(std::floor((t0 - phase) / 60) * 60 + phase);
        }
        double next = t0 + lookAheadSeconds;
        if (!m_refreshing)
            next = std::min(next, unixSeconds(m_refreshCheck));
        for (const double at : fixed)
            next = std::min(next, at + boundaryMarginSeconds);

        while (true) {
            for (double &grid : grids) {
                while (grid <= t0)
                    grid += 60;
            }
            const auto earliest = std::min_element(grids.begin(), grids.end());
            const double at = *earliest + boundaryMarginSeconds;
            if (at >= next)
                break;
            if (renderStatus(m_options, readouts(instantFromUnixSeconds(at))) != text) {
                next = at;
                break;
            }
            *earliest += 60;
        }
        const double ms =
            std::clamp((next - unixSeconds(m_clock.now())) * 1000, 0.0, lookAheadSeconds * 1000);
        if (m_trace)
            printText(stderr, QStringLiteral("meterline: next wake at %1\n").arg(next, 0, 'f', 3));
        m_timer.start(static_cast<int>(std::ceil(ms)));
    }

    StatusOptions m_options;
    RefreshProgram m_refresh;
    SystemClock m_clock;
    std::vector<std::unique_ptr<Followed>> m_accounts; // never empty
    QFileSystemWatcher m_watcher;
    QTimer m_timer;
    QString m_printed;
    Instant m_refreshCheck{};
    bool m_refreshing = false;
    QPointer<QProcess> m_child;
    bool m_trace = false;
    std::unique_ptr<QObject> m_outputWatch;
    bool m_ended = false;
};

} // namespace

int followStatus(const StatusOptions &options, std::vector<Account> accounts, const RefreshProgram &refresh)
{
    Follower follower(options, std::move(accounts), refresh);
    return QCoreApplication::exec();
}

} // namespace meterline
