/*
 * Pins down how the settings are read and written: which stored words and numbers count, what
 * falls back to a default, and when the first-launch flag is set. Store wraps an INI file in a
 * temporary folder and either takes a line as raw text or reopens what was saved through the
 * setters. Data slots fill the tables for the read rules, and the slots they are named after check
 * the getters against them. The last tests pair the launch flag with a fake login item that counts
 * registration attempts.
 */
#include "AppFakes.h"

#include "DailyBudget.h"
#include "FirstLaunch.h"
#include "Settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace meterline;

namespace {
// The store as the app keeps it on Linux: an INI file, read back without types.
struct Store {
    // The members are built in this order: the path needs the folder, and the settings need the
    // path. They are destroyed in reverse, so the settings are done with the file before the
    // folder is removed.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Meterline.conf"));
    QSettings settings{path, QSettings::IniFormat};

    // Writes `text` verbatim as the file's content and reads it afresh.
    std::unique_ptr<QSettings> withFile(const QByteArray &text)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the settings file");
        // QSettings keeps keys without a group under [General], so a line such as iconMode=week is
        // found as plain iconMode.
        file.write("[General]\n" + text + "\n");
        // Closing flushes the buffered text; without it the QSettings made next could miss the
        // line.
        file.close();
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    // A value stored through QSettings, as the next process reads it from disk.
    std::unique_ptr<QSettings> reopened()
    {
        settings.sync();
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
};

// `value` (an enumerator of T, or -1 for none) and its stored word `text`: the value
// writes the word and the word reads back as the value.
template <typename T>
void checkRawValue(const QString &text, int value, std::optional<T> (*read)(const QString &))
{
    // The table column is an int because three enums share it, which leaves -1 free for words that
    // must read as nothing.
    if (value < 0) {
        QCOMPARE(read(text), std::nullopt);
        return;
    }
    // A failed QCOMPARE returns from this helper alone, but Qt Test still records the failure for
    // the row.
    QCOMPARE(rawValue(T(value)), text);
    QCOMPARE(read(text), std::optional<T>(T(value)));
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nothingStoredGivesTheDefaults()
    {
        Store store;
        QCOMPARE(Settings::iconMode(store.settings), IconMode::automatic);
        QCOMPARE(Settings::iconColors(store.settings), IconColors::automatic);
        QCOMPARE(Settings::showDaily(store.settings), true);
        QCOMPARE(Settings::weeklyTarget(store.settings), 90.0);
        QVERIFY(!launchRegistered(store.settings));
        QVERIFY(!QFile::exists(store.path)); // reading writes nothing
    }

    // One line of the file at a time: what each setting reads as. Anything but the exact
    // stored words and numbers reads as the default.
    void readRulesOnTheFile_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<IconMode>("mode");
        QTest::addColumn<IconColors>("colors");
        QTest::addColumn<bool>("showDaily");
        QTest::addColumn<double>("target");
        const auto a = IconMode::automatic;
        const auto ac = IconColors::automatic;
        // A row states what all four settings read as, so a line for one of them also shows that
        // the other three keep their defaults.
        const auto row = [&](const char *name, const char *line, IconMode mode, IconColors colors,
                             bool showDaily, double target) {
            QTest::newRow(name) << QByteArray(line) << mode << colors << showDaily << target;
        };
        row("iconMode week", "iconMode=week", IconMode::week, ac, true, 90);
        row("iconMode today", "iconMode=today", IconMode::today, ac, true, 90);
        row("iconMode fiveHour", "iconMode=fiveHour", IconMode::fiveHour, ac, true, 90);
        // The word and the default give the same value, so this row cannot show that the word is
        // known; rawValues does.
        row("iconMode automatic", "iconMode=automatic", a, ac, true, 90);
        row("iconMode Week", "iconMode=Week", a, ac, true, 90);
        row("iconMode fivehour", "iconMode=fivehour", a, ac, true, 90);
        row("iconMode empty", "iconMode=", a, ac, true, 90);
        // QSettings splits an unquoted value at the comma into a list, which does not count as a
        // word even though its first item would.
        row("iconMode list", "iconMode=week, today", a, ac, true, 90);
        row("iconMode number", "iconMode=3", a, ac, true, 90);
        row("iconColors dark", "iconColors=dark", a, IconColors::forDarkPanel, true, 90);
        row("iconColors light", "iconColors=light", a, IconColors::forLightPanel, true, 90);
        row("iconColors auto", "iconColors=auto", a, ac, true, 90);
        row("iconColors Dark", "iconColors=Dark", a, ac, true, 90);
        row("iconColors automatic", "iconColors=automatic", a, ac, true, 90);
        // The quotes keep the leading space in the value, and the padded word is not accepted.
        row("iconColors padded", "iconColors=\" dark\"", a, ac, true, 90);
        row("iconColors empty", "iconColors=", a, ac, true, 90);
        row("iconColors list", "iconColors=dark, light", a, ac, true, 90);
        row("iconColors number", "iconColors=1", a, ac, true, 90);
        row("showDaily false", "showDaily=false", a, ac, false, 90);
        row("showDaily true", "showDaily=true", a, ac, true, 90);
        row("showDaily text", "showDaily=no", a, ac, true, 90);
        // QVariant would turn False, 0 and an empty text into false. Here they read as the
        // default, true, so a plain toBool in the getter would break these rows.
        row("showDaily False", "showDaily=False", a, ac, true, 90);
        row("showDaily 0", "showDaily=0", a, ac, true, 90);
        row("showDaily empty", "showDaily=", a, ac, true, 90);
        row("target 80", "weeklyTarget=80", a, ac, true, 80);
        row("target 80.0", "weeklyTarget=80.0", a, ac, true, 80);
        row("target 100", "weeklyTarget=100", a, ac, true, 100);
        row("target 90", "weeklyTarget=90", a, ac, true, 90);
        // 85 lies between accepted targets but is not one itself. Such values give the default and
        // are not rounded to a neighbour, as 80.5 also shows.
        row("target 85", "weeklyTarget=85", a, ac, true, 90);
        row("target 0", "weeklyTarget=0", a, ac, true, 90);
        row("target -1", "weeklyTarget=-1", a, ac, true, 90);
        row("target 120", "weeklyTarget=120", a, ac, true, 90);
        row("target 80.5", "weeklyTarget=80.5", a, ac, true, 90);
        row("target text", "weeklyTarget=eighty", a, ac, true, 90);
        row("target true", "weeklyTarget=true", a, ac, true, 90);
        // NaN fails every ordered comparison, so a check that merely rejects values too low or too
        // high would let it through.
        row("target nan", "weeklyTarget=nan", a, ac, true, 90);
    }
    void readRulesOnTheFile()
    {
        QFETCH(QByteArray, line);
        QFETCH(IconMode, mode);
        QFETCH(IconColors, colors);
        QFETCH(bool, showDaily);
        QFETCH(double, target);
        Store store;
        const std::unique_ptr<QSettings> read = store.withFile(line);
        QCOMPARE(Settings::iconMode(*read), mode);
        QCOMPARE(Settings::iconColors(*read), colors);
        QCOMPARE(Settings::showDaily(*read), showDaily);
        QCOMPARE(Settings::weeklyTarget(*read), target);
    }

