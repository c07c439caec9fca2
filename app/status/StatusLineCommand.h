#pragma once

#include "Readout.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

namespace meterline {

// `meterline statusline [--format TEMPLATE] [--quiet]`
struct StatusLineOptions {
    std::optional<ReadoutTemplate> custom; // absent: the menu's numbers in short
    bool quiet = false;
    bool help = false;
};

// The arguments after "statusline"; an error text for a usage error.
std::variant<StatusLineOptions, QString> parseStatusLineArguments(const QStringList &arguments);
QString statusLineUsage();

// The largest input read: Claude Code's object is a few kilobytes.
inline constexpr qint64 maxStatusLineInput = qint64{1024} * 1024;

// What the file descriptor `fd` gives until its end, read for at most `wait` in all: what
// came by then when its writer keeps it open. Absent past `maxBytes` (nothing of it is
// read as input) or when it cannot be read. Never changes the descriptor's flags (a
// terminal shares them with the shell).
std::optional<QByteArray> readInput(int fd, qint64 maxBytes, std::chrono::milliseconds wait);

// The `statusline` command, Claude Code's status-line command: reads its input from
// standard input, records the account's numbers in it (StatusLineRecord.h) and prints
// one line for Claude Code's bar. Runs on QCoreApplication alone. Exits 0 whatever the
// input, since Claude Code shows whatever it prints; 2 only for a usage error.
int runStatusLineCommand(int argc, char **argv);

} // namespace meterline
