#include "Readout.h"

#include "StateFile.h"
#include "TimeText.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace meterline {

namespace {

QJsonValue isoOrNull(const std::optional<Instant> &instant)
{
    return instant ? QJsonValue(isoWithOffset(*instant)) : QJsonValue(QJsonValue::Null);
}

// A window that has ended is still written, with past set to true, so a reader must look at that
// flag before using the utilization. Null means there was no window to report.
QJsonValue windowJson(const std::optional<UsageWindow> &window, Instant now)
{
    if (!window)
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("utilization"), window->utilization},
                       {QStringLiteral("resets_at"), isoOrNull(window->resetsAt)},
                       {QStringLiteral("past"), isPast(*window, now)}};
}

std::optional<UsageWindow> liveWeek(const UsageState &state, Instant now)
{
    if (!state.snapshot || !state.snapshot->week || isPast(*state.snapshot->week, now))
        return std::nullopt;
    return state.snapshot->week;
}

std::optional<std::int64_t> ageMinutes(const UsageState &state, Instant now)
{
    if (!state.fetchedAt)
        return std::nullopt;
    // Whole minutes, cut off and not rounded: 119 seconds give 1. A fetch time later than now
    // would come out negative and is held at 0.
    return std::max<std::int64_t>(
        0, static_cast<std::int64_t>(std::trunc((now - *state.fetchedAt).count() / 60)));
}

// The menu's rows that the readout shows: the number rows (those with a bar picture)
// and the status line (the first row that cannot be chosen).
QStringList menuTexts(const MenuInputs &in)
{
    QStringList texts;
    for (const MenuRow &row : composeMenu(in)) {
        if (row.separator)
            continue;
        if (row.picture) {
            texts << row.title;
        } else {
            // The first row without a picture ends the scan either way. Disabled, it is the status
            // line; enabled, it can be chosen and is left out.
            if (!row.enabled)
                texts << row.title;
            break;
        }
    }
    return texts;
}

// "{sonnet}" for the model week "Sonnet" (the older member "seven_day_sonnet"); empty
// for a model without such a member.
QString modelPlaceholder(const QString &name)
{
    return legacyModelKey(name).remove(QStringLiteral("seven_day_"));
}

const QStringList placeholderNames{QStringLiteral("week"),
                                   QStringLiteral("five_hour"),
                                   QStringLiteral("today_left"),
                                   QStringLiteral("week_resets"),
                                   QStringLiteral("five_hour_resets"),
                                   QStringLiteral("status"),
                                   QStringLiteral("age"),
                                   QStringLiteral("sonnet"),
                                   QStringLiteral("opus"),
                                   QStringLiteral("models"),
                                   QStringLiteral("spend")};

QHash<QString, QString> fields(const ReadoutInputs &r)
{
    const MenuInputs &in = r.menu;
    QHash<QString, QString> values;
    if (const std::optional<UsageWindow> week = liveWeek(in.state, in.now)) {
        values[QStringLiteral("week")] = QString::number(roundHalfAway(week->utilization));
        if (week->resetsAt)
            values[QStringLiteral("week_resets")] = in.formats->dayText(roundedToMinute(*week->resetsAt));
    }
    if (in.five) {
        values[QStringLiteral("five_hour")] = QString::number(roundHalfAway(in.five->utilization));
        if (in.five->resetsAt)
            values[QStringLiteral("five_hour_resets")] = untilText(*in.five->resetsAt, in.now);
    }
    if (in.today)
        values[QStringLiteral("today_left")] = QString::number(in.today->left);
    if (in.state.snapshot) {
        for (const ModelWeek &scoped : in.state.snapshot->modelWeeks) {
            if (isPast(scoped.window, in.now))
                continue;
            const QString used = QString::number(roundHalfAway(scoped.window.utilization));
            if (const QString placeholder = modelPlaceholder(scoped.name); !placeholder.isEmpty())
                values[placeholder] = used;
            // "Quill 100%, Sonnet 34%"
            QString &models = values[QStringLiteral("models")];
            if (!models.isEmpty())
                models += QStringLiteral(", ");
            models += QCoreApplication::translate("Status", "%1 %2%", "a model week in {models}")
                          .arg(scoped.name, used);
        }
    }
    if (in.state.snapshot && in.state.snapshot->spend)
        values[QStringLiteral("spend")] = spendText(*in.state.snapshot->spend, in.formats->locale());
    values[QStringLiteral("status")] = statusText(in.state, in.now, *in.formats, in.thisComputer);
    if (in.state.fetchedAt)
        values[QStringLiteral("age")] = ageText(*in.state.fetchedAt, in.now);
    if (!r.model.isEmpty())
        values[QStringLiteral("model")] = r.model;
    return values;
}

