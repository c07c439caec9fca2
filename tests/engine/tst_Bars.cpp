/*
 * Checks, pixel by pixel, the usage bar drawn by barPixels and the QImage that barImage makes from
 * it. Sizes go in as points and come out at two pixels per point, with a centred bar, a fill from
 * the left and an optional mark on top. Rows are turned into run-length text and compared with
 * expected runs, so one comparison covers a full row and a failure shows where the colours change.
 * Data tables cover rounding, clamping and sizes that cannot be drawn.
 */
#include "Bars.h"

#include <QTest>

#include <cstring>
#include <limits>

using namespace meterline;

namespace {

// Pixels as "rrggbbaa" so a failure shows the colour.
const QString clear = QStringLiteral("00000000");
// Each level has one fill colour for both themes; the track and the mark change between light and
// dark.
const QString teal = QStringLiteral("4fe3d0ff");
const QString amber = QStringLiteral("e0a33aff");
const QString red = QStringLiteral("e0663aff");
const QString lightTrack = QStringLiteral("b8b8b8ff");
const QString darkTrack = QStringLiteral("6a6a6aff");
const QString lightMark = QStringLiteral("1a1a1aff");
const QString darkMark = QStringLiteral("e8e8e8ff");

// Four bytes per pixel in the order red, green, blue, alpha, with no padding between rows. Pixel
// (2, 1) of a picture 48 wide starts at byte (48 + 2) * 4 = 200. The position is not checked, so x
// and y must lie inside the picture.
QString px(const BarPixels &p, int x, int y)
{
    const std::uint8_t *b = p.rgba.data() + (std::size_t(y) * p.width + x) * 4;
    return QString::asprintf("%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
}

// The colours of one row, run-length coded: "4fe3d0ff*24 b8b8b8ff*24".
QString row(const BarPixels &p, int y)
{
    QStringList runs;
    QString last;
    int count = 0;
    // Goes one column past the end on purpose: the empty colour there differs from any pixel,
    // which closes the last run.
    for (int x = 0; x <= p.width; ++x) {
        const QString colour = x < p.width ? px(p, x, y) : QString();
        if (colour == last) {
            ++count;
            continue;
        }
        // The count is 0 only at the first pixel, where there is no earlier run to write.
        if (count)
            runs << last + u'*' + QString::number(count);
        last = colour;
        count = 1;
    }
    return runs.join(u' ');
}

// Builds the expected text in the form row() produces. Parts with a count of 0 are left out
// because row() never writes them, so a table can pass 0 for an empty fill. Neighbouring parts
// must differ in colour, since equal ones are not merged here.
QString runs(std::initializer_list<std::pair<QString, int>> parts)
{
    QStringList out;
    for (const auto &[colour, count] : parts) {
        if (count > 0)
            out << colour + u'*' + QString::number(count);
    }
    return out.join(u' ');
}

const QSizeF statusIcon(24, 16);
const QSizeF menuBar(120, 8);

} // namespace

class TestBars : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusIconLayout()
    {
        const BarPixels p = barPixels(50, Level::normal, std::nullopt, statusIcon, 6, false);
        QCOMPARE(p.width, 48);
        QCOMPARE(p.height, 32);
        QCOMPARE(p.rgba.size(), std::size_t(48 * 32 * 4));
        for (int y = 0; y < 32; ++y) {
            // A bar of 6 points is 12 pixels high. Centred in 32 rows it leaves (32 - 12) / 2 = 10
            // above, so it covers rows 10 to 21.
            const bool bar = y >= 10 && y <= 21;
            QCOMPARE(row(p, y), bar ? runs({{teal, 24}, {lightTrack, 24}}) : runs({{clear, 48}}));
        }
    }

