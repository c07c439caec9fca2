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
    for (const QJsonValue &value : top.value(QLatin1StringView("limits")).toArray()) {
        std::optional<Limit> limit = parseLimit(value);
        if (!limit)
            continue;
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

    // The older members carry fractions: where they are there, they stand, and the list
    // fills in only what they leave out.
    std::optional<UsageWindow> week = parseWindow(top.value(QLatin1StringView("seven_day")));
    if (!week && weeklyAll)
        week = weeklyAll->window;
    if (!week)
        return std::nullopt;
    std::optional<UsageWindow> fiveHour = parseWindow(top.value(QLatin1StringView("five_hour")));
    if (!fiveHour && session)
        fiveHour = session->window;
    UsageSnapshot snapshot{*week, fiveHour, std::move(models)};
    snapshot.weekBinding = weeklyAll && weeklyAll->binding;
    snapshot.fiveHourBinding = fiveHour && session && session->binding;

    // A model's window is null until the account uses that model in the week; a
    // malformed one is left out alone, never spoiling the rest of the answer.
    for (const auto &[key, name] : legacyModelWeeks) {
        const QString shown = QString::fromLatin1(name);
        if (snapshot.modelWeeks.size() >= maxModelWeeks || hasModel(snapshot.modelWeeks, shown))
            continue;
        if (std::optional<UsageWindow> window = parseWindow(top.value(QLatin1StringView(key))))
            snapshot.modelWeeks.push_back({shown, *window, false});
    }

    // Usage credits only in the one shape known: on, with the used share as a number.
    // No amount or currency is guessed from anything else.
    const QJsonObject extra = top.value(QLatin1StringView("extra_usage")).toObject();
    const QJsonValue used = extra.value(QLatin1StringView("utilization"));
    if (extra.value(QLatin1StringView("is_enabled")).toBool(false) && used.isDouble() &&
        std::isfinite(used.toDouble()))
        snapshot.credits = used.toDouble();
    return snapshot;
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
