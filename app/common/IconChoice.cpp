#include "IconChoice.h"

namespace meterline {

QString rawValue(IconMode mode)
{
    switch (mode) {
    case IconMode::today:
        return QStringLiteral("today");
    case IconMode::week:
        return QStringLiteral("week");
    case IconMode::fiveHour:
        return QStringLiteral("fiveHour");
    case IconMode::automatic:
        break;
    }
    return QStringLiteral("automatic");
}

std::optional<IconMode> iconModeFromRawValue(const QString &raw)
{
    for (IconMode mode : {IconMode::automatic, IconMode::today, IconMode::week, IconMode::fiveHour}) {
        if (raw == rawValue(mode))
            return mode;
    }
    return std::nullopt;
}

IconBar iconBar(IconMode mode, bool showDaily, bool hasFiveHour, std::optional<double> fiveHourUtil)
{
    const IconBar daily = showDaily ? IconBar::today : IconBar::week;
    switch (mode) {
    case IconMode::automatic:
        // A utilization that is not a number is not "at least 70".
        return hasFiveHour && fiveHourUtil && *fiveHourUtil >= 70 ? IconBar::fiveHour : daily;
    case IconMode::today:
        return daily;
    case IconMode::week:
        return IconBar::week;
    case IconMode::fiveHour:
        return hasFiveHour ? IconBar::fiveHour : daily;
    }
    return daily;
}

} // namespace meterline
