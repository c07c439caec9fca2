#include "Bars.h"
#include "ControllerRig.h"
#include "FakeCredentialSource.h"
#include "HttpTransport.h"
#include "LeakCheck.h"
#include "LoginFile.h"
#include "Settings.h"
#include "StatusController.h"
#include "StatusLineRecord.h"
#include "Timing.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace meterline;

namespace {

// Wednesday 2025-03-05 10:00:00 UTC.
const Instant start = instantFromUnixSeconds(1741168800);
// Exactly 14 hours after the start (50,400 seconds), the base of the day-change intervals below.
// All expected times are worked out in UTC.
const double midnightAfterStart = 1741219200; // Thursday 00:00 UTC

UsageState weekState(double util, Instant resetsAt)
{
    return UsageState{UsageSnapshot{UsageWindow{util, resetsAt}, std::nullopt}, start, std::nullopt,
                      Plan::other};
}

// A controller over fakes at `start`, with square menu pictures as tray menus here
// have them.
struct Rig : test::ControllerRig {
    // The controller is built along with the fakes, so by the time the rig exists its first draw
    // and first request have happened. What must differ at construction, such as a missing
    // updater, has to be passed in here, not set afterwards.
    explicit Rig(bool withUpdater = true)
        : ControllerRig({.start = start,
                         .withUpdater = withUpdater,
                         .menuPictureSize = QSizeF(16, 16),
                         .menuPictureBarHeight = 4})
    {}
};

// Raises the timer's timeout without waiting for it. The signal is private to QTimer, so it goes
// through the meta-object by name. The timer's own event handling is bypassed: a single-shot timer
// is not stopped by this and still counts as active until the controller stops or restarts it, so
// tests compare its interval after firing too.
void fire(const QTimer &timer)
{
    // A failed check here returns from this helper only, not from the test that called it. The
    // failure is still recorded.
    QVERIFY(timer.isActive());
    QVERIFY(QMetaObject::invokeMethod(const_cast<QTimer *>(&timer), "timeout"));
}

// Sets the two roles whose contrast decides darkness: light text on a dark window.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 40));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    return p;
}

QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(240, 240, 240));
    p.setColor(QPalette::WindowText, QColor(20, 20, 20));
    return p;
}

} // namespace

