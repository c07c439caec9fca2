#include "StatusLineRecord.h"

#include "FileLock.h"
#include "StateFile.h"
#include "TimeText.h"
#include "Timing.h"

#include <algorithm>
#include <cmath>

namespace meterline {

namespace {

// What the bar and the menu show of a window: its whole percent and its reset time.
bool shownAlike(const std::optional<UsageWindow> &a, const std::optional<UsageWindow> &b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return roundHalfAway(a->utilization) == roundHalfAway(b->utilization) && a->resetsAt == b->resetsAt;
}

// The input's window, unless it is the stored one's (the same reset, give or take the
// seconds a date is written to) at a lower percent: within a window usage only grows, and
// each Claude Code session reports what the provider told it last, so a session that has
// been quiet hands over older numbers than another's.
std::optional<UsageWindow> later(const std::optional<UsageWindow> &input,
                                 const std::optional<UsageWindow> &stored)
{
    if (!input || !stored || !input->resetsAt || !stored->resetsAt)
        return input ? input : stored;
    const bool sameWindow = std::abs(unixSeconds(*input->resetsAt) - unixSeconds(*stored->resetsAt)) < 60;
    return sameWindow && input->utilization < stored->utilization ? stored : input;
}

bool rateLimitInForce(const UsageState &state, Instant now)
{
    return state.problem && state.problem->kind() == Problem::Kind::rateLimited &&
           state.problem->until() > now;
}

} // namespace

std::optional<ClientMemory> withStatusLine(const std::optional<ClientMemory> &stored,
                                           const StatusLineInput &input, const QString &folder, Instant now)
{
    if (!input.week && !input.fiveHour)
        return std::nullopt;
    ClientMemory memory = stored.value_or(ClientMemory{});
    UsageState &state = memory.state;
    // Numbers of another Claude Code folder are another account's: none of them is kept.
    if (!isFor(memory, folder)) {
        state.snapshot.reset();
        state.plan = Plan::other;
    }
    // The rows the status line lacks stay as the provider last gave them, and say so.
    if (!state.snapshot)
        state.providerFetchedAt.reset();
    else if (state.source == NumbersSource::provider)
        state.providerFetchedAt = state.fetchedAt;
    if (!input.week && !(state.snapshot && state.snapshot->week))
        return std::nullopt; // a five-hour window alone makes no numbers of ours
    UsageSnapshot snapshot = state.snapshot.value_or(UsageSnapshot{});
    snapshot.week = later(input.week, snapshot.week);
    snapshot.fiveHour = later(input.fiveHour, snapshot.fiveHour);
    state.snapshot = snapshot;
    state.fetchedAt = now;
    state.source = NumbersSource::claudeCode;
    if (!rateLimitInForce(state, now))
        state.problem.reset();
    state.heldUntil.reset();
    state.unsharedFolder.clear();
    memory.claudeFolder = folder;
    return memory;
}

bool worthWriting(const std::optional<ClientMemory> &stored, const ClientMemory &merged, Instant now)
{
    if (!stored || !stored->state.snapshot || !isFor(*stored, merged.claudeFolder))
        return true;
    const UsageState &before = stored->state;
    const bool young =
        before.fetchedAt && *before.fetchedAt <= now && now - *before.fetchedAt < timing::statusLineRewrite;
    const bool problemOver = before.problem && !rateLimitInForce(before, now);
    return !young || problemOver || !shownAlike(before.snapshot->week, merged.state.snapshot->week) ||
           !shownAlike(before.snapshot->fiveHour, merged.state.snapshot->fiveHour);
}

bool isFor(const ClientMemory &memory, const QString &folder)
{
    return memory.claudeFolder.isEmpty() || memory.claudeFolder == folder;
}

std::optional<Instant> claudeCodeCovers(const UsageState &state, const std::optional<Instant> &lastAttempt,
                                        bool usableLogin, Instant now)
{
    if (state.source != NumbersSource::claudeCode || !state.snapshot || !state.fetchedAt ||
        *state.fetchedAt > now)
        return std::nullopt;
    Instant until = *state.fetchedAt + timing::statusLineFresh;
    // A last attempt after now: the clock was set back, and nothing of it is counted.
    if (usableLogin)
        until = std::min(
            until, lastAttempt && *lastAttempt <= now ? *lastAttempt + timing::statusLineProviderFloor : now);
    if (until <= now)
        return std::nullopt;
    return until;
}

StatusLineRecord recordStatusLine(const StatusLineInput &input, const QString &folder, Instant now,
                                  const QString &statePath, const QString &lockPath,
                                  const ReadingStore &store, const std::optional<StateRead> &seen,
                                  std::optional<StateRead> *unchanged)
{
    const auto keep = [unchanged](StateRead read) {
        if (unchanged)
            *unchanged = std::move(read);
        return StatusLineRecord::unchanged;
    };
    if (unchanged)
        unchanged->reset();
    if (!input.week && !input.fiveHour)
        return seen ? keep(*seen) : StatusLineRecord::unchanged;
    const auto worth = [&](const StateRead &read) {
        if (read.newer)
            return false; // a newer Meterline's file is not overwritten
        const std::optional<ClientMemory> memory = withStatusLine(read.memory, input, folder, now);
        return memory && worthWriting(read.memory, *memory, now);
    };
    const auto readState = [&statePath] {
        StateRead read;
        read.memory = readStateFile(statePath, &read.newer);
        return read;
    };
    // Nothing to write needs no lock: the numbers are those of the file as it stands.
    StateRead before = seen ? *seen : readState();
    if (!worth(before))
        return keep(std::move(before));
    // Claude Code waits for its status line: a refresh under way writes its own outcome,
    // and the next update of the session brings these numbers again.
    FileLock lock(lockPath);
    if (!lock.acquire(0))
        return StatusLineRecord::busy;
    // Afresh under the lock: another process may have written meanwhile.
    StateRead stored = readState();
    if (!worth(stored))
        return keep(std::move(stored));
    const std::optional<ClientMemory> memory = withStatusLine(stored.memory, input, folder, now);
    if (!writeStateFile(statePath, *memory))
        return StatusLineRecord::failed;
    if (input.week)
        store.append(Reading{now, memory->state.snapshot->week->utilization}, now);
    return StatusLineRecord::written;
}

} // namespace meterline
