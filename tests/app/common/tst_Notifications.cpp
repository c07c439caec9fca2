// When notifications go out: the crossing rules over sequences of refreshes, with the
// sent keys carried from one refresh to the next (and, where a step says so, through
// the settings file, as across a restart).

#include "Notifications.h"
#include "Settings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace meterline;

namespace {

// Wednesday 2025-03-05 10:00:00 UTC.
constexpr double base = 1741168800;
constexpr double hour = 3600;
constexpr double day = 86400;

Instant at(double secondsAfterBase)
{
    return instantFromUnixSeconds(base + secondsAfterBase);
}

// The C locale and UTC keep the expected texts the same on each machine. The object is static
// because inputs() hands out its address, which must outlive that call.
const DateFormats &formats()
{
    static const DateFormats f(QLocale::c(), QTimeZone::utc());
    return f;
}

// One refresh: what the provider reported and what the user had chosen.
struct Step {
    // The defaults describe a quiet refresh: fresh numbers, no five-hour value, no model week and
    // no budget. An unset week becomes 40% in inputs(), below the default target, so a test sets
    // just what it is about.
    double t = 0; // seconds after base
    bool fresh = true;
    std::optional<double> five;
    std::optional<double> fiveReset = 2 * hour + 12 * 60; // seconds after base
    std::optional<double> week;
    double weekReset = 3 * day; // Saturday 10:00
    std::optional<double> sonnet;
    QString model = QStringLiteral("Sonnet"); // the name `sonnet` is reported under
    std::optional<std::int64_t> todayLeft;
    double target = 90;
    NotificationSwitches switches;
    bool restart = false; // the keys go through the settings file first
    QStringList expected; // "kind: title | body", "!" before the kind when critical
};
using Steps = QList<Step>;

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a kind is added.
QString kindName(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::fiveHour:
        return QStringLiteral("5h");
    case NotificationKind::weekly:
        return QStringLiteral("week");
    case NotificationKind::budget:
        return QStringLiteral("budget");
    case NotificationKind::modelWeekly:
        return QStringLiteral("model");
    case NotificationKind::fiveHourReset:
        return QStringLiteral("reset");
    }
    return {};
}

QString describe(const Notification &n)
{
    return (n.urgency == Urgency::critical ? QStringLiteral("!") : QString()) + kindName(n.kind) +
           QStringLiteral(": ") + n.title + QStringLiteral(" | ") + n.body;
}

CrossingInputs inputs(const Step &step, const QStringList &sent)
{
    CrossingInputs in;
    in.fresh = step.fresh;
    in.now = at(step.t);
    if (step.five)
        in.fiveHour =
            UsageWindow{*step.five, step.fiveReset ? std::optional(at(*step.fiveReset)) : std::nullopt};
    const double weekUtil = step.week.value_or(40);
    in.week = UsageWindow{weekUtil, at(step.weekReset)};
    if (step.sonnet)
        in.modelWeeks.push_back({step.model, UsageWindow{*step.sonnet, at(step.weekReset)}});
    if (step.todayLeft)
        in.today = TodayBar{*step.todayLeft, 0, 0, Level::normal, 90.0 / 7};
    // Local days in UTC: the day of the step's instant.
    in.localDayStart = instantFromUnixSeconds(std::floor((base + step.t) / day) * day);
    in.weeklyTarget = step.target;
    in.switches = step.switches;
    in.sent = sent;
    in.formats = &formats();
    return in;
}

Step five(double t, double util, QStringList expected = {})
{
    Step s;
    s.t = t;
    s.five = util;
    s.expected = std::move(expected);
    return s;
}

Step week(double t, double util, double target, QStringList expected = {})
{
    Step s;
    s.t = t;
    s.week = util;
    s.target = target;
    s.expected = std::move(expected);
    return s;
}

// 62 is the week value quoted in budgetUsed. It lies under the default target of 90, so no weekly
// notice joins the budget one.
Step budget(double t, std::int64_t left, QStringList expected = {})
{
    Step s;
    s.t = t;
    s.week = 62;
    s.todayLeft = left;
    s.expected = std::move(expected);
    return s;
}

// This and the next three helpers take the step by value and return it changed, so they nest
// around a builder and leave a shared step such as `warned` as it was.
Step stale(Step s)
{
    s.fresh = false;
    return s;
}

