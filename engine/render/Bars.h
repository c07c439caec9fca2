#pragma once

#include "DailyBudget.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace meterline {

enum class IconMode { automatic, today, week, fiveHour };
enum class IconBar { today, week, fiveHour };

QString rawValue(IconMode mode);
std::optional<IconMode> iconModeFromRawValue(const QString &raw);

IconBar iconBar(IconMode mode, bool showDaily, bool hasFiveHour, std::optional<double> fiveHourUtil);

// A bar picture as straight RGBA bytes, two pixels per point, rows top to bottom.
struct BarPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // 4 * width bytes per row, no gaps
};

BarPixels barPixels(std::int64_t fill, Level level, std::optional<std::int64_t> mark, QSizeF size,
                    double barHeight, bool dark);

// The same picture as an image carrying two pixels per point (devicePixelRatio 2), so
// its logical size is `size`.
QImage barImage(std::int64_t fill, Level level, std::optional<std::int64_t> mark, QSizeF size,
                double barHeight, bool dark);

} // namespace meterline
