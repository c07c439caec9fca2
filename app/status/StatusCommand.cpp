#include "StatusCommand.h"

#include "BuildConfig.h"
#include "Clock.h"
#include "Settings.h"
#include "Timing.h"
#include "TrayPresence.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace meterline {

namespace {

// How long a one-shot waits for another process's refresh to finish before it shows
// what the file holds.
constexpr std::chrono::milliseconds oneShotLockWait{5000};
// The follower looks this far ahead for the next change of its text; it wakes at the
// end of the span even when nothing changes by then.
constexpr double lookAheadSeconds = 2 * 3600;
// Texts change just after a minute boundary; the follower wakes this much later.
constexpr double boundaryMarginSeconds = 0.25;

QString usage()
{
    return QCoreApplication::translate(
        "Status", "usage: meterline status [--json | --waybar | --format TEMPLATE] [--follow]\n"
                  "  placeholders: {week} {five_hour} {today_left} {week_resets}"
                  " {five_hour_resets} {status} {age} {sonnet} {opus} {models}\n");
}

// False when the text did not reach the reader (its end of the pipe closed: EPIPE).
bool print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    return std::fflush(to) == 0 && written == static_cast<size_t>(bytes.size());
}

// The state folder when what is there cannot hold the tray app's state (a file in place
// of the folder, anything but a regular file in place of the state file, a newer
// Meterline's file): the status line names it. Empty when it is fine or simply new.
QString unusableStateFolder(bool newer)
{
    const QFileInfo file(stateFilePath());
    const QFileInfo folder(file.absolutePath());
    const bool broken = newer || (folder.exists() && !folder.isDir()) ||
                        (!folder.exists() && QFileInfo(folder.absolutePath()).exists() &&
                         !QFileInfo(folder.absolutePath()).isDir()) ||
                        (file.exists() && !file.isFile());
    return broken ? folder.absoluteFilePath() : QString();
}

// Everything the readout reads besides the state: the user's settings, the readings
// history, the calendar and the locale's clock formats.
class ReadoutSource {
public:
    ReadoutSource()
        : m_store(ReadingStore::defaultPath()), m_calendar(Calendar::autoUpdating()),
          m_formats(QLocale::system())
    {}

    // Settings the tray app changed since the last call are read afresh.
    void reload() { m_settings.sync(); }

    std::optional<TodayBar> today(const UsageState &state, Instant now) const
    {
        return todayFor(state, m_store, now, Settings::weeklyTarget(m_settings), m_calendar);
    }

    ReadoutInputs inputs(const ClientMemory &memory, Instant now, const std::optional<TodayBar> &today) const
    {
        ReadoutInputs r;
        MenuInputs &in = r.menu;
        in.state = memory.state;
        in.now = now;
        in.iconMode = Settings::iconMode(m_settings);
        in.showDaily = Settings::showDaily(m_settings);
        in.weeklyTarget = Settings::weeklyTarget(m_settings);
        in.today = today;
        in.five = liveFiveHour(memory.state, now);
        in.formats = &m_formats;
        in.thisComputer = platform::thisComputer();
        r.lastAttempt = memory.lastAttempt;
        // Only the JSON shows the forecast: the other forms read no readings for it.
        if (m_withForecast)
            r.forecast = forecastFor(memory.state, m_store.all(), now, m_calendar);
        return r;
    }

