#include "DateFormats.h"

#include <QDateTime>

#include <cmath>

namespace meterline {

// Some locales' short time (the C locale's "HH:mm:ss") carries seconds; the menu shows
// hours and minutes only. By hand rather than with a regular expression: its compiled
// form would stay in every long-running readout for this one use.
QString DateFormats::withoutSeconds(const QString &format)
{
    // A separator: anything but an ASCII letter, a quote or a space.
    const auto separator = [](QChar c) {
        return !((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'\'' || c == u' ');
    };
    QString kept;
    kept.reserve(format.size());
    for (qsizetype i = 0; i < format.size();) {
        qsizetype s = i;
        if (separator(format[i]) && i + 1 < format.size() && format[i + 1] == u's')
            s = i + 1;
        if (format[s] == u's') {
            i = s + (s + 1 < format.size() && format[s + 1] == u's' ? 2 : 1);
            continue;
        }
        kept.append(format[i++]);
    }
    return kept.trimmed();
}

DateFormats::DateFormats(const QLocale &locale, std::optional<QTimeZone> zone)
    : m_locale(locale), m_zone(std::move(zone)),
      m_timeFormat(withoutSeconds(locale.timeFormat(QLocale::ShortFormat)))
{
    m_dayFormat = QStringLiteral("ddd ") + m_timeFormat;
}

QString DateFormats::format(Instant instant, const QString &pattern) const
{
    // Clock texts show whole minutes; truncating keeps 10:14:59.9 at 10:14.
    const auto ms = static_cast<qint64>(std::floor(unixSeconds(instant) * 1000.0));
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const QTimeZone zone = m_zone.value_or(QTimeZone(QTimeZone::LocalTime));
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, zone);
#else // Qt 6.4 has no QTimeZone for local time; the Qt::TimeSpec form is deprecated from 6.5 on
    const QDateTime at = m_zone ? QDateTime::fromMSecsSinceEpoch(ms, *m_zone)
                                : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
#endif
    return m_locale.toString(at, pattern);
}

QString DateFormats::dayText(Instant instant) const
{
    return format(instant, m_dayFormat);
}

QString DateFormats::timeText(Instant instant) const
{
    return format(instant, m_timeFormat);
}

} // namespace meterline
