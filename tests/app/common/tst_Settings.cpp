#include "AppFakes.h"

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
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Meterline.conf"));
    QSettings settings{path, QSettings::IniFormat};

    // Writes `text` verbatim as the file's content and reads it afresh.
    std::unique_ptr<QSettings> withFile(const QByteArray &text)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the settings file");
        file.write("[General]\n" + text + "\n");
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

    void readRulesOnTheFile_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<IconMode>("mode");
        QTest::addColumn<bool>("showDaily");
        QTest::addColumn<double>("target");
        const auto a = IconMode::automatic;
        QTest::newRow("iconMode week") << QByteArray("iconMode=week") << IconMode::week << true << 90.0;
        QTest::newRow("iconMode today") << QByteArray("iconMode=today") << IconMode::today << true << 90.0;
        QTest::newRow("iconMode fiveHour")
            << QByteArray("iconMode=fiveHour") << IconMode::fiveHour << true << 90.0;
        QTest::newRow("iconMode automatic") << QByteArray("iconMode=automatic") << a << true << 90.0;
        QTest::newRow("iconMode Week") << QByteArray("iconMode=Week") << a << true << 90.0;
        QTest::newRow("iconMode fivehour") << QByteArray("iconMode=fivehour") << a << true << 90.0;
        QTest::newRow("iconMode empty") << QByteArray("iconMode=") << a << true << 90.0;
        QTest::newRow("iconMode list") << QByteArray("iconMode=week, today") << a << true << 90.0;
        QTest::newRow("iconMode number") << QByteArray("iconMode=3") << a << true << 90.0;
        QTest::newRow("showDaily false") << QByteArray("showDaily=false") << a << false << 90.0;
        QTest::newRow("showDaily true") << QByteArray("showDaily=true") << a << true << 90.0;
        QTest::newRow("showDaily text") << QByteArray("showDaily=no") << a << true << 90.0;
        QTest::newRow("showDaily False") << QByteArray("showDaily=False") << a << true << 90.0;
        QTest::newRow("showDaily 0") << QByteArray("showDaily=0") << a << true << 90.0;
        QTest::newRow("showDaily empty") << QByteArray("showDaily=") << a << true << 90.0;
        QTest::newRow("target 80") << QByteArray("weeklyTarget=80") << a << true << 80.0;
        QTest::newRow("target 80.0") << QByteArray("weeklyTarget=80.0") << a << true << 80.0;
        QTest::newRow("target 100") << QByteArray("weeklyTarget=100") << a << true << 100.0;
        QTest::newRow("target 90") << QByteArray("weeklyTarget=90") << a << true << 90.0;
        QTest::newRow("target 85") << QByteArray("weeklyTarget=85") << a << true << 90.0;
        QTest::newRow("target 0") << QByteArray("weeklyTarget=0") << a << true << 90.0;
        QTest::newRow("target -1") << QByteArray("weeklyTarget=-1") << a << true << 90.0;
        QTest::newRow("target 120") << QByteArray("weeklyTarget=120") << a << true << 90.0;
        QTest::newRow("target 80.5") << QByteArray("weeklyTarget=80.5") << a << true << 90.0;
        QTest::newRow("target text") << QByteArray("weeklyTarget=eighty") << a << true << 90.0;
        QTest::newRow("target true") << QByteArray("weeklyTarget=true") << a << true << 90.0;
        QTest::newRow("target nan") << QByteArray("weeklyTarget=nan") << a << true << 90.0;
    }
    void readRulesOnTheFile()
    {
        QFETCH(QByteArray, line);
        QFETCH(IconMode, mode);
        QFETCH(bool, showDaily);
        QFETCH(double, target);
        Store store;
        const std::unique_ptr<QSettings> read = store.withFile(line);
        QCOMPARE(Settings::iconMode(*read), mode);
        QCOMPARE(Settings::showDaily(*read), showDaily);
        QCOMPARE(Settings::weeklyTarget(*read), target);
    }

    void iconColorsReadRule_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<IconColors>("colors");
        const auto a = IconColors::automatic;
        QTest::newRow("dark") << QByteArray("iconColors=dark") << IconColors::forDarkPanel;
        QTest::newRow("light") << QByteArray("iconColors=light") << IconColors::forLightPanel;
        QTest::newRow("auto") << QByteArray("iconColors=auto") << a;
        QTest::newRow("Dark") << QByteArray("iconColors=Dark") << a;
        QTest::newRow("automatic") << QByteArray("iconColors=automatic") << a;
        QTest::newRow("padded") << QByteArray("iconColors=\" dark\"") << a;
        QTest::newRow("empty") << QByteArray("iconColors=") << a;
        QTest::newRow("list") << QByteArray("iconColors=dark, light") << a;
        QTest::newRow("number") << QByteArray("iconColors=1") << a;
    }
    void iconColorsReadRule()
    {
        QFETCH(QByteArray, line);
        QFETCH(IconColors, colors);
        Store store;
        QCOMPARE(Settings::iconColors(*store.withFile(line)), colors);
    }

    void iconColorsWritesSurviveTheFile()
    {
        for (const IconColors colors :
             {IconColors::forDarkPanel, IconColors::forLightPanel, IconColors::automatic}) {
            Store store;
            Settings::setIconColors(store.settings, colors);
            const std::unique_ptr<QSettings> read = store.reopened();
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

        Settings::setShowDaily(store.settings, true);
        Settings::setWeeklyTarget(store.settings, 100);
        read = store.reopened();
        QCOMPARE(Settings::showDaily(*read), true);
        QCOMPARE(Settings::weeklyTarget(*read), 100.0);
        QVERIFY(!launchRegistered(*read));
    }

    void allowedTargetsInMenuOrder()
    {
        QCOMPARE(Settings::allowedTargets.size(), std::size_t(3));
        QCOMPARE(Settings::allowedTargets[0], 80.0);
        QCOMPARE(Settings::allowedTargets[1], 90.0);
        QCOMPARE(Settings::allowedTargets[2], 100.0);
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
                flagSeen = launchRegistered(QSettings(path, QSettings::IniFormat));
                return fakes::LoginItem::registerItem();
            }
        } item;
        item.path = store.path;
        item.succeed = succeeds;

        registerAtFirstLaunch(store.settings, item);
        QCOMPARE(item.registers, 1);
        QCOMPARE(item.flagSeen, std::optional<bool>(true));
        QVERIFY(launchRegistered(*store.reopened()));

        // Next launch: no attempt, whatever the login item's status.
        QSettings next(store.path, QSettings::IniFormat);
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
        for (int launch = 0; launch < 2; ++launch) {
            QSettings settings(dir.filePath(QStringLiteral("config/Meterline.conf")), QSettings::IniFormat);
            registerAtFirstLaunch(settings, item);
        }
        QCOMPARE(item.registers, 0);
    }

    void launchFlagReadRule()
    {
        Store store;
        QVERIFY(launchRegistered(*store.withFile("launchRegistered=true")));
        QVERIFY(!launchRegistered(*store.withFile("launchRegistered=false")));
        QVERIFY(!launchRegistered(*store.withFile("launchRegistered=")));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_Settings.moc"
