#include "Forecast.h"
#include "TimeFixtures.h"

#include <QTest>

using namespace meterline;
using fixtures::at;
using fixtures::calendarIn;
using fixtures::show;

Q_DECLARE_METATYPE(QList<meterline::Reading>)
Q_DECLARE_METATYPE(meterline::Forecast)

namespace {

const Instant now = at(QStringLiteral("2026-03-11T12:00:00Z")); // a Wednesday

Instant hoursFromNow(double hours)
{
    return now + Seconds(hours * 3600);
}

// A reading every five minutes from `fromHours` to `toHours` (relative to now), rising
// linearly from `startUtil` at `perHour`.
QList<Reading> climb(double fromHours, double toHours, double startUtil, double perHour)
{
    QList<Reading> readings;
    for (int step = 0; fromHours + step / 12.0 <= toHours + 1e-9; ++step)
        readings.append({hoursFromNow(fromHours + step / 12.0), startUtil + step / 12.0 * perHour});
    return readings;
}

Forecast full(Instant when)
{
    return {Forecast::Kind::reachesFull, when, 0};
}

Forecast lasts(double atReset)
{
    return {Forecast::Kind::lastsToReset, Instant(), atReset};
}

QString describe(const Forecast &f)
{
    switch (f.kind) {
    case Forecast::Kind::notEnough:
        return QStringLiteral("not enough readings");
    case Forecast::Kind::reachesFull:
        return QStringLiteral("100% at ") + show(f.at);
    case Forecast::Kind::lastsToReset:
        return QStringLiteral("lasts to the reset at %1%").arg(f.atReset, 0, 'f', 6);
    }
    return {};
}

} // namespace

class TestForecast : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void forecast_data()
    {
        QTest::addColumn<QList<Reading>>("readings");
        QTest::addColumn<double>("resetInHours");
        QTest::addColumn<Forecast>("expected");

        // 1% an hour for the last day, now at 34%: 66 more hours to 100%.
        QTest::newRow("steady climb reaches 100% before the reset")
            << climb(-24, 0, 10, 1) << 72.0 << full(hoursFromNow(66));
        QTest::newRow("steady climb lasts to the reset") << climb(-24, 0, 10, 1) << 50.0 << lasts(84);
        QTest::newRow("flat") << climb(-24, 0, 40, 0) << 100.0 << lasts(40);
        // Only the last 24 hours set the pace: a fast climb two days ago does not count.
        QTest::newRow("older readings do not set the pace")
            << climb(-47, -25, 0, 1) + climb(-24, 0, 30, 0.5) << 96.0 << lasts(90);
        // The week began ten hours ago: last week's high readings and the drop do not
        // count; 2% an hour since, now at 20%, 40 hours to 100%.
        QTest::newRow("a reset inside the 24 hours starts afresh")
            << climb(-24, -10.05, 80, 0.5) + climb(-10, 0, 0, 2) << 158.0 << full(hoursFromNow(40));
        QTest::newRow("a reset three hours ago leaves too little to go by")
            << climb(-24, -3.05, 80, 0.5) + climb(-3, 0, 0, 2) << 165.0 << Forecast{};
        // Asleep from 16 to 4 hours ago: the climb while asleep shows as one step, and the
        // pace over the whole day is still 1% an hour.
        QTest::newRow("a gap") << climb(-24, -16, 10, 1) + climb(-4, 0, 30, 1) << 60.0 << lasts(94);
        QTest::newRow("a fall without a reset is ignored")
            << climb(-24, -12, 10, 1) + climb(-12, 0, 15, 1) << 60.0 << lasts(87);
        QTest::newRow("already at 100%")
            << climb(-24, -6.05, 64, 2) +
                   QList<Reading>{{hoursFromNow(-6), 100}, {hoursFromNow(-3), 100.5}, {now, 100}}
            << 30.0 << full(hoursFromNow(-6));
        QTest::newRow("empty") << QList<Reading>{} << 30.0 << Forecast{};
        QTest::newRow("one reading") << QList<Reading>{{hoursFromNow(-10), 20}} << 30.0 << Forecast{};
        QTest::newRow("readings under six hours apart") << climb(-5.9, 0, 20, 1) << 30.0 << Forecast{};
        QTest::newRow("two readings six hours apart")
            << QList<Reading>{{hoursFromNow(-6), 20}, {now, 23}} << 30.0 << lasts(38);
        // Out of order they are taken by time; a reading from the future is dropped.
        QTest::newRow("out of order and in the future")
            << QList<Reading>{{now, 23}, {hoursFromNow(1), 99}, {hoursFromNow(-6), 20}} << 30.0 << lasts(38);
        QTest::newRow("the week is over") << climb(-24, 0, 10, 1) << -1.0 << Forecast{};
    }

    void forecast()
    {
        QFETCH(QList<Reading>, readings);
        QFETCH(double, resetInHours);
        QFETCH(Forecast, expected);
        const Forecast got =
            meterline::forecast(readings, hoursFromNow(resetInHours), now, calendarIn("Europe/Berlin"));
        if (got.kind == Forecast::Kind::lastsToReset && expected.kind == got.kind) {
            QVERIFY2(std::abs(got.atReset - expected.atReset) < 1e-6, qPrintable(describe(got)));
            return;
        }
        if (got.kind == Forecast::Kind::reachesFull && expected.kind == got.kind) {
            QVERIFY2(std::abs((got.at - expected.at).count()) < 1e-3,
                     qPrintable(describe(got) + QStringLiteral(" expected ") + describe(expected)));
            return;
        }
        QCOMPARE(describe(got), describe(expected));
    }
};

QTEST_GUILESS_MAIN(TestForecast)
#include "tst_Forecast.moc"
