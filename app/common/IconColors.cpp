#include "IconColors.h"

namespace meterline {

QString rawValue(IconColors colors)
{
    switch (colors) {
    case IconColors::forDarkPanel:
        return QStringLiteral("dark");
    case IconColors::forLightPanel:
        return QStringLiteral("light");
    case IconColors::automatic:
        break;
    }
    return QStringLiteral("auto");
}

std::optional<IconColors> iconColorsFromRawValue(const QString &raw)
{
    for (const IconColors colors :
         {IconColors::automatic, IconColors::forDarkPanel, IconColors::forLightPanel}) {
        if (raw == rawValue(colors))
            return colors;
    }
    return std::nullopt;
}

bool iconForDarkPanel(IconColors choice, const PanelHints &hints)
{
    switch (choice) {
    case IconColors::forDarkPanel:
        return true;
    case IconColors::forLightPanel:
        return false;
    case IconColors::automatic:
        break;
    }
    if (hints.scheme == ColorScheme::preferDark)
        return true;
    if (hints.scheme == ColorScheme::preferLight)
        return false;
    // "No preference" says nothing about the panel.
    if (hints.alwaysDarkPanel)
        return true;
    return hints.paletteDark;
}

} // namespace meterline
