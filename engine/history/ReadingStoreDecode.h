#pragma once

#include "Usage.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The readers behind decodeReadings and ReadingStore::since, apart so that the tests and
// fuzzers can hold them to the same answers. Nothing else should call them.
namespace meterline::detail {

// Exactly the compact form encodeReadings writes, read byte by byte without a JSON
// document. Absent for any other bytes, which may still decode: absent means "not
// mine", never "undecodable". Where it answers, it answers as decodeReadingsAsJson does.
std::optional<QList<Reading>> decodeCompactReadings(const QByteArray &bytes);

// The readings of the compact form from the last one before `from` on, read from the
// end. Absent unless the part read is in that form and in time order; what comes before
// that part is not read.
std::optional<QList<Reading>> decodeCompactTail(const QByteArray &bytes, Instant from);

// Any JSON text, through QJsonDocument.
std::optional<QList<Reading>> decodeReadingsAsJson(const QByteArray &bytes);

} // namespace meterline::detail
