// Replacing a whole file, synced (the readings) or not (the state file): a reader sees
// the old file or the new one, a write that fails leaves the old one as it was, and
// nothing is left beside it either way; the file and folders made are the owner's alone.

#include "ReplaceFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace meterline;
using meterline::test::fileMode;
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

    // The new file is the owner's alone, also where the old one was readable by others,
    // and a link planted at the path is replaced itself: the file it points to, anywhere
    // the user can write, keeps what it holds.
    void ownerOnlyAndNeverThroughALink()
    {
        QFETCH(Durability, durability);
        const QString folder =
            m_dir.filePath(QStringLiteral("links-") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/readings.json");
        meterline::test::writeFile(path, "[]");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::ReadOther));
        QVERIFY(replaceFile(path, {"[1]"}, durability));
        QCOMPARE(fileMode(path), 0600);

        const QString target = folder + QStringLiteral("/bashrc");
        meterline::test::writeFile(target, "export PATH\n");
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(target, path));
        QVERIFY(replaceFile(path, {"[2]"}, durability));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readFile(path), QByteArray("[2]"));
        QCOMPARE(fileMode(path), 0600);
        QCOMPARE(readFile(target), QByteArray("export PATH\n"));
    }
    void ownerOnlyAndNeverThroughALink_data() { replaces_data(); }

    // Folders of ours are made the owner's alone, every one that was missing; one that is
    // there already is left as the user set it.
    void privateFolders()
    {
        const QString existing = m_dir.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(existing));
        QVERIFY(QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadOther | QFile::ExeOther));
        const int before = fileMode(existing);
        QVERIFY(makePrivateFolder(existing + QStringLiteral("/deeper/Meterline")));
        QCOMPARE(fileMode(existing), before);
        QCOMPARE(fileMode(existing + QStringLiteral("/deeper")), 0700);
        QCOMPARE(fileMode(existing + QStringLiteral("/deeper/Meterline")), 0700);
        QVERIFY(makePrivateFolder(existing + QStringLiteral("/deeper/Meterline/")));

        // A file in the way is no folder.
        meterline::test::writeFile(existing + QStringLiteral("/file"), "x");
        QVERIFY(!makePrivateFolder(existing + QStringLiteral("/file")));
        QVERIFY(!makePrivateFolder(existing + QStringLiteral("/file/Meterline")));
    }
};

QTEST_GUILESS_MAIN(TestReplaceFile)
#include "tst_ReplaceFile.moc"
