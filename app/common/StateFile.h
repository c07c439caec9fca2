#pragma once

// The tray app's current state on disk, for the `status` readout and for every other
// process of ours that refreshes: what the usage client carries (numbers, problem, last
// attempt, plan) and so the gates. Never the login or anything made from it.

#include "ClientMemory.h"
#include "Usage.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace meterline {

// The freedesktop rule for per-user state: $XDG_STATE_HOME when it is an absolute
// path, else ~/.local/state (Qt 6.4 has no standard location for it).
// The code of a problem kind ("rate_limited", "no_login", "login_expired",
// "unauthorized", "bad_shape", "offline"), as the state file and the readout write it.
QString problemCode(Problem::Kind kind);

QString stateHome();
// "<state home>/Meterline/state.json".
QString stateFilePath();
// "<state home>/Meterline/refresh.lock": held by whichever process of ours refreshes,
// only while it does.
QString refreshLockPath();

// The argument that makes the tray program refresh once for the readout and end: the
// readout starts it as a child, so that it loads no network, TLS or GUI library itself.
inline constexpr char refreshForStatusArgument[] = "--refresh-for-status";
// Its exit status when it could not keep its attempt in the state folder, and so sent
// nothing.
inline constexpr int refreshUnsharedExit = 3;

// The file's form, version 1 (a compact JSON object):
//   {"version":1,"plan":"pro"|"other","last_attempt":<unix s>,"fetched_at":<unix s>,
//    "problem":"offline"|...,"rate_limited_until":<unix s>,
//    "login_file":"/home/.../.credentials.json" (with "no_login": the file that could not be read),
//    "source":"claude_code" (numbers from Claude Code's status line; absent: the provider's),
//    "provider_fetched_at":<unix s> (with it: when the rows it lacks were last fetched),
//    "claude_dir":"/home/.../.claude" (the Claude Code folder whose account the numbers are),
//    "snapshot":{"seven_day":{"utilization":53.2,"resets_at":<unix s>},"five_hour":{...},
//                "seven_day_sonnet":{...},"seven_day_opus":{...},
//                "models":[{"name":"Sonnet","utilization":..,"resets_at":..,"binding":true}],
//                "usage_credits":77,
//                "spend":{"enabled":true,"used":{"amount_minor":1234,"currency":"USD","exponent":2},
//                         "limit":{...},"percent":25}}}
// A window that binds now carries "binding":true. "models" holds every model week;
// the per-model members repeat Sonnet's and Opus's for readers from before it. "spend"
// is in the answer's own form; beside it "usage_credits" repeats its share for readers
// from before it, and is not read. A seat with no window has a snapshot without
// "seven_day": a reader from before seats takes that as no numbers.
// Instants are Unix seconds as JSON numbers, so they read back exactly. Members may be
// absent; unknown members are ignored.
QByteArray encodeState(const ClientMemory &memory);
// Absent for anything that is not a version-1 object or newer; a member that does not
// read, or holds a number no answer could (isUsageUtilization, isUsageInstant), is left
// out rather than spoiling the rest, and a rate limit lasts no longer past the last
// attempt than a retry-after may ask. Of a newer version's file only the gates are taken
// (the last attempt, a rate limit), and `newer` is set: it is not to be overwritten.
std::optional<ClientMemory> decodeState(const QByteArray &bytes, bool *newer = nullptr);

// The state in the file at `path`, with the last attempt the attempt record beside it
// holds when that is later; absent when neither is there (missing, unreadable, corrupt
// or not a regular file: never waits on a FIFO or a device, never read through a link).
std::optional<ClientMemory> readStateFile(const QString &path, bool *newer = nullptr);
// For a refresh ended from outside past its deadline (its program killed): what it asked
// counts as no answer, "offline", as its own deadline would have made it. Written under
// the refresh lock when that can be had at once, keeping everything else the file holds;
// a missing file or a newer Meterline's is left alone. The attempt itself is on record
// already: every refresh writes it before asking.
void recordRefreshOffline(const QString &statePath, const QString &lockPath);

// Replaces the file atomically (a whole new file, the owner's alone, renamed over the
// old one), making its folder (the owner's alone) when needed, then sets the attempt
// record to its last attempt. False when either could not be written; the old file is
// then whole, or the new one with the record behind it.
bool writeStateFile(const QString &path, const ClientMemory &memory);

// The attempt record beside the state file at `statePath` ("state.json.attempt"): the
// instant of the latest attempt of any process of ours, written before a request goes
// out. A record of fixed size rewritten in place, not a file replaced, so that keeping an
// attempt costs one small write; a process killed right after still leaves it for every
// other. Makes the folder when needed. False when it could not be written, or when the
// state file could not follow (a folder in its place).
bool writeAttempt(const QString &statePath, Instant at);

} // namespace meterline
