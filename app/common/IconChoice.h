#pragma once

#include <QString>

#include <optional>

namespace meterline {

// Which bar the tray icon shows: the user's choice, and the bar it comes to.
enum class IconMode { automatic, today, week, fiveHour };
// `modelWeek`: a model's own week, shown by the automatic icon once it is used up;
// `spend`: the usage credits of a seat without windows.
enum class IconBar { today, week, fiveHour, modelWeek, spend };

// The choice as the settings store keeps it ("automatic", "today", "week", "fiveHour").
QString rawValue(IconMode mode);
std::optional<IconMode> iconModeFromRawValue(const QString &raw);

// Automatic shows the five-hour bar from 70% while that window runs, else the daily
// bar (or the week without it); a chosen bar that is not there falls back the same way.
IconBar iconBar(IconMode mode, bool showDaily, bool hasFiveHour, std::optional<double> fiveHourUtil);

} // namespace meterline
