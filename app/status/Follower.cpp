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
    Follower(StatusOptions options, const RefreshProgram &refresh)
        : m_options(std::move(options)), m_refresh(refresh),
          m_trace(qEnvironmentVariableIsSet("METERLINE_STATUS_TRACE"))
    {
        m_source.setWithForecast(m_options.form == StatusOptions::Form::json);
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
    void wake()
    {
        if (m_ended)
            return;
        const Instant now = m_clock.now();
        m_source.reload();
        bool newer = false;
        const std::optional<ClientMemory> memory = readShownState(&newer);
        if (!m_refreshing && now >= m_refreshCheck) {
            if (trayAppRunning(m_refresh.program())) {
                m_refreshCheck = now + timing::refreshInterval;
            } else if (refreshDue(memory, now)) {
                startRefresh();
            } else {
                m_refreshCheck = nextRefresh(memory, now);
            }
        }
        ClientMemory shown = memory.value_or(ClientMemory{});
        shown.state.unsharedFolder =
            m_unsharedFolder.isEmpty() ? unusableStateFolder(newer) : m_unsharedFolder;
        const std::optional<TodayBar> today = m_source.today(shown.state, now);
        const QString text = renderStatus(m_options, m_source.inputs(shown, now, today));
        if (text != m_printed) {
            if (!printText(stdout,
                           text + (m_options.form == StatusOptions::Form::lines ? QStringLiteral("\n\n")
                                                                                : QStringLiteral("\n")))) {
                readerGone();
                return;
            }
            m_printed = text;
        }
        arm(shown, now, today, text);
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

    void startRefresh()
    {
        m_refreshing = true;
        m_child = m_refresh.start(this, [this](int exitCode) {
            m_child = nullptr;
            m_refreshing = false;
            m_unsharedFolder =
                exitCode == refreshUnsharedExit ? QFileInfo(stateFilePath()).absolutePath() : QString();
            const Instant now = m_clock.now();
            m_refreshCheck = nextRefresh(readShownState(), now);
            // A refresh that could not run (or left no attempt behind) is tried again at
            // the next interval, not at once.
            if (m_refreshCheck <= now)
                m_refreshCheck = now + timing::refreshInterval;
            wake();
        });
    }

    // The next instant at which the printed text changes, looked for on the minute
    // grids the texts follow (the wall clock's minutes for "resets in", the fetch's
    // minutes for "Updated Xm ago"), plus the instants a window ends and midnight.
    void arm(const ClientMemory &memory, Instant now, const std::optional<TodayBar> &today,
             const QString &text)
    {
        const double t0 = unixSeconds(now);
        std::vector<double> fixed;
        fixed.push_back(unixSeconds(m_source.calendar().startOfDay(m_source.calendar().addingDays(1, now))));
        if (memory.state.snapshot) {
            const UsageSnapshot &s = *memory.state.snapshot;
            for (const std::optional<Instant> &reset : {s.week ? s.week->resetsAt : std::nullopt,
                                                        s.fiveHour ? s.fiveHour->resetsAt : std::nullopt}) {
                if (reset && unixSeconds(*reset) > t0)
                    fixed.push_back(unixSeconds(*reset));
            }
        }
        double next = t0 + lookAheadSeconds;
        if (!m_refreshing)
            next = std::min(next, unixSeconds(m_refreshCheck));
        for (const double at : fixed)
            next = std::min(next, at + boundaryMarginSeconds);

        const double phase =
            memory.state.fetchedAt ? std::fmod(unixSeconds(*memory.state.fetchedAt), 60.0) : 0;
        double wall = std::floor(t0 / 60) * 60;
        double fetched = std::floor((t0 - phase) / 60) * 60 + phase;
        while (true) {
            while (wall <= t0)
                wall += 60;
            while (fetched <= t0)
                fetched += 60;
            const double at = std::min(wall, fetched) + boundaryMarginSeconds;
            if (at >= next)
                break;
            if (renderStatus(m_options, m_source.inputs(memory, instantFromUnixSeconds(at), today)) != text) {
                next = at;
                break;
            }
            (wall <= fetched ? wall : fetched) += 60;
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
    ReadoutSource m_source;
    QFileSystemWatcher m_watcher;
    QTimer m_timer;
    QString m_printed;
    Instant m_refreshCheck{};
    bool m_refreshing = false;
    QPointer<QProcess> m_child;
    // The state folder, while the refresh child cannot keep its attempts there.
    QString m_unsharedFolder;
    bool m_trace = false;
    std::unique_ptr<QObject> m_outputWatch;
    bool m_ended = false;
};

} // namespace

int followStatus(const StatusOptions &options, const RefreshProgram &refresh)
{
    Follower follower(options, refresh);
    return QCoreApplication::exec();
}

} // namespace meterline
