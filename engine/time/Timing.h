#pragma once

#include "Instant.h"

#include <chrono>

// The timing rules, each written once: every program, test and benchmark reads them
// from here, so that changing one cannot leave a copy behind.
namespace meterline::timing {

// How often the tray app asks the provider on its own, and how old the last attempt
// must be before `meterline status` refreshes without a tray app.
inline constexpr Seconds refreshInterval = std::chrono::minutes(5);

// The least time between two requests from any of our processes, without exception.
inline constexpr Seconds requestSpacing = std::chrono::minutes(1);

// Numbers older than this are shown as old: two refresh intervals, so one missed
// refresh does not yet count.
inline constexpr Seconds staleAfter = 2 * refreshInterval;

// The wait after a 429 whose retry-after is missing or unreadable.
inline constexpr Seconds rateLimitDefault = std::chrono::minutes(5);

// How far back the readings file (and the history window's chart) reaches.
inline constexpr Seconds historySpan = std::chrono::hours(48);

} // namespace meterline::timing
