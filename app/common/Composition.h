#pragma once

// What the tray shows, composed without widgets: the icon's bar and tooltip, and the
// menu's rows in order. The status controller draws these; the tests read them.

#include "Calendar.h"
#include "DailyBudget.h"
#include "DateFormats.h"
#include "Forecast.h"
#include "IconChoice.h"
#include "IconColors.h"
#include "Notifications.h"
#include "ReadingStore.h"
#include "Usage.h"
#include "platform/LoginItem.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace meterline {

// One bar picture, fully described: what `barImage` is called with.
struct BarPicture {
    std::int64_t fill = 0;
    Level level = Level::normal;
    std::optional<std::int64_t> mark;
    QSizeF size;
    double barHeight = 0;
    bool dark = false;

    friend bool operator==(const BarPicture &, const BarPicture &) = default;
};

// The status icon: 24 by 16 points with a bar 6 points high.
inline constexpr QSizeF statusIconSize{24, 16};
inline constexpr double statusIconBarHeight = 6;

// The five-hour window while it runs: absent without one or once its reset time has
// passed.
std::optional<UsageWindow> liveFiveHour(const UsageState &state, Instant now);

struct IconModel {
    BarPicture picture;
    QString tip;
    IconBar bar = IconBar::week;
    bool noData = false; // the empty grey track

    friend bool operator==(const IconModel &, const IconModel &) = default;
};

// The status icon and its tooltip. `today` is asked only when the daily bar is the
// one shown. The state's problem and the age of the numbers do not change the icon.
// In automatic mode a live model week at or above 100% is shown before the rule's bar.
// A seat with no window but its usage credits shows those whatever the mode: their share
// of the cap, an empty bar without a cap.
IconModel composeIcon(const UsageState &state, Instant now, IconMode mode, bool showDaily,
                      const std::optional<UsageWindow> &five,
                      const std::function<std::optional<TodayBar>()> &today, bool dark,
                      const QLocale &locale = QLocale());

// The usage credits' amounts: "$12.34 of $50.00 · 25%", "$12.34 used" without a cap, in
// the currency's symbol as `locale` writes money.
QString spendText(const Spend &spend, const QLocale &locale);

// The tray icon's tooltip: the icon's tip, then the usage credits on a line of their own
// when they are on and the tip does not say them already.
QString trayTooltip(const IconModel &icon, const UsageState &state, const QLocale &locale);

// What a menu row does when chosen, with what it needs to do it.
struct NoAction {
    friend bool operator==(NoAction, NoAction) = default;
};
struct RefreshNow {
    friend bool operator==(RefreshNow, RefreshNow) = default;
};
struct SetTarget {
    double target = 0;
    friend bool operator==(SetTarget, SetTarget) = default;
};
struct SetIconMode {
    IconMode mode = IconMode::automatic;
    friend bool operator==(SetIconMode, SetIconMode) = default;
};
struct SetIconColors {
    IconColors colors = IconColors::automatic;
    friend bool operator==(SetIconColors, SetIconColors) = default;
};
struct ToggleDaily {
    friend bool operator==(ToggleDaily, ToggleDaily) = default;
};
struct ToggleNotification {
    NotificationKind kind = NotificationKind::fiveHour;
    friend bool operator==(ToggleNotification, ToggleNotification) = default;
};
struct OpenTips {
    friend bool operator==(OpenTips, OpenTips) = default;
};
struct CheckForUpdates {
    friend bool operator==(CheckForUpdates, CheckForUpdates) = default;
};
struct ToggleLogin {
    friend bool operator==(ToggleLogin, ToggleLogin) = default;
};
struct About {
    friend bool operator==(About, About) = default;
};
struct Quit {
    friend bool operator==(Quit, Quit) = default;
};
struct OpenHistory {
    QString folder; // the account's (AccountSection); empty: the default account
    friend bool operator==(const OpenHistory &, const OpenHistory &) = default;
};
// The folder chooser, for one more account.
struct AddAccountFolder {
    friend bool operator==(AddAccountFolder, AddAccountFolder) = default;
};
struct RemoveAccountFolder {
    QString folder; // as the settings' list holds it
    friend bool operator==(const RemoveAccountFolder &, const RemoveAccountFolder &) = default;
};
// The icon follows this account's folder; empty: the account closest to its wall.
struct PinAccount {
    QString folder;
    friend bool operator==(const PinAccount &, const PinAccount &) = default;
};
using MenuAction = std::variant<NoAction, RefreshNow, SetTarget, SetIconMode, SetIconColors, ToggleDaily,
                                ToggleNotification, OpenTips, CheckForUpdates, ToggleLogin, About, Quit,
                                OpenHistory, AddAccountFolder, RemoveAccountFolder, PinAccount>;

