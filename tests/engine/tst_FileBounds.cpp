// The readings file and Claude Code's login file with something else in their place, as
// a user (or another program) can leave it: reading never waits and never takes more
// than the file's own size allows, and writing replaces the name itself, never what a
// link points to.
#include "FileCredentialSource.h"
#include "Iso8601.h"
#include "LoginFile.h"
#include "ReadingStore.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

using namespace meterline;

namespace {

const QByteArray token = "sk-ant-oat01-BOUNDS-PLACEHOLDER";
const Instant now = instantFromUnixSeconds(1767780000); // 2026-01-07T10:00:00Z

// The most this process has held so far, in KiB.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class TestFileBounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readingsFile_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("replaced"); // the next append puts a readings file in its place
        QTest::newRow("named pipe") << "named pipe" << true;
        QTest::newRow("link to a device") << "link to a device" << true;
        QTest::newRow("huge file") << "huge file" << true;
        QTest::newRow("link to a file elsewhere") << "link to a file elsewhere" << true;
        // Only a file is ever replaced: a folder stays, and no history is kept.
        QTest::newRow("folder") << "folder" << false;
    }

    void readingsFile()
    {
        QFETCH(QString, shape);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.json"));
        // Readings that would decode, so that a link followed would show.
        const QByteArray theirs = R"([{"at":"2026-01-07T09:00:00Z","util":12}])";
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.json"));
        test::writeFile(elsewhere, theirs);
        QVERIFY(test::putInTheWay(shape, path, elsewhere));

        const ReadingStore store(path);
        const long before = peakKiB();
        QCOMPARE(store.all(), QList<Reading>());
        QCOMPARE(store.since(now - Seconds(86400)), QList<Reading>());
        QVERIFY2(peakKiB() - before < 64 * 1024, qPrintable(QString::number(peakKiB() - before)));

        store.append(Reading{now, 40}, now);
        QCOMPARE(test::readFile(elsewhere), theirs);
        if (!replaced) {
            QVERIFY(QFileInfo(path).isDir());
            QCOMPARE(store.all(), QList<Reading>());
            return;
        }
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(test::fileMode(path), 0600);
        QCOMPARE(store.all(), QList<Reading>({Reading{now, 40}}));
    }

    void loginFile_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("read"); // the login behind it is used
        QTest::newRow("named pipe") << "named pipe" << false;
        QTest::newRow("link to a device") << "link to a device" << false;
        QTest::newRow("huge file") << "huge file" << false;
        QTest::newRow("folder") << "folder" << false;
        // Claude Code's file, not ours: a dotfile manager may link it from elsewhere.
        QTest::newRow("link to a file elsewhere") << "link to a file elsewhere" << true;
    }

    void loginFile()
    {
        QFETCH(QString, shape);
        QFETCH(bool, read);
        QTemporaryDir home;
        const QString path = test::loginFilePath(home.path());
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString elsewhere = home.filePath(QStringLiteral("dotfiles/credentials.json"));
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("dotfiles"))));
        test::writeFile(elsewhere, test::loginDocument({.accessToken = token}));
        QVERIFY(test::putInTheWay(shape, path, elsewhere));
        const QFileInfo placed(path);

        FileCredentialSource source(home.path());
        const long before = peakKiB();
        const std::optional<Credential> login = source.load();
        QVERIFY2(peakKiB() - before < 64 * 1024, qPrintable(QString::number(peakKiB() - before)));
        QCOMPARE(login.has_value(), read);
        // What cannot be read is named, for the status line; a file that is simply not
        // there is not.
        QCOMPARE(source.unreadableFile(), read ? QString() : path);

        // The same reading where the tray app looks at the file on its GUI thread.
        bool unreadable = false;
        QCOMPARE(readLoginFile(path, &unreadable).has_value(), read);
        QCOMPARE(unreadable, !read);

        // Never written: what is there stays as it was.
        const QFileInfo after(path);
        QCOMPARE(after.isSymLink(), placed.isSymLink());
        QCOMPARE(after.isDir(), placed.isDir());
        QCOMPARE(after.size(), placed.size());

        QVERIFY(QFile::remove(path) || QDir(path).removeRecursively());
        QVERIFY(!source.load());
        QCOMPARE(source.unreadableFile(), QString());
    }
};

QTEST_GUILESS_MAIN(TestFileBounds)
#include "tst_FileBounds.moc"
