#pragma once

#include "IconChoice.h"
#include "IconColors.h"
#include "Notifications.h"

#include <array>

class QSettings;
class QVariant;

namespace meterline {

// The user's four choices, kept in the app's settings store under plain keys and
// read afresh on every use. Defaults and validation apply when reading; nothing is
// written until the user picks something. The store keeps no types (an INI file
// gives text back), so the read rules work on what comes back.
struct Settings {
    // The weekly targets offered, in menu order.
    static constexpr std::array<double, 3> allowedTargets{80, 90, 100};

    // "iconMode": exactly one of the raw values, else automatic.
    static IconMode iconMode(const QSettings &store);
    static void setIconMode(QSettings &store, IconMode mode);

    // "iconColors": exactly one of the raw values, else automatic.
    static IconColors iconColors(const QSettings &store);
    static void setIconColors(QSettings &store, IconColors colors);

    // "showDaily": a stored boolean reads as itself, anything else (or nothing) as true.
    static bool showDaily(const QSettings &store);
    static void setShowDaily(QSettings &store, bool on);

    // "weeklyTarget": a stored 80, 90 or 100, else 90.
    static double weeklyTarget(const QSettings &store);
    static void setWeeklyTarget(QSettings &store, double target);

    // "iconAccount": the folder of the account the icon shows (as the "accounts" list or
    // the environment names it); empty or absent: the account closest to its wall.
    static QString iconAccount(const QSettings &store);
    static void setIconAccount(QSettings &store, const QString &folder);

    // The rules above applied to one stored value (an invalid QVariant: nothing stored).
    static bool showDailyFrom(const QVariant &stored);
    static double weeklyTargetFrom(const QVariant &stored);
};

// The notification switches, "notifyFiveHour", "notifyWeekly", "notifyBudget",
// "notifyModelWeekly" and "notifyFiveHourReset": a stored boolean reads as itself,
// anything else (or nothing) as the default (on, but off for the reset notice).
NotificationSwitches notificationSwitches(const QSettings &store);
void setNotificationOn(QSettings &store, NotificationKind kind, bool on);

// "notificationsSent": the keys of the crossings already announced. Anything that is
// not a list of texts reads as none.
QStringList sentNotifications(const QSettings &store);
void setSentNotifications(QSettings &store, const QStringList &keys);

// The key "notificationsSent" is stored under (the default account's; the others add
// their own suffix, Accounts.h).
QString sentNotificationsKey();
// The same under another key.
QStringList sentNotifications(const QSettings &store, const QString &key);
void setSentNotifications(QSettings &store, const QString &key, const QStringList &keys);

// "accounts": the Claude Code folders shown besides the default one, as the menu's
// "Accounts" submenu keeps them. Anything that is not a list of texts reads as none.
QStringList accountFolders(const QSettings &store);
void setAccountFolders(QSettings &store, const QStringList &folders);

// "launchRegistered": true once the first launch has tried to register the login
// item. Absent reads as false.
bool launchRegistered(const QSettings &store);
void setLaunchRegistered(QSettings &store);

} // namespace meterline
