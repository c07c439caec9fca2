// In-process figures with a full history: 2,880 readings (one a minute for 48 hours)
// in a readings.json in a temporary folder. Each figure is held against the cost of
// QJsonDocument::fromJson on the same bytes (what any reader of the file pays) or a
// frame's time, and printed as rows of the figures table.
//
//   meterline_bench [--rows=<file>] [Google Benchmark flags]
//   meterline_bench --print-table=<file>   prints the rows gathered in <file>
//   meterline_bench --soak=<cycles> [--rows=<file>]
//                                          runs the soak (the real controller and client
//                                          against a chaotic provider) in this process alone
//   meterline_bench --refresh-cost=<n> [--rows=<file>]
//                                          the process CPU time of a refresh: the app's
//                                          refresh path and a bare Qt GET followed by a
//                                          synced replace of a file of the history's size,
//                                          each in a fresh process making <n> refreshes
//   meterline_bench --plain-menu-cold=<n>  prints the microseconds of the first build of a
//                                          plain QMenu of n rows in a fresh process
//   meterline_bench --history-idle=<s>     how long the history window's memory figure
//                                          waits after closing it (default 60)
//   meterline_bench --history-memory=<s>   in a fresh process: the memory before the history
//                                          window opened and <s> seconds after it closed
#include "Bars.h"
#include "BenchData.h"
#include "BenchRows.h"
#include "Calendar.h"
#include "DailyBudget.h"
#include "ReadingStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>

#if METERLINE_BENCH_WITH_APP
#include "Accounts.h"
#include "App.h"
#include "ControllerRig.h"
#include "FileCredentialSource.h"
#include "HttpTransport.h"
#include "Settings.h"
#include "SharedRefresh.h"
#include "Soak.h"
#include "TlsTestServer.h"
#include "UsageClient.h"
#include "platform/linux/AllocatorTunables.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#else
#include <QGuiApplication>
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace meterline;

