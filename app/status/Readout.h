#pragma once

// The `meterline status` readout: the menu's numbers and status line as terminal lines,
// a versioned JSON object, a waybar line and user templates. Every text in them comes
// from the menu's composition; nothing here words a number itself.

#include "Composition.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace meterline {

struct ReadoutInputs {
    // What the menu would be built from. `today` is filled whatever `showDaily` says:
    // the JSON and the templates carry it; the lines follow the menu.
    MenuInputs menu;
    std::optional<Instant> lastAttempt;
    // Where the week is heading (forecastFor); only the JSON carries it.
    std::optional<Forecast> forecast;
    // `statusline`: the session's model from Claude Code's input, for "{model}".
    QString model;
};

// The JSON object's schema version.
inline constexpr int readoutVersion = 1;

// Numbers to show: a weekly window (over or not), or a seat's usage credits. Without
// them `status` exits 1.
bool hasNumbers(const UsageState &state);
// Numbers that no longer follow the provider: a problem stands, or they are older than
// two refresh intervals.
bool isStale(const UsageState &state, Instant now);

// The menu's number rows and its status line, the labels aligned in one column.
QStringList readoutLines(const ReadoutInputs &in);
QJsonObject readoutJson(const ReadoutInputs &in);
// One object for waybar's `custom` module with "return-type": "json"; its texts are
// escaped for the Pango markup waybar reads them as.
QJsonObject waybarJson(const ReadoutInputs &in);

// One account's readout, for the forms that show several.
struct AccountReadout {
    QString name;
    QString folder;
    ReadoutInputs inputs;
};

// With one account, readoutLines; with more, a block per account headed by its name,
// an empty line between blocks.
QStringList accountsLines(const std::vector<AccountReadout> &accounts);
// readoutJson of the first account (the default one, or the one asked for), with
// "accounts": every account's members with its "name" and "folder".
QJsonObject accountsJson(const std::vector<AccountReadout> &accounts);
// waybarJson of the account closest to its wall, its text naming it when there are
// several, the tooltip every account's block.
QJsonObject accountsWaybarJson(const std::vector<AccountReadout> &accounts);

// "{week} {five_hour} {today_left} {week_resets} {five_hour_resets} {status} {age}"
// and the model-scoped weeks "{sonnet} {opus}", all of them "{models}" ("Quill 100%, Sonnet 34%"),
// the usage credits "{spend}" ("$12.34 of $50.00 · 25%");
// "{{" and "}}" are literal braces.
class ReadoutTemplate {
public:
    // The template, or the error text naming the unknown placeholder. "{model}" only
    // `withModel` (`statusline`, whose input names the session's model).
    static std::variant<ReadoutTemplate, QString> parse(const QString &text, bool withModel = false);
    QString render(const ReadoutInputs &in) const;

private:
    struct Piece {
        bool placeholder = false;
        QString text; // the literal, or the placeholder's name
    };
    std::vector<Piece> m_pieces;
};

// "2026-04-17T02:59:59+02:00": the instant in the system's zone, with its offset.
QString isoWithOffset(Instant instant);

} // namespace meterline
