#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>

#include <optional>

namespace meterline::desktoptest {

// The picture colours, as a user sees them on a light panel.
inline constexpr QRgb fillNormal = 0xFF4FE3D0;
inline constexpr QRgb fillAmber = 0xFFE0A33A;
inline constexpr QRgb fillRed = 0xFFE0663A;
inline constexpr QRgb trackLight = 0xFFB8B8B8;
inline constexpr QRgb markLight = 0xFF1A1A1A;
// The track and the day mark as drawn for a dark panel.
inline constexpr QRgb trackDark = 0xFF6A6A6A;
inline constexpr QRgb markDark = 0xFFE8E8E8;

// What the status icon should show.
struct ExpectedBar {
    int fill = 0;            // percent of the bar's length
    std::optional<int> mark; // percent, or no mark
    QRgb fillColour = fillNormal;
    QRgb trackColour = trackLight;
    QRgb markColour = markLight;
};

// Checks one IconPixmap entry against the status icon drawn at its own resolution
// (24x16 points: 24x16 pixels at one pixel per point, 48x32 at two; a host may receive
// it letterboxed into a square): the bar across the full width, exactly the fill, track
// and mark colours where they belong, nothing drawn elsewhere, no blended pixels. At
// one pixel per point an end that falls inside a pixel may land on either side of it.
// Empty when it matches; otherwise what differs, with a picture of both.
QString checkIconPixmap(const QImage &image, const ExpectedBar &bar);

// A character picture of an image for failure messages: '.' transparent, F fill,
// T track, M mark, ? anything else.
QString sketch(const QImage &image, const ExpectedBar &bar);

// What a tray icon shows in a screenshot, inside `icon` (the icon's window), over a
// panel of one colour. The host may scale the icon to its slot, so edges may blend;
// the colours inside must be exact.
struct ScreenBar {
    int solidRows = 0;   // rows where the bar's left end shows the exact fill colour
    int fillColumns = 0; // in the bar's middle row: exact fill colour from the left end
    int blendColumns = 0;
    int trackColumns = 0;     // exact track grey up to the right end
    bool cleanAround = false; // every pixel above and below the bar is the panel's colour
    int width = 0;
    QString describe() const;
};
std::optional<ScreenBar> measureScreenBar(const QImage &screen, const QRect &icon, const ExpectedBar &bar,
                                          QString *error);

// Rounds halves away from zero, as the app does for every whole number it draws.
int roundHalfAway(double value);

} // namespace meterline::desktoptest
