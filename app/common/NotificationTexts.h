#pragma once

// The notifications' texts and the titles of their menu switches, beside the menu's
// composition and in its formats: "resets in 1h 12m", clock times as the menu writes
// them, whole percentages.

#include "DateFormats.h"
#include "Usage.h"
#include "platform/Notifier.h"

#include <QString>

#include <optional>

namespace meterline {

struct NotificationText {
    QString title;
    QString body;

    friend bool operator==(const NotificationText &, const NotificationText &) = default;
};

// "5-hour window at 80%" / "Resets in 1h 12m (14:05)."
NotificationText fiveHourText(double threshold, const UsageWindow &five, Instant now,
                              const DateFormats &formats);
// "Week at 90%, your weekly target" / "Resets Sat 12:17."
NotificationText weeklyText(double target, const UsageWindow &week, const DateFormats &formats);
// "Today's budget used up" / "Week at 62% · resets Sat 12:17."
NotificationText budgetText(const UsageWindow &week, const DateFormats &formats);
// "Quill week at 90%" / "Resets Sat 12:17.": any model with a week of its own.
NotificationText modelWeekText(const QString &model, double threshold, const UsageWindow &window,
                               const DateFormats &formats);
// "5-hour window has reset" / what the new window holds, when one has begun.
NotificationText fiveHourResetText(const std::optional<UsageWindow> &newWindow, Instant now,
                                   const DateFormats &formats);

// The switch's row in the "Notifications" submenu.
QString notificationSwitchTitle(NotificationKind kind);
// The submenu's own title.
QString notificationsMenuTitle();

} // namespace meterline