struct MenuRow {
    bool separator = false;
    QString title;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    MenuAction action;
    std::optional<BarPicture> picture;
    bool quitShortcut = false;
    std::vector<MenuRow> submenu; // not empty: the row opens this submenu

    friend bool operator==(const MenuRow &, const MenuRow &) = default;
};

struct MenuInputs {
    UsageState state;
    Instant now;
    IconMode iconMode = IconMode::automatic;
    IconColors iconColors = IconColors::automatic;
    bool showDaily = true;
    NotificationSwitches notifications;
    double weeklyTarget = 90;        // as read by the settings' rule
    std::optional<TodayBar> today;   // asked for when the daily bar is on
    std::optional<UsageWindow> five; // the live five-hour window
    LoginItemStatus login = LoginItemStatus::notRegistered;
    const DateFormats *formats = nullptr;
    bool dark = false;          // the pictures stand on a dark panel or menu
    bool windowDark = false;    // the app's own windows are dark (the history window)
    QSizeF pictureSize{120, 8}; // the platform's row-picture size and bar height
    double pictureBarHeight = 4;
    bool offerUpdates = true;                               // the "Check for updates…" row
    QString thisComputer = QStringLiteral("this computer"); // how the status line names it
};

// The time left until `resetsAt`, as "2h 7m": to its minute, never below zero.
QString untilText(Instant resetsAt, Instant now);

// The status line: how fresh the numbers are, or why they are not.
QString statusText(const UsageState &state, Instant now, const DateFormats &formats,
                   const QString &thisComputer);

// The menu's rows, top to bottom.
std::vector<MenuRow> composeMenu(const MenuInputs &in);

// Several accounts. One account's part of the menu and of the readout, under its name.
struct AccountSection {
    QString name;
    QString folder; // as the settings' list holds it (the default one: the environment's)
    bool isDefault = false;
    MenuInputs menu;
};

// "work@example.com: 5h 85% used": a tooltip or a waybar text naming its account.
QString namedTip(const QString &name, const QString &tip);

// The account the icon draws: the pinned one (by folder) when it is among them, else the
// one closest to its wall, the highest figure of the icon's choice (an account without
// numbers counts least; the first wins a tie). `icons` are the accounts' own icons.
std::size_t iconAccount(const QStringList &folders, const std::vector<IconModel> &icons,
                        const QString &pinnedFolder);

// The menu over every account: with one, composeMenu's rows and the "Accounts" submenu
// after "Notifications" (the way to add a second); with more, a section per account
// headed by its name (its number rows, status line and "History…"), then the first
// account's other rows ("Refresh now" for every account), with the accounts among "Icon
// shows" and the "Accounts" submenu. `canAdd`: fewer than the most accounts are shown.
std::vector<MenuRow> composeAccountsMenu(const std::vector<AccountSection> &accounts,
                                         const QString &pinnedFolder, bool canAdd);

// The "Accounts" submenu's row: each account with its folder (a folder without a login
// with its problem), "Add Claude Code folder…" and a remove row per added folder.
MenuRow accountsMenuRow(const std::vector<AccountSection> &accounts, bool canAdd);

// The warning of `kind` as it names its account when there are several.
QString namedNotificationTitle(const QString &name, const QString &title);

// The menu's numbers in one short line, for Claude Code's status bar: "5h 75% · week 53% ·
// today 92% left", each part only when the menu shows its row; empty without numbers.
QString shortLine(const MenuInputs &in);

// Where the week is heading; absent without a weekly reset time or once it has passed.
std::optional<Forecast> forecastFor(const UsageState &state, const QList<Reading> &readings, Instant now,
                                    const Calendar &calendar);

// "At this pace: 100% by Thu 14:00", "At this pace: lasts to the reset (about 78%)" or
// "Not enough readings for a forecast".
QString forecastText(const Forecast &forecast, const DateFormats &formats);

} // namespace meterline
