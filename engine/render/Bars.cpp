#include "Bars.h"

#include "TimeText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace meterline {
namespace {

struct Rgb {
    std::uint8_t red, green, blue;
};

constexpr Rgb rgb(std::uint32_t hex)
{
    return {std::uint8_t(hex >> 16 & 0xFF), std::uint8_t(hex >> 8 & 0xFF), std::uint8_t(hex & 0xFF)};
}

Rgb fillColour(Level level)
{
    switch (level) {
    case Level::amber:
        return rgb(0xE0A33A);
    case Level::red:
        return rgb(0xE0663A);
    case Level::normal:
        break;
    }
    return rgb(0x4FE3D0);
}

Rgb trackColour(bool dark)
{
    return rgb(dark ? 0x6A6A6A : 0xB8B8B8);
}
Rgb markColour(bool dark)
{
    return rgb(dark ? 0xE8E8E8 : 0x1A1A1A);
}

// Larger pictures than this are no bar; the cap keeps every pixel count far from overflow.
constexpr double maxPoints = 4096;

// Two pixels per whole point; absent for a size that is negative, not a number or
// absurdly large.
std::optional<int> pixelsFor(double points)
{
    if (!(points >= 0) || points > maxPoints)
        return std::nullopt;
    return 2 * static_cast<int>(points);
}

// Whole pixels of `percent` (already within 0 to 100) of `length`, halves away from zero.
int share(std::int64_t percent, int length)
{
    return static_cast<int>(roundHalfAway(static_cast<double>(percent) * length / 100));
}

} // namespace

BarPixels barPixels(std::int64_t fill, Level level, std::optional<std::int64_t> mark, QSizeF size,
                    double barHeight, bool dark)
{
    const auto width = pixelsFor(size.width());
    const auto height = pixelsFor(size.height());
    if (!width || !height || *width == 0 || *height == 0)
        return {};
    const int w = *width;
    const int h = *height;
    // A bar of no height (or of a height that is not a number) draws no bar rows; one
    // taller than the picture covers it.
    const int bh = pixelsFor(barHeight).value_or(barHeight > maxPoints ? 2 * int(maxPoints) : 0);

    const int top = static_cast<int>(std::floor((h - bh) / 2.0));
    const int bottom = top + bh;
    const int filled = share(std::clamp<std::int64_t>(fill, 0, 100), w);
    int markLeft = 0;
    if (mark) {
        const int centre = share(std::clamp<std::int64_t>(*mark, 0, 100), w);
        markLeft = std::min(std::max(centre - 2, 0), w - 4);
    }

    const Rgb fillRgb = fillColour(level);
    const Rgb trackRgb = trackColour(dark);
    const Rgb markRgb = markColour(dark);

    BarPixels pixels{w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4, 0)};
    for (int y = 0; y < h; ++y) {
        const bool inBar = top <= y && y < bottom;
        const bool inMarkRows = mark && top - 4 <= y && y < bottom + 4;
        std::uint8_t *row = pixels.rgba.data() + std::size_t(y) * std::size_t(w) * 4;
        for (int x = 0; x < w; ++x) {
            const Rgb *colour = nullptr;
            if (inMarkRows && markLeft <= x && x < markLeft + 4)
                colour = &markRgb;
            else if (inBar)
                colour = x < filled ? &fillRgb : &trackRgb;
            if (!colour)
                continue; // stays fully transparent
            std::uint8_t *pixel = row + std::size_t(x) * 4;
            pixel[0] = colour->red;
            pixel[1] = colour->green;
            pixel[2] = colour->blue;
            pixel[3] = 255;
        }
    }
    return pixels;
}

QImage barImage(std::int64_t fill, Level level, std::optional<std::int64_t> mark, QSizeF size,
                double barHeight, bool dark)
{
    const BarPixels pixels = barPixels(fill, level, mark, size, barHeight, dark);
    if (pixels.rgba.empty())
        return {};
    // A colour picture in its own colours, never a mask: `dark` is what adapts it to
    // the panel. Alpha is only 0 or 255, so straight and premultiplied agree.
    QImage image(pixels.width, pixels.height, QImage::Format_RGBA8888);
    if (image.isNull())
        return {}; // out of memory
    const std::size_t rowBytes = std::size_t(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(image.scanLine(y), pixels.rgba.data() + std::size_t(y) * rowBytes, rowBytes);
    image.setDevicePixelRatio(2);
    return image;
}

} // namespace meterline
