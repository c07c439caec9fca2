#include "Iso8601.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace meterline {
namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so a leap day falls at the end and month lengths follow one
    // formula. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get a floor: year -1
    // gives era -1 and yoe 399, keeping yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous March-based year, so they move to the
    // next civil year.
    y += m <= 2;
}

bool isLeap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, as it indexes the table.
unsigned daysInMonth(std::int64_t y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads UTF-16 text or single bytes alike; every character of the form is ASCII.
template <typename View> class Cursor {
public:
    explicit Cursor(View text) : m_text(text), m_size(static_cast<qsizetype>(text.size())) {}

    // Needs exactly `count` digits. A failure may leave some of them consumed, so the caller has
    // to give up rather than try another reading from there.
    bool digits(int count, int &value)
    {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_size)
                return false;
            const char16_t c = at(m_pos);
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c - u'0');
            ++m_pos;
        }
        return true;
    }

    // Moves on only when the character matches, so alternatives can be tried in turn, as the
    // offset's sign is.
    bool literal(char16_t expected)
    {
        if (m_pos >= m_size || at(m_pos) != expected)
            return false;
        ++m_pos;
        return true;
    }

    bool peek(char16_t expected) const { return m_pos < m_size && at(m_pos) == expected; }

    // One or more digits after the decimal point, as a value in [0, 1).
    bool fraction(double &value)
    {
        double scale = 0.1;
        value = 0;
        const qsizetype start = m_pos;
        while (m_pos < m_size) {
            const char16_t c = at(m_pos);
            if (c < u'0' || c > u'9')
                break;
            value += (c - u'0') * scale;
            scale /= 10;
            ++m_pos;
        }
        return m_pos > start;
    }

    bool atEnd() const { return m_pos == m_size; }

private:
    // A byte above 0x7f becomes a character no rule accepts, as any non-ASCII
    // character does in UTF-16.
    char16_t at(qsizetype i) const
    {
        if constexpr (std::is_same_v<View, QStringView>)
            return m_text[i].unicode();
        else
            return static_cast<unsigned char>(m_text[i]);
    }

    View m_text;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

template <typename View> std::optional<Instant> parse(View text, bool withFraction)
{
    Cursor<View> c(text);
    int year, month, day, hour, minute, second;
    if (!c.digits(4, year) || !c.literal(u'-') || !c.digits(2, month) || !c.literal(u'-') ||
        !c.digits(2, day) || !c.literal(u'T') || !c.digits(2, hour) || !c.literal(u':') ||
        !c.digits(2, minute) || !c.literal(u':') || !c.digits(2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    double fraction = 0;
    if (withFraction) {
        if (!c.literal(u'.') || !c.fraction(fraction))
            return std::nullopt;
    } else if (c.peek(u'.')) {
        return std::nullopt;
    }

    int offsetSeconds = 0;
    if (!c.literal(u'Z')) {
        int sign;
        if (c.literal(u'+'))
            sign = 1;
        else if (c.literal(u'-'))
            sign = -1;
        else
            return std::nullopt;
        int offHours, offMinutes;
        if (!c.digits(2, offHours) || !c.literal(u':') || !c.digits(2, offMinutes) || offHours > 23 ||
            offMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offHours * 3600 + offMinutes * 60);
    }
    if (!c.atEnd())
        return std::nullopt;

    const std::int64_t whole = daysFromCivil(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
                               std::int64_t{minute} * 60 + second - offsetSeconds;
    return instantFromUnixSeconds(static_cast<double>(whole) + fraction);
}

} // namespace

std::optional<Instant> parseInternetDateTime(QStringView text, bool withFraction)
{
    return parse(text, withFraction);
}

std::optional<Instant> parseInternetDateTime(std::string_view text, bool withFraction)
{
    return parse(text, withFraction);
}

std::optional<Instant> parseInternetDateTimeEitherForm(QStringView text)
{
    // A text can match only one of the two forms, so the second attempt never reinterprets one
    // that the first accepted.
    if (auto instant = parseInternetDateTime(text, true))
        return instant;
    return parseInternetDateTime(text, false);
}

std::size_t writeInternetDateTimeUtc(char *out, Instant instant)
{
    // Floors rather than truncates, so instants before 1970 also go to the earlier second: -0.5
    // becomes -1, then day -1 and second 86399, written 1969-12-31T23:59:59Z.
    const auto whole = static_cast<std::int64_t>(std::floor(unixSeconds(instant)));
    std::int64_t days = whole / 86400;
    std::int64_t secs = whole % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    const auto hour = static_cast<unsigned>(secs / 3600);
    const auto minute = static_cast<unsigned>(secs / 60 % 60);
    const auto second = static_cast<unsigned>(secs % 60);
    // The fixed columns below hold four year digits only. Other years take the bounded print,
    // whose result is capped because snprintf reports the length it wanted, not the length it
    // stored.
    if (y < 0 || y > 9999) {
        const int n = std::snprintf(out, internetDateTimeCapacity, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                                    static_cast<long long>(y), m, d, hour, minute, second);
        return n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), internetDateTimeCapacity - 1) : 0;
    }
    // By hand: the readings file writes thousands of these on every append, and a
    // formatted print costs several times the rest of its work.
    const auto two = [&out](std::size_t at, unsigned value) {
        out[at] = static_cast<char>('0' + value / 10);
        out[at + 1] = static_cast<char>('0' + value % 10);
    };
    const auto year = static_cast<unsigned>(y);
    two(0, year / 100);
    two(2, year % 100);
    out[4] = '-';
    two(5, m);
    out[7] = '-';
    two(8, d);
    out[10] = 'T';
    two(11, hour);
    out[13] = ':';
    two(14, minute);
    out[16] = ':';
    two(17, second);
    out[19] = 'Z';
    out[20] = '\0';
    return 20;
}

QString formatInternetDateTimeUtc(Instant instant)
{
    char text[internetDateTimeCapacity];
    const std::size_t length = writeInternetDateTimeUtc(text, instant);
    return QString::fromLatin1(text, static_cast<qsizetype>(length));
}

} // namespace meterline
