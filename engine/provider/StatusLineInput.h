#pragma once

#include "Usage.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The JSON object Claude Code hands its status-line command on standard input. Read on
// Qt Core alone, by the same range rules as the provider's answer.
namespace meterline {

struct StatusLineInput {
    // The account's windows from "rate_limits", each only when its percent reads.
    std::optional<UsageWindow> fiveHour;
    std::optional<UsageWindow> week;
    // The session's model ("model": {"display_name"}, else its "id"), cleaned as the
    // provider's model names are; empty when there is none.
    QString model;

    friend bool operator==(const StatusLineInput &, const StatusLineInput &) = default;
};

// The input's windows and model. Absent when it is not a JSON object at all; a window
// whose "used_percentage" is missing, not a number or out of range is left out, and a
// "resets_at" that is neither Unix seconds (a JSON number) nor an Internet date-time
// within the years an answer can name leaves the window without a reset time.
std::optional<StatusLineInput> parseStatusLineInput(const QByteArray &bytes);

} // namespace meterline
