#pragma once

#include "LoginFile.h"
#include "Timing.h"
#include "Usage.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace meterline::bench {

// The wall clock now: the figures' runs meet real servers and real files.
Instant wallNow();

// The worst-case history: a reading at every request the spacing allows over the whole
// span the file keeps (2,880: one a minute for 48 hours), the newest at `newest`, the
// weekly utilization creeping up in tenths as the provider reports it.
constexpr int historyReadings = static_cast<int>(timing::historySpan / timing::requestSpacing);
QList<Reading> fullHistory(Instant newest);

// Writes `readings` to `path` in the store's format (folder must exist); the bytes too
// when asked.
bool writeReadingsFile(const QString &path, const QList<Reading> &readings, QByteArray *bytes = nullptr);

// A realistic 200 body of the usage endpoint for `now`: both windows live, with reset
// times in the provider's form (microseconds and a numeric offset) and the members the
// app does not read.
QByteArray usageAnswer(Instant now);

// Claude Code's login as the benchmark's app finds it: placeholder tokens, a far expiry.
inline test::Login benchLogin()
{
    return {.accessToken = "sk-ant-oat01-BENCH-PLACEHOLDER",
            .refreshToken = "sk-ant-ort01-BENCH-PLACEHOLDER",
            .scopes = {QStringLiteral("user:inference"), QStringLiteral("user:profile")}};
}

} // namespace meterline::bench
