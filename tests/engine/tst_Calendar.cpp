/*
 * Checks the day arithmetic of Calendar on instants close to clock changes, and then how a
 * calendar is tied to the zone of the system. Most tests are tables: a function ending in _data
 * fills rows, and Qt Test runs the slot of the same name once per row. Instants are written as
 * text with an offset, so a clock time that is shown twice still names one instant. The tables use
 * calendars made for a named zone; the last three tests change TZ for the process through
 * ScopedTimeZone, which restores it when the test ends.
 */
#include "Calendar.h"
#include "ScopedEnv.h"
#include "TimeFixtures.h"

#include <QTest>

#include <ctime>

using namespace meterline;
using fixtures::at;
using fixtures::calendarIn;
using fixtures::show;

namespace {

// Sets TZ for the life of the object and puts the old value back afterwards; the C
// library reads it again each time.
class ScopedTimeZone {
public:
    // The member is built before the body runs, so TZ already has its new value when tzset() reads
    // it.
    explicit ScopedTimeZone(const QByteArray &tz) : m_tz(std::in_place, "TZ", tz) { tzset(); }
    ~ScopedTimeZone()
    {
        // The variable has to be restored by hand here. Members are destroyed after the
        // destructor's body, so without reset() the tzset() below would still read the test's zone
        // and leave the C library on it.
        m_tz.reset();
        tzset();
    }
    // Moves to another zone in mid-test. tzset() has to follow the change, as in the constructor.
    void set(const QByteArray &tz)
    {
        m_tz->set(tz);
        tzset();
    }

private:
    // An optional so that the destructor can end the change of TZ before its own body is over.
    std::optional<meterline::test::ScopedEnv> m_tz;
};

} // namespace

