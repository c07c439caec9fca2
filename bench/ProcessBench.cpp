// Whole-process figures: the app next to the baseline tray program, in one run and one
// private desktop of the desktop harness (tests/support/desktop: an Xvfb display, a
// private D-Bus session bus, no system bus, a StatusNotifierItem host) and the fake
// provider on 127.0.0.1, answering a realistic 200.
//
//   meterline_bench_process [--idle=<s>] [--rounds=<n>] [--rows=<file>] [--keep]
//                           [--app=<exe>] [--baseline=<exe>] [--port=<n>]
// The programs and the port default to the ones this build made for each other.
//
// Start to icon: from just before the exec to the moment a host can draw the icon (the
// watcher has registered the item and its IconPixmap holds a picture); the median of
// --rounds starts of each program, alternating, after one start of each that is not
// counted (it fills the page cache and does the app's first-launch work).
// Then both run together, each with a HOME of its own (the app's with Claude Code's
// login file and a full 48-hour history): resident memory two seconds after each one's
// first refresh has completed, and, once the app's start-up has settled (the tray host's
// settling time after its first picture, when the app may announce its current picture
// once more), the context switches of all their threads over the next --idle seconds.
// Beside them, from its first refreshes on, the app showing three accounts (three Claude
// Code folders, each with its own login and full history, two of them in the settings'
// "accounts" key): its resident memory, read with the others', against the one account's,
// and its context switches over the same idle window.
// --keep keeps the temporary folder: the logs, and each program's /proc smaps as they
// stood when its memory was read.
#include "Accounts.h"
#include "BenchData.h"
#include "BenchRows.h"
#include "DesktopSession.h"
#include "Settings.h"
#include "StatusNotifier.h"
#include "TlsTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

using namespace meterline;
using namespace meterline::desktoptest;
using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;
using bench::statusKilobytes;

double millisecondsBetween(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs the event loop (the fake provider and the D-Bus replies need it) for `duration`.
void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void note(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Per-thread figures of a live process, from /proc.
struct ThreadFigures {
    QString name;
    qint64 switches = 0; // voluntary and involuntary context switches
};

std::map<qint64, ThreadFigures> threadsOf(qint64 pid)
{
    std::map<qint64, ThreadFigures> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        ThreadFigures figures;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                figures.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") ||
                     line.startsWith("nonvoluntary_ctxt_switches:"))
                figures.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        threads[tid.toLongLong()] = figures;
    }
    return threads;
}

// CPU time of all of a process's threads so far, in milliseconds (nanosecond counts
// from /proc/<pid>/task/*/schedstat).
double cpuMilliseconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

// One program under measurement: its HOME, and how to tell that its first refresh is done.
struct Program {
    QString name;
    QString executable;
    QString trayId; // the Id of its tray item: its application name
    QString home;
    std::function<bool(Child &)> refreshed; // polled after the start
    std::function<void()> prepare;          // before each start
};

struct StartResult {
    double iconMs = NAN;
    double cpuMs = NAN; // CPU time of the program's threads by then
    QString error;
};

// Starts `program`, waits until a host can draw its icon, and returns the time it took.
// The child is left running.
StartResult startToIcon(DesktopSession &desktop, Child &child, const Program &program, bool readOutput)
{
    StartResult result;
    if (program.prepare)
        program.prepare();
    QProcessEnvironment env = desktop.appEnvironment(program.home);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    const auto start = Steady::now();
    if (!child.start(program.executable, {}, env, readOutput)) {
        result.error = program.name + QStringLiteral(" did not start");
        return result;
    }
    StatusNotifier tray(desktop.bus());
    QString error;
    if (!tray.waitForItem(
            program.trayId, 30s, [&] { return child.running(); }, &error) ||
        !child.running()) {
        result.error =
            program.name + QStringLiteral(" registered no tray item: ") + error + u' ' + child.logTail();
        return result;
    }
    // Asked the way a host asks, again and again until a picture is there.
    std::optional<Steady::time_point> shown;
    pollUntil(
        [&] {
            if (!child.running())
                return true;
            const auto pictures = tray.iconPixmaps(&error);
            if (!pictures ||
                std::none_of(pictures->begin(), pictures->end(), [](const QImage &p) { return !p.isNull(); }))
                return false;
            shown = Steady::now();
            result.cpuMs = cpuMilliseconds(child.pid());
            return true;
        },
        30s, 1ms);
    if (!shown) {
        result.error = program.name + QStringLiteral(" never offered an icon picture: ") + child.logTail();
        return result;
    }
    result.iconMs = millisecondsBetween(start, *shown);
    return result;
}

