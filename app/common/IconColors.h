#pragma once

#include "platform/Appearance.h"

#include <QString>

#include <optional>

namespace meterline {

// Which panel the icon's colours are drawn for: the user's choice, kept under the
// settings key "iconColors".
enum class IconColors { automatic, forDarkPanel, forLightPanel };

// "auto", "dark", "light".
QString rawValue(IconColors colors);
std::optional<IconColors> iconColorsFromRawValue(const QString &raw);

// What the desktop tells about its panel's colour, best guess first.
struct PanelHints {
    std::optional<ColorScheme> scheme; // absent: no desktop setting could be read
    bool alwaysDarkPanel = false;      // a desktop whose panel is dark whatever the theme (GNOME)
    bool paletteDark = false;          // the application palette is dark
};

// Whether the icon is drawn for a dark panel. Automatic takes the desktop's stated
// preference, then a desktop known to have a dark panel, then the application palette.
bool iconForDarkPanel(IconColors choice, const PanelHints &hints);

} // namespace meterline