namespace {

using Steady = std::chrono::steady_clock;

using bench::historyReadings;
using bench::statusKilobytes;
// 2026-04-15T10:00:00.25Z: a refresh lands a quarter of a second after the whole second.
const Instant benchNow = instantFromUnixSeconds(1776247200.25);
// The weekly window resets 2026-04-17T00:59:59.951713Z, so the budget day is the
// window's sixth and the readings before it make today's baseline.
const Instant weekResetsAt = instantFromUnixSeconds(1776387599.951713);
const double weekUtil = 61;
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

double maximum(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// What any reader of the file pays: the JSON parse alone, on the same bytes.
void fromJson(benchmark::State &state)
{
    timed(state, "fromJson", [] { benchmark::DoNotOptimize(QJsonDocument::fromJson(fixture->bytes)); });
}

// The store's read: the file read and decoded into readings.
void storeAll(benchmark::State &state)
{
    const ReadingStore store(fixture->path);
    timed(state, "storeAll", [&] { benchmark::DoNotOptimize(store.all()); });
    if (store.all().size() != historyReadings)
        state.SkipWithError("the history did not decode");
}

#if METERLINE_BENCH_WITH_APP

// A Pro user two minutes after a refresh: both windows live, the five-hour one below
// the level at which the icon switches to it, so the icon shows today's budget bar.
UsageState benchState()
{
    const UsageSnapshot snapshot{.week = UsageWindow{weekUtil, weekResetsAt},
                                 .fiveHour = UsageWindow{33, benchNow + Seconds(2 * 3600 + 7 * 60)}};
    return UsageState{.snapshot = snapshot, .fetchedAt = benchNow - Seconds(120), .plan = Plan::pro};
}

// A Pro user whose weekly use moved by a point: the icon's bar and tooltip change.
UsageState movedState()
{
    UsageState state = benchState();
    state.snapshot->week->utilization += 1;
    return state;
}

struct AppFixture {
    std::unique_ptr<test::ControllerRig> rig;           // the app's own parts, fakes only at its seams
    std::unique_ptr<test::ControllerRig> threeAccounts; // the same with three accounts
    double coldHistoryMs = NAN;                         // the first opening of the history window
    std::vector<double> warmHistoryMs;                  // later ones
    double historyIdleSeconds = 60;
    double memoryBefore[2] = {NAN, NAN}; // VmRSS, RssAnon in kB, before it opened
    double memoryAfter[2] = {NAN, NAN};  // and the idle time after it was closed
    double coldMenuMicroseconds = NAN;
    double coldPlainMenuMicroseconds = NAN; // the toolkit's own first menu, for comparison
};
AppFixture *appFixture = nullptr;

// The controller as the app builds it, over the full history, at the bench's instant,
// with the user's calendar and locale and the login item on. Its first refresh never
// answers: the state is set directly.
std::unique_ptr<test::ControllerRig> makeRig()
{
    auto rig = std::make_unique<test::ControllerRig>(test::RigOptions{.start = benchNow,
                                                                      .readingsPath = fixture->path,
                                                                      .calendar = Calendar::autoUpdating(),
                                                                      .formats = DateFormats(),
                                                                      .withWake = false,
                                                                      .login = LoginItemStatus::enabled});
    rig->controller->redraw(benchState(), benchNow);
    return rig;
}

// The controller as above showing three accounts: the default one and two more Claude
// Code folders in the settings' "accounts" key, each with a full history of its own and
// numbers of its own, lower than the default one's, so that the icon draws the default
// account. Their files lie in the fixture's folder.
std::unique_ptr<test::ControllerRig> makeThreeAccountRig()
{
    const QString home = fixture->dir.filePath(QStringLiteral("accounts"));
    const QStringList folders{home + QStringLiteral("/.claude-work"),
                              home + QStringLiteral("/.claude-personal")};
    for (const QString &folder : folders)
        QDir().mkpath(folder);
    // The accounts' paths follow the environment, as in the app: a home of their own for
    // as long as the slots are made.
    struct Environment {
        QByteArray name;
        QByteArray before;
        bool was;
    };
    std::vector<Environment> saved;
    for (const auto &[name, value] :
         {std::pair{"HOME", home}, std::pair{"XDG_DATA_HOME", home + "/data"},
          std::pair{"XDG_STATE_HOME", home + "/state"}, std::pair{"CLAUDE_CONFIG_DIR", QString()}}) {
        saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    const auto restore = qScopeGuard([&saved] {
        for (const Environment &variable : saved) {
            if (variable.was)
                qputenv(variable.name.constData(), variable.before);
            else
                qunsetenv(variable.name.constData());
        }
    });
    // Kept by the controller's maker of clients, which outlives this function.
    auto clients = std::make_shared<std::vector<fakes::Client *>>();
    const std::vector<Account> accounts = accountsFor(claudeConfigFolder(), folders, false, home);
    for (std::size_t i = 1; i < accounts.size(); ++i) {
        const QString path = accounts[i].readingsPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(fixture->bytes) != fixture->bytes.size())
            return nullptr;
    }
    auto rig = std::make_unique<test::ControllerRig>(
        test::RigOptions{.start = benchNow,
                         .readingsPath = fixture->path,
                         .calendar = Calendar::autoUpdating(),
                         .formats = DateFormats(),
                         .withWake = false,
                         .login = LoginItemStatus::enabled,
                         .makeAccountClient = [clients](const Account &) -> std::unique_ptr<UsageRefresher> {
                             auto client = std::make_unique<fakes::Client>();
                             clients->push_back(client.get());
                             return client;
                         }});
    setAccountFolders(*rig->settings, folders);
    rig->controller->syncAccounts();
    if (rig->controller->accountCount() != 3 || clients->size() != 2)
        return nullptr;
    for (std::size_t i = 0; i < clients->size(); ++i) {
        UsageState state = benchState();
        state.snapshot->week->utilization = 40 + 10 * double(i);
        state.snapshot->fiveHour->utilization = 20;
        (*clients)[i]->answer(0, state);
    }
    const bool landed = test::waitFor(
        [&] {
            return rig->controller->account(1).state.snapshot && rig->controller->account(2).state.snapshot;
        },
        5000);
    if (!landed)
        return nullptr;
    rig->controller->redraw(benchState(), benchNow);
    return rig;
}

// What one opening of the menu costs: the controller's rebuild on aboutToShow (the
// icon redrawn, the rows composed, today's bar read from the file again, the QMenu
// and its submenus filled with actions and bar icons), and the menu's size, which
// lays every row out as showing it would.
void openMenu(StatusController &controller)
{
    // The rows of the previous opening go when the event loop runs, as in the app.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Q_EMIT controller.menu().aboutToShow();
    benchmark::DoNotOptimize(controller.menu().sizeHint());
}

// Times `controller`'s redraw as `name`, two answers taking turns; false, with the
// benchmark's error set, when the two did not draw two pictures of today's bar.
bool timedRedraw(benchmark::State &state, StatusController &controller, const char *name)
{
    const UsageState answers[] = {benchState(), movedState()};
    std::size_t turn = 0;
    bool allToday = true;
    timed(state, name, [&] {
        controller.redraw(answers[turn++ % 2], benchNow);
        allToday = allToday && !controller.icon().noData && controller.icon().bar == IconBar::today;
    });
    controller.redraw(answers[0], benchNow);
    const BarPicture first = controller.icon().picture;
    controller.redraw(answers[1], benchNow);
    if (controller.icon().picture == first) {
        state.SkipWithError("the two answers drew the same picture");
        return false;
    }
    if (!allToday) {
        state.SkipWithError("the icon did not show today's bar");
        return false;
    }
    return true;
}

// One redraw as the controller does it for a new answer: the settings read, the icon
// composed (today's bar from the readings file through the daily-budget functions,
// with the app's default settings), the tray icon drawn from it and handed to the tray
// with its tooltip. Two answers take turns, so the picture changes every time.
void redraw(benchmark::State &state)
{
    StatusController &controller = *appFixture->rig->controller;
    timedRedraw(state, controller, "redraw");
    controller.redraw(benchState(), benchNow); // as the other figures expect it
}

// The same redraw with three accounts: every account's icon composed (each one's bar
// from its own readings file), the one closest to its wall drawn.
void redrawThreeAccounts(benchmark::State &state)
{
    if (!appFixture->threeAccounts) {
        state.SkipWithError("the three accounts did not come up");
        return;
    }
    timedRedraw(state, *appFixture->threeAccounts->controller, "redrawThreeAccounts");
}

// The controller's whole redraw of an unchanged state: the settings read and the
// composition above; the tray is given the icon and tooltip only when they change,
// which here they do not.
void controllerRedraw(benchmark::State &state)
{
    StatusController &controller = *appFixture->rig->controller;
    const UsageState usage = benchState();
    timed(state, "controllerRedraw", [&] { controller.redraw(usage, benchNow); });
}

// One menu build.
void menuBuild(benchmark::State &state)
{
    StatusController &controller = *appFixture->rig->controller;
    timed(state, "menuBuild", [&] { openMenu(controller); });
    if (controller.menu().actions().isEmpty())
        state.SkipWithError("the menu has no rows");
}

// The history chart of the full history drawn at 800 by 400 points, two pixels per point.
void historyChart(benchmark::State &state)
{
    HistoryChartModel model = appFixture->rig->controller->historyView(benchNow).chart;
    model.size = QSizeF(800, 400);
    model.ratio = 2;
    QImage image(1600, 800, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    timed(state, "historyChart", [&] {
        QPainter painter(&image);
        paintHistoryChart(painter, model);
    });
    if (chartReadings(model).size() < historyReadings)
        state.SkipWithError("the chart does not hold the full history");
}

// From the menu's "History…" chosen to the chart's first paint; the window is closed
// (and deleted) again before returning.
double historyToFirstPaint(StatusController &controller)
{
    openMenu(controller);
    QAction *row = nullptr;
    for (QAction *action : controller.menu().actions()) {
        if (action->text() == QStringLiteral("History…"))
            row = action;
    }
    if (!row)
        return NAN;
    const auto start = Steady::now();
    row->trigger();
    HistoryWindow *window = controller.historyWindow();
    while (window && window->chart().paintCount() == 0 && Steady::now() - start < std::chrono::seconds(5))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    const bool painted = window && window->chart().paintCount() > 0;
    if (window)
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return painted ? ms : NAN;
}

void spin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

BENCHMARK(controllerRedraw)->Unit(benchmark::kMicrosecond)->MinTime(0.1);
BENCHMARK(redrawThreeAccounts)->Unit(benchmark::kMicrosecond)->MinTime(0.1);
BENCHMARK(historyChart)->Unit(benchmark::kMicrosecond)->MinTime(0.1);
BENCHMARK(menuBuild)->Unit(benchmark::kMicrosecond)->Iterations(40);

#else

// One redraw's picture without the app: today's bar from the stored readings, the
// way the icon composition computes it, and its picture.
void redraw(benchmark::State &state)
{
    const ReadingStore store(fixture->path);
    const Calendar calendar = Calendar::autoUpdating();
    std::int64_t fill = -1;
    timed(state, "redraw", [&] {
        const TodayBar bar =
            todayFor(UsageWindow{weekUtil, weekResetsAt}, store.all(), benchNow, weeklyTarget, calendar)
                .value_or(TodayBar{});
        const QImage image = barImage(bar.fill, bar.level, bar.mark, QSizeF(24, 16), 6, false);
        benchmark::DoNotOptimize(image.constBits());
        fill = bar.fill;
    });
    if (fill < 0)
        state.SkipWithError("no bar was drawn");
}

#endif

// One append at 2,880 readings: read, add, prune, encode, atomic replace. Each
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
        newest += timing::requestSpacing;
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
    const double json = bench::median(samples["fromJson"].cpu);
    const double all = bench::median(samples["storeAll"].cpu);

    QList<bench::Row> out;
    out.append(
        bench::infoRow(QStringLiteral("JSON parse alone (fromJson), 2,880 readings, CPU median"), json, us));
    out.append(bench::ratioRow(QStringLiteral("store read + decode (all), CPU median"), all, json, us,
                               INFINITY, QStringLiteral("-")));
    out.last().status = QStringLiteral("info");
    const double redrawCpu = bench::median(samples["redraw"].cpu);
    out.append(bench::ratioRow(QStringLiteral("redraw: icon composition with file read, CPU median"),
                               redrawCpu, json, us, 2.0, QStringLiteral("<= 2x fromJson")));
    out.append(bench::ratioRow(QStringLiteral("redraw, CPU median, against 1 ms"), redrawCpu, 1000, us, 0.5,
                               QStringLiteral("<= 0.5x (well under 1 ms)")));
#if METERLINE_BENCH_WITH_APP
    out.append(bench::ratioRow(QStringLiteral("redraw, three accounts, CPU median, against 1 ms"),
                               bench::median(samples["redrawThreeAccounts"].cpu), 1000, us, 0.5,
                               QStringLiteral("<= 0.5x (well under 1 ms)")));
    out.append(bench::ratioRow(QStringLiteral("controller redraw, unchanged state, CPU median"),
                               bench::median(samples["controllerRedraw"].cpu), json, us, INFINITY,
                               QStringLiteral("-")));
    out.last().status = QStringLiteral("info");
    const QString ms = QStringLiteral("ms");
    const Samples &menu = samples["menuBuild"];
    out.append(bench::ratioRow(QStringLiteral("menu build, wall median"), bench::median(menu.wall) / 1000, 16,
                               ms, 1.0, QStringLiteral("< 16 ms (one frame)")));
    out.append(bench::ratioRow(QStringLiteral("menu build, wall max of %1").arg(menu.wall.size()),
                               maximum(menu.wall) / 1000, 16, ms, 1.0,
                               QStringLiteral("< 16 ms (one frame)")));
    out.append(bench::ratioRow(QStringLiteral("menu build, CPU median"), bench::median(menu.cpu) / 1000, 16,
                               ms, 1.0, QStringLiteral("< 16 ms (one frame)")));
    out.append(bench::ratioRow(QStringLiteral("menu build, CPU max"), maximum(menu.cpu) / 1000, 16, ms, 1.0,
                               QStringLiteral("< 16 ms (one frame)")));
    // The first opening also pays for the toolkit's first menu (style, fonts): shown
    // next to a plain QMenu of as many rows built first in a fresh process.
    out.append(bench::ratioRow(QStringLiteral("menu build, first opening (cold), vs a plain first QMenu"),
                               appFixture->coldMenuMicroseconds / 1000,
                               appFixture->coldPlainMenuMicroseconds / 1000, ms, INFINITY,
                               QStringLiteral("-")));
    out.last().status = QStringLiteral("info");
    out.append(bench::ratioRow(QStringLiteral("history chart, 2,880 readings, 800x400 @2x, wall median"),
                               bench::median(samples["historyChart"].wall) / 1000, 5, ms, 1.0,
                               QStringLiteral("< 5 ms")));
    out.append(bench::ratioRow(QStringLiteral("history chart, 2,880 readings, 800x400 @2x, CPU median"),
                               bench::median(samples["historyChart"].cpu) / 1000, 5, ms, 1.0,
                               QStringLiteral("< 5 ms")));
    // On a machine shared with other work the medians carry its load; the best run shows
    // the drawing's own cost.
    const std::vector<double> &chartCpu = samples["historyChart"].cpu;
    out.append(
        bench::ratioRow(QStringLiteral("history chart, 2,880 readings, 800x400 @2x, CPU best"),
                        chartCpu.empty() ? NAN : *std::min_element(chartCpu.begin(), chartCpu.end()) / 1000,
                        5, ms, 1.0, QStringLiteral("< 5 ms")));
    // In-process and offscreen: the row's action to the chart's first paint, without the
    // tray host's D-Bus round trip.
    out.append(bench::ratioRow(QStringLiteral("\"History…\" to first paint, first opening (offscreen)"),
                               appFixture->coldHistoryMs, 50, ms, 1.0, QStringLiteral("< 50 ms")));
    out.append(bench::ratioRow(QStringLiteral("\"History…\" to first paint, median of %1 later openings")
                                   .arg(appFixture->warmHistoryMs.size()),
                               bench::median(appFixture->warmHistoryMs), 50, ms, 1.0,
                               QStringLiteral("< 50 ms")));
    const QString kB = QStringLiteral("kB");
    const QString after = QStringLiteral(" %1 s after the history window closed, vs before it opened")
                              .arg(appFixture->historyIdleSeconds);
    out.append(bench::ratioRow(QStringLiteral("VmRSS") + after, appFixture->memoryAfter[0],
                               appFixture->memoryBefore[0], kB, 1.10, QStringLiteral("<= 1.10x")));
    out.append(bench::ratioRow(QStringLiteral("RssAnon") + after, appFixture->memoryAfter[1],
                               appFixture->memoryBefore[1], kB, 1.10, QStringLiteral("<= 1.10x")));
#endif
    out.append(bench::infoRow(QStringLiteral("append at 2,880 readings, wall median"),
                              bench::median(samples["storeAppend"].wall), us));
    out.append(bench::infoRow(QStringLiteral("append at 2,880 readings, wall max"),
                              maximum(samples["storeAppend"].wall), us));
    out.append(bench::infoRow(QStringLiteral("append at 2,880 readings, CPU median"),
                              bench::median(samples["storeAppend"].cpu), us));
    return out;
}

#if METERLINE_BENCH_WITH_APP
// In a fresh process: the first build of a plain menu of `rows` text rows, laid out.
int plainMenuCold(int rows)
{
    const auto start = Steady::now();
    QMenu menu;
    for (int i = 0; i < rows; ++i)
        menu.addAction(QStringLiteral("Row %1  42%  · resets in 2h 7m").arg(i));
    benchmark::DoNotOptimize(menu.sizeHint());
    std::printf("%.0f\n", std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    return 0;
}

// In a fresh process, as the app stands after its menu has opened once: the memory
// before the history window opens, and `idleSeconds` after it was closed. Prints
// "VmRSS RssAnon VmRSS RssAnon" in kB.
int historyMemory(int idleSeconds)
{
    const std::unique_ptr<test::ControllerRig> rig = makeRig();
    openMenu(*rig->controller);
    spin(2000);
    const double rssBefore = statusKilobytes(0, "VmRSS");
    const double anonBefore = statusKilobytes(0, "RssAnon");
    if (!std::isfinite(historyToFirstPaint(*rig->controller)))
        return 1;
    spin(idleSeconds * 1000);
    std::printf("%.0f %.0f %.0f %.0f\n", rssBefore, anonBefore, statusKilobytes(0, "VmRSS"),
                statusKilobytes(0, "RssAnon"));
    return 0;
}

void measureHistoryMemory(AppFixture &app)
{
    QProcess self;
    self.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--history-memory=%1").arg(app.historyIdleSeconds)});
    if (!self.waitForFinished(static_cast<int>(app.historyIdleSeconds * 1000) + 60000) ||
        self.exitCode() != 0)
        return;
    const QList<QByteArray> f = self.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (f.size() != 4)
        return;
    app.memoryBefore[0] = f[0].toDouble();
    app.memoryBefore[1] = f[1].toDouble();
    app.memoryAfter[0] = f[2].toDouble();
    app.memoryAfter[1] = f[3].toDouble();
}

double coldPlainMenu(int rows)
{
    QProcess self;
    self.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--plain-menu-cold=%1").arg(rows)});
    if (!self.waitForFinished(30000) || self.exitCode() != 0)
        return NAN;
    bool ok = false;
    const double microseconds = self.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? microseconds : NAN;
}
#endif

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

#if METERLINE_BENCH_WITH_APP
// The soak's memory samples: how many before each point, how many cycles apart, and the
// real time each waits for the last request to wind down.
constexpr int memorySamples = 10;
constexpr int memorySampleSpacing = 10;
constexpr int memorySettleMs = 20;

// Memory samples taken near the end of a stretch of the soak.
struct MemorySamples {
    std::vector<double> rss;
    std::vector<double> anon;
};

// One sample: once the cycle's last request has wound down (its HTTP thread ended, its
// objects deleted). The memory as the app holds it: nothing is handed back first.
void sampleMemory(MemorySamples &samples)
{
    test::waitFor([] { return false; }, memorySettleMs);
    samples.rss.push_back(statusKilobytes(0, "VmRSS"));
    samples.anon.push_back(statusKilobytes(0, "RssAnon"));
}

// The soak's figures: memory after the whole run against after a tenth of it, and the
// CPU time of a refresh that fetched (answer decoded, reading appended, icon redrawn).
// Process CPU time: the TLS server's side of each request, in this process too, counts.
// Each memory figure is the median of samples over the last cycles before its point: a
// single sample would also catch whatever that one cycle still held (the history is
// longer or shorter after a spell of failures, a connection may be mid-teardown), which
// moves it by several per cent either way.
int soak(int cycles, const QString &rowsPath)
{
    test::Soak run({.seed = 17, .timeouts = 2, .expectedCycles = cycles});
    std::vector<double> fetchCpu;
    MemorySamples early;
    MemorySamples late;
    const int tenth = cycles / 10;
    const auto samplingBefore = [](int i, int point) {
        return i <= point && point - i < memorySamples * memorySampleSpacing &&
               (point - i) % memorySampleSpacing == 0;
    };
    Steady::time_point start = Steady::now();
    for (int i = 1; i <= cycles; ++i) {
        timespec before{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        const QString broken = run.cycle();
        timespec after{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        if (!broken.isEmpty()) {
            std::fprintf(stderr, "soak: %s\n", qPrintable(broken));
            return 1;
        }
        if (run.lastCycleFetched())
            fetchCpu.push_back((after.tv_sec - before.tv_sec) * 1e6 + (after.tv_nsec - before.tv_nsec) / 1e3);
        if (samplingBefore(i, tenth))
            sampleMemory(early);
        if (samplingBefore(i, cycles))
            sampleMemory(late);
    }
    const QString history = run.checkHistory();
    if (!history.isEmpty()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(history));
        return 1;
    }
    std::printf("soak: %d cycles, %d requests, %zu fetched, %.0f s\n", run.cycles(), run.requests(),
                fetchCpu.size(), std::chrono::duration<double>(Steady::now() - start).count());
    const QString kb = QStringLiteral("kB");
    const QString label =
        QStringLiteral("soak: %1 after %L2 cycles vs after %L3 (median of %4 samples each)");
    QList<bench::Row> out;
    out.append(bench::ratioRow(label.arg(QStringLiteral("RSS")).arg(cycles).arg(tenth).arg(memorySamples),
                               bench::median(late.rss), bench::median(early.rss), kb, 1.02,
                               QStringLiteral("<= 1.02x")));
    out.append(bench::ratioRow(label.arg(QStringLiteral("RssAnon")).arg(cycles).arg(tenth).arg(memorySamples),
                               bench::median(late.anon), bench::median(early.anon), kb, 1.02,
                               QStringLiteral("<= 1.02x")));
    out.append(
        bench::infoRow(QStringLiteral("soak: refresh that fetched, process CPU median (server included)"),
                       bench::median(fetchCpu), QStringLiteral("µs")));
    bench::printTable(out);
    if (!rowsPath.isEmpty() && !bench::appendRows(rowsPath, out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(rowsPath));
        return 1;
    }
    return 0;
}
#endif

#if METERLINE_BENCH_WITH_APP
// The refreshes of the per-refresh cost, after one that is not counted (the first pays
// for loading the trust store and the like, on both sides), and the pause after each.
constexpr int refreshSpacingMs = 500;
constexpr int refreshRounds = 5;

double processCpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

// In a fresh process: the app's refresh path as the app puts it together (Claude Code's
// login file read by the real credential source, the usage client over HTTPS behind the
// shared state file, the status controller and its full history), a refresh every five
// minutes of its clock against the provider at `baseUrl`, `count` of them counted.
// Prints "cpu <µs> <refreshes that fetched>".
int refreshClient(const QString &baseUrl, int count)
{
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString readings = dir.filePath(QStringLiteral("readings.json"));
    if (!test::writeLoginFile(home, bench::benchLogin()))
        return 1;
    const Instant start = bench::wallNow();
    if (!bench::writeReadingsFile(readings, bench::fullHistory(start - timing::refreshInterval)))
        return 1;
    // The trust of the benchmark's build of the app: the system's and the test CA.
    const QList<QSslCertificate> alsoTrusted = tlsTrusting(QStringLiteral(METERLINE_BENCH_CA)).alsoTrusted;
    if (alsoTrusted.isEmpty())
        return 1;
    test::RigOptions options{.start = start, .readingsPath = readings, .withWake = false};
    options.makeClient = [&](const ReadingStore &store) -> std::unique_ptr<UsageRefresher> {
        return std::make_unique<SharedUsageClient>(
            std::make_unique<UsageClient>(std::make_shared<FileCredentialSource>(home),
                                          std::make_shared<HttpTransport>(alsoTrusted), store, baseUrl),
            dir.filePath(QStringLiteral("state.json")), dir.filePath(QStringLiteral("refresh.lock")));
    };
    test::ControllerRig rig(std::move(options));
    StatusController &controller = *rig.controller;
    int fetched = 0;
    double cpuStart = NAN;
    // The construction refreshes (and draws once); each later refresh is the timer's.
    for (int i = 0; i <= count; ++i) {
        if (i == 1)
            cpuStart = processCpuMicroseconds();
        // The answer draws once more (the construction drew before the first).
        const int redraws = controller.redrawCount();
        if (i > 0) {
            rig.clock->at += timing::refreshInterval;
            controller.refresh(false);
        }
        if (!test::waitFor([&] { return controller.redrawCount() > redraws; }, 30000))
            return 1;
        if (i > 0 && !controller.state().problem && controller.state().fetchedAt == rig.clock->at)
            ++fetched;
        test::waitFor([] { return false; }, refreshSpacingMs);
    }
    std::printf("cpu %.0f %d\n", processCpuMicroseconds() - cpuStart, fetched);
    return 0;
}

// A refreshing program, started with its stderr passed through.
std::unique_ptr<QProcess> startRefresher(const QString &program, const QStringList &arguments)
{
    auto child = std::make_unique<QProcess>();
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(program, arguments);
    return child;
}

// The CPU time per counted refresh from the last line of `child`, which has ended, or NaN.
double perRefresh(QProcess &child, int count)
{
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || f.size() != 3 ||
        f[0] != "cpu" || f[2].toInt() != count) {
        std::fprintf(stderr, "refresh cost: %s did not make its %d refreshes\n", qPrintable(child.program()),
                     count);
        return NAN;
    }
    return f[1].toDouble() / count;
}

// The per-refresh cost: the app's refresh path and a bare Qt program making the same
// GET and the one durable write a refresh needs (a file of the history's size replaced,
// synced, by QSaveFile), each in a fresh process of its own, the two side by side, against
// the provider in this one. Neither keeps a connection from one refresh to the next: the app asks the server
// to close each one once it has answered, and the bare program's idle one would long
// have expired by the next refresh (it shortens that expiry to fit the run): both keep
// their HTTP thread, and both pay a handshake and a fresh TLS context each time.
int refreshCost(int count, const QString &rowsPath)
{
    test::TlsTestServer provider;
    if (!provider.listen()) {
        std::fprintf(stderr, "refresh cost: the provider cannot listen\n");
        return 1;
    }
    provider.setRecording(false);
    provider.setHandler([](const test::RecordedRequest &request) {
        if (request.method != "GET" || request.target != "/api/oauth/usage")
            return test::ServerResponse::answer(404);
        return test::ServerResponse::answer(200,
                                            {{"Content-Type", "application/json"},
                                             {"request-id", "req_bench0000000000000000"},
                                             {"cache-control", "no-store"}},
                                            bench::usageAnswer(bench::wallNow()));
    });
    // The bare program's file: as large as the history the app starts with.
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("written.json"));
    if (!dir.isValid() || !bench::writeReadingsFile(written, bench::fullHistory(bench::wallNow()))) {
        std::fprintf(stderr, "refresh cost: cannot write the bare program's file\n");
        return 1;
    }
    std::vector<double> app;
    std::vector<double> baseline;
    for (int round = 0; round < refreshRounds; ++round) {
        // Both run at once, so that whatever else the host does in a round weighs on both.
        // Their refreshes take a few milliseconds every half second, so they seldom meet.
        const std::unique_ptr<QProcess> bare =
            startRefresher(QStringLiteral(METERLINE_BENCH_GET_BASELINE),
                           {provider.url(QStringLiteral("/api/oauth/usage")).toString(),
                            QString::number(count), QString::number(refreshSpacingMs), written});
        const std::unique_ptr<QProcess> ours =
            startRefresher(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--refresh-cost=%1").arg(count),
                            QStringLiteral("--refresh-client=") + provider.baseUrl()});
        const auto ended = [&] {
            return bare->state() == QProcess::NotRunning && ours->state() == QProcess::NotRunning;
        };
        if (!test::waitFor(ended, 120000)) {
            for (QProcess *child : {bare.get(), ours.get()}) {
                child->kill();
                child->waitForFinished();
            }
        }
        baseline.push_back(perRefresh(*bare, count));
        app.push_back(perRefresh(*ours, count));
        std::printf("refresh cost, round %d: app %.0f µs, baseline %.0f µs a refresh\n", round + 1,
                    app.back(), baseline.back());
        std::fflush(stdout);
    }
    const bool complete =
        std::all_of(app.begin(), app.end(), [](double v) { return std::isfinite(v); }) &&
        std::all_of(baseline.begin(), baseline.end(), [](double v) { return std::isfinite(v); });
    const QList<bench::Row> out{bench::ratioRow(
        QStringLiteral("refresh over HTTPS, process CPU per refresh (%1 refreshes, median of %2 runs)")
            .arg(count)
            .arg(refreshRounds),
        complete ? bench::median(app) : NAN, complete ? bench::median(baseline) : NAN, QStringLiteral("µs"),
        1.2, QStringLiteral("<= 1.2x bare Qt GET + synced replace"))};
    bench::printTable(out);
    if (!rowsPath.isEmpty() && !bench::appendRows(rowsPath, out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(rowsPath));
        return 1;
    }
    return complete ? 0 : 1;
}
#endif

#if METERLINE_BENCH_WITH_APP
// The soak and the app's side of the refresh cost run as the tray app does, with the
// allocator settings the launcher starts it with: this program starts itself again with
// them (glibc reads them only as a program starts). Returns only when it runs so already,
// when the user's own setting for them stands, or when it cannot start again.
void runAsTrayApp(char **argv)
{
    if (std::getenv(platform::userTunablesVariable) || !platform::setTrayTunables() ||
        !std::getenv(platform::userTunablesVariable))
        return;
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "cannot start again with the tray app's allocator settings\n");
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QString rowsPath;
    [[maybe_unused]] int plainMenuRows = 0;
    [[maybe_unused]] int soakCycles = 0;
    [[maybe_unused]] int refreshes = 0;
    [[maybe_unused]] QString refreshClientUrl;
    [[maybe_unused]] int historyIdle = 60;
    [[maybe_unused]] int historyMemoryIdle = -1;
    // Defaults that the command line may override (a later flag wins).
    char repetitions[] = "--benchmark_repetitions=7";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char *> rest{argv[0], repetitions, interleaving, aggregates};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--print-table=")))
            return printTable(arg.section(QLatin1Char('='), 1));
        if (arg.startsWith(QLatin1String("--plain-menu-cold=")))
            plainMenuRows = arg.section(QLatin1Char('='), 1).toInt();
        else if (arg.startsWith(QLatin1String("--soak=")))
            soakCycles = arg.section(QLatin1Char('='), 1).toInt();
        else if (arg.startsWith(QLatin1String("--refresh-cost=")))
            refreshes = arg.section(QLatin1Char('='), 1).toInt();
        else if (arg.startsWith(QLatin1String("--refresh-client=")))
            refreshClientUrl = arg.section(QLatin1Char('='), 1);
        else if (arg.startsWith(QLatin1String("--history-idle=")))
            historyIdle = arg.section(QLatin1Char('='), 1).toInt();
        else if (arg.startsWith(QLatin1String("--history-memory=")))
            historyMemoryIdle = arg.section(QLatin1Char('='), 1).toInt();
        else if (arg.startsWith(QLatin1String("--rows=")))
            rowsPath = arg.section(QLatin1Char('='), 1);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    // Menus need a GUI application; offscreen, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#if METERLINE_BENCH_WITH_APP
    if (soakCycles > 0 || (refreshes > 0 && !refreshClientUrl.isEmpty()))
        runAsTrayApp(argv);
    QApplication app(restCount, rest.data());
    if (plainMenuRows > 0)
        return plainMenuCold(plainMenuRows);
    if (soakCycles > 0)
        return soak(soakCycles, rowsPath);
    if (refreshes > 0 && !refreshClientUrl.isEmpty())
        return refreshClient(refreshClientUrl, refreshes);
    if (refreshes > 0)
        return refreshCost(refreshes, rowsPath);
#else
    QGuiApplication app(restCount, rest.data());
#endif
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

#if METERLINE_BENCH_WITH_APP
    if (historyMemoryIdle >= 0)
        return historyMemory(historyMemoryIdle);
    AppFixture appData;
    appFixture = &appData;
    appData.historyIdleSeconds = historyIdle;
    appData.rig = makeRig();
    appData.threeAccounts = makeThreeAccountRig();
    {
        const double cpuStart = threadCpuMicroseconds();
        const auto start = Steady::now();
        openMenu(*appData.rig->controller);
        appData.coldMenuMicroseconds =
            std::chrono::duration<double, std::micro>(Steady::now() - start).count();
        std::printf("first menu build: %.0f µs wall, %.0f µs CPU\n", appData.coldMenuMicroseconds,
                    threadCpuMicroseconds() - cpuStart);
        appData.coldPlainMenuMicroseconds =
            coldPlainMenu(int(appData.rig->controller->menu().actions().size()));
        appData.coldHistoryMs = historyToFirstPaint(*appData.rig->controller);
        for (int i = 0; i < 15; ++i)
            appData.warmHistoryMs.push_back(historyToFirstPaint(*appData.rig->controller));
        std::printf("history window to first paint: %.1f ms first, %.1f ms later (median)\n",
                    appData.coldHistoryMs, bench::median(appData.warmHistoryMs));
    }
#endif

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if METERLINE_BENCH_WITH_APP
    std::printf("history window memory: waiting %d s after it closed, in a fresh process\n", historyIdle);
    std::fflush(stdout);
    measureHistoryMemory(appData);
#endif

    const QList<bench::Row> table = rows();
    std::printf("\n");
    bench::printTable(table);
    if (!rowsPath.isEmpty() && !bench::appendRows(rowsPath, table)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(rowsPath));
        return 1;
    }
    return 0;
}
