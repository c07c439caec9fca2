#pragma once

#include "Instant.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace meterline {

// The menu's two clock texts in the user's locale: a short weekday with the clock
// time ("Mon 14:05" or "Mon 2:05 PM"), and the clock time alone. Built once; a later
// change of locale does not reach them.
class DateFormats {
public:
    // `zone` absent: the system's time zone at each use.
    explicit DateFormats(const QLocale &locale = QLocale(), std::optional<QTimeZone> zone = std::nullopt);

    QString dayText(Instant instant) const;
    QString timeText(Instant instant) const;

    const QString &dayFormat() const { return m_dayFormat; }
    const QString &timeFormat() const { return m_timeFormat; }
    const QLocale &locale() const { return m_locale; }

    // `format` (a locale's time format) without its seconds: every run of one or two
    // 's' goes, with the separator before it ("HH:mm:ss" becomes "HH:mm").
    static QString withoutSeconds(const QString &format);

private:
    QString format(Instant instant, const QString &pattern) const;

    QLocale m_locale;
    std::optional<QTimeZone> m_zone;
    QString m_dayFormat;
    QString m_timeFormat;
};

} // namespace meterline
