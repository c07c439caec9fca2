#include "Composition.h"

#include "MoneyText.h"
#include "NotificationTexts.h"
#include "Settings.h"
#include "TimeText.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cmath>

namespace meterline {

namespace {

QString whole(std::int64_t n)
{
    return QString::number(n);
}

BarPicture plainPicture(double util, QSizeF size, double barHeight, bool dark)
{
    // Fill and level come from the same use, but the level sees it unrounded: at 99.6 the bar
    // fills to 100 while weeklyLevel is asked about 99.6.
    return {roundHalfAway(util), weeklyLevel(util), std::nullopt, size, barHeight, dark};
}

BarPicture emptyPicture(QSizeF size, double barHeight, bool dark)
{
    return {0, Level::normal, std::nullopt, size, barHeight, dark};
}

// The usage credits' bar: the share of the cap used, empty without one.
BarPicture spendPicture(const Spend &spend, QSizeF size, double barHeight, bool dark)
{
    if (!spend.percent)
        return emptyPicture(size, barHeight, dark);
    return {roundHalfAway(*spend.percent), spendLevel(*spend.percent), std::nullopt, size, barHeight, dark};
}

QString spendTip(const Spend &spend, const QLocale &locale)
{
    return QCoreApplication::translate("Tooltip", "usage credits %1", "the amounts")
        .arg(spendText(spend, locale));
}

MenuRow usageRow(QString title, BarPicture picture)
{
    MenuRow row;
    row.title = std::move(title);
    // Makes a click on any bar row a refresh.
    row.action = RefreshNow{};
    row.picture = picture;
    return row;
}

MenuRow actionRow(QString title, MenuAction action)
{
    MenuRow row;
    row.title = std::move(title);
    row.action = std::move(action);
    return row;
}

MenuRow separator()
{
    MenuRow row;
    row.separator = true;
    return row;
}

// The row of the limit that binds the account now says so, after the reset part.
QString markedLimiting(const QString &title, bool binding)
{
    return binding ? QCoreApplication::translate("Menu", "%1  · limiting", "a row: the limit that binds now")
                         .arg(title)
                   : title;
}

// "5h  42%  · resets in 2h 7m": minutes to the reset rounded to the minute, never
// below zero.
MenuRow fiveHourRow(const UsageWindow &five, const MenuInputs &in)
{
    // The binding flag sits in the snapshot, not in the window, so it is read from there even
    // though the window comes in separately.
    const bool binding = in.state.snapshot && in.state.snapshot->fiveHourBinding;
    const QString used = whole(roundHalfAway(five.utilization));
    QString title = QCoreApplication::translate("Menu", "5h  %1%").arg(used);
    if (five.resetsAt)
        title = QCoreApplication::translate("Menu", "5h  %1%  · resets in %2")
                    .arg(used, untilText(*five.resetsAt, in.now));
    return usageRow(markedLimiting(title, binding),
                    plainPicture(five.utilization, in.pictureSize, in.pictureBarHeight, in.dark));
}

} // namespace

QString untilText(Instant resetsAt, Instant now)
{
    // Only the reset is rounded; the remaining time is then truncated. A reset at 15:00:00 seen at
    // 14:58:30 is 90 s away, which gives 1 minute and "0h 1m". A reset in the past is held at "0h
    // 0m".
    const double seconds = unixSeconds(roundedToMinute(resetsAt)) - unixSeconds(now);
    const auto minutes = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(seconds / 60)));
    return QCoreApplication::translate("Menu", "%1h %2m").arg(whole(minutes / 60), whole(minutes % 60));
}

// Drops a window that is over, so that the rest of the code can test for presence alone and need
// not compare times again.
std::optional<UsageWindow> liveFiveHour(const UsageState &state, Instant now)
{
    if (!state.snapshot || !state.snapshot->fiveHour)
        return std::nullopt;
    if (isPast(*state.snapshot->fiveHour, now))
        return std::nullopt;
    return state.snapshot->fiveHour;
}

