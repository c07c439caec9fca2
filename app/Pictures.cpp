#include "Pictures.h"

#include <QPixmap>

namespace meterline {

QImage pictureImage(const BarPicture &p)
{
    return barImage(p.fill, p.level, p.mark, p.size, p.barHeight, p.dark);
}

QIcon barIcon(const BarPicture &picture)
{
    const QImage twice = pictureImage(picture);
    // At the sizes used here the bar's rows start and end on even pixels, so every
    // other pixel is the same bar at one pixel per point.
    QImage once =
        twice.scaled(twice.width() / 2, twice.height() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    once.setDevicePixelRatio(1);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(once));
    icon.addPixmap(QPixmap::fromImage(twice));
    return icon;
}

} // namespace meterline