// The history window's forecast line with its numbers; null without enough readings.
QJsonValue forecastJson(const ReadoutInputs &r)
{
    if (!r.forecast || r.forecast->kind == Forecast::Kind::notEnough)
        return QJsonValue::Null;
    const Forecast &f = *r.forecast;
    // One of the two figures is filled and the other is null: the time 100% is reached, or else
    // the percentage expected at the reset.
    const bool full = f.kind == Forecast::Kind::reachesFull;
    return QJsonObject{{QStringLiteral("text"), forecastText(f, *r.menu.formats)},
                       {QStringLiteral("reaches_100_at"),
                        full ? QJsonValue(isoWithOffset(f.at)) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("at_reset"),
                        full ? QJsonValue(QJsonValue::Null) : QJsonValue(qint64(roundHalfAway(f.atReset)))}};
}

// The usage credits in numbers: {"used": 12.34, "limit": 50 or null, "currency": "USD",
// "percent": 25 or null}; null when they are not on.
QJsonValue spendJson(const UsageState &state)
{
    if (!state.snapshot || !state.snapshot->spend)
        return QJsonValue::Null;
    const Spend &spend = *state.snapshot->spend;
    return QJsonObject{{QStringLiteral("used"), spend.used.value()},
                       {QStringLiteral("limit"),
                        spend.limit ? QJsonValue(spend.limit->value()) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("currency"), spend.currency},
                       {QStringLiteral("percent"),
                        spend.percent ? QJsonValue(*spend.percent) : QJsonValue(QJsonValue::Null)}};
}

// The problem's code for scripts: the refresh's problem, else a state folder that could
// not be used; null without either.
QJsonValue problemJson(const UsageState &state)
{
    if (state.problem)
        return problemCode(state.problem->kind());
    if (!state.unsharedFolder.isEmpty())
        return QStringLiteral("state_folder_unusable");
    return QJsonValue::Null;
}

// Any live limit at or above 100%: the account, or one of its models, is blocked.
bool anyUsedUp(const MenuInputs &in)
{
    if (!in.state.snapshot)
        return false;
    const UsageSnapshot &s = *in.state.snapshot;
    const auto usedUp = [&](const UsageWindow &w) { return !isPast(w, in.now) && w.utilization >= 100; };
    return (s.week && usedUp(*s.week)) || (in.five && in.five->utilization >= 100) ||
           std::any_of(s.modelWeeks.begin(), s.modelWeeks.end(),
                       [&](const ModelWeek &m) { return usedUp(m.window); });
}

} // namespace

QString isoWithOffset(Instant instant)
{
    // floor also takes times before 1970 downwards: -0.0005 seconds become -1 ms, where a cast
    // alone would give 0.
    const auto ms = static_cast<qint64>(std::floor(unixSeconds(instant) * 1000.0));
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone(QTimeZone::LocalTime));
#else // Qt 6.4 has no QTimeZone for local time
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
#endif
    // Always a signed offset, "+00:00" included (Qt would write "Z" for it).
    const int offset = local.offsetFromUtc();
    // The sign is written separately, so the division works on the absolute value. An offset of
    // -12600 seconds gives 210 minutes, then 3 and 30, and so "-03:30"; a signed value would carry
    // the minus into both parts.
    const int minutes = std::abs(offset) / 60;
    // The C locale keeps the digits the same whatever language the user has set.
    return QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

bool hasNumbers(const UsageState &state)
{
    return state.snapshot.has_value();
}

bool isStale(const UsageState &state, Instant now)
{
    // A standing problem makes it stale with or without numbers; so do numbers of
    // unknown age, among them ones fetched "after now" by a clock since set back.
    if (state.problem || !state.unsharedFolder.isEmpty())
        return true;
    if (!hasNumbers(state))
        return false;
    return !state.fetchedAt || *state.fetchedAt > now || now - *state.fetchedAt > timing::staleAfter;
}