class TestCalendar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addingDays_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("expected");

        // A week back across a change keeps the clock time: 167 or 169 hours.
        QTest::newRow("Berlin, back over spring forward (167 h)")
            << QByteArray("Europe/Berlin") << "2024-04-03T10:00:00+02:00" << -7
            << "2024-03-27T10:00:00+01:00";
        // 168 hours back from here would be 01:30 on October 23, an hour late on the clock.
        QTest::newRow("Berlin, back over fall back (169 h)")
            << QByteArray("Europe/Berlin") << "2024-10-30T00:30:00+01:00" << -7
            << "2024-10-23T00:30:00+02:00";
        QTest::newRow("New York, back over spring forward")
            << QByteArray("America/New_York") << "2024-03-16T23:30:00-04:00" << -7
            << "2024-03-09T23:30:00-05:00";
        // Plain 168 hours would give 00:30 on October 31, so the error would be in the date as
        // well as in the hour.
        QTest::newRow("New York, back over fall back")
            << QByteArray("America/New_York") << "2024-11-06T23:30:00-05:00" << -7
            << "2024-10-30T23:30:00-04:00";
        QTest::newRow("New York, forward over fall back")
            << QByteArray("America/New_York") << "2024-10-30T23:30:00-04:00" << 7
            << "2024-11-06T23:30:00-05:00";
        // The clocks move by 30 minutes here, so code that assumes a change of one whole hour
        // fails this row.
        QTest::newRow("Lord Howe, half-hour change (168.5 h)")
            << QByteArray("Australia/Lord_Howe") << "2024-04-10T12:00:00+10:30" << -7
            << "2024-04-03T12:00:00+11:00";
        QTest::newRow("one day of 23 hours")
            << QByteArray("Europe/Berlin") << "2024-03-30T12:00:00+01:00" << 1 << "2024-03-31T12:00:00+02:00";
        QTest::newRow("one day of 25 hours") << QByteArray("Europe/Berlin") << "2024-10-27T12:00:00+01:00"
                                             << -1 << "2024-10-26T12:00:00+02:00";

        // A clock time that the target day skips comes out later by the gap.
        QTest::newRow("skipped 02:30, coming from after")
            << QByteArray("America/New_York") << "2024-03-17T02:30:00-04:00" << -7
            << "2024-03-10T03:30:00-04:00";
        // 02:30 at the old offset -05:00 is 07:30 UTC, which the clock shows as 03:30 at -04:00.
        // Both directions have to agree on that instant.
        QTest::newRow("skipped 02:30, coming from before")
            << QByteArray("America/New_York") << "2024-03-03T02:30:00-05:00" << 7
            << "2024-03-10T03:30:00-04:00";
        // The gap runs from 00:00 to 01:00, so 00:30 becomes 01:30 and stays on November 4 instead
        // of slipping back to the day before.
        QTest::newRow("skipped midnight hour (Sao Paulo 2018)")
            << QByteArray("America/Sao_Paulo") << "2018-11-11T00:30:00-02:00" << -7
            << "2018-11-04T01:30:00-02:00";
        // The gap is half an hour, so 02:15 moves by 30 minutes to 02:45.
        QTest::newRow("skipped half hour (Lord Howe)")
            << QByteArray("Australia/Lord_Howe") << "2024-09-29T02:15:00+10:30" << 7
            << "2024-10-06T02:45:00+11:00";

        // A clock time shown twice: forward gives the first showing; backward keeps
        // the showing that whole days of 24 hours reach.
        QTest::newRow("repeated 01:30, forward from daylight time")
            << QByteArray("America/New_York") << "2024-10-27T01:30:00-04:00" << 7
            << "2024-11-03T01:30:00-04:00";
        // 245 days of 24 hours would reach 01:30-05:00, the second showing. Forward steps take the
        // first one, so the result has the offset -04:00.
        QTest::newRow("repeated 01:30, forward from standard time")
            << QByteArray("America/New_York") << "2024-03-03T01:30:00-05:00" << 245
            << "2024-11-03T01:30:00-04:00";
        // 168 hours back from 06:30 UTC is 06:30 UTC on November 3, which is the second showing,
        // and it is kept.
        QTest::newRow("repeated 01:30, backward from standard time")
            << QByteArray("America/New_York") << "2024-11-10T01:30:00-05:00" << -7
            << "2024-11-03T01:30:00-05:00";
        // Clocks go back from 02:00 to 01:30 on April 7, so only the half hour from 01:30 is shown
        // twice; +11:00 marks its first showing.
        QTest::newRow("repeated 01:45, Lord Howe, forward")
            << QByteArray("Australia/Lord_Howe") << "2024-03-31T01:45:00+11:00" << 7
            << "2024-04-07T01:45:00+11:00";

        // No rounding through milliseconds on the way.
        QTest::newRow("microseconds kept over a change")
            << QByteArray("Europe/Berlin") << "2024-04-03T10:00:00.123456+02:00" << -7
            << "2024-03-27T10:00:00.123456+01:00";
        // Rounded to milliseconds, this instant would become midnight of April 7, and the result
        // would land on March 31.
        QTest::newRow("last microsecond of a day stays on its day")
            << QByteArray("Europe/Berlin") << "2024-04-06T23:59:59.999999+02:00" << -7
            << "2024-03-30T23:59:59.999999+01:00";
        // 02:00:00.000001+01:00 is one microsecond after the change, when the clock already shows
        // 03:00. Adding no days must return the same instant.
        QTest::newRow("zero days") << QByteArray("Europe/Berlin") << "2024-03-31T02:00:00.000001+01:00" << 0
                                   << "2024-03-31T02:00:00.000001+01:00";
    }

    void addingDays()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, from);
        QFETCH(int, days);
        QFETCH(QString, expected);
        QCOMPARE(show(calendarIn(zone).addingDays(days, at(from))), show(at(expected)));
    }

    void startOfDay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("instant");
        QTest::addColumn<QString>("expected");

        QTest::newRow("ordinary day") << QByteArray("Europe/Berlin") << "2025-01-10T15:00:00+01:00"
                                      << "2025-01-10T00:00:00+01:00";
        // Midnight belongs to the day it begins, so the instant is its own start of day.
        QTest::newRow("exactly midnight") << QByteArray("Europe/Berlin") << "2025-01-10T00:00:00+01:00"
                                          << "2025-01-10T00:00:00+01:00";
        // Only 14 hours have passed since midnight although the clock shows 15:00. Taking 15 hours
        // off would end at 23:00 on March 30.
        QTest::newRow("day of 23 hours, afternoon")
            << QByteArray("Europe/Berlin") << "2024-03-31T15:00:00+02:00"
            << "2024-03-31T00:00:00+01:00";
        // The clock shows 02:30 for the second time, 3.5 hours after midnight, and midnight itself
        // still had the offset +02:00.
        QTest::newRow("day of 25 hours, in the repeated hour")
            << QByteArray("Europe/Berlin") << "2024-10-27T02:30:00+01:00"
            << "2024-10-27T00:00:00+02:00";
        // The day has no 00:00; its first instant is 01:00-02:00.
        QTest::newRow("midnight skipped (Sao Paulo 2018)")
            << QByteArray("America/Sao_Paulo") << "2018-11-04T10:00:00-02:00"
            << "2018-11-04T01:00:00-02:00";
        QTest::newRow("first instant after a skipped midnight")
            << QByteArray("America/Sao_Paulo") << "2018-11-04T01:00:00-02:00"
            << "2018-11-04T01:00:00-02:00";
        QTest::newRow("day before the skipped midnight, last moment")
            << QByteArray("America/Sao_Paulo") << "2018-11-03T23:59:59.5-03:00"
            << "2018-11-03T00:00:00-03:00";
        // Havana falls back from 01:00 to 00:00: midnight is shown twice and the day
        // begins at the first showing.
        QTest::newRow("midnight repeated, in the first hour")
            << QByteArray("America/Havana") << "2023-11-05T00:30:00-04:00"
            << "2023-11-05T00:00:00-04:00";
        // Noon has the offset -05:00, but the day began at -04:00, 13 hours earlier.
        QTest::newRow("midnight repeated, later that day")
            << QByteArray("America/Havana") << "2023-11-05T12:00:00-05:00"
            << "2023-11-05T00:00:00-04:00";
        QTest::newRow("Lord Howe, day of 23.5 hours")
            << QByteArray("Australia/Lord_Howe") << "2024-10-06T12:00:00+11:00"
            << "2024-10-06T00:00:00+10:30";
        // A rounding through milliseconds would move this instant into the next day.
        QTest::newRow("last microsecond of the day")
            << QByteArray("Europe/Berlin") << "2025-01-10T23:59:59.999999+01:00"
            << "2025-01-10T00:00:00+01:00";
        // The instant is -3600.5 seconds from the Unix epoch. Cut towards zero it would be -3600,
        // which is midnight of January 1 in Berlin, so negative times have to round down.
        QTest::newRow("before 1970") << QByteArray("Europe/Berlin") << "1969-12-31T23:59:59.5+01:00"
                                     << "1969-12-31T00:00:00+01:00";
    }

    void startOfDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, instant);
        QFETCH(QString, expected);
        const Instant start = calendarIn(zone).startOfDay(at(instant));
        QCOMPARE(show(start), show(at(expected)));
        // Holds for the rows with a skipped or repeated midnight too: the start of a day is not
        // later than an instant in that day.
        QVERIFY(start <= at(instant));
    }

    // The count is the difference of the dates in the zone, not of elapsed time in units of 24
    // hours.
    void daysBetween_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("days");

        QTest::newRow("same day") << QByteArray("Europe/Berlin") << "2025-01-10T00:00:00+01:00"
                                  << "2025-01-10T23:59:59.999+01:00" << 0;
        QTest::newRow("a minute apart over midnight")
            << QByteArray("Europe/Berlin") << "2025-01-10T23:59:30+01:00"
            << "2025-01-11T00:00:30+01:00" << 1;
        QTest::newRow("backwards") << QByteArray("Europe/Berlin") << "2025-01-11T00:00:30+01:00"
                                   << "2025-01-10T23:59:30+01:00" << -1;
        // These are 166.5 hours, less than seven times 24, but the dates are seven apart.
        QTest::newRow("week over a 23-hour day") << QByteArray("Europe/Berlin") << "2024-03-27T00:30:00+01:00"
                                                 << "2024-04-03T00:00:00+02:00" << 7;
        QTest::newRow("week over a 25-hour day")
            << QByteArray("America/New_York") << "2024-10-30T23:30:00-04:00"
            << "2024-11-06T00:00:00-05:00" << 7;
        // One second of real time, from 02:59:59 to 03:00:00 UTC, is enough to change the date.
        QTest::newRow("over a skipped midnight")
            << QByteArray("America/Sao_Paulo") << "2018-11-03T23:59:59-03:00"
            << "2018-11-04T01:00:00-02:00" << 1;
        // In UTC the first instant is still on January 9, so counting UTC dates would give 1.
        QTest::newRow("same date in the zone, not in UTC")
            << QByteArray("Australia/Lord_Howe") << "2025-01-10T00:30:00+11:00"
            << "2025-01-10T23:30:00+11:00" << 0;
    }

    void daysBetween()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, days);
        QCOMPARE(calendarIn(zone).daysBetween(at(from), at(to)), days);
    }

    void autoUpdatingFollowsTheSystemZone()
    {
        ScopedTimeZone tz("Europe/Berlin");
        // Made once and then kept through the changes of zone below, so a calendar that stored the
        // zone at creation would fail.
        const Calendar calendar = Calendar::autoUpdating();
        const Instant noon = at("2025-01-10T12:00:00Z");
        QCOMPARE(calendar.timeZone().id(), QByteArray("Europe/Berlin"));
        QCOMPARE(show(calendar.startOfDay(noon)), show(at("2025-01-10T00:00:00+01:00")));

        tz.set("America/New_York");
        QCOMPARE(calendar.timeZone().id(), QByteArray("America/New_York"));
        QCOMPARE(show(calendar.startOfDay(noon)), show(at("2025-01-10T00:00:00-05:00")));
        QCOMPARE(show(calendar.addingDays(-7, at("2024-03-16T23:30:00-04:00"))),
                 show(at("2024-03-09T23:30:00-05:00")));

        tz.set(":Asia/Tokyo");
        // The two instants are 23:00 and 01:00 in Tokyo but share a date in New York and in UTC.
        // The 1 therefore shows that the zone was read again and that the leading colon in TZ was
        // understood.
        QCOMPARE(calendar.daysBetween(at("2025-01-10T14:00:00Z"), at("2025-01-10T16:00:00Z")), 1);
    }

    void autoUpdatingTreatsAnUnknownZoneAsUtc()
    {
        ScopedTimeZone tz("Nowhere/Atlantis");
        const Calendar calendar = Calendar::autoUpdating();
        QVERIFY(calendar.timeZone().isValid());
        // The number is noon UTC on 2025-01-10, the instant used below. The offset is checked and
        // not the zone's name.
        QCOMPARE(
            calendar.timeZone().offsetFromUtc(QDateTime::fromSecsSinceEpoch(1736510400, QTimeZone::utc())),
            0);
        QCOMPARE(show(calendar.startOfDay(at("2025-01-10T12:00:00Z"))), show(at("2025-01-10T00:00:00Z")));
    }

    void fixedIgnoresTheSystemZone()
    {
        // TZ differs from the calendar's zone on purpose: the New York day would begin at 05:00
        // UTC, the Berlin day at 23:00 UTC the evening before.
        ScopedTimeZone tz("America/New_York");
        const Calendar calendar = calendarIn("Europe/Berlin");
        QCOMPARE(show(calendar.startOfDay(at("2025-01-10T12:00:00Z"))),
                 show(at("2025-01-10T00:00:00+01:00")));
    }
};

QTEST_APPLESS_MAIN(TestCalendar)
#include "tst_Calendar.moc"
