// The usage answer parser: the body of a 200 answer from the provider.

#include "FuzzCheck.h"
#include "Iso8601.h"
#include "UsageClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

using namespace meterline;

namespace {

void checkWindow(const UsageWindow &window, const QJsonValue &source)
{
    FUZZ_CHECK(std::isfinite(window.utilization));
    // Parsed from the same member it came from: the number unchanged, the reset time
    // exactly what the date-time reader makes of the string (absent for anything else).
    const QJsonObject object = source.toObject();
    FUZZ_CHECK(object.value(QLatin1StringView("utilization")).isDouble());
    FUZZ_CHECK(object.value(QLatin1StringView("utilization")).toDouble() == window.utilization);
    const QJsonValue resets = object.value(QLatin1StringView("resets_at"));
    const std::optional<Instant> expected =
        resets.isString() ? parseInternetDateTimeEitherForm(resets.toString()) : std::nullopt;
    FUZZ_CHECK(window.resetsAt == expected);
    if (window.resetsAt)
        FUZZ_CHECK(std::isfinite(unixSeconds(*window.resetsAt)));
}

bool isWindow(const QJsonValue &value)
{
    const QJsonValue utilization = value.toObject().value(QLatin1StringView("utilization"));
    return value.isObject() && utilization.isDouble() && std::isfinite(utilization.toDouble());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = fuzz::exactBytes(data, size);
    const std::optional<UsageSnapshot> snapshot = parseUsage(body);

    // What the answer's JSON says, read independently: an object whose "seven_day" is a
    // window is accepted, anything else is not.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const bool acceptable = error.error == QJsonParseError::NoError && document.isObject() &&
                            isWindow(document.object().value(QLatin1StringView("seven_day")));
    FUZZ_CHECK(snapshot.has_value() == acceptable);
    if (!snapshot)
        return 0;

    QJsonObject top = document.object();
    checkWindow(snapshot->week, top.value(QLatin1StringView("seven_day")));
    const QJsonValue fiveHour = top.value(QLatin1StringView("five_hour"));
    FUZZ_CHECK(snapshot->fiveHour.has_value() == isWindow(fiveHour));
    if (snapshot->fiveHour)
        checkWindow(*snapshot->fiveHour, fiveHour);
    // Each known model's window is there exactly when its member is a window.
    std::size_t models = 0;
    for (WeekModel model : {WeekModel::sonnet, WeekModel::opus}) {
        const QJsonValue value = top.value(weekModelKey(model));
        if (!isWindow(value))
            continue;
        FUZZ_CHECK(models < snapshot->modelWeeks.size() && snapshot->modelWeeks[models].model == model);
        checkWindow(snapshot->modelWeeks[models].window, value);
        ++models;
    }
    FUZZ_CHECK(models == snapshot->modelWeeks.size());

    // Members the parser does not know are ignored, and the numbers survive a
    // re-serialisation: the same answer written out again gives the same snapshot.
    top.insert(QStringLiteral("extra_usage"), QJsonObject{{QStringLiteral("utilization"), QJsonValue()}});
    const std::optional<UsageSnapshot> again = parseUsage(QJsonDocument(top).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->week.utilization == snapshot->week.utilization);
    FUZZ_CHECK(again->week.resetsAt == snapshot->week.resetsAt);
    FUZZ_CHECK(again->fiveHour.has_value() == snapshot->fiveHour.has_value());
    if (again->fiveHour) {
        FUZZ_CHECK(again->fiveHour->utilization == snapshot->fiveHour->utilization);
        FUZZ_CHECK(again->fiveHour->resetsAt == snapshot->fiveHour->resetsAt);
    }
    FUZZ_CHECK(again->modelWeeks == snapshot->modelWeeks);
    return 0;
}
