/*
 * Turns a usage state, an instant and the user's settings into plain descriptions of what to show:
 * one icon with a short text, a status sentence and an ordered list of menu rows. Nothing is drawn
 * or carried out here: pictures are sets of parameters and rows just name a command. The functions
 * keep no state and take the instant as an argument, so icon and menu agree when both get the same
 * one. The five-hour window comes to composeIcon and composeMenu as liveFiveHour returns it; the
 * daily bar comes as a value for the menu and through a callback for the icon.
 */
#include "Composition.h"

#include "Settings.h"
#include "TimeText.h"

#include <cmath>

namespace meterline {

namespace {

QString whole(std::int64_t n)
{
    return QString::number(n);
}

BarPicture plainPicture(double util, QSizeF size, double barHeight, bool dark)
{
    // The fill is rounded but the level is judged on the unrounded use, so 89.6 fills 90 while
    // weeklyLevel still sees 89.6. The empty third field means no mark on the bar.
    return {roundHalfAway(util), weeklyLevel(util), std::nullopt, size, barHeight, dark};
}

BarPicture emptyPicture(QSizeF size, double barHeight, bool dark)
{
    return {0, Level::normal, std::nullopt, size, barHeight, dark};
}

MenuRow usageRow(QString title, BarPicture picture)
{
    MenuRow row;
    row.title = std::move(title);
    // Choosing a usage row does the same as "Refresh now".
    row.command = Command::refreshNow;
    row.picture = picture;
    return row;
}

MenuRow commandRow(QString title, Command command)
{
    MenuRow row;
    row.title = std::move(title);
    row.command = command;
    return row;
}

MenuRow separator()
{
    MenuRow row;
    row.separator = true;
    return row;
}

// "5h  42%  · resets in 2h 7m": minutes to the reset rounded to the minute, never
// below zero.
MenuRow fiveHourRow(const UsageWindow &five, const MenuInputs &in)
{
    QString title = QStringLiteral("5h  ") + whole(roundHalfAway(five.utilization)) + u'%';
    // A window without a reset time keeps the bare percentage as its title.
    if (five.resetsAt)
        title += QStringLiteral("  · resets in ") + resetsInText(*five.resetsAt, in.now);
    return usageRow(title, plainPicture(five.utilization, in.pictureSize, in.pictureBarHeight, in.dark));
}

} // namespace

QString resetsInText(Instant resetsAt, Instant now)
{
    // The reset is rounded to the minute but now is not, and the difference is then cut down to
    // whole minutes. With a reset at 12:00:00 and now at 9:52:30 that is 7650 s, or 127.5 minutes,
    // so 127 and "2h 7m". The max turns a reset already behind us into "0h 0m".
    const double seconds = unixSeconds(roundedToMinute(resetsAt)) - unixSeconds(now);
    const auto minutes = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(seconds / 60)));
    // Hours are not folded into days: 1500 minutes reads "25h 0m".
    return whole(minutes / 60) + QStringLiteral("h ") + whole(minutes % 60) + u'm';
}

// An empty result covers no snapshot, no five-hour window in it, and a window that is over, so
// callers can take a present value as a running window.
std::optional<UsageWindow> liveFiveHour(const UsageState &state, Instant now)
{
    if (!state.snapshot || !state.snapshot->fiveHour)
        return std::nullopt;
    if (isPast(*state.snapshot->fiveHour, now))
        return std::nullopt;
    return state.snapshot->fiveHour;
}

std::optional<TodayBar> todayFor(const UsageState &state, const ReadingStore &store, Instant now,
                                 double target, const Calendar &calendar)
{
    // The day's bounds are counted from the weekly reset, so without one there is no daily bar.
    if (!state.snapshot || !state.snapshot->week.resetsAt)
        return std::nullopt;
    const UsageWindow &week = state.snapshot->week;
    const Instant resetsAt = *week.resetsAt;
    // The comparison is strict: a reset exactly at now still gets a bar.
    if (resetsAt < now)
        return std::nullopt;
    // A week back by the calendar's days, keeping the local clock time across DST.
    const Instant weekStart = calendar.addingDays(-7, resetsAt);
    const Instant start = dayStart(resetsAt, now, calendar);
    // The last argument is true when the current day began together with the week. That is an
    // exact comparison of two instants, so dayStart and addingDays must work from the same
    // calendar and the same unrounded reset.
    const double used = usedToday(store.all(), start, now, week.utilization, weekStart, start == weekStart);
    return todayBar(week.utilization, resetsAt, used, now, target, calendar);
}

