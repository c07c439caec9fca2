// The accounts: which Claude Code folders count, what each is called, and where each
// keeps its files, over real folders, links and account files in a temporary home.
#include "Accounts.h"
#include "ReadingStore.h"
#include "ScopedEnv.h"
#include "Settings.h"
#include "StateFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace meterline;
using meterline::test::ScopedEnv;

namespace {

QByteArray accountDocument(const QByteArray &email)
{
    return R"({"numStartups":12,"oauthAccount":{"accountUuid":"u","emailAddress":")" + email +
           R"(","organizationName":"Org"},"projects":{}})";
}

// A home of its own, with the state, data and Claude Code's folder under it.
struct Home {
    QTemporaryDir dir;
    QString path = dir.path();
    ScopedEnv home{"HOME", path.toUtf8()};
    ScopedEnv state{"XDG_STATE_HOME", (path + QStringLiteral("/state")).toUtf8()};
    ScopedEnv data{"XDG_DATA_HOME", (path + QStringLiteral("/data")).toUtf8()};
    ScopedEnv config{"CLAUDE_CONFIG_DIR", std::nullopt};

    QString at(const QString &relative) const { return path + u'/' + relative; }
    QString folder(const QString &relative) const
    {
        QDir().mkpath(at(relative));
        return at(relative);
    }
};

} // namespace

