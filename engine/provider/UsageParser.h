#pragma once

#include "Usage.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Readers of the provider's answer, on Qt Core alone: what the fuzzers and the client
// share. Parsers of other outside input go beside them.
namespace meterline {

// The body of a 200 answer to the snapshot in it, or nothing when it is not acceptable.
std::optional<UsageSnapshot> parseUsage(const QByteArray &body);

// The answer's `spend` member when it is on and well-formed, by the rules the answer is
// read by; the state file keeps it in the same form.
std::optional<Spend> parseSpend(const QJsonValue &spend);

// Seconds to wait after a 429, from the first header named "retry-after" in any
// letter case: the default wait (Timing.h) when missing or unreadable, clamped to
// 0..maxRetrySeconds.
double retryDelay(const std::vector<std::pair<QString, QString>> &headers);

} // namespace meterline
