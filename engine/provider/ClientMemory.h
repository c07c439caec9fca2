#pragma once

#include "Usage.h"

#include <QString>

#include <optional>

namespace meterline {

// What the usage client carries from one refresh to the next: the state and the instant
// of the last attempt, which the spacing gate counts from. Apart from the client, so that
// what reads it back from disk needs no network library.
struct ClientMemory {
    UsageState state;
    std::optional<Instant> lastAttempt;
    // The Claude Code folder (claudeConfigFolder) whose account the numbers are; empty
    // when not known (a file from before it was named).
    QString claudeFolder;

    friend bool operator==(const ClientMemory &, const ClientMemory &) = default;
};

} // namespace meterline