QString spendText(const Spend &spend, const QLocale &locale)
{
    const QString used = moneyText(spend.used, spend.currency, locale);
    if (!spend.limit)
        return QCoreApplication::translate("Menu", "%1 used", "usage credits without a cap").arg(used);
    const QString limit = moneyText(*spend.limit, spend.currency, locale);
    if (!spend.percent)
        return QCoreApplication::translate("Menu", "%1 of %2", "usage credits: used, cap").arg(used, limit);
    return QCoreApplication::translate("Menu", "%1 of %2 · %3%", "usage credits: used, cap, percent")
        .arg(used, limit, whole(roundHalfAway(*spend.percent)));
}

QString trayTooltip(const IconModel &icon, const UsageState &state, const QLocale &locale)
{
    if (!state.snapshot || !state.snapshot->spend || icon.bar == IconBar::spend)
        return icon.tip;
    return icon.tip + u'\n' + spendTip(*state.snapshot->spend, locale);
}

IconModel composeIcon(const UsageState &state, Instant now, IconMode mode, bool showDaily,
                      const std::optional<UsageWindow> &five,
                      const std::function<std::optional<TodayBar>()> &today, bool dark, const QLocale &locale)
{
    const QSizeF size = statusIconSize;
    const double barHeight = statusIconBarHeight;
    const IconBar bar = iconBar(mode, showDaily, five.has_value(),
                                five ? std::optional<double>(five->utilization) : std::nullopt);
    IconModel noData{emptyPicture(size, barHeight, dark), QStringLiteral("Meterline"), bar, true};
    // A seat without windows has its usage credits to show, and nothing else.
    if (state.snapshot && !state.snapshot->week && !five && state.snapshot->spend)
        return {spendPicture(*state.snapshot->spend, size, barHeight, dark),
                spendTip(*state.snapshot->spend, locale), IconBar::spend, false};
    // A model's week used up blocks that model whatever the other bars say: the
    // automatic icon shows it, the binding one first, else the fullest.
    if (mode == IconMode::automatic && state.snapshot) {
        const ModelWeek *full = nullptr;
        for (const ModelWeek &scoped : state.snapshot->modelWeeks) {
            if (isPast(scoped.window, now) || !(scoped.window.utilization >= 100))
                continue;
            if (!full || (scoped.binding && !full->binding) ||
                (scoped.binding == full->binding && scoped.window.utilization > full->window.utilization))
                full = &scoped;
        }
        if (full)
            return {plainPicture(full->window.utilization, size, barHeight, dark),
                    QCoreApplication::translate("Tooltip", "%1 week %2% used", "model name, percent")
                        .arg(full->name, whole(roundHalfAway(full->window.utilization))),
                    IconBar::modelWeek, false};
    }
    switch (bar) {
    case IconBar::fiveHour:
        return {plainPicture(five->utilization, size, barHeight, dark),
                QCoreApplication::translate("Tooltip", "5h %1% used")
                    .arg(whole(roundHalfAway(five->utilization))),
                bar, false};
    case IconBar::today: {
        const std::optional<TodayBar> t = today ? today() : std::nullopt;
        if (!t)
            return noData; // never the week instead: the daily bar was asked for
        return {{t->fill, t->level, t->mark, size, barHeight, dark},
                QCoreApplication::translate("Tooltip", "today %1% left").arg(whole(t->left)),
                bar,
                false};
    }
    case IconBar::modelWeek: // never chosen by the rule
    case IconBar::spend:
    case IconBar::week:
        if (!state.snapshot || !state.snapshot->week || isPast(*state.snapshot->week, now))
            return noData;
        return {plainPicture(state.snapshot->week->utilization, size, barHeight, dark),
                QCoreApplication::translate("Tooltip", "week %1% used")
                    .arg(whole(roundHalfAway(state.snapshot->week->utilization))),
                bar, false};
    }
    return noData;
}

