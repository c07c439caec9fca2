// The readings file has two readers: a direct one for the compact form the store
// writes, and QJsonDocument for everything else. These tests hold the direct reader to
// the general one's answers, bit for bit, on the inputs closest to that form.
#include "ReadingStore.h"
#include "ReadingStoreDecode.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace meterline;
using meterline::detail::decodeCompactReadings;
using meterline::detail::decodeReadingsAsJson;

namespace {

// Equal down to the bits: -0 and +0 are different answers here.
bool sameBits(const std::optional<QList<Reading>> &a, const std::optional<QList<Reading>> &b)
{
    // One side decoding while the other gives nothing already counts as a difference, even where
    // the decoded list is empty.
    if (a.has_value() != b.has_value())
        return false;
    // Past the check above both sides are empty or both hold a list, so testing one is enough
    // before either is dereferenced.
    if (!a)
        return true;
    // The loop below runs to the size of the first list and indexes both with it, so the sizes
    // must match first.
    if (a->size() != b->size())
        return false;
    for (qsizetype i = 0; i < a->size(); ++i) {
        // Comparing the bit patterns instead of using == on doubles also makes a NaN equal to
        // itself when its bits match.
        if (std::bit_cast<std::uint64_t>(unixSeconds((*a)[i].at)) !=
                std::bit_cast<std::uint64_t>(unixSeconds((*b)[i].at)) ||
            std::bit_cast<std::uint64_t>((*a)[i].util) != std::bit_cast<std::uint64_t>((*b)[i].util))
            return false;
    }
    return true;
}

// Text for failure messages. No list prints as "undecodable" and an empty one as "[]", so the two
// can be told apart. Seventeen significant digits are enough to distinguish two different finite
// doubles. A reading of 12.5 at 2025-03-04T09:15:00Z prints as [1741079700.000=12.5].
QString describe(const std::optional<QList<Reading>> &readings)
{
    if (!readings)
        return QStringLiteral("undecodable");
    QStringList parts;
    for (const Reading &r : *readings)
        parts << QStringLiteral("%1=%2").arg(unixSeconds(r.at), 0, 'f', 3).arg(r.util, 0, 'g', 17);
    return QStringLiteral("[%1]").arg(parts.join(QLatin1Char(' ')));
}

// Builds a file with one reading in the compact layout. Both arguments are spliced in as raw
// bytes, with no escaping or checking, so a row can plant broken JSON in either place. The util
// text gets no quotes; a row that wants a string there brings its own.
QByteArray file(const QByteArray &at, const QByteArray &util)
{
    return "[{\"at\":\"" + at + "\",\"util\":" + util + "}]";
}

} // namespace