    const Calendar &calendar() const { return m_calendar; }
    void setWithForecast(bool with) { m_withForecast = with; }

private:
    QSettings m_settings;
    ReadingStore m_store;
    Calendar m_calendar;
    DateFormats m_formats;
    bool m_withForecast = false;
};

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
        const std::optional<ClientMemory> memory = readStateFile(stateFilePath(), &newer);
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
            if (!print(stdout,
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
            m_refreshCheck = nextRefresh(readStateFile(stateFilePath()), now);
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
            for (const std::optional<Instant> &reset :
                 {s.week.resetsAt, s.fiveHour ? s.fiveHour->resetsAt : std::nullopt}) {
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
            print(stderr, QStringLiteral("meterline: next wake at %1\n").arg(next, 0, 'f', 3));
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

std::variant<StatusOptions, QString> parseStatusArguments(const QStringList &arguments)
{
    StatusOptions options;
    bool formChosen = false;
    const auto choose = [&](StatusOptions::Form form) -> bool {
        if (formChosen)
            return false;
        formChosen = true;
        options.form = form;
        return true;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1StringView("--json")) {
            if (!choose(StatusOptions::Form::json))
                return QCoreApplication::translate("Status", "choose one of --json, --waybar and --format");
        } else if (arg == QLatin1StringView("--waybar")) {
            if (!choose(StatusOptions::Form::waybar))
                return QCoreApplication::translate("Status", "choose one of --json, --waybar and --format");
        } else if (arg == QLatin1StringView("--format") || arg.startsWith(QLatin1StringView("--format="))) {
            if (!choose(StatusOptions::Form::custom))
                return QCoreApplication::translate("Status", "choose one of --json, --waybar and --format");
            QString text;
            if (arg.startsWith(QLatin1StringView("--format="))) {
                text = arg.mid(9);
            } else {
                if (++i >= arguments.size())
                    return QCoreApplication::translate("Status", "--format needs a template");
                text = arguments[i];
            }
            auto parsed = ReadoutTemplate::parse(text);
            if (const QString *error = std::get_if<QString>(&parsed))
                return *error;
            options.custom = std::get<ReadoutTemplate>(std::move(parsed));
        } else if (arg == QLatin1StringView("--follow")) {
            options.follow = true;
        } else if (arg == QLatin1StringView("--help") || arg == QLatin1StringView("-h")) {
            options.help = true;
        } else {
            return QCoreApplication::translate("Status", "unknown argument %1").arg(arg);
        }
    }
    return options;
}

QString renderStatus(const StatusOptions &options, const ReadoutInputs &inputs)
{
    switch (options.form) {
    case StatusOptions::Form::lines:
        return readoutLines(inputs).join(u'\n');
    case StatusOptions::Form::json:
        return QString::fromUtf8(QJsonDocument(readoutJson(inputs)).toJson(QJsonDocument::Compact));
    case StatusOptions::Form::waybar:
        return QString::fromUtf8(QJsonDocument(waybarJson(inputs)).toJson(QJsonDocument::Compact));
    case StatusOptions::Form::custom:
        return options.custom ? options.custom->render(inputs) : QString();
    }
    return {};
}

Instant nextRefresh(const std::optional<ClientMemory> &memory, Instant now)
{
    // A last attempt after now means the clock was set back (or the file is not ours):
    // the gate opens, and the client counts its spacing from now, as it always does.
    if (!memory || !memory->lastAttempt || *memory->lastAttempt > now)
        return now;
    Instant next = *memory->lastAttempt + timing::refreshInterval;
    const std::optional<Problem> &problem = memory->state.problem;
    if (problem && problem->kind() == Problem::Kind::rateLimited && problem->until() > next)
        next = problem->until();
    return next;
}

bool refreshDue(const std::optional<ClientMemory> &memory, Instant now)
{
    return now >= nextRefresh(memory, now);
}

const char *RefreshProgram::argument()
{
    return refreshForStatusArgument;
}

namespace {

void prepare(QProcess &process, const QString &program, std::chrono::milliseconds lockWait)
{
    process.setProgram(program);
    process.setArguments(
        {QString::fromLatin1(RefreshProgram::argument()), QString::number(lockWait.count())});
    // Nothing of the child's on our output (a status bar reads it); its errors are ours.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice());
}

void reportStartFailure(const QString &program, const QProcess &process)
{
    print(stderr, QCoreApplication::translate("Status", "meterline: cannot refresh: %1 (%2)\n")
                      .arg(process.errorString(), program));
}

} // namespace

int RefreshProgram::run(std::chrono::milliseconds lockWait, std::chrono::milliseconds timeout) const
{
    QProcess process;
    prepare(process, m_program, lockWait);
    process.start();
    if (!process.waitForStarted()) {
        reportStartFailure(m_program, process);
        return -1;
    }
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QProcess *RefreshProgram::start(QObject *context, std::function<void(int)> done) const
{
    auto *process = new QProcess(context);
    prepare(*process, m_program, std::chrono::milliseconds(0));
    const QString program = m_program;
    QObject::connect(process, &QProcess::finished, context,
                     [process, done](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         done(status == QProcess::NormalExit ? exitCode : -1);
                     });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, program, done](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         reportStartFailure(program, *process);
                         process->deleteLater();
                         done(-1);
                     });
    process->start();
    return process;
}

void RefreshProgram::stop(QProcess *child)
{
    // Ended and waited for here, not by QProcess's destructor, which would warn into the
    // log of whatever reads our stderr (a status bar's).
    child->disconnect();
    child->terminate();
    if (!child->waitForFinished(1000)) {
        child->kill();
        child->waitForFinished(1000);
    }
    delete child;
}

int runStatusCommand(int argc, char **argv, const RefreshProgram &refresh)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Meterline"));
    QCoreApplication::setApplicationName(QStringLiteral("Meterline"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::version));

    auto parsed = parseStatusArguments(QCoreApplication::arguments().mid(2));
    if (const QString *error = std::get_if<QString>(&parsed)) {
        print(stderr,
              QCoreApplication::translate("Status", "meterline status: %1").arg(*error) + u'\n' + usage());
        return 2;
    }
    const StatusOptions options = std::get<StatusOptions>(std::move(parsed));
    if (options.help) {
        print(stdout, usage());
        return 0;
    }

    if (options.follow) {
        Follower follower(options, refresh);
        return QCoreApplication::exec();
    }

    SystemClock clock;
    Instant now = clock.now();
    bool newer = false;
    std::optional<ClientMemory> memory = readStateFile(stateFilePath(), &newer);
    QString unsharedFolder;
    if (!trayAppRunning(refresh.program()) && refreshDue(memory, now)) {
        // The child's own request is bounded by the transport's time-out; this is a
        // last guard against a child that hangs.
        if (refresh.run(oneShotLockWait, std::chrono::minutes(2)) == refreshUnsharedExit)
            unsharedFolder = QFileInfo(stateFilePath()).absolutePath();
        memory = readStateFile(stateFilePath(), &newer);
        now = clock.now();
    }
    ReadoutSource source;
    source.setWithForecast(options.form == StatusOptions::Form::json);
    ClientMemory shown = memory.value_or(ClientMemory{});
    shown.state.unsharedFolder = unsharedFolder.isEmpty() ? unusableStateFolder(newer) : unsharedFolder;
    const ReadoutInputs inputs = source.inputs(shown, now, source.today(shown.state, now));
    print(stdout, renderStatus(options, inputs) + u'\n');
    return hasNumbers(shown.state) ? 0 : 1;
}

} // namespace meterline
