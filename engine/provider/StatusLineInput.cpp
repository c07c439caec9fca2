#include "StatusLineInput.h"

#include "Iso8601.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace meterline {

namespace {

std::optional<Instant> resetIn(const QJsonValue &value)
{
    std::optional<Instant> at;
    // Real captures carry Unix seconds; the announcement wrote ISO 8601 text.
    if (value.isDouble())
        at = instantFromUnixSeconds(value.toDouble());
    else if (value.isString())
        at = parseInternetDateTimeEitherForm(value.toString());
    if (at && !isUsageInstant(*at))
        at.reset();
    return at;
}

std::optional<UsageWindow> windowIn(const QJsonObject &limits, QLatin1StringView key)
{
    const QJsonValue value = limits.value(key);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject window = value.toObject();
    const QJsonValue used = window.value(QLatin1StringView("used_percentage"));
    if (!used.isDouble() || !isUsageUtilization(used.toDouble()))
        return std::nullopt;
    return UsageWindow{used.toDouble(), resetIn(window.value(QLatin1StringView("resets_at")))};
}

} // namespace

std::optional<StatusLineInput> parseStatusLineInput(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonObject limits = top.value(QLatin1StringView("rate_limits")).toObject();
    StatusLineInput input{windowIn(limits, QLatin1StringView("five_hour")),
                          windowIn(limits, QLatin1StringView("seven_day")),
                          {}};
    const QJsonObject model = top.value(QLatin1StringView("model")).toObject();
    for (const QLatin1StringView key : {QLatin1StringView("display_name"), QLatin1StringView("id")}) {
        const QJsonValue name = model.value(key);
        if (name.isString())
            input.model = modelName(name.toString());
        if (!input.model.isEmpty())
            break;
    }
    return input;
}

} // namespace meterline