    void menuBarLayout()
    {
        const BarPixels p = barPixels(25, Level::amber, 50, menuBar, 4, true);
        QCOMPARE(p.width, 240);
        QCOMPARE(p.height, 16);
        // The mark (centre 120, columns 118 to 121) fills every row of the 16-pixel image.
        for (int y = 0; y < 16; ++y) {
            const bool bar = y >= 4 && y <= 11;
            // 25% of 240 is 60 pixels of fill. The track then runs for 58 pixels up to the mark at
            // column 118 and for 118 more after it: 60 + 58 + 4 + 118 = 240.
            QCOMPARE(row(p, y), bar ? runs({{amber, 60}, {darkTrack, 58}, {darkMark, 4}, {darkTrack, 118}})
                                    : runs({{clear, 118}, {darkMark, 4}, {clear, 118}}));
        }
    }

    void fill_data()
    {
        QTest::addColumn<double>("width"); // points
        // The values carry the ll suffix because Qt Test wants each value to have exactly the type
        // of its column.
        QTest::addColumn<qint64>("fill");
        QTest::addColumn<int>("filled"); // pixels
        QTest::newRow("0") << 24.0 << 0ll << 0;
        QTest::newRow("50") << 24.0 << 50ll << 24;
        QTest::newRow("100") << 24.0 << 100ll << 48;
        // Values outside 0 to 100 are held at the nearer end.
        QTest::newRow("250 as 100") << 24.0 << 250ll << 48;
        QTest::newRow("-5 as 0") << 24.0 << -5ll << 0;
        QTest::newRow("1 on 50 px: 0.5 rounds up") << 25.0 << 1ll << 1;
        QTest::newRow("2 on 48 px: 0.96") << 24.0 << 2ll << 1;
        QTest::newRow("1 on 48 px: 0.48") << 24.0 << 1ll << 0;
        // Rounding to the nearest pixel means 99% already looks full on a bar this narrow.
        QTest::newRow("99 on 48 px: 47.52") << 24.0 << 99ll << 48;
        QTest::newRow("3 on 50 px: 1.5 rounds up") << 25.0 << 3ll << 2;
        QTest::newRow("33 on 240 px") << 120.0 << 33ll << 79;
        // Multiplying this value by the width would overflow, so it has to be clamped to 0 first.
        QTest::newRow("extreme") << 24.0 << std::numeric_limits<qint64>::min() << 0;
    }

    void fill()
    {
        QFETCH(double, width);
        QFETCH(qint64, fill);
        QFETCH(int, filled);
        const BarPixels p = barPixels(fill, Level::red, std::nullopt, QSizeF(width, 16), 6, false);
        // Both widths in the table are whole points, so the pixel width is exactly twice the
        // value.
        const int w = int(width) * 2;
        QCOMPARE(row(p, 15), runs({{red, filled}, {lightTrack, w - filled}}));
    }

    void mark_data()
    {
        QTest::addColumn<qint64>("mark");
        QTest::addColumn<int>("left"); // first column, on 48 pixels
        QTest::newRow("0") << 0ll << 0;
        QTest::newRow("100") << 100ll << 44;
        QTest::newRow("50") << 50ll << 22;
        // The mark is 4 pixels wide and starts 2 before its rounded centre: 48 * 0.52 = 24.96,
        // rounded to 25, minus 2 is 23.
        QTest::newRow("52: centre 24.96 rounds to 25") << 52ll << 23;
        // 48 * 0.03 = 1.44 rounds to 1, and 1 - 2 would start outside the picture, so the mark is
        // moved in whole instead of being cut.
        QTest::newRow("3: centre 1, held at the left edge") << 3ll << 0;
        // 48 * 0.97 = 46.56 rounds to 47, which would start the mark at 45 and end it at 48. The
        // last start that fits is 48 - 4 = 44.
        QTest::newRow("97: centre 47, held at the right edge") << 97ll << 44;
        QTest::newRow("-10 as 0") << -10ll << 0;
        QTest::newRow("250 as 100") << 250ll << 44;
        QTest::newRow("extreme") << std::numeric_limits<qint64>::max() << 44;
    }

