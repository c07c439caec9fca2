// Faults around the readings file: a folder we may not write, a full disk, and a
// process killed in the middle of appending. Whatever happens, the history on disk
// stays whole, and the next append after the fault works.
//
// The disk-full and kill cases run the appends in a child process: this same
// executable started with "--child ..." (see childMain below).

#include "Iso8601.h"
#include "ReadingStore.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace meterline;

namespace {

// 2023-11-14T22:13:20Z; reading i is taken at base + i seconds with utilization i / 4,
// so every list a test sees can be checked against the one history that was appended.
constexpr double base = 1700000000;

Reading readingNumber(qsizetype i)
{
    return Reading{instantFromUnixSeconds(base + static_cast<double>(i)), static_cast<double>(i) / 4};
}

QList<Reading> firstReadings(qsizetype count)
{
    QList<Reading> readings;
    for (qsizetype i = 0; i < count; ++i)
        readings.append(readingNumber(i));
    return readings;
}

// Appends readings `from` to `to` - 1, as the usage client would (now = the reading's instant).
void appendReadings(const ReadingStore &store, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i)
        store.append(readingNumber(i), readingNumber(i).at);
}

using meterline::test::readFile;
using meterline::test::writeFile;

using meterline::test::folderEntries;

// Root ignores permission bits; the test then gives up, for this thread only, the
// capabilities that let it, so a read-only folder is read-only for it too.
class PermissionBitsApply {
public:
    PermissionBitsApply()
    {
        if (geteuid() != 0)
            return;
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~PermissionBitsApply()
    {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionBitsApply(const PermissionBitsApply &) = delete;
    PermissionBitsApply &operator=(const PermissionBitsApply &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// The child's side: "--child append <file> <i>" appends reading i once;
// "--child append-forever <file>" continues the history in the file until killed.
int childMain(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const ReadingStore store(QFile::decodeName(argv[3]));
    if (mode == QLatin1StringView("append") && argc == 5) {
        appendReadings(store, std::atoll(argv[4]), std::atoll(argv[4]) + 1);
        return 0;
    }
    if (mode == QLatin1StringView("append-forever") && argc == 4) {
        qsizetype next = store.all().size();
        std::fputs("appending\n", stdout);
        std::fflush(stdout);
        for (;;) {
            appendReadings(store, next, next + 1);
            ++next;
        }
    }
    return 2;
}

} // namespace

class TestReadingStoreFaults : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_folders = 0;
    QString m_folder;
    QString m_path;

    // Starts this executable in child mode; `modifier` runs in the child before exec.
    void startChild(QProcess &child, const QStringList &arguments, std::function<void()> modifier = {})
    {
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(QStringList{QStringLiteral("--child")} + arguments);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (modifier)
            child.setChildProcessModifier(modifier);
        child.start();
        QVERIFY2(child.waitForStarted(5000), qPrintable(child.errorString()));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath(QStringLiteral("Meterline-%1").arg(++m_folders));
        QVERIFY(QDir().mkpath(m_folder));
        m_path = m_folder + QStringLiteral("/readings.json");
    }

    void cleanup()
    {
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The folder cannot be written: the append is dropped without a word, the old
    // file stays as it was, and once the folder is writable again appends resume.
    void readOnlyFolder()
    {
        const ReadingStore store(m_path);
        appendReadings(store, 0, 3);
        const QByteArray before = readFile(m_path);
        QCOMPARE(decodeReadings(before), std::optional(firstReadings(3)));

        const PermissionBitsApply permissionBits;
        QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner));
        QFile probe(m_folder + QStringLiteral("/probe"));
        if (probe.open(QIODevice::WriteOnly))
            QSKIP("this file system lets us write to a read-only folder");

        appendReadings(store, 3, 4);
        QCOMPARE(readFile(m_path), before);
        QCOMPARE(store.all(), firstReadings(3));
        QCOMPARE(folderEntries(m_folder), QStringList{QStringLiteral("readings.json")});

        QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        appendReadings(store, 3, 4);
        QCOMPARE(store.all(), firstReadings(4));
        QCOMPARE(folderEntries(m_folder), QStringList{QStringLiteral("readings.json")});
    }

    // A file the writer could never have made: an offset carries a reading past the
    // last instant the four-digit-year form can hold (or before the first). Were it
    // read as a reading, no later append could write the list back, and the history
    // would stop growing for good. It is an undecodable file instead: the next append
    // starts afresh.
    void readingBeyondTheWritableYearsDoesNotFreezeTheHistory_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("after 9999-12-31T23:59:59Z") << QByteArray(
            R"([{"at":"2023-11-14T22:13:20Z","util":0},{"at":"9999-12-31T23:59:59-01:00","util":1}])");
        QTest::newRow("before 0000-01-01T00:00:00Z") << QByteArray(
            R"([{"at":"2023-11-14T22:13:20Z","util":0},{"at":"0000-01-01T00:30:00+01:00","util":1}])");
    }

