// The usage answer parser: the body of a 200 answer from the provider.

#include "FuzzCheck.h"
#include "Iso8601.h"
#include "UsageParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

using namespace meterline;

namespace {

void checkWindow(const UsageWindow &window, const QJsonValue &source)
{
    FUZZ_CHECK(isUsageUtilization(window.utilization));
    // Parsed from the same member it came from: the number unchanged, the reset time
    // exactly what the date-time reader makes of the string, kept only within the years
    // an answer can name (absent for anything else).
    const QJsonObject object = source.toObject();
    FUZZ_CHECK(object.value(QLatin1StringView("utilization")).isDouble());
    FUZZ_CHECK(object.value(QLatin1StringView("utilization")).toDouble() == window.utilization);
    const QJsonValue resets = object.value(QLatin1StringView("resets_at"));
    std::optional<Instant> expected =
        resets.isString() ? parseInternetDateTimeEitherForm(resets.toString()) : std::nullopt;
    if (expected && !isUsageInstant(*expected))
        expected.reset();
    FUZZ_CHECK(window.resetsAt == expected);
    if (window.resetsAt)
        FUZZ_CHECK(std::isfinite(unixSeconds(*window.resetsAt)));
}

bool isWindow(const QJsonValue &value)
{
    const QJsonValue utilization = value.toObject().value(QLatin1StringView("utilization"));
    return value.isObject() && utilization.isDouble() && isUsageUtilization(utilization.toDouble());
}

// The first entry of `limits` of this kind with a readable percent.
QJsonObject firstLimit(const QJsonObject &top, QLatin1StringView kind)
{
    for (const QJsonValue &value : top.value(QLatin1StringView("limits")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue percent = entry.value(QLatin1StringView("percent"));
        if (entry.value(QLatin1StringView("kind")).toString() == kind && percent.isDouble() &&
            isUsageUtilization(percent.toDouble()))
            return entry;
    }
    return {};
}

// A window read from an entry of `limits`: its percent and its reset time.
void checkLimit(const UsageWindow &window, const QJsonObject &entry)
{
    checkWindow(window,
                QJsonObject{{QStringLiteral("utilization"), entry.value(QLatin1StringView("percent"))},
                            {QStringLiteral("resets_at"), entry.value(QLatin1StringView("resets_at"))}});
}

void checkName(const QString &name)
{
    FUZZ_CHECK(!name.isEmpty());
    FUZZ_CHECK(name == name.trimmed());
    FUZZ_CHECK(name.toUcs4().size() <= 24);
    for (const char32_t c : name.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        FUZZ_CHECK(category != QChar::Other_Control && category != QChar::Other_Format &&
                   category != QChar::Other_Surrogate && category != QChar::Separator_Line &&
                   category != QChar::Separator_Paragraph);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = fuzz::exactBytes(data, size);
    const std::optional<UsageSnapshot> snapshot = parseUsage(body);

    // What the answer's JSON says, read independently: an object whose "seven_day" is a
    // window, or whose limits have a readable "weekly_all", is accepted; nothing else is.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const bool isObject = error.error == QJsonParseError::NoError && document.isObject();
    QJsonObject top = document.object();
    const QJsonObject weeklyAll = firstLimit(top, QLatin1StringView("weekly_all"));
    const QJsonObject session = firstLimit(top, QLatin1StringView("session"));
    const bool legacyWeek = isWindow(top.value(QLatin1StringView("seven_day")));
    FUZZ_CHECK(snapshot.has_value() == (isObject && (legacyWeek || !weeklyAll.isEmpty())));
    if (!snapshot)
        return 0;

    // The older members stand where they are windows; the limits fill in the rest.
    if (legacyWeek)
        checkWindow(snapshot->week, top.value(QLatin1StringView("seven_day")));
    else
        checkLimit(snapshot->week, weeklyAll);
    const QJsonValue fiveHour = top.value(QLatin1StringView("five_hour"));
    FUZZ_CHECK(snapshot->fiveHour.has_value() == (isWindow(fiveHour) || !session.isEmpty()));
    if (isWindow(fiveHour))
        checkWindow(*snapshot->fiveHour, fiveHour);
    else if (snapshot->fiveHour)
        checkLimit(*snapshot->fiveHour, session);
    FUZZ_CHECK(!snapshot->fiveHourBinding || snapshot->fiveHour);

    // Model weeks: at most eight, each name shown fit, never one twice in any case.
    FUZZ_CHECK(snapshot->modelWeeks.size() <= maxModelWeeks);
    for (std::size_t i = 0; i < snapshot->modelWeeks.size(); ++i) {
        const ModelWeek &week = snapshot->modelWeeks[i];
        checkName(week.name);
        FUZZ_CHECK(isUsageUtilization(week.window.utilization));
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_CHECK(week.name.compare(snapshot->modelWeeks[j].name, Qt::CaseInsensitive) != 0);
    }
    // Each older model member that is a window is there, unless the list named the
    // model or eight came first.
    for (const auto &[key, name] : legacyModelWeeks) {
        const QJsonValue value = top.value(QLatin1StringView(key));
        const auto found = std::find_if(
            snapshot->modelWeeks.begin(), snapshot->modelWeeks.end(), [&](const ModelWeek &week) {
                return week.name.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0;
            });
        if (isWindow(value) && snapshot->modelWeeks.size() < maxModelWeeks)
            FUZZ_CHECK(found != snapshot->modelWeeks.end());
    }

    // Usage credits only when on and reported as a number.
    const QJsonObject extra = top.value(QLatin1StringView("extra_usage")).toObject();
    const QJsonValue used = extra.value(QLatin1StringView("utilization"));
    const bool credits = extra.value(QLatin1StringView("is_enabled")) == QJsonValue(true) &&
                         used.isDouble() && std::isfinite(used.toDouble());
    FUZZ_CHECK(snapshot->credits.has_value() == credits);
    if (credits)
        FUZZ_CHECK(*snapshot->credits == used.toDouble());

    // Members the parser does not know are ignored, and the numbers survive a
    // re-serialisation: the same answer written out again gives the same snapshot.
    top.insert(QStringLiteral("unknown_member"), QJsonObject{{QStringLiteral("utilization"), QJsonValue()}});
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
    FUZZ_CHECK(again->weekBinding == snapshot->weekBinding &&
               again->fiveHourBinding == snapshot->fiveHourBinding);
    FUZZ_CHECK(again->credits == snapshot->credits);
    return 0;
}