// The data rows hold hand-picked edge cases, and Qt Test runs readersAgree once for each of them.
// The last test covers the bulk with generated readings.
class TestReadingsDecode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A false in the second column says only that the direct reader must decline the bytes, not
    // that they are undecodable. "[ ]", for instance, is valid JSON. Rows state no expected
    // values: those come from the general reader when the test runs.
    void readersAgree_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("direct"); // whether the direct reader answers at all

        const QByteArray date = "2025-03-04T09:15:00Z";
        const QByteArray good = "{\"at\":\"2025-03-04T09:15:00Z\",\"util\":12.5}";

        // The layout: only the compact form is read directly.
        QTest::newRow("empty array") << QByteArray("[]") << true;
        QTest::newRow("one") << "[" + good + "]" << true;
        QTest::newRow("three") << "[" + good + "," + good + "," + good + "]" << true;
        QTest::newRow("empty array with space") << QByteArray("[ ]") << false;
        QTest::newRow("space before") << " [" + good + "]" << false;
        QTest::newRow("newline after") << "[" + good + "]\n" << false;
        QTest::newRow("space after comma") << "[" + good + ", " + good + "]" << false;
        QTest::newRow("space after colon")
            << QByteArray("[{\"at\": \"2025-03-04T09:15:00Z\",\"util\":1}]") << false;
        QTest::newRow("space before closing brace") << file(date, "1 ") << false;
        QTest::newRow("members swapped")
            << QByteArray("[{\"util\":1,\"at\":\"2025-03-04T09:15:00Z\"}]") << false;
        QTest::newRow("extra member")
            << QByteArray("[{\"at\":\"2025-03-04T09:15:00Z\",\"util\":1,\"x\":2}]") << false;
        QTest::newRow("at twice")
            << QByteArray("[{\"at\":\"2025-03-04T09:15:00Z\",\"util\":1,\"at\":\"2025-03-05T09:15:00Z\"}]")
            << false;
        QTest::newRow("escaped Z") << file("2025-03-04T09:15:00\\u005a", "1") << false;
        QTest::newRow("escaped digit") << file("\\u00325-03-04T09:15:00Z", "1") << false;
        // Unescaped, this key is "at".
        QTest::newRow("escaped key") << QByteArray("[{\"\\u0061t\":\"2025-03-04T09:15:00Z\",\"util\":1}]")
                                     << false;
        // The raw text between the outer quotes is 20 bytes, as long as a real date: 18
        // characters, then a backslash and a quote. The closing quote therefore sits where it
        // should, and length alone cannot reject this row.
        QTest::newRow("escaped quote in date") << file("2025-03-04T09:15:0\\\"", "1") << false;
        QTest::newRow("trailing comma") << "[" + good + ",]" << false;
        QTest::newRow("leading comma") << "[," + good + "]" << false;
        QTest::newRow("two commas") << "[" + good + ",," + good + "]" << false;
        QTest::newRow("nested") << QByteArray(2, '[') + good + QByteArray(2, ']') << false;
        QTest::newRow("object at top") << good << false;
        QTest::newRow("missing closing bracket") << "[" + good << false;
        QTest::newRow("cut in the number")
            << QByteArray("[{\"at\":\"2025-03-04T09:15:00Z\",\"util\":1") << false;
        QTest::newRow("cut in the date") << QByteArray("[{\"at\":\"2025-03-04T09:1") << false;
        QTest::newRow("text after") << "[" + good + "]x" << false;
        // The NUL is added through a counted QByteArray because a plain string literal would end
        // at it.
        QTest::newRow("NUL after") << "[" + good + "]" + QByteArray(1, '\0') << false;
        QTest::newRow("second array after") << "[" + good + "][]" << false;
        QTest::newRow("byte order mark") << "\xEF\xBB\xBF[" + good + "]" << false;
        QTest::newRow("missing util") << QByteArray("[{\"at\":\"2025-03-04T09:15:00Z\"}]") << false;
        QTest::newRow("missing at") << QByteArray("[{\"util\":1}]") << false;
        QTest::newRow("empty") << QByteArray() << false;

        // The date: the same rules as everywhere else dates are read.
        QTest::newRow("leap day") << file("2024-02-29T00:00:00Z", "1") << true;
        // 2000 is divisible by 400 and so is a leap year; 1900, two rows down, is divisible by 100
        // but not by 400 and is not.
        QTest::newRow("leap day of 2000") << file("2000-02-29T12:00:00Z", "1") << true;
        QTest::newRow("no leap day in 2025") << file("2025-02-29T00:00:00Z", "1") << false;
        QTest::newRow("no leap day in 1900") << file("1900-02-29T00:00:00Z", "1") << false;
        QTest::newRow("April 31") << file("2025-04-31T00:00:00Z", "1") << false;
        QTest::newRow("month 00") << file("2025-00-04T09:15:00Z", "1") << false;
        QTest::newRow("month 13") << file("2025-13-04T09:15:00Z", "1") << false;
        QTest::newRow("day 00") << file("2025-03-00T09:15:00Z", "1") << false;
        QTest::newRow("hour 24") << file("2025-03-04T24:00:00Z", "1") << false;
        QTest::newRow("minute 60") << file("2025-03-04T09:60:00Z", "1") << false;
        QTest::newRow("leap second") << file("2016-12-31T23:59:60Z", "1") << false;
        QTest::newRow("first writable second") << file("0000-01-01T00:00:00Z", "1") << true;
        QTest::newRow("last writable second") << file("9999-12-31T23:59:59Z", "1") << true;
        // This is the same instant as 09:15:00Z, but the direct reader takes only the Z form.
        QTest::newRow("offset within the years") << file("2025-03-04T10:15:00+01:00", "1") << false;
        // Half past midnight at +01:00 is 23:30Z on the day before year 0000 begins. The next row
        // crosses the other end: 23:30 at -01:00 is 00:30Z in year 10000.
        QTest::newRow("offset before year 0000") << file("0000-01-01T00:30:00+01:00", "1") << false;
        QTest::newRow("offset past 9999") << file("9999-12-31T23:30:00-01:00", "1") << false;
        QTest::newRow("five-digit year") << file("10000-01-01T00:00:00Z", "1") << false;
        QTest::newRow("signed year") << file("+2025-03-04T09:15:00Z", "1") << false;
        QTest::newRow("fraction of a second") << file("2025-03-04T09:15:00.5Z", "1") << false;
        QTest::newRow("lower-case t") << file("2025-03-04t09:15:00Z", "1") << false;
        QTest::newRow("lower-case z") << file("2025-03-04T09:15:00z", "1") << false;
        QTest::newRow("space for T") << file("2025-03-04 09:15:00Z", "1") << false;
        QTest::newRow("one-digit month") << file("2025-3-04T09:15:00Z", "1") << false;
        QTest::newRow("date only") << file("2025-03-04", "1") << false;
        // These three bytes are the UTF-8 form of U+FF10, a digit to Unicode but not the ASCII 0 a
        // date needs.
        QTest::newRow("full-width digit") << file("2025-03-04T09:15:0\xEF\xBC\x90Z", "1") << false;
        // A lone 0xB0 is not valid UTF-8. It is also ASCII 0 (0x30) with the top bit set, and it
        // keeps the date at 20 bytes.
        QTest::newRow("Latin-1 byte") << file("2025-03-04T09:15:0\xB0Z", "1") << false;

        // The number: RFC 8259's grammar, then the double QJsonDocument gives.
        QTest::newRow("integer") << file(date, "12") << true;
        QTest::newRow("zero") << file(date, "0") << true;
        QTest::newRow("zero point zero") << file(date, "0.0") << true;
        QTest::newRow("zero with exponent") << file(date, "0e5") << true;
        QTest::newRow("minus zero") << file(date, "-0") << false; // an integer to QJsonDocument: +0
        QTest::newRow("minus zero point zero") << file(date, "-0.0") << false;
        QTest::newRow("minus zero exponent") << file(date, "-0e-3") << false;
        QTest::newRow("negative") << file(date, "-5") << true;
        QTest::newRow("fraction") << file(date, "33.25") << true;
        QTest::newRow("trailing fraction zeros") << file(date, "12.50000") << true;
        QTest::newRow("exponent") << file(date, "1e+21") << true;
        QTest::newRow("negative exponent") << file(date, "1e-07") << true;
        QTest::newRow("exponent without sign") << file(date, "2e3") << true;
        QTest::newRow("capital E") << file(date, "2.5E2") << true;
        // Leading zeros are allowed in an exponent, so this is 10000000, whereas the integer part
        // may not have them (see "leading zero").
        QTest::newRow("exponent zeros") << file(date, "1e007") << true;
        QTest::newRow("largest") << file(date, "1.7976931348623157e+308") << true;
        // This lies more than half a step above the largest double, so rounding to nearest would
        // give infinity.
        QTest::newRow("just past the largest") << file(date, "1.7976931348623159e308") << false;
        QTest::newRow("out of range") << file(date, "1e999") << false;
        QTest::newRow("out of range, negative") << file(date, "-1e999") << false;
        QTest::newRow("smallest subnormal") << file(date, "5e-324") << true;
        // The smallest subnormal is about 4.94e-324 and half of it about 2.47e-324. 3e-324 is
        // above the half and rounds up to it; 2e-324 in the next row is below and would round to
        // zero, which the direct reader declines.
        QTest::newRow("rounds up to the smallest") << file(date, "3e-324") << true;
        QTest::newRow("underflow") << file(date, "2e-324") << false;
        QTest::newRow("far underflow") << file(date, "1e-400") << false;
        // 9007199254740993 lies exactly between the doubles ending in 992 and 994; ties go to the
        // even significand, giving 9007199254740992.
        QTest::newRow("2^53 + 1, a tie") << file(date, "9007199254740993") << true;
        QTest::newRow("int64 max") << file(date, "9223372036854775807") << true;
        QTest::newRow("int64 min") << file(date, "-9223372036854775808") << true;
        // Ten times 2^63, so it cannot be held as a 64-bit integer on the way to a double.
        QTest::newRow("past int64") << file(date, "92233720368547758080") << true;
        QTest::newRow("exact decimal of 0.1")
            << file(date, "0.1000000000000000055511151231257827021181583404541015625") << true;
        QTest::newRow("800 digits") << file(date, "0." + QByteArray(799, '3')) << true;
        QTest::newRow("leading zero") << file(date, "012") << false;
        QTest::newRow("two zeros") << file(date, "00") << false;
        QTest::newRow("plus sign") << file(date, "+1") << false;
        QTest::newRow("bare minus") << file(date, "-") << false;
        QTest::newRow("no integer part") << file(date, ".5") << false;
        QTest::newRow("no fraction digits") << file(date, "1.") << false;
        QTest::newRow("no exponent digits") << file(date, "1e") << false;
        QTest::newRow("exponent sign only") << file(date, "1e+") << false;
        QTest::newRow("hexadecimal") << file(date, "0x10") << false;
        QTest::newRow("Infinity") << file(date, "Infinity") << false;
        QTest::newRow("NaN") << file(date, "NaN") << false;
        QTest::newRow("quoted") << file(date, "\"1\"") << false;
        QTest::newRow("null") << file(date, "null") << false;
        // mid(1) drops the opening bracket of the third piece, whose closing bracket then ends the
        // whole array. Two good readings before a declined one must not come back as a partial
        // list.
        QTest::newRow("one bad of three, last")
            << "[" + good + "," + good + "," + file(date, "-0").mid(1) << false;
    }

    void readersAgree()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, direct);
        const std::optional<QList<Reading>> json = decodeReadingsAsJson(bytes);
        const std::optional<QList<Reading>> compact = decodeCompactReadings(bytes);
        QVERIFY2(compact.has_value() == direct,
                 qPrintable(QStringLiteral("direct reader gave %1").arg(describe(compact))));
        // An empty answer is no disagreement, so values are compared only when the direct reader
        // gave some.
        if (compact)
            QVERIFY2(
                sameBits(compact, json),
                qPrintable(
                    QStringLiteral("direct %1, QJsonDocument %2").arg(describe(compact), describe(json))));
        // Checked for every row, including those the direct reader declined: the public function
        // must give the general reader's answer either way.
        const std::optional<QList<Reading>> decoded = decodeReadings(bytes);
        QVERIFY2(sameBits(decoded, json), qPrintable(QStringLiteral("decodeReadings %1, QJsonDocument %2")
                                                         .arg(describe(decoded), describe(json))));
    }

    // What the store writes is read directly and reads back the same as through
    // QJsonDocument: doubles of every size and sign and instants across the years.
    void everythingWrittenIsReadDirectly()
    {
        QList<Reading> readings;
        // A fixed seed makes every run test the same readings, so a failure can be repeated. It
        // must not be zero, because the shifts and xors below would then yield zero forever.
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        // Ten thousand Gregorian years are 315569520000 seconds. Added to firstSecond that gives
        // 253402300800, one second past the last writable one.
        constexpr double years = 10000 * 365.2425 * 86400;
        constexpr double firstSecond = -62167219200.0; // 0000-01-01T00:00:00Z
        while (readings.size() < 5000) {
            // Using 64 random bits directly as a double varies sign and exponent too, so
            // magnitudes spread over the whole range instead of clustering.
            const double util = std::bit_cast<double>(next());
            if (!std::isfinite(util) || util == 0)
                continue; // not writable, or (-0) left to QJsonDocument
            // The draw gives a fraction from 0 to 0.999999, so the instant stays below the end of
            // year 9999. The floor is needed because the written form holds whole seconds; a
            // fraction would be lost and the bit comparison would fail.
            const double at = std::floor(firstSecond + static_cast<double>(next() % 1000000) / 1e6 * years);
            readings.append(Reading{instantFromUnixSeconds(at), util});
        }
        // The loop skips both zeros, so +0 is added here, at the first writable second. The next
        // line adds the last one, 9999-12-31T23:59:59Z, with the largest double.
        readings.append(Reading{instantFromUnixSeconds(firstSecond), 0.0});
        readings.append(Reading{instantFromUnixSeconds(253402300799.0), std::numeric_limits<double>::max()});

        const std::optional<QByteArray> bytes = encodeReadings(readings);
        QVERIFY(bytes);
        const std::optional<QList<Reading>> compact = decodeCompactReadings(*bytes);
        QVERIFY(compact);
        // Comparing with the original list shows that nothing was lost in writing; agreement
        // between the two readers alone would not reveal that.
        QVERIFY(sameBits(compact, readings));
        QVERIFY(sameBits(compact, decodeReadingsAsJson(*bytes)));
    }
};

// Supplies a main that runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestReadingsDecode)
#include "tst_ReadingsDecode.moc"
