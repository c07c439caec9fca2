#pragma once

#include "Readout.h"
#include "StateFile.h"

#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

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

// The `status` command: runs on QCoreApplication alone (no display needed) and
// returns the exit status: 0 numbers shown, 1 no numbers, 2 usage error.
int runStatusCommand(int argc, char **argv, const QString &apiBaseUrl, const QString &extraCaFile);

} // namespace meterline