    void mark()
    {
        QFETCH(qint64, mark);
        QFETCH(int, left);
        const BarPixels p = barPixels(0, Level::normal, mark, statusIcon, 6, false);
        // 4 by 20 pixels, rows 6 to 25: 4 rows beyond the 12-pixel bar at each end.
        for (int y = 0; y < 32; ++y) {
            const bool bar = y >= 10 && y <= 21;
            const bool marked = y >= 6 && y <= 25;
            // Where the mark sticks out above and below the bar, it stands on transparent pixels
            // instead of the track.
            const QString around = bar ? lightTrack : clear;
            const QString expected =
                marked ? runs({{around, left}, {lightMark, 4}, {around, 44 - left}}) : runs({{clear, 48}});
            QCOMPARE(row(p, y), expected);
        }
    }

    void markStandsOverTheFill()
    {
        const BarPixels p = barPixels(100, Level::normal, 50, statusIcon, 6, false);
        QCOMPARE(row(p, 10), runs({{teal, 22}, {lightMark, 4}, {teal, 22}}));
    }

    void colours_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("fillColour");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("markColour");
        QTest::newRow("normal, light") << int(Level::normal) << false << teal << lightTrack << lightMark;
        QTest::newRow("normal, dark") << int(Level::normal) << true << teal << darkTrack << darkMark;
        QTest::newRow("amber, light") << int(Level::amber) << false << amber << lightTrack << lightMark;
        QTest::newRow("amber, dark") << int(Level::amber) << true << amber << darkTrack << darkMark;
        QTest::newRow("red, light") << int(Level::red) << false << red << lightTrack << lightMark;
        QTest::newRow("red, dark") << int(Level::red) << true << red << darkTrack << darkMark;
    }

    void colours()
    {
        QFETCH(int, level);
        QFETCH(bool, dark);
        QFETCH(QString, fillColour);
        QFETCH(QString, track);
        QFETCH(QString, markColour);
        // The fill takes columns 0 to 23 and the mark at 100 takes columns 44 to 47, so columns 0,
        // 30 and 47 show fill, track and mark in turn. Row 6 lies above the bar, where only the
        // mark is drawn.
        const BarPixels p = barPixels(50, Level(level), 100, statusIcon, 6, dark);
        QCOMPARE(px(p, 0, 15), fillColour);
        QCOMPARE(px(p, 30, 15), track);
        QCOMPARE(px(p, 47, 15), markColour);
        QCOMPARE(px(p, 47, 6), markColour);
        QCOMPARE(px(p, 0, 6), clear);
    }

    void sizesAreTruncatedToWholePoints()
    {
        // Truncation comes before doubling: 24.9 becomes 24 points and 48 pixels, while doubling
        // first would give 49. In the same way 6.9 gives a bar 12 pixels high, at rows 10 to 21.
        const BarPixels p = barPixels(50, Level::normal, std::nullopt, QSizeF(24.9, 16.7), 6.9, false);
        QCOMPARE(p.width, 48);
        QCOMPARE(p.height, 32);
        QCOMPARE(row(p, 9), runs({{clear, 48}}));
        QCOMPARE(row(p, 10), runs({{teal, 24}, {lightTrack, 24}}));
        QCOMPARE(row(p, 21), runs({{teal, 24}, {lightTrack, 24}}));
        QCOMPARE(row(p, 22), runs({{clear, 48}}));
    }

    void barTallerThanTheImageCoversIt()
    {
        const BarPixels p = barPixels(50, Level::normal, 0, QSizeF(10, 4), 6, false);
        QCOMPARE(p.height, 8);
        // The bar wants 12 pixels but the image has 8, so it fills every row. Of the 10 filled
        // pixels the mark at 0 hides the first 4, leaving 6.
        for (int y = 0; y < 8; ++y)
            QCOMPARE(row(p, y), runs({{lightMark, 4}, {teal, 6}, {lightTrack, 10}}));
    }

    void unusableSizesGiveAnEmptyPicture_data()
    {
        QTest::addColumn<QSizeF>("size");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("zero") << QSizeF(0, 0);
        // Truncates to a width of 0 points, which leaves nothing to draw even though the height is
        // usable.
        QTest::newRow("below one point") << QSizeF(0.9, 16);
        QTest::newRow("negative") << QSizeF(-24, 16);
        QTest::newRow("not a number") << QSizeF(nan, 16);
        // Infinity, NaN and huge values do not fit an int, and converting them is undefined in
        // C++, so they must be refused before the conversion.
        QTest::newRow("infinite") << QSizeF(24, std::numeric_limits<double>::infinity());
        QTest::newRow("absurdly large") << QSizeF(1e12, 1e12);
    }

    void unusableSizesGiveAnEmptyPicture()
    {
        QFETCH(QSizeF, size);
        const BarPixels p = barPixels(50, Level::normal, 50, size, 6, false);
        QCOMPARE(p.width, 0);
        QCOMPARE(p.height, 0);
        QVERIFY(p.rgba.empty());
        // The image made from an empty picture is a null QImage, which callers can test for.
        QVERIFY(barImage(50, Level::normal, 50, size, 6, false).isNull());
    }

    void oddBarHeights()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // A bar with no usable height is left out, yet the picture keeps its full size and is
        // transparent throughout.
        for (double barHeight : {0.0, -6.0, nan}) {
            const BarPixels p = barPixels(50, Level::normal, std::nullopt, statusIcon, barHeight, false);
            for (int y = 0; y < 32; ++y)
                QCOMPARE(row(p, y), runs({{clear, 48}}));
        }
        // The height is cut to that of the image, so even 1e300 gives an ordinary full-height bar.
        const BarPixels tall = barPixels(50, Level::normal, std::nullopt, statusIcon, 1e300, false);
        QCOMPARE(row(tall, 0), runs({{teal, 24}, {lightTrack, 24}}));
        // Narrower than the mark: what there is of the picture is mark.
        const BarPixels narrow = barPixels(50, Level::normal, 50, QSizeF(1, 16), 6, false);
        QCOMPARE(row(narrow, 15), runs({{lightMark, 2}}));
    }

    void imageCarriesTwoPixelsPerPoint_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("barHeight");
        QTest::newRow("status icon") << statusIcon << 6.0;
        QTest::newRow("menu bar") << menuBar << 4.0;
    }

    void imageCarriesTwoPixelsPerPoint()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, barHeight);
        const QImage image = barImage(40, Level::amber, 70, size, barHeight, true);
        const BarPixels p = barPixels(40, Level::amber, 70, size, barHeight, true);
        QCOMPARE(image.size(), QSize(p.width, p.height));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        // The device pixel ratio of 2 makes the image take up its size in points while holding
        // twice as many pixels each way.
        QCOMPARE(image.deviceIndependentSize(), size);
        // A colour picture with alpha, never a one-colour mask.
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QVERIFY(image.hasAlphaChannel());
        QVERIFY(!image.allGray());
        for (int y = 0; y < p.height; ++y) {
            // Comparing row by row through constScanLine does not depend on how QImage lays out
            // its rows in memory.
            QVERIFY2(std::memcmp(image.constScanLine(y), p.rgba.data() + std::size_t(y) * p.width * 4,
                                 std::size_t(p.width) * 4) == 0,
                     qPrintable(QStringLiteral("row %1 differs").arg(y)));
        }
        // The middle row is inside the bar for both sizes, and column 0 is in the 40% fill, well
        // left of the mark at 70. QColor reads it as amber only if the channel order is right.
        QCOMPARE(QColor::fromRgba(image.pixel(0, p.height / 2)), QColor(0xE0, 0xA3, 0x3A));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
};

// No application object is created; QImage works without one.
QTEST_APPLESS_MAIN(TestBars)
#include "tst_Bars.moc"
