#pragma once

#include "Calendar.h"
#include "Usage.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace meterline {

enum class Level { normal, amber, red };

// "normal", "amber", "red"; any other text is no level.
QString rawValue(Level level);
std::optional<Level> levelFromRawValue(const QString &raw);

struct TodayBar {
    std::int64_t left = 0;
    std::int64_t fill = 0;
    std::int64_t mark = 0;
    Level level = Level::normal;
    double share = 0;

    friend bool operator==(const TodayBar &, const TodayBar &) = default;
};

Level weeklyLevel(double util);

Instant dayStart(Instant resetsAt, Instant now, const Calendar &calendar);

double usedToday(const QList<Reading> &readings, Instant dayStart, Instant now, double utilNow,
                 Instant weekStart, bool weekBeganToday);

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
