#include "RequireInstalled.h"
#include "ScopedEnv.h"
#include "platform/linux/XdgAutostartLoginItem.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace meterline;

namespace {

// Reads an Exec value back the way a desktop does: string escapes first, then the
// quoting rules, then field codes. Absent when the value is malformed.
std::optional<QStringList> execArguments(const QString &value)
{
    // First pass, string escapes. For the path /tmp/x"y the file holds "/tmp/x\\"y", this pass
    // leaves "/tmp/x\"y", and the quoting pass below then gives /tmp/x"y. Running the passes in
    // another order would read the doubled backslash as a quoted backslash and end the argument
    // too early.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\') {
            unescaped += value[i];
            continue;
        }
        // Steps onto the escaped character. A value ending in a lone backslash has none and is
        // malformed.
        if (++i == value.size())
            return std::nullopt;
        const QChar c = value[i];
        if (c == u's')
            unescaped += u' ';
        else if (c == u'n')
            unescaped += u'\n';
        else if (c == u't')
            unescaped += u'\t';
        else if (c == u'r')
            unescaped += u'\r';
        else if (c == u'\\')
            unescaped += u'\\';
        else
            return std::nullopt;
    }
    QStringList args;
    QString current;
    // Kept apart from current so that "" still yields an empty argument while a run of spaces
    // yields nothing.
    bool inArg = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == u' ') {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else if (c == u'"') {
            inArg = true;
            // The loop has no condition of its own: the end check comes first in the body, so i is
            // tested before it is used as an index. After the break, i rests on the closing quote,
            // and text right behind it joins the same argument, as in "a"b giving ab.
            for (++i;; ++i) {
                if (i == unescaped.size())
                    return std::nullopt; // unterminated quote
                const QChar q = unescaped[i];
                if (q == u'"')
                    break;
                if (q == u'\\') {
                    if (++i == unescaped.size())
                        return std::nullopt;
                    const QChar e = unescaped[i];
                    // Inside quotes a backslash may stand before these four characters and no
                    // others, so an escape the writer should not have produced fails the test.
                    if (e != u'"' && e != u'`' && e != u'$' && e != u'\\')
                        return std::nullopt;
                    current += e;
                } else {
                    current += q;
                }
            }
        } else {
            // Outside quotes, reserved characters are not allowed.
            if (QStringLiteral("\t\n\"'\\><~|&;$*?#()`").contains(c))
                return std::nullopt;
            inArg = true;
            current += c;
        }
    }
    if (inArg)
        args << current;
    // Field codes come last and count inside quotes too. 100%%u becomes 100%u, whereas a single %u
    // rejects the whole value.
    for (QString &arg : args) {
        QString out;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] == u'%') {
                if (i + 1 < arg.size() && arg[i + 1] == u'%') {
                    out += u'%';
                    ++i;
                    continue;
                }
                return std::nullopt; // a field code: the path would be changed
            }
            out += arg[i];
        }
        arg = out;
    }
    return args;
}