QString joined(const std::vector<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', 0);
    return parts.join(QStringLiteral(" "));
}

struct Options {
    QString app;
    QString baseline;
    quint16 port = 0;
    int idleSeconds = 60;
    int rounds = 11;
    QString rowsPath;
    bool keep = false;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The app's HOME with the default Claude Code folder and, for each of `extraFolders`
// (names under HOME), one more in the settings' "accounts" key: each with a login of its
// own, an account file naming it and a full history whose newest reading is five minutes
// old. Returns each account's readings file, the default one's first; empty on failure.
QStringList layOutAccounts(const QString &home, const QStringList &extraFolders)
{
    QStringList readings{home + QStringLiteral("/.local/share/Meterline/readings.json")};
    QStringList folders;
    for (const QString &name : extraFolders) {
        const QString folder = home + u'/' + name;
        test::Login login = bench::benchLogin();
        login.accessToken += '-' + name.toUtf8();
        if (!QDir().mkpath(folder) ||
            !writeFile(folder + QStringLiteral("/.credentials.json"), test::loginDocument(login)) ||
            !writeFile(folder + QStringLiteral("/.claude.json"),
                       "{\"oauthAccount\":{\"emailAddress\":\"" + name.mid(8).toUtf8() + "@example.com\"}}"))
            return {};
        folders << folder;
    }
    if (!test::writeLoginFile(home, bench::benchLogin()) ||
        !writeFile(home + QStringLiteral("/.claude.json"),
                   R"({"oauthAccount":{"emailAddress":"default@example.com"}})"))
        return {};
    // The extra accounts' files are named by their folders' ids, beside the default ones.
    const std::vector<Account> accounts =
        accountsFor(home + QStringLiteral("/.claude"), folders, false, home);
    if (accounts.size() != std::size_t(folders.size()) + 1)
        return {};
    for (std::size_t i = 1; i < accounts.size(); ++i)
        readings << QFileInfo(readings.front()).absolutePath() +
                        QStringLiteral("/readings-%1.json").arg(accounts[i].id);
    {
        QSettings settings(home + QStringLiteral("/.config/Meterline/Meterline.conf"), QSettings::IniFormat);
        setAccountFolders(settings, folders);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return {};
    }
    for (const QString &path : std::as_const(readings)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!bench::writeReadingsFile(path, bench::fullHistory(bench::wallNow() - timing::refreshInterval)))
            return {};
    }
    return readings;
}

