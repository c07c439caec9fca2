#include "DailyBudget.h"

#include "ReadingStore.h"
#include "TimeText.h"

#include <algorithm>

namespace meterline {
namespace {

constexpr double secondsPerDay = 86'400;

// A share of the bar in whole percent: below 0 (or not a number) is 0, above 100 is 100.
std::int64_t barPercent(double raw)
{
    if (!(raw >= 0))
        return 0;
    return roundHalfAway(std::min(raw, 100.0));
}

} // namespace

QString rawValue(Level level)
{
    switch (level) {
    case Level::amber:
        return QStringLiteral("amber");
    case Level::red:
        return QStringLiteral("red");
    case Level::normal:
        break;
    }
    return QStringLiteral("normal");
}

std::optional<Level> levelFromRawValue(const QString &raw)
{
    for (Level level : {Level::normal, Level::amber, Level::red}) {
        if (raw == rawValue(level))
            return level;
    }
    return std::nullopt;
}

Level weeklyLevel(double util)
{
    if (util >= 90)
        return Level::red;
    if (util >= 70)
        return Level::amber;
    return Level::normal; // also for NaN
}

Level spendLevel(double percent)
{
    if (percent >= 100)
        return Level::red;
    if (percent >= 80)
        return Level::amber;
    return Level::normal; // also for NaN
}

Instant dayStart(Instant resetsAt, Instant now, const Calendar &calendar)
{
    const Instant windowStart = calendar.addingDays(-7, resetsAt);
    const Instant todayStart = calendar.startOfDay(now);
    // Usage from before the weekly reset never counts as today's.
    return todayStart > windowStart ? todayStart : windowStart;
}

double usedToday(const QList<Reading> &readings, Instant dayStart, Instant now, double utilNow,
                 Instant weekStart, bool weekBeganToday)
{
    if (weekBeganToday)
        return utilNow;

    QList<Reading> sorted;
    sorted.reserve(readings.size());
    for (const Reading &reading : readings) {
        if (reading.at <= now)
            sorted.append(reading);
    }
    // Appended in time order, the history nearly always is in order already.
    const auto earlier = [](const Reading &a, const Reading &b) { return a.at < b.at; };
    if (!std::is_sorted(sorted.cbegin(), sorted.cend(), earlier))
        std::stable_sort(sorted.begin(), sorted.end(), earlier);

    // The latest reading before the budget day began (the last of equals), then today's.
    const auto todayBegins = std::partition_point(sorted.cbegin(), sorted.cend(),
                                                  [&](const Reading &r) { return r.at < dayStart; });
    QList<Reading> series;
    if (todayBegins != sorted.cbegin())
        series.append(*(todayBegins - 1));
    for (auto it = todayBegins; it != sorted.cend(); ++it)
        series.append(*it);
    series.append(Reading{now, utilNow});

    double used = 0;
    for (qsizetype i = 1; i < series.size(); ++i) {
        const Reading &a = series[i - 1];
        const Reading &b = series[i];
        if (b.util >= a.util)
            used += b.util - a.util;
        else if (a.at < weekStart && weekStart <= b.at)
            used += b.util; // the window was reset in between: all of b came after the reset
        // A fall without a reset in between is ignored.
    }
    return used;
}

TodayBar todayBar(double util, Instant resetsAt, double usedToday, Instant now, double target,
                  const Calendar &calendar)
{
    const Instant windowStart = calendar.addingDays(-7, resetsAt);
    const Instant budgetDayStart = dayStart(resetsAt, now, calendar);
    // Day 1 is the day the window began; a window that began after midnight ends in a
    // part-day 8.
    const int dayNumber = calendar.daysBetween(windowStart, budgetDayStart) + 1;
    const double share = target / 7;
    const double remaining = (resetsAt - budgetDayStart).count();
    // On the window's last day everything not yet used may be spent, whatever the target.
    const double allowance = remaining <= secondsPerDay ? 100.0 : dayNumber * share;
    const double amountLeft = allowance - util;
    const double leftPercent = amountLeft / share * 100;
    const double budgetPercent = (usedToday + amountLeft) / share * 100;
    const double scale = budgetPercent > 100 ? budgetPercent : 100.0;

    TodayBar bar;
    bar.left = roundHalfAway(leftPercent);
    bar.fill = barPercent((scale - leftPercent) / scale * 100);
    bar.mark = barPercent((scale - budgetPercent + 100) / scale * 100);
    bar.level = bar.left <= 0 ? Level::red : bar.left < 30 ? Level::amber : Level::normal;
    bar.share = share;
    return bar;
}

namespace {

// The weekly window's reset time while a budget day can be reckoned for it.
std::optional<Instant> liveReset(const UsageWindow &week, Instant now)
{
    if (!week.resetsAt || *week.resetsAt < now)
        return std::nullopt;
    return week.resetsAt;
}

} // namespace

std::optional<TodayBar> todayFor(const UsageWindow &week, const QList<Reading> &readings, Instant now,
                                 double target, const Calendar &calendar)
{
    const std::optional<Instant> resetsAt = liveReset(week, now);
    if (!resetsAt)
        return std::nullopt;
    // A week back by the calendar's days, keeping the local clock time across DST.
    const Instant weekStart = calendar.addingDays(-7, *resetsAt);
    const Instant start = dayStart(*resetsAt, now, calendar);
    const double used = usedToday(readings, start, now, week.utilization, weekStart, start == weekStart);
    return todayBar(week.utilization, *resetsAt, used, now, target, calendar);
}

std::optional<TodayBar> todayFor(const UsageState &state, const ReadingStore &store, Instant now,
                                 double target, const Calendar &calendar)
{
    const std::optional<Instant> resetsAt =
        state.snapshot && state.snapshot->week ? liveReset(*state.snapshot->week, now) : std::nullopt;
    if (!resetsAt)
        return std::nullopt;
    // Only the day's readings and the one before them count.
    return todayFor(*state.snapshot->week, store.since(dayStart(*resetsAt, now, calendar)), now, target,
                    calendar);
}

} // namespace meterline