// The daily bar comes as a function so that its cost, a walk through the stored readings in
// todayFor, is paid just when iconBar picks that bar.
IconModel composeIcon(const UsageState &state, Instant now, IconMode mode, bool showDaily,
                      const std::optional<UsageWindow> &five,
                      const std::function<std::optional<TodayBar>()> &today, bool dark)
{
    const QSizeF size = statusIconSize;
    const double barHeight = statusIconBarHeight;
    const IconBar bar = iconBar(mode, showDaily, five.has_value(),
                                five ? std::optional<double>(five->utilization) : std::nullopt);
    // The fallback keeps the bar that was chosen; the final true tells the caller that the empty
    // picture stands for missing numbers and not for 0% used.
    const IconModel noData{emptyPicture(size, barHeight, dark), QStringLiteral("Meterline"), bar, true};
    switch (bar) {
    case IconBar::fiveHour:
        // five is read without a check, so iconBar must not answer fiveHour when it was told that
        // no such window exists.
        return {plainPicture(five->utilization, size, barHeight, dark),
                QStringLiteral("5h ") + whole(roundHalfAway(five->utilization)) + QStringLiteral("% used"),
                bar, false};
    case IconBar::today: {
        // Calling an empty std::function throws, so a missing callback is treated like a day
        // without numbers.
        const std::optional<TodayBar> t = today ? today() : std::nullopt;
        if (!t)
            return noData; // never the week instead: the daily bar was asked for
        return {{t->fill, t->level, t->mark, size, barHeight, dark},
                QStringLiteral("today ") + whole(t->left) + QStringLiteral("% left"),
                bar,
                false};
    }
    case IconBar::week:
        // Numbers of a finished week say nothing about the current one, so they count as no data.
        if (!state.snapshot || isPast(state.snapshot->week, now))
            return noData;
        return {plainPicture(state.snapshot->week.utilization, size, barHeight, dark),
                QStringLiteral("week ") + whole(roundHalfAway(state.snapshot->week.utilization)) +
                    QStringLiteral("% used"),
                bar, false};
    }
    // Every case above returns; this covers a value outside the listed ones.
    return noData;
}

QString statusText(const UsageState &state, Instant now, const DateFormats &formats,
                   const QString &thisComputer)
{
    // Without a problem the sentence is about age alone; with one, the problem comes first and the
    // age of the numbers still on show follows.
    if (!state.problem) {
        if (!state.fetchedAt)
            return QStringLiteral("Not updated yet");
        return QStringLiteral("Updated ") + ageText(*state.fetchedAt, now) + QStringLiteral(" ago");
    }
    // Stays empty when nothing was ever fetched, as there are then no numbers to date.
    const QString suffix = state.fetchedAt ? QStringLiteral(" · numbers from ") +
                                                 ageText(*state.fetchedAt, now) + QStringLiteral(" ago")
                                           : QString();
    const QString signIn = QStringLiteral("Sign in to Claude Code on ") + thisComputer;
    QString text;
    // There is no default, so a new problem kind needs its own case here; otherwise the text would
    // be just the suffix.
    switch (state.problem->kind()) {
    case Problem::Kind::rateLimited:
        text = QStringLiteral("slowed down by Anthropic, retrying at ") +
               formats.timeText(state.problem->until());
        break;
    case Problem::Kind::noLogin:
    case Problem::Kind::unauthorized:
        text = signIn;
        break;
    case Problem::Kind::loginExpired:
        text = QStringLiteral("waiting for Claude Code to refresh login");
        break;
    case Problem::Kind::badShape:
        text = QStringLiteral("usage unavailable — Anthropic changed something");
        break;
    case Problem::Kind::offline:
        text = QStringLiteral("offline");
        break;
    }
    return text + suffix;
}

