#include "Pictures.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <utility>

namespace meterline {
namespace {

// The bar at its two sizes: each handed back as drawn when asked for by its size,
// shrunk for any other. Qt's own pixmap icon would do the same but keep every result
// in QPixmapCache, whose flush timer then wakes the idle app every 30 seconds for a
// picture this small.
class BarIconEngine final : public QIconEngine {
public:
    // Both are kept as plain pixels (ratio 1): QIcon gives a pixmap its ratio from the
    // size it asked for, and a host that reads the pixels (a StatusNotifierItem's
    // IconPixmap) would otherwise draw the two-pixel picture at half its size.
    BarIconEngine(QPixmap once, QPixmap twice, std::shared_ptr<std::function<void()>> firstRead = {})
        : m_once(std::move(once)), m_twice(std::move(twice)), m_firstRead(std::move(firstRead))
    {
        m_once.setDevicePixelRatio(1);
        m_twice.setDevicePixelRatio(1);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        if (size.isEmpty())
            return {};
        QPixmap pixmap;
        if (size == m_once.size()) {
            pixmap = m_once;
        } else if (size == m_twice.size()) {
            pixmap = m_twice;
        } else {
            // Never larger than the two-pixel picture: enlarging adds only blur.
            const QSize target = fit(m_twice.size(), size);
            const QPixmap &source =
                target.width() <= m_once.width() && target.height() <= m_once.height() ? m_once : m_twice;
            pixmap = source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // Greyed for a disabled menu row, as the style draws any icon that has no
        // picture of its own for the mode.
        if (mode != QIcon::Normal) {
            if (const QStyle *style = QApplication::style()) {
                QStyleOption option(0);
                option.palette = QApplication::palette();
                const QPixmap generated = style->generatedIconPixmap(mode, pixmap, &option);
                if (!generated.isNull())
                    pixmap = generated;
            }
        }
        return pixmap;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice *device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    // In points, as Qt's pixmap icon gives it: the one-pixel picture, shrunk to fit
    // and never enlarged, so a roomy tray slot shows the bar at its own size, crisp.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return fit(m_once.size(), size);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // Shared by every copy of the icon: once for all of them.
        if (m_firstRead && *m_firstRead)
            std::exchange(*m_firstRead, nullptr)();
        return {m_once.size(), m_twice.size()};
    }

    bool isNull() override { return m_once.isNull() || m_twice.isNull(); }
    QIconEngine *clone() const override { return new BarIconEngine(m_once, m_twice, m_firstRead); }
    QString key() const override { return QStringLiteral("MeterlineBar"); }

private:
    // Shrunk to fit the size, keeping its shape; never enlarged.
    static QSize fit(QSize picture, const QSize &size)
    {
        if (picture.width() > size.width() || picture.height() > size.height())
            picture.scale(size, Qt::KeepAspectRatio);
        return picture;
    }

    QPixmap m_once;
    QPixmap m_twice;
    std::shared_ptr<std::function<void()>> m_firstRead;
};

} // namespace

QImage pictureImage(const BarPicture &p)
{
    return barImage(p.fill, p.level, p.mark, p.size, p.barHeight, p.dark);
}

QIcon barIcon(const BarPicture &picture, std::function<void()> firstRead)
{
    const QImage twice = pictureImage(picture);
    // At the sizes used here the bar's rows start and end on even pixels, so every
    // other pixel is the same bar at one pixel per point.
    QImage once =
        twice.scaled(twice.width() / 2, twice.height() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    once.setDevicePixelRatio(1);
    return QIcon(new BarIconEngine(QPixmap::fromImage(once), QPixmap::fromImage(twice),
                                   firstRead ? std::make_shared<std::function<void()>>(std::move(firstRead))
                                             : nullptr));
}

} // namespace meterline
