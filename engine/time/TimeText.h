#pragma once

#include "Usage.h"

#include <QString>

#include <cstdint>

namespace meterline {

// Rounds halves away from zero, as every whole number shown or drawn does.
std::int64_t roundHalfAway(double value);

Instant roundedToMinute(Instant instant);

// "0m" .. "59m", "1h" .. "47h", then "2d" and up.
QString ageText(Instant since, Instant now);

// True exactly when the window has a reset time strictly before `now`.
bool isPast(const UsageWindow &window, Instant now);

} // namespace meterline
