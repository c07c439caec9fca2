#pragma once

#include "Readout.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <variant>

namespace meterline {

// `meterline status [--json | --waybar | --format TEMPLATE] [--account NAME|FOLDER] [--follow]`
struct StatusOptions {
    enum class Form { lines, json, waybar, custom };
    Form form = Form::lines;
    std::optional<ReadoutTemplate> custom;
    QString account; // empty: every account
    bool follow = false;
    bool help = false;

    // The forms that show accounts' names (reading each account file for its name).
    bool namesAccounts(std::size_t accounts) const
    {
        return form == Form::json || !account.isEmpty() || (accounts > 1 && form != Form::custom);
    }
};

// Whether arguments[i] is the option `name` ("--format"), given with its value as
// "--format=VALUE" or as "--format VALUE" (then `i` moves on to the value). `value` is
// then the value, absent when none follows.
bool takeOption(const QStringList &arguments, qsizetype &i, QLatin1StringView name,
                std::optional<QString> &value);

// The arguments after "status"; an error text for a usage error.
std::variant<StatusOptions, QString> parseStatusArguments(const QStringList &arguments);

// The usage text, printed for --help and after a usage error.
QString statusUsage();

// What `status` prints for one form at one moment (without the final line break).
QString renderStatus(const StatusOptions &options, const ReadoutInputs &inputs);
// The same over several accounts (Readout.h); a template shows the first.
QString renderStatus(const StatusOptions &options, const std::vector<AccountReadout> &accounts);

// Writes `text` as UTF-8 and flushes. False when it did not reach the reader (its end
// of the pipe closed: EPIPE).
bool printText(FILE *to, const QString &text);

} // namespace meterline