class TestStatusController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. Several tests end with the
    // dark palette in place, and without the reset the next rig would start out dark.
    void init() { QApplication::setPalette(lightPalette()); }

    void constructionDrawsAtOnceAndStartsAnUnforcedRefresh()
    {
        Rig rig;
        // One draw from the constructor itself, before the client has answered. The icon is
        // therefore the one without data and the tooltip has no numbers.
        QCOMPARE(rig.controller->redrawCount(), 1);
        QCOMPARE(rig.controller->tray().toolTip(), QStringLiteral("Meterline"));
        QVERIFY(rig.controller->icon().noData);
        QCOMPARE(rig.client->calls.size(), 1);
        QCOMPARE(rig.client->calls[0].now, start);
        // Starting up is no click by the user, so the request is an ordinary one. Forced requests
        // come from the refresh command and the usage rows.
        QCOMPARE(rig.client->calls[0].force, false);
        // The menu gets its rows only when it opens.
        QVERIFY(rig.controller->menu().actions().isEmpty());
        QVERIFY(rig.controller->tray().contextMenu() == &rig.controller->menu());
    }

    void trayIconHoldsBothRenderings()
    {
        Rig rig;
        // Chosen before the answer, so the redraw that the answer brings already shows the week,
        // and the tooltip can tell when it has happened.
        Settings::setIconMode(*rig.settings, IconMode::week);
        rig.client->answer(0, weekState(50, start + Seconds(86400)));
        // An answer reaches the controller through the event loop, not within the call that gives
        // it, so the test keeps processing events until the tooltip changes.
        QTRY_COMPARE(rig.controller->tray().toolTip(), QStringLiteral("week 50% used"));
        const QIcon icon = rig.controller->tray().icon();
        const QImage twice = barImage(50, Level::normal, std::nullopt, QSizeF(24, 16), 6, false);
        const QPixmap atTwo = icon.pixmap(QSize(24, 16), 2.0);
        QCOMPARE(atTwo.size(), QSize(48, 32));
        QCOMPARE(atTwo.devicePixelRatio(), 2.0);
        // Two images are equal only if their formats are too, so both are brought to one format
        // before they are compared.
        QCOMPARE(atTwo.toImage().convertToFormat(QImage::Format_RGBA8888),
                 twice.convertToFormat(QImage::Format_RGBA8888));
        const QPixmap atOne = icon.pixmap(QSize(24, 16), 1.0);
        QCOMPARE(atOne.size(), QSize(24, 16));
        QCOMPARE(atOne.devicePixelRatio(), 1.0);
        const QImage once = atOne.toImage().convertToFormat(QImage::Format_RGBA8888);
        // The same bar at one pixel per point: rows 5 to 10, half filled.
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 24; ++x) {
                const QColor c = once.pixelColor(x, y);
                // A bar 6 high in a picture 16 high leaves (16 - 6) / 2 = 5 clear rows above it
                // and 5 below, and 50% of 24 columns fills x = 0 to 11.
                if (y < 5 || y > 10)
                    QCOMPARE(c.alpha(), 0);
                else
                    QCOMPARE(c.rgb(), x < 12 ? qRgb(79, 227, 208) : qRgb(184, 184, 184));
            }
        }
    }

    void unchangedIconIsNotSentAgain()
    {
        Rig rig;
        // The cache key identifies the icon's contents, so an unchanged key after a redraw shows
        // that the tray was not given a new icon, even one with equal pixels.
        const qint64 first = rig.controller->tray().icon().cacheKey();
        rig.openMenu();
        fire(rig.controller->midnightTimer());
        // One redraw from construction, one from opening the menu, one from the day change. All
        // three are counted although the icon stayed as it was.
        QCOMPARE(rig.controller->redrawCount(), 3);
        QCOMPARE(rig.controller->tray().icon().cacheKey(), first);
        QApplication::setPalette(darkPalette());
        // The opposite case: a picture that really differs must get through, or the test above
        // would also pass for an icon that is never updated.
        QTRY_VERIFY(rig.controller->tray().icon().cacheKey() != first);
    }

    // A host that reads the next picture soon after the first may still be busy with the
    // first and keep that one: the current picture is announced once more, three seconds
    // after the first read. Pictures read far apart are announced once. (A host's read of
    // IconPixmap begins by asking for the icon's sizes.)
    void quickSecondReadIsAnnouncedAgain_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("again");
        QTest::newRow("the answer at once") << 0 << true;
        QTest::newRow("the answer after the host's busy time") << 3100 << false;
    }
    void quickSecondReadIsAnnouncedAgain()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, again);
        Rig rig;
        Settings::setIconMode(*rig.settings, IconMode::week);
        QSystemTrayIcon &tray = rig.controller->tray();
        tray.icon().availableSizes();
        QVERIFY(!rig.controller->reannounceTimer().isActive());
        QTest::qWait(gapMs);
        rig.client->answer(0, weekState(50, start + Seconds(86400)));
        QTRY_COMPARE(tray.toolTip(), QStringLiteral("week 50% used"));
        const qint64 current = tray.icon().cacheKey();
        tray.icon().availableSizes();
        QCOMPARE(rig.controller->reannounceTimer().isActive(), again);
        if (!again)
            return;
        // Timed from the first read; a coarse timer may be set up to 5% late.
        QVERIFY(rig.controller->reannounceTimer().remainingTime() <= 3000 + 150);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->reannounceTimer().isActive(), 4000);
        QCOMPARE(tray.icon().cacheKey(), current);
        // The host reads it again: that was no new picture, so nothing more follows.
        tray.icon().availableSizes();
        QVERIFY(!rig.controller->reannounceTimer().isActive());
    }

    void answerIsDrawnWithAFreshInstant()
    {
        Rig rig;
        Settings::setIconMode(*rig.settings, IconMode::week);
        // The week resets two seconds after the refresh began; the answer comes later.
        const UsageState state = weekState(53, start + Seconds(2));
        // The clock has to move before the answer is given. The request was made at 0 s, the week
        // ends at 2 s and the answer is drawn at 5 s: judged by the request's instant the week
        // would still run and show 53%.
        rig.clock->at = start + Seconds(5);
        rig.client->answer(0, state);
        QTRY_VERIFY2(rig.controller->state() == state, qPrintable(toString(rig.controller->state())));
        QCOMPARE(rig.controller->redrawCount(), 2);
        // The state keeps its 53%, but the window it belongs to is over, so the tooltip falls back
        // to the name alone.
        QCOMPARE(rig.controller->tray().toolTip(), QStringLiteral("Meterline"));
    }

    void timerTickRefreshesUnforced()
    {
        Rig rig;
        const QTimer &timer = rig.controller->refreshTimer();
        QCOMPARE(timer.interval(), static_cast<int>(timing::refreshInterval.count() * 1000));
        QCOMPARE(timer.isSingleShot(), false);
        QCOMPARE(timer.timerType(), Qt::VeryCoarseTimer);
        rig.clock->at = start + timing::refreshInterval;
        fire(timer);
        QCOMPARE(rig.client->calls.size(), 2);
        QCOMPARE(rig.client->calls[1].now, start + timing::refreshInterval);
        QCOMPARE(rig.client->calls[1].force, false);
        QVERIFY(timer.isActive());
    }

    // Numbers `meterline statusline` keeps reach the tray through the state file: drawn and
    // warned about at once, with no sign-in asked for when there is no login. The timed
    // request waits while they are fresh, except that a usable login is still asked every
    // 30 minutes.
    void numbersFromClaudeCode_data()
    {
        QTest::addColumn<bool>("usableLogin");
        QTest::newRow("no login file") << false;
        QTest::newRow("a usable login") << true;
    }
    void numbersFromClaudeCode()
    {
        QFETCH(bool, usableLogin);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral(".claude"));
        const QString statePath = home.filePath(QStringLiteral("state/Meterline/state.json"));
        const QString lockPath = home.filePath(QStringLiteral("state/Meterline/refresh.lock"));
        const ReadingStore store(home.filePath(QStringLiteral("readings.json")));
        QVERIFY(QDir().mkpath(QFileInfo(statePath).absolutePath()));
        if (usableLogin)
            QVERIFY(test::writeLoginFile(home.path(), test::Login{.accessToken = "sk-ant-oat01-x"}));
        test::ControllerRig rig({.start = start,
                                 .loginFile = test::loginFilePath(home.path()),
                                 .stateFile = statePath,
                                 .claudeFolder = folder});
        QCOMPARE(rig.client->calls.size(), 1);
        rig.client->answer(0, usableLogin ? weekState(40, start + Seconds(3 * 86400))
                                          : UsageState{.problem = Problem::noLogin()});
        QTRY_COMPARE(rig.controller->redrawCount(), 2);

        const auto record = [&](double week, Seconds after) {
            rig.clock->at = start + after;
            const StatusLineInput input{
                UsageWindow{96, start + Seconds(7200)}, UsageWindow{week, start + Seconds(3 * 86400)}, {}};
            return recordStatusLine(input, folder, rig.clock->at, statePath, lockPath, store);
        };
        QCOMPARE(record(52.5, Seconds(60)), StatusLineRecord::written);
        QTRY_COMPARE(rig.controller->state().source, NumbersSource::claudeCode);
        QCOMPARE(rig.controller->state().snapshot->week->utilization, 52.5);
        QVERIFY(!rig.controller->state().problem);
        QCOMPARE(rig.controller->tray().toolTip(), QStringLiteral("5h 96% used"));
        QCOMPARE(rig.notifier->shown.size(), 1); // the five hours past 95%
        rig.openMenu();
        QVERIFY(rig.action(QStringLiteral("Updated 0m ago from Claude Code")));
        QVERIFY(!rig.action(QStringLiteral("Sign in to Claude Code on this computer")));

        // Fresh numbers stand in for the timed request...
        rig.clock->at = start + timing::refreshInterval;
        fire(rig.controller->refreshTimer());
        QCOMPARE(rig.client->calls.size(), 1);
        // ...until the provider was last asked half an hour ago, when there is a login.
        QCOMPARE(record(53.5, std::chrono::minutes(30)), StatusLineRecord::written);
        QTRY_COMPARE(rig.controller->state().snapshot->week->utilization, 53.5);
        rig.clock->at = start + std::chrono::minutes(31);
        fire(rig.controller->refreshTimer());
        QCOMPARE(rig.client->calls.size(), usableLogin ? 2 : 1);
        // Old numbers from Claude Code stand in for nothing.
        rig.clock->at = start + std::chrono::minutes(36);
        fire(rig.controller->refreshTimer());
        QCOMPARE(rig.client->calls.size(), usableLogin ? 3 : 2);
    }

    // Started with no login while Claude Code's numbers are fresh: they are shown at once
    // and nothing is asked, so the menu never asks to sign in for them.
    void startsOnClaudeCodesNumbersWithoutALogin()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral(".claude"));
        const QString statePath = home.filePath(QStringLiteral("state/Meterline/state.json"));
        const StatusLineInput input{UsageWindow{75.4, start + Seconds(7200)},
                                    UsageWindow{52.5, start + Seconds(3 * 86400)}, QStringLiteral("Fable")};
        QCOMPARE(recordStatusLine(input, folder, start - Seconds(60), statePath,
                                  home.filePath(QStringLiteral("state/Meterline/refresh.lock")),
                                  ReadingStore(home.filePath(QStringLiteral("readings.json")))),
                 StatusLineRecord::written);
        test::ControllerRig rig({.start = start,
                                 .loginFile = test::loginFilePath(home.path()),
                                 .stateFile = statePath,
                                 .claudeFolder = folder});
        QCOMPARE(rig.client->calls.size(), 0);
        QCOMPARE(rig.controller->state().snapshot->week->utilization, 52.5);
        rig.openMenu();
        QVERIFY(rig.action(QStringLiteral("Updated 1m ago from Claude Code")));

        // Another Claude Code folder's tray takes none of it, and asks as usual.
        test::ControllerRig other({.start = start,
                                   .loginFile = test::loginFilePath(home.path()),
                                   .stateFile = statePath,
                                   .claudeFolder = home.filePath(QStringLiteral("work-claude"))});
        QCOMPARE(other.client->calls.size(), 1);
        QVERIFY(!other.controller->state().snapshot);
    }

    void wakeRefreshesUnforcedAndAimsAtTheRightMidnight()
    {
        Rig rig;
        // Slept through the night: it is now Thursday 07:00.
        rig.clock->at = instantFromUnixSeconds(midnightAfterStart + 7 * 3600);
        // Waking does two jobs in one call: it asks for new numbers and it aims the midnight timer
        // again. The old aim was counted from Wednesday and would now be hours off.
        rig.wake->wake();
        QCOMPARE(rig.client->calls.size(), 2);
        QCOMPARE(rig.client->calls[1].force, false);
        QCOMPARE(rig.client->calls[1].now, rig.clock->at);
        const QTimer &midnight = rig.controller->midnightTimer();
        QVERIFY(midnight.isActive());
        // From Thursday 07:00 there are 17 hours to the next midnight, plus the two seconds that
        // keep the timer from firing before it.
        QCOMPARE(midnight.interval(), (17 * 3600 + 2) * 1000);
    }

    void dayChangeRedrawsWithoutAFetch()
    {
        Rig rig;
        const QTimer &midnight = rig.controller->midnightTimer();
        QCOMPARE(midnight.isSingleShot(), true);
        QCOMPARE(midnight.timerType(), Qt::CoarseTimer);
        // Armed for a little after midnight, never before it.
        QCOMPARE(midnight.interval(), (14 * 3600 + 2) * 1000);
        Settings::setIconMode(*rig.settings, IconMode::week);
        // The week ends one second after midnight, so it is still running at the answer and over
        // at the instant the timer is due, midnight plus two seconds.
        rig.client->answer(0, weekState(40, instantFromUnixSeconds(midnightAfterStart + 1)));
        QTRY_COMPARE(rig.controller->tray().toolTip(), QStringLiteral("week 40% used"));
        const int redraws = rig.controller->redrawCount();

        rig.clock->at = instantFromUnixSeconds(midnightAfterStart + 2);
        // Fired only after the clock has moved, since the handler reads the clock both to draw and
        // to aim the next timer.
        fire(midnight);
        QCOMPARE(rig.controller->redrawCount(), redraws + 1);
        QCOMPARE(rig.controller->tray().toolTip(), QStringLiteral("Meterline")); // the week is over
        QCOMPARE(rig.client->calls.size(), 1);
        QVERIFY(midnight.isActive());
        // At midnight plus 2 s the next midnight is 86,398 s away. The two seconds of margin bring
        // that to a full day, so the timer keeps its place after midnight from day to day.
        QCOMPARE(midnight.interval(), 86400 * 1000);
    }

    void paletteChangeRedrawsWithoutAFetch()
    {
        Rig rig;
        QVERIFY(!rig.controller->icon().picture.dark);
        const int redraws = rig.controller->redrawCount();
        QApplication::setPalette(darkPalette());
        // More than one redraw is allowed for a palette change, so the count is only required to
        // grow.
        QTRY_VERIFY(rig.controller->redrawCount() > redraws);
        QVERIFY(rig.controller->icon().picture.dark);
        QCOMPARE(rig.client->calls.size(), 1);
        QApplication::setPalette(lightPalette());
        QTRY_VERIFY(!rig.controller->icon().picture.dark);
    }

    void darkness_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << QColor(239, 239, 239) << QColor(0, 0, 0) << false;
        QTest::newRow("dark") << QColor(53, 53, 53) << QColor(255, 255, 255) << true;
        // These two rows share one window colour and differ only in the text, so no threshold on
        // the window alone could satisfy both.
        QTest::newRow("mid grey, light text") << QColor(140, 140, 140) << QColor(250, 250, 250) << true;
        QTest::newRow("mid grey, dark text") << QColor(140, 140, 140) << QColor(10, 10, 10) << false;
    }
    void darkness()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(bool, dark);
        QPalette p;
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        QCOMPARE(StatusController::isDark(p), dark);
    }

    // The icon's and the menu pictures' darkness for each setting, as the desktop's
    // scheme changes underneath it.
    void iconColours_data()
    {
        QTest::addColumn<QString>("setting"); // as stored; anything unknown is automatic
        QTest::addColumn<bool>("onLight");    // light palette, no desktop preference
        QTest::addColumn<bool>("onDarkScheme");
        QTest::addColumn<bool>("onLightSchemeDarkPalette");
        QTest::addColumn<bool>("onGnome"); // no preference, light palette
        // Automatic follows the desktop's scheme where it states one, even against the palette: a
        // light scheme over a dark palette gives light pictures. Without a preference it is light
        // on a light palette, except in the last column's case, where it is dark. The dark and
        // light settings below ignore all of this.
        QTest::newRow("auto") << "auto" << false << true << false << true;
        QTest::newRow("nothing stored") << "" << false << true << false << true;
        QTest::newRow("unknown") << "black" << false << true << false << true;
        QTest::newRow("dark") << "dark" << true << true << true << true;
        QTest::newRow("light") << "light" << false << false << false << false;
    }
    void iconColours()
    {
        QFETCH(QString, setting);
        QFETCH(bool, onLight);
        QFETCH(bool, onDarkScheme);
        QFETCH(bool, onLightSchemeDarkPalette);
        QFETCH(bool, onGnome);
        Rig rig;
        if (!setting.isEmpty())
            rig.settings->setValue(QStringLiteral("iconColors"), setting);
        // Gives 0 or 1 for the darkness that the icon and the menu pictures share. The -1 equals
        // neither, so a menu without pictures or a disagreement fails whatever comparison is made
        // with the result.
        const auto darkNow = [&] {
            rig.openMenu(); // redraws the icon and makes the rows
            const std::vector<MenuRow> rows = rig.controller->menuRows(rig.clock->at);
            const auto pictured = std::find_if(rows.begin(), rows.end(),
                                               [](const MenuRow &r) { return r.picture.has_value(); });
            if (pictured == rows.end() || pictured->picture->dark != rig.controller->icon().picture.dark)
                return -1; // no picture row, or the menu and the icon disagree
            return int(rig.controller->icon().picture.dark);
        };
        // Without numbers there may be no row with a picture to look at, so the state has to be in
        // place before the first check.
        rig.client->answer(0, weekState(40, start + Seconds(86400)));
        QTRY_VERIFY(rig.controller->state().snapshot);
        QCOMPARE(darkNow(), int(onLight));

        // Counted after the check above, because opening the menu redraws as well.
        const int redraws = rig.controller->redrawCount();
        rig.appearance->set(ColorScheme::preferDark);
        QCOMPARE(rig.controller->redrawCount(), redraws + 1); // the change alone redraws
        QCOMPARE(darkNow(), int(onDarkScheme));
        // The palette goes dark before the scheme turns light, so the check sees the two
        // contradict each other.
        QApplication::setPalette(darkPalette());
        rig.appearance->set(ColorScheme::preferLight);
        QCOMPARE(darkNow(), int(onLightSchemeDarkPalette));
        QApplication::setPalette(lightPalette());
        // The palette is light again and no scheme is stated, so only the second argument can turn
        // the automatic pictures dark.
        rig.appearance->set(ColorScheme::noPreference, true);
        QCOMPARE(darkNow(), int(onGnome));
        QCOMPARE(rig.client->calls.size(), 1); // none of this fetches
    }

    void iconColoursMenu()
    {
        Rig rig;
        QVERIFY(!rig.controller->icon().picture.dark);
        // Opens the menu for each choice, because its rows are built anew at every opening and an
        // action from an earlier one must not be used again.
        const auto choose = [&](const QString &title) {
            rig.openMenu();
            QAction *action = rig.action(title);
            QVERIFY2(action, qPrintable(title));
            action->trigger();
        };
        choose(QStringLiteral("For a dark panel"));
        QCOMPARE(rig.settings->value(QStringLiteral("iconColors")).toString(), QStringLiteral("dark"));
        QVERIFY(rig.controller->icon().picture.dark);
        rig.openMenu();
        QVERIFY(rig.action(QStringLiteral("For a dark panel"))->isChecked());
        choose(QStringLiteral("For a light panel"));
        QCOMPARE(rig.settings->value(QStringLiteral("iconColors")).toString(), QStringLiteral("light"));
        QVERIFY(!rig.controller->icon().picture.dark);
        // The desktop now asks for dark, but the stored choice of a light panel outranks it. The
        // same scheme decides again once Automatic is chosen below.
        rig.appearance->set(ColorScheme::preferDark);
        QVERIFY(!rig.controller->icon().picture.dark);
        rig.openMenu();
        const QList<QAction *> all = rig.actions();
        // Matched by its submenu as well as by its text, so that an entry of the same name in
        // another submenu cannot be taken for it.
        const auto automatic = std::find_if(all.begin(), all.end(), [](QAction *a) {
            return a->text() == QStringLiteral("Automatic") && a->parent() &&
                   qobject_cast<QMenu *>(a->parent())->title() == QStringLiteral("Icon colours");
        });
        QVERIFY(automatic != all.end());
        (*automatic)->trigger();
        QCOMPARE(rig.settings->value(QStringLiteral("iconColors")).toString(), QStringLiteral("auto"));
        // Dark at once, without another change of scheme: the desktop's preference was known all
        // along and only held back by the explicit setting.
        QVERIFY(rig.controller->icon().picture.dark);
    }

    void openingTheMenuRedrawsAndBuildsItWithoutAFetch()
    {
        Rig rig;
        UsageState state = weekState(52.5, start + Seconds(2 * 86400 + 4 * 3600));
        state.plan = Plan::pro;
        state.snapshot->fiveHour = UsageWindow{42.4, start + Seconds(2 * 3600 + 7 * 60)};
        rig.client->answer(0, state);
        QTRY_VERIFY2(rig.controller->state() == state, qPrintable(toString(rig.controller->state())));
        const int redraws = rig.controller->redrawCount();
        rig.clock->at = start + Seconds(60);

        for (int opening = 0; opening < 2; ++opening) { // built afresh each time
            rig.openMenu();
            QCOMPARE(rig.controller->redrawCount(), redraws + 1 + opening);
            QCOMPARE(rig.client->calls.size(), 1);
            const QList<QAction *> top = rig.controller->menu().actions();
            QStringList titles;
            for (QAction *a : top)
                titles << (a->isSeparator() ? QStringLiteral("---") : a->text());
            QCOMPARE(titles, (QStringList{
                                 QStringLiteral("5h  42%  · resets in 2h 6m"),
                                 QStringLiteral("Week  53%  · resets Fri 14:00"),
                                 QStringLiteral("Today  192% left"), // day 6 of 7 at 90%
                                 QStringLiteral("---"),
                                 QStringLiteral("Updated 1m ago"),
                                 QStringLiteral("Refresh now"),
                                 QStringLiteral("History…"),
                                 QStringLiteral("---"),
                                 QStringLiteral("Weekly target"),
                                 QStringLiteral("Icon shows"),
                                 QStringLiteral("Icon colours"),
                                 QStringLiteral("Show daily bar"),
                                 QStringLiteral("Notifications"),
                                 QStringLiteral("Accounts"),
                                 QStringLiteral("Tips to stretch Pro…"),
                                 QStringLiteral("Check for updates…"),
                                 QStringLiteral("Launch at login"),
                                 QStringLiteral("About Meterline"),
                                 QStringLiteral("Quit"),
                             }));
            for (int row = 0; row < 3; ++row) {
                // Square pictures: tray menus give each row a 16 by 16 slot.
                const QIcon picture = top[row]->icon();
                QVERIFY(!picture.isNull());
                QCOMPARE(picture.pixmap(QSize(16, 16), 1.0).size(), QSize(16, 16));
                QCOMPARE(picture.pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
            }
            QVERIFY(!top[4]->isEnabled());
            QVERIFY(top[11]->isCheckable() && top[11]->isChecked());
            QVERIFY(top[16]->isCheckable() && !top[16]->isChecked());
            QCOMPARE(top[18]->shortcut(), QKeySequence(QKeySequence::Quit));
            QCOMPARE(top[8]->menu<QMenu *>()->actions().size(), 3);
            QCOMPARE(top[9]->menu<QMenu *>()->actions().size(), 4);
            QCOMPARE(top[10]->menu<QMenu *>()->actions().size(), 3);
            QCOMPARE(top[12]->menu<QMenu *>()->actions().size(), 5);
            // One account: its own row, and the way to add a second.
            const QList<QAction *> accounts = top[13]->menu<QMenu *>()->actions();
            QCOMPARE(accounts.size(), 3);
            QVERIFY(!accounts[0]->isEnabled());
            QCOMPARE(accounts[2]->text(), QStringLiteral("Add Claude Code folder…"));
            QVERIFY(rig.action(QStringLiteral("90%"))->isChecked());
            QVERIFY(rig.action(QStringLiteral("Automatic"))->isChecked());
        }
    }

    // The accounts served today, from the provider's answer over HTTPS to the menu, the
    // "Icon shows" choices, the icon and its tooltip: no five-hour window, a five-hour
    // window just rolled over (the flat member still holding the old one at 100%), and a
    // seat whose only numbers are its spend. None of them warns.
    void accountsServedTodayOverHttps_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("pro");
        QTest::addColumn<QStringList>("rows"); // the menu down to the status line
        QTest::addColumn<QStringList>("iconChoices");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("fill");
        const QByteArray week = test::providerTime(start + Seconds(3 * 86400));
        const QStringList three{QStringLiteral("Automatic"), QStringLiteral("Today"), QStringLiteral("Week")};
        QTest::newRow("no five-hour window")
            << test::UsageAnswer()
                   .null(QStringLiteral("five_hour"))
                   .week(53, week)
                   .limit(test::Limit::weeklyAll(53, week))
                   .json()
            << true
            << QStringList{QStringLiteral("Week  53%  · resets Sat 10:00"), QStringLiteral("---"),
                           QStringLiteral("Updated 0m ago")}
            << three << QStringLiteral("week 53% used") << 53;
        QTest::newRow("right after a five-hour rollover, usage credits without a cap")
            << test::UsageAnswer()
                   .fiveHour(100, test::providerTime(start - Seconds(60)))
                   .week(53, week)
                   .raw(
                       QStringLiteral("spend"),
                       R"({"enabled":true,"used":{"amount_minor":1234,"currency":"USD","exponent":2},"limit":null})")
                   .limit(test::Limit::session(3, start + Seconds(5 * 3600 - 60)))
                   .json()
            << true
            << QStringList{QStringLiteral("5h  3%  · resets in 4h 59m"),
                           QStringLiteral("Week  53%  · resets Sat 10:00"),
                           QStringLiteral("Usage credits  $12.34 used"), QStringLiteral("---"),
                           QStringLiteral("Updated 0m ago")}
            << (three + QStringList{QStringLiteral("5-hour")})
            << QStringLiteral("week 53% used\nusage credits $12.34 used") << 53;
        QTest::newRow("a seat with spend only")
            << QByteArray(
                   R"({"five_hour":null,"seven_day":null,"seven_day_sonnet":null,"seven_day_opus":null,"limits":[],)"
                   R"("spend":{"enabled":true,"used":{"amount_minor":1234,"currency":"USD","exponent":2},)"
                   R"("limit":{"amount_minor":5000,"currency":"USD","exponent":2},"cap":null,"balance":null,)"
                   R"("percent":25,"severity":"normal","disclaimer":"Usage credits cover you when you hit your plan limits."},)"
                   R"("extra_usage":{"is_enabled":true,"used_credits":1234,"monthly_limit":5000,"utilization":24.68,)"
                   R"("currency":"USD","decimal_places":2}})")
            << false
            << QStringList{QStringLiteral("Usage credits  $12.34 of $50.00 · 25%"), QStringLiteral("---"),
                           QStringLiteral("Updated 0m ago")}
            << three << QStringLiteral("usage credits $12.34 of $50.00 · 25%") << 25;
    }

    void accountsServedTodayOverHttps()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, pro);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, iconChoices);
        QFETCH(QString, tooltip);
        QFETCH(int, fill);
        test::TlsTestServer server;
        QVERIFY(server.listen());
        server.setHandler([body](const test::RecordedRequest &) {
            return test::ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
        });
        auto credentials = std::make_shared<test::FakeCredentialSource>(
            Credential(test::testAccessToken(), std::nullopt, pro ? Plan::pro : Plan::other));
        test::RigOptions options{
            .start = start, .menuPictureSize = QSizeF(16, 16), .menuPictureBarHeight = 4};
        options.makeClient = [&](const ReadingStore &store) -> std::unique_ptr<UsageRefresher> {
            return std::make_unique<UsageClient>(
                credentials, std::make_shared<HttpTransport>(test::TlsTestServer::clientConfiguration()),
                store, server.baseUrl());
        };
        test::ControllerRig rig(std::move(options));
        Settings::setShowDaily(*rig.settings, false); // the daily bar's numbers are tested elsewhere
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller->redrawCount(), 2, 20000);
        QVERIFY2(!rig.controller->state().problem, qPrintable(toString(rig.controller->state())));

        rig.openMenu();
        QStringList titles;
        for (QAction *a : rig.controller->menu().actions()) {
            titles << (a->isSeparator() ? QStringLiteral("---") : a->text());
            if (!a->isSeparator() && !a->isEnabled())
                break; // the status line
        }
        QCOMPARE(titles, rows);
        QStringList choices;
        for (QAction *a : rig.action(QStringLiteral("Icon shows"))->menu<QMenu *>()->actions())
            choices << a->text();
        QCOMPARE(choices, iconChoices);
        QCOMPARE(rig.controller->tray().toolTip(), tooltip);
        QVERIFY(!rig.controller->icon().noData);
        QCOMPARE(rig.controller->icon().picture.fill, std::int64_t(fill));
        QCOMPARE(rig.notifier->shown.size(), 0);
        QCOMPARE(server.requestCount(), 1);
    }

    void refreshNowAndUsageRowsForceARefresh()
    {
        Rig rig;
        rig.client->answer(0, weekState(10, start + Seconds(86400)));
        QTRY_VERIFY(rig.controller->state().snapshot.has_value());
        rig.openMenu();
        // Moved after the menu was opened: the request must carry the instant of the click, not
        // that of the opening.
        rig.clock->at = start + Seconds(10);
        rig.action(QStringLiteral("Refresh now"))->trigger();
        QCOMPARE(rig.client->calls.size(), 2);
        QCOMPARE(rig.client->calls[1].force, true);
        QCOMPARE(rig.client->calls[1].now, start + Seconds(10));
        rig.controller->menu().actions().first()->trigger(); // the week row
        QCOMPARE(rig.client->calls.size(), 3);
        QCOMPARE(rig.client->calls[2].force, true);
    }

    // The client holds a click that came within the spacing; the controller sends it,
    // unforced, the moment the spacing opens, and drops its timer once nothing is held.
    void aHeldRefreshGoesOutWhenTheSpacingOpens()
    {
        Rig rig;
        const QTimer &held = rig.controller->heldRefreshTimer();
        rig.client->answer(0, weekState(10, start + Seconds(86400)));
        QTRY_VERIFY(rig.controller->state().snapshot.has_value());
        QVERIFY(!held.isActive());

        rig.clock->at = start + Seconds(10);
        rig.controller->refreshNow();
        UsageState waiting = weekState(10, start + Seconds(86400));
        waiting.heldUntil = start + timing::requestSpacing;
        rig.client->answer(1, waiting);
        QTRY_VERIFY(held.isActive());
        QCOMPARE(held.isSingleShot(), true);
        QCOMPARE(held.timerType(), Qt::PreciseTimer);
        QCOMPARE(held.interval(), static_cast<int>((timing::requestSpacing.count() - 10) * 1000));

        rig.clock->at = start + timing::requestSpacing;
        fire(held);
        QCOMPARE(rig.client->calls.size(), 3);
        QCOMPARE(rig.client->calls[2].force, false);
        QCOMPARE(rig.client->calls[2].now, start + timing::requestSpacing);
        rig.client->answer(2, weekState(12, start + Seconds(86400)));
        QTRY_COMPARE(rig.controller->state().snapshot->week->utilization, 12.0);
        QVERIFY(!held.isActive());
    }

    // A clock moved either way between midnights: the next five-minute tick, and whatever
    // redraws (an answer, the menu, the theme), aims the day change from its instant.
    void everyTickAndRedrawAimsTheDayChangeAgain_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<double>("clockAt");
        // Given without the two seconds of margin, which the check at the end adds. Ten seconds
        // past midnight, for example, leaves 86,390 s, and a timer of 86,392 s is expected.
        QTest::addColumn<double>("secondsToDayChange");
        QTest::newRow("tick, forward to an hour before midnight")
            << QStringLiteral("tick") << midnightAfterStart - 3600 << 3600.0;
        for (const QString &trigger :
             {QStringLiteral("answer"), QStringLiteral("menu"), QStringLiteral("theme")}) {
            QTest::addRow("%s, forward to just before midnight", qPrintable(trigger))
                << trigger << midnightAfterStart - 30 << 30.0;
            QTest::addRow("%s, forward over midnight", qPrintable(trigger))
                << trigger << midnightAfterStart + 10 << 86390.0;
            // Three hours before the start is Wednesday 07:00, so midnight is now 17 hours off.
            // The timer aimed at construction, 14 hours and 2 seconds, would fire long before it.
            QTest::addRow("%s, 3 h back", qPrintable(trigger))
                << trigger << midnightAfterStart - 17 * 3600 << 17 * 3600.0;
        }
    }
    void everyTickAndRedrawAimsTheDayChangeAgain()
    {
        QFETCH(QString, trigger);
        QFETCH(double, clockAt);
        QFETCH(double, secondsToDayChange);
        Rig rig;
        const QTimer &midnight = rig.controller->midnightTimer();
        QCOMPARE(midnight.interval(), (14 * 3600 + 2) * 1000);
        // Only the clock changes, and the controller is not told. The timer keeps its old aim
        // until one of the triggers below makes the controller read the clock again.
        rig.clock->at = instantFromUnixSeconds(clockAt);
        const int redraws = rig.controller->redrawCount();
        if (trigger == QStringLiteral("tick")) {
            // The tick aims the timer within its own handler, before any answer, so there is no
            // redraw to wait for. It does send a request, which is why the count of calls is
            // checked only in the other branch.
            fire(rig.controller->refreshTimer());
        } else {
            if (trigger == QStringLiteral("answer"))
                rig.client->answer(0, weekState(40, start + Seconds(5 * 86400)));
            else if (trigger == QStringLiteral("menu"))
                rig.openMenu();
            else
                QApplication::setPalette(darkPalette());
            QTRY_VERIFY(rig.controller->redrawCount() > redraws);
            QCOMPARE(rig.client->calls.size(), 1); // a redraw asks nothing
        }
        QVERIFY(midnight.isActive());
        QCOMPARE(midnight.interval(), int((secondsToDayChange + 2) * 1000));
    }

    void laterCompletionStands()
    {
        // Three requests are under way at once: the one from construction, a tick and a forced
        // one. None of them cancels or replaces another.
        Rig rig;
        fire(rig.controller->refreshTimer());
        rig.controller->refreshNow();
        QCOMPARE(rig.client->calls.size(), 3);
        const UsageState first = weekState(10, start + Seconds(86400));
        const UsageState second = weekState(20, start + Seconds(86400));
        const UsageState third = weekState(30, start + Seconds(86400));
        // Answered in the order 2, 0, 1. Each answer replaces the state when it arrives, whatever
        // the order in which the requests were made, so the last to arrive is what remains.
        rig.client->answer(2, third);
        QTRY_VERIFY2(rig.controller->state() == third, qPrintable(toString(rig.controller->state())));
        rig.client->answer(0, first);
        QTRY_VERIFY2(rig.controller->state() == first, qPrintable(toString(rig.controller->state())));
        rig.client->answer(1, second);
        QTRY_VERIFY2(rig.controller->state() == second, qPrintable(toString(rig.controller->state())));
    }

    void settingsCommandsStoreAndRedraw()
    {
        Rig rig;
        UsageState state = weekState(52.5, start + Seconds(86400));
        state.snapshot->fiveHour = UsageWindow{20, start + Seconds(3600)};
        rig.client->answer(0, state);
        QTRY_VERIFY2(rig.controller->state() == state, qPrintable(toString(rig.controller->state())));

        const auto choose = [&](const QString &title) {
            rig.openMenu();
            QAction *action = rig.action(title);
            QVERIFY2(action, qPrintable(title));
            // Taken after the menu has opened, since that redraws too. The command itself must
            // then add exactly one redraw, so the new setting shows at once.
            const int redraws = rig.controller->redrawCount();
            action->trigger();
            QCOMPARE(rig.controller->redrawCount(), redraws + 1);
        };
        choose(QStringLiteral("Week"));
        QCOMPARE(rig.settings->value(QStringLiteral("iconMode")).toString(), QStringLiteral("week"));
        QCOMPARE(rig.controller->tray().toolTip(), QStringLiteral("week 53% used"));
        choose(QStringLiteral("5-hour"));
        QCOMPARE(Settings::iconMode(*rig.settings), IconMode::fiveHour);
        QCOMPARE(rig.controller->tray().toolTip(), QStringLiteral("5h 20% used"));
        choose(QStringLiteral("80%"));
        QCOMPARE(Settings::weeklyTarget(*rig.settings), 80.0);
        rig.openMenu();
        QVERIFY(rig.action(QStringLiteral("80%"))->isChecked());
        QVERIFY(!rig.action(QStringLiteral("90%"))->isChecked());
        // Chosen twice to cover both directions: the row turns the stored value round, from its
        // default of on to off and back.
        choose(QStringLiteral("Show daily bar"));
        QCOMPARE(Settings::showDaily(*rig.settings), false);
        choose(QStringLiteral("Show daily bar"));
        QCOMPARE(Settings::showDaily(*rig.settings), true);
        QCOMPARE(rig.client->calls.size(), 1); // none of these fetches
    }

    // Fresh numbers past a threshold notify once; the same numbers again, stale
    // numbers, or a kind switched off in the menu do not. The keys reach the file.
    void notifiesOnceFromFreshNumbers()
    {
        Rig rig;
        UsageState state = weekState(40, start + Seconds(3 * 86400));
        // 85% is past the 80% mark but short of 95%, so one notification is due. The week at 40%
        // gives no cause for another. The reset in 1 h 12 min from 10:00 gives the 11:12 in the
        // text.
        state.snapshot->fiveHour = UsageWindow{85, start + Seconds(3600 + 12 * 60)};
        rig.client->answer(0, state);
        QTRY_COMPARE(rig.notifier->shown.size(), 1);
        const Notification &first = rig.notifier->shown.first();
        QCOMPARE(first.kind, NotificationKind::fiveHour);
        QCOMPARE(first.title, QStringLiteral("5-hour window at 80%"));
        QCOMPARE(first.body, QStringLiteral("Resets in 1h 12m (11:12)."));
        QCOMPARE(first.urgency, Urgency::normal);
        QCOMPARE(QSettings(rig.settings->fileName(), QSettings::IniFormat)
                     .value(QStringLiteral("notificationsSent"))
                     .toString(),
                 first.key);

        rig.controller->refreshNow();
        rig.client->answer(1, state);
        // A stale state with higher numbers: a failed refresh keeps old numbers.
        UsageState failed = state;
        // 97% would pass the second mark and notify if it were fresh. Only the problem set below
        // marks these numbers as left over from an earlier answer.
        failed.snapshot->fiveHour->utilization = 97;
        failed.problem = Problem::offline();
        rig.controller->refreshNow();
        rig.client->answer(2, failed);
        QTRY_VERIFY(rig.controller->state() == failed);
        QCOMPARE(rig.notifier->shown.size(), 1);

        // Switched off in the menu, 95% says nothing.
        rig.openMenu();
        QAction *row = rig.action(QStringLiteral("5-hour window at 80% and 95%"));
        QVERIFY(row && row->isCheckable() && row->isChecked());
        row->trigger();
        QVERIFY(!notificationSwitches(*rig.settings).isOn(NotificationKind::fiveHour));
        rig.openMenu();
        QVERIFY(!rig.action(QStringLiteral("5-hour window at 80% and 95%"))->isChecked());
        // The same 97% now counts as fresh, so the switch in the menu is the only thing left that
        // can keep it quiet.
        failed.problem.reset();
        rig.controller->refreshNow();
        rig.client->answer(3, failed);
        QTRY_VERIFY(rig.controller->state() == failed);
        QCOMPARE(rig.notifier->shown.size(), 1);
    }

    // Without a notification service the tray's own message is the fallback; the tray
    // here (offscreen) shows none, and nothing fails.
    void withoutAServiceNothingFails()
    {
        Rig rig;
        rig.notifier->withoutService = true;
        UsageState state = weekState(95, start + Seconds(3 * 86400));
        // 95% is past the default weekly target of 90%. The week is four days old, so five days'
        // share, 5 × 90 / 7 = 64.3%, is exceeded as well, and two notifications come from one
        // answer.
        rig.client->answer(0, state);
        // Past the weekly target, and far past today's share of it.
        QTRY_COMPARE(rig.notifier->shown.size(), 2);
        QCOMPARE(rig.notifier->shown[0].kind, NotificationKind::weekly);
        QCOMPARE(rig.notifier->shown[1].kind, NotificationKind::budget);
        QCOMPARE(rig.notifier->shown[1].urgency, Urgency::critical);
    }

    void launchAtLogin_data()
    {
        QTest::addColumn<LoginItemStatus>("status");
        QTest::addColumn<bool>("succeed");
        QTest::addColumn<int>("registers");
        QTest::addColumn<int>("unregisters");
        QTest::addColumn<int>("settingsOpened");
        QTest::addColumn<QString>("nextTitle");
        QTest::addColumn<bool>("nextChecked");
        // The status decides what a click does: unregistered or not found registers, enabled
        // unregisters, and waiting for approval only opens the system's settings, since
        // registering again would not grant it. The last two columns describe the row at the next
        // opening.
        QTest::newRow("not registered")
            << LoginItemStatus::notRegistered << true << 1 << 0 << 0 << "Launch at login" << true;
        QTest::newRow("enabled") << LoginItemStatus::enabled << true << 0 << 1 << 0 << "Launch at login"
                                 << false;
        QTest::newRow("requires approval") << LoginItemStatus::requiresApproval << true << 0 << 0 << 1
                                           << "Launch at login (needs approval)" << false;
        QTest::newRow("not found") << LoginItemStatus::notFound << true << 1 << 0 << 0 << "Launch at login"
                                   << true;
        // The attempt is made, but the row stays unticked: the tick follows the actual status and
        // not the click.
        QTest::newRow("registration fails")
            << LoginItemStatus::notRegistered << false << 1 << 0 << 0 << "Launch at login" << false;
    }
    void launchAtLogin()
    {
        QFETCH(LoginItemStatus, status);
        QFETCH(bool, succeed);
        QFETCH(int, registers);
        QFETCH(int, unregisters);
        QFETCH(int, settingsOpened);
        QFETCH(QString, nextTitle);
        QFETCH(bool, nextChecked);
        Rig rig;
        rig.login->current = status;
        rig.login->succeed = succeed;
        rig.openMenu();
        // Found by its place, third from the end before About and Quit, because its title depends
        // on the status.
        QAction *row = rig.actions()[rig.actions().size() - 3];
        QVERIFY(row->text().startsWith(QStringLiteral("Launch at login")));
        const int redraws = rig.controller->redrawCount();
        row->trigger();
        QCOMPARE(rig.login->registers, registers);
        QCOMPARE(rig.login->unregisters, unregisters);
        QCOMPARE(rig.login->settingsOpened, settingsOpened);
        QCOMPARE(rig.controller->redrawCount(), redraws); // shows at the next opening
        rig.openMenu();
        QAction *next = rig.action(nextTitle);
        QVERIFY(next);
        QCOMPARE(next->isChecked(), nextChecked);
    }

    void tipsUpdatesAndAbout()
    {
        Rig rig;
        UsageState pro = weekState(10, start + Seconds(86400));
        // The tips row clicked below carries the name of the Pro plan, so the state has to be on
        // that plan before the menu is built.
        pro.plan = Plan::pro;
        rig.client->answer(0, pro);
        QTRY_VERIFY2(rig.controller->state() == pro, qPrintable(toString(rig.controller->state())));
        rig.openMenu();
        rig.action(QStringLiteral("Tips to stretch Pro…"))->trigger();
        QCOMPARE(rig.urls->opened, QList<QUrl>{QUrl(QStringLiteral("https://meterline.app/tips"))});
        rig.action(QStringLiteral("Check for updates…"))->trigger();
        QCOMPARE(rig.updater->checks, 1);

        // Looks at visible boxes only, since a closed one can still exist as a top-level widget.
        const auto visibleBoxes = [] {
            QList<QMessageBox *> boxes;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    boxes << box;
            }
            return boxes;
        };
        // Not modal, and returns at once: the menu it came from is rebuilt later.
        rig.action(QStringLiteral("About Meterline"))->trigger();
        QCOMPARE(visibleBoxes().size(), 1);
        QMessageBox *about = visibleBoxes().first();
        QVERIFY(about->text().contains(QStringLiteral("Meterline")));
        QVERIFY(about->informativeText().contains(QStringLiteral("usage allowance")));
        QVERIFY(!about->isModal());
        rig.openMenu();
        rig.action(QStringLiteral("About Meterline"))->trigger(); // the same box again
        // Compared by pointer: a second click must bring back the box already open, not add one
        // with the same text.
        QCOMPARE(visibleBoxes(), QList<QMessageBox *>{about});
        about->close();
    }

    void withoutAnUpdaterThereIsNoUpdateRow()
    {
        Rig rig(false);
        rig.openMenu();
        QVERIFY(!rig.action(QStringLiteral("Check for updates…")));
        // Shows that the menu was filled at all. In an empty menu the check above would pass for
        // the wrong reason.
        QVERIFY(rig.action(QStringLiteral("Launch at login")));
    }

    void historyWindow()
    {
        Rig rig;
        // The same file the controller draws its history from. The readings are stored before the
        // window opens, so its forecast has a slope to work with.
        const ReadingStore store(rig.dir.filePath(QStringLiteral("readings.json")));
        // 1.5% an hour for the last eight hours: 48 more hours to 100%.
        store.append({start - Seconds(8 * 3600), 40}, start);
        store.append({start, 52}, start);
        UsageState state = weekState(53, start + Seconds(2 * 86400));
        rig.client->answer(0, state);
        QTRY_VERIFY(rig.controller->state() == state);

        const auto windows = [] {
            QList<HistoryWindow *> open;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *window = qobject_cast<HistoryWindow *>(w); window && window->isVisible())
                    open << window;
            }
            return open;
        };
        const auto texts = [](HistoryWindow *window) {
            QStringList all;
            for (QLabel *label : window->barTexts()) {
                // Read out as shown: a screen reader announces the same text.
                all << (label->accessibleName() == label->text() ? label->text()
                                                                 : QStringLiteral("(unnamed)"));
            }
            return all;
        };
        rig.openMenu();
        rig.action(QStringLiteral("History…"))->trigger();
        QCOMPARE(windows().size(), 1);
        // A guarded pointer becomes null when the window is destroyed, which is how the test can
        // tell a deleted window from a hidden one.
        QPointer<HistoryWindow> window = windows().first();
        QCOMPARE(rig.controller->historyWindow(), window.data());
        QVERIFY(!window->isModal());
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        // There is no five-hour window in the state and so no row for it. With 53% used on day
        // six, 77.14 - 53 leaves 24.14 points, or 188% of a day's 12.86.
        QCOMPARE(texts(window), (QStringList{QStringLiteral("Week  53%  · resets Fri 10:00"),
                                             QStringLiteral("Today  188% left")}));
        // The readings rise from 40 to 52 in eight hours. The remaining 48 points at 1.5 an hour
        // take 32 hours, from Wednesday 10:00 to Thursday 18:00.
        QCOMPARE(window->forecast().text(), QStringLiteral("At this pace: 100% by Thu 18:00"));
        QTRY_VERIFY(window->chart().paintCount() > 0);
        // With METERLINE_KEEP_IMAGES set to a folder, the window is kept there to be looked at.
        if (const QString folder = qEnvironmentVariable("METERLINE_KEEP_IMAGES"); !folder.isEmpty())
            window->grab().save(folder + QStringLiteral("/history-window.png"));
        QCOMPARE(rig.client->calls.size(), 1); // opening it asks the provider nothing

        // A second click raises the same window.
        rig.openMenu();
        rig.action(QStringLiteral("History…"))->trigger();
        QCOMPARE(windows(), QList<HistoryWindow *>{window.data()});

        // A refresh landing while it is open redraws it.
        const int paints = window->chart().paintCount();
        rig.controller->refreshNow();
        rig.client->answer(1, weekState(60, start + Seconds(2 * 86400)));
        // Asking for the value at 0 gives an empty string for an empty list, so the check can be
        // repeated while the window updates.
        QTRY_COMPARE(texts(window).value(0), QStringLiteral("Week  60%  · resets Fri 10:00"));
        QTRY_VERIFY(window->chart().paintCount() > paints);
        // So does a change to dark.
        QVERIFY(!window->chart().model().dark);
        QApplication::setPalette(darkPalette());
        QTRY_VERIFY(window->chart().model().dark);

        // Escape closes it, and closed it is gone.
        QTest::keyClick(window.data(), Qt::Key_Escape);
        // The window deletes itself on closing, but Qt does that later from the event loop, so the
        // pointer is polled.
        QTRY_VERIFY(!window);
        QVERIFY(!rig.controller->historyWindow());
        QVERIFY(windows().isEmpty());
        rig.openMenu();
        rig.action(QStringLiteral("History…"))->trigger();
        // With the old window gone, the command has to make a new one and not try to raise what no
        // longer exists.
        QCOMPARE(windows().size(), 1);
    }

    void leftClickOpensTheMenu()
    {
        Rig rig;
        // The signal is emitted by hand, since no real tray is there to be clicked.
        Q_EMIT rig.controller->tray().activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(rig.controller->menu().isVisible());
        // Opening by a left click has to fill in the rows as well, and like every opening it must
        // not fetch.
        QVERIFY(rig.action(QStringLiteral("Quit")));
        QCOMPARE(rig.client->calls.size(), 1);
        // Closes the popup, so that it is not still showing when the rig is taken down.
        rig.controller->menu().hide();
    }
};

// The palettes, menus and windows above need a full QApplication, which this macro creates when
// the test is built with Qt Widgets.
QTEST_MAIN(TestStatusController)
#include "tst_StatusController.moc"
