// The bar icon hands back its two pictures as drawn, and elsewhere sizes and paints as
// Qt's own pixmap icon of the same two pixmaps would (without that icon's pixmap cache).
#include "Pictures.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

using namespace meterline;

namespace {

BarPicture statusPicture()
{
    BarPicture picture;
    picture.fill = 53;
    picture.mark = 70;
    picture.size = statusIconSize;
    picture.barHeight = statusIconBarHeight;
    return picture;
}

// The same two pixmaps in Qt's pixmap icon, as the bar icon was made before.
QIcon qtPixmapIcon(const BarPicture &picture)
{
    const QImage twice = pictureImage(picture);
    QImage once =
        twice.scaled(twice.width() / 2, twice.height() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    once.setDevicePixelRatio(1);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(once));
    icon.addPixmap(QPixmap::fromImage(twice));
    return icon;
}

QImage pixels(const QPixmap &pixmap)
{
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoSizesAreHandedBackAsDrawn()
    {
        const BarPicture picture = statusPicture();
        const QIcon icon = barIcon(picture);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(24, 16), QSize(48, 32)}));
        const QImage twice = pictureImage(picture);
        QCOMPARE(pixels(icon.pixmap(QSize(48, 32), 1.0)), pixels(QPixmap::fromImage(twice)));
        // Plain pixels when asked for in pixels (a host letterboxing a picture with a
        // ratio of 2 would draw it at half size); for a screen of ratio 2, that ratio.
        QCOMPARE(icon.pixmap(QSize(48, 32), 1.0).devicePixelRatio(), 1.0);
        const QPixmap sharp = icon.pixmap(QSize(24, 16), 2.0);
        QCOMPARE(sharp.size(), QSize(48, 32));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        QCOMPARE(pixels(sharp), pixels(QPixmap::fromImage(twice)));
        // One pixel per point: every other pixel of the two-pixel picture.
        const QImage once = pixels(icon.pixmap(QSize(24, 16), 1.0));
        QCOMPARE(once.size(), QSize(24, 16));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                QCOMPARE(once.pixel(x, y), twice.pixel(2 * x, 2 * y));
    }

    // Sizes a host asks for beyond the two: shrunk, never enlarged past the larger.
    void otherSizesAreFitted_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("30x30") << QSize(30, 30) << QSize(30, 20);
        QTest::newRow("36x24") << QSize(36, 24) << QSize(36, 24);
        QTest::newRow("64x64") << QSize(64, 64) << QSize(48, 32);
        QTest::newRow("96x64") << QSize(96, 64) << QSize(48, 32);
        QTest::newRow("8x8") << QSize(8, 8) << QSize(8, 5);
    }

    void otherSizesAreFitted()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, expected);
        const QPixmap pixmap = barIcon(statusPicture()).pixmap(size, 1.0);
        QCOMPARE(pixmap.size(), expected);
        // Still the bar: the middle row has the fill colour at its left end.
        const QImage image = pixels(pixmap);
        QVERIFY(qAlpha(image.pixel(image.width() / 8, image.height() / 2)) > 0);
    }

    // Where Qt's pixmap icon picks its one-pixel picture (menus, the sizes a
    // StatusNotifierItem host adds, painting into a tray slot), the pictures match.
    void asQtsPixmapIcon_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("mode");
        QTest::newRow("24x16") << QSize(24, 16) << int(QIcon::Normal);
        QTest::newRow("16x16, a menu row's icon-data") << QSize(16, 16) << int(QIcon::Normal);
        QTest::newRow("22x22, a panel's small slot") << QSize(22, 22) << int(QIcon::Normal);
        QTest::newRow("24x24") << QSize(24, 24) << int(QIcon::Normal);
        QTest::newRow("12x8") << QSize(12, 8) << int(QIcon::Normal);
        QTest::newRow("disabled row") << QSize(16, 16) << int(QIcon::Disabled);
        QTest::newRow("disabled, exact size") << QSize(24, 16) << int(QIcon::Disabled);
        QTest::newRow("selected row") << QSize(16, 16) << int(QIcon::Selected);
    }

    void asQtsPixmapIcon()
    {
        QFETCH(QSize, size);
        QFETCH(int, mode);
        const auto iconMode = QIcon::Mode(mode);
        const QIcon icon = barIcon(statusPicture());
        const QIcon reference = qtPixmapIcon(statusPicture());
        QCOMPARE(icon.actualSize(size, iconMode), reference.actualSize(size, iconMode));
        const QPixmap got = icon.pixmap(size, 1.0, iconMode);
        const QPixmap want = reference.pixmap(size, 1.0, iconMode);
        QCOMPARE(got.size(), want.size());
        QCOMPARE(pixels(got), pixels(want));

        // Painted into slots, as an XEmbed tray draws it: at its own size and crisp.
        QImage painted(size, QImage::Format_ARGB32_Premultiplied), paintedWant = painted;
        painted.fill(Qt::transparent);
        paintedWant.fill(Qt::transparent);
        {
            QPainter p(&painted);
            icon.paint(&p, painted.rect(), Qt::AlignCenter, iconMode);
        }
        {
            QPainter p(&paintedWant);
            reference.paint(&p, paintedWant.rect(), Qt::AlignCenter, iconMode);
        }
        QCOMPARE(painted, paintedWant);
    }

    void paintedIntoRoomySlotsAtItsOwnSize_data()
    {
        QTest::addColumn<QSize>("slot");
        QTest::newRow("24x24") << QSize(24, 24);
        QTest::newRow("30x30") << QSize(30, 30);
        QTest::newRow("64x64") << QSize(64, 64);
    }

    void paintedIntoRoomySlotsAtItsOwnSize()
    {
        QFETCH(QSize, slot);
        const QIcon icon = barIcon(statusPicture());
        const QIcon reference = qtPixmapIcon(statusPicture());
        QCOMPARE(icon.actualSize(slot), QSize(24, 16));
        QImage painted(slot, QImage::Format_ARGB32_Premultiplied), paintedWant = painted;
        painted.fill(Qt::transparent);
        paintedWant.fill(Qt::transparent);
        {
            QPainter p(&painted);
            icon.paint(&p, painted.rect());
        }
        {
            QPainter p(&paintedWant);
            reference.paint(&p, paintedWant.rect());
        }
        QCOMPARE(painted, paintedWant);
    }

    void copiesKeepThePictures()
    {
        QIcon icon = barIcon(statusPicture());
        const QImage before = pixels(icon.pixmap(QSize(24, 16), 1.0));
        QIcon copy = icon;
        copy.detach(); // clones the engine
        QCOMPARE(pixels(copy.pixmap(QSize(24, 16), 1.0)), before);
        QCOMPARE(copy.availableSizes(), icon.availableSizes());
    }
};

QTEST_MAIN(TestPictures)
#include "tst_Pictures.moc"
