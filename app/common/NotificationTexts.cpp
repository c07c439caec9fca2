#include "NotificationTexts.h"

#include "Composition.h"
#include "TimeText.h"

#include <QCoreApplication>

namespace meterline {

namespace {

QString percent(double value)
{
    return QString::number(roundHalfAway(value));
}

// "Resets Sat 12:17.", or nothing without a reset time.
QString resetsOn(const UsageWindow &window, const DateFormats &formats)
{
    if (!window.resetsAt)
        return {};
    return QCoreApplication::translate("Notifications", "Resets %1.")
        .arg(formats.dayText(roundedToMinute(*window.resetsAt)));
}

// "Resets in 1h 12m (14:05).", or nothing without a reset time.
QString resetsIn(const UsageWindow &window, Instant now, const DateFormats &formats)
{
    if (!window.resetsAt)
        return {};
    const Instant at = roundedToMinute(*window.resetsAt);
    return QCoreApplication::translate("Notifications", "Resets in %1 (%2).")
        .arg(untilText(at, now), formats.timeText(at));
}

} // namespace

NotificationText fiveHourText(double threshold, const UsageWindow &five, Instant now,
                              const DateFormats &formats)
{
    return {QCoreApplication::translate("Notifications", "5-hour window at %1%").arg(percent(threshold)),
            resetsIn(five, now, formats)};
}

NotificationText weeklyText(double target, const UsageWindow &week, const DateFormats &formats)
{
    return {
        QCoreApplication::translate("Notifications", "Week at %1%, your weekly target").arg(percent(target)),
        resetsOn(week, formats)};
}

NotificationText budgetText(const UsageWindow &week, const DateFormats &formats)
{
    const QString used =
        week.resetsAt
            ? QCoreApplication::translate("Notifications", "Week at %1% · resets %2.")
                  .arg(percent(week.utilization), formats.dayText(roundedToMinute(*week.resetsAt)))
            : QCoreApplication::translate("Notifications", "Week at %1%.").arg(percent(week.utilization));
    return {QCoreApplication::translate("Notifications", "Today's budget used up"), used};
}

NotificationText modelWeekText(const QString &model, double threshold, const UsageWindow &window,
                               const DateFormats &formats)
{
    return {QCoreApplication::translate("Notifications", "%1 week at %2%").arg(model, percent(threshold)),
            resetsOn(window, formats)};
}

NotificationText fiveHourResetText(const std::optional<UsageWindow> &newWindow, Instant now,
                                   const DateFormats &formats)
{
    const QString title = QCoreApplication::translate("Notifications", "5-hour window has reset");
    if (!newWindow || !newWindow->resetsAt)
        return {title,
                QCoreApplication::translate("Notifications", "A new window starts with your next message.")};
    const Instant at = roundedToMinute(*newWindow->resetsAt);
    return {title, QCoreApplication::translate("Notifications", "Now at %1% · resets in %2 (%3).")
                       .arg(percent(newWindow->utilization), untilText(at, now), formats.timeText(at))};
}

QString notificationSwitchTitle(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::fiveHour:
        return QCoreApplication::translate("Notifications", "5-hour window at 80% and 95%");
    case NotificationKind::weekly:
        return QCoreApplication::translate("Notifications", "Week at the weekly target");
    case NotificationKind::budget:
        return QCoreApplication::translate("Notifications", "Today's budget used up");
    case NotificationKind::modelWeekly:
        return QCoreApplication::translate("Notifications", "A model's week at 90%");
    case NotificationKind::fiveHourReset:
        return QCoreApplication::translate("Notifications", "5-hour window reset");
    }
    return {};
}

QString notificationsMenuTitle()
{
    return QCoreApplication::translate("Notifications", "Notifications");
}

} // namespace meterline
