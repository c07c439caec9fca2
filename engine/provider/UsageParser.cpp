#include "UsageParser.h"

#include "Iso8601.h"
#include "Timing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace meterline {
namespace {

std::optional<UsageWindow> parseWindow(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject window = value.toObject();
    const QJsonValue utilization = window.value(QLatin1StringView("utilization"));
    if (!utilization.isDouble())
        return std::nullopt;
    const double util = utilization.toDouble();
    if (!isUsageUtilization(util))
        return std::nullopt;
    std::optional<Instant> resetsAt;
    const QJsonValue resets = window.value(QLatin1StringView("resets_at"));
    if (resets.isString())
        resetsAt = parseInternetDateTimeEitherForm(resets.toString());
    if (resetsAt && !isUsageInstant(*resetsAt))
        resetsAt.reset();
    return UsageWindow{util, resetsAt};
}

// Spaces in the Unicode sense (no-break space and the like included) and tabs, but no
// line breaks: a value that starts or ends with one of those is not a number.
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The C locale's reading of a whole text as a number, whatever locale the process
// runs in (the application sets the user's locale, in which "1.5" may not parse).
std::optional<double> readCNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7f)
            return std::nullopt;
        bytes.append(static_cast<char>(c.unicode()));
    }
    // strtod would skip leading white space; the value must start with the number.
    const unsigned char first = static_cast<unsigned char>(bytes.front());
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale)
        return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

QString modelNameFrom(const QJsonValue &value)
{
    return value.isString() ? modelName(value.toString()) : QString();
}

// One entry of `limits`: its kind, its window and whether it binds now; absent
// without a readable percent.
struct Limit {
    QString kind;
    UsageWindow window;
    bool binding = false;
    QString model; // weekly_scoped: the model's name, or empty
};

std::optional<Limit> parseLimit(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject entry = value.toObject();
    // The same window as the older members, read by the same rules.
    QJsonObject window{{QStringLiteral("utilization"), entry.value(QLatin1StringView("percent"))},
                       {QStringLiteral("resets_at"), entry.value(QLatin1StringView("resets_at"))}};
    const std::optional<UsageWindow> usage = parseWindow(window);
    if (!usage)
        return std::nullopt;
    Limit limit{entry.value(QLatin1StringView("kind")).toString(),
                *usage,
                entry.value(QLatin1StringView("is_active")).toBool(false),
                {}};
    if (limit.kind == QLatin1StringView("weekly_scoped"))
        limit.model = modelNameFrom(entry.value(QLatin1StringView("scope"))
                                        .toObject()
                                        .value(QLatin1StringView("model"))
                                        .toObject()
                                        .value(QLatin1StringView("display_name")));
    return limit;
}