Step restarted(Step s)
{
    s.restart = true;
    return s;
}

Step with(Step s, NotificationKind kind, bool on)
{
    s.switches.set(kind, on);
    return s;
}

Step fiveResetAt(Step s, std::optional<double> reset)
{
    s.fiveReset = reset;
    return s;
}

// The texts depend on the time of the step: the reset at 12:12 is 2h 12m after base, so at80 fits
// a step at 0 s and the "later" texts fit one at 60 s.
const QString at80 = QStringLiteral("5h: 5-hour window at 80% | Resets in 2h 12m (12:12).");
const QString at80later = QStringLiteral("5h: 5-hour window at 80% | Resets in 2h 11m (12:12).");
const QString at95later = QStringLiteral("!5h: 5-hour window at 95% | Resets in 2h 11m (12:12).");
const QString week90 = QStringLiteral("week: Week at 90%, your weekly target | Resets Sat 10:00.");
const QString week80 = QStringLiteral("week: Week at 80%, your weekly target | Resets Sat 10:00.");
const QString budgetUsed =
    QStringLiteral("!budget: Today's budget used up | Week at 62% · resets Sat 10:00.");

} // namespace

// Lets a whole list of steps be one test data column. The macro has to stand outside the
// namespaces.
Q_DECLARE_METATYPE(Steps)

class TestNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crossings_data()
    {
        QTest::addColumn<Steps>("steps");
        const NotificationKind fiveHour = NotificationKind::fiveHour;
        const NotificationKind reset = NotificationKind::fiveHourReset;

        QTest::newRow("5h below to above") << Steps{five(0, 75), five(60, 85, {at80later})};
        QTest::newRow("5h above to above") << Steps{five(0, 85, {at80}), five(60, 90), five(120, 94.9)};
        QTest::newRow("5h 80 then 95")
            << Steps{five(0, 85, {at80}), five(60, 95, {at95later}), five(120, 99)};
        // The jump from 75 to 96 passes 80 and 95 in one refresh. The 95% notice goes out alone,
        // and the step at 97 shows that the skipped one does not follow later.
        QTest::newRow("5h past both at once: the higher only")
            << Steps{five(0, 75), five(60, 96, {at95later}), five(120, 97)};
        // Falling back to 79.9 does not arm the mark again: what was sent holds for the window,
        // not for the last value seen.
        QTest::newRow("5h wobble") << Steps{five(0, 79.9),   five(60, 80.1, {at80later}),
                                            five(120, 79.9), five(180, 80.1),
                                            five(240, 79.9), five(300, 80.1)};
        // The provider's reset instant wanders a little between answers: still one window.
        QTest::newRow("5h reset instant wanders")
            << Steps{five(0, 85, {at80}), fiveResetAt(five(60, 86), 2 * hour + 12 * 60 + 0.9),
                     fiveResetAt(five(120, 87), 2 * hour + 11 * 60 + 58)};
        // After the reset at 12:12 a new window runs to 17:30.
        QTest::newRow("5h new window instance") << Steps{
            five(0, 85, {at80}), fiveResetAt(five(2 * hour + 18 * 60, 10), 7.5 * hour),
            fiveResetAt(
                five(3 * hour, 81, {QStringLiteral("5h: 5-hour window at 80% | Resets in 4h 30m (17:30).")}),
                7.5 * hour)};
        QTest::newRow("5h window over: its old numbers say nothing") << Steps{five(2 * hour + 13 * 60, 90)};
        // A sent key carries an instant after its @. Without a reset time nothing tells one window
        // from the next, so no notice goes out, even at 90%.
        QTest::newRow("5h window without a reset time") << Steps{fiveResetAt(five(0, 90), std::nullopt)};
        // The two stale steps leave no key behind, so the first fresh one, with 2h 10m to go,
        // still announces.
        QTest::newRow("stale never triggers") << Steps{stale(five(0, 85)), stale(five(60, 96)),
                                                       five(120, 85,
                                                            {QStringLiteral("5h: 5-hour window at 80% | "
                                                                            "Resets in 2h 10m (12:12).")})};
        QTest::newRow("stale never repeats")
            << Steps{five(0, 85, {at80}), stale(five(60, 85)), five(120, 85), stale(five(180, 96))};
        QTest::newRow("restart with keys kept")
            << Steps{five(0, 85, {at80}), restarted(five(60, 85)), restarted(five(120, 90))};
        // The first refresh has no earlier value to compare with, yet 85% is announced: a missing
        // key is enough, and no rise from below has to be seen.
        QTest::newRow("start-up above, announced once")
            << Steps{restarted(five(0, 85, {at80})), restarted(five(60, 85))};

        QTest::newRow("5h off") << Steps{with(five(0, 85), fiveHour, false),
                                         with(five(60, 96), fiveHour, false)};
        // A crossing that was switched off does not count as sent, so turning the switch on at 85%
        // brings the notice at the next refresh, and just once.
        QTest::newRow("5h turned on while above: once")
            << Steps{with(five(0, 85), fiveHour, false), five(60, 85, {at80later}), five(120, 86)};
        QTest::newRow("weekly off") << Steps{with(week(0, 95, 90), NotificationKind::weekly, false)};
        QTest::newRow("budget off") << Steps{with(budget(0, 0), NotificationKind::budget, false)};
        Step sonnet;
        sonnet.sonnet = 95;
        QTest::newRow("model week off") << Steps{with(sonnet, NotificationKind::modelWeekly, false)};
        QTest::newRow("reset notice off (the default)")
            << Steps{five(0, 85, {at80}), fiveResetAt(five(2 * hour + 18 * 60, 3), 7.5 * hour)};

        QTest::newRow("weekly below to above")
            << Steps{week(0, 85, 90), week(60, 91, 90, {week90}), week(120, 92, 90)};
        // The target is part of what was announced. 85% met the target of 80, while 90 is a new
        // mark not yet reached, so passing it at 91% is news again in the same week.
        QTest::newRow("weekly target raised while above an announced one")
            << Steps{week(0, 85, 80, {week80}), week(60, 85, 90), week(120, 91, 90, {week90})};
        QTest::newRow("weekly target lowered below an announced one")
            << Steps{week(0, 92, 90, {week90}), week(60, 92, 80)};
        // Nothing was sent for 90, so when the target drops to 80 under an unchanged 85%, that
        // alone brings the notice.
        QTest::newRow("weekly target lowered under the numbers")
            << Steps{week(0, 85, 90), week(60, 85, 80, {week80}), week(120, 86, 80)};
        // One hour after the old week ended. The new one ends on day 10, again a Saturday at
        // 10:00, so the expected text is the same and the reset instant is what makes this a new
        // notice.
        Step nextWeek = week(3 * day + hour, 91, 90,
                             {QStringLiteral("week: Week at 90%, your weekly target | Resets Sat 10:00.")});
        nextWeek.weekReset = 10 * day;
        QTest::newRow("weekly new week") << Steps{week(0, 91, 90, {week90}), nextWeek};

        // Zero already counts as used up. Going to 1 and back to 0 on the same day stays silent.
        // inputs() rounds the time down to whole days, so the first five steps share Wednesday
        // 00:00 UTC, and the last falls on Thursday, where a new notice is due.
        QTest::newRow("budget used up, once a day")
            << Steps{budget(0, 5),   budget(60, 0, {budgetUsed}),  budget(120, -3), budget(180, 1),
                     budget(240, 0), budget(day, -1, {budgetUsed})};

        Step sonnet89;
        sonnet89.sonnet = 89;
        Step sonnet91 = sonnet89;
        sonnet91.t = 60;
        sonnet91.sonnet = 91;
        sonnet91.expected = {QStringLiteral("model: Sonnet week at 90% | Resets Sat 10:00.")};
        Step sonnet95 = sonnet91;
        sonnet95.t = 120;
        sonnet95.expected = {};
        QTest::newRow("model week at 90%") << Steps{sonnet89, sonnet91, sonnet95};
        // Any model the list of limits names; Sonnet from the list is the Sonnet warned
        // about before, whatever its letter case.
        const auto named = [](Step step, const char *name) {
            step.model = QString::fromUtf8(name);
            for (QString &text : step.expected)
                text.replace(QStringLiteral("Sonnet"), step.model);
            return step;
        };
        QTest::newRow("a listed model's week at 90%")
            << Steps{named(sonnet89, "Quill"), named(sonnet91, "Quill"), named(sonnet95, "Quill")};
        // The last step reports the same model in capitals; a key that kept the letter case would
        // bring a second notice.
        QTest::newRow("Sonnet from the list after the older member")
            << Steps{sonnet89, sonnet91, named(sonnet95, "SONNET")};

        const Step warned = with(five(0, 85, {at80}), reset, true);
        // At 12:18 the new window runs to 17:30, hence 5h 12m. The step two minutes later shows
        // that the notice is not repeated.
        QTest::newRow("reset notice after a warning") << Steps{
            warned,
            with(fiveResetAt(
                     five(2 * hour + 18 * 60, 3,
                          {QStringLiteral(
                              "reset: 5-hour window has reset | Now at 3% · resets in 5h 12m (17:30).")}),
                     7.5 * hour),
                 reset, true),
            with(fiveResetAt(five(2 * hour + 20 * 60, 4), 7.5 * hour), reset, true)};
        // Without `five` no window is reported. This is 12:15, three minutes after the reset, and
        // the text has no new percentage to quote.
        Step noWindow = with(Step{}, reset, true);
        noWindow.t = 2 * hour + 15 * 60;
        noWindow.expected = {
            QStringLiteral("reset: 5-hour window has reset | A new window starts with your next message.")};
        QTest::newRow("reset notice without a new window") << Steps{warned, noWindow};
        Step staleAfterReset = noWindow;
        staleAfterReset.fresh = false;
        staleAfterReset.expected = {};
        // The last two steps share the instant 12:15. The stale one must leave the warning's key
        // in place, or the fresh one would have nothing to follow up.
        QTest::newRow("reset notice waits for fresh numbers") << Steps{warned, staleAfterReset, noWindow};
        QTest::newRow("no reset notice without a warning")
            << Steps{with(five(0, 50), reset, true),
                     with(fiveResetAt(five(2 * hour + 18 * 60, 3), 7.5 * hour), reset, true)};
        // 18:00 is 5h 48m after the reset at 12:12, and by then the notice has lapsed.
        Step muchLater = noWindow;
        muchLater.t = 8 * hour;
        muchLater.expected = {};
        QTest::newRow("no reset notice long after the reset") << Steps{warned, muchLater};
        // The reset passes, the next window climbs past 80% in the same refresh.
        QTest::newRow("reset notice, then the new window's warning") << Steps{
            warned,
            with(fiveResetAt(five(2 * hour + 18 * 60, 81,
                                  {QStringLiteral("reset: 5-hour window has reset | Now at 81% · resets "
                                                  "in 5h 12m (17:30)."),
                                   QStringLiteral("5h: 5-hour window at 80% | Resets in 5h 12m (17:30).")}),
                             7.5 * hour),
                 reset, true)};
    }

    // Plays one row in order and feeds the keys from each refresh into the next. A failed check
    // returns from the function, so the first wrong step is the one reported.
    void crossings()
    {
        QFETCH(Steps, steps);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString settingsPath = dir.filePath(QStringLiteral("Meterline.conf"));
        QStringList sent;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            // The inner block ends the writer's life before the reader is made, because the
            // QSettings destructor writes out pending changes.
            if (step.restart) {
                {
                    QSettings store(settingsPath, QSettings::IniFormat);
                    setSentNotifications(store, sent);
                }
                const QSettings store(settingsPath, QSettings::IniFormat);
                sent = sentNotifications(store);
            }
            // The qualified name is needed: inside this class, plain crossings means the test
            // slot.
            const CrossingResult result = meterline::crossings(inputs(step, sent));
            QStringList got;
            for (const Notification &n : result.notifications)
                got << describe(n);
            // The three texts go into one arg call, which replaces its markers in a single pass,
            // so percent signs in the notices cannot be taken for markers.
            QVERIFY2(
                got == step.expected,
                qPrintable(QStringLiteral("step %1: got\n  %2\nexpected\n  %3\nkeys %4")
                               .arg(i)
                               .arg(got.join(QStringLiteral("\n  ")),
                                    step.expected.join(QStringLiteral("\n  ")), result.sent.join(u' '))));
            // A notice whose key is missing from the new list would have nothing to stop it at the
            // next refresh.
            for (const Notification &n : result.notifications)
                QVERIFY2(result.sent.contains(n.key), qPrintable(n.key));
            if (!step.fresh)
                QCOMPARE(result.sent, sent);
            sent = result.sent;
        }
    }

    // The stored keys stay few: those of windows long over and of past days go, and
    // what cannot be read is dropped.
    void keptKeysStaySmall()
    {
        QStringList sent{QStringLiteral("garbage"), QStringLiteral("fiveHour80@"), QStringLiteral("@12"),
                         QStringLiteral("fiveHour80@notanumber")};
        // Forty windows, five hours apart, span 195 hours, eight midnights and one change of week.
        // At 96% each window is past its 95% mark, so without pruning the list would soon outgrow
        // the limit of ten.
        for (int window = 0; window < 40; ++window) {
            Step step = five(window * 5 * hour, 96);
            step.fiveReset = window * 5 * hour + 4 * hour;
            step.week = 91;
            // The next multiple of seven days: day 7 up to the step at 165 hours, day 14 from the
            // step at 170 hours on.
            step.weekReset = std::floor(step.t / (7 * day)) * 7 * day + 7 * day;
            step.todayLeft = 0;
            step.switches.set(NotificationKind::fiveHourReset, true);
            const CrossingResult result = meterline::crossings(inputs(step, sent));
            QVERIFY(!result.notifications.empty());
            sent = result.sent;
            QVERIFY2(sent.size() <= 10, qPrintable(sent.join(u' ')));
        }
        for (const QString &key : sent)
            QVERIFY2(!key.contains(QStringLiteral("garbage")) && !key.endsWith(u'@'), qPrintable(key));
        // A day later with nothing crossed, only what may still matter is left.
        Step later;
        // This lies past the last five-hour reset, at 199 hours, and past the second week's end on
        // day 14, so the old keys have no further use. With the week at 40%, nothing new is
        // crossed.
        later.t = 14 * day + 6 * hour;
        later.weekReset = later.t + 3 * day;
        later.fiveReset = later.t + hour;
        const CrossingResult result = meterline::crossings(inputs(later, sent));
        QVERIFY(result.notifications.empty());
        QVERIFY2(result.sent.isEmpty(), qPrintable(result.sent.join(u' ')));
    }

    // The switches and the sent keys read back from the settings file as written.
    void storedInTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Meterline.conf"));
        {
            QSettings store(path, QSettings::IniFormat);
            const NotificationSwitches defaults = notificationSwitches(store);
            QVERIFY(defaults.isOn(NotificationKind::fiveHour) && defaults.isOn(NotificationKind::weekly) &&
                    defaults.isOn(NotificationKind::budget) && defaults.isOn(NotificationKind::modelWeekly));
            QVERIFY(!defaults.isOn(NotificationKind::fiveHourReset));
            QVERIFY(sentNotifications(store).isEmpty());
            setNotificationOn(store, NotificationKind::budget, false);
            setNotificationOn(store, NotificationKind::fiveHourReset, true);
            store.setValue(QStringLiteral("notifyWeekly"),
                           QStringLiteral("maybe")); // unreadable: the default
        }
        // The lists go from empty to one key to two and back to empty, so the last pass shows that
        // an empty list replaces stored keys. One key is a case of its own, since QSettings reads
        // a one-item list from an INI file back as plain text.
        for (const QStringList &keys :
             {QStringList{}, QStringList{QStringLiteral("fiveHour80@1741176720")},
              QStringList{QStringLiteral("fiveHour80@1741176720"), QStringLiteral("budget@1741132800")},
              QStringList{}}) {
            {
                QSettings store(path, QSettings::IniFormat);
                setSentNotifications(store, keys);
            }
            const QSettings store(path, QSettings::IniFormat);
            QCOMPARE(sentNotifications(store), keys);
            const NotificationSwitches switches = notificationSwitches(store);
            QVERIFY(!switches.isOn(NotificationKind::budget));
            QVERIFY(switches.isOn(NotificationKind::fiveHourReset));
            QVERIFY(switches.isOn(NotificationKind::weekly));
        }
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_Notifications.moc"