// Row order is part of the result: the five-hour row leads for the Pro plan and follows the week
// and today rows for other plans. Both places test the plan, so the row appears once.
std::vector<MenuRow> composeMenu(const MenuInputs &in)
{
    // Checked in debug builds; formats is dereferenced below in any build, so the caller has to
    // set it.
    Q_ASSERT(in.formats);
    std::vector<MenuRow> rows;
    const std::optional<UsageWindow> week =
        in.state.snapshot ? std::optional<UsageWindow>(in.state.snapshot->week) : std::nullopt;
    const bool pro = in.state.plan == Plan::pro;
    const QSizeF size = in.pictureSize;
    const double barHeight = in.pictureBarHeight;

    if (pro && in.five)
        rows.push_back(fiveHourRow(*in.five, in));
    if (week && isPast(*week, in.now)) {
        // The numbers are from a week that is over.
        rows.push_back(usageRow(QStringLiteral("Week  —"), emptyPicture(size, barHeight, in.dark)));
        if (in.showDaily)
            rows.push_back(usageRow(QStringLiteral("Today  —"), emptyPicture(size, barHeight, in.dark)));
    }
    if (week && !isPast(*week, in.now)) {
        QString title = QStringLiteral("Week  ") + whole(roundHalfAway(week->utilization)) + u'%';
        if (week->resetsAt)
            title += QStringLiteral("  · resets ") + in.formats->dayText(roundedToMinute(*week->resetsAt));
        rows.push_back(usageRow(title, plainPicture(week->utilization, size, barHeight, in.dark)));
    }
    if (in.showDaily && in.today) {
        rows.push_back(usageRow(QStringLiteral("Today  ") + whole(in.today->left) + QStringLiteral("% left"),
                                {in.today->fill, in.today->level, in.today->mark, size, barHeight, in.dark}));
    }
    if (!pro && in.five)
        rows.push_back(fiveHourRow(*in.five, in));
    // Without a snapshot there are no week rows to set apart from the status row.
    if (week)
        rows.push_back(separator());

    MenuRow status;
    status.title = statusText(in.state, in.now, *in.formats, in.thisComputer);
    // The status row is there to be read, not chosen.
    status.enabled = false;
    rows.push_back(status);
    rows.push_back(commandRow(QStringLiteral("Refresh now"), Command::refreshNow));
    rows.push_back(separator());

    MenuRow targets;
    targets.title = QStringLiteral("Weekly target");
    for (const double target : Settings::allowedTargets) {
        MenuRow row = commandRow(whole(static_cast<std::int64_t>(target)) + u'%', Command::setTarget);
        // One command serves all targets, so the tag carries which one: 70.0 would give the title
        // "70%" and the tag 70. Both casts drop fractions, so the allowed targets need to be whole
        // numbers.
        row.tag = static_cast<int>(target);
        row.checkable = true;
        // Exact comparison of doubles: a stored target that is not one of the allowed values
        // leaves every row unchecked.
        row.checked = target == in.weeklyTarget;
        targets.submenu.push_back(row);
    }
    rows.push_back(targets);

    MenuRow icons;
    icons.title = QStringLiteral("Icon shows");
    // "5-hour" is offered only while that window runs; a stored choice of it then
    // shows as "Automatic", which is what the icon does.
    const IconMode selected =
        in.iconMode == IconMode::fiveHour && !in.five ? IconMode::automatic : in.iconMode;
    const std::pair<IconMode, QString> modes[] = {{IconMode::automatic, QStringLiteral("Automatic")},
                                                  {IconMode::today, QStringLiteral("Today")},
                                                  {IconMode::week, QStringLiteral("Week")},
                                                  {IconMode::fiveHour, QStringLiteral("5-hour")}};
    for (const auto &[mode, title] : modes) {
        if (mode == IconMode::fiveHour && !in.five)
            continue;
        MenuRow row = commandRow(title, Command::setIconMode);
        // The chosen mode travels in the row as its raw value, beside the shared command.
        row.mode = rawValue(mode);
        row.checkable = true;
        row.checked = mode == selected;
        icons.submenu.push_back(row);
    }
    rows.push_back(icons);

    MenuRow daily = commandRow(QStringLiteral("Show daily bar"), Command::toggleDaily);
    daily.checkable = true;
    daily.checked = in.showDaily;
    rows.push_back(daily);
    if (pro)
        rows.push_back(commandRow(QStringLiteral("Tips to stretch Pro…"), Command::openTips));
    if (in.offerUpdates)
        rows.push_back(commandRow(QStringLiteral("Check for updates…"), Command::checkForUpdates));
    MenuRow login = commandRow(in.login == LoginItemStatus::requiresApproval
                                   ? QStringLiteral("Launch at login (needs approval)")
                                   : QStringLiteral("Launch at login"),
                               Command::toggleLogin);
    login.checkable = true;
    // While approval is pending the row stays unchecked and its title gives the reason.
    login.checked = in.login == LoginItemStatus::enabled;
    rows.push_back(login);
    rows.push_back(commandRow(QStringLiteral("About Meterline"), Command::about));
    MenuRow quit = commandRow(QStringLiteral("Quit"), Command::quit);
    quit.quitShortcut = true;
    rows.push_back(quit);
    return rows;
}

} // namespace meterline