bool hasModel(const std::vector<ModelWeek> &weeks, const QString &name)
{
    return std::any_of(weeks.begin(), weeks.end(), [&](const ModelWeek &week) {
        return week.name.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// Of a flat member's window and its `limits` entry's, the current one: a window whose
// reset time has passed is over, so the later reset wins. Reset times less than a minute
// apart name the same window, and then the flat member stands, as it carries fractions;
// so it does when either has no reset time to compare.
std::optional<UsageWindow> currentWindow(const std::optional<UsageWindow> &flat,
                                         const std::optional<UsageWindow> &listed)
{
    if (!flat || !listed)
        return flat ? flat : listed;
    if (flat->resetsAt && listed->resetsAt && (*listed->resetsAt - *flat->resetsAt).count() >= 60)
        return listed;
    return flat;
}

// A JSON number that is a whole number within [low, high].
std::optional<std::int64_t> wholeNumber(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= low && number <= high) || std::floor(number) != number)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// `{"amount_minor": 1234, "currency": "USD", "exponent": 2}`, in the currency `currency`
// (set by the first amount read when empty).
std::optional<MoneyAmount> parseAmount(const QJsonValue &value, QString &currency)
{
    const QJsonObject amount = value.toObject();
    const std::optional<std::int64_t> minor =
        wholeNumber(amount.value(QLatin1StringView("amount_minor")), 0, double(maxAmountMinor));
    const std::optional<std::int64_t> exponent =
        wholeNumber(amount.value(QLatin1StringView("exponent")), 0, maxAmountExponent);
    const QString code = amount.value(QLatin1StringView("currency")).toString();
    const bool isCode = code.size() == 3 && std::all_of(code.cbegin(), code.cend(),
                                                        [](QChar c) { return c >= u'A' && c <= u'Z'; });
    if (!value.isObject() || !minor || !exponent || !isCode || (!currency.isEmpty() && code != currency))
        return std::nullopt;
    currency = code;
    return MoneyAmount{*minor, int(*exponent)};
}

// The members that hold a window in the older form.
constexpr const char *flatWindowKeys[] = {"five_hour", "seven_day", "seven_day_sonnet", "seven_day_opus"};

} // namespace

std::optional<UsageSnapshot> parseUsage(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();

    // The list of limits: each entry stands alone, so an unknown kind or a malformed
    // entry is passed over without spoiling the rest.
    std::optional<Limit> session;
    std::optional<Limit> weeklyAll;
    std::vector<ModelWeek> models;
    bool anyLimit = false;
    for (const QJsonValue value : top.value(QLatin1StringView("limits")).toArray()) {
        std::optional<Limit> limit = parseLimit(value);
        if (!limit)
            continue;
        anyLimit = true;
        if (limit->kind == QLatin1StringView("session")) {
            if (!session)
                session = limit;
        } else if (limit->kind == QLatin1StringView("weekly_all")) {
            if (!weeklyAll)
                weeklyAll = limit;
        } else if (limit->kind == QLatin1StringView("weekly_scoped") && !limit->model.isEmpty() &&
                   models.size() < maxModelWeeks && !hasModel(models, limit->model)) {
            models.push_back({limit->model, limit->window, limit->binding});
        }
    }

    UsageSnapshot snapshot;
    snapshot.week = currentWindow(parseWindow(top.value(QLatin1StringView("seven_day"))),
                                  weeklyAll ? std::optional(weeklyAll->window) : std::nullopt);
    snapshot.fiveHour = currentWindow(parseWindow(top.value(QLatin1StringView("five_hour"))),
                                      session ? std::optional(session->window) : std::nullopt);
    snapshot.modelWeeks = std::move(models);
    snapshot.weekBinding = snapshot.week && weeklyAll && weeklyAll->binding;
    snapshot.fiveHourBinding = snapshot.fiveHour && session && session->binding;

    // A model's window is null until the account uses that model in the week; a
    // malformed one is left out alone, never spoiling the rest of the answer. A model
    // the list names too keeps the list's place and binding, with the current window.
    for (const auto &[key, name] : legacyModelWeeks) {
        const std::optional<UsageWindow> window = parseWindow(top.value(QLatin1StringView(key)));
        if (!window)
            continue;
        const QString shown = QString::fromLatin1(name);
        const auto listed =
            std::find_if(snapshot.modelWeeks.begin(), snapshot.modelWeeks.end(), [&](const ModelWeek &week) {
                return week.name.compare(shown, Qt::CaseInsensitive) == 0;
            });
        if (listed != snapshot.modelWeeks.end())
            listed->window = *currentWindow(window, listed->window);
        else if (snapshot.modelWeeks.size() < maxModelWeeks)
            snapshot.modelWeeks.push_back({shown, *window, false});
    }

    // Usage credits in money when `spend` is on. Where it is absent or off, the older
    // member in the one shape known: on, with the used share as a number. No amount or
    // currency is guessed from anything else.
    const QJsonValue spend = top.value(QLatin1StringView("spend"));
    if (spend.toObject().value(QLatin1StringView("enabled")).toBool(false)) {
        snapshot.spend = parseSpend(spend);
    } else {
        const QJsonObject extra = top.value(QLatin1StringView("extra_usage")).toObject();
        const QJsonValue used = extra.value(QLatin1StringView("utilization"));
        if (extra.value(QLatin1StringView("is_enabled")).toBool(false) && used.isDouble() &&
            std::isfinite(used.toDouble()))
            snapshot.credits = used.toDouble();
    }

    if (snapshot.week)
        return snapshot;
    // No week: a seat that has no window at all (every window member absent or null,
    // no limit with a number) and reports its spend. Anything else without a week is
    // not an answer we know.
    const bool windowless =
        !anyLimit && std::all_of(std::begin(flatWindowKeys), std::end(flatWindowKeys), [&](const char *key) {
            const QJsonValue value = top.value(QLatin1StringView(key));
            return value.isNull() || value.isUndefined();
        });
    if (windowless && snapshot.spend)
        return snapshot;
    return std::nullopt;
}

std::optional<Spend> parseSpend(const QJsonValue &value)
{
    // Absent when off, and when anything in it is malformed: no number is guessed.
    const QJsonObject spend = value.toObject();
    if (!spend.value(QLatin1StringView("enabled")).toBool(false))
        return std::nullopt;
    Spend parsed;
    const std::optional<MoneyAmount> used =
        parseAmount(spend.value(QLatin1StringView("used")), parsed.currency);
    if (!used)
        return std::nullopt;
    parsed.used = *used;
    const QJsonValue limit = spend.value(QLatin1StringView("limit"));
    if (!limit.isNull() && !limit.isUndefined()) {
        parsed.limit = parseAmount(limit, parsed.currency);
        if (!parsed.limit)
            return std::nullopt;
    }
    const QJsonValue percent = spend.value(QLatin1StringView("percent"));
    if (percent.isDouble()) {
        if (!isUsageUtilization(percent.toDouble()))
            return std::nullopt;
        parsed.percent = percent.toDouble();
    } else if (!percent.isNull() && !percent.isUndefined()) {
        return std::nullopt;
    } else if (parsed.limit && parsed.limit->minor > 0) {
        const double share = used->value() / parsed.limit->value() * 100;
        if (isUsageUtilization(share))
            parsed.percent = share;
    }
    return parsed;
}

double retryDelay(const std::vector<std::pair<QString, QString>> &headers)
{
    const QString *value = nullptr;
    for (const auto &[name, headerValue] : headers) {
        if (name.toLower() == QLatin1StringView("retry-after")) {
            value = &headerValue;
            break;
        }
    }
    if (!value)
        return timing::rateLimitDefault.count();

    QStringView text(*value);
    while (!text.isEmpty() && isSpaceOrTab(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpaceOrTab(text.back()))
        text.chop(1);

    const std::optional<double> seconds = readCNumber(text);
    if (!seconds || !std::isfinite(*seconds))
        return timing::rateLimitDefault.count();
    if (*seconds <= 0)
        return 0;
    if (*seconds > maxRetrySeconds)
        return maxRetrySeconds;
    return *seconds;
}

} // namespace meterline