    // The words the settings store and the readout shows (levels), each way: what each
    // value writes, that it reads back, and what reads as no value at all.
    void rawValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // the enumerator; -1: the text reads as nothing
        const auto row = [](const char *kind, const char *text, int value) {
            QTest::addRow("%s \"%s\"", kind, text)
                << QString::fromLatin1(kind) << QString::fromLatin1(text) << value;
        };
        row("level", "normal", int(Level::normal));
        row("level", "amber", int(Level::amber));
        row("level", "red", int(Level::red));
        for (const char *other : {"Red", ""})
            row("level", other, -1);
        row("icon mode", "automatic", int(IconMode::automatic));
        row("icon mode", "today", int(IconMode::today));
        row("icon mode", "week", int(IconMode::week));
        row("icon mode", "fiveHour", int(IconMode::fiveHour));
        for (const char *other : {"Week", "week ", "fivehour", ""})
            row("icon mode", other, -1);
        row("icon colours", "auto", int(IconColors::automatic));
        row("icon colours", "dark", int(IconColors::forDarkPanel));
        row("icon colours", "light", int(IconColors::forLightPanel));
        // "automatic" is the icon mode's word, "auto" the one for the colours. In the file test
        // both give automatic, one as a word and one by default; here they are told apart.
        for (const char *other : {"", "Auto", "DARK", " light", "automatic", "0"})
            row("icon colours", other, -1);
    }
    void rawValues()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(int, value);
        // The last branch takes whatever is neither a level nor an icon mode, so a new kind of row
        // needs a branch of its own.
        if (kind == u"level")
            checkRawValue<Level>(text, value, levelFromRawValue);
        else if (kind == u"icon mode")
            checkRawValue<IconMode>(text, value, iconModeFromRawValue);
        else
            checkRawValue<IconColors>(text, value, iconColorsFromRawValue);
    }

    void iconColorsWritesSurviveTheFile()
    {
        for (const IconColors colors :
             {IconColors::forDarkPanel, IconColors::forLightPanel, IconColors::automatic}) {
            Store store;
            Settings::setIconColors(store.settings, colors);
            const std::unique_ptr<QSettings> read = store.reopened();
            // The raw text is checked as well, because for automatic a value that was not written
            // at all would pass the getter check through the default.
            QCOMPARE(read->value(QStringLiteral("iconColors")).toString(), rawValue(colors));
            QCOMPARE(Settings::iconColors(*read), colors);
        }
    }

    // The values as QSettings holds them before they reach the file, typed.
    void readRulesOnTypedValues_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("showDaily");
        QTest::addColumn<double>("target");
        // An invalid QVariant is what QSettings returns for a missing key. Each value goes to both
        // readers, so 80.0 also shows that a number leaves showDaily at its default, and false
        // that a bool is no target.
        QTest::newRow("nothing") << QVariant() << true << 90.0;
        QTest::newRow("bool false") << QVariant(false) << false << 90.0;
        QTest::newRow("bool true") << QVariant(true) << true << 90.0;
        QTest::newRow("double 80") << QVariant(80.0) << true << 80.0;
        QTest::newRow("int 100") << QVariant(100) << true << 100.0;
        QTest::newRow("double 85") << QVariant(85.0) << true << 90.0;
        QTest::newRow("text 100") << QVariant(QStringLiteral("100")) << true << 100.0;
        QTest::newRow("list") << QVariant(QStringList{QStringLiteral("80")}) << true << 90.0;
    }
    void readRulesOnTypedValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, showDaily);
        QFETCH(double, target);
        QCOMPARE(Settings::showDailyFrom(stored), showDaily);
        QCOMPARE(Settings::weeklyTargetFrom(stored), target);
    }

    void writesSurviveTheFile()
    {
        Store store;
        Settings::setIconMode(store.settings, IconMode::fiveHour);
        Settings::setShowDaily(store.settings, false);
        Settings::setWeeklyTarget(store.settings, 80);
        std::unique_ptr<QSettings> read = store.reopened();
        QCOMPARE(read->value(QStringLiteral("iconMode")).toString(), QStringLiteral("fiveHour"));
        QCOMPARE(Settings::iconMode(*read), IconMode::fiveHour);
        QCOMPARE(Settings::showDaily(*read), false);
        QCOMPARE(Settings::weeklyTarget(*read), 80.0);

        // The second round overwrites stored values. True is also the default, but with false
        // stored before, it shows that the new value took its place.
        Settings::setShowDaily(store.settings, true);
        Settings::setWeeklyTarget(store.settings, 100);
        read = store.reopened();
        QCOMPARE(Settings::showDaily(*read), true);
        QCOMPARE(Settings::weeklyTarget(*read), 100.0);
        // The flag is still unset after the other setters have run.
        QVERIFY(!launchRegistered(*read));
    }

    void firstLaunchRegistersOnceAndStoresTheFlagFirst_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("registration works") << true;
        QTest::newRow("registration fails") << false;
    }
    void firstLaunchRegistersOnceAndStoresTheFlagFirst()
    {
        QFETCH(bool, succeeds);
        Store store;
        // The flag must be on disk when the attempt is made.
        struct Watching : fakes::LoginItem {
            QString path;
            std::optional<bool> flagSeen;
            bool registerItem() override
            {
                // Reading the flag from inside the call shows the order of the two steps, which
                // can no longer be seen once registerAtFirstLaunch has returned.
                flagSeen = launchRegistered(QSettings(path, QSettings::IniFormat));
                return fakes::LoginItem::registerItem();
            }
        } item;
        item.path = store.path;
        item.succeed = succeeds;

        registerAtFirstLaunch(store.settings, item);
        QCOMPARE(item.registers, 1);
        // An empty optional would mean that registerItem was not called, and false that the flag
        // came too late.
        QCOMPARE(item.flagSeen, std::optional<bool>(true));
        QVERIFY(launchRegistered(*store.reopened()));

        // Next launch: no attempt, whatever the login item's status.
        QSettings next(store.path, QSettings::IniFormat);
        // With the flag set, even a status of not registered brings no second attempt, and that
        // holds for the row where the first one failed too.
        item.current = LoginItemStatus::notRegistered;
        registerAtFirstLaunch(next, item);
        QCOMPARE(item.registers, 1);
    }

    void noAttemptWhenTheFlagCannotBeWritten()
    {
        QTemporaryDir dir;
        // The settings file's folder is a plain file: no write can succeed, not even as root.
        QFile blocker(dir.filePath(QStringLiteral("config")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        fakes::LoginItem item;
        // Without a stored flag, registration would be tried again at each launch, so a failed
        // write must mean no attempt. The second round shows that the first left nothing behind
        // that lets one through.
        for (int launch = 0; launch < 2; ++launch) {
            QSettings settings(dir.filePath(QStringLiteral("config/Meterline.conf")), QSettings::IniFormat);
            registerAtFirstLaunch(settings, item);
        }
        QCOMPARE(item.registers, 0);
    }

    void launchFlagReadRule()
    {
        Store store;
        // withFile truncates the file, so each line stands alone. The temporary settings live to
        // the end of the full expression, long enough for the call.
        QVERIFY(launchRegistered(*store.withFile("launchRegistered=true")));
        QVERIFY(!launchRegistered(*store.withFile("launchRegistered=false")));
        QVERIFY(!launchRegistered(*store.withFile("launchRegistered=")));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_Settings.moc"
