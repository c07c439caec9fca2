#pragma once

#include "Readout.h"
#include "StateFile.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QObject;

class QProcess;

namespace meterline {

// `meterline status [--json | --waybar | --format TEMPLATE] [--follow]`
struct StatusOptions {
    enum class Form { lines, json, waybar, custom };
    Form form = Form::lines;
    std::optional<ReadoutTemplate> custom;
    bool follow = false;
    bool help = false;
};

// The arguments after "status"; an error text for a usage error.
std::variant<StatusOptions, QString> parseStatusArguments(const QStringList &arguments);

// What `status` prints for one form at one moment (without the final line break).
QString renderStatus(const StatusOptions &options, const ReadoutInputs &inputs);

// One-shot: numbers older than the refresh interval are refreshed first, and only when
// no tray app runs; the gates in the state file apply.
bool refreshDue(const std::optional<ClientMemory> &memory, Instant now);
// When the next refresh may be due: five minutes after the last attempt, or the end of a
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
    // status, or -1 when it did not end by itself.
    int run(std::chrono::milliseconds lockWait, std::chrono::milliseconds timeout) const;
    // Starts the child and calls `done` with its exit status (-1: did not start or end
    // normally) on `context`'s thread when it has ended. The child is `context`'s until
    // then; `stop` ends one still running.
    QProcess *start(QObject *context, std::function<void(int)> done) const;
    static void stop(QProcess *child);

private:
    QString m_program;
};

// The `status` command: runs on QCoreApplication alone (no display needed) and
// returns the exit status: 0 numbers shown, 1 no numbers, 2 usage error.
int runStatusCommand(int argc, char **argv, const RefreshProgram &refresh);

} // namespace meterline
