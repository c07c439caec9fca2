#include "DailyBudget.h"
#include "ReadingStore.h"
#include "TimeFixtures.h"

#include <QPointF>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace meterline;
using fixtures::at;
using fixtures::calendarIn;
using fixtures::show;

namespace {

// The parts of one redraw of the status icon's daily bar, for the checks, and the bar
// as the app gets it.
struct Redraw {
    Instant weekStart;
    Instant dayStart;
    bool weekBeganToday;
    double used;
    TodayBar bar;
};

// Works out the steps one by one so that a test can check each of them, while the bar comes from
// todayFor, which gets just the window and the readings and has to reach the same values itself.
Redraw redraw(const Calendar &calendar, Instant resetsAt, Instant now, double util,
              const QList<Reading> &readings, double target)
{
    Redraw r;
    // Calendar days and not 168 hours: a week with a clock change has 167 or 169.
    r.weekStart = calendar.addingDays(-7, resetsAt);
    r.dayStart = dayStart(resetsAt, now, calendar);
    // Equality is enough, since dayStart gives back the start of the week itself on the day the
    // week began. It also holds when the week began exactly at midnight.
    r.weekBeganToday = r.dayStart == r.weekStart;
    r.used = usedToday(readings, r.dayStart, now, util, r.weekStart, r.weekBeganToday);
    // A missing bar becomes a default one, so the tests compare its numbers without testing for a
    // value first.
    r.bar = todayFor(UsageWindow{util, resetsAt}, readings, now, target, calendar).value_or(TodayBar{});
    return r;
}

double hoursBetween(Instant from, Instant to)
{
    return (to - from).count() / 3600;
}

} // namespace

