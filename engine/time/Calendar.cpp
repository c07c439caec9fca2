#include "Calendar.h"

#include <QDate>
#include <QDateTime>

#include <cmath>

namespace meterline {
namespace {

constexpr qint64 msPerDay = 86'400'000;

// Beyond this an instant is no real time (about 3 million years); it is left alone.
constexpr double maxSeconds = 1e14;

// An instant as whole seconds plus the fraction in [0, 1). Offsets from UTC are whole
// seconds, so all zone arithmetic runs on the whole part and the fraction is added
// back unchanged: nothing is rounded through milliseconds.
struct Split {
    qint64 wholeMs;
    double fraction;
};

std::optional<Split> split(Instant instant)
{
    const double seconds = unixSeconds(instant);
    if (!std::isfinite(seconds) || std::abs(seconds) > maxSeconds)
        return std::nullopt;
    const double whole = std::floor(seconds);
    return Split{static_cast<qint64>(whole) * 1000, seconds - whole};
}

Instant fromMs(qint64 ms, double fraction)
{
    // Whole-second values convert exactly; the fraction is then added in one step.
    // Truncating division with its remainder: ms / 1000 + (ms % 1000) / 1000.0 is ms / 1000.0,
    // negative ms included.
    const qint64 wholeSeconds = ms / 1000;
    return instantFromUnixSeconds(static_cast<double>(wholeSeconds) +
                                  (static_cast<double>(ms % 1000) / 1000.0) + fraction);
}

qint64 offsetMs(const QTimeZone &zone, qint64 ms)
{
    return qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()))) * 1000;
}

// Local clock time within its day, in milliseconds.
qint64 wallMs(qint64 ms, qint64 offset)
{
    const qint64 local = (ms + offset) % msPerDay;
    return local < 0 ? local + msPerDay : local;
}

QDate localDate(const QTimeZone &zone, qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, zone).date();
}

// When `ms` shows a clock time that the zone showed twice (the hour repeated after a
// fall-back), the first time it was shown; otherwise `ms` itself.
qint64 firstOccurrence(const QTimeZone &zone, qint64 ms)
{
    const qint64 offset = offsetMs(zone, ms);
    const qint64 before = offsetMs(zone, ms - msPerDay);
    if (before > offset) {
        const qint64 earlier = ms - (before - offset);
        if (offsetMs(zone, earlier) == before)
            return earlier;
    }
    return ms;
}

} // namespace

Calendar Calendar::fixed(const QTimeZone &zone)
{
    return Calendar(zone);
}

Calendar Calendar::autoUpdating()
{
    return Calendar(std::nullopt);
}

QTimeZone Calendar::timeZone() const
{
    if (m_zone)
        return *m_zone;
    // Qt reads TZ and /etc/localtime afresh on every call, so a change of the system's
    // zone shows at the next use. A zone it cannot read counts as UTC, as libc does.
    const QTimeZone system = QTimeZone::systemTimeZone();
    return system.isValid() ? system : QTimeZone::utc();
}

// Moves by whole days of 86,400 s and then corrects for an offset change on the way,
// the same way the macOS calendar does: a clock time skipped on the target day ends up
// later by the length of the gap, and when moving forward onto a repeated clock time,
// its first occurrence is taken.
Instant Calendar::addingDays(int days, Instant instant) const
{
    const auto parts = split(instant);
    if (!parts || days == 0)
        return instant;
    const QTimeZone zone = timeZone();
    const qint64 start = parts->wholeMs;
    const qint64 startOffset = offsetMs(zone, start);
    const qint64 startWall = wallMs(start, startOffset);

    qint64 moved = start + qint64(days) * msPerDay;
    const qint64 movedOffset = offsetMs(zone, moved);
    if (movedOffset != startOffset && wallMs(moved, movedOffset) != startWall) {
        const qint64 adjusted = moved + (startOffset - movedOffset);
        const bool clockKept = wallMs(adjusted, offsetMs(zone, adjusted)) == startWall;
        // Only a spring-forward gap leaves the unadjusted instant in place.
        if (clockKept || startOffset > movedOffset)
            moved = adjusted;
    }
    if (days > 0)
        moved = firstOccurrence(zone, moved);
    return fromMs(moved, parts->fraction);
}

Instant Calendar::startOfDay(Instant instant) const
{
    const auto parts = split(instant);
    if (!parts)
        return instant;
    const QTimeZone zone = timeZone();
    const QDateTime start = localDate(zone, parts->wholeMs).startOfDay(zone);
    if (!start.isValid())
        return instant;
    // Qt resolves a repeated midnight to its second occurrence; the day began at the first.
    return fromMs(firstOccurrence(zone, start.toMSecsSinceEpoch()), 0);
}

int Calendar::daysBetween(Instant from, Instant to) const
{
    const auto a = split(from);
    const auto b = split(to);
    if (!a || !b)
        return 0;
    const QTimeZone zone = timeZone();
    return static_cast<int>(localDate(zone, a->wholeMs).daysTo(localDate(zone, b->wholeMs)));
}

} // namespace meterline
