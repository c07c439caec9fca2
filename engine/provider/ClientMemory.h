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

// Takes into `state` the numbers of `other` when they came from Claude Code's status line
// and are later than its own: no attempt came with them, so the gates stay (a rate limit
// of `state`'s is never lifted), while a problem they settled is over. True when taken.
inline bool takeOnStatusLine(UsageState &state, const UsageState &other)
{
    if (other.source != NumbersSource::claudeCode || !other.snapshot || !other.fetchedAt ||
        (state.fetchedAt && *other.fetchedAt <= *state.fetchedAt))
        return false;
    state.snapshot = other.snapshot;
    state.fetchedAt = other.fetchedAt;
    state.source = other.source;
    state.providerFetchedAt = other.providerFetchedAt;
    if (!state.problem || state.problem->kind() != Problem::Kind::rateLimited)
        state.problem = other.problem;
    return true;
}

} // namespace meterline
