#include "Composition.h"
#include "Settings.h"
#include "TextClock.h"
#include "Timing.h"
#include "history/HistoryComposition.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace meterline;
// Every clock text below is in UTC, in a 24-hour English locale.
using namespace meterline::test::textclock;

Q_DECLARE_METATYPE(meterline::Forecast)
Q_DECLARE_METATYPE(meterline::Spend)

namespace {

// The names are part of the expected texts, as in "{53 normal}", so renaming one here breaks the
// menu cases that use it.
QString levelName(Level level)
{
    // There is no default label, so a compiler that checks enum switches can point out a Level
    // added later. Such a value would fall through to the empty string below.
    switch (level) {
    case Level::normal:
        return QStringLiteral("normal");
    case Level::amber:
        return QStringLiteral("amber");
    case Level::red:
        return QStringLiteral("red");
    }
    return {};
}

// One row as text: "title", then "(disabled)", "[x]" or "[ ]" for a check mark,
// "{fill level mark}" for a picture, and "> a | b" for a submenu.
QString describe(const MenuRow &row)
{
    // A separator ends the description here, so whatever else is set on such a row is not
    // compared.
    if (row.separator)
        return QStringLiteral("---");
    // The suffixes are appended in a fixed order: disabled, check mark, picture, submenu. The
    // expected strings rely on that order and on the double spaces inside the composed titles.
    QString text = row.title;
    if (!row.enabled)
        text += QStringLiteral(" (disabled)");
    // An unchecked but checkable row still gets "[ ]", which tells it apart from a plain row.
    // "Show daily bar [ ]" is a toggle that is off, "Quit" is no toggle at all.
    if (row.checkable)
        text += row.checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
    // Only fill, level and mark of a picture reach the text. A change in its size, bar height or
    // dark flag passes the table cases and has to be caught by the slots that look at those fields
    // directly.
    if (row.picture) {
        text += QStringLiteral(" {%1 %2").arg(row.picture->fill).arg(levelName(row.picture->level));
        // The mark is optional and is written only when there is one, so a mark that appears on
        // the Week bar by mistake changes the text and fails the case.
        if (row.picture->mark)
            text += QStringLiteral(" mark %1").arg(*row.picture->mark);
        text += u'}';
    }
    // Submenu items go through the same function, so they carry their own check marks: the weekly
    // target row becomes "Weekly target > 80% [ ] | 90% [x] | 100% [ ]".
    if (!row.submenu.empty()) {
        QStringList items;
        for (const MenuRow &item : row.submenu)
            items << describe(item);
        text += QStringLiteral(" > ") + items.join(QStringLiteral(" | "));
    }
    return text;
}

// Gives one string per row, so that comparing two lists names the first index at which they differ
// instead of only saying that the menus are unequal.
QStringList describe(const std::vector<MenuRow> &rows)
{
    QStringList lines;
    for (const MenuRow &row : rows)
        lines << describe(row);
    return lines;
}

UsageState withWeek(double util, std::optional<Instant> resetsAt, Plan plan = Plan::other)
{
    return UsageState{UsageSnapshot{UsageWindow{util, resetsAt}, std::nullopt}, at(-180), std::nullopt, plan};
}

// Usage credits of 12.34 dollars, with a cap of 50 when given, reported at `percent`.
Spend dollars(std::optional<std::int64_t> limitMinor = 5000, std::optional<double> percent = 25,
              std::int64_t usedMinor = 1234)
{
    Spend spend{QStringLiteral("USD"), {usedMinor, 2}, std::nullopt, percent};
    if (limitMinor)
        spend.limit = MoneyAmount{*limitMinor, 2};
    return spend;
}

// A team or enterprise seat: no window at all, only its usage credits.
UsageState seat(const Spend &spend)
{
    return UsageState{UsageSnapshot{.spend = spend}, at(-180), std::nullopt, Plan::other};
}

// Derives the live five-hour window from the state at the moment of the call. A case must
// therefore finish changing its state before passing it in: a window set on `in.state` afterwards
// would leave `in.five` stale. The remaining members keep their defaults, which commands()
// expects.
MenuInputs inputs(const UsageState &state)
{
    MenuInputs in;
    in.state = state;
    in.now = now;
    // Only a pointer is stored, and the test data keeps it until menu() runs, after the _data
    // function has returned. The formats object has to outlive that.
    in.formats = &formats();
    in.five = liveFiveHour(state, now);
    return in;
}

// The ticked entries in these constants are the defaults of MenuInputs: target 90, automatic icon,
// automatic colours, and each notification but the last one. A changed default has to be changed
// here as well.
const QString targets90 = QStringLiteral("Weekly target > 80% [ ] | 90% [x] | 100% [ ]");
const QString icons3 = QStringLiteral("Icon shows > Automatic [x] | Today [ ] | Week [ ]");
const QString notificationsDefault =
    QStringLiteral("Notifications > 5-hour window at 80% and 95% [x] | Week at the weekly target [x] | "
                   "Today's budget used up [x] | A model's week at 90% [x] | 5-hour window reset [ ]");
// The fourth choice is expected only while a five-hour window is live; without one the menu offers
// the three of icons3.
const QString icons4 = QStringLiteral("Icon shows > Automatic [x] | Today [ ] | Week [ ] | 5-hour [ ]");
const QString coloursAuto =
    QStringLiteral("Icon colours > Automatic [x] | For a dark panel [ ] | For a light panel [ ]");

// The menu's lower part in its exact order. The parameters cover the parts that vary between many
// cases; rarer differences are made by replacing or removing a string in the returned list.
QStringList commands(const QString &icons = icons3, bool pro = false, const QString &colours = coloursAuto)
{
    QStringList rows{QStringLiteral("Refresh now"),
                     QStringLiteral("History…"),
                     QStringLiteral("---"),
                     targets90,
                     icons,
                     colours,
                     QStringLiteral("Show daily bar [x]"),
                     notificationsDefault};
    // The tips row belongs to the pro plan alone and sits between the notifications and the update
    // check.
    if (pro)
        rows << QStringLiteral("Tips to stretch Pro…");
    rows << QStringLiteral("Check for updates…") << QStringLiteral("Launch at login [ ]")
         << QStringLiteral("About Meterline") << QStringLiteral("Quit");
    return rows;
}

// Left, fill and mark are three different numbers, so mixing them up shows: 35 appears in the
// text, 60 as the bar's fill and 80 as its mark.
const TodayBar someToday{35, 60, 80, Level::normal, 100.0 / 7};

} // namespace

