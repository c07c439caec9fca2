/*
 * Judges whether a picture shows the expected usage bar, in two separate ways. For the icon's own
 * pictures, checkIconPixmap() takes each layout that rounding allows from layouts(), paints it
 * pixel by pixel through expectedKind() and colourOf(), and accepts the picture as soon as one
 * layout matches; otherwise it returns the first mismatch with a sketch() of both pictures. For a
 * screenshot, where the host may have scaled the icon, measureScreenBar() paints nothing: it
 * counts rows and columns by colour and leaves the verdict on those counts to its caller. Nothing
 * is kept between calls.
 */
#include "BarPicture.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace meterline::desktoptest {

namespace {

enum class Kind { transparent, fill, track, mark };

// Where the fill ends and the mark starts, in pixels.
struct Layout {
    // One past the last filled column: 0 means no fill, the full width a bar filled to its end.
    int fillEnd = 0;
    std::optional<int> markLeft;
};

// The status icon at `scale` pixels per point: 24x16 points, a bar 6 points high in
// the middle, the fill from the left, a mark 2 points wide reaching 2 points beyond
// the bar at either end.
Kind expectedKind(int x, int y, int scale, const Layout &layout)
{
    const int height = 16 * scale;
    const int barHeight = 6 * scale;
    // At two pixels per point the picture is 32 rows high and the bar takes rows 10 to 21; at one
    // pixel per point it is 16 rows high and the bar takes 5 to 10. `bottom` is the first row
    // below the bar.
    const int top = (height - barHeight) / 2;
    const int bottom = top + barHeight;
    // Tested first because the mark lies over the bar and also covers rows outside it, 6 to 25 at
    // two pixels per point; after the transparent test its ends would be lost.
    if (layout.markLeft && x >= *layout.markLeft && x < *layout.markLeft + 2 * scale &&
        y >= top - 2 * scale && y < bottom + 2 * scale)
        return Kind::mark;
    if (y < top || y >= bottom)
        return Kind::transparent;
    return x < layout.fillEnd ? Kind::fill : Kind::track;
}

// At two pixels per point the picture is exact: ends rounded half away from zero.
// At one pixel per point (the same picture for hosts that show icons at that
// resolution) an end may fall on either side of the pixel it lies in.
QList<int> pixelEnds(int percent, int width, int scale)
{
    const double exact = std::clamp(percent, 0, 100) * double(width) / 100;
    if (scale == 2)
        return {roundHalfAway(exact)};
    // 39% of 24 pixels is 9.36, so 9 and 10 both count; 50% is exactly 12 and gives one end, which
    // keeps the same layout from being tried twice.
    QList<int> ends{int(std::floor(exact))};
    if (std::ceil(exact) != std::floor(exact))
        ends.append(int(std::ceil(exact)));
    return ends;
}

QList<Layout> layouts(const ExpectedBar &bar, int scale)
{
    const int width = 24 * scale;
    QList<Layout> all;
    for (int fillEnd : pixelEnds(bar.fill, width, scale)) {
        if (!bar.mark) {
            all.append({fillEnd, std::nullopt});
            continue;
        }
        // The mark is centred on its percentage, then pushed back inside the picture. For 100% at
        // two pixels per point the centre is 48 and the left edge would be 46, so it becomes 44
        // and the mark fills columns 44 to 47.
        for (int centre : pixelEnds(*bar.mark, width, scale))
            all.append({fillEnd, std::min(std::max(centre - scale, 0), width - 2 * scale)});
    }
    return all;
}

QRgb colourOf(Kind kind, const ExpectedBar &bar)
{
    switch (kind) {
    case Kind::fill:
        return bar.fillColour;
    case Kind::track:
        return bar.trackColour;
    case Kind::mark:
        return bar.markColour;
    case Kind::transparent:
        break;
    }
    return 0;
}

char letterOf(QRgb pixel, const ExpectedBar &bar)
{
    if (qAlpha(pixel) == 0)
        return '.';
    if (pixel == bar.fillColour)
        return 'F';
    if (pixel == bar.trackColour)
        return 'T';
    if (pixel == bar.markColour)
        return 'M';
    return '?';
}

bool sameColour(QRgb a, QRgb b)
{
    // Drops the alpha byte, so that 0xFF4FE3D0 and 0x004FE3D0 count as equal.
    return (a & 0xFFFFFF) == (b & 0xFFFFFF);
}

} // namespace

int roundHalfAway(double value)
{
    return int(std::round(value));
}

QString sketch(const QImage &image, const ExpectedBar &bar)
{
    QStringList rows;
    for (int y = 0; y < image.height(); ++y) {
        QString row;
        for (int x = 0; x < image.width(); ++x)
            row += QLatin1Char(letterOf(image.pixel(x, y), bar));
        rows << row;
    }
    return rows.join(u'\n');
}

