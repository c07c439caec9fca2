#pragma once

#include "StateFile.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;
class QProcess;

namespace meterline {

// One-shot: numbers older than the refresh interval are refreshed first, and only when
// no tray app runs; the gates in the state file apply.
bool refreshDue(const std::optional<ClientMemory> &memory, Instant now);
// When the next refresh may be due: a refresh interval after the last attempt, or the end of a
// rate limit when that is later; `now` when nothing was ever attempted.
Instant nextRefresh(const std::optional<ClientMemory> &memory, Instant now);

// How the readout gets fresh numbers when no tray app runs: the tray program refreshes
// once through the shared client (lock, gates, readings, state file) and ends, and the
// readout reads the state file again. A child of its own, so that the readout loads no
// network, TLS or GUI library: it starts and idles as light as a bare Qt program.
class RefreshProgram {
public:
    explicit RefreshProgram(QString program) : m_program(std::move(program)) {}

    // The argument that makes the tray program refresh once and end.
    static const char *argument();

    const QString &program() const { return m_program; }

    // Waits for the child (at most `timeout`); its errors reach our stderr. Its exit
    // status, or -1 when it did not end by itself. `folder`: the Claude Code folder of
    // the account to refresh; empty: the default one.
    int run(std::chrono::milliseconds lockWait, std::chrono::milliseconds timeout,
            const QString &folder = QString()) const;
    // Starts the child and calls `done` with its exit status (-1: did not start or end
    // normally) on `context`'s thread when it has ended. The child is `context`'s until
    // then; `stop` ends one still running.
    QProcess *start(QObject *context, const std::function<void(int)> &done,
                    const QString &folder = QString()) const;
    static void stop(QProcess *child);

private:
    QString m_program;
};

} // namespace meterline
