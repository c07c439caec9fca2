#pragma once

#include <QObject>

#include <optional>

namespace meterline {

// The desktop's light-or-dark preference as the freedesktop appearance setting
// ("color-scheme") gives it.
enum class ColorScheme { noPreference, preferDark, preferLight };

// What the desktop says about light and dark: its colour-scheme preference and
// whether its panel is dark whatever the theme. Never blocks: a value that has not
// arrived yet reads as absent, and `changed` follows when it does.
class Appearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Absent while no desktop setting is known.
    virtual std::optional<ColorScheme> colorScheme() const = 0;
    virtual bool alwaysDarkPanel() const = 0;

Q_SIGNALS:
    void changed();
};

} // namespace meterline
