/*
 * A static flag lets the first call set one application-wide icon, named by desktopAppId().
 */
#include "WindowIcon.h"

#include "App.h"

#include <QApplication>
#include <QIcon>

namespace meterline {

void useThemeWindowIcon()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QApplication::setWindowIcon(QIcon::fromTheme(desktopAppId()));
}

} // namespace meterline
