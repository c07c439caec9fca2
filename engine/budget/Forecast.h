#pragma once

#include "Calendar.h"
#include "Usage.h"

#include <QList>

namespace meterline {

// Where the weekly window is heading at the pace of the recent readings.
struct Forecast {
    enum class Kind {
        notEnough,    // fewer than two readings six hours apart in the current week
        reachesFull,  // 100% at `at`, before the weekly reset
        lastsToReset, // the reset comes first, with about `atReset` used
    };
    Kind kind = Kind::notEnough;
    Instant at;         // reachesFull: when 100% is reached (already past when it was)
    double atReset = 0; // lastsToReset: the utilization expected at the reset

    friend bool operator==(const Forecast &, const Forecast &) = default;
};

// The pace is what the readings of the last 24 hours rose by (falls without a reset are
// ignored, as the daily budget ignores them), over the time they span. Readings from
// before the current weekly window began do not count: a reset starts the count afresh.
// Readings after `now` are dropped and the rest taken in time order, as the budget does.
// The projection starts from the latest reading. A window already at 100% reaches it
// at the first reading of the week that showed it.
Forecast forecast(const QList<Reading> &readings, Instant resetsAt, Instant now, const Calendar &calendar);

} // namespace meterline
