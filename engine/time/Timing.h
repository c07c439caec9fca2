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

// Numbers from Claude Code's status line (`meterline statusline`), which runs after each
// update of a session: unchanged whole percents and reset times are written again only
// once the stored numbers are this old.
inline constexpr Seconds statusLineRewrite = std::chrono::minutes(1);
// While its numbers are younger than this, the tray app's timed request is skipped...
inline constexpr Seconds statusLineFresh = refreshInterval;
// ...but with a usable login it still asks at least this often, for what the status line
// lacks (model weeks, usage credits).
inline constexpr Seconds statusLineProviderFloor = std::chrono::minutes(30);
// The longest `meterline statusline` waits for its input, so that with its start and its
// record it ends well within 2 s, under the sanitizers too: a writer that never closes
// does not hold Claude Code's bar. Claude Code writes the input at once and closes.
inline constexpr Seconds statusLineInputWait = std::chrono::seconds(1);

} // namespace meterline::timing
