// Figures of `meterline status`, against a bare QCoreApplication program that prints a
// file (baseline_print):
//   - exec to exit of a one-shot `status` (fresh numbers: no request), median of rounds;
//   - `status --follow` idle for --idle seconds: its wake-ups (context switches of all
//     threads, sampled every 100 ms) outside the minute boundaries it announces
//     (METERLINE_STATUS_TRACE), and its RssAnon next to the baseline's waiting idle.
//   - exec to exit of `statusline` over a typical input from Claude Code (numbers that the
//     state already holds, so no write), against the same program reading that input and
//     printing a line, median of rounds.
// No provider is needed: the state is fresh and a tray app is said to run (its instance
// lock is held by this program), so neither run may ask.
//
//   meterline_bench_status --app=<exe> --baseline=<exe> [--idle=<s>] [--rounds=<n>] [--rows=<file>]
#include "BenchData.h"
#include "BenchRows.h"
#include "StateFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace meterline;

namespace {

// Each line is flushed at once, since stdio buffers in blocks when stdout is a pipe or file and
// progress would otherwise show late.
void note(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Adds up the voluntary and involuntary switches of the threads alive at this moment. The kernel's
// counters run from each thread's start, so one result means little; the sampling loop in main
// works with the difference between two of them.
qint64 switchesOf(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        // A thread may end between the listing and the open; it is then left out.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

// Reads the figure in kB from a line such as "RssAnon:   5120 kB": the 8 characters of the label
// are cut, and the first word after trimming gives 5120. NaN means that the process has gone or
// its status has no such line.
double rssAnon(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return NAN;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toDouble();
    }
    return NAN;
}

// With `input`, written to its standard input, which is then closed.
double execToExitMs(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                    const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return NAN;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QString app = QStringLiteral(METERLINE_BENCH_STATUS_APP);
    QString baseline = QStringLiteral(METERLINE_BENCH_STATUS_BASELINE);
    QString rowsPath;
    int idle = 60;
    int rounds = 21;
    for (const QString &arg : QCoreApplication::arguments().mid(1)) {
        const QString value = arg.section(QLatin1Char('='), 1);
        if (arg.startsWith(QLatin1String("--app=")))
            app = value;
        else if (arg.startsWith(QLatin1String("--baseline=")))
            baseline = value;
        else if (arg.startsWith(QLatin1String("--idle=")))
            idle = std::max(1, value.toInt());
        else if (arg.startsWith(QLatin1String("--rounds=")))
            rounds = std::max(1, value.toInt());
        else if (arg.startsWith(QLatin1String("--rows=")))
            rowsPath = value;
        else {
            std::fprintf(
                stderr,
                "usage: %s --app=<exe> --baseline=<exe> [--idle=<s>] [--rounds=<n>] [--rows=<file>]\n",
                argv[0]);
            return 2;
        }
    }
    if (app.isEmpty() || baseline.isEmpty())
        return 2;

    QTemporaryDir root;
    const QString home = root.path();
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QDir().mkpath(home + QStringLiteral("/data/Meterline"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The tray app "runs": its instance lock is held here.
    QLockFile instance(home + QStringLiteral("/runtime/meterline.lock"));
    if (!instance.tryLock(0)) {
        note(QStringLiteral("cannot take the instance lock"));
        return 1;
    }
    const Instant now = bench::wallNow();
    const ClientMemory memory{UsageState{UsageSnapshot{UsageWindow{53.2, now + Seconds(3 * 86400)},
                                                       UsageWindow{75, now + Seconds(7620)},
                                                       {}},
                                         now, std::nullopt, Plan::pro},
                              now};
    const QString statePath = home + QStringLiteral("/state/Meterline/state.json");
    if (!writeStateFile(statePath, memory) ||
        !bench::writeReadingsFile(home + QStringLiteral("/data/Meterline/readings.json"),
                                  bench::fullHistory(now))) {
        note(QStringLiteral("cannot write the state"));
        return 1;
    }

    // Exec to exit, alternating, after one uncounted run of each.
    std::vector<double> appMs;
    std::vector<double> baseMs;
    for (int round = -1; round < rounds; ++round) {
        const double a = execToExitMs(app, {QStringLiteral("status")}, env);
        const double b = execToExitMs(baseline, {statePath}, env);
        if (std::isnan(a) || std::isnan(b)) {
            note(QStringLiteral("a run failed"));
            return 1;
        }
        if (round >= 0) {
            appMs.push_back(a);
            baseMs.push_back(b);
        }
    }
    note(QStringLiteral("exec to exit, median ms: status %1, baseline %2")
             .arg(bench::median(appMs))
             .arg(bench::median(baseMs)));

    // statusline, over what Claude Code hands it mid-session: the numbers it last
    // recorded, unchanged (one uncounted run records them first).
    const QByteArray input =
        QStringLiteral(
            R"({"session_id":"bench","cwd":"%1","version":"2.1.290","model":{"id":"claude-x","display_name":"Fable"},)"
            R"("workspace":{"current_dir":"%1","project_dir":"%1"},"cost":{"total_cost_usd":0.42},)"
            R"("rate_limits":{"five_hour":{"used_percentage":75.4,"resets_at":%2},)"
            R"("seven_day":{"used_percentage":52.5,"resets_at":%3}}})"
            "\n")
            .arg(home)
            .arg(qint64(unixSeconds(now)) + 7620)
            .arg(qint64(unixSeconds(now)) + 3 * 86400)
            .toUtf8();
    std::vector<double> lineMs;
    std::vector<double> lineBaseMs;
    for (int round = -1; round < rounds; ++round) {
        const double a = execToExitMs(app, {QStringLiteral("statusline")}, env, input);
        const double b = execToExitMs(baseline, {QStringLiteral("-")}, env, input);
        if (std::isnan(a) || std::isnan(b)) {
            note(QStringLiteral("a statusline run failed"));
            return 1;
        }
        if (round >= 0) {
            lineMs.push_back(a);
            lineBaseMs.push_back(b);
        }
    }
    note(QStringLiteral("statusline exec to exit, median ms: statusline %1, baseline %2")
             .arg(bench::median(lineMs))
             .arg(bench::median(lineBaseMs)));

    // --follow idle.
    QProcessEnvironment traced = env;
    traced.insert(QStringLiteral("METERLINE_STATUS_TRACE"), QStringLiteral("1"));
    QProcess follower;
    follower.setProcessEnvironment(traced);
    follower.setStandardOutputFile(root.filePath(QStringLiteral("follow.out")));
    follower.setStandardErrorFile(root.filePath(QStringLiteral("follow.err")));
    follower.start(app, {QStringLiteral("status"), QStringLiteral("--follow"), QStringLiteral("--format"),
                         QStringLiteral("{five_hour_resets} {status}")});
    QProcess waiting;
    waiting.setProcessEnvironment(env);
    waiting.setStandardOutputFile(QProcess::nullDevice());
    waiting.start(baseline, {statePath, QStringLiteral("--wait")});
    if (!follower.waitForStarted() || !waiting.waitForStarted()) {
        note(QStringLiteral("cannot start the idle runs"));
        return 1;
    }
    QThread::sleep(2);
    const double appAnon = rssAnon(follower.processId());
    const double baseAnon = rssAnon(waiting.processId());
    std::vector<std::pair<double, qint64>> increases; // (unix seconds, switches)
    qint64 last = switchesOf(follower.processId());
    const double start = unixSeconds(bench::wallNow());
    while (unixSeconds(bench::wallNow()) - start < idle) {
        QThread::msleep(100);
        const qint64 switches = switchesOf(follower.processId());
        if (switches != last)
            increases.emplace_back(unixSeconds(bench::wallNow()), switches - last);
        last = switches;
    }
    follower.kill();
    waiting.kill();
    follower.waitForFinished();
    waiting.waitForFinished();

    std::vector<double> announced;
    QFile trace(root.filePath(QStringLiteral("follow.err")));
    if (trace.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : trace.readAll().split('\n')) {
            if (line.startsWith("meterline: next wake at "))
                announced.push_back(line.mid(24).toDouble());
        }
    }
    int boundaries = 0;
    for (const double at : announced)
        boundaries += at >= start && at <= start + idle;
    qint64 outside = 0;
    for (const auto &[at, count] : increases) {
        const bool near = std::any_of(announced.begin(), announced.end(),
                                      [at = at](double a) { return at >= a - 0.3 && at <= a + 1.0; });
        if (!near)
            outside += count;
    }
    note(QStringLiteral("follow: %1 announced boundaries in the window, %2 sampled wake-ups, %3 outside")
             .arg(boundaries)
             .arg(increases.size())
             .arg(outside));

    QList<bench::Row> rows;
    rows.append(bench::ratioRow(QStringLiteral("status, exec to exit, median of %1").arg(rounds),
                                bench::median(appMs), bench::median(baseMs), QStringLiteral("ms"), 1.5,
                                QStringLiteral("<= 1.5x a QCoreApplication printing a file")));
    rows.append(
        bench::ratioRow(QStringLiteral("statusline, exec to exit, median of %1").arg(rounds),
                        bench::median(lineMs), bench::median(lineBaseMs), QStringLiteral("ms"), 1.3,
                        QStringLiteral("<= 1.3x a QCoreApplication reading the input, printing a line")));
    rows.append(bench::Row{
        QStringLiteral("status --follow idle %1 s: wake-ups outside announced boundaries").arg(idle),
        QString::number(outside), QStringLiteral("%1 boundaries").arg(boundaries), QStringLiteral("-"),
        QStringLiteral("0"), outside == 0 ? QStringLiteral("ok") : QStringLiteral("over")});
    rows.append(bench::ratioRow(QStringLiteral("status --follow idle, RssAnon"), appAnon, baseAnon,
                                QStringLiteral("kB"), 1.10,
                                QStringLiteral("<= 1.10x a waiting QCoreApplication")));
    bench::printTable(rows);
    if (!rowsPath.isEmpty() && !bench::appendRows(rowsPath, rows))
        return 1;
    return 0;
}