QStringList readoutLines(const ReadoutInputs &in)
{
    QStringList texts = menuTexts(in.menu);
    // "Week  53%  · resets Sat 12:17": the label before the first double space, lined
    // up so the numbers form a column.
    const QString gap = QStringLiteral("  ");
    // The first pass finds the widest label, the second pads to it. Labels of 4 and 10 characters
    // give a width of 10, so both are filled up to 12 and their numbers start in the same column.
    qsizetype labelWidth = 0;
    for (const QString &text : texts) {
        if (const qsizetype at = text.indexOf(gap); at > 0)
            labelWidth = std::max(labelWidth, at);
    }
    for (QString &text : texts) {
        const qsizetype at = text.indexOf(gap);
        // A text without a double space, or one that begins with it, has no label and stays as it
        // is.
        if (at > 0)
            text = text.left(at).leftJustified(labelWidth + 2) + text.mid(at + gap.size());
    }
    return texts;
}

QJsonObject readoutJson(const ReadoutInputs &r)
{
    const MenuInputs &in = r.menu;
    const UsageState &state = in.state;
    QJsonObject windows{
        {QStringLiteral("seven_day"),
         windowJson(state.snapshot ? state.snapshot->week : std::nullopt, in.now)},
        {QStringLiteral("five_hour"),
         windowJson(state.snapshot ? state.snapshot->fiveHour : std::nullopt, in.now)},
    };
    // Model-scoped weekly windows under the provider's names; absent when not reported.
    if (state.snapshot) {
        QJsonArray models;
        for (const ModelWeek &scoped : state.snapshot->modelWeeks) {
            if (const QString key = legacyModelKey(scoped.name); !key.isEmpty())
                windows.insert(key, windowJson(scoped.window, in.now));
            models.append(QJsonObject{{QStringLiteral("name"), scoped.name},
                                      {QStringLiteral("utilization"), scoped.window.utilization},
                                      {QStringLiteral("resets_at"), isoOrNull(scoped.window.resetsAt)},
                                      {QStringLiteral("binding"), scoped.binding},
                                      {QStringLiteral("past"), isPast(scoped.window, in.now)}});
        }
        windows.insert(QStringLiteral("models"), models);
    }

    QJsonValue today = QJsonValue::Null;
    if (in.today) {
        today = QJsonObject{{QStringLiteral("left"), qint64(in.today->left)},
                            {QStringLiteral("fill"), qint64(in.today->fill)},
                            {QStringLiteral("mark"), qint64(in.today->mark)},
                            {QStringLiteral("level"), rawValue(in.today->level)}};
    }
    const std::optional<std::int64_t> age = ageMinutes(state, in.now);
    QJsonObject status{
        {QStringLiteral("problem"), problemJson(state)},
        {QStringLiteral("text"), statusText(state, in.now, *in.formats, in.thisComputer)},
        {QStringLiteral("retry_at"), state.problem && state.problem->kind() == Problem::Kind::rateLimited
                                         ? QJsonValue(isoWithOffset(state.problem->until()))
                                         : QJsonValue(QJsonValue::Null)},
    };
    return QJsonObject{
        {QStringLiteral("version"), readoutVersion},
        {QStringLiteral("plan"), state.plan == Plan::pro ? QStringLiteral("pro") : QStringLiteral("other")},
        {QStringLiteral("windows"), windows},
        {QStringLiteral("today"), today},
        {QStringLiteral("spend"), spendJson(state)},
        {QStringLiteral("weekly_target"), in.weeklyTarget},
        {QStringLiteral("fetched_at"), isoOrNull(state.fetchedAt)},
        {QStringLiteral("source"), !state.fetchedAt                            ? QJsonValue(QJsonValue::Null)
                                   : state.source == NumbersSource::claudeCode ? QStringLiteral("claude_code")
                                                                               : QStringLiteral("provider")},
        {QStringLiteral("age_minutes"), age ? QJsonValue(qint64(*age)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("stale"), isStale(state, in.now)},
        {QStringLiteral("last_attempt"), isoOrNull(r.lastAttempt)},
        {QStringLiteral("status"), status},
        {QStringLiteral("lines"), QJsonArray::fromStringList(readoutLines(r))},
        {QStringLiteral("forecast"), forecastJson(r)},
    };
}

namespace {
// Waybar reads "text" and "tooltip" as Pango markup; a model's name comes from the
// provider and must show as written, never restyle the bar or break its parsing.
QString pangoEscaped(QString text)
{
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
}
} // namespace

QJsonObject waybarJson(const ReadoutInputs &r)
{
    const MenuInputs &in = r.menu;
    const std::optional<TodayBar> today = in.today;
    const IconModel icon = composeIcon(
        in.state, in.now, in.iconMode, in.showDaily, in.five, [&today] { return today; }, in.dark,
        in.formats->locale());
    QString cls;
    if (icon.noData)
        cls = QStringLiteral("error");
    else if (isStale(in.state, in.now))
        cls = QStringLiteral("stale");
    else if (anyUsedUp(in))
        cls = QStringLiteral("red");
    else
        cls = rawValue(icon.picture.level);
    return QJsonObject{
        {QStringLiteral("text"),
         pangoEscaped(icon.noData ? statusText(in.state, in.now, *in.formats, in.thisComputer) : icon.tip)},
        {QStringLiteral("tooltip"), pangoEscaped(readoutLines(r).join(u'\n'))},
        {QStringLiteral("class"), cls},
        {QStringLiteral("percentage"), icon.noData ? 0 : qint64(icon.picture.fill)},
    };
}

QStringList accountsLines(const std::vector<AccountReadout> &accounts)
{
    if (accounts.size() == 1)
        return readoutLines(accounts.front().inputs);
    QStringList lines;
    for (const AccountReadout &account : accounts) {
        if (!lines.isEmpty())
            lines << QString();
        lines << account.name << readoutLines(account.inputs);
    }
    return lines;
}

QJsonObject accountsJson(const std::vector<AccountReadout> &accounts)
{
    Q_ASSERT(!accounts.empty());
    QJsonObject top = readoutJson(accounts.front().inputs);
    QJsonArray list;
    for (const AccountReadout &account : accounts) {
        QJsonObject one = &account == &accounts.front() ? top : readoutJson(account.inputs);
        one.remove(QStringLiteral("version"));
        one.insert(QStringLiteral("name"), account.name);
        one.insert(QStringLiteral("folder"), account.folder);
        list.append(one);
    }
    top.insert(QStringLiteral("accounts"), list);
    return top;
}

QJsonObject accountsWaybarJson(const std::vector<AccountReadout> &accounts)
{
    Q_ASSERT(!accounts.empty());
    if (accounts.size() == 1)
        return waybarJson(accounts.front().inputs);
    QStringList folders;
    std::vector<IconModel> icons;
    for (const AccountReadout &account : accounts) {
        const MenuInputs &in = account.inputs.menu;
        const std::optional<TodayBar> today = in.today;
        folders << account.folder;
        icons.push_back(composeIcon(
            in.state, in.now, in.iconMode, in.showDaily, in.five, [&today] { return today; }, in.dark,
            in.formats->locale()));
    }
    const std::size_t shown = iconAccount(folders, icons, QString());
    const AccountReadout &account = accounts[shown];
    const MenuInputs &in = account.inputs.menu;
    QJsonObject line = waybarJson(account.inputs);
    line.insert(
        QStringLiteral("text"),
        pangoEscaped(namedTip(account.name, icons[shown].noData
                                                ? statusText(in.state, in.now, *in.formats, in.thisComputer)
                                                : icons[shown].tip)));
    line.insert(QStringLiteral("tooltip"), pangoEscaped(accountsLines(accounts).join(u'\n')));
    return line;
}

std::variant<ReadoutTemplate, QString> ReadoutTemplate::parse(const QString &text, bool withModel)
{
    ReadoutTemplate parsed;
    QString literal;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if ((c == u'{' || c == u'}') && i + 1 < text.size() && text[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == u'}')
            return QCoreApplication::translate("Status", "unmatched '}' in the format");
        if (c != u'{') {
            literal += c;
            continue;
        }
        const qsizetype close = text.indexOf(u'}', i + 1);
        if (close < 0)
            return QCoreApplication::translate("Status", "unmatched '{' in the format");
        const QString name = text.mid(i + 1, close - i - 1);
        if (!placeholderNames.contains(name) && !(withModel && name == QLatin1StringView("model")))
            return QCoreApplication::translate("Status", "unknown placeholder {%1}").arg(name);
        if (!literal.isEmpty())
            parsed.m_pieces.push_back({false, std::exchange(literal, QString())});
        parsed.m_pieces.push_back({true, name});
        i = close;
    }
    if (!literal.isEmpty())
        parsed.m_pieces.push_back({false, literal});
    return parsed;
}

QString ReadoutTemplate::render(const ReadoutInputs &in) const
{
    // Worked out once per call, so a placeholder used twice gives the same text. Values are
    // appended without being scanned again, so braces inside a model name stay as they are.
    const QHash<QString, QString> values = fields(in);
    QString out;
    for (const Piece &piece : m_pieces)
        out += piece.placeholder ? values.value(piece.text) : piece.text;
    return out;
}

} // namespace meterline
