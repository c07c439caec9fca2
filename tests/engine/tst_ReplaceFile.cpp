// Replacing a whole file, synced (the readings) or not (the state file): a reader sees
// the old file or the new one, a write that fails leaves the old one as it was, and
// nothing is left beside it either way.

#include "ReplaceFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace meterline;
using meterline::test::readFile;
using meterline::test::writeFile;

Q_DECLARE_METATYPE(meterline::Durability)

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A full disk for this process: writes past `bytes` fail (EFBIG, as ENOSPC would),
// the signal they raise ignored. Only the soft limit moves, so it can be put back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

class TestReplaceFile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void replaces_data()
    {
        QTest::addColumn<Durability>("durability");
        QTest::newRow("synced") << Durability::synced;
        QTest::newRow("unsynced") << Durability::unsynced;
    }

    void replaces()
    {
        QFETCH(Durability, durability);
        const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/state.json");

        // A new file, then one replaced by a shorter one: nothing of the old is left.
        QVERIFY(replaceFile(path, {"{\"a\":", "12345}"}, durability));
        QCOMPARE(readFile(path), QByteArray("{\"a\":12345}"));
        QVERIFY(replaceFile(path, {"{}"}, durability));
        QCOMPARE(readFile(path), QByteArray("{}"));
        QCOMPARE(entries(folder), QStringList{QStringLiteral("state.json")});

        // The disk fills up halfway through the new file: the old one stays whole.
        const QByteArray large(64 * 1024, 'x');
        {
            const FileSizeLimit full(1024);
            QVERIFY(!replaceFile(path, {large}, durability));
        }
        QCOMPARE(readFile(path), QByteArray("{}"));
        QCOMPARE(entries(folder), QStringList{QStringLiteral("state.json")});

        // A folder that is not there is not made here (the callers decide that).
        const QString missing = folder + QStringLiteral("/gone/state.json");
        QVERIFY(!replaceFile(missing, {"{}"}, durability));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/gone")));

        QVERIFY(replaceFile(path, {large}, durability));
        QCOMPARE(readFile(path), large);
        QCOMPARE(entries(folder), QStringList{QStringLiteral("state.json")});
    }
};

QTEST_GUILESS_MAIN(TestReplaceFile)
#include "tst_ReplaceFile.moc"
