#include "BenchData.h"

#include "ReadingStore.h"
#include "UsageAnswer.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <cmath>

namespace meterline::bench {

Instant wallNow()
{
    return instantFromUnixSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

QList<Reading> fullHistory(Instant newest)
{
    QList<Reading> readings;
    readings.reserve(historyReadings);
    for (int i = 0; i < historyReadings; ++i) {
        const int stepsBefore = historyReadings - 1 - i;
        const double util = std::round(200 + i * 0.25) / 10;
        readings.append(Reading{newest - stepsBefore * timing::requestSpacing, util});
    }
    return readings;
}

bool writeReadingsFile(const QString &path, const QList<Reading> &readings, QByteArray *bytes)
{
    const std::optional<QByteArray> encoded = encodeReadings(readings);
    QFile file(path);
    // Encoding comes first, so readings that cannot be encoded leave an existing file untouched
    // instead of truncated.
    if (!encoded || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (bytes)
        *bytes = *encoded;
    return file.write(*encoded) == encoded->size();
}

namespace {

// Whole seconds in UTC with a fixed fraction appended, so the text can differ from the instant by
// up to a second.
QByteArray providerTime(Instant instant)
{
    const QDateTime time =
        QDateTime::fromSecsSinceEpoch(qint64(std::floor(unixSeconds(instant))), QTimeZone::utc());
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + ".528743+00:00";
}

} // namespace

QByteArray usageAnswer(Instant now)
{
    return test::UsageAnswer()
        .fiveHour(33, providerTime(now + Seconds(2 * 3600 + 7 * 60)))
        .week(61, providerTime(now + Seconds(39 * 3600)))
        .providerExtras()
        .json();
}

} // namespace meterline::bench