QString checkIconPixmap(const QImage &given, const ExpectedBar &bar)
{
    if (given.isNull())
        return QStringLiteral("a malformed picture");
    const QImage image = given.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    if (width != 24 && width != 48)
        return QStringLiteral("a picture %1 pixels wide, not 24 or 48").arg(width);
    const int scale = width / 24;
    const int height = 16 * scale;
    int offset = 0; // rows of letterboxing above the picture
    // A 48x48 picture holds the 48x32 one with 8 empty rows above and below it; in a 24x24 picture
    // there are 4.
    if (image.height() == width)
        offset = (width - height) / 2;
    else if (image.height() != height)
        return QStringLiteral("a %1x%2 picture").arg(width).arg(image.height());

    QString firstMismatch;
    for (const Layout &layout : layouts(bar, scale)) {
        QImage expected(image.size(), QImage::Format_ARGB32);
        expected.fill(Qt::transparent);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                expected.setPixel(x, y + offset, colourOf(expectedKind(x, y, scale, layout), bar));
        }
        QString mismatch;
        for (int y = 0; y < image.height() && mismatch.isEmpty(); ++y) {
            for (int x = 0; x < width && mismatch.isEmpty(); ++x) {
                const QRgb want = expected.pixel(x, y);
                const QRgb got = image.pixel(x, y);
                // Colour under zero alpha cannot be seen, so there only the alpha counts;
                // elsewhere alpha and colour must both be exact.
                const bool same = qAlpha(want) == 0 ? qAlpha(got) == 0 : got == want;
                if (!same) {
                    mismatch = QStringLiteral("pixel (%1,%2) of the %3x%4 picture is #%5, expected #%6\n"
                                              "got:\n%7\nexpected:\n%8")
                                   .arg(x)
                                   .arg(y)
                                   .arg(width)
                                   .arg(image.height())
                                   .arg(got, 8, 16, QLatin1Char('0'))
                                   .arg(want, 8, 16, QLatin1Char('0'))
                                   .arg(sketch(image, bar), sketch(expected, bar));
                }
            }
        }
        if (mismatch.isEmpty())
            return {};
        // layouts() gives at least one layout, so this is set whenever none matches, and an empty
        // result can only mean a match.
        if (firstMismatch.isEmpty())
            firstMismatch = mismatch;
    }
    return firstMismatch;
}

QString ScreenBar::describe() const
{
    return QStringLiteral("%1 px wide; %2 solid bar rows; middle row: %3 fill, %4 blended, %5 track "
                          "columns; %6 above and below the bar")
        .arg(width)
        .arg(solidRows)
        .arg(fillColumns)
        .arg(blendColumns)
        .arg(trackColumns)
        .arg(cleanAround ? QStringLiteral("panel colour only") : QStringLiteral("stray pixels"));
}

std::optional<ScreenBar> measureScreenBar(const QImage &screen, const QRect &icon, const ExpectedBar &bar,
                                          QString *error)
{
    if (!screen.rect().contains(icon) || icon.width() < 8 || icon.height() < 8) {
        *error = QStringLiteral("the icon's window lies outside the screen or is tiny");
        return std::nullopt;
    }
    // The icon's top left pixel stands for the whole panel, so the bar must leave that corner
    // free.
    const QRgb panel = screen.pixel(icon.topLeft());
    ScreenBar result;
    result.width = icon.width();
    // Solid rows: the bar's left end in the exact fill colour.
    int firstSolid = -1;
    int lastSolid = -1;
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        if (sameColour(screen.pixel(icon.left(), y), bar.fillColour)) {
            if (firstSolid < 0)
                firstSolid = y;
            lastSolid = y;
            ++result.solidRows;
        }
    }
    if (firstSolid < 0) {
        *error = QStringLiteral("no row of the icon starts with the fill colour");
        return std::nullopt;
    }
    const int middle = (firstSolid + lastSolid) / 2;
    int x = icon.left();
    while (x <= icon.right() && sameColour(screen.pixel(x, middle), bar.fillColour)) {
        ++result.fillColumns;
        ++x;
    }
    int right = icon.right();
    while (right >= x && sameColour(screen.pixel(right, middle), bar.trackColour)) {
        ++result.trackColumns;
        --right;
    }
    // What is left between the two runs. The three counts add up to the width, as the track loop
    // stops at `x`; a day mark inside the bar would be counted here as blended.
    result.blendColumns = right - x + 1;
    // Outside the solid rows and the one blended row on either side: the panel only.
    result.cleanAround = true;
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        if (y >= firstSolid - 1 && y <= lastSolid + 1)
            continue;
        for (int column = icon.left(); column <= icon.right(); ++column) {
            if (!sameColour(screen.pixel(column, y), panel))
                result.cleanAround = false;
        }
    }
    return result;
}

} // namespace meterline::desktoptest
