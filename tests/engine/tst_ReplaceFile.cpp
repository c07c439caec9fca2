// Replacing a whole file, synced (the readings) or not (the state file): a reader sees
// the old file or the new one, a write that fails leaves the old one as it was, and
// nothing is left beside it either way.

#include "ReplaceFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace meterline;
using meterline::test::FileSizeLimit;
using meterline::test::folderEntries;
using meterline::test::readFile;

Q_DECLARE_METATYPE(meterline::Durability)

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
        QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("state.json")});

        // The disk fills up halfway through the new file: the old one stays whole.
        const QByteArray large(64 * 1024, 'x');
        {
            const FileSizeLimit full(1024);
            QVERIFY(!replaceFile(path, {large}, durability));
        }
        QCOMPARE(readFile(path), QByteArray("{}"));
        QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("state.json")});

        // A folder that is not there is not made here (the callers decide that).
        const QString missing = folder + QStringLiteral("/gone/state.json");
        QVERIFY(!replaceFile(missing, {"{}"}, durability));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/gone")));

        QVERIFY(replaceFile(path, {large}, durability));
        QCOMPARE(readFile(path), large);
        QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("state.json")});
    }
};

QTEST_GUILESS_MAIN(TestReplaceFile)
#include "tst_ReplaceFile.moc"
