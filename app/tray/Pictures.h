#pragma once

#include "Bars.h"
#include "Composition.h"

#include <QIcon>
#include <QImage>

#include <functional>
#include <memory>

namespace meterline {

// The picture as `barImage` draws it: two pixels per point.
QImage pictureImage(const BarPicture &picture);

// The picture at one pixel per point and at two, in one icon. Hosts that take an icon
// as plain pixels (a StatusNotifierItem host reads IconPixmap, a D-Bus menu reads
// icon-data) get a rendering that fills its pixels; hosts that draw the icon pick the
// crisp one for their scale.
//
// `firstRead`, if given, runs once, the first time the icon's sizes are asked for: that is
// how a StatusNotifierItem host's read of IconPixmap begins (Qt lists the sizes, then
// converts each), and nothing else asks while the icon is in the tray.
QIcon barIcon(const BarPicture &picture, std::function<void()> firstRead = {});

} // namespace meterline