class TestDailyBudget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void weeklyLevel_data()
    {
        QTest::addColumn<double>("util");
        QTest::addColumn<QString>("level");
        QTest::newRow("negative") << -5.0 << "normal";
        QTest::newRow("just below 70") << 69.999 << "normal";
        // Both limits belong to the higher level: 70 is already amber and 90 already red.
        QTest::newRow("70") << 70.0 << "amber";
        QTest::newRow("just below 90") << 89.999 << "amber";
        QTest::newRow("90") << 90.0 << "red";
        QTest::newRow("over 100") << 150.0 << "red";
        // Ordered comparisons with NaN are false, so it must end up at the level that is left when
        // no limit is reached.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "normal";
    }

    void weeklyLevel()
    {
        QFETCH(double, util);
        QFETCH(QString, level);
        QCOMPARE(rawValue(meterline::weeklyLevel(util)), level);
    }

    // The budget day starts at midnight or at the start of the week, whichever is later.
    void dayStart_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("resetsAt");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("expected");

        QTest::newRow("day the window began at 10:00")
            << QByteArray("Europe/Berlin") << "2025-01-15T10:00:00+01:00"
            << "2025-01-08T15:00:00+01:00"
            << "2025-01-08T10:00:00+01:00";
        QTest::newRow("a later day") << QByteArray("Europe/Berlin") << "2025-01-15T10:00:00+01:00"
                                     << "2025-01-09T00:00:01+01:00"
                                     << "2025-01-09T00:00:00+01:00";
        QTest::newRow("window began at midnight")
            << QByteArray("Europe/Berlin") << "2025-01-15T00:00:00+01:00"
            << "2025-01-08T08:00:00+01:00"
            << "2025-01-08T00:00:00+01:00";
        // 168 hours before the reset would be 23:30 on March 26. The week would then have begun
        // the day before, and the expected start would wrongly be midnight.
        QTest::newRow("window began at 00:30 before spring forward (167 h)")
            << QByteArray("Europe/Berlin") << "2024-04-03T00:30:00+02:00"
            << "2024-03-27T12:00:00+01:00"
            << "2024-03-27T00:30:00+01:00";
        // Here 168 hours would put the start of the week at 00:30 on October 31, later than the
        // midnight that is expected.
        QTest::newRow("window began at 23:30 before fall back (169 h)")
            << QByteArray("America/New_York") << "2024-11-06T23:30:00-05:00"
            << "2024-10-31T12:00:00-04:00"
            << "2024-10-31T00:00:00-04:00";
        QTest::newRow("midnight skipped") << QByteArray("America/Sao_Paulo") << "2018-11-09T12:00:00-02:00"
                                          << "2018-11-04T12:00:00-02:00"
                                          << "2018-11-04T01:00:00-02:00";
        // 00:30 does not exist on that day, so the week starts at 01:30. That is still later than
        // 01:00, the first instant of the day.
        QTest::newRow("window began in the skipped hour")
            << QByteArray("America/Sao_Paulo") << "2018-11-11T00:30:00-02:00"
            << "2018-11-04T12:00:00-02:00"
            << "2018-11-04T01:30:00-02:00";
        QTest::newRow("Lord Howe, half-hour change")
            << QByteArray("Australia/Lord_Howe") << "2024-04-10T12:00:00+10:30"
            << "2024-04-03T18:00:00+11:00"
            << "2024-04-03T12:00:00+11:00";
        // The microsecond has to survive, because the start of the day is later compared for
        // equality with the start of the week.
        QTest::newRow("sub-second window start")
            << QByteArray("Europe/Berlin") << "2025-01-15T10:00:00.000001+01:00"
            << "2025-01-08T15:00:00+01:00"
            << "2025-01-08T10:00:00.000001+01:00";
    }

    void dayStart()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, resetsAt);
        QFETCH(QString, now);
        QFETCH(QString, expected);
        QCOMPARE(show(meterline::dayStart(at(resetsAt), at(now), calendarIn(zone))), show(at(expected)));
    }

    void usedToday_data()
    {
        // Instants in hours from the budget day's start; readings as (hours, util).
        QTest::addColumn<QList<QPointF>>("readings");
        QTest::addColumn<double>("weekStart");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("utilNow");
        QTest::addColumn<bool>("weekBeganToday");
        QTest::addColumn<double>("expected");
        using R = QList<QPointF>;

        // A week that began today started from zero, so the present 7 is the answer whatever the
        // readings say.
        QTest::newRow("week began today: readings not looked at")
            << R{{-3, 90}, {1, 2}, {2, 50}} << 0.0 << 5.0 << 7.0 << true << 7.0;
        // Without a reading there is nothing to measure from, and the result is 0 and not the 20
        // used in the week.
        QTest::newRow("no readings") << R{} << -50.0 << 5.0 << 20.0 << false << 0.0;
        QTest::newRow("only readings after now")
            << R{{6, 10}, {7, 30}} << -50.0 << 5.0 << 20.0 << false << 0.0;
        // The last reading before the day is the baseline: 35 - 30 = 5.
        QTest::newRow("baseline only") << R{{-2, 30}} << -50.0 << 5.0 << 35.0 << false << 5.0;
        QTest::newRow("latest before the day is the baseline")
            << R{{-20, 10}, {-2, 30}, {-10, 20}} << -50.0 << 5.0 << 35.0 << false << 5.0;
        // The week began at -1, between the reading of 60 and now, so the count restarted from
        // zero and the present 3 counts in full.
        QTest::newRow("reset between baseline and now") << R{{-2, 60}} << -1.0 << 5.0 << 3.0 << false << 3.0;
        // The same fall, but the week began long before the reading. Without a reset in between, a
        // fall adds nothing.
        QTest::newRow("fall without a reset") << R{{-2, 60}} << -10.0 << 5.0 << 3.0 << false << 0.0;
        // The fall from 90 to 4 crosses the reset and adds 4; the step from 4 to 6 adds 2.
        QTest::newRow("reset between two readings")
            << R{{-5, 90}, {2, 4}} << -3.0 << 5.0 << 6.0 << false << 6.0;
        // A reset at the very time of the later reading still lies between the two.
        QTest::newRow("reset exactly at the later reading")
            << R{{-5, 90}, {2, 4}} << 2.0 << 5.0 << 6.0 << false << 6.0;
        // The reading at 0 counts as a rise of 20 from the baseline of 10. Taken as the baseline
        // itself, it would give 0.
        QTest::newRow("reading at the day's start is today's")
            << R{{-2, 10}, {0, 30}} << -50.0 << 5.0 << 30.0 << false << 20.0;
        // The reading of 40 at the present moment adds 30, and the fall to 20 takes nothing away.
        QTest::newRow("reading at now is kept")
            << R{{-1, 10}, {5, 40}} << -50.0 << 5.0 << 20.0 << false << 30.0;
        QTest::newRow("reading after now is dropped")
            << R{{-1, 10}, {6, 99}} << -50.0 << 5.0 << 12.0 << false << 2.0;
        // 10 to 15 adds 5, 15 to 12 nothing, 12 to 18 adds 6 and 18 to 20 adds 2: 13 in all.
        QTest::newRow("rises add up, falls are ignored")
            << R{{-1, 10}, {1, 15}, {2, 12}, {3, 18}} << -50.0 << 5.0 << 20.0 << false << 13.0;
        QTest::newRow("any order") << R{{3, 18}, {-1, 10}, {2, 12}, {1, 15}} << -50.0 << 5.0 << 20.0 << false
                                   << 13.0;
        QTest::newRow("equal times: the later given is the baseline")
            << R{{-1, 20}, {-1, 25}} << -50.0 << 5.0 << 30.0 << false << 5.0;
        QTest::newRow("equal times, other order")
            << R{{-1, 25}, {-1, 20}} << -50.0 << 5.0 << 30.0 << false << 10.0;
        // In the given order, 10 to 30 adds 20, 30 to 20 nothing and 20 to 25 adds 5. With the
        // equal times swapped the sum would be 20, so sorting by time has to be stable.
        QTest::newRow("equal times today keep their order")
            << R{{-1, 10}, {1, 30}, {1, 20}} << -50.0 << 5.0 << 25.0 << false << 25.0;
    }

    void usedToday()
    {
        QFETCH(QList<QPointF>, readings);
        QFETCH(double, weekStart);
        QFETCH(double, now);
        QFETCH(double, utilNow);
        QFETCH(bool, weekBeganToday);
        QFETCH(double, expected);

        // The row's hours are counted from this midnight; negative ones fall on the day before.
        const Instant dayStart = at("2025-01-10T00:00:00+01:00");
        const auto hours = [&](double h) { return dayStart + Seconds(h * 3600); };
        QList<Reading> list;
        for (const QPointF &p : readings)
            list.append(Reading{hours(p.x()), p.y()});
        const double used =
            meterline::usedToday(list, dayStart, hours(now), utilNow, hours(weekStart), weekBeganToday);
        // qFuzzyCompare uses a relative error and is of no use against 0, which several rows
        // expect, so both sides are raised by 1.
        QVERIFY2(qFuzzyCompare(1 + used, 1 + expected), qPrintable(QString::number(used)));
    }

    // Left, fill and mark are rounded percentages. Left is measured in shares: on day 3 with
    // target 100, three shares allow 42.86. Left may be negative or above 100, while fill and mark
    // stay between 0 and 100.
    void todayBar_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("resetsAt");
        QTest::addColumn<QString>("now");
        QTest::addColumn<double>("util");
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("target");
        QTest::addColumn<qint64>("left");
        QTest::addColumn<qint64>("fill");
        QTest::addColumn<qint64>("mark");
        QTest::addColumn<QString>("level");

        const QByteArray berlin("Europe/Berlin");
        const QString reset("2025-01-15T10:00:00+01:00"); // the window began 2025-01-08 10:00
        const QString day3("2025-01-10T15:00:00+01:00");
        QTest::newRow("day 1") << berlin << reset << "2025-01-08T15:00:00+01:00" << 5.0 << 5.0 << 100.0
                               << 65ll << 35ll << 100ll << "normal";
        // 42.86 - 40 leaves 2.86, which is 20% of the share of 14.29.
        QTest::newRow("day 3, running low")
            << berlin << reset << day3 << 40.0 << 10.0 << 100.0 << 20ll << 80ll << 100ll << "amber";
        // Two shares are left and nothing was used today, so the bar spans two shares and the mark
        // for one share stands at 50.
        QTest::newRow("day 3, one share used")
            << berlin << reset << day3 << 100.0 / 7 << 0.0 << 100.0 << 200ll << 0ll << 50ll << "normal";
        QTest::newRow("day 3, overspent")
            << berlin << reset << day3 << 50.0 << 12.0 << 100.0 << -50ll << 100ll << 100ll << "red";
        // On the last day everything up to 100 may go, not just the target of 90. The 20 left are
        // 156% of the share of 12.86; with the 5 used today the bar spans 25, so fill is 20 and
        // mark is 51.
        QTest::newRow("last day, target 90") << berlin << reset << "2025-01-15T08:00:00+01:00" << 80.0 << 5.0
                                             << 90.0 << 156ll << 20ll << 51ll << "normal";

        // Target 70: one day's share is 10, so day 3 allows 30.
        QTest::newRow("left 29 is amber")
            << berlin << reset << day3 << 27.1 << 0.0 << 70.0 << 29ll << 71ll << 100ll << "amber";
        QTest::newRow("left 30 is normal")
            << berlin << reset << day3 << 27.0 << 0.0 << 70.0 << 30ll << 70ll << 100ll << "normal";
        QTest::newRow("left 0 is red")
            << berlin << reset << day3 << 30.0 << 0.0 << 70.0 << 0ll << 100ll << 100ll << "red";
        // 30 - 30.04 is -0.4% of the share of 10, which rounds to 0, and 0 is already red.
        QTest::newRow("left -0.4 rounds to 0, red")
            << berlin << reset << day3 << 30.04 << 0.0 << 70.0 << 0ll << 100ll << 100ll << "red";
        // The 24 hours are counted from the start of the budget day to the reset, not from the
        // present, which is noon. On this last day 100 - 50 leaves five shares.
        QTest::newRow("exactly 24 h left is the last day")
            << berlin << "2025-01-15T00:00:00+01:00"
            << "2025-01-14T12:00:00+01:00" << 50.0 << 0.0 << 70.0 << 500ll << 0ll << 20ll << "normal";
        // One second more and the normal rule holds: seven shares allow 70, so 20 is left, two
        // shares.
        QTest::newRow("24 h and 1 s left is not")
            << berlin << "2025-01-15T00:00:01+01:00"
            << "2025-01-14T12:00:00+01:00" << 50.0 << 0.0 << 70.0 << 200ll << 0ll << 50ll << "normal";

        // Weeks over a change of the clocks: the window starts at the same clock time.
        QTest::newRow("day 3 over spring forward")
            << berlin << "2024-04-03T00:30:00+02:00"
            << "2024-03-29T12:00:00+01:00" << 40.0 << 10.0 << 100.0 << 20ll << 80ll << 100ll << "amber";
        // Day 2 allows 28.57, so 8.57 is left, 60% of a share. With the 10 used today the bar
        // spans 18.57: the 10 fill 54% of it, and one share reaches 77%. Counting back 168 hours
        // would make this day 1 and leave the budget overspent.
        QTest::newRow("day 2 over fall back")
            << QByteArray("America/New_York") << "2024-11-06T23:30:00-05:00"
            << "2024-10-31T12:00:00-04:00" << 20.0 << 10.0 << 100.0 << 60ll << 54ll << 77ll << "normal";
        // 23.5 h on the clock but 24.5 h of time: not yet the last day.
        QTest::newRow("day 8 of a week with a 25-hour day")
            << berlin << "2024-10-27T23:30:00+01:00"
            << "2024-10-27T12:00:00+01:00" << 50.0 << 0.0 << 70.0 << 300ll << 0ll << 33ll << "normal";
        // The week starts at 01:30, the shifted form of 00:30, and noon of that date is still day
        // 1: 14.29 - 5 is 65% of a share.
        QTest::newRow("day 1 began in a skipped hour")
            << QByteArray("America/Sao_Paulo") << "2018-11-11T00:30:00-02:00"
            << "2018-11-04T12:00:00-02:00" << 5.0 << 5.0 << 100.0 << 65ll << 35ll << 100ll << "normal";
        QTest::newRow("day 1, Lord Howe")
            << QByteArray("Australia/Lord_Howe") << "2024-04-10T12:00:00+10:30"
            << "2024-04-03T18:00:00+11:00" << 5.0 << 5.0 << 100.0 << 65ll << 35ll << 100ll << "normal";
    }

    void todayBar()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, resetsAt);
        QFETCH(QString, now);
        QFETCH(double, util);
        QFETCH(double, used);
        QFETCH(double, target);
        QFETCH(qint64, left);
        QFETCH(qint64, fill);
        QFETCH(qint64, mark);
        QFETCH(QString, level);

        const TodayBar bar = meterline::todayBar(util, at(resetsAt), used, at(now), target, calendarIn(zone));
        QCOMPARE(qint64(bar.left), left);
        QCOMPARE(qint64(bar.fill), fill);
        QCOMPARE(qint64(bar.mark), mark);
        QCOMPARE(rawValue(bar.level), level);
        // Compared exactly, because the same division of the same doubles gives the same value.
        QVERIFY(bar.share == target / 7);
    }

    // NaN and infinity have no integer value, so fill and mark have to be brought into range
    // whatever the inputs are.
    void todayBarStaysInRangeForOddInputs_data()
    {
        QTest::addColumn<double>("util");
        QTest::addColumn<double>("used");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("util not a number") << nan << 0.0;
        QTest::newRow("used not a number") << 10.0 << nan;
        QTest::newRow("util infinite") << inf << 0.0;
        QTest::newRow("util minus infinite") << -inf << 0.0;
        QTest::newRow("util far below 0") << -1e9 << 0.0;
        QTest::newRow("used huge") << 10.0 << 1e300;
    }

    void todayBarStaysInRangeForOddInputs()
    {
        QFETCH(double, util);
        QFETCH(double, used);
        const TodayBar bar =
            meterline::todayBar(util, at("2025-01-15T10:00:00+01:00"), used, at("2025-01-10T15:00:00+01:00"),
                                100, calendarIn("Europe/Berlin"));
        // Left is not tested here, since it has no such range: the table above expects values from
        // -50 to 500.
        QVERIFY2(bar.fill >= 0 && bar.fill <= 100, qPrintable(QString::number(bar.fill)));
        QVERIFY2(bar.mark >= 0 && bar.mark <= 100, qPrintable(QString::number(bar.mark)));
    }

    // The whole computation of one redraw, in a week whose start lies before the
    // spring-forward change: the window began 167 hours before the reset.
    void redrawOverSpringForward()
    {
        const Calendar berlin = calendarIn("Europe/Berlin");
        const Instant resetsAt = at("2024-04-03T00:30:00+02:00");
        const QList<Reading> readings{
            {at("2024-03-26T22:00:00+01:00"), 96}, // the old window
            {at("2024-03-27T00:45:00+01:00"), 1},  // just after the reset
            {at("2024-03-27T09:00:00+01:00"), 4},
        };

        // Half past midnight was the reset, so this is the first budget day and the readings do
        // not matter.
        Redraw first = redraw(berlin, resetsAt, at("2024-03-27T10:00:00+01:00"), 6, readings, 100);
        QCOMPARE(hoursBetween(first.weekStart, resetsAt), 167.0);
        QCOMPARE(show(first.dayStart), show(at("2024-03-27T00:30:00+01:00")));
        QVERIFY(first.weekBeganToday);
        QCOMPARE(first.used, 6.0);
        QCOMPARE(qint64(first.bar.left), 58ll); // (100/7 - 6) / (100/7)

        // The baseline is now the 4 from nine o'clock, the latest reading before midnight, and not
        // the 96 of the old window.
        Redraw next = redraw(berlin, resetsAt, at("2024-03-28T10:00:00+01:00"), 9, readings, 100);
        QCOMPARE(show(next.dayStart), show(at("2024-03-28T00:00:00+01:00")));
        QVERIFY(!next.weekBeganToday);
        QCOMPARE(next.used, 5.0);               // from the 4 of yesterday morning
        QCOMPARE(qint64(next.bar.left), 137ll); // day 2: (200/7 - 9) / (100/7)

        // The budget day began 24.5 hours before the reset, so the normal rule applies, and seven
        // shares happen to make 100 as well: (100 - 9) / 14.29 is 637%.
        Redraw last = redraw(berlin, resetsAt, at("2024-04-02T22:00:00+02:00"), 9, readings, 100);
        QCOMPARE(qint64(last.bar.left), 637ll); // day 7, more than 24 h before the reset
        // Counting eight shares here would allow 114 and give 737. The last day stops at 100, so
        // the value is the same as in the evening before.
        Redraw partDay = redraw(berlin, resetsAt, at("2024-04-03T00:10:00+02:00"), 9, readings, 100);
        QCOMPARE(qint64(partDay.bar.left), 637ll); // day 8, the last 30 minutes: all of 100 may go
    }

    // A week whose start lies before a fall-back change (169 hours), with the reset
    // falling between yesterday evening's readings.
    void redrawOverFallBackWithResetBetweenReadings()
    {
        const Calendar newYork = calendarIn("America/New_York");
        const Instant resetsAt = at("2024-11-06T23:30:00-05:00");
        // The readings are out of order on purpose; usedToday has to sort them by time before it
        // can pick the baseline.
        const QList<Reading> readings{
            {at("2024-10-31T08:00:00-04:00"), 3},
            {at("2024-10-30T23:00:00-04:00"), 97}, // the old window
            {at("2024-10-30T23:45:00-04:00"), 1},  // after the reset
        };
        // The week is less than ten hours old but began before midnight, so this is day 2, with
        // the reading of 1 at 23:45 as its baseline.
        Redraw r = redraw(newYork, resetsAt, at("2024-10-31T09:00:00-04:00"), 4, readings, 100);
        QCOMPARE(hoursBetween(r.weekStart, resetsAt), 169.0);
        QCOMPARE(show(r.dayStart), show(at("2024-10-31T00:00:00-04:00")));
        QVERIFY(!r.weekBeganToday);
        QCOMPARE(r.used, 3.0);               // 1 -> 3 -> 4; the 97 before the reset is not today's
        QCOMPARE(qint64(r.bar.left), 172ll); // day 2: (200/7 - 4) / (100/7)

        // Seen from before midnight, the fall from 97 to 1 crosses the reset.
        Redraw evening = redraw(newYork, resetsAt, at("2024-10-30T23:50:00-04:00"), 2, readings, 100);
        QVERIFY(evening.weekBeganToday);
        QCOMPARE(evening.used, 2.0);
        // The same evening worked out from midnight with weekBeganToday false, which forces the
        // way through the readings. The 97 is the first reading of that day and has none before
        // it, so it adds nothing itself, and the reading of October 31 lies after the present and
        // is dropped.
        const double sinceMidnight =
            meterline::usedToday(readings, at("2024-10-30T00:00:00-04:00"), at("2024-10-30T23:50:00-04:00"),
                                 2, evening.weekStart, false);
        QCOMPARE(sinceMidnight, 2.0); // 97 -> 1 adds 1 (the reset lies between), then 1 -> 2
    }

    // The bar from the store: the week's window and what the readings file holds.
    void todayFromTheReadingsFile()
    {
        const Instant now = instantFromUnixSeconds(1741168800); // Wednesday 2025-03-05 10:00 UTC
        const auto withWeek = [now](double util, std::optional<Instant> resetsAt) {
            return UsageState{UsageSnapshot{UsageWindow{util, resetsAt}, std::nullopt}, now - Seconds(180),
                              std::nullopt, Plan::other};
        };
        QTemporaryDir dir;
        const ReadingStore store(dir.filePath(QStringLiteral("readings.json")));
        const Calendar utc = Calendar::fixed(QTimeZone::utc());
        // The week began Monday 2025-03-03 10:00 UTC (today, Wednesday, is day 3) and
        // resets next Monday 10:00. 30% was used before today's midnight, 40% now.
        const Instant reset = instantFromUnixSeconds(1741168800 + 5 * 86400);
        const Instant midnight = instantFromUnixSeconds(1741132800);
        store.append({midnight - Seconds(3600), 30}, now);
        store.append({midnight + Seconds(3600), 35}, now);
        const UsageState state = withWeek(40, reset);
        QCOMPARE(todayFor(state, store, now, 100, utc),
                 std::optional<TodayBar>(TodayBar{20, 80, 100, Level::amber, 100.0 / 7}));

        // The week began today at 09:00: everything used in it counts as today's.
        const UsageState fresh = withWeek(5, now + Seconds(7 * 86400 - 3600));
        QCOMPARE(todayFor(fresh, store, now, 100, utc)->left, std::int64_t(65));

        QVERIFY(!todayFor(UsageState{}, store, now, 100, utc));
        QVERIFY(!todayFor(withWeek(40, std::nullopt), store, now, 100, utc));
        QVERIFY(!todayFor(withWeek(40, now - Seconds(1)), store, now, 100, utc));
    }
};

// Runs without an application object, which none of these tests needs.
QTEST_APPLESS_MAIN(TestDailyBudget)
#include "tst_DailyBudget.moc"
