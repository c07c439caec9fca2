#include "TimeFixtures.h"
#include "TimeText.h"

#include <QTest>

#include <limits>

using namespace meterline;
using fixtures::at;
using fixtures::show;

class TestTimeText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundHalfAway_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("2.5") << 2.5 << qint64(3);
        QTest::newRow("-2.5") << -2.5 << qint64(-3);
        QTest::newRow("0.5") << 0.5 << qint64(1);
        QTest::newRow("-0.5") << -0.5 << qint64(-1);
        QTest::newRow("1.4999") << 1.4999 << qint64(1);
        // Adding 0.5 and flooring gets these two wrong.
        QTest::newRow("largest double below 0.5") << 0.49999999999999994 << qint64(0);
        QTest::newRow("2^52 + 1") << 4503599627370497.0 << qint64(4503599627370497);
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
        QTest::newRow("too large") << 1e300 << std::numeric_limits<qint64>::max();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity()
                                  << std::numeric_limits<qint64>::max();
        QTest::newRow("too small") << -1e300 << std::numeric_limits<qint64>::min();
        QTest::newRow("-2^63") << -9223372036854775808.0 << std::numeric_limits<qint64>::min();
    }

    void roundHalfAway()
    {
        QFETCH(double, value);
        QFETCH(qint64, expected);
        QCOMPARE(qint64(meterline::roundHalfAway(value)), expected);
    }

    void roundedToMinute_data()
    {
        QTest::addColumn<QString>("instant");
        QTest::addColumn<QString>("expected");
        QTest::newRow("29.9 s past goes down") << "2025-03-04T10:14:29.9Z"
                                               << "2025-03-04T10:14:00Z";
        QTest::newRow("29.999999 s past goes down") << "2025-03-04T10:14:29.999999Z"
                                                    << "2025-03-04T10:14:00Z";
        QTest::newRow("30 s past goes up") << "2025-03-04T10:14:30Z"
                                           << "2025-03-04T10:15:00Z";
        QTest::newRow("whole minute stays") << "2025-03-04T10:15:00Z"
                                            << "2025-03-04T10:15:00Z";
        QTest::newRow("in a zone with a half-hour offset") << "2025-03-04T10:14:30+05:30"
                                                           << "2025-03-04T10:15:00+05:30";
        // Halves go away from the 2001 reference instant, so before it they go down.
        QTest::newRow("30 s past, before 2001") << "2000-12-31T23:58:30Z"
                                                << "2000-12-31T23:58:00Z";
        QTest::newRow("31 s past, before 2001") << "2000-12-31T23:58:31Z"
                                                << "2000-12-31T23:59:00Z";
    }

    void roundedToMinute()
    {
        QFETCH(QString, instant);
        QFETCH(QString, expected);
        QCOMPARE(show(meterline::roundedToMinute(at(instant))), show(at(expected)));
    }

    void ageText_data()
    {
        QTest::addColumn<double>("elapsed"); // seconds, now minus since
        QTest::addColumn<QString>("expected");
        QTest::newRow("0 s") << 0.0 << "0m";
        QTest::newRow("59 s") << 59.0 << "0m";
        QTest::newRow("59.999 s") << 59.999 << "0m";
        QTest::newRow("60 s") << 60.0 << "1m";
        QTest::newRow("59 min 59 s") << 3599.0 << "59m";
        QTest::newRow("60 min") << 3600.0 << "1h";
        QTest::newRow("119 min") << 119 * 60.0 << "1h";
        QTest::newRow("47 h 59 min") << (47 * 60 + 59) * 60.0 << "47h";
        QTest::newRow("48 h") << 48 * 3600.0 << "2d";
        QTest::newRow("71 h 59 min") << (71 * 60 + 59) * 60.0 << "2d";
        QTest::newRow("72 h") << 72 * 3600.0 << "3d";
        QTest::newRow("10,000 days") << 10000 * 86400.0 << "10000d";
        QTest::newRow("minus 30 s") << -30.0 << "0m";
        QTest::newRow("minus 2 h") << -7200.0 << "0m";
    }

    void ageText()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, expected);
        const Instant since = at("2025-03-04T10:00:00.25Z");
        QCOMPARE(meterline::ageText(since, since + Seconds(elapsed)), expected);
    }

    void isPast_data()
    {
        QTest::addColumn<bool>("hasReset");
        QTest::addColumn<double>("resetBeforeNow"); // seconds
        QTest::addColumn<bool>("expected");
        QTest::newRow("no reset time") << false << 0.0 << false;
        QTest::newRow("reset equals now") << true << 0.0 << false;
        QTest::newRow("reset one second before now") << true << 1.0 << true;
        QTest::newRow("reset a microsecond before now") << true << 1e-6 << true;
        QTest::newRow("reset one second after now") << true << -1.0 << false;
    }

    void isPast()
    {
        QFETCH(bool, hasReset);
        QFETCH(double, resetBeforeNow);
        QFETCH(bool, expected);
        const Instant now = at("2025-03-04T10:00:00Z");
        UsageWindow window{42, std::nullopt};
        if (hasReset)
            window.resetsAt = now - Seconds(resetBeforeNow);
        QCOMPARE(meterline::isPast(window, now), expected);
    }
};

QTEST_APPLESS_MAIN(TestTimeText)
#include "tst_TimeText.moc"
