// In-process figures with a full history: 2,880 readings (one a minute for 48 hours)
// in a readings.json in a temporary folder. Each figure is held against the cost of
// QJsonDocument::fromJson on the same bytes (what any reader of the file pays) or a
// frame's time, and printed as rows of the figures table.
//
//   meterline_bench [--rows=<file>] [Google Benchmark flags]
//   meterline_bench --print-table=<file>   prints the rows gathered in <file>
#include "Bars.h"
#include "BenchData.h"
#include "BenchRows.h"
#include "Calendar.h"
#include "DailyBudget.h"
#include "ReadingStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <time.h>
#include <vector>

using namespace meterline;

namespace {

using Steady = std::chrono::steady_clock;

using bench::historyReadings;
// 2026-04-15T10:00:00.25Z: a refresh lands a quarter of a second after the whole second.
const Instant benchNow = instantFromUnixSeconds(1776247200.25);
// The weekly window resets 2026-04-17T00:59:59.951713Z, so the budget day is the
// window's sixth and the readings before it make today's baseline.
const Instant weekResetsAt = instantFromUnixSeconds(1776387599.951713);
const double weekUtil = 92.5;
const double weeklyTarget = 90;

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
};
Fixture *fixture = nullptr;

// Microseconds of every call of each benchmark, over all of its runs (the repetitions
// are interleaved at random with the other benchmarks', so a change of the machine's
// load in the middle weighs on all figures alike): on the wall clock, and on this
// thread's CPU clock, which other load on a shared machine moves less.
struct Samples {
    std::vector<double> wall;
    std::vector<double> cpu;
};
std::map<std::string, Samples> samples;

double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

template <class Work> void timed(benchmark::State &state, const char *name, Work &&work)
{
    Samples &times = samples[name];
    for (auto _ : state) {
        const double cpuStart = threadCpuMicroseconds();
        const auto start = Steady::now();
        work();
        times.wall.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        times.cpu.push_back(threadCpuMicroseconds() - cpuStart);
    }
}

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// (a) What any reader of the file pays: the JSON parse alone, on the same bytes.
void fromJson(benchmark::State &state)
{
    timed(state, "fromJson", [] { benchmark::DoNotOptimize(QJsonDocument::fromJson(fixture->bytes)); });
}

// (b) The store's read: the file read and decoded into readings.
void storeAll(benchmark::State &state)
{
    const ReadingStore store(fixture->path);
    timed(state, "storeAll", [&] { benchmark::DoNotOptimize(store.all()); });
    if (store.all().size() != historyReadings)
        state.SkipWithError("the history did not decode");
}

// (c) One redraw of the status icon: today's bar from the stored readings, the way the
// icon composition computes it, and its picture.
void redraw(benchmark::State &state)
{
    const ReadingStore store(fixture->path);
    const Calendar calendar = Calendar::autoUpdating();
    std::int64_t fill = -1;
    timed(state, "redraw", [&] {
        const Instant weekStart = calendar.addingDays(-7, weekResetsAt);
        const Instant start = dayStart(weekResetsAt, benchNow, calendar);
        const double used = usedToday(store.all(), start, benchNow, weekUtil, weekStart, start == weekStart);
        const TodayBar bar = todayBar(weekUtil, weekResetsAt, used, benchNow, weeklyTarget, calendar);
        const QImage image = barImage(bar.fill, bar.level, bar.mark, QSizeF(24, 16), 6, false);
        benchmark::DoNotOptimize(image.constBits());
        fill = bar.fill;
    });
    if (fill < 0)
        state.SkipWithError("no bar was drawn");
}

// (e) One append at 2,880 readings: read, add, prune, encode, atomic replace. Each
// append comes a minute after the newest reading and drops the oldest, so the file
// stays at 2,880 readings from one iteration to the next.
void storeAppend(benchmark::State &state)
{
    const QString path = fixture->dir.filePath(QStringLiteral("append/readings.json"));
    QFile::remove(path);
    const ReadingStore store(path);
    Instant newest = benchNow;
    store.append(Reading{newest, 20}, newest); // makes the folder
    if (!bench::writeReadingsFile(path, bench::fullHistory(newest), nullptr)) {
        state.SkipWithError("cannot write the history");
        return;
    }
    timed(state, "storeAppend", [&] {
        newest += Seconds(60);
        store.append(Reading{newest, 42.5}, newest + Seconds(0.25));
    });
    if (store.all().size() != historyReadings)
        state.SkipWithError("the append did not keep 2,880 readings");
}

BENCHMARK(fromJson)->Unit(benchmark::kMicrosecond)->MinTime(0.1);
BENCHMARK(storeAll)->Unit(benchmark::kMicrosecond)->MinTime(0.1);
BENCHMARK(redraw)->Unit(benchmark::kMicrosecond)->MinTime(0.1);
BENCHMARK(storeAppend)->Unit(benchmark::kMicrosecond)->MinTime(0.1);

QList<bench::Row> rows()
{
    const QString us = QStringLiteral("µs");
    const double json = median(samples["fromJson"].cpu);
    const double all = median(samples["storeAll"].cpu);

    QList<bench::Row> out;
    out.append(
        bench::infoRow(QStringLiteral("JSON parse alone (fromJson), 2,880 readings, CPU median"), json, us));
    out.append(bench::ratioRow(QStringLiteral("store read + decode (all), CPU median"), all, json, us,
                               INFINITY, QStringLiteral("-")));
    out.last().status = QStringLiteral("info");
    const double redrawCpu = median(samples["redraw"].cpu);
    out.append(bench::ratioRow(QStringLiteral("redraw: icon composition with file read, CPU median"),
                               redrawCpu, json, us, 2.0, QStringLiteral("<= 2x fromJson")));
    out.append(bench::ratioRow(QStringLiteral("redraw, CPU median, against 1 ms"), redrawCpu, 1000, us, 0.5,
                               QStringLiteral("<= 0.5x (well under 1 ms)")));
    out.append(bench::infoRow(QStringLiteral("append at 2,880 readings, wall median"),
                              median(samples["storeAppend"].wall), us));
    out.append(bench::infoRow(QStringLiteral("append at 2,880 readings, wall max"),
                              maximum(samples["storeAppend"].wall), us));
    out.append(bench::infoRow(QStringLiteral("append at 2,880 readings, CPU median"),
                              median(samples["storeAppend"].cpu), us));
    return out;
}

int printTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    QList<bench::Row> table;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (f.size() == 6)
            table.append(bench::Row{f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    bench::printTable(table);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QString rowsPath;
    // Defaults that the command line may override (a later flag wins).
    char repetitions[] = "--benchmark_repetitions=7";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char *> rest{argv[0], repetitions, interleaving, aggregates};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--print-table=")))
            return printTable(arg.section(QLatin1Char('='), 1));
        if (arg.startsWith(QLatin1String("--rows=")))
            rowsPath = arg.section(QLatin1Char('='), 1);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    QCoreApplication app(restCount, rest.data());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;

    Fixture data;
    if (!data.dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    data.path = data.dir.filePath(QStringLiteral("readings.json"));
    if (!bench::writeReadingsFile(data.path, bench::fullHistory(benchNow), &data.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(data.path));
        return 1;
    }
    fixture = &data;
    std::printf("history: %d readings, %lld bytes\n", historyReadings,
                static_cast<long long>(data.bytes.size()));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const QList<bench::Row> table = rows();
    std::printf("\n");
    bench::printTable(table);
    if (!rowsPath.isEmpty() && !bench::appendRows(rowsPath, table)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(rowsPath));
        return 1;
    }
    return 0;
}