    void readingBeyondTheWritableYearsDoesNotFreezeTheHistory()
    {
        QFETCH(QByteArray, stored);
        writeFile(m_path, stored);
        const ReadingStore store(m_path);
        QCOMPARE(store.all(), QList<Reading>());
        appendReadings(store, 1, 2);
        QCOMPARE(store.all(), QList<Reading>{readingNumber(1)});
    }

    // A full disk, simulated with a file-size limit in a child process (the signal a
    // write past the limit raises is ignored, so the write fails with EFBIG, as it
    // would with ENOSPC). The limit caps the new file short of its full length.
    void diskFull_data()
    {
        QTest::addColumn<qsizetype>("shortBy"); // bytes of the new file that do not fit
        QTest::newRow("nothing fits") << qsizetype(-1);
        QTest::newRow("all but the last byte fits") << qsizetype(1);
        QTest::newRow("half fits") << qsizetype(-2);
        QTest::newRow("everything fits (control)") << qsizetype(0);
    }

    void diskFull()
    {
        QFETCH(qsizetype, shortBy);
        const ReadingStore store(m_path);
        constexpr qsizetype stored = 60;
        writeFile(m_path, *encodeReadings(firstReadings(stored)));
        const QByteArray before = readFile(m_path);
        const qsizetype newSize = encodeReadings(firstReadings(stored + 1))->size();
        const qsizetype fits = shortBy == -1 ? 0 : shortBy == -2 ? newSize / 2 : newSize - shortBy;

        QProcess child;
        startChild(child, {QStringLiteral("append"), m_path, QString::number(stored)}, [fits] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fits), static_cast<rlim_t>(fits)};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        if (shortBy == 0) {
            QCOMPARE(store.all(), firstReadings(stored + 1));
        } else {
            QCOMPARE(readFile(m_path), before);
            QCOMPARE(folderEntries(m_folder), QStringList{QStringLiteral("readings.json")});
            appendReadings(store, stored, stored + 1);
            QCOMPARE(store.all(), firstReadings(stored + 1));
        }
    }

    // A child appends in a loop and is killed with SIGKILL at a random moment, again
    // and again. After every kill the file holds exactly the readings appended so far
    // (or one fewer, the append cut short): never a partial file, never a lost reading.
    void killedWhileAppending()
    {
        const ReadingStore store(m_path);
        // A history of some size, so that every append has real work to do: about
        // four times what 48 hours of readings every five minutes take.
        constexpr qsizetype stored = 2000;
        writeFile(m_path, *encodeReadings(firstReadings(stored)));
        // Kills land anywhere from before the first append to a few appends later,
        // however long an append takes in this build.
        const ReadingStore probe(m_dir.filePath(QStringLiteral("probe-%1.json").arg(m_folders)));
        writeFile(probe.filePath(), *encodeReadings(firstReadings(stored)));
        QElapsedTimer timer;
        timer.start();
        appendReadings(probe, stored, stored + 3);
        const qint64 appendMicroseconds = timer.nsecsElapsed() / 3000;
        QRandomGenerator random(QRandomGenerator::global()->generate());
        QElapsedTimer elapsed;
        elapsed.start();
        qsizetype kept = stored;
        int rounds = 0, cutShort = 0;
        const QString tempPrefix = QStringLiteral("readings.json");
        // Bounded both ways: enough kills to land at many moments, little time.
        while (rounds < 12 || (rounds < 60 && elapsed.elapsed() < 2500)) {
            ++rounds;
            QProcess child;
            startChild(child, {QStringLiteral("append-forever"), m_path});
            QVERIFY(child.waitForReadyRead(10000));
            QThread::usleep(random.bounded(4 * appendMicroseconds + 2000));
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            const QByteArray bytes = readFile(m_path);
            const std::optional<QList<Reading>> readings = decodeReadings(bytes);
            QVERIFY2(
                readings,
                qPrintable(
                    QStringLiteral("round %1: undecodable file of %2 bytes").arg(rounds).arg(bytes.size())));
            QVERIFY2(readings->size() >= kept, qPrintable(QStringLiteral("round %1: %2 readings, had %3")
                                                              .arg(rounds)
                                                              .arg(readings->size())
                                                              .arg(kept)));
            QCOMPARE(*readings, firstReadings(readings->size()));
            if (readings->size() == kept)
                ++cutShort;
            kept = readings->size();
        }
        qInfo("%d kills, %lld readings appended, %d kills before a new reading landed, %lld us an append",
              rounds, static_cast<long long>(kept - stored), cutShort,
              static_cast<long long>(appendMicroseconds));
        QVERIFY(kept > stored); // the children did append

        // Temporary files of cut-short writes may lie beside it; they change nothing.
        for (const QString &entry : folderEntries(m_folder))
            QVERIFY2(entry.startsWith(tempPrefix), qPrintable(entry));

        appendReadings(store, kept, kept + 1);
        QCOMPARE(store.all(), firstReadings(kept + 1));
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestReadingStoreFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ReadingStoreFaults.moc"
