// Reading and writing the internet date-time form of ISO 8601 (RFC 3339): the provider's
// reset times, the login's expiry and the readings file.
#include "Iso8601.h"

#include <QTest>

#include <string_view>

using namespace meterline;

// One table drives both overloads of parseInternetDateTime, and the second test covers the way
// back to text.
class TestIso8601 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void internetDateTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withFraction");
        QTest::addColumn<double>("expected"); // Unix seconds; NaN: rejected
        const double nan = qQNaN();
        QTest::newRow("Z whole") << "2025-03-04T09:15:00Z" << false << 1741079700.0;
        // withFraction names the one form that is accepted, it does not merely permit a fraction:
        // the same text passes with false in the row above and is rejected here with true.
        QTest::newRow("Z whole in fraction form") << "2025-03-04T09:15:00Z" << true << nan;
        QTest::newRow("fraction in whole form") << "2025-01-01T00:00:00.123Z" << false << nan;
        QTest::newRow("fraction") << "2025-01-01T00:00:00.5Z" << true << 1735689600.5;
        QTest::newRow("micro + offset") << "2026-04-11T07:00:00.528743+00:00" << true << 1775890800.528743;
        // The local time is 5 h 30 min behind UTC, so the offset is added: 1735689600 + 19800 =
        // 1735709400.
        QTest::newRow("negative offset") << "2025-01-01T00:00:00-05:30" << false << 1735709400.0;
        QTest::newRow("offset without colon") << "2025-01-01T00:00:00+0000" << false << nan;
        QTest::newRow("no zone") << "2025-01-01T00:00:00" << false << nan;
        QTest::newRow("date only") << "2025-01-01" << false << nan;
        QTest::newRow("space for T") << "2025-01-01 00:00:00Z" << false << nan;
        QTest::newRow("Feb 29 non-leap") << "2025-02-29T00:00:00Z" << false << nan;
        QTest::newRow("Feb 29 leap") << "2024-02-29T00:00:00Z" << false << 1709164800.0;
        QTest::newRow("hour 24") << "2025-01-01T24:00:00Z" << false << nan;
        QTest::newRow("trailing text") << "2025-01-01T00:00:00Zx" << false << nan;
        QTest::newRow("dot without digits") << "2025-01-01T00:00:00.Z" << true << nan;
        QTest::newRow("empty") << "" << false << nan;
        // The readings file's own shape, read by a quicker path: the same answers.
        QTest::newRow("month 13") << "2025-13-01T00:00:00Z" << false << nan;
        QTest::newRow("minute 60") << "2025-01-01T00:60:00Z" << false << nan;
        // Second 60, the leap-second form, is rejected like the other out-of-range fields.
        QTest::newRow("second 60") << "2025-01-01T00:00:60Z" << false << nan;
        QTest::newRow("day 0") << "2025-01-00T00:00:00Z" << false << nan;
        QTest::newRow("letter in year") << "202a-01-01T00:00:00Z" << false << nan;
        QTest::newRow("lower-case z") << "2025-01-01T00:00:00z" << false << nan;
        QTest::newRow("year 0001") << "0001-01-01T00:00:00Z" << false << -62135596800.0;
        QTest::newRow("last second of 9999") << "9999-12-31T23:59:59Z" << false << 253402300799.0;
    }

    void internetDateTime()
    {
        QFETCH(QString, text);
        QFETCH(bool, withFraction);
        QFETCH(double, expected);
        const auto parsed = parseInternetDateTime(text, withFraction);
        // The reader over bytes (the readings file's) answers as the one over text.
        const QByteArray bytes = text.toLatin1();
        // The view only borrows from bytes, which therefore has to be a named variable that
        // outlives the call.
        const auto fromBytes =
            parseInternetDateTime(std::string_view(bytes.constData(), size_t(bytes.size())), withFraction);
        // Has to come before the values are compared: a mismatch returns from the test here, so an
        // empty fromBytes is not dereferenced below.
        QCOMPARE(fromBytes.has_value(), parsed.has_value());
        if (parsed)
            QCOMPARE(unixSeconds(*fromBytes), unixSeconds(*parsed));
        // NaN marks a rejection and is unequal to itself, so the row is recognised with qIsNaN
        // rather than ==.
        if (qIsNaN(expected)) {
            QVERIFY(!parsed);
        } else {
            QVERIFY(parsed);
            // QCOMPARE on doubles is fuzzy, about one part in 10^12: near 1.7e9 seconds that is
            // roughly 2 ms, and at the end of year 9999 about a quarter of a second, still enough
            // to tell whole seconds apart.
            QCOMPARE(unixSeconds(*parsed), expected);
        }
    }

    void formatsUtcWholeSeconds()
    {
        // The fraction is dropped, not rounded: 0.7 s past 09:15:00 still gives 09:15:00.
        QCOMPARE(formatInternetDateTimeUtc(instantFromUnixSeconds(1741079700.7)),
                 QStringLiteral("2025-03-04T09:15:00Z"));
        // Before 1970 the cut goes down, not towards zero: -0.5 lies in the second that starts at
        // -1, which is 23:59:59.
        QCOMPARE(formatInternetDateTimeUtc(instantFromUnixSeconds(-0.5)),
                 QStringLiteral("1969-12-31T23:59:59Z"));
        // Every field padded, by hand and past the four-digit years alike.
        QCOMPARE(formatInternetDateTimeUtc(instantFromUnixSeconds(-59027079233)),
                 QStringLiteral("0099-07-04T05:06:07Z"));
        QCOMPARE(formatInternetDateTimeUtc(instantFromUnixSeconds(253402300800)),
                 QStringLiteral("10000-01-01T00:00:00Z"));
        // 951782400 is 2000-02-29T00:00:00Z, the leap day of a century year divisible by 400,
        // taken through formatter and parser in turn.
        const auto back =
            parseInternetDateTime(formatInternetDateTimeUtc(instantFromUnixSeconds(951782400)), false);
        QVERIFY(back);
        QCOMPARE(unixSeconds(*back), 951782400.0);
    }
};

QTEST_APPLESS_MAIN(TestIso8601)
#include "tst_Iso8601.moc"