class TestAccounts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultFolderFollowsTheEnvironment()
    {
        Home home;
        QCOMPARE(claudeConfigFolder(), home.at(QStringLiteral(".claude")));
        home.config.set("relative/folder"); // ignored, as the login's rule ignores it
        QCOMPARE(claudeConfigFolder(), home.at(QStringLiteral(".claude")));
        home.config.set(home.at(QStringLiteral("work")).toUtf8());
        QCOMPARE(claudeConfigFolder(), home.at(QStringLiteral("work")));
        const std::vector<Account> accounts =
            currentAccounts(QSettings(home.at("s.conf"), QSettings::IniFormat), false);
        QCOMPARE(accounts.size(), size_t(1));
        QCOMPARE(accounts[0].loginFile(), home.at(QStringLiteral("work/.credentials.json")));
    }

    // The stored list as the folders the user meets: which count, in which order.
    void whichFoldersCount_data()
    {
        QTest::addColumn<QStringList>("stored");   // relative to the home; "/" starts an absolute one
        QTest::addColumn<QStringList>("expected"); // the folders shown after the default one
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("two folders") << QStringList{"work", "play"} << QStringList{"work", "play"};
        QTest::newRow("the same folder twice")
            << QStringList{"work", "work/", "work/../work"} << QStringList{"work"};
        QTest::newRow("the default folder again") << QStringList{".claude", "work"} << QStringList{"work"};
        QTest::newRow("a link to a folder shown")
            << QStringList{"work", "link-to-work"} << QStringList{"work"};
        QTest::newRow("a link to the default folder") << QStringList{"link-to-claude"} << QStringList{};
        QTest::newRow("a folder not there yet") << QStringList{"later"} << QStringList{"later"};
        QTest::newRow("relative and empty entries")
            << QStringList{"@rel", "@", "work"} << QStringList{"work"};
        QStringList many;
        for (int i = 0; i < 10; ++i)
            many << QStringLiteral("f%1").arg(i);
        QTest::newRow("more than eight in all") << many << many.mid(0, maxAccounts - 1);
    }
    void whichFoldersCount()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, expected);
        Home home;
        home.folder(QStringLiteral(".claude"));
        home.folder(QStringLiteral("work"));
        home.folder(QStringLiteral("play"));
        for (int i = 0; i < 10; ++i)
            home.folder(QStringLiteral("f%1").arg(i));
        QVERIFY(QFile::link(home.at(QStringLiteral("work")), home.at(QStringLiteral("link-to-work"))));
        QVERIFY(QFile::link(home.at(QStringLiteral(".claude")), home.at(QStringLiteral("link-to-claude"))));
        QStringList folders;
        for (const QString &entry : stored)
            folders << (entry.startsWith(u'@') ? entry.mid(1) : home.at(entry));
        const std::vector<Account> accounts =
            accountsFor(claudeConfigFolder(), folders, false, QDir::homePath());
        QVERIFY(accounts.front().isDefault);
        QStringList shown;
        for (size_t i = 1; i < accounts.size(); ++i) {
            QVERIFY(!accounts[i].isDefault);
            shown << QDir(home.path).relativeFilePath(accounts[i].folder);
        }
        QCOMPARE(shown, expected);
    }

    // The name of an account: the address in Claude Code's account file, else the
    // folder's name, whatever lies in the file's place.
    void names_data()
    {
        QTest::addColumn<QString>("shape"); // "document", or something in the file's place
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an address") << "document" << accountDocument("me@work.example") << "me@work.example";
        QTest::newRow("no file") << "none" << QByteArray() << "work";
        QTest::newRow("not JSON") << "document" << QByteArray("{\"oauthAccount\":{\"emailAddress\":\"a@b\"")
                                  << "work";
        QTest::newRow("a JSON array") << "document" << QByteArray("[\"a@b.example\"]") << "work";
        QTest::newRow("no oauthAccount")
            << "document" << QByteArray(R"({"emailAddress":"a@b.example"})") << "work";
        QTest::newRow("address not a text")
            << "document" << QByteArray(R"({"oauthAccount":{"emailAddress":7}})") << "work";
        QTest::newRow("a line break in it") << "document" << accountDocument("a@b\\nrm -rf") << "work";
        QTest::newRow("a terminal escape in it") << "document" << accountDocument("a@b\\u001b[2J") << "work";
        QTest::newRow("no @") << "document" << accountDocument("someone") << "work";
        QTest::newRow("far too long") << "document" << accountDocument(QByteArray(300, 'a') + "@b") << "work";
        QTest::newRow("huge file") << "huge file" << QByteArray() << "work";
        QTest::newRow("named pipe") << "named pipe" << QByteArray() << "work";
        QTest::newRow("link to a device") << "link to a device" << QByteArray() << "work";
        QTest::newRow("folder") << "folder" << QByteArray() << "work";
        QTest::newRow("link to a file elsewhere")
            << "link to a file elsewhere" << accountDocument("linked@example.com") << "linked@example.com";
    }
    void names()
    {
        QFETCH(QString, shape);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        Home home;
        const QString work = home.folder(QStringLiteral("work"));
        const QString file = work + QStringLiteral("/.claude.json");
        if (shape == u"document") {
            test::writeFile(file, bytes);
        } else if (shape == u"link to a file elsewhere") {
            test::writeFile(home.at(QStringLiteral("elsewhere.json")), bytes);
            QVERIFY(test::putInTheWay(shape, file, home.at(QStringLiteral("elsewhere.json"))));
        } else if (shape != u"none") {
            QVERIFY(test::putInTheWay(shape, file));
        }
        const std::vector<Account> accounts =
            accountsFor(home.folder(QStringLiteral(".claude")), {work}, true, home.path);
        QCOMPARE(accounts.size(), size_t(2));
        QCOMPARE(accounts[1].name, expected);
    }

    void folderNameAsOneLine()
    {
        Home home;
        const QString odd = home.folder(QStringLiteral("work\n\x1b[2Jx"));
        QCOMPARE(accountsFor(home.folder(QStringLiteral(".claude")), {odd}, true, home.path)[1].name,
                 QStringLiteral("work??[2Jx"));
    }

    void accountFileJustUnderTheLimitIsRead()
    {
        Home home;
        const QString work = home.folder(QStringLiteral("work"));
        QByteArray bytes = accountDocument("big@example.com");
        bytes.insert(1, R"("pad":")" + QByteArray(maxAccountFileBytes - bytes.size() - 9, 'x') + R"(",)");
        QCOMPARE(bytes.size(), maxAccountFileBytes);
        test::writeFile(work + QStringLiteral("/.claude.json"), bytes);
        QCOMPARE(accountsFor(home.folder(QStringLiteral(".claude")), {work}, true, home.path)[1].name,
                 QStringLiteral("big@example.com"));
        bytes.insert(1, " ");
        test::writeFile(work + QStringLiteral("/.claude.json"), bytes);
        QCOMPARE(accountsFor(home.folder(QStringLiteral(".claude")), {work}, true, home.path)[1].name,
                 QStringLiteral("work"));
    }

    // ~/.claude keeps its account file in the home; any other folder inside itself.
    void theDefaultFoldersAccountFileLiesInTheHome()
    {
        Home home;
        const QString claude = home.folder(QStringLiteral(".claude"));
        test::writeFile(home.at(QStringLiteral(".claude.json")), accountDocument("home@example.com"));
        test::writeFile(claude + QStringLiteral("/.claude.json"), accountDocument("inside@example.com"));
        QCOMPARE(currentAccounts(QSettings(home.at("s.conf"), QSettings::IniFormat), true)[0].name,
                 QStringLiteral("home@example.com"));
        home.config.set(claude.toUtf8()); // the same folder named by the variable
        QCOMPARE(currentAccounts(QSettings(home.at("s.conf"), QSettings::IniFormat), true)[0].name,
                 QStringLiteral("home@example.com"));
        const QString work = home.folder(QStringLiteral("work"));
        test::writeFile(work + QStringLiteral("/.claude.json"), accountDocument("work@example.com"));
        home.config.set(work.toUtf8());
        QCOMPARE(currentAccounts(QSettings(home.at("s.conf"), QSettings::IniFormat), true)[0].name,
                 QStringLiteral("work@example.com"));
    }

    // The default account keeps today's files, so an existing history carries over; the
    // others get files of their own, the same after a restart and after a link.
    void pathsPerAccount()
    {
        Home home;
        const QString work = home.folder(QStringLiteral("work"));
        const QString play = home.folder(QStringLiteral("play"));
        QVERIFY(QFile::link(work, home.at(QStringLiteral("link"))));
        const std::vector<Account> accounts =
            accountsFor(home.folder(QStringLiteral(".claude")), {work, play}, false, home.path);
        const Account &first = accounts[0];
        QCOMPARE(first.statePath(), stateFilePath());
        QCOMPARE(first.statePath(), home.at(QStringLiteral("state/Meterline/state.json")));
        QCOMPARE(first.lockPath(), refreshLockPath());
        QCOMPARE(first.readingsPath(), home.at(QStringLiteral("data/Meterline/readings.json")));
        QCOMPARE(first.sentKey(), QStringLiteral("notificationsSent"));
        QCOMPARE(first.loginFile(), home.at(QStringLiteral(".claude/.credentials.json")));

        const Account &second = accounts[1];
        QCOMPARE(second.id.size(), 12);
        QCOMPARE(second.statePath(), home.at(QStringLiteral("state/Meterline/state-%1.json").arg(second.id)));
        QCOMPARE(second.lockPath(),
                 home.at(QStringLiteral("state/Meterline/refresh-%1.lock").arg(second.id)));
        QCOMPARE(second.readingsPath(),
                 home.at(QStringLiteral("data/Meterline/readings-%1.json").arg(second.id)));
        QCOMPARE(second.sentKey(), QStringLiteral("notificationsSent-%1").arg(second.id));
        QCOMPARE(second.loginFile(), work + QStringLiteral("/.credentials.json"));
        QVERIFY(accounts[2].id != second.id);

        // A restart, and the same folder reached through a link: the same files.
        const std::vector<Account> again = accountsFor(home.at(QStringLiteral(".claude")),
                                                       {home.at(QStringLiteral("link"))}, false, home.path);
        QCOMPARE(again[1].id, second.id);
        QCOMPARE(again[1].statePath(), second.statePath());
    }

    // A process started for one folder (Claude Code's status line) finds the files the
    // tray app keeps for that folder, whatever its own environment's default is.
    void accountForAFolder()
    {
        Home home;
        const QString work = home.folder(QStringLiteral("work"));
        const QString claude = home.folder(QStringLiteral(".claude"));
        home.config.set(work.toUtf8()); // as Claude Code starts it
        const Account tray = accountsFor(claude, {work}, false, home.path)[1];
        QCOMPARE(accountForFolder(work, home.path).statePath(), tray.statePath());
        QCOMPARE(accountForFolder(work + u'/', home.path).readingsPath(), tray.readingsPath());
        QVERIFY(accountForFolder(claude, home.path).isDefault);
        QCOMPARE(accountForFolder(claude, home.path).statePath(), stateFilePath());
        QVERIFY(accountForFolder(QStringLiteral("relative"), home.path).isDefault);

        // A tray app started for the work folder keeps the default files for it: the
        // state file says so, and ~/.claude is then the one with files of its own.
        ClientMemory held;
        held.claudeFolder = work;
        QVERIFY(writeStateFile(stateFilePath(), held));
        QVERIFY(accountForFolder(work, home.path).isDefault);
        QCOMPARE(accountForFolder(claude, home.path).statePath(),
                 accountsFor(work, {claude}, false, home.path)[1].statePath());
    }

    // The menu's edits of the settings' list, as the next process reads the INI file.
    void addAndRemove()
    {
        Home home;
        const QString conf = home.at(QStringLiteral("Meterline.conf"));
        home.folder(QStringLiteral(".claude"));
        {
            QSettings settings(conf, QSettings::IniFormat);
            QCOMPARE(addAccountFolder(settings, home.folder(QStringLiteral("work"))), AddAccount::added);
            QCOMPARE(addAccountFolder(settings, home.at(QStringLiteral("work/"))), AddAccount::alreadyShown);
            QCOMPARE(addAccountFolder(settings, home.at(QStringLiteral(".claude"))),
                     AddAccount::alreadyShown);
            QCOMPARE(addAccountFolder(settings, QStringLiteral("relative")), AddAccount::notAbsolute);
        }
        {
            // A list of one reads back from the INI file as a plain text.
            QSettings settings(conf, QSettings::IniFormat);
            QCOMPARE(accountFolders(settings), QStringList{home.at(QStringLiteral("work"))});
            for (int i = 2; i < maxAccounts; ++i)
                QCOMPARE(addAccountFolder(settings, home.folder(QStringLiteral("f%1").arg(i))),
                         AddAccount::added);
            QCOMPARE(addAccountFolder(settings, home.folder(QStringLiteral("one-too-many"))),
                     AddAccount::tooMany);
            QCOMPARE(int(currentAccounts(settings, false).size()), maxAccounts);
            removeAccountFolder(settings, home.at(QStringLiteral("work")));
        }
        QSettings settings(conf, QSettings::IniFormat);
        QCOMPARE(accountFolders(settings).size(), maxAccounts - 2);
        QVERIFY(!accountFolders(settings).contains(home.at(QStringLiteral("work"))));
        for (const QString &folder : accountFolders(settings))
            removeAccountFolder(settings, folder);
        QVERIFY(!settings.contains(QStringLiteral("accounts")));
    }

    void settingsNotAList()
    {
        Home home;
        const QString conf = home.at(QStringLiteral("Meterline.conf"));
        test::writeFile(conf, "[General]\naccounts=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n");
        QSettings settings(conf, QSettings::IniFormat);
        QCOMPARE(accountFolders(settings), QStringList{});
        QCOMPARE(currentAccounts(settings, false).size(), size_t(1));
    }

    void findByNameOrFolder()
    {
        Home home;
        const QString work = home.folder(QStringLiteral("work"));
        test::writeFile(work + QStringLiteral("/.claude.json"), accountDocument("work@example.com"));
        QVERIFY(QFile::link(work, home.at(QStringLiteral("link"))));
        const std::vector<Account> accounts =
            accountsFor(home.folder(QStringLiteral(".claude")), {work}, true, home.path);
        for (const QString &key : {QStringLiteral("work@example.com"), work, work + u'/',
                                   home.at(QStringLiteral("link")), accounts[1].id}) {
            const std::optional<Account> found = findAccount(accounts, key);
            QVERIFY2(found && found->folder == work, qPrintable(key));
        }
        QVERIFY(findAccount(accounts, QStringLiteral(".claude"))->isDefault);
        QCOMPARE(findAccount(accounts, QStringLiteral("nobody@example.com")), std::nullopt);
        QCOMPARE(findAccount(accounts, QString()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_Accounts.moc"