int run(const Options &options)
{
    QTemporaryDir root;
    if (!root.isValid()) {
        note(QStringLiteral("no temporary folder"));
        return 1;
    }
    root.setAutoRemove(!options.keep);
    if (options.keep)
        note(QStringLiteral("keeping %1").arg(root.path()));

    test::TlsTestServer provider;
    if (!provider.listen(options.port)) {
        note(QStringLiteral("the fake provider cannot listen on 127.0.0.1:%1").arg(options.port));
        return 1;
    }
    provider.setHandler([](const test::RecordedRequest &request) {
        if (request.method != "GET" || request.target != "/api/oauth/usage")
            return test::ServerResponse::answer(404);
        return test::ServerResponse::answer(
            200,
            {{"Content-Type", "application/json"},
             {"request-id", "req_bench0000000000000000"},
             {"anthropic-organization-id", "00000000-0000-0000-0000-000000000000"},
             {"cache-control", "no-store"}},
            bench::usageAnswer(bench::wallNow()));
    });

    DesktopSession desktop(root.path());
    for (auto step : {&DesktopSession::startDisplay, &DesktopSession::startBus}) {
        if (QString error = (desktop.*step)(); !error.isEmpty()) {
            note(QStringLiteral("the private desktop did not come up: ") + error);
            return 1;
        }
    }
    if (QString error = desktop.startHost(TrayHost::statusNotifier); !error.isEmpty()) {
        note(QStringLiteral("the private desktop did not come up: ") + error);
        return 1;
    }

    // The app's HOME: Claude Code's login (a placeholder token) and a full history,
    // its newest reading five minutes old at each start.
    const QString appHome = root.filePath(QStringLiteral("app-home"));
    const QString readingsPath = appHome + QStringLiteral("/.local/share/Meterline/readings.json");
    if (!test::writeLoginFile(appHome, bench::benchLogin())) {
        note(QStringLiteral("cannot write the login file"));
        return 1;
    }
    QDir().mkpath(QFileInfo(readingsPath).absolutePath());
    ino_t readingsBefore = 0;
    Program app{QStringLiteral("app"),
                options.app,
                QStringLiteral("Meterline"),
                appHome,
                [&](Child &) {
                    // The store replaces the file by renaming a new one over it.
                    const ino_t now = inodeOf(readingsPath);
                    return now != 0 && now != readingsBefore;
                },
                [&] {
                    // Each start as on a machine where the app last ran long ago: the
                    // state file would otherwise carry the previous start's attempt, and
                    // the minute's spacing would rightly turn this start's refresh away.
                    QDir(appHome + QStringLiteral("/.local/state")).removeRecursively();
                    bench::writeReadingsFile(readingsPath,
                                             bench::fullHistory(bench::wallNow() - timing::refreshInterval));
                    readingsBefore = inodeOf(readingsPath);
                }};
    QByteArray baselineOutput;
    Program baseline{QStringLiteral("baseline"),
                     options.baseline,
                     QFileInfo(options.baseline).fileName(),
                     root.filePath(QStringLiteral("baseline-home")),
                     [&](Child &child) {
                         baselineOutput += child.process().readAllStandardOutput();
                         return baselineOutput.contains("fetched 200");
                     },
                     [&] { baselineOutput.clear(); }};
    for (const Program *program : {&app, &baseline}) {
        for (const char *folder : {"/.config", "/.local/share", "/.cache"})
            QDir().mkpath(program->home + QLatin1String(folder));
    }

    // Start to icon: one uncounted start of each, then alternating rounds.
    std::map<QString, std::vector<double>> starts;
    std::map<QString, std::vector<double>> startCpu;
    for (int round = -1; round < options.rounds; ++round) {
        const bool appFirst = round % 2 != 0;
        for (const Program *program :
             appFirst ? std::vector{&app, &baseline} : std::vector{&baseline, &app}) {
            Child child(program->name, root.filePath(program->name + QStringLiteral("-start.log")));
            const StartResult result = startToIcon(desktop, child, *program, false);
            if (!result.error.isEmpty()) {
                note(result.error);
                return 1;
            }
            if (round >= 0) {
                starts[program->name].push_back(result.iconMs);
                startCpu[program->name].push_back(result.cpuMs);
            }
            child.stop();
            // The watcher drops the item once its owner has gone.
            pollUntil(
                [&] {
                    QString ignored;
                    return StatusNotifier(desktop.bus()).registeredItems(&ignored).isEmpty();
                },
                10s);
        }
    }
    note(QStringLiteral("start to icon, ms: app %1; baseline %2")
             .arg(joined(starts[app.name]), joined(starts[baseline.name])));
    note(QStringLiteral("CPU time until the icon, ms: app %1; baseline %2")
             .arg(joined(startCpu[app.name]), joined(startCpu[baseline.name])));

    // Both together: the baseline first, then the app, each until its first refresh is done.
    Child baselineChild(baseline.name, root.filePath(QStringLiteral("baseline.log")));
    Child appChild(app.name, root.filePath(QStringLiteral("app.log")));
    std::map<QString, Steady::time_point> refreshedAt;
    for (auto [program, child, readOutput] :
         {std::tuple{&baseline, &baselineChild, true}, std::tuple{&app, &appChild, false}}) {
        const StartResult result = startToIcon(desktop, *child, *program, readOutput);
        if (!result.error.isEmpty()) {
            note(result.error);
            return 1;
        }
        if (!pollUntil([&] { return program->refreshed(*child) || !child->running(); }, 30s, 2ms) ||
            !child->running()) {
            note(program->name + QStringLiteral(" did not complete its first refresh: ") + child->logTail());
            return 1;
        }
        refreshedAt[program->name] = Steady::now();
    }

    // The app showing three accounts, beside the two from its first refreshes on. Its own
    // runtime folder: one app runs per user, and its single-instance lock lies there.
    const QString accountsHome = root.filePath(QStringLiteral("accounts-home"));
    const QString accountsRuntime = root.filePath(QStringLiteral("accounts-runtime"));
    for (const char *folder : {"/.config", "/.local/share", "/.cache"})
        QDir().mkpath(accountsHome + QLatin1String(folder));
    QDir().mkpath(accountsRuntime);
    QFile::setPermissions(accountsRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList accountReadings =
        layOutAccounts(accountsHome, {QStringLiteral(".claude-work"), QStringLiteral(".claude-personal")});
    if (accountReadings.isEmpty()) {
        note(QStringLiteral("cannot lay out the three accounts"));
        return 1;
    }
    std::vector<ino_t> accountReadingsBefore;
    for (const QString &path : accountReadings)
        accountReadingsBefore.push_back(inodeOf(path));
    Program accounts{QStringLiteral("three accounts"), options.app, app.trayId, accountsHome, {}, {}};
    Child accountsChild(accounts.name, root.filePath(QStringLiteral("accounts.log")));
    {
        QProcessEnvironment env = desktop.appEnvironment(accountsHome);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), accountsRuntime);
        if (!accountsChild.start(options.app, {}, env, false)) {
            note(QStringLiteral("the app with three accounts did not start"));
            return 1;
        }
        // Every account's history replaced by its refresh, and its item registered next
        // to the other two.
        const bool done = pollUntil(
            [&] {
                if (!accountsChild.running())
                    return true;
                for (qsizetype i = 0; i < accountReadings.size(); ++i) {
                    const ino_t now = inodeOf(accountReadings[i]);
                    if (now == 0 || now == accountReadingsBefore[std::size_t(i)])
                        return false;
                }
                QString ignored;
                return StatusNotifier(desktop.bus()).registeredItems(&ignored).size() >= 3;
            },
            30s, 2ms);
        if (!done || !accountsChild.running()) {
            note(QStringLiteral("the app with three accounts did not complete its first refreshes: ") +
                 accountsChild.logTail());
            return 1;
        }
    }
    spin(2s);

    struct Measured {
        double rss = NAN;
        double anon = NAN;
        size_t threads = 0;
        qint64 switches = 0;
        std::map<qint64, ThreadFigures> before;
        std::map<qint64, ThreadFigures> after;
    };
    std::map<QString, Measured> measured;
    for (auto [program, child] : {std::pair{&app, &appChild}, std::pair{&baseline, &baselineChild},
                                  std::pair{&accounts, &accountsChild}}) {
        Measured &m = measured[program->name];
        m.rss = statusKilobytes(child->pid(), "VmRSS");
        m.anon = statusKilobytes(child->pid(), "RssAnon");
        m.before = threadsOf(child->pid());
        m.threads = m.before.size();
        if (options.keep) { // for a look at where the memory is
            QFile smaps(QStringLiteral("/proc/%1/smaps").arg(child->pid()));
            if (smaps.open(QIODevice::ReadOnly))
                writeFile(root.filePath(program->name + QStringLiteral(".smaps")), smaps.readAll());
        }
    }
    // Past the settling time (3 s from the host's first read, at the start) before the
    // idle window opens.
    spin(2s);
    for (auto [program, child] : {std::pair{&app, &appChild}, std::pair{&baseline, &baselineChild},
                                  std::pair{&accounts, &accountsChild}})
        measured[program->name].before = threadsOf(child->pid());
    const qsizetype requestsBefore = provider.requests().size();
    note(QStringLiteral("idle for %1 s (app pid %2, baseline pid %3, three accounts pid %4)")
             .arg(options.idleSeconds)
             .arg(appChild.pid())
             .arg(baselineChild.pid())
             .arg(accountsChild.pid()));
    spin(std::chrono::seconds(options.idleSeconds));
    const qsizetype requestsDuring = provider.requests().size() - requestsBefore;
    for (auto [program, child] : {std::pair{&app, &appChild}, std::pair{&baseline, &baselineChild},
                                  std::pair{&accounts, &accountsChild}}) {
        Measured &m = measured[program->name];
        if (!child->running()) {
            note(program->name + QStringLiteral(" ended while idle: ") + child->logTail());
            return 1;
        }
        m.after = threadsOf(child->pid());
        QStringList busy;
        for (const auto &[tid, figures] : m.after) {
            const auto earlier = m.before.find(tid);
            const qint64 delta =
                figures.switches - (earlier == m.before.end() ? 0 : earlier->second.switches);
            m.switches += delta;
            if (delta > 0)
                busy << QStringLiteral("%1 (%2) %3").arg(figures.name).arg(tid).arg(delta);
        }
        QStringList names;
        for (const auto &[tid, figures] : m.before)
            names << figures.name;
        note(QStringLiteral("%1: %2 threads (%3); idle context switches by thread: %4")
                 .arg(program->name)
                 .arg(m.after.size())
                 .arg(names.join(QStringLiteral(", ")),
                      busy.isEmpty() ? QStringLiteral("none") : busy.join(QStringLiteral(", "))));
    }
    if (requestsDuring > 0)
        note(QStringLiteral("warning: %1 request(s) reached the provider during the idle window")
                 .arg(requestsDuring));

    const Measured &a = measured[app.name];
    const Measured &b = measured[baseline.name];
    const QString ms = QStringLiteral("ms");
    const QString kb = QStringLiteral("kB");
    QList<bench::Row> rows;
    rows.append(bench::ratioRow(
        QStringLiteral("start to icon (exec to icon offered), median of %1").arg(options.rounds),
        bench::median(starts[app.name]), bench::median(starts[baseline.name]), ms, 1.2,
        QStringLiteral("<= 1.2x baseline")));
    rows.append(bench::ratioRow(QStringLiteral("start to icon, CPU time of all threads, median"),
                                bench::median(startCpu[app.name]), bench::median(startCpu[baseline.name]), ms,
                                INFINITY, QStringLiteral("-")));
    rows.last().status = QStringLiteral("info");
    rows.append(bench::ratioRow(QStringLiteral("resident memory after first refresh, VmRSS"), a.rss, b.rss,
                                kb, 1.10, QStringLiteral("<= 1.10x baseline")));
    rows.append(bench::ratioRow(QStringLiteral("resident memory after first refresh, RssAnon"), a.anon,
                                b.anon, kb, 1.10, QStringLiteral("<= 1.10x baseline")));
    bench::Row wakeups{
        QStringLiteral("idle wake-ups: context switches, all threads, %1 s").arg(options.idleSeconds),
        QString::number(a.switches),
        QString::number(b.switches),
        b.switches > 0 ? QString::number(double(a.switches) / b.switches, 'f', 2) + QLatin1Char('x')
                       : QStringLiteral("-"),
        QStringLiteral("<= baseline (ideally 0)"),
        a.switches <= b.switches ? QStringLiteral("ok") : QStringLiteral("over")};
    if (requestsDuring > 0)
        wakeups.status += QStringLiteral(" (a request came in the window)");
    rows.append(wakeups);
    rows.append(bench::Row{QStringLiteral("threads after first refresh"), QString::number(a.threads),
                           QString::number(b.threads), QStringLiteral("-"), QStringLiteral("-"),
                           QStringLiteral("info")});
    // Three accounts against one: the same app, each account with its login and history.
    const Measured &c = measured[accounts.name];
    rows.append(
        bench::ratioRow(QStringLiteral("three accounts: resident memory after first refreshes, VmRSS"), c.rss,
                        a.rss, kb, 1.10, QStringLiteral("<= 1.10x one account")));
    rows.append(
        bench::ratioRow(QStringLiteral("three accounts: resident memory after first refreshes, RssAnon"),
                        c.anon, a.anon, kb, 1.10, QStringLiteral("<= 1.10x one account")));
    bench::Row accountsWakeups{
        QStringLiteral("three accounts: idle wake-ups, all threads, %1 s").arg(options.idleSeconds),
        QString::number(c.switches),
        QString::number(a.switches),
        QStringLiteral("-"),
        QStringLiteral("0, as one account"),
        c.switches == 0 ? QStringLiteral("ok") : QStringLiteral("over")};
    if (requestsDuring > 0)
        accountsWakeups.status += QStringLiteral(" (a request came in the window)");
    rows.append(accountsWakeups);
    rows.append(bench::Row{QStringLiteral("three accounts: threads after first refreshes"),
                           QString::number(c.threads), QString::number(a.threads), QStringLiteral("-"),
                           QStringLiteral("-"), QStringLiteral("info")});

    std::printf("\n");
    bench::printTable(rows);
    if (!options.rowsPath.isEmpty() && !bench::appendRows(options.rowsPath, rows)) {
        note(QStringLiteral("cannot write ") + options.rowsPath);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Options options;
    options.app = QStringLiteral(METERLINE_BENCH_APP);
    options.baseline = QStringLiteral(METERLINE_BENCH_BASELINE);
    options.port = METERLINE_BENCH_PORT;
    for (const QString &arg : QCoreApplication::arguments().mid(1)) {
        const QString value = arg.section(QLatin1Char('='), 1);
        if (arg.startsWith(QLatin1String("--app=")))
            options.app = value;
        else if (arg.startsWith(QLatin1String("--baseline=")))
            options.baseline = value;
        else if (arg.startsWith(QLatin1String("--port=")))
            options.port = quint16(value.toUInt());
        else if (arg.startsWith(QLatin1String("--idle=")))
            options.idleSeconds = std::max(1, value.toInt());
        else if (arg.startsWith(QLatin1String("--rounds=")))
            options.rounds = std::max(1, value.toInt());
        else if (arg.startsWith(QLatin1String("--rows=")))
            options.rowsPath = value;
        else if (arg == QLatin1String("--keep"))
            options.keep = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(arg));
            return 2;
        }
    }
    if (options.app.isEmpty() || options.baseline.isEmpty() || options.port == 0) {
        std::fprintf(stderr,
                     "usage: %s --app=<exe> --baseline=<exe> --port=<n> [--idle=<s>] [--rounds=<n>] "
                     "[--rows=<file>] [--keep]\n",
                     argv[0]);
        return 2;
    }
    return run(options);
}
