#pragma once

#include "Instant.h"

#include <QTimeZone>

#include <optional>

namespace meterline {

// The day arithmetic of the user's calendar (Gregorian, in a time zone). Either fixed
// to one zone, or auto-updating: following the system's time zone at each use.
// No sub-second precision is lost by any operation.
class Calendar {
public:
    static Calendar fixed(const QTimeZone &zone);
    static Calendar autoUpdating();

    QTimeZone timeZone() const;

    // `instant` moved by whole days keeping the local clock time (a day across a DST
    // change is 23 or 25 hours). A clock time that the target day skips comes out later
    // by the length of the gap; moving forward onto a clock time shown twice gives its
    // first showing, moving back the showing that whole 24-hour days reach.
    Instant addingDays(int days, Instant instant) const;

    // The first instant of the local day containing `instant` (the first existing
    // instant of that date when midnight is skipped).
    Instant startOfDay(Instant instant) const;

    // Whole calendar days from the day containing `from` to the day containing `to`.
    int daysBetween(Instant from, Instant to) const;

private:
    explicit Calendar(std::optional<QTimeZone> zone) : m_zone(std::move(zone)) {}
    std::optional<QTimeZone> m_zone; // absent: the system's zone at each use
};

} // namespace meterline
