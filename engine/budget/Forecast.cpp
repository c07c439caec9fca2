/*
 * Projects weekly utilization to the reset. The current week's readings are filtered and sorted;
 * one at 100 or more settles the answer, otherwise the rises since the later of week start and a
 * day ago give a pace, extended from the last reading.
 */
#include "Forecast.h"

#include <algorithm>

namespace meterline {
namespace {
constexpr double paceSpanSeconds = 24 * 3600;
constexpr double shortestSpanSeconds = 6 * 3600;
} // namespace

Forecast forecast(const QList<Reading> &readings, Instant resetsAt, Instant now, const Calendar &calendar)
{
    if (!(resetsAt > now))
        return {}; // the week is over: its numbers say nothing about the next one
    const Instant weekStart = calendar.addingDays(-7, resetsAt);
    const Instant dayAgo = now - Seconds(paceSpanSeconds);
    const Instant from = std::max(weekStart, dayAgo);

    QList<Reading> week;
    for (const Reading &reading : readings) {
        if (reading.at >= weekStart && reading.at <= now)
            week.append(reading);
    }
    // Stable, so of readings with equal times the last one given becomes the projection's starting
    // point.
    std::stable_sort(week.begin(), week.end(),
                     [](const Reading &a, const Reading &b) { return a.at < b.at; });

    for (const Reading &reading : week) {
        if (reading.util >= 100)
            return {Forecast::Kind::reachesFull, reading.at, 0};
    }

    const auto first =
        std::partition_point(week.cbegin(), week.cend(), [&](const Reading &r) { return r.at < from; });
    // Past this check the week has a reading, so back() and first are valid.
    if (first == week.cend())
        return {};
    const Reading &last = week.back();
    const double span = (last.at - first->at).count();
    if (!(span >= shortestSpanSeconds))
        return {};

    // Utilizations 40, 46, 44, 50 count as 12 risen, not 10.
    double risen = 0;
    for (auto it = first + 1; it != week.cend(); ++it) {
        const double step = it->util - (it - 1)->util;
        if (step > 0)
            risen += step;
    }
    const double pace = risen / span; // percent a second
    const double toReset = (resetsAt - last.at).count();
    const double atReset = last.util + pace * toReset;
    // At 80 with 0.5 an hour and 48 hours left, atReset is 104, so full comes 40 hours after the
    // last reading.
    if (pace > 0 && atReset > 100)
        return {Forecast::Kind::reachesFull, last.at + Seconds((100 - last.util) / pace), 0};
    return {Forecast::Kind::lastsToReset, Instant(), atReset};
}

} // namespace meterline
