// The history chart, rendered offscreen and read back pixel by pixel: each case checks
// the pixels that prove what it is about (a line at a reading's height, a gap left
// open, a midnight at its column), never a whole-image hash.
#include "../engine/TimeFixtures.h"
#include "history/HistoryChart.h"

#include <QImage>
#include <QTest>

#include <algorithm>
#include <random>

using namespace meterline;
using fixtures::at;
using fixtures::calendarIn;

namespace {

struct Probe {
    Instant at;
    double util;
    bool line; // the readings' line is there (or, false, nowhere in that column near it)
};

} // namespace

Q_DECLARE_METATYPE(QList<meterline::Reading>)
Q_DECLARE_METATYPE(QList<Probe>)

namespace {

const Instant now = at(QStringLiteral("2026-03-11T12:00:00Z")); // a Wednesday

Instant hours(double h, Instant from = now)
{
    return from + Seconds(h * 3600);
}

// One reading every `minutes` from `fromHours` to `toHours` (relative to now), rising
// linearly from `startUtil` at `perHour`.
QList<Reading> climb(double fromHours, double toHours, double startUtil, double perHour, double minutes = 5)
{
    QList<Reading> readings;
    for (int step = 0; fromHours + step * minutes / 60 <= toHours + 1e-9; ++step) {
        const double h = step * minutes / 60;
        readings.append({hours(fromHours + h), startUtil + h * perHour});
    }
    return readings;
}

HistoryChartModel modelAt(Instant end, const QByteArray &zone = "Europe/Berlin")
{
    HistoryChartModel model;
    model.spanEnd = end;
    model.spanStart = hours(-48, end);
    model.weekResetsAt = hours(4 * 24, end);
    model.target = 90;
    model.calendar = calendarIn(zone);
    model.formats = DateFormats(QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone(zone));
    model.size = QSizeF(800, 400);
    model.ratio = 2;
    return model;
}

bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int column(const HistoryChartModel &model, Instant at)
{
    return static_cast<int>(std::round(ChartLayout(model).x(at) * model.ratio));
}

int row(const HistoryChartModel &model, double util)
{
    return static_cast<int>(std::round(ChartLayout(model).y(util) * model.ratio));
}

// Device-pixel rows of `image` in column `x` (between `top` and `bottom`) whose colour
// is `colour`.
std::vector<int> rowsOf(const QImage &image, int x, QColor colour, int top, int bottom, int tolerance = 12)
{
    std::vector<int> rows;
    for (int y = std::max(0, top); y <= std::min(image.height() - 1, bottom); ++y) {
        if (near(image.pixelColor(x, y), colour, tolerance))
            rows.push_back(y);
    }
    return rows;
}

// The pixel rows where a line of `colour` crosses column `x` within the plot, averaged.
std::optional<double> lineRowAt(const QImage &image, int x, QColor colour, int top, int bottom)
{
    const std::vector<int> rows = rowsOf(image, x, colour, top, bottom);
    if (rows.empty())
        return std::nullopt;
    double sum = 0;
    for (int y : rows)
        sum += y;
    return sum / static_cast<double>(rows.size());
}

// With METERLINE_KEEP_IMAGES set to a folder, the rendered charts are kept there to be
// looked at.
void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("METERLINE_KEEP_IMAGES");
    if (!folder.isEmpty())
        image.save(folder + u'/' + QString(name).replace(u' ', u'-').remove(u',') + QStringLiteral(".png"));
}

} // namespace

