#include "Iso8601.h"
#include "ReadingStore.h"
#include "ReadingStoreDecode.h"
#include "ScopedEnv.h"
#include "TestFiles.h"
#include "Timing.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace meterline;

// Lets a list of readings be a column of a test table. The macro has to stand at global scope,
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(QList<meterline::Reading>)

namespace {

// 2025-03-04T09:15:00Z
const double t0 = 1741079700;
const double span = timing::historySpan.count();

Instant at(double unix)
{
    return instantFromUnixSeconds(unix);
}

using meterline::test::readFile;
using meterline::test::writeFile;

// Text for failure messages. 17 significant digits are enough to print two different doubles
// differently, but the instants are cut to whole seconds, so lists that differ only by a fraction
// of a second look the same here.
QString describe(const QList<Reading> &readings)
{
    QStringList parts;
    for (const Reading &r : readings)
        parts << QStringLiteral("%1=%2").arg(formatInternetDateTimeUtc(r.at)).arg(r.util, 0, 'g', 17);
    return parts.join(QLatin1Char(' '));
}

} // namespace

// A macro and not a function, because QVERIFY2 has to return from the test that uses it. Expected
// lists written with braces need parentheses around them at the call, or the preprocessor splits
// them at their commas. An argument must not use the names got or want, which the macro declares
// itself.
#define COMPARE_READINGS(actual, expected)                                                                   \
    do {                                                                                                     \
        const QList<Reading> got = (actual), want = (expected);                                              \
        QVERIFY2(got == want,                                                                                \
                 qPrintable(QStringLiteral("got %1, want %2").arg(describe(got), describe(want))));          \
    } while (false)

class TestReadingStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. Only
    // readings.json is removed; its lock file and other files a test puts in the folder stay, so a
    // test that uses another name has to clear it itself.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("readings.json"));
        QFile::remove(m_path);
    }

    void fileFormatIsExact()
    {
        const ReadingStore store(m_path);
        // The new reading and the current time are separate arguments: the second one only sets
        // the cutoff for old readings.
        store.append(Reading{at(t0), 12.5}, at(t0));
        store.append(Reading{at(t0 + 300), 12.0}, at(t0 + 300));
        QCOMPARE(readFile(m_path), QByteArray(R"([{"at":"2025-03-04T09:15:00Z","util":12.5},)"
                                              R"({"at":"2025-03-04T09:20:00Z","util":12}])"));
        COMPARE_READINGS(store.all(), (QList<Reading>{{at(t0), 12.5}, {at(t0 + 300), 12.0}}));
        // An empty list is valid and encodes as an empty array. An empty optional is kept for
        // readings that cannot be written.
        QCOMPARE(encodeReadings({}), std::optional<QByteArray>("[]"));
    }

    // Each text is the shortest one that reads back to the same double: 0.1 + 0.2 needs all 17
    // digits, while 12.0 loses its decimal point. Exponents have a sign and at least two digits,
    // as in 1e-07.
    void numbersAreShortestAndReadBackExactly_data()
    {
        QTest::addColumn<double>("util");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 12.0 << QByteArray("12");
        QTest::newRow("zero") << 0.0 << QByteArray("0");
        QTest::newRow("negative") << -5.0 << QByteArray("-5");
        QTest::newRow("above 100") << 130.0 << QByteArray("130");
        QTest::newRow("tenth") << 0.1 << QByteArray("0.1");
        QTest::newRow("third") << 1.0 / 3 << QByteArray("0.3333333333333333");
        QTest::newRow("0.1+0.2") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
        QTest::newRow("large") << 1e21 << QByteArray("1e+21");
        QTest::newRow("small") << 1e-7 << QByteArray("1e-07");
        QTest::newRow("smallest") << std::numeric_limits<double>::denorm_min() << QByteArray("5e-324");
        QTest::newRow("largest") << std::numeric_limits<double>::max()
                                 << QByteArray("1.7976931348623157e+308");
    }

    void numbersAreShortestAndReadBackExactly()
    {
        QFETCH(double, util);
        QFETCH(QByteArray, text);
        const std::optional<QByteArray> bytes = encodeReadings({Reading{at(t0), util}});
        QVERIFY(bytes);
        QCOMPARE(*bytes, R"([{"at":"2025-03-04T09:15:00Z","util":)" + text + "}]");
        const auto decoded = decodeReadings(*bytes);
        // The size is checked along with the optional because front() on an empty list is
        // undefined.
        QVERIFY(decoded && decoded->size() == 1);
        QCOMPARE(decoded->front().util, util); // exact, not fuzzy
    }

    // Decoding is all or nothing: one bad element makes the whole file fail instead of being
    // skipped. Layout, member order and unknown members do not matter, but both known members must
    // be there with the right type.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count"); // -1: the whole file fails
        const QByteArray good = R"({"at":"2025-03-04T09:15:00Z","util":12.5})";
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        QTest::newRow("three") << "[" + good + "," + good + "," + good + "]" << 3;
        QTest::newRow("indented, members swapped, extra member")
            << QByteArray("[\n  {\"util\": 1, \"note\": [1], \"at\": \"2025-03-04T09:15:00Z\"}\n]") << 1;
        // 10:15 at +01:00 is 09:15Z, the same instant as t0, which the check on accepted rows
        // relies on.
        QTest::newRow("offset form") << QByteArray(R"([{"at":"2025-03-04T10:15:00+01:00","util":1}])") << 1;
        QTest::newRow("one malformed of three")
            << "[" + good + R"(,{"at":"2025-03-04T09:15:00Z"},)" + good + "]" << -1;
        QTest::newRow("fraction of a second")
            << QByteArray(R"([{"at":"2025-03-04T09:15:00.5Z","util":1}])") << -1;
        QTest::newRow("date only") << QByteArray(R"([{"at":"2025-03-04","util":1}])") << -1;
        QTest::newRow("at as number") << QByteArray(R"([{"at":1741079700,"util":1}])") << -1;
        QTest::newRow("missing at") << QByteArray(R"([{"util":1}])") << -1;
        QTest::newRow("util as text") << QByteArray(R"([{"at":"2025-03-04T09:15:00Z","util":"1"}])") << -1;
        QTest::newRow("util null") << QByteArray(R"([{"at":"2025-03-04T09:15:00Z","util":null}])") << -1;
        QTest::newRow("util true") << QByteArray(R"([{"at":"2025-03-04T09:15:00Z","util":true}])") << -1;
        // 1e999 is well-formed JSON but beyond the largest double, about 1.8e308. It has to fail
        // rather than turn into infinity, which could not be written back.
        QTest::newRow("util out of range")
            << QByteArray(R"([{"at":"2025-03-04T09:15:00Z","util":1e999}])") << -1;
        QTest::newRow("element not object") << "[" + good + ",1]" << -1;
        QTest::newRow("object at top") << good << -1;
        QTest::newRow("cut short") << "[" + good.left(20) << -1;
        QTest::newRow("trailing text") << "[" + good + "]x" << -1;
        QTest::newRow("empty file") << QByteArray() << -1;
    }

    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        const auto decoded = decodeReadings(bytes);
        if (count < 0) {
            QVERIFY(!decoded);
        } else {
            QVERIFY(decoded);
            QCOMPARE(decoded->size(), count);
            // The elements of accepted rows all stand for t0, so one comparison serves every row.
            // A new accepted row has to keep to that instant.
            for (const Reading &r : *decoded)
                QCOMPARE(unixSeconds(r.at), t0);
        }

        writeFile(m_path, bytes);
        // The store gives an empty list where the decoder reports failure, so -1 becomes 0 here.
        // Through all() alone a broken file cannot be told from an empty one.
        QCOMPARE(ReadingStore(m_path).all().size(), qMax(count, 0));
    }

    // since() reads from the end of the file: for a file in time order it must give the
    // part of all() from the last reading before `from` on, and anything it cannot vouch
    // for must come out as all() reads it.
    void sinceReadsTheEndOfTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("from");
        QTest::addColumn<QList<Reading>>("expected");
        // Builds an element in the same compact form the store writes. QByteArray::number keeps
        // six significant digits by default, plenty for the small whole values used in this table.
        const auto element = [](double seconds, double util) {
            return "{\"at\":\"" + formatInternetDateTimeUtc(at(seconds)).toLatin1() +
                   "\",\"util\":" + QByteArray::number(util) + "}";
        };
        const auto file = [&](const QList<std::pair<double, double>> &readings) {
            QByteArrayList elements;
            for (const auto &[seconds, util] : readings)
                elements << element(seconds, util);
            return "[" + elements.join(',') + "]";
        };
        const QList<std::pair<double, double>> inOrder{{t0, 1}, {t0 + 300, 2}, {t0 + 600, 3}, {t0 + 900, 4}};
        // The last reading before t0 + 700 is the one at t0 + 600, so the answer starts there and
        // not at t0 + 900.
        QTest::newRow("cut in the middle")
            << file(inOrder) << t0 + 700 << QList<Reading>{{at(t0 + 600), 3}, {at(t0 + 900), 4}};
        // "Before" is strict: the reading at t0 + 600 is not before a cut at t0 + 600, so the one
        // at t0 + 300 is needed as well.
        QTest::newRow("cut on a reading: it is the day's own")
            << file(inOrder) << t0 + 600
            << QList<Reading>{{at(t0 + 300), 2}, {at(t0 + 600), 3}, {at(t0 + 900), 4}};
        QTest::newRow("nothing before")
            << file(inOrder) << t0 - 1
            << QList<Reading>{{at(t0), 1}, {at(t0 + 300), 2}, {at(t0 + 600), 3}, {at(t0 + 900), 4}};
        QTest::newRow("everything before: the newest")
            << file(inOrder) << t0 + 1000 << QList<Reading>{{at(t0 + 900), 4}};
        // Two readings share t0 + 300, and the later one in the file counts as the last before the
        // cut, so the value 5 is returned and 2 is not.
        QTest::newRow("equal instants before the cut: the last of them")
            << file({{t0, 1}, {t0 + 300, 2}, {t0 + 300, 5}, {t0 + 900, 4}}) << t0 + 600
            << QList<Reading>{{at(t0 + 300), 5}, {at(t0 + 900), 4}};
        // Going back from the end, 950 is followed by 800 and then 900, which breaks the time
        // order before anything earlier than the cut at 700 turns up. The answer is then all four
        // readings, the one at t0 included.
        QTest::newRow("out of order in the part read: the whole file")
            << file({{t0, 1}, {t0 + 900, 4}, {t0 + 800, 3}, {t0 + 950, 5}}) << t0 + 700
            << QList<Reading>{{at(t0), 1}, {at(t0 + 900), 4}, {at(t0 + 800), 3}, {at(t0 + 950), 5}};
        // chopped(1) takes off the closing bracket so that the damaged element can be added as the
        // last one.
        QTest::newRow("newest element damaged: nothing, as all() finds")
            << file(inOrder).chopped(1) + R"(,{"at":"2025-03-04T09:15:00Z","util":"x"}])" << t0 + 700
            << QList<Reading>{};
        // The cut lies before the first reading, so the search has to go back as far as the
        // opening bracket, where the stray comma stands.
        QTest::newRow("comma right after the bracket")
            << "[," + file(inOrder).mid(1) << t0 - 1 << QList<Reading>{};
        // By time alone the cut at t0 + 400 would leave only the reading at t0 + 300. Getting both
        // shows that the spaces and the line break led to a read of the whole file.
        QTest::newRow("another JSON layout: the whole file")
            << QByteArray(R"([ {"at":"2025-03-04T09:15:00Z","util":1},)"
                          "\n"
                          R"( {"at":"2025-03-04T09:20:00Z","util":2} ])")
            << t0 + 400 << QList<Reading>{{at(t0), 1}, {at(t0 + 300), 2}};
        QTest::newRow("empty list") << QByteArray("[]") << t0 << QList<Reading>{};
        QTest::newRow("empty file") << QByteArray() << t0 << QList<Reading>{};
    }

    void sinceReadsTheEndOfTheFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(double, from);
        QFETCH(QList<Reading>, expected);
        writeFile(m_path, bytes);
        COMPARE_READINGS(ReadingStore(m_path).since(at(from)), expected);
        QFile::remove(m_path);
        // A file that is not there counts as no readings, not as an error.
        QVERIFY(ReadingStore(m_path).since(at(from)).isEmpty());
    }

    // The first element is valid, yet it is lost too: a file that does not decode as a whole reads
    // as empty, and the next append replaces it with the new reading alone.
    void undecodableFileIsStartedAfresh()
    {
        writeFile(m_path, R"([{"at":"2025-03-04T09:15:00Z","util":1},{"at":"garbage","util":2}])");
        const ReadingStore store(m_path);
        QVERIFY(store.all().isEmpty());
        store.append(Reading{at(t0 + 60), 3}, at(t0 + 60));
        QCOMPARE(readFile(m_path), QByteArray(R"([{"at":"2025-03-04T09:16:00Z","util":3}])"));
    }

    void missingFileAndFolder()
    {
        const QString path = m_dir.filePath(QStringLiteral("a/b/Meterline/readings.json"));
        const ReadingStore store(path);
        QVERIFY(store.all().isEmpty());
        // Reading must not create anything on disk. The missing folders, all four levels of them,
        // appear only with the append below.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("a"))));
        store.append(Reading{at(t0), 40}, at(t0));
        QCOMPARE(readFile(path), QByteArray(R"([{"at":"2025-03-04T09:15:00Z","util":40}])"));
    }

    void cutoffKeepsExactly48Hours()
    {
        const double now = t0 + span;
        writeFile(m_path, *encodeReadings({{at(t0 - 1), 1}, {at(t0), 2}, {at(t0 + 1), 3}}));
        const ReadingStore store(m_path);
        // Reading does not prune: the stale one stays visible until the next append.
        QCOMPARE(store.all().size(), 3);

        // Already older than the cutoff: dropped at once, yet the file is rewritten.
        store.append(Reading{at(t0 - 1), 9}, at(now));
        COMPARE_READINGS(store.all(), (QList<Reading>{{at(t0), 2}, {at(t0 + 1), 3}}));

        store.append(Reading{at(now), 4}, at(now));
        COMPARE_READINGS(store.all(), (QList<Reading>{{at(t0), 2}, {at(t0 + 1), 3}, {at(now), 4}}));

        // Half a second later the reading at t0 is older than 48 hours.
        store.append(Reading{at(now + 0.5), 5}, at(now + 0.5));
        COMPARE_READINGS(store.all(), (QList<Reading>{{at(t0 + 1), 3}, {at(now), 4}, {at(now), 5}}));
    }

    void instantsAreTruncatedToTheSecond()
    {
        const ReadingStore store(m_path);
        store.append(Reading{at(t0 + 0.7), 1}, at(t0 + 0.7));
        // 59.999999 becomes 59 and not 60: a reading is not moved forward into a second that has
        // not begun.
        store.append(Reading{at(t0 + 59.999999), 2}, at(t0 + 59.999999));
        COMPARE_READINGS(store.all(), (QList<Reading>{{at(t0), 1}, {at(t0 + 59), 2}}));
    }

    // The file keeps the order of the appends. The store neither sorts by time nor merges equal
    // readings, so the list is not sure to be in time order, a case since() has to cope with.
    void appendOrderAndDuplicatesAreKept()
    {
        const ReadingStore store(m_path);
        store.append(Reading{at(t0 + 600), 5}, at(t0 + 600));
        store.append(Reading{at(t0), 4}, at(t0 + 660)); // earlier than the one before
        store.append(Reading{at(t0), 4}, at(t0 + 720));
        COMPARE_READINGS(store.all(), (QList<Reading>{{at(t0 + 600), 5}, {at(t0), 4}, {at(t0), 4}}));
    }

    void unwritableReadingLeavesFileAlone_data()
    {
        QTest::addColumn<double>("atSeconds");
        QTest::addColumn<double>("util");
        QTest::newRow("NaN") << t0 << qQNaN();
        QTest::newRow("infinity") << t0 << qInf();
        QTest::newRow("minus infinity") << t0 << -qInf();
        // Past year 9999 the date form no longer reads back; writing it would lose the file.
        QTest::newRow("year 10000") << 253402300800.0 << 1.0;
    }

    void unwritableReadingLeavesFileAlone()
    {
        QFETCH(double, atSeconds);
        QFETCH(double, util);
        const ReadingStore store(m_path);
        store.append(Reading{at(t0), 1}, at(t0));
        const QByteArray before = readFile(m_path);

        QVERIFY(!encodeReadings({Reading{at(atSeconds), util}}));
        // In the year 10000 row the current time is far ahead as well, so the first reading is
        // long past the cutoff. It must survive all the same: when the new list cannot be encoded,
        // nothing is pruned either.
        store.append(Reading{at(atSeconds), util}, at(atSeconds));
        QCOMPARE(readFile(m_path), before);
        // Looks for leftovers: a refused append must not leave a temporary file beside the
        // readings.
        QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
        files.removeAll(QStringLiteral("readings.json.lock")); // stays by design
        QCOMPARE(files, QStringList{QStringLiteral("readings.json")});
    }

    void defaultPathFollowsXdgDataHome()
    {
#ifndef Q_OS_LINUX
        QSKIP("XDG_DATA_HOME is a Linux convention");
#endif
        const QString home = m_dir.filePath(QStringLiteral("xdg-data"));
        const meterline::test::ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(home));
        const QString path = ReadingStore::defaultPath();
        QCOMPARE(path, home + QStringLiteral("/Meterline/readings.json"));
        // Asking for the default path creates the folder but not the file, which comes with the
        // first append.
        QVERIFY(QFileInfo(home + QStringLiteral("/Meterline")).isDir());
        QVERIFY(!QFileInfo::exists(path));
    }

    // The client appends on its worker thread while the app reads on the main thread;
    // the reader must always find a whole, decodable file.
    void readerNeverSeesPartialFile()
    {
        const ReadingStore store(m_path);
        // The file has to exist before the reader starts, because the reader counts a failed open
        // as a failure.
        store.append(Reading{at(t0), 0}, at(t0));
        constexpr int appends = 400;

        std::atomic<bool> writing = true;
        std::atomic<int> reads = 0, failures = 0, shrinks = 0;
        std::thread reader([&] {
            qsizetype last = 0;
            while (writing) {
                // Opens and decodes the file itself instead of calling all(), which would hide a
                // half-written file behind an empty list.
                QFile file(m_path);
                if (!file.open(QIODevice::ReadOnly)) {
                    ++failures;
                    continue;
                }
                const auto decoded = decodeReadings(file.readAll());
                ++reads;
                if (!decoded) {
                    ++failures;
                    continue;
                }
                // The last append is 400 * 60 s = 24000 s after t0, far inside the 48 hours, so
                // nothing is pruned and the count may only grow. A smaller one means an older or
                // incomplete file was seen.
                if (decoded->size() < last)
                    ++shrinks;
                last = decoded->size();
            }
        });
        for (int i = 1; i <= appends; ++i)
            store.append(Reading{at(t0 + 60 * i), i + 0.25}, at(t0 + 60 * i));
        // Must come before join(), or the reader never leaves its loop. No checking macro may
        // stand between the thread's start and the join: its early return would destroy a running
        // std::thread, which ends the program.
        writing = false;
        reader.join();

        qInfo("%d reads during %d appends", reads.load(), appends);
        QCOMPARE(failures.load(), 0);
        QCOMPARE(shrinks.load(), 0);
        // Without at least one read the zero counts above would prove nothing.
        QVERIFY(reads > 0);
        QCOMPARE(store.all().size(), appends + 1);
    }

    // Two writers with stores of their own, as two processes of the app would have:
    // every append of both survives.
    void racingWritersLoseNothing()
    {
        constexpr int appendsEach = 25;
        // One writer takes the even seconds and the other the odd ones, so the 50 readings have
        // the distinct values 0 to 49. A rewrite based on an outdated read would drop some of the
        // other writer's.
        const auto writer = [this](int first) {
            const ReadingStore store(m_path);
            for (int i = 0; i < appendsEach; ++i) {
                const double t = t0 + first + 2 * i;
                store.append(Reading{at(t), double(first + 2 * i)}, at(t0));
            }
        };
        std::thread a(writer, 0), b(writer, 1);
        a.join();
        b.join();
        QList<Reading> stored = ReadingStore(m_path).all();
        QCOMPARE(stored.size(), 2 * appendsEach);
        // The order in the file depends on which writer got in first, so the readings are sorted
        // by time before the check. After that the value at place i is i, and a lost or doubled
        // reading would show.
        std::sort(stored.begin(), stored.end(),
                  [](const Reading &x, const Reading &y) { return x.at < y.at; });
        for (int i = 0; i < stored.size(); ++i)
            QCOMPARE(stored[i].util, double(i));
    }

    // Whatever happens to the file between two uses of one store, the store answers
    // from the file, and its next append builds on what the file holds: the same
    // readings a store that has never seen the file before would give.
    void followsTheFileWhateverChangesIt_data()
    {
        QTest::addColumn<QByteArray>("replacement"); // empty: the file is removed
        const QByteArray older = R"({"at":"2025-03-04T09:10:00Z","util":1})";
        const QByteArray same = R"([{"at":"2025-03-04T09:15:00Z","util":12.5}])";
        QTest::newRow("another writer appended") << QByteArray(
            R"([{"at":"2025-03-04T09:15:00Z","util":12.5},{"at":"2025-03-04T09:16:00Z","util":13}])");
        QTest::newRow("one digit changed, same length") << QByteArray(same).replace("12.5", "13.5");
        QTest::newRow("garbage") << QByteArray("[{\"at\":");
        QTest::newRow("removed") << QByteArray();
        QTest::newRow("indented by hand")
            << QByteArray("[\n  {\"at\": \"2025-03-04T09:15:00Z\", \"util\": 12.5}\n]");
        QTest::newRow("numbers not in the shortest form")
            << "[" + older +
                   R"(,{"at":"2025-03-04T09:15:00Z","util":12.50},{"at":"2025-03-04T09:16:00Z","util":1e1}])";
        QTest::newRow("out of order, aged one in the middle")
            << QByteArray(R"([{"at":"2025-03-04T09:16:00Z","util":2},)") + older +
                   R"(,{"at":"2025-03-04T09:15:00Z","util":3}])";
        QTest::newRow("everything aged") << "[" + older + "," + older + "]";
        QTest::newRow("empty array") << QByteArray("[]");
    }
    void followsTheFileWhateverChangesIt()
    {
        QFETCH(QByteArray, replacement);
        const ReadingStore store(m_path);
        store.append(Reading{at(t0), 12.5}, at(t0));
        QCOMPARE(store.all().size(), 1);
        if (replacement.isEmpty())
            QVERIFY(QFile::remove(m_path));
        else
            writeFile(m_path, replacement);
        COMPARE_READINGS(store.all(), ReadingStore(m_path).all());

        // The cutoff falls between 09:10 and 09:15 of the day before.
        const double now = t0 + span - 1;
        const QString reference = m_dir.filePath(QStringLiteral("reference.json"));
        QFile::remove(reference);
        if (!replacement.isEmpty())
            writeFile(reference, replacement);
        ReadingStore(reference).append(Reading{at(now + 0.5), 7}, at(now));
        store.append(Reading{at(now + 0.5), 7}, at(now));
        const QList<Reading> expected = ReadingStore(reference).all();
        QVERIFY(!expected.isEmpty());
        COMPARE_READINGS(store.all(), expected);
        COMPARE_READINGS(ReadingStore(m_path).all(), expected);
        // Still the form the fast reader takes.
        QVERIFY(detail::decodeCompactReadings(readFile(m_path)));
    }

    void aLockLeftByAGoneProcessIsTakenOver()
    {
        // A lock file naming a process that no longer runs.
        QProcess gone;
        gone.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(gone.waitForStarted());
        // The id has to be read while the process runs, since QProcess gives 0 once it has
        // finished. Waiting after the kill also collects the process, so the id does not linger as
        // a zombie.
        const qint64 pid = gone.processId();
        gone.kill();
        QVERIFY(gone.waitForFinished());
        // Process id, application name and host name, one to a line. The host has to be this
        // machine, because a process id can only be looked up where it was given out.
        writeFile(m_path + QStringLiteral(".lock"),
                  QByteArray::number(pid) + "\nmeterline\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        ReadingStore(m_path).append(Reading{at(t0), 5}, at(t0));
        COMPARE_READINGS(ReadingStore(m_path).all(), (QList<Reading>{{at(t0), 5}}));
    }
};

QTEST_GUILESS_MAIN(TestReadingStore)
#include "tst_ReadingStore.moc"
