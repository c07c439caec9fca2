#pragma once

#include <chrono>

namespace meterline {

// An absolute point in time: seconds since 1970-01-01T00:00:00Z held as a double,
// compared exactly. Nothing rounds it through milliseconds on the way in.
using Seconds = std::chrono::duration<double>;
using Instant = std::chrono::time_point<std::chrono::system_clock, Seconds>;

inline Instant instantFromUnixSeconds(double seconds)
{
    return Instant(Seconds(seconds));
}
inline double unixSeconds(Instant instant)
{
    return instant.time_since_epoch().count();
}

// The platform clock's reference instant, 2001-01-01T00:00:00Z, in Unix seconds.
inline constexpr double referenceUnixSeconds = 978307200.0;

} // namespace meterline