class TestComposition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusLine_data()
    {
        QTest::addColumn<UsageState>("state");
        QTest::addColumn<QString>("text");
        const Instant threeMinutesAgo = at(-180);
        const auto state = [](std::optional<Instant> fetchedAt, std::optional<Problem> problem) {
            UsageState s{std::nullopt, fetchedAt, problem, Plan::other};
            if (fetchedAt)
                s.snapshot = UsageSnapshot{UsageWindow{10, std::nullopt}, std::nullopt};
            return s;
        };
        QTest::newRow("empty") << state({}, {}) << "Not updated yet";
        QTest::newRow("fresh") << state(threeMinutesAgo, {}) << "Updated 3m ago";
        QTest::newRow("a day old") << state(at(-50 * 3600), {}) << "Updated 2d ago";
        UsageState fromClaudeCode = state(threeMinutesAgo, {});
        fromClaudeCode.source = NumbersSource::claudeCode;
        QTest::newRow("from Claude Code") << fromClaudeCode << "Updated 3m ago from Claude Code";
        fromClaudeCode.problem = Problem::rateLimited(instantFromUnixSeconds(1741169759.9));
        QTest::newRow("from Claude Code, rate limited")
            << fromClaudeCode
            << "slowed down by Anthropic, retrying at 10:15 · numbers from Claude Code 3m ago";
        // The retry time is the instant itself, not rounded to the minute.
        QTest::newRow("rate limited")
            << state(threeMinutesAgo, Problem::rateLimited(instantFromUnixSeconds(1741169759.9)))
            << "slowed down by Anthropic, retrying at 10:15 · numbers from 3m ago";
        QTest::newRow("rate limited, no numbers")
            << state({}, Problem::rateLimited(at(300))) << "slowed down by Anthropic, retrying at 10:05";
        QTest::newRow("no login") << state({}, Problem::noLogin())
                                  << "Sign in to Claude Code on this computer";
        QTest::newRow("no login, old numbers")
            << state(threeMinutesAgo, Problem::noLogin())
            << "Sign in to Claude Code on this computer · numbers from 3m ago";
        // A login file that is there but cannot be read (a named pipe, a folder, far too
        // large) is named, in the form people write it, not sent to sign in again.
        QTest::newRow("login file unreadable")
            << state(threeMinutesAgo,
                     Problem::noLogin(QDir::homePath() + QStringLiteral("/.claude/.credentials.json")))
            << "cannot read ~/.claude/.credentials.json · numbers from 3m ago";
        QTest::newRow("login file unreadable, outside the home folder")
            << state({}, Problem::noLogin(QStringLiteral("/srv/claude/.credentials.json")))
            << "cannot read /srv/claude/.credentials.json";
        QTest::newRow("login expired") << state(threeMinutesAgo, Problem::loginExpired())
                                       << "waiting for Claude Code to refresh login · numbers from 3m ago";
        QTest::newRow("unauthorized")
            << state({}, Problem::unauthorized()) << "Sign in to Claude Code on this computer";
        QTest::newRow("bad shape") << state(at(-7200), Problem::badShape())
                                   << "usage unavailable — Anthropic changed something · numbers from 2h ago";
        QTest::newRow("offline") << state({}, Problem::offline()) << "offline";
        QTest::newRow("offline, old numbers")
            << state(threeMinutesAgo, Problem::offline()) << "offline · numbers from 3m ago";
    }
    void statusLine()
    {
        QFETCH(UsageState, state);
        QFETCH(QString, text);
        QCOMPARE(statusText(state, now, formats(), QStringLiteral("this computer")), text);
    }

    void menu_data()
    {
        QTest::addColumn<MenuInputs>("in");
        QTest::addColumn<QStringList>("rows");

        const UsageState empty{};
        QTest::newRow("empty state") << inputs(empty)
                                     << (QStringList{QStringLiteral("Not updated yet (disabled)")} +
                                         commands());

        // Wednesday 10:00 + 2 days 4:00:20 resets Friday 14:00 (rounded to the minute).
        const Instant weekReset = at(2 * 86400 + 4 * 3600 + 20);
        MenuInputs week = inputs(withWeek(52.5, weekReset));
        week.today = someToday;
        const QStringList usage{QStringLiteral("Week  53%  · resets Fri 14:00 {53 normal}"),
                                QStringLiteral("Today  35% left {60 normal mark 80}"), QStringLiteral("---"),
                                QStringLiteral("Updated 3m ago (disabled)")};
        QTest::newRow("week and today") << week << (usage + commands());

        MenuInputs amber = inputs(withWeek(70.0, weekReset));
        QTest::newRow("week amber")
            << amber
            << (QStringList{QStringLiteral("Week  70%  · resets Fri 14:00 {70 amber}"), QStringLiteral("---"),
                            QStringLiteral("Updated 3m ago (disabled)")} +
                commands());
        MenuInputs red = inputs(withWeek(90.0, std::nullopt));
        QTest::newRow("week red, no reset time")
            << red
            << (QStringList{QStringLiteral("Week  90% {90 red}"), QStringLiteral("---"),
                            QStringLiteral("Updated 3m ago (disabled)")} +
                commands());

        MenuInputs over = inputs(withWeek(52.5, at(-1)));
        QTest::newRow("week over") << over
                                   << (QStringList{QStringLiteral("Week  — {0 normal}"),
                                                   QStringLiteral("Today  — {0 normal}"),
                                                   QStringLiteral("---"),
                                                   QStringLiteral("Updated 3m ago (disabled)")} +
                                       commands());
        MenuInputs overNoDaily = over;
        overNoDaily.showDaily = false;
        QStringList noDailyCommands = commands();
        noDailyCommands.replace(noDailyCommands.indexOf(QStringLiteral("Show daily bar [x]")),
                                QStringLiteral("Show daily bar [ ]"));
        QTest::newRow("week over, daily bar off")
            << overNoDaily
            << (QStringList{QStringLiteral("Week  — {0 normal}"), QStringLiteral("---"),
                            QStringLiteral("Updated 3m ago (disabled)")} +
                noDailyCommands);
        MenuInputs dailyOff = week;
        dailyOff.showDaily = false;
        QTest::newRow("daily bar off hides today")
            << dailyOff
            << (QStringList{usage[0], QStringLiteral("---"), QStringLiteral("Updated 3m ago (disabled)")} +
                noDailyCommands);

        MenuInputs overspent = week;
        overspent.today = TodayBar{-12, 100, 100, Level::red, 100.0 / 7};
        QTest::newRow("today overspent")
            << overspent
            << (QStringList{usage[0], QStringLiteral("Today  -12% left {100 red mark 100}"),
                            QStringLiteral("---"), QStringLiteral("Updated 3m ago (disabled)")} +
                commands());

        // 2 h 7 min 10 s to the reset: rounded to the minute, 2h 7m.
        UsageState proState = withWeek(52.5, weekReset, Plan::pro);
        proState.snapshot->fiveHour = UsageWindow{42.4, at(2 * 3600 + 7 * 60 + 10)};
        MenuInputs pro = inputs(proState);
        pro.today = someToday;
        QTest::newRow("pro: five-hour row first")
            << pro
            << (QStringList{QStringLiteral("5h  42%  · resets in 2h 7m {42 normal}")} + usage +
                commands(icons4, true));
        UsageState otherState = proState;
        otherState.plan = Plan::other;
        MenuInputs other = inputs(otherState);
        other.today = someToday;
        QTest::newRow("other plan: five-hour row after today")
            << other
            << (QStringList{usage[0], usage[1], QStringLiteral("5h  42%  · resets in 2h 7m {42 normal}"),
                            usage[2], usage[3]} +
                commands(icons4));

        UsageState soon = proState;
        soon.snapshot->fiveHour = UsageWindow{75, at(29)}; // rounds to 10:00:00
        QTest::newRow("five-hour reset under a minute")
            << inputs(soon)
            << (QStringList{QStringLiteral("5h  75%  · resets in 0h 0m {75 amber}"), usage[0], usage[2],
                            usage[3]} +
                commands(icons4, true));
        UsageState exact = proState;
        exact.snapshot->fiveHour = UsageWindow{95, now};
        QTest::newRow("five-hour resetting now")
            << inputs(exact)
            << (QStringList{QStringLiteral("5h  95%  · resets in 0h 0m {95 red}"), usage[0], usage[2],
                            usage[3]} +
                commands(icons4, true));
        UsageState noReset = proState;
        noReset.snapshot->fiveHour = UsageWindow{0.5, std::nullopt};
        QTest::newRow("five-hour without reset time")
            << inputs(noReset)
            << (QStringList{QStringLiteral("5h  1% {1 normal}"), usage[0], usage[2], usage[3]} +
                commands(icons4, true));
        UsageState gone = proState;
        gone.snapshot->fiveHour = UsageWindow{50, at(-1)};
        QTest::newRow("five-hour over: no row, no 5-hour choice")
            << inputs(gone) << (QStringList{usage[0], usage[2], usage[3]} + commands(icons3, true));

        MenuInputs fiveStored = inputs(gone);
        fiveStored.iconMode = IconMode::fiveHour;
        QTest::newRow("stored 5-hour choice without the window shows Automatic")
            << fiveStored << (QStringList{usage[0], usage[2], usage[3]} + commands(icons3, true));
        MenuInputs fiveChosen = inputs(proState);
        fiveChosen.iconMode = IconMode::fiveHour;
        QTest::newRow("5-hour chosen")
            << fiveChosen
            << (QStringList{QStringLiteral("5h  42%  · resets in 2h 7m {42 normal}"), usage[0], usage[2],
                            usage[3]} +
                commands(QStringLiteral("Icon shows > Automatic [ ] | Today [ ] | Week [ ] | 5-hour [x]"),
                         true));
        MenuInputs weekChosen = inputs(empty);
        weekChosen.iconMode = IconMode::week;
        weekChosen.weeklyTarget = 100;
        QStringList weekChosenCommands =
            commands(QStringLiteral("Icon shows > Automatic [ ] | Today [ ] | Week [x]"));
        weekChosenCommands.replace(3, QStringLiteral("Weekly target > 80% [ ] | 90% [ ] | 100% [x]"));
        QTest::newRow("week chosen, target 100")
            << weekChosen << (QStringList{QStringLiteral("Not updated yet (disabled)")} + weekChosenCommands);

        for (const auto &[colours, text] :
             {std::pair{IconColors::forDarkPanel,
                        "Automatic [ ] | For a dark panel [x] | For a light panel [ ]"},
              std::pair{IconColors::forLightPanel,
                        "Automatic [ ] | For a dark panel [ ] | For a light panel [x]"}}) {
            MenuInputs in = inputs(empty);
            in.iconColors = colours;
            QTest::addRow("icon colours %s", qPrintable(rawValue(colours)))
                << in
                << (QStringList{QStringLiteral("Not updated yet (disabled)")} +
                    commands(icons3, false, QStringLiteral("Icon colours > ") + QLatin1String(text)));
        }

        const auto withLogin = [&](LoginItemStatus status) {
            MenuInputs in = inputs(empty);
            in.login = status;
            return in;
        };
        QStringList loginOn = commands();
        loginOn.replace(loginOn.indexOf(QStringLiteral("Launch at login [ ]")),
                        QStringLiteral("Launch at login [x]"));
        QTest::newRow("login enabled")
            << withLogin(LoginItemStatus::enabled)
            << (QStringList{QStringLiteral("Not updated yet (disabled)")} + loginOn);
        QStringList approval = commands();
        approval.replace(approval.indexOf(QStringLiteral("Launch at login [ ]")),
                         QStringLiteral("Launch at login (needs approval) [ ]"));
        QTest::newRow("login needs approval")
            << withLogin(LoginItemStatus::requiresApproval)
            << (QStringList{QStringLiteral("Not updated yet (disabled)")} + approval);
        QTest::newRow("login not found")
            << withLogin(LoginItemStatus::notFound)
            << (QStringList{QStringLiteral("Not updated yet (disabled)")} + commands());

        MenuInputs noUpdates = inputs(empty);
        noUpdates.offerUpdates = false;
        QStringList withoutUpdates = commands();
        withoutUpdates.removeAll(QStringLiteral("Check for updates…"));
        QTest::newRow("update check built out")
            << noUpdates << (QStringList{QStringLiteral("Not updated yet (disabled)")} + withoutUpdates);

        // Model-scoped weeks under the Week row; their reset only where it is their own.
        const auto withModels = [&](std::vector<ModelWeek> models) {
            UsageState s = withWeek(52.5, weekReset);
            s.snapshot->modelWeeks = std::move(models);
            return inputs(s);
        };
        const auto modelRows = [&](const QStringList &models) {
            return QStringList{usage[0]} + models + QStringList{usage[2], usage[3]} + commands();
        };
        QTest::newRow("sonnet at 91.5, same reset give or take a second")
            << withModels({{QStringLiteral("Sonnet"), {91.5, weekReset + Seconds(59.9)}}})
            << modelRows({QStringLiteral("Sonnet  92% {92 red}")});
        QTest::newRow("sonnet and opus, one with a reset of its own, one without any")
            << withModels({{QStringLiteral("Sonnet"), {34, weekReset - Seconds(3600)}},
                           {QStringLiteral("Opus"), {70, std::nullopt}}})
            << modelRows({QStringLiteral("Sonnet  34%  · resets Fri 13:00 {34 normal}"),
                          QStringLiteral("Opus  70% {70 amber}")});
        QTest::newRow("a minute apart counts as its own")
            << withModels({{QStringLiteral("Opus"), {0, weekReset + Seconds(60)}}})
            << modelRows({QStringLiteral("Opus  0%  · resets Fri 14:01 {0 normal}")});
        QTest::newRow("a model week that is over is left out")
            << withModels({{QStringLiteral("Sonnet"), {80, at(-1)}}}) << modelRows({});
        // The limit that binds now is marked after its reset part; usage credits follow
        // the weeks.
        UsageState blocked = withWeek(61, weekReset);
        blocked.snapshot->modelWeeks = {{QStringLiteral("Quill"), {100, weekReset - Seconds(7200)}, true},
                                        {QStringLiteral("Sonnet"), {34, weekReset}}};
        blocked.snapshot->credits = 77.4;
        QTest::newRow("a model week binding, usage credits")
            << inputs(blocked)
            << (QStringList{QStringLiteral("Week  61%  · resets Fri 14:00 {61 normal}"),
                            QStringLiteral("Quill  100%  · resets Fri 12:00  · limiting {100 red}"),
                            QStringLiteral("Sonnet  34% {34 normal}"),
                            QStringLiteral("Usage credits  77% {77 amber}"), usage[2], usage[3]} +
                commands());
        // Numbers from Claude Code's status line, which lacks the model weeks and the
        // credits: those rows keep the provider's last values and say how old they are.
        UsageState fromClaudeCode = blocked;
        fromClaudeCode.source = NumbersSource::claudeCode;
        fromClaudeCode.providerFetchedAt = at(-25 * 60);
        QTest::newRow("from Claude Code, the provider's rows older")
            << inputs(fromClaudeCode)
            << (QStringList{
                    QStringLiteral("Week  61%  · resets Fri 14:00 {61 normal}"),
                    QStringLiteral("Quill  100%  · resets Fri 12:00  · limiting  · 25m ago {100 red}"),
                    QStringLiteral("Sonnet  34%  · 25m ago {34 normal}"),
                    QStringLiteral("Usage credits  77%  · 25m ago {77 amber}"), usage[2],
                    QStringLiteral("Updated 3m ago from Claude Code (disabled)")} +
                commands());
        // Usage credits in money take the older share's place; their colours turn at 80
        // and 100. A seat with no window shows them alone, with no daily budget.
        UsageState spending = blocked;
        spending.snapshot->spend = dollars(5000, 80);
        spending.snapshot->credits.reset();
        QTest::newRow("usage credits in money, amber from 80")
            << inputs(spending)
            << (QStringList{QStringLiteral("Week  61%  · resets Fri 14:00 {61 normal}"),
                            QStringLiteral("Quill  100%  · resets Fri 12:00  · limiting {100 red}"),
                            QStringLiteral("Sonnet  34% {34 normal}"),
                            QStringLiteral("Usage credits  $12.34 of $50.00 · 80% {80 amber}"), usage[2],
                            usage[3]} +
                commands());
        const auto seatRows = [&](const QString &row) {
            return QStringList{row, usage[2], usage[3]} + commands();
        };
        MenuInputs seatIn = inputs(seat(dollars()));
        seatIn.today = someToday; // never asked for without a week; shown not even then
        QTest::newRow("seat: usage credits alone")
            << seatIn << seatRows(QStringLiteral("Usage credits  $12.34 of $50.00 · 25% {25 normal}"));
        QTest::newRow("seat: no cap, an empty bar")
            << inputs(seat(dollars(std::nullopt, std::nullopt)))
            << seatRows(QStringLiteral("Usage credits  $12.34 used {0 normal}"));
        QTest::newRow("seat: cap reached")
            << inputs(seat(dollars(1234, 100)))
            << seatRows(QStringLiteral("Usage credits  $12.34 of $12.34 · 100% {100 red}"));
        QTest::newRow("seat: just under amber")
            << inputs(seat(dollars(5000, 79.4)))
            << seatRows(QStringLiteral("Usage credits  $12.34 of $50.00 · 79% {79 normal}"));
        QTest::newRow("seat: a cap of nothing, no percent")
            << inputs(seat(dollars(0, std::nullopt)))
            << seatRows(QStringLiteral("Usage credits  $12.34 of $0.00 {0 normal}"));
        UsageWindow weekOnly{52.5, weekReset};
        UsageState noFive = withWeek(weekOnly.utilization, weekOnly.resetsAt, Plan::pro);
        noFive.snapshot->fiveHour.reset();
        MenuInputs noFiveIn = inputs(noFive);
        noFiveIn.iconMode = IconMode::fiveHour;
        QTest::newRow("pro without a five-hour window: no row, no 5-hour choice")
            << noFiveIn << (QStringList{usage[0], usage[2], usage[3]} + commands(icons3, true));

        UsageState weekBinds = withWeek(100, weekReset);
        weekBinds.snapshot->weekBinding = true;
        QTest::newRow("the week binding")
            << inputs(weekBinds)
            << (QStringList{QStringLiteral("Week  100%  · resets Fri 14:00  · limiting {100 red}"), usage[2],
                            usage[3]} +
                commands());

        UsageState limited = withWeek(52.5, weekReset);
        limited.problem = Problem::rateLimited(at(600));
        QTest::newRow("rate limited keeps the numbers")
            << inputs(limited)
            << (QStringList{
                    usage[0], usage[2],
                    QStringLiteral(
                        "slowed down by Anthropic, retrying at 10:10 · numbers from 3m ago (disabled)")} +
                commands());
    }
    void menu()
    {
        QFETCH(MenuInputs, in);
        QFETCH(QStringList, rows);
        const std::vector<MenuRow> composed = composeMenu(in);
        QCOMPARE(describe(composed), rows);
    }

    void menuRowsDoWhatTheySay()
    {
        // The pro plan and a live five-hour window together bring out the optional rows: the tips
        // command and the fourth icon choice, both looked up below.
        UsageState state = withWeek(40, at(86400), Plan::pro);
        state.snapshot->fiveHour = UsageWindow{10, at(3600)};
        MenuInputs in = inputs(state);
        in.today = someToday;
        in.dark = true;
        in.pictureSize = QSizeF(16, 16);
        in.pictureBarHeight = 4;
        const std::vector<MenuRow> rows = composeMenu(in);
        int pictures = 0;
        for (const MenuRow &row : rows) {
            if (row.picture) {
                ++pictures;
                QCOMPARE(row.picture->size, QSizeF(16, 16));
                QCOMPARE(row.picture->barHeight, 4.0);
                QCOMPARE(row.picture->dark, true);
                // Clicking a number refreshes it.
                QCOMPARE(row.action, MenuAction(RefreshNow{}));
            }
        }
        // One picture each for the five-hour window, the week and today. Without this count the
        // checks in the loop would also pass if no row had a picture.
        QCOMPARE(pictures, 3);
        // Looks a row up by its bare title, without the marks describe() adds, and returns a copy.
        // A missing title ends the whole run through qFatal(), which does not return, so no result
        // is needed for that case.
        const auto find = [&](const QString &title) {
            for (const MenuRow &row : rows) {
                if (row.title == title)
                    return row;
            }
            qFatal("no row %s", qPrintable(title));
        };
        QCOMPARE(find(QStringLiteral("Refresh now")).action, MenuAction(RefreshNow{}));
        QCOMPARE(find(QStringLiteral("History…")).action, MenuAction(OpenHistory{}));
        QCOMPARE(find(QStringLiteral("Show daily bar")).action, MenuAction(ToggleDaily{}));
        QCOMPARE(find(QStringLiteral("Tips to stretch Pro…")).action, MenuAction(OpenTips{}));
        QCOMPARE(find(QStringLiteral("Check for updates…")).action, MenuAction(CheckForUpdates{}));
        QCOMPARE(find(QStringLiteral("Launch at login")).action, MenuAction(ToggleLogin{}));
        QCOMPARE(find(QStringLiteral("About Meterline")).action, MenuAction(About{}));
        const MenuRow quit = find(QStringLiteral("Quit"));
        QCOMPARE(quit.action, MenuAction(Quit{}));
        QVERIFY(quit.quitShortcut);
        QCOMPARE(find(QStringLiteral("Updated 3m ago")).action, MenuAction(NoAction{}));

        const MenuRow targets = find(QStringLiteral("Weekly target"));
        QCOMPARE(targets.action, MenuAction(NoAction{}));
        // The three targets the settings accept, in rising order.
        const double targetValues[] = {80, 90, 100};
        // A failed QCOMPARE leaves the function, so the loop below cannot index past the end of a
        // submenu that is too short. The two size checks further down do the same.
        QCOMPARE(targets.submenu.size(), std::size(targetValues));
        for (std::size_t i = 0; i < std::size(targetValues); ++i)
            QCOMPARE(targets.submenu[i].action, MenuAction(SetTarget{targetValues[i]}));
        const MenuRow icons = find(QStringLiteral("Icon shows"));
        const IconMode modes[] = {IconMode::automatic, IconMode::today, IconMode::week, IconMode::fiveHour};
        QCOMPARE(icons.submenu.size(), std::size(modes));
        for (std::size_t i = 0; i < std::size(modes); ++i)
            QCOMPARE(icons.submenu[i].action, MenuAction(SetIconMode{modes[i]}));
        const MenuRow colours = find(QStringLiteral("Icon colours"));
        const IconColors colourChoices[] = {IconColors::automatic, IconColors::forDarkPanel,
                                            IconColors::forLightPanel};
        QCOMPARE(colours.submenu.size(), std::size(colourChoices));
        for (std::size_t i = 0; i < std::size(colourChoices); ++i)
            QCOMPARE(colours.submenu[i].action, MenuAction(SetIconColors{colourChoices[i]}));
    }

    void icon_data()
    {
        QTest::addColumn<UsageState>("state");
        QTest::addColumn<IconMode>("mode");
        QTest::addColumn<bool>("showDaily");
        QTest::addColumn<bool>("hasToday"); // someToday, or none
        QTest::addColumn<QString>("tip");
        QTest::addColumn<int>("fill"); // -1: the no-data picture
        QTest::addColumn<Level>("level");
        QTest::addColumn<int>("mark"); // -1: none

        const UsageState empty{};
        const auto five = [](double util, std::optional<Instant> resetsAt) {
            UsageState s = withWeek(52.5, at(86400));
            s.snapshot->fiveHour = UsageWindow{util, resetsAt};
            return s;
        };
        const auto a = IconMode::automatic;
        const auto n = Level::normal;
        for (const IconMode mode :
             {IconMode::automatic, IconMode::today, IconMode::week, IconMode::fiveHour}) {
            QTest::addRow("empty, %s", qPrintable(rawValue(mode)))
                << empty << mode << true << false << "Meterline" << -1 << n << -1;
        }
        QTest::newRow("automatic, 5h at 70")
            << five(70.0, at(60)) << a << true << true << "5h 70% used" << 70 << Level::amber << -1;
        QTest::newRow("automatic, 5h at 95")
            << five(95.0, at(60)) << a << true << true << "5h 95% used" << 95 << Level::red << -1;
        QTest::newRow("automatic, 5h at 69: today")
            << five(69.0, at(60)) << a << true << true << "today 35% left" << 60 << n << 80;
        QTest::newRow("automatic, 5h at 69, daily off: week")
            << five(69.0, at(60)) << a << false << true << "week 53% used" << 53 << n << -1;
        QTest::newRow("fiveHour at 3")
            << five(3.0, at(60)) << IconMode::fiveHour << true << true << "5h 3% used" << 3 << n << -1;
        QTest::newRow("fiveHour at 0.5 rounds up")
            << five(0.5, std::nullopt) << IconMode::fiveHour << true << true << "5h 1% used" << 1 << n << -1;
        QTest::newRow("fiveHour over a second ago: today")
            << five(99.0, at(-1)) << IconMode::fiveHour << true << true << "today 35% left" << 60 << n << 80;
        QTest::newRow("automatic, hot 5h over: week")
            << five(99.0, at(-1)) << a << false << true << "week 53% used" << 53 << n << -1;
        QTest::newRow("week 52.5") << withWeek(52.5, at(86400)) << IconMode::week << true << true
                                   << "week 53% used" << 53 << n << -1;
        QTest::newRow("week without reset time") << withWeek(80, std::nullopt) << IconMode::week << true
                                                 << false << "week 80% used" << 80 << Level::amber << -1;
        QTest::newRow("week over") << withWeek(52.5, at(-1)) << IconMode::week << true << false << "Meterline"
                                   << -1 << n << -1;
        QTest::newRow("week resetting now is not over")
            << withWeek(52.5, now) << IconMode::week << true << false << "week 53% used" << 53 << n << -1;
        QTest::newRow("today, daily off: week") << withWeek(90, at(86400)) << IconMode::today << false << true
                                                << "week 90% used" << 90 << Level::red << -1;
        QTest::newRow("today without a bar: no data, not the week")
            << withWeek(52.5, std::nullopt) << IconMode::today << true << false << "Meterline" << -1 << n
            << -1;
        QTest::newRow("today") << withWeek(52.5, at(86400)) << IconMode::today << true << true
                               << "today 35% left" << 60 << n << 80;
        // A model's week used up shows in automatic mode before the rule's bar: the
        // binding one, else the fullest; any other mode keeps its own bar.
        const auto models = [&](std::vector<ModelWeek> weeks) {
            UsageState s = five(96.0, at(60));
            s.snapshot->modelWeeks = std::move(weeks);
            return s;
        };
        const ModelWeek quill{QStringLiteral("Quill"), {100, at(86400)}, true};
        const ModelWeek verse{QStringLiteral("Verse"), {130, at(86400)}, false};
        QTest::newRow("automatic, a model week at 100")
            << models({quill}) << a << true << true << "Quill week 100% used" << 100 << Level::red << -1;
        QTest::newRow("automatic, the binding model week before a fuller one")
            << models({verse, quill}) << a << true << true << "Quill week 100% used" << 100 << Level::red
            << -1;
        QTest::newRow("automatic, the fullest when none binds")
            << models({{QStringLiteral("Quill"), {100, at(86400)}}, verse}) << a << true << true
            << "Verse week 130% used" << 130 << Level::red << -1;
        QTest::newRow("automatic, a model week at 99.6 keeps the rule")
            << models({{QStringLiteral("Quill"), {99.6, at(86400)}, true}}) << a << true << true
            << "5h 96% used" << 96 << Level::red << -1;
        QTest::newRow("automatic, a used-up model week that is over keeps the rule")
            << models({{QStringLiteral("Quill"), {100, at(-1)}, true}}) << a << true << true << "5h 96% used"
            << 96 << Level::red << -1;
        QTest::newRow("week mode keeps the week")
            << models({quill}) << IconMode::week << true << true << "week 53% used" << 53 << n << -1;
        UsageState problem = withWeek(52.5, at(86400));
        problem.problem = Problem::offline();
        QTest::newRow("a problem does not change the icon")
            << problem << IconMode::week << true << true << "week 53% used" << 53 << n << -1;
    }
    void iconOfASeat_data()
    {
        QTest::addColumn<UsageState>("state");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<int>("fill");
        QTest::addColumn<Level>("level");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("seat with a cap") << seat(dollars()) << "usage credits $12.34 of $50.00 · 25%" << 25
                                         << Level::normal << "usage credits $12.34 of $50.00 · 25%";
        QTest::newRow("seat without a cap: an empty bar, not no data")
            << seat(dollars(std::nullopt, std::nullopt)) << "usage credits $12.34 used" << 0 << Level::normal
            << "usage credits $12.34 used";
        QTest::newRow("seat past its cap")
            << seat(dollars(1000, 123.4)) << "usage credits $12.34 of $10.00 · 123%" << 123 << Level::red
            << "usage credits $12.34 of $10.00 · 123%";
        // With windows the icon shows them as ever; the tooltip adds the credits.
        UsageState both = withWeek(52.5, at(86400));
        both.snapshot->spend = dollars();
        QTest::newRow("windows and usage credits") << both << "week 53% used" << 53 << Level::normal
                                                   << "week 53% used\nusage credits $12.34 of $50.00 · 25%";
        UsageState older = withWeek(52.5, at(86400));
        older.snapshot->credits = 40;
        QTest::newRow("the older share is not repeated")
            << older << "week 53% used" << 53 << Level::normal << "week 53% used";
    }

    // Whatever bar is chosen, a seat without windows shows its usage credits.
    void iconOfASeat()
    {
        QFETCH(UsageState, state);
        QFETCH(QString, tip);
        QFETCH(int, fill);
        QFETCH(Level, level);
        QFETCH(QString, tooltip);
        for (const IconMode mode :
             {IconMode::automatic, IconMode::today, IconMode::week, IconMode::fiveHour}) {
            const IconModel icon = composeIcon(
                state, now, mode, true, liveFiveHour(state, now), [] { return someToday; }, false,
                formats().locale());
            if (state.snapshot->week && mode != IconMode::week)
                continue; // the rule's bar, tested above
            QCOMPARE(icon.tip, tip);
            QVERIFY(!icon.noData);
            QCOMPARE(icon.picture.fill, std::int64_t(fill));
            QCOMPARE(icon.picture.level, level);
            QCOMPARE(trayTooltip(icon, state, formats().locale()), tooltip);
        }
    }

    // Amounts in the currency's symbol as the user's locale writes money, with the
    // currency's own number of decimals.
    void spendAmounts_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<Spend>("spend");
        QTest::addColumn<QString>("text");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("dollars in the US") << us << dollars() << "$12.34 of $50.00 · 25%";
        QTest::newRow("dollars in Germany")
            << german << dollars() << QStringLiteral("12,34\u00a0$ of 50,00\u00a0$ · 25%");
        QTest::newRow("euros in Germany")
            << german << Spend{QStringLiteral("EUR"), {123456, 2}, std::nullopt, std::nullopt}
            << QStringLiteral("1.234,56\u00a0€ used");
        QTest::newRow("dollars in Canada: not the local dollar")
            << QLocale(QLocale::English, QLocale::Canada) << dollars(std::nullopt, std::nullopt)
            << "USD12.34 used";
        QTest::newRow("yen: no decimals")
            << us << Spend{QStringLiteral("JPY"), {1500, 0}, MoneyAmount{6000, 0}, std::nullopt}
            << "￥1,500 of ￥6,000";
        QTest::newRow("a code no locale knows")
            << us << Spend{QStringLiteral("XQQ"), {5, 1}, std::nullopt, std::nullopt} << "XQQ0.5 used";
        QTest::newRow("percent rounded half away") << us << dollars(5000, 24.5) << "$12.34 of $50.00 · 25%";
    }

    void spendAmounts()
    {
        QFETCH(QLocale, locale);
        QFETCH(Spend, spend);
        QFETCH(QString, text);
        QCOMPARE(spendText(spend, locale), text);
    }

    void icon()
    {
        QFETCH(UsageState, state);
        QFETCH(IconMode, mode);
        QFETCH(bool, showDaily);
        QFETCH(bool, hasToday);
        QFETCH(QString, tip);
        QFETCH(int, fill);
        QFETCH(Level, level);
        QFETCH(int, mark);
        int asked = 0;
        const auto today = [&]() -> std::optional<TodayBar> {
            ++asked;
            return hasToday ? std::optional<TodayBar>(someToday) : std::nullopt;
        };
        for (const bool dark : {false, true}) {
            const IconModel icon = composeIcon(state, now, mode, showDaily, liveFiveHour(state, now), today,
                                               dark, formats().locale());
            QCOMPARE(icon.tip, tip);
            QCOMPARE(icon.noData, fill < 0);
            QCOMPARE(icon.picture.fill, std::int64_t(std::max(fill, 0)));
            QCOMPARE(icon.picture.level, level);
            QCOMPARE(icon.picture.mark, mark < 0 ? std::nullopt : std::optional<std::int64_t>(mark));
            QCOMPARE(icon.picture.size, QSizeF(24, 16));
            QCOMPARE(icon.picture.barHeight, 6.0);
            QCOMPARE(icon.picture.dark, dark);
            // Today's bar (and the readings file behind it) is read only when shown.
            QCOMPARE(asked > 0, icon.bar == IconBar::today);
        }
    }

    void liveFiveHourWindow()
    {
        // Walks through the edges in turn: no snapshot, no window, a reset at this very instant
        // (still live), one a second ago (over), and none at all (live).
        UsageState state = withWeek(10, at(86400));
        QVERIFY(!liveFiveHour(UsageState{}, now));
        QVERIFY(!liveFiveHour(state, now));
        state.snapshot->fiveHour = UsageWindow{30, now};
        QCOMPARE(liveFiveHour(state, now), state.snapshot->fiveHour);
        state.snapshot->fiveHour = UsageWindow{30, at(-1)};
        QVERIFY(!liveFiveHour(state, now));
        state.snapshot->fiveHour = UsageWindow{30, std::nullopt};
        QCOMPARE(liveFiveHour(state, now), state.snapshot->fiveHour);
    }

    void forecastTexts_data()
    {
        QTest::addColumn<Forecast>("forecast");
        QTest::addColumn<QString>("text");
        // Tomorrow 14:00:20 UTC, to the nearest minute.
        QTest::newRow("reaches 100%") << Forecast{Forecast::Kind::reachesFull, at(28 * 3600 + 20), 0}
                                      << "At this pace: 100% by Thu 14:00";
        // 77.5 rounds to 78, halves going away from zero as in the menu. A default Forecast, in
        // the next case, stands for too few readings.
        QTest::newRow("lasts to the reset") << Forecast{Forecast::Kind::lastsToReset, {}, 77.5}
                                            << "At this pace: lasts to the reset (about 78%)";
        QTest::newRow("not enough readings") << Forecast{} << "Not enough readings for a forecast";
    }

    void forecastTexts()
    {
        QFETCH(Forecast, forecast);
        QFETCH(QString, text);
        QCOMPARE(forecastText(forecast, formats()), text);
    }

    void historyShowsTheMenusNumbersAndTheForecast()
    {
        UsageState state = withWeek(23, at(86400), Plan::pro);
        state.snapshot->fiveHour = UsageWindow{10, at(3600)};
        MenuInputs in = inputs(state);
        in.today = someToday;
        in.pictureSize = QSizeF(220, 12);
        in.pictureBarHeight = 10;
        const Calendar utc = Calendar::fixed(QTimeZone::utc());
        // 20% six hours ago, 23% now: half a percent an hour for the 24 hours left.
        const QList<Reading> readings{{at(-6 * 3600), 20}, {now, 23}};

        const HistoryView view = composeHistory(in, readings, utc);
        QStringList menuNumbers;
        for (const MenuRow &row : composeMenu(in)) {
            if (row.separator)
                break;
            menuNumbers << describe(row);
        }
        QCOMPARE(describe(view.bars), menuNumbers);
        QCOMPARE(view.bars.size(), std::size_t(3)); // 5h, Week, Today
        QVERIFY(!view.bars.front().picture->dark);
        QVERIFY(!view.chart.dark);
        QCOMPARE(view.bars.front().picture->size, QSizeF(220, 12));
        QCOMPARE(view.status, QStringLiteral("Updated 3m ago"));
        QCOMPARE(view.forecast, QStringLiteral("At this pace: lasts to the reset (about 35%)"));
        QCOMPARE(view.chart.readings, readings);
        QCOMPARE(view.chart.spanEnd, now);
        QCOMPARE(view.chart.spanStart, now - timing::historySpan);
        QCOMPARE(view.chart.weekResetsAt, std::optional<Instant>(at(86400)));
        QCOMPARE(view.chart.dayStart, std::optional<Instant>(instantFromUnixSeconds(1741132800)));
        QCOMPARE(view.chart.target, 90.0);
        QCOMPARE(view.chart.paceLabel, QStringLiteral("pace to 90%"));
        // The chart's hover tip for a reading.
        QCOMPARE(readingTipText({at(28 * 3600 + 20), 42.5}, formats()), QStringLiteral("Thu 14:00 · 43%"));

        // The window's colours, not the panel's: GNOME's dark top bar above a light
        // window, and a dark window under a light panel.
        for (const bool panelDark : {true, false}) {
            MenuInputs other = in;
            other.dark = panelDark;
            other.windowDark = !panelDark;
            const HistoryView window = composeHistory(other, readings, utc);
            QCOMPARE(window.chart.dark, !panelDark);
            for (const MenuRow &row : window.bars)
                QCOMPARE(row.picture->dark, !panelDark);
            QCOMPARE(composeMenu(other).front().picture->dark, panelDark);
        }

        // Without numbers: no bars, no pace, and no forecast to give.
        const HistoryView empty = composeHistory(inputs(UsageState{}), readings, utc);
        QVERIFY(empty.bars.empty());
        QVERIFY(!empty.chart.weekResetsAt);
        QCOMPARE(empty.forecast, QStringLiteral("Not enough readings for a forecast"));
        QCOMPARE(forecastFor(withWeek(23, at(-1)), readings, now, utc), std::nullopt);
    }

    // Several accounts: a section each under its name, the rest once, the accounts among
    // "Icon shows" and in their own submenu. One account: the menu as it has always been,
    // with the "Accounts" submenu after "Notifications" to add a second.
    void accountsMenu()
    {
        AccountSection personal{QStringLiteral("me@example.com"),
                                QDir::homePath() + QStringLiteral("/.claude"), true,
                                inputs(withWeek(40, at(86400)))};
        QStringList single = describe(composeMenu(personal.menu));
        single.insert(single.indexOf(QRegularExpression(QStringLiteral("^Notifications > .*"))) + 1,
                      QStringLiteral("Accounts > me@example.com  · ~/.claude (disabled) | --- | "
                                     "Add Claude Code folder…"));
        QCOMPARE(describe(composeAccountsMenu({personal}, QString(), true)), single);

        AccountSection work{QStringLiteral("work@example.com"), QStringLiteral("/srv/claude-work"), false,
                            inputs(UsageState{std::nullopt, std::nullopt, Problem::noLogin(), Plan::other})};
        const QStringList rows = describe(composeAccountsMenu({personal, work}, work.folder, true));
        const QStringList top = rows.mid(0, 12);
        QCOMPARE(top, (QStringList{
                          QStringLiteral("me@example.com (disabled)"),
                          QStringLiteral("Week  40%  · resets Thu 10:00 {40 normal}"),
                          QStringLiteral("---"),
                          QStringLiteral("Updated 3m ago (disabled)"),
                          QStringLiteral("History…"),
                          QStringLiteral("---"),
                          QStringLiteral("work@example.com (disabled)"),
                          QStringLiteral("Sign in to Claude Code on this computer (disabled)"),
                          QStringLiteral("History…"),
                          QStringLiteral("---"),
                          QStringLiteral("Refresh now"),
                          QStringLiteral("---"),
                      }));
        // Each account's history by its folder.
        const std::vector<MenuRow> menu = composeAccountsMenu({personal, work}, QString(), true);
        QCOMPARE(menu[4].action, MenuAction(OpenHistory{personal.folder}));
        QCOMPARE(menu[8].action, MenuAction(OpenHistory{work.folder}));
        QVERIFY2(rows.contains(QStringLiteral("Icon shows > Automatic [x] | Today [ ] | Week [ ] | --- | "
                                              "Account closest to its limit [ ] | me@example.com [ ] | "
                                              "work@example.com [x]")),
                 qPrintable(rows.join(u'\n')));
        const QString accounts =
            QStringLiteral("Accounts > me@example.com  · ~/.claude (disabled) | "
                           "work@example.com  · /srv/claude-work  · Sign in to Claude Code on this computer "
                           "(disabled) | --- | Add Claude Code folder… | Remove work@example.com");
        QCOMPARE(rows.indexOf(accounts),
                 rows.indexOf(QRegularExpression(QStringLiteral("^Notifications > .*"))) + 1);
        // Full: nothing more can be added; not pinned: the closest account is checked.
        const QStringList full = describe(composeAccountsMenu({personal, work}, QString(), false));
        QVERIFY(full.filter(QStringLiteral("Add Claude Code folder… (disabled)")).size() == 1);
        QVERIFY(full.filter(QStringLiteral("Account closest to its limit [x] | me@example.com [ ] | "
                                           "work@example.com [ ]"))
                    .size() == 1);
    }

    void iconAccount_data()
    {
        QTest::addColumn<QList<int>>("fills"); // -1: no numbers
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<int>("expected");
        QTest::newRow("the highest") << QList<int>{40, 85, 60} << QString() << 1;
        QTest::newRow("a tie: the first") << QList<int>{85, 85} << QString() << 0;
        QTest::newRow("without numbers counts least") << QList<int>{-1, 5} << QString() << 1;
        QTest::newRow("none has numbers") << QList<int>{-1, -1} << QString() << 0;
        QTest::newRow("pinned") << QList<int>{40, 85, 60} << QStringLiteral("/f2") << 2;
        QTest::newRow("pinned, no longer listed") << QList<int>{40, 85} << QStringLiteral("/gone") << 1;
    }
    void iconAccount()
    {
        QFETCH(QList<int>, fills);
        QFETCH(QString, pinned);
        QFETCH(int, expected);
        QStringList folders;
        std::vector<IconModel> icons;
        for (const int fill : fills) {
            folders << QStringLiteral("/f%1").arg(folders.size());
            IconModel icon;
            icon.noData = fill < 0;
            icon.picture.fill = std::max(fill, 0);
            icons.push_back(icon);
        }
        QCOMPARE(int(meterline::iconAccount(folders, icons, pinned)), expected);
    }
};

// These tests only compose values and draw nothing, so a main function without a GUI application
// is enough. The moc output is included after it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestComposition)
#include "tst_Composition.moc"