class TestHistoryChart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readings_data()
    {
        QTest::addColumn<QList<Reading>>("readings");
        QTest::addColumn<double>("resetInHours"); // the weekly reset, from now
        QTest::addColumn<QList<Probe>>("probes");

        QTest::newRow("empty") << QList<Reading>{} << 96.0
                               << QList<Probe>{{hours(-40), 30, false}, {hours(-1), 30, false}};
        QTest::newRow("one reading") << QList<Reading>{{hours(-20), 35}} << 96.0
                                     << QList<Probe>{{hours(-20), 35, true}, {hours(-10), 35, false}};
        // Every minute for 48 hours: 2,880 readings from 10% to 58%.
        QList<Reading> full = climb(-47.99, 0, 10, 1, 1);
        QTest::newRow("2,880 readings")
            << full << 96.0
            << QList<Probe>{{hours(-46), 12, true}, {hours(-24), 34, true}, {hours(-0.5), 57.5, true}};
        QTest::newRow("a 10-hour gap")
            << climb(-47, -30, 20, 1) + climb(-20, 0, 40, 1) << 96.0
            << QList<Probe>{{hours(-31), 36, true}, {hours(-25), 40, false}, {hours(-19), 41, true}};
        // The week began 10 hours ago: up to 80% before, from 0% after, and the drop
        // at the reset itself.
        QTest::newRow("a weekly reset inside the span")
            << climb(-47, -10.05, 40, 40.0 / 37) + climb(-9.95, 0, 0.1, 2) << 158.0
            << QList<Probe>{{hours(-12), 77.8, true},
                            {hours(-10), 40, true},
                            {hours(-5), 10, true},
                            {hours(-10.5), 20, false}};
        // Shuffled, with readings from the future: drawn in time order (one rise at -24 h,
        // not a zigzag), the future ones left out.
        QList<Reading> steps = climb(-47, -24.05, 20, 0) + climb(-24, 0, 60, 0);
        std::mt19937 shuffle(7);
        std::shuffle(steps.begin(), steps.end(), shuffle);
        steps.append({hours(0.1), 100});
        steps.append({hours(2), 100});
        QTest::newRow("readings out of order and in the future") << steps << 96.0
                                                                 << QList<Probe>{{hours(-36), 20, true},
                                                                                 {hours(-36), 40, false},
                                                                                 {hours(-12), 60, true},
                                                                                 {hours(-12), 40, false},
                                                                                 {hours(0), 95, false}};
    }

    void readings()
    {
        QFETCH(QList<Reading>, readings);
        QFETCH(double, resetInHours);
        QFETCH(QList<Probe>, probes);
        for (const double ratio : {1.0, 2.0}) {
            HistoryChartModel model = modelAt(now);
            model.readings = readings;
            model.weekResetsAt = hours(resetInHours);
            model.ratio = ratio;
            model.target = 0; // keeps the pace line on the zero rule, away from the probes
            const QImage image = renderHistoryChart(model);
            QCOMPARE(image.size(), QSize(800 * ratio, 400 * ratio));
            QCOMPARE(image.devicePixelRatio(), ratio);
            keep(image, QString::fromUtf8(QTest::currentDataTag()) + QStringLiteral("-%1x").arg(ratio));
            const QColor line = chartPalette(false).line;
            const QRectF plot = ChartLayout(model).plot();
            for (const Probe &probe : probes) {
                const int x = column(model, probe.at);
                const int y = row(model, probe.util);
                const QString where = QStringLiteral("at %1 h, %2% (ratio %3)")
                                          .arg((probe.at - now).count() / 3600)
                                          .arg(probe.util)
                                          .arg(ratio);
                const int reach = static_cast<int>(std::ceil(1.5 * ratio));
                // Antialiased at its edges: a pixel mostly of the line's colour counts.
                const std::vector<int> found = rowsOf(image, x, line, y - reach, y + reach, 60);
                if (probe.line) {
                    QVERIFY2(!found.empty(), qPrintable(QStringLiteral("no line ") + where));
                } else if (probe.util == 40 || probe.util == 95 || probe.util == 20) {
                    QVERIFY2(found.empty(), qPrintable(QStringLiteral("a line ") + where));
                } else {
                    // Nowhere in this column: a gap.
                    QVERIFY2(rowsOf(image, x, line, plot.top() * ratio, plot.bottom() * ratio, 60).empty(),
                             qPrintable(QStringLiteral("a line in the column ") + where));
                }
            }
        }
    }

    void lineHeightAtAKnownReading()
    {
        HistoryChartModel model = modelAt(now);
        model.readings = climb(-30, -18, 42.5, 0);
        model.target = 0;
        const QImage image = renderHistoryChart(model);
        const int x = column(model, hours(-24));
        const std::optional<double> centre =
            lineRowAt(image, x, chartPalette(false).line, 0, image.height() - 1);
        QVERIFY(centre);
        QVERIFY2(std::abs(*centre - ChartLayout(model).y(42.5) * 2) <= 1,
                 qPrintable(QString::number(*centre)));
        // Two logical pixels thick: four device pixels at ratio 2.
        QVERIFY(rowsOf(image, x, chartPalette(false).line, 0, image.height() - 1).size() >= 3);
    }

    void paceLineEnds_data()
    {
        QTest::addColumn<double>("resetInHours");
        QTest::addColumn<bool>("dark");
        // The week began 3 days ago: 1/7 of the target at the span's start, 3/7 at its end.
        QTest::newRow("light") << 96.0 << false;
        QTest::newRow("dark") << 96.0 << true;
        // It began 12 hours ago: last week's line ends at the target there, this week's
        // begins at zero.
        QTest::newRow("a week that began inside the span") << 156.0 << false;
    }

    void paceLineEnds()
    {
        QFETCH(double, resetInHours);
        QFETCH(bool, dark);
        HistoryChartModel model = modelAt(now);
        model.weekResetsAt = hours(resetInHours);
        model.dark = dark;
        model.readings = climb(-47, 0, 5, 0.6);
        model.paceLabel = QStringLiteral("pace to 90%");
        model.dayStart = at(QStringLiteral("2026-03-11T00:00:00+01:00"));
        const QImage image = renderHistoryChart(model);
        keep(image, QStringLiteral("pace-") + QString::fromUtf8(QTest::currentDataTag()));
        const ChartPalette colours = chartPalette(dark);
        QVERIFY(near(image.pixelColor(4, image.height() - 4), colours.background, 0));
        const ChartLayout layout(model);
        const double weekSeconds = 7 * 86400;
        const Instant begins = hours(resetInHours - 7 * 24);
        const auto paceAt = [&](Instant t) {
            const Instant start = t >= begins ? begins : hours(-7 * 24, begins);
            return model.target * (t - start).count() / weekSeconds;
        };
        const int top = static_cast<int>(layout.plot().top() * 2) - 4;
        const int bottom = static_cast<int>(layout.plot().bottom() * 2) + 4;
        for (const Instant t : {hours(-47.9), hours(-0.1)}) {
            // Near where it should be (the label above the right end has its colour too).
            const int expected = row(model, paceAt(t));
            const std::optional<double> y =
                lineRowAt(image, column(model, t), colours.pace, std::max(top, expected - 6),
                          std::min(bottom, expected + 6));
            QVERIFY2(y, qPrintable(QStringLiteral("no pace line at %1 h").arg((t - now).count() / 3600)));
            QVERIFY2(std::abs(*y - layout.y(paceAt(t)) * 2) <= 1.5,
                     qPrintable(QStringLiteral("%1 against %2").arg(*y).arg(layout.y(paceAt(t)) * 2)));
        }
        if (begins > model.spanStart) {
            // Just before the week began: near the target; just after: near zero.
            const std::optional<double> before =
                lineRowAt(image, column(model, hours(-0.3, begins)), colours.pace, top, bottom);
            const std::optional<double> after =
                lineRowAt(image, column(model, hours(0.3, begins)), colours.pace, top, bottom);
            QVERIFY(before && after);
            QVERIFY(std::abs(*before - layout.y(90) * 2) <= 3);
            QVERIFY(std::abs(*after - layout.y(0) * 2) <= 3);
        }
    }

    void midnights_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("midnights");
        QTest::addColumn<QStringList>("weekdays");
        QTest::newRow("ordinary days")
            << "2026-03-11T12:00:00Z" << QStringList{"2026-03-10T00:00:00+01:00", "2026-03-11T00:00:00+01:00"}
            << QStringList{"Tue", "Wed"};
        // Summer time begins on Sunday 29 March: a 23-hour day.
        QTest::newRow("a 23-hour day")
            << "2026-03-30T10:00:00Z" << QStringList{"2026-03-29T00:00:00+01:00", "2026-03-30T00:00:00+02:00"}
            << QStringList{"Sun", "Mon"};
        // It ends on Sunday 25 October: a 25-hour day.
        QTest::newRow("a 25-hour day")
            << "2026-10-26T11:00:00Z" << QStringList{"2026-10-25T00:00:00+02:00", "2026-10-26T00:00:00+01:00"}
            << QStringList{"Sun", "Mon"};
    }

    void midnights()
    {
        QFETCH(QString, end);
        QFETCH(QStringList, midnights);
        QFETCH(QStringList, weekdays);
        HistoryChartModel model = modelAt(at(end));
        model.weekResetsAt.reset(); // no pace line
        std::vector<Instant> expected;
        for (const QString &text : midnights)
            expected.push_back(at(text));
        QCOMPARE(chartMidnights(model), expected);

        const QImage image = renderHistoryChart(model);
        const ChartPalette colours = chartPalette(false);
        const int y = static_cast<int>((ChartLayout(model).plot().top() + 20) * 2);
        for (const Instant midnight : expected) {
            const int x = column(model, midnight);
            QVERIFY2(near(image.pixelColor(x, y), colours.midnight, 4), qPrintable(end));
            // An hour off (where 24-hour steps would put it) is no midnight.
            const int hourOff = static_cast<int>(800.0 * 2 / 48);
            QVERIFY(!near(image.pixelColor(x + hourOff, y), colours.midnight, 4));
            QVERIFY(!near(image.pixelColor(x - hourOff, y), colours.midnight, 4));
        }
        // The weekday names, in the locale: each name's text is drawn right of its rule.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const int x = column(model, expected[i]);
            QImage label = image.copy(x + 4 * 2, 0, 40 * 2, 18 * 2);
            bool inked = false;
            for (int px = 0; px < label.width() && !inked; ++px)
                for (int py = 0; py < label.height() && !inked; ++py)
                    inked = near(label.pixelColor(px, py), colours.text, 30);
            QVERIFY2(inked, qPrintable(weekdays[static_cast<qsizetype>(i)]));
        }
    }

    void dayStartIsMarked()
    {
        HistoryChartModel model = modelAt(now);
        model.weekResetsAt.reset();
        model.dayStart = at(QStringLiteral("2026-03-11T00:00:00+01:00"));
        const QImage image = renderHistoryChart(model);
        const QRectF plot = ChartLayout(model).plot();
        const QColor colour = chartPalette(false).dayStart;
        // A dashed rule: many of the column's pixels, not all.
        const int x = column(model, *model.dayStart) + 1;
        const std::size_t inked = rowsOf(image, x, colour, plot.top() * 2, plot.bottom() * 2, 40).size();
        QVERIFY2(inked > plot.height() * 2 / 4 && inked < plot.height() * 2,
                 qPrintable(QString::number(inked)));
        QVERIFY(rowsOf(image, x + 12, colour, plot.top() * 2, plot.bottom() * 2, 40).empty());
    }

    void hoverFindsTheNearestReading()
    {
        HistoryChartModel model = modelAt(now);
        model.readings = climb(-10, -5, 20, 1) + QList<Reading>{{hours(1), 99}};
        const ChartLayout layout(model);
        const std::optional<Reading> hit = readingNear(model, QPointF(layout.x(hours(-7.02)), layout.y(50)));
        QVERIFY(hit);
        QCOMPARE(hit->at, hours(-7));
        QVERIFY(!readingNear(model, QPointF(layout.x(hours(-2)), layout.y(20))));
        QVERIFY(!readingNear(model, QPointF(layout.plot().right(), layout.y(99))));
    }
};

QTEST_MAIN(TestHistoryChart)
#include "tst_HistoryChart.moc"
