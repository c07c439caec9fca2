/*
 * Feeds a table of inputs through iconModeFromRawValue and iconBar and checks which bar comes out.
 * Qt Test runs the _data slot first, then the slot of the same name once for each row, so column
 * names and types must match the QFETCH calls. Expected bars travel as int, which spares IconBar a
 * metatype declaration.
 */
#include "IconChoice.h"

#include <QTest>

#include <limits>

using namespace meterline;

class TestIconChoice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void iconBar_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("showDaily");
        QTest::addColumn<bool>("hasFiveHour");
        QTest::addColumn<bool>("hasUtil");
        QTest::addColumn<double>("util");
        QTest::addColumn<int>("expected");
        const int today = int(IconBar::today), week = int(IconBar::week), fiveHour = int(IconBar::fiveHour);
        const double nan = std::numeric_limits<double>::quiet_NaN();

        // The threshold is inclusive: 70.0 picks the five-hour bar, while 69.9 falls back to today
        // or, with daily off, week.
        QTest::newRow("automatic, five-hour at 70")
            << "automatic" << true << true << true << 70.0 << fiveHour;
        QTest::newRow("automatic, 69.9, daily on") << "automatic" << true << true << true << 69.9 << today;
        QTest::newRow("automatic, 69.9, daily off") << "automatic" << false << true << true << 69.9 << week;
        QTest::newRow("automatic, no five-hour window, daily on")
            << "automatic" << true << false << true << 95.0 << today;
        QTest::newRow("automatic, no five-hour window, daily off")
            << "automatic" << false << false << true << 95.0 << week;
        QTest::newRow("automatic, no utilization") << "automatic" << true << true << false << 0.0 << today;
        // NaN compares false with any number, so a check written as "not below 70" would wrongly
        // pick the five-hour bar.
        QTest::newRow("automatic, utilization not a number")
            << "automatic" << true << true << true << nan << today;
        QTest::newRow("today, daily on") << "today" << true << true << true << 95.0 << today;
        QTest::newRow("today, daily off") << "today" << false << true << true << 95.0 << week;
        QTest::newRow("week") << "week" << true << true << true << 95.0 << week;
        // Chosen explicitly, the five-hour bar ignores the threshold and needs only its window,
        // even without a utilization.
        QTest::newRow("five-hour at 0") << "fiveHour" << true << true << true << 0.0 << fiveHour;
        QTest::newRow("five-hour, no utilization") << "fiveHour" << false << true << false << 0.0 << fiveHour;
        QTest::newRow("five-hour, no window, daily on")
            << "fiveHour" << true << false << true << 95.0 << today;
        QTest::newRow("five-hour, no window, daily off")
            << "fiveHour" << false << false << true << 95.0 << week;
    }

    void iconBar()
    {
        QFETCH(QString, mode);
        QFETCH(bool, showDaily);
        QFETCH(bool, hasFiveHour);
        QFETCH(bool, hasUtil);
        QFETCH(double, util);
        QFETCH(int, expected);
        const auto parsed = iconModeFromRawValue(mode);
        // On failure QVERIFY returns from the slot, so an empty result is never dereferenced
        // below.
        QVERIFY(parsed);
        // The qualified name is needed because this slot hides the free function. Without hasUtil,
        // the row's 0.0 is a filler that never reaches the call.
        const IconBar bar =
            meterline::iconBar(*parsed, showDaily, hasFiveHour, hasUtil ? std::optional(util) : std::nullopt);
        QCOMPARE(int(bar), expected);
    }
};

QTEST_APPLESS_MAIN(TestIconChoice)
#include "tst_IconChoice.moc"
