#pragma once

#include "DailyBudget.h"

#include <QImage>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

namespace meterline {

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
