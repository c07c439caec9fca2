#pragma once

#include "Instant.h"

#include <chrono>

namespace meterline {

// Where the app reads the current instant, once per trigger.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

class SystemClock : public Clock {
public:
    Instant now() const override
    {
        return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
    }
};

} // namespace meterline