namespace {
// Declared ahead because statusText calls it before its definition further down; the signatures
// must stay the same, or this would declare a separate overload.
QString problemText(const UsageState &state, Instant now, const DateFormats &formats,
                    const QString &thisComputer);
}

QString statusText(const UsageState &state, Instant now, const DateFormats &formats,
                   const QString &thisComputer)
{
    QString text = problemText(state, now, formats, thisComputer);
    if (state.unsharedFolder.isEmpty())
        return text;
    return QCoreApplication::translate("Status", "%1 · cannot write to %2",
                                       "the status line, then the state folder that cannot be used")
        .arg(text, state.unsharedFolder);
}

namespace {
// A path under the home folder as people write it: "~/.claude/.credentials.json".
QString homeAbbreviated(const QString &path)
{
    const QString home = QDir::homePath();
    if (home.size() > 1 && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

QString problemText(const UsageState &state, Instant now, const DateFormats &formats,
                    const QString &thisComputer)
{
    if (!state.problem) {
        if (!state.fetchedAt)
            return QCoreApplication::translate("Status", "Not updated yet");
        if (state.source == NumbersSource::claudeCode)
            return QCoreApplication::translate("Status", "Updated %1 ago from Claude Code")
                .arg(ageText(*state.fetchedAt, now));
        return QCoreApplication::translate("Status", "Updated %1 ago").arg(ageText(*state.fetchedAt, now));
    }
    QString text;
    switch (state.problem->kind()) {
    case Problem::Kind::rateLimited:
        text = QCoreApplication::translate("Status", "slowed down by Anthropic, retrying at %1")
                   .arg(formats.timeText(state.problem->until()));
        break;
    case Problem::Kind::noLogin:
        if (const QString &file = state.problem->unreadableFile(); !file.isEmpty()) {
            text = QCoreApplication::translate("Status", "cannot read %1", "the login file")
                       .arg(homeAbbreviated(file));
            break;
        }
        [[fallthrough]];
    case Problem::Kind::unauthorized:
        text = QCoreApplication::translate("Status", "Sign in to Claude Code on %1").arg(thisComputer);
        break;
    case Problem::Kind::loginExpired:
        text = QCoreApplication::translate("Status", "waiting for Claude Code to refresh login");
        break;
    case Problem::Kind::badShape:
        text = QCoreApplication::translate("Status", "usage unavailable — Anthropic changed something");
        break;
    case Problem::Kind::offline:
        text = QCoreApplication::translate("Status", "offline");
        break;
    }
    if (!state.fetchedAt)
        return text;
    // The last good numbers stay on show: say how old they are, and where they came from
    // when that is not the provider.
    if (state.source == NumbersSource::claudeCode)
        return QCoreApplication::translate("Status", "%1 · numbers from Claude Code %2 ago")
            .arg(text, ageText(*state.fetchedAt, now));
    return QCoreApplication::translate("Status", "%1 · numbers from %2 ago")
        .arg(text, ageText(*state.fetchedAt, now));
}
} // namespace

namespace {
// A row of what Claude Code's status line lacks (a model's week, the usage credits) says
// how old it is when that differs from the rest's age: "Sonnet  34%  · 25m ago".
QString withOwnAge(const QString &title, const MenuInputs &in)
{
    const std::optional<Instant> &at = in.state.providerFetchedAt;
    if (!at || !in.state.fetchedAt || *in.state.fetchedAt - *at < Seconds(60))
        return title;
    return QCoreApplication::translate("Menu", "%1  · %2 ago", "a row, then how old its numbers are")
        .arg(title, ageText(*at, in.now));
}

// "Sonnet  34%  · resets Sat 12:17", in the Week row's form. The reset is left out when
// it is the week's own (within a minute), as it usually is.
MenuRow modelWeekRow(const ModelWeek &scoped, const UsageWindow &week, const MenuInputs &in)
{
    const UsageWindow &window = scoped.window;
    const QString used = whole(roundHalfAway(window.utilization));
    const bool ownReset =
        window.resetsAt &&
        (!week.resetsAt || std::abs(unixSeconds(*window.resetsAt) - unixSeconds(*week.resetsAt)) >= 60);
    const QString title =
        ownReset
            ? QCoreApplication::translate("Menu", "%1  %2%  · resets %3", "model name, percent, reset")
                  .arg(scoped.name, used, in.formats->dayText(roundedToMinute(*window.resetsAt)))
            : QCoreApplication::translate("Menu", "%1  %2%", "model name, percent").arg(scoped.name, used);
    return usageRow(withOwnAge(markedLimiting(title, scoped.binding), in),
                    plainPicture(window.utilization, in.pictureSize, in.pictureBarHeight, in.dark));
}
} // namespace

std::vector<MenuRow> composeMenu(const MenuInputs &in)
{
    Q_ASSERT(in.formats);
    std::vector<MenuRow> rows;
    const std::optional<UsageWindow> week = in.state.snapshot ? in.state.snapshot->week : std::nullopt;
    const bool pro = in.state.plan == Plan::pro;
    const QSizeF size = in.pictureSize;
    const double barHeight = in.pictureBarHeight;

    if (pro && in.five)
        rows.push_back(fiveHourRow(*in.five, in));
    if (week && isPast(*week, in.now)) {
        // The numbers are from a week that is over.
        rows.push_back(
            usageRow(QCoreApplication::translate("Menu", "Week  —"), emptyPicture(size, barHeight, in.dark)));
        if (in.showDaily)
            rows.push_back(usageRow(QCoreApplication::translate("Menu", "Today  —"),
                                    emptyPicture(size, barHeight, in.dark)));
    }
    if (week && !isPast(*week, in.now)) {
        const QString used = whole(roundHalfAway(week->utilization));
        const QString title = week->resetsAt
                                  ? QCoreApplication::translate("Menu", "Week  %1%  · resets %2")
                                        .arg(used, in.formats->dayText(roundedToMinute(*week->resetsAt)))
                                  : QCoreApplication::translate("Menu", "Week  %1%").arg(used);
        rows.push_back(usageRow(markedLimiting(title, in.state.snapshot->weekBinding),
                                plainPicture(week->utilization, size, barHeight, in.dark)));
        for (const ModelWeek &scoped : in.state.snapshot->modelWeeks) {
            if (!isPast(scoped.window, in.now))
                rows.push_back(modelWeekRow(scoped, *week, in));
        }
    }
    if (in.state.snapshot && in.state.snapshot->spend) {
        const Spend &spend = *in.state.snapshot->spend;
        rows.push_back(
            usageRow(withOwnAge(QCoreApplication::translate("Menu", "Usage credits  %1", "the amounts")
                                    .arg(spendText(spend, in.formats->locale())),
                                in),
                     spendPicture(spend, size, barHeight, in.dark)));
    } else if (in.state.snapshot && in.state.snapshot->credits) {
        const double credits = *in.state.snapshot->credits;
        rows.push_back(usageRow(
            withOwnAge(
                QCoreApplication::translate("Menu", "Usage credits  %1%").arg(whole(roundHalfAway(credits))),
                in),
            plainPicture(credits, size, barHeight, in.dark)));
    }
    if (in.showDaily && in.today && week) {
        rows.push_back(
            usageRow(QCoreApplication::translate("Menu", "Today  %1% left").arg(whole(in.today->left)),
                     {in.today->fill, in.today->level, in.today->mark, size, barHeight, in.dark}));
    }
    if (!pro && in.five)
        rows.push_back(fiveHourRow(*in.five, in));
    if (in.state.snapshot)
        rows.push_back(separator());

    MenuRow status;
    status.title = statusText(in.state, in.now, *in.formats, in.thisComputer);
    status.enabled = false;
    rows.push_back(status);
    rows.push_back(actionRow(QCoreApplication::translate("Menu", "Refresh now"), RefreshNow{}));
    rows.push_back(actionRow(QCoreApplication::translate("Menu", "History…"), OpenHistory{}));
    rows.push_back(separator());

    MenuRow targets;
    targets.title = QCoreApplication::translate("Menu", "Weekly target");
    for (const double target : Settings::allowedTargets) {
        MenuRow row = actionRow(QCoreApplication::translate("Menu", "%1%", "a weekly target")
                                    .arg(whole(static_cast<std::int64_t>(target))),
                                SetTarget{target});
        row.checkable = true;
        row.checked = target == in.weeklyTarget;
        targets.submenu.push_back(row);
    }
    rows.push_back(targets);

    MenuRow icons;
    icons.title = QCoreApplication::translate("Menu", "Icon shows");
    // "5-hour" is offered only while that window runs; a stored choice of it then
    // shows as "Automatic", which is what the icon does.
    const IconMode selected =
        in.iconMode == IconMode::fiveHour && !in.five ? IconMode::automatic : in.iconMode;
    const std::pair<IconMode, QString> modes[] = {
        {IconMode::automatic, QCoreApplication::translate("Menu", "Automatic", "the icon shows")},
        {IconMode::today, QCoreApplication::translate("Menu", "Today", "the icon shows")},
        {IconMode::week, QCoreApplication::translate("Menu", "Week", "the icon shows")},
        {IconMode::fiveHour, QCoreApplication::translate("Menu", "5-hour", "the icon shows")}};
    for (const auto &[mode, title] : modes) {
        if (mode == IconMode::fiveHour && !in.five)
            continue;
        MenuRow row = actionRow(title, SetIconMode{mode});
        row.checkable = true;
        row.checked = mode == selected;
        icons.submenu.push_back(row);
    }
    rows.push_back(icons);

    MenuRow colors;
    colors.title = QCoreApplication::translate("Menu", "Icon colours");
    const std::pair<IconColors, QString> choices[] = {
        {IconColors::automatic, QCoreApplication::translate("Menu", "Automatic", "icon colours")},
        {IconColors::forDarkPanel, QCoreApplication::translate("Menu", "For a dark panel")},
        {IconColors::forLightPanel, QCoreApplication::translate("Menu", "For a light panel")}};
    for (const auto &[choice, title] : choices) {
        MenuRow row = actionRow(title, SetIconColors{choice});
        row.checkable = true;
        row.checked = choice == in.iconColors;
        colors.submenu.push_back(row);
    }
    rows.push_back(colors);

    MenuRow daily = actionRow(QCoreApplication::translate("Menu", "Show daily bar"), ToggleDaily{});
    daily.checkable = true;
    daily.checked = in.showDaily;
    rows.push_back(daily);

    MenuRow notifications;
    notifications.title = notificationsMenuTitle();
    for (const NotificationKind kind : allNotificationKinds) {
        MenuRow row = actionRow(notificationSwitchTitle(kind), ToggleNotification{kind});
        row.checkable = true;
        row.checked = in.notifications.isOn(kind);
        notifications.submenu.push_back(row);
    }
    rows.push_back(notifications);
    if (pro)
        rows.push_back(actionRow(QCoreApplication::translate("Menu", "Tips to stretch Pro…"), OpenTips{}));
    if (in.offerUpdates)
        rows.push_back(
            actionRow(QCoreApplication::translate("Menu", "Check for updates…"), CheckForUpdates{}));
    MenuRow login = actionRow(in.login == LoginItemStatus::requiresApproval
                                  ? QCoreApplication::translate("Menu", "Launch at login (needs approval)")
                                  : QCoreApplication::translate("Menu", "Launch at login"),
                              ToggleLogin{});
    login.checkable = true;
    login.checked = in.login == LoginItemStatus::enabled;
    rows.push_back(login);
    rows.push_back(actionRow(QCoreApplication::translate("Menu", "About Meterline"), About{}));
    MenuRow quit = actionRow(QCoreApplication::translate("Menu", "Quit"), Quit{});
    quit.quitShortcut = true;
    rows.push_back(quit);
    return rows;
}

QString namedTip(const QString &name, const QString &tip)
{
    return QCoreApplication::translate("Tooltip", "%1: %2", "an account's name, its tooltip").arg(name, tip);
}

QString namedNotificationTitle(const QString &name, const QString &title)
{
    return QCoreApplication::translate("Notification", "%1: %2", "an account's name, the warning's title")
        .arg(name, title);
}

std::size_t iconAccount(const QStringList &folders, const std::vector<IconModel> &icons,
                        const QString &pinnedFolder)
{
    Q_ASSERT(std::size_t(folders.size()) == icons.size());
    if (!pinnedFolder.isEmpty()) {
        if (const qsizetype pinned = folders.indexOf(pinnedFolder); pinned >= 0)
            return std::size_t(pinned);
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < icons.size(); ++i) {
        if (icons[i].noData)
            continue;
        if (icons[best].noData || icons[i].picture.fill > icons[best].picture.fill)
            best = i;
    }
    return best;
}

MenuRow accountsMenuRow(const std::vector<AccountSection> &accounts, bool canAdd)
{
    MenuRow menu;
    menu.title = QCoreApplication::translate("Menu", "Accounts");
    for (const AccountSection &account : accounts) {
        MenuRow row;
        row.title = QCoreApplication::translate("Menu", "%1  · %2", "an account's name, its folder")
                        .arg(account.name, homeAbbreviated(account.folder));
        // A folder without a login says so here too, where it was added.
        const std::optional<Problem> &problem = account.menu.state.problem;
        if (problem && problem->kind() == Problem::Kind::noLogin)
            row.title = QCoreApplication::translate("Menu", "%1  · %2", "an account, its problem")
                            .arg(row.title, statusText(account.menu.state, account.menu.now,
                                                       *account.menu.formats, account.menu.thisComputer));
        row.enabled = false;
        menu.submenu.push_back(row);
    }
    menu.submenu.push_back(separator());
    MenuRow add =
        actionRow(QCoreApplication::translate("Menu", "Add Claude Code folder…"), AddAccountFolder{});
    add.enabled = canAdd;
    menu.submenu.push_back(add);
    for (const AccountSection &account : accounts) {
        if (!account.isDefault)
            menu.submenu.push_back(actionRow(
                QCoreApplication::translate("Menu", "Remove %1", "an account's name").arg(account.name),
                RemoveAccountFolder{account.folder}));
    }
    return menu;
}

std::vector<MenuRow> composeAccountsMenu(const std::vector<AccountSection> &accounts,
                                         const QString &pinnedFolder, bool canAdd)
{
    Q_ASSERT(!accounts.empty());
    std::vector<MenuRow> first = composeMenu(accounts.front().menu);
    if (accounts.size() == 1) {
        // The rows as they have always been, and the way to a second account.
        const auto notifications = std::find_if(first.begin(), first.end(), [](const MenuRow &row) {
            return row.title == notificationsMenuTitle();
        });
        first.insert(notifications == first.end() ? first.end() : notifications + 1,
                     accountsMenuRow(accounts, canAdd));
        return first;
    }
    // An account's own rows: its numbers down to its status line, the first row that
    // cannot be chosen.
    const auto statusRow = [](const std::vector<MenuRow> &rows) {
        return std::find_if(rows.begin(), rows.end(), [](const MenuRow &row) {
            return !row.separator && !row.enabled && !row.picture;
        });
    };
    std::vector<MenuRow> rows;
    for (const AccountSection &account : accounts) {
        const std::vector<MenuRow> own = &account == &accounts.front() ? first : composeMenu(account.menu);
        MenuRow heading;
        heading.title = account.name;
        heading.enabled = false;
        rows.push_back(heading);
        const auto status = statusRow(own);
        rows.insert(rows.end(), own.begin(), status == own.end() ? own.end() : status + 1);
        for (const MenuRow &row : own) {
            if (std::holds_alternative<OpenHistory>(row.action)) {
                MenuRow history = row;
                history.action = OpenHistory{account.folder};
                rows.push_back(history);
            }
        }
        rows.push_back(separator());
    }
    // Then what is not an account's: the first account's rows after its status line.
    const auto rest = statusRow(first);
    if (rest == first.end())
        return rows;
    for (auto row = rest + 1; row != first.end(); ++row) {
        if (std::holds_alternative<OpenHistory>(row->action))
            continue; // each account's is in its section
        rows.push_back(*row);
        if (row->title == QCoreApplication::translate("Menu", "Icon shows")) {
            MenuRow &icons = rows.back();
            icons.submenu.push_back(separator());
            MenuRow closest =
                actionRow(QCoreApplication::translate("Menu", "Account closest to its limit"), PinAccount{});
            closest.checkable = true;
            icons.submenu.push_back(closest);
            bool pinned = false;
            for (const AccountSection &account : accounts) {
                MenuRow one = actionRow(account.name, PinAccount{account.folder});
                one.checkable = true;
                one.checked = account.folder == pinnedFolder;
                pinned = pinned || one.checked;
                icons.submenu.push_back(one);
            }
            icons.submenu[icons.submenu.size() - accounts.size() - 1].checked = !pinned;
        } else if (row->title == notificationsMenuTitle()) {
            rows.push_back(accountsMenuRow(accounts, canAdd));
        }
    }
    return rows;
}

QString shortLine(const MenuInputs &in)
{
    QStringList parts;
    if (in.five)
        parts
            << QCoreApplication::translate("Line", "5h %1%").arg(whole(roundHalfAway(in.five->utilization)));
    const std::optional<UsageWindow> week = in.state.snapshot ? in.state.snapshot->week : std::nullopt;
    if (week && !isPast(*week, in.now))
        parts << QCoreApplication::translate("Line", "week %1%").arg(whole(roundHalfAway(week->utilization)));
    if (in.showDaily && in.today)
        parts << QCoreApplication::translate("Line", "today %1% left").arg(whole(in.today->left));
    return parts.join(QCoreApplication::translate("Line", " · ", "between the parts of the short line"));
}

std::optional<Forecast> forecastFor(const UsageState &state, const QList<Reading> &readings, Instant now,
                                    const Calendar &calendar)
{
    if (!state.snapshot || !state.snapshot->week || !state.snapshot->week->resetsAt ||
        *state.snapshot->week->resetsAt < now)
        return std::nullopt;
    return forecast(readings, *state.snapshot->week->resetsAt, now, calendar);
}

// notEnough leaves the switch and shares the closing return with any value outside the listed
// kinds.
QString forecastText(const Forecast &forecast, const DateFormats &formats)
{
    switch (forecast.kind) {
    case Forecast::Kind::reachesFull:
        // Rounded to the minute first because DateFormats cuts seconds off: 10:14:59.9 would
        // otherwise read 10:14.
        return QCoreApplication::translate("History", "At this pace: 100% by %1")
            .arg(formats.dayText(roundedToMinute(forecast.at)));
    case Forecast::Kind::lastsToReset:
        return QCoreApplication::translate("History", "At this pace: lasts to the reset (about %1%)")
            .arg(whole(roundHalfAway(forecast.atReset)));
    case Forecast::Kind::notEnough:
        break;
    }
    return QCoreApplication::translate("History", "Not enough readings for a forecast");
}

} // namespace meterline
