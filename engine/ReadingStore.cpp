#include "ReadingStore.h"

#include "Iso8601.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QStandardPaths>

#include <charconv>
#include <cmath>

namespace meterline {
namespace {

constexpr double historySeconds = 172800; // 48 hours

// The instants the four-digit-year form can hold (0000-01-01 up to the end of 9999).
// Anything outside would be written in a form that no longer reads back, which would
// make the whole history undecodable.
constexpr double firstWritableSecond = -62167219200.0;
constexpr double endOfWritableSeconds = 253402300800.0;

bool writable(const Reading &reading)
{
    const double at = unixSeconds(reading.at);
    return std::isfinite(reading.util) && std::isfinite(at) && std::floor(at) >= firstWritableSecond &&
           at < endOfWritableSeconds;
}

} // namespace

ReadingStore::ReadingStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString ReadingStore::defaultPath()
{
    // GenericDataLocation is the XDG data home on Linux and Application Support on macOS.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {}; // no per-user data folder: a store over an empty path keeps nothing
    const QString folder = base + QStringLiteral("/Meterline");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/readings.json");
}

QList<Reading> ReadingStore::all() const
{
    if (m_filePath.isEmpty())
        return {};
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decodeReadings(file.readAll()).value_or(QList<Reading>());
}

void ReadingStore::append(const Reading &reading, Instant now) const
{
    if (m_filePath.isEmpty())
        return;
    const Instant cutoff = now - Seconds(historySeconds);

    QList<Reading> readings = all();
    readings.append(reading);
    readings.removeIf([cutoff](const Reading &r) { return !(r.at >= cutoff); });

    const std::optional<QByteArray> bytes = encodeReadings(readings);
    if (!bytes)
        return; // the file keeps its previous content

    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // Written to a temporary file beside it, synced, then renamed over the old one, so a
    // reader on another thread sees the old or the new file and never a partial one.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The bytes sit in QSaveFile's buffer until flushed, and commit() (Qt 6.4) renames
    // the file over the old one even when that last flush fails: on a full disk that
    // would replace the history with a cut-off or empty file. So flush and check first.
    if (file.write(*bytes) != bytes->size() || !file.flush()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

std::optional<QList<Reading>> decodeReadings(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;

    const QJsonArray array = document.array();
    QList<Reading> readings;
    readings.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        const QJsonValue at = object.value(QLatin1StringView("at"));
        const QJsonValue util = object.value(QLatin1StringView("util"));
        if (!at.isString() || !util.isDouble())
            return std::nullopt;
        const std::optional<Instant> instant = parseInternetDateTime(at.toString(), false);
        const double value = util.toDouble();
        // Only what the writer can write back counts as a reading: an offset can carry
        // an instant out of the four-digit years, and a list holding it could never be
        // written again, so every later append would be lost.
        if (!instant || !writable(Reading{*instant, value}))
            return std::nullopt;
        readings.append(Reading{*instant, value});
    }
    return readings;
}

std::optional<QByteArray> encodeReadings(const QList<Reading> &readings)
{
    QByteArray out;
    // {"at":"2025-03-04T09:15:00Z","util":} is 37 characters; a number rarely passes 20.
    out.reserve(2 + readings.size() * 58);
    out.append('[');
    char number[32];
    for (qsizetype i = 0; i < readings.size(); ++i) {
        const Reading &reading = readings[i];
        if (!writable(reading))
            return std::nullopt;
        if (i > 0)
            out.append(',');
        out.append("{\"at\":\"");
        out.append(formatInternetDateTimeUtc(reading.at).toLatin1());
        out.append("\",\"util\":");
        // Shortest text that reads back as the same double (12.0 becomes 12).
        const auto result = std::to_chars(number, number + sizeof number, reading.util);
        out.append(number, result.ptr - number);
        out.append('}');
    }
    out.append(']');
    return out;
}

} // namespace meterline
