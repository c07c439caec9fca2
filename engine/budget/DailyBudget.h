#pragma once

#include "Calendar.h"
#include "Usage.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace meterline {

// How a bar is coloured: the warning colours a row and the icon take.
enum class Level { normal, amber, red };

// "normal", "amber", "red", as the readout's JSON and waybar class name them; any other
// text is no level.
QString rawValue(Level level);
std::optional<Level> levelFromRawValue(const QString &raw);

// The Today row: how much of today's share of the weekly target is left, and the bar
// that shows it.
struct TodayBar {
    std::int64_t left = 0;       // today's allowance not yet used, in percent of a day's share;
                                 // below 0 when the week is ahead of its target
    std::int64_t fill = 0;       // the bar's filled part, 0..100
    std::int64_t mark = 0;       // where one day's share, counted from the start of today's
                                 // budget, ends on the bar, 0..100
    Level level = Level::normal; // red at 0% left or less, amber below 30%
    double share = 0;            // a day's share of the week: the target over seven days

    friend bool operator==(const TodayBar &, const TodayBar &) = default;
};

// A weekly utilization's colour: red from 90%, amber from 70%.
Level weeklyLevel(double util);
// The usage credits' colour by the share of their cap used: red from 100%, amber from
// 80%.
Level spendLevel(double percent);

// Where the budget day that holds `now` begins: local midnight, or the weekly window's
// start (seven calendar days before `resetsAt`) when that is later, so that usage from
// before a reset never counts as today's.
Instant dayStart(Instant resetsAt, Instant now, const Calendar &calendar);

// The weekly utilization gained since `dayStart`: the rises between the last reading
// before the day and each later one up to `utilNow`. A fall across the window's reset
// (`weekStart`) counts the new window's whole value; any other fall counts nothing. On
// the day the week began, all of `utilNow`.
double usedToday(const QList<Reading> &readings, Instant dayStart, Instant now, double utilNow,
                 Instant weekStart, bool weekBeganToday);

// The Today row for a week at `util`: day n of the window may have used n sevenths of
// `target` (on the window's last day, all of 100%); what of that is not used yet is
// `left`. The bar grows to hold a budget above a day's share.
TodayBar todayBar(double util, Instant resetsAt, double usedToday, Instant now, double target,
                  const Calendar &calendar);

class ReadingStore;

// Today's budget bar from the weekly window, the readings kept so far and the target;
// absent without a weekly reset time or once it has passed.
std::optional<TodayBar> todayFor(const UsageWindow &week, const QList<Reading> &readings, Instant now,
                                 double target, const Calendar &calendar);
// The same for the state's weekly window, reading the store only when a bar can be
// computed.
std::optional<TodayBar> todayFor(const UsageState &state, const ReadingStore &store, Instant now,
                                 double target, const Calendar &calendar);

} // namespace meterline
