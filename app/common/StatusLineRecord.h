#pragma once

// Numbers from Claude Code's status line kept as the account's: the state file every
// process of ours shares, and a reading in the history, as a refresh keeps them. No
// request, no login.

#include "ClientMemory.h"
#include "ReadingStore.h"
#include "StatusLineInput.h"

#include <QString>

#include <optional>

namespace meterline {

// What the state `stored` becomes with the status line's numbers for the Claude Code
// folder `folder` at `now`: a fresh fetch from Claude Code, with the window the input
// lacks, the model weeks and the usage credits kept from the stored numbers when they are
// that folder's. A window the stored numbers hold at a higher percent with the same reset
// time is kept as stored: another session reported later than this one. A rate limit still in force stays (it
// is the gate every request keeps to); any other problem is over. Absent without a window in the input, or
// without a week in the input or the stored numbers.
std::optional<ClientMemory> withStatusLine(const std::optional<ClientMemory> &stored,
                                           const StatusLineInput &input, const QString &folder, Instant now);
// Whether `merged` is worth a write over `stored`: a whole percent or a reset time
// changed, a problem is over, or the stored numbers are as old as the rewrite interval
// (Timing.h) or of another folder.
bool worthWriting(const std::optional<ClientMemory> &stored, const ClientMemory &merged, Instant now);
// Whether the numbers in `memory` are those of the Claude Code folder `folder` (numbers of
// a file that names none are taken as anyone's).
bool isFor(const ClientMemory &memory, const QString &folder);

// Until when Claude Code's numbers stand in for a timed request of ours: while they are
// younger than statusLineFresh, except that with a usable login the provider is still
// asked once the last attempt is statusLineProviderFloor old (Timing.h). Absent when
// they do not (the numbers are the provider's, or old).
std::optional<Instant> claudeCodeCovers(const UsageState &state, const std::optional<Instant> &lastAttempt,
                                        bool usableLogin, Instant now);

enum class StatusLineRecord {
    written,
    unchanged, // nothing worth writing
    busy,      // another process of ours refreshes or records now: this record is skipped
    failed,    // the state file could not be written
};

// The state file as read: its numbers, or none; `newer` for a newer Meterline's file.
struct StateRead {
    std::optional<ClientMemory> memory;
    bool newer = false;
};

// Records the input under the refresh lock, taken without waiting: the state file
// replaced whole, then a reading appended to `store` when the input has the week. A
// newer Meterline's file is left alone. Whether there is anything to write is first told
// without the lock (most updates of a session bring the numbers kept already); a write is
// decided again under it.
// `seen`: the state file as the caller has just read it, in place of a first read here.
// `unchanged`, when given, receives the file as this call read it (or as `seen` gave it)
// when it wrote nothing; it is left empty when it wrote, read nothing or was turned away
// (the caller then reads the file itself).
StatusLineRecord recordStatusLine(const StatusLineInput &input, const QString &folder, Instant now,
                                  const QString &statePath, const QString &lockPath,
                                  const ReadingStore &store,
                                  const std::optional<StateRead> &seen = std::nullopt,
                                  std::optional<StateRead> *unchanged = nullptr);

} // namespace meterline
