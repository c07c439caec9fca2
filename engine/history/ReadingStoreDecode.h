#pragma once

#include "Usage.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The two readers behind decodeReadings, apart so that the tests can hold them to the
// same answers. Nothing else should call them.
namespace meterline::detail {

// Exactly the compact form encodeReadings writes, read byte by byte without a JSON
// document. Absent for any other bytes, which may still decode: absent means "not
// mine", never "undecodable". Where it answers, it answers as decodeReadingsAsJson does.
std::optional<QList<Reading>> decodeCompactReadings(const QByteArray &bytes);

// Any JSON text, through QJsonDocument.
std::optional<QList<Reading>> decodeReadingsAsJson(const QByteArray &bytes);

} // namespace meterline::detail