QString execLine(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The match is at the start of the line, so TryExec= is passed over. The first match wins,
        // whichever group it stands in, and its value is returned still escaped.
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

// Replaces whatever the file held. The folder must exist already, because QFile does not create
// it, and the content is flushed when the file object goes out of scope.
void writeEntry(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class TestLoginItem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void togglesTheAutostartEntry()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("config/autostart")); // made on demand
        XdgAutostartLoginItem item(folder, QStringLiteral("/opt/Meterline/meterline"));
        QCOMPARE(item.entryPath(), folder + QStringLiteral("/meterline.desktop"));
        // Neither the file nor its folder exists yet, and that has to read as not registered.
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);

        QVERIFY(item.registerItem());
        QCOMPARE(item.status(), LoginItemStatus::enabled);
        // The path is quoted even though nothing in it needs quoting.
        QCOMPARE(execLine(item.entryPath()), QStringLiteral("\"/opt/Meterline/meterline\""));

        QVERIFY(item.unregisterItem());
        QVERIFY(!QFile::exists(item.entryPath()));
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);
        QVERIFY(item.unregisterItem()); // already gone is fine

        QVERIFY(item.registerItem());
        QVERIFY(item.registerItem()); // again: still one entry, still enabled
        QCOMPARE(item.status(), LoginItemStatus::enabled);
    }

    void hiddenEntries_data()
    {
        // The rows add at most one key to the same enabled head, so a changed status can be put
        // down to that key.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<LoginItemStatus>("status");
        const QByteArray head =
            "[Desktop Entry]\nType=Application\nName=Meterline\nExec=/usr/bin/meterline\n";
        QTest::newRow("plain") << head << LoginItemStatus::enabled;
        QTest::newRow("Hidden=true") << head + "Hidden=true\n" << LoginItemStatus::notRegistered;
        QTest::newRow("Hidden = true") << head + "Hidden = true\n" << LoginItemStatus::notRegistered;
        QTest::newRow("Hidden=false") << head + "Hidden=false\n" << LoginItemStatus::enabled;
        QTest::newRow("GNOME switched off") << head + "X-GNOME-Autostart-enabled=false\n"
                                            << LoginItemStatus::notRegistered;
        QTest::newRow("GNOME switched on") << head + "X-GNOME-Autostart-enabled=true\n"
                                           << LoginItemStatus::enabled;
        // Keys count by group: Hidden under an action's header says nothing about the entry
        // itself.
        QTest::newRow("Hidden in another group") << head + "[Desktop Action x]\nHidden=true\n"
                                                 << LoginItemStatus::enabled;
        // The file being there is enough for enabled, with no Exec or even a group header needed.
        QTest::newRow("empty file") << QByteArray() << LoginItemStatus::enabled;
    }
    void hiddenEntries()
    {
        QFETCH(QByteArray, content);
        QFETCH(LoginItemStatus, status);
        QTemporaryDir folder;
        XdgAutostartLoginItem item(folder.path(), QStringLiteral("/usr/bin/meterline"));
        writeEntry(item.entryPath(), content);
        QCOMPARE(item.status(), status);
        // Registering a hidden entry replaces it with an enabled one.
        QVERIFY(item.registerItem());
        QCOMPARE(item.status(), LoginItemStatus::enabled);
    }

    void failuresAreReported()
    {
        QTemporaryDir home;
        // A plain file stands where the folder should be, so creating the folder fails even for
        // root, which a test built on permissions could not ensure.
        const QString blocker = home.filePath(QStringLiteral("autostart"));
        writeEntry(blocker, "a file where the folder should be");
        XdgAutostartLoginItem item(blocker, QStringLiteral("/usr/bin/meterline"));
        QVERIFY(!item.registerItem());
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);

        // The folder is fine this time, so the refusal comes from the relative path alone, and no
        // file may be left behind.
        XdgAutostartLoginItem relative(home.path(), QStringLiteral("meterline"));
        QVERIFY(!relative.registerItem());
        QVERIFY(!QFile::exists(relative.entryPath()));
    }

    void execArgumentSurvivesEveryCharacter_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("written"); // empty: only the round trip is checked
        QTest::newRow("plain") << "/usr/bin/meterline"
                               << "\"/usr/bin/meterline\"";
        QTest::newRow("space") << "/home/a b/Meterline.AppImage"
                               << "\"/home/a b/Meterline.AppImage\"";
        // Two layers of escaping: quoting turns " into \", then the string escape doubles the
        // backslash, so the file holds \\". The literal here adds C++ escaping on top.
        QTest::newRow("double quote") << "/tmp/x\"y"
                                      << "\"/tmp/x\\\\\"y\"";
        QTest::newRow("dollar") << "/tmp/$HOME/m"
                                << "\"/tmp/\\\\$HOME/m\"";
        QTest::newRow("backquote") << "/tmp/`id`"
                                   << "\"/tmp/\\\\`id\\\\`\"";
        // One backslash becomes two by quoting and four by the string escape, written as eight in
        // this literal.
        QTest::newRow("backslash") << "/tmp/a\\b"
                                   << "\"/tmp/a\\\\\\\\b\"";
        // Percent is doubled instead of escaped with a backslash, since it would otherwise start a
        // field code.
        QTest::newRow("percent") << "/tmp/100%u"
                                 << "\"/tmp/100%%u\"";
        // execArguments rejects most of these outside quotes, so the round trip also shows that
        // the path was quoted.
        QTest::newRow("shell characters") << "/tmp/a;b&c|d<e>f(g)h*i?j#k~l'm"
                                          << "";
        QTest::newRow("leading dash") << "/tmp/-x --y"
                                      << "";
        QTest::newRow("unicode") << "/home/zoë/Programme/Zähler"
                                 << "";
    }
    void execArgumentSurvivesEveryCharacter()
    {
        QFETCH(QString, path);
        QFETCH(QString, written);
        QTemporaryDir folder;
        XdgAutostartLoginItem item(folder.path(), path);
        QVERIFY(item.registerItem());
        const QString exec = execLine(item.entryPath());
        if (!written.isEmpty())
            QCOMPARE(exec, written);
        // Comparing with a list of one also catches a path that was split at a space.
        QCOMPARE(execArguments(exec), std::optional<QStringList>(QStringList{path}));
    }

    // A full disk (writes past a few bytes fail, as they would with ENOSPC): no cut-off
    // entry is put in place, the old one stays as it was, and the failure is reported.
    void fullDiskKeepsTheOldEntry()
    {
        QTemporaryDir folder;
        XdgAutostartLoginItem item(folder.path(), QStringLiteral("/usr/bin/meterline"));
        // Hidden=true makes a replacement visible in the status: a newly written entry would read
        // as enabled.
        const QByteArray hidden = "[Desktop Entry]\nType=Application\nExec=/usr/bin/meterline\nHidden=true\n";
        writeEntry(item.entryPath(), hidden);
        {
            // The limit is set after the old entry is written, which is longer than 16 bytes, and
            // the braces end it before the checks. The header line with its newline is exactly 16
            // bytes, so a full entry cannot fit.
            const test::FileSizeLimit full(16);
            QVERIFY(!item.registerItem());
        }
        QFile entry(item.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(entry.readAll(), hidden);
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);
        // QDir::Hidden lists dot files as well, so a leftover temporary file would show up here.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("meterline.desktop")});
    }

    void unwritablePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "";
        QTest::newRow("relative") << "bin/meterline";
        // Written as it is, the line break would begin a second Exec line in the entry.
        QTest::newRow("newline") << "/tmp/a\nExec=/bin/evil";
        QTest::newRow("carriage return") << "/tmp/a\rb";
        QTest::newRow("tab") << "/tmp/a\tb";
    }
    void unwritablePaths()
    {
        QFETCH(QString, path);
        QVERIFY(!desktopExecArgument(path));
    }

    void entryIsTheLauncherEntryStartingThisExecutable()
    {
        const QString launcher = QStringLiteral("[Desktop Entry]\nType=Application\nName=Meterline\n"
                                                "Exec=meterline\nTryExec=meterline\nHidden=true\n"
                                                "Icon=app.meterline.Meterline\n\n"
                                                "[Desktop Action Refresh]\nName=Refresh\nExec=meterline\n");
        // Exec is quoted and string-escaped, so one backslash becomes four. TryExec is a plain
        // string, so it becomes two and the space stays unquoted. Hidden is dropped, and the
        // action group keeps its own Exec.
        QCOMPARE(autostartEntry(launcher, QStringLiteral("/opt/a b/meter\\line")),
                 std::optional<QString>(
                     QStringLiteral("[Desktop Entry]\nType=Application\nName=Meterline\n"
                                    "Exec=\"/opt/a b/meter\\\\\\\\line\"\nTryExec=/opt/a b/meter\\\\line\n"
                                    "Icon=app.meterline.Meterline\n\n"
                                    "[Desktop Action Refresh]\nName=Refresh\nExec=meterline\n")));
        // An entry without Exec gets one; text that is no entry gives none.
        QCOMPARE(autostartEntry(QStringLiteral("[Desktop Entry]\nName=M"), QStringLiteral("/usr/bin/m")),
                 std::optional<QString>(QStringLiteral("[Desktop Entry]\nName=M\nExec=\"/usr/bin/m\"\n")));
        QVERIFY(!autostartEntry(QStringLiteral("Name=M\n"), QStringLiteral("/usr/bin/m")));
        QVERIFY(!autostartEntry(launcher, QStringLiteral("relative")));

        // The app's own launcher entry, as installed.
        const std::optional<QString> own =
            autostartEntry(launcherEntry(), QStringLiteral("/usr/bin/meterline"));
        // Has to come before the lines below, which dereference the optional.
        QVERIFY(own);
        QVERIFY(own->startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(own->contains(QStringLiteral("\nExec=\"/usr/bin/meterline\"\n")));
        // This text also occurs within TryExec=meterline and would be found in action groups, so
        // none of those may keep the bare name either.
        QVERIFY(!own->contains(QStringLiteral("Exec=meterline")));
    }

    void entryValidates()
    {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty())
            METERLINE_MISSING(QStringLiteral("desktop-file-validate"));
        QTemporaryDir folder;
        // Puts a space, a dollar sign, quotes and a percent sign into one path, so the validator
        // sees the escapes combined.
        XdgAutostartLoginItem item(folder.path(),
                                   QStringLiteral("/home/a b/$x \"y\" 100%/Meterline.AppImage"));
        QVERIFY(item.registerItem());
        QProcess run;
        run.start(validator, {item.entryPath()});
        QVERIFY(run.waitForFinished(30000));
        const QString output = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
        // Warnings alone pass. The exit code and the text are both checked, and the output serves
        // as the failure message.
        QVERIFY2(run.exitCode() == 0 && !output.contains(QStringLiteral("error")), qPrintable(output));
    }

    // The login item starts the AppImage only when this program runs from inside that
    // image's mount. The variables an AppImage sets pass to everything started from one
    // (an editor shipped as an AppImage, and the terminal in it): there they name another
    // program, which must not become ours to start at every login.
    void loginItemProgram_data()
    {
        QTest::addColumn<QString>("appImage"); // "<image>": an AppImage file of the fixture
        QTest::addColumn<QString>("appDir");   // "<mount>": the fixture's mount folder
        QTest::addColumn<QString>("running");  // relative to the fixture
        QTest::addColumn<bool>("image");       // the AppImage is named, not the launcher
        QTest::newRow("running inside the image's mount") << "<image>"
                                                          << "<mount>"
                                                          << "mount/usr/bin/meterline-tray" << true;
        QTest::newRow("mount named with a trailing slash") << "<image>"
                                                           << "<mount>/"
                                                           << "mount/usr/bin/meterline-tray" << true;
        QTest::newRow("started from another AppImage's terminal") << "<image>"
                                                                  << "<mount>"
                                                                  << "installed/bin/meterline-tray" << false;
        QTest::newRow("a folder whose name starts like the mount")
            << "<image>"
            << "<mount>"
            << "mount2/usr/bin/meterline-tray" << false;
        QTest::newRow("no mount named") << "<image>"
                                        << ""
                                        << "mount/usr/bin/meterline-tray" << false;
        QTest::newRow("mount relative") << "<image>"
                                        << "mount"
                                        << "mount/usr/bin/meterline-tray" << false;
        QTest::newRow("image relative") << "Code.AppImage"
                                        << "<mount>"
                                        << "mount/usr/bin/meterline-tray" << false;
        QTest::newRow("image missing") << "<mount>/../gone.AppImage"
                                       << "<mount>"
                                       << "mount/usr/bin/meterline-tray" << false;
        QTest::newRow("no AppImage") << ""
                                     << ""
                                     << "installed/bin/meterline-tray" << false;
    }
    void loginItemProgram()
    {
        QFETCH(QString, appImage);
        QFETCH(QString, appDir);
        QFETCH(QString, running);
        QFETCH(bool, image);
        QTemporaryDir folder;
        const QString mount = folder.filePath(QStringLiteral("mount"));
        const QString imageFile = folder.filePath(QStringLiteral("Meterline x86_64.AppImage"));
        writeEntry(imageFile, "image");
        for (const QString &program :
             {QStringLiteral("mount/usr/bin/meterline-tray"), QStringLiteral("mount2/usr/bin/meterline-tray"),
              QStringLiteral("installed/bin/meterline-tray")}) {
            QVERIFY(QDir().mkpath(QFileInfo(folder.filePath(program)).absolutePath()));
            writeEntry(folder.filePath(program), "program");
        }
        appImage.replace(QStringLiteral("<image>"), imageFile).replace(QStringLiteral("<mount>"), mount);
        appDir.replace(QStringLiteral("<mount>"), mount);
        const QString launcher = folder.filePath(QStringLiteral("installed/bin/meterline"));
        QCOMPARE(meterline::loginItemProgram(appImage, appDir, folder.filePath(running), launcher),
                 image ? imageFile : launcher);
    }

    // The running program here is this test, in no AppImage's mount: whatever $APPIMAGE
    // names, the login item names this program.
    void defaultExecutableIsThisProgramOutsideAnImage()
    {
        QTemporaryDir folder;
        const QString image = folder.filePath(QStringLiteral("Code x86_64.AppImage"));
        writeEntry(image, "image");
        const test::ScopedEnv appImage("APPIMAGE", image.toUtf8());
        const test::ScopedEnv appDir("APPDIR", folder.path().toUtf8());
        QCOMPARE(XdgAutostartLoginItem::defaultExecutable(), QCoreApplication::applicationFilePath());
    }

    // The entry is read as every file of ours is: nothing in its place holds the menu.
    void entryThatIsNoFile_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("link to a device") << "device";
    }
    void entryThatIsNoFile()
    {
        QFETCH(QString, shape);
        QTemporaryDir folder;
        XdgAutostartLoginItem item(folder.path(), QStringLiteral("/usr/bin/meterline"));
        if (shape == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(item.entryPath()).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), item.entryPath()));
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);
        // Registering puts a file of its own in the name's place, the owner's alone.
        QVERIFY(item.registerItem());
        QCOMPARE(item.status(), LoginItemStatus::enabled);
        QCOMPARE(test::fileMode(item.entryPath()), 0600);
    }

    void defaultFolderFollowsXdgConfigHome()
    {
        QTemporaryDir config;
        const test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().toUtf8());
        QCOMPARE(XdgAutostartLoginItem::defaultFolder(), config.path() + QStringLiteral("/autostart"));
    }
};

// Creates a QCoreApplication, which applicationFilePath() relies on, and needs no display.
QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_LoginItem.moc"
