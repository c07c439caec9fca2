#include "Notifications.h"

#include "NotificationTexts.h"
#include "TimeText.h"

#include <algorithm>
#include <cmath>

namespace meterline {

namespace {

// Reset instants of one window, as reported by successive answers, may differ by a
// little; two windows of one kind reset at least five hours apart.
constexpr double sameInstanceSeconds = 600;
constexpr double fiveHourSeconds = 5 * 3600;
// A reset notice later than this after the reset is no news any more.
constexpr double resetNoticeSeconds = fiveHourSeconds;
// More keys than this are never of use at once; the oldest go first.
constexpr qsizetype keptKeysAtMost = 32;

// A sent key: what crossed ("fiveHour80", "week90", "budget", "seven_day_sonnet90", ...)
// and the instance of its window, "fiveHour80@1765893900" (Unix seconds).
struct Key {
    QString name;
    double at = 0;
};

std::optional<Key> parseKey(const QString &text)
{
    const qsizetype sign = text.lastIndexOf(u'@');
    if (sign <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = text.mid(sign + 1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return Key{text.left(sign), double(seconds)};
}

QString keyText(const QString &name, Instant at)
{
    return name + u'@' + QString::number(static_cast<qint64>(std::llround(unixSeconds(at))));
}

QString fiveHourName(double threshold)
{
    return QStringLiteral("fiveHour") + QString::number(roundHalfAway(threshold));
}

QString weekName(double target)
{
    return QStringLiteral("week") + QString::number(roundHalfAway(target));
}

const QString budgetName = QStringLiteral("budget");
const QString resetName = QStringLiteral("fiveHourReset");

// The number after `prefix` in `name` ("week90" -> 90), if that is all there is.
std::optional<double> thresholdIn(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const int value = name.mid(prefix.size()).toInt(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

bool sameInstance(double a, Instant b)
{
    return std::abs(a - unixSeconds(b)) <= sameInstanceSeconds;
}

// A window that is running: it has a reset time, and it has not passed.
bool isLive(const std::optional<UsageWindow> &window, Instant now)
{
    return window && window->resetsAt && !isPast(*window, now);
}

class Ledger {
public:
    explicit Ledger(const QStringList &sent)
    {
        for (const QString &text : sent) {
            if (const std::optional<Key> key = parseKey(text))
                m_keys.push_back(*key);
        }
    }

    // Whether a key matching `name` was sent for the window instance `at`.
    template <class Match> bool has(Match matches, Instant at) const
    {
        return std::any_of(m_keys.begin(), m_keys.end(),
                           [&](const Key &key) { return matches(key.name) && sameInstance(key.at, at); });
    }
    bool has(const QString &name, Instant at) const
    {
        return has([&](const QString &other) { return other == name; }, at);
    }

    void add(const QString &name, Instant at) { m_keys.push_back({name, std::round(unixSeconds(at))}); }
    const std::vector<Key> &keys() const { return m_keys; }

    // Drops the keys of windows over for long enough, and of days before today.
    QStringList kept(Instant now, Instant localDayStart) const
    {
        std::vector<Key> keys;
        for (const Key &key : m_keys) {
            const bool over = key.name == budgetName ? key.at < std::round(unixSeconds(localDayStart))
                                                     : key.at + fiveHourSeconds < unixSeconds(now);
            if (!over)
                keys.push_back(key);
        }
        std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return a.at > b.at; });
        if (qsizetype(keys.size()) > keptKeysAtMost)
            keys.resize(keptKeysAtMost);
        QStringList texts;
        for (const Key &key : keys)
            texts << keyText(key.name, instantFromUnixSeconds(key.at));
        return texts;
    }

private:
    std::vector<Key> m_keys;
};

} // namespace

CrossingResult crossings(const CrossingInputs &in)
{
    Q_ASSERT(in.formats);
    if (!in.fresh)
        return {{}, in.sent};
    const DateFormats &formats = *in.formats;
    const Instant now = in.now;
    Ledger ledger(in.sent);
    std::vector<Notification> out;
    const auto notify = [&](NotificationKind kind, const QString &key, const NotificationText &text,
                            Urgency urgency) {
        out.push_back({kind, key, text.title, text.body, urgency});
    };

    // A five-hour window warned about has reset: once per warned window, first, as
    // warnings about the new window may follow.
    if (in.switches.isOn(NotificationKind::fiveHourReset)) {
        const bool fiveLive = isLive(in.fiveHour, now);
        std::vector<double> done;
        for (const Key &key : std::vector<Key>(ledger.keys())) {
            if (!thresholdIn(key.name, QStringLiteral("fiveHour")))
                continue;
            const Instant warned = instantFromUnixSeconds(key.at);
            const double since = unixSeconds(now) - key.at;
            const bool stillRunning = fiveLive && sameInstance(key.at, *in.fiveHour->resetsAt);
            if (since <= 0 || since > resetNoticeSeconds || stillRunning || ledger.has(resetName, warned) ||
                std::find(done.begin(), done.end(), key.at) != done.end())
                continue;
            done.push_back(key.at);
            ledger.add(resetName, warned);
            notify(NotificationKind::fiveHourReset, keyText(resetName, warned),
                   fiveHourResetText(fiveLive ? in.fiveHour : std::nullopt, now, formats), Urgency::normal);
        }
    }

    if (in.switches.isOn(NotificationKind::fiveHour) && isLive(in.fiveHour, now)) {
        const UsageWindow &five = *in.fiveHour;
        const Instant instance = *five.resetsAt;
        std::optional<double> highest;
        for (const double threshold : fiveHourThresholds) {
            if (five.utilization >= threshold)
                highest = threshold;
        }
        // A warning at this threshold or a higher one was already given for this window.
        const auto atOrAbove = [&](const QString &name) {
            const std::optional<double> sent = thresholdIn(name, QStringLiteral("fiveHour"));
            return sent && highest && *sent >= *highest;
        };
        if (highest && !ledger.has(atOrAbove, instance)) {
            for (const double threshold : fiveHourThresholds) {
                if (threshold <= *highest && !ledger.has(fiveHourName(threshold), instance))
                    ledger.add(fiveHourName(threshold), instance);
            }
            notify(NotificationKind::fiveHour, keyText(fiveHourName(*highest), instance),
                   fiveHourText(*highest, five, now, formats),
                   *highest >= fiveHourThresholds.back() ? Urgency::critical : Urgency::normal);
        }
    }

    if (in.switches.isOn(NotificationKind::weekly) && isLive(in.week, now) &&
        in.week->utilization >= in.weeklyTarget) {
        const Instant instance = *in.week->resetsAt;
        // Raising the target above a crossing already announced warns again at the new
        // one; lowering it below one does not.
        const auto atOrAbove = [&](const QString &name) {
            const std::optional<double> sent = thresholdIn(name, QStringLiteral("week"));
            return sent && *sent >= static_cast<double>(roundHalfAway(in.weeklyTarget));
        };
        if (!ledger.has(atOrAbove, instance)) {
            ledger.add(weekName(in.weeklyTarget), instance);
            notify(NotificationKind::weekly, keyText(weekName(in.weeklyTarget), instance),
                   weeklyText(in.weeklyTarget, *in.week, formats), Urgency::normal);
        }
    }

    if (in.switches.isOn(NotificationKind::budget) && in.today && in.today->left <= 0 &&
        isLive(in.week, now) && !ledger.has(budgetName, in.localDayStart)) {
        ledger.add(budgetName, in.localDayStart);
        notify(NotificationKind::budget, keyText(budgetName, in.localDayStart), budgetText(*in.week, formats),
               Urgency::critical);
    }

    if (in.switches.isOn(NotificationKind::modelWeekly)) {
        for (const ModelWeek &model : in.modelWeeks) {
            const std::optional<UsageWindow> window = model.window;
            if (!isLive(window, now) || window->utilization < modelWeekThreshold)
                continue;
            // "seven_day_sonnet90": the older members' form, so that a crossing announced
            // before model weeks came from the list of limits is not announced again.
            const QString name = QStringLiteral("seven_day_") + model.name.toLower() +
                                 QString::number(roundHalfAway(modelWeekThreshold));
            const Instant instance = *window->resetsAt;
            if (ledger.has(name, instance))
                continue;
            ledger.add(name, instance);
            notify(NotificationKind::modelWeekly, keyText(name, instance),
                   modelWeekText(model.name, modelWeekThreshold, *window, formats), Urgency::normal);
        }
    }

    return {std::move(out), ledger.kept(now, in.localDayStart)};
}

} // namespace meterline
