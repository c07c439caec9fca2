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

// Whether `spend` reads as on and well-formed, by its own rules: amounts of whole minor
// units within bounds in one currency code, a limit null or such an amount, a percent
// null or a usage percentage.
bool isAmount(const QJsonValue &value, QString &currency)
{
    const QJsonObject amount = value.toObject();
    const QJsonValue minor = amount.value(QLatin1StringView("amount_minor"));
    const QJsonValue exponent = amount.value(QLatin1StringView("exponent"));
    const QString code = amount.value(QLatin1StringView("currency")).toString();
    const auto whole = [](const QJsonValue &v, double high) {
        return v.isDouble() && v.toDouble() >= 0 && v.toDouble() <= high &&
               std::trunc(v.toDouble()) == v.toDouble();
    };
    const bool ok = value.isObject() && whole(minor, double(maxAmountMinor)) &&
                    whole(exponent, maxAmountExponent) && code.size() == 3 &&
                    std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c >= u'A' && c <= u'Z'; }) &&
                    (currency.isEmpty() || currency == code);
    if (ok)
        currency = code;
    return ok;
}

bool isSpend(const QJsonObject &spend)
{
    QString currency;
    const QJsonValue limit = spend.value(QLatin1StringView("limit"));
    const QJsonValue percent = spend.value(QLatin1StringView("percent"));
    return spend.value(QLatin1StringView("enabled")) == QJsonValue(true) &&
           isAmount(spend.value(QLatin1StringView("used")), currency) &&
           (limit.isNull() || limit.isUndefined() || isAmount(limit, currency)) &&
           (percent.isNull() || percent.isUndefined() ||
            (percent.isDouble() && isUsageUtilization(percent.toDouble())));
}

// Of a flat member and its `limits` entry, the window taken is the flat one unless the
// entry's reset time lies a minute or more after it.
void checkCurrent(const UsageWindow &taken, const QJsonValue &flat, const QJsonObject &listed)
{
    const bool hasFlat = isWindow(flat);
    const bool hasListed = !listed.isEmpty();
    FUZZ_CHECK(hasFlat || hasListed);
    const auto resetOf = [](const QJsonValue &resets) {
        std::optional<Instant> at =
            resets.isString() ? parseInternetDateTimeEitherForm(resets.toString()) : std::nullopt;
        return at && isUsageInstant(*at) ? at : std::nullopt;
    };
    const std::optional<Instant> flatReset = resetOf(flat.toObject().value(QLatin1StringView("resets_at")));
    const std::optional<Instant> listedReset = resetOf(listed.value(QLatin1StringView("resets_at")));
    const bool listedNewer =
        hasFlat && hasListed && listedReset && flatReset && (*listedReset - *flatReset).count() >= 60;
    if (hasFlat && !listedNewer)
        checkWindow(taken, flat);
    else
        checkLimit(taken, listed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = fuzz::exactBytes(data, size);
    const std::optional<UsageSnapshot> snapshot = parseUsage(body);

    // What the answer's JSON says, read independently: an object whose "seven_day" is a
    // window, or whose limits have a readable "weekly_all", is accepted; so is one with no
    // window at all (every window member null or absent, no limit with a number) that
    // has its spend on and well-formed. Nothing else is.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const bool isObject = error.error == QJsonParseError::NoError && document.isObject();
    QJsonObject top = document.object();
    const QJsonObject weeklyAll = firstLimit(top, QLatin1StringView("weekly_all"));
    const QJsonObject session = firstLimit(top, QLatin1StringView("session"));
    const QJsonValue flatWeek = top.value(QLatin1StringView("seven_day"));
    const bool hasWeek = isWindow(flatWeek) || !weeklyAll.isEmpty();
    const QJsonObject spend = top.value(QLatin1StringView("spend")).toObject();
    const bool spendOn = spend.value(QLatin1StringView("enabled")) == QJsonValue(true);
    bool windowless = true;
    for (const char *key : {"five_hour", "seven_day", "seven_day_sonnet", "seven_day_opus"}) {
        const QJsonValue value = top.value(QLatin1StringView(key));
        windowless = windowless && (value.isNull() || value.isUndefined());
    }
    for (const QJsonValue &value : top.value(QLatin1StringView("limits")).toArray()) {
        const QJsonValue percent = value.toObject().value(QLatin1StringView("percent"));
        windowless = windowless && !(percent.isDouble() && isUsageUtilization(percent.toDouble()));
    }
    FUZZ_CHECK(snapshot.has_value() == (isObject && (hasWeek || (windowless && isSpend(spend)))));
    if (!snapshot)
        return 0;

    // Of the older members and the limits, the current window of each.
    FUZZ_CHECK(snapshot->week.has_value() == hasWeek);
    if (snapshot->week)
        checkCurrent(*snapshot->week, flatWeek, weeklyAll);
    const QJsonValue fiveHour = top.value(QLatin1StringView("five_hour"));
    FUZZ_CHECK(snapshot->fiveHour.has_value() == (isWindow(fiveHour) || !session.isEmpty()));
    if (snapshot->fiveHour)
        checkCurrent(*snapshot->fiveHour, fiveHour, session);
    FUZZ_CHECK(!snapshot->fiveHourBinding || snapshot->fiveHour);
    FUZZ_CHECK(!snapshot->weekBinding || snapshot->week);

    // Model weeks: at most eight, each name shown fit, never one twice in any case.
    FUZZ_CHECK(snapshot->modelWeeks.size() <= maxModelWeeks);
    for (std::size_t i = 0; i < snapshot->modelWeeks.size(); ++i) {
        const ModelWeek &week = snapshot->modelWeeks[i];
        checkName(week.name);
        FUZZ_CHECK(isUsageUtilization(week.window.utilization));
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_CHECK(week.name.compare(snapshot->modelWeeks[j].name, Qt::CaseInsensitive) != 0);
    }
    // Each older model member that is a window is there, unless eight came first.
    for (const auto &legacy : legacyModelWeeks) {
        const char *const name = legacy.second; // a binding clang 14 cannot capture
        const QJsonValue value = top.value(QLatin1StringView(legacy.first));
        const auto found = std::find_if(
            snapshot->modelWeeks.begin(), snapshot->modelWeeks.end(), [&](const ModelWeek &week) {
                return week.name.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0;
            });
        if (isWindow(value) && snapshot->modelWeeks.size() < maxModelWeeks)
            FUZZ_CHECK(found != snapshot->modelWeeks.end());
    }

    // Spend when on and well-formed, its numbers those of the answer; without it on, the
    // older usage credits when on and reported as a number.
    FUZZ_CHECK(snapshot->spend.has_value() == isSpend(spend));
    if (snapshot->spend) {
        const Spend &s = *snapshot->spend;
        const QJsonObject used = spend.value(QLatin1StringView("used")).toObject();
        FUZZ_CHECK(s.currency == used.value(QLatin1StringView("currency")).toString());
        FUZZ_CHECK(double(s.used.minor) == used.value(QLatin1StringView("amount_minor")).toDouble());
        FUZZ_CHECK(s.used.exponent == used.value(QLatin1StringView("exponent")).toInt());
        FUZZ_CHECK(s.limit.has_value() == spend.value(QLatin1StringView("limit")).isObject());
        const QJsonValue percent = spend.value(QLatin1StringView("percent"));
        if (percent.isDouble())
            FUZZ_CHECK(s.percent == percent.toDouble());
        if (s.percent)
            FUZZ_CHECK(isUsageUtilization(*s.percent));
        FUZZ_CHECK(!s.percent || percent.isDouble() || (s.limit && s.limit->minor > 0));
    }
    const QJsonObject extra = top.value(QLatin1StringView("extra_usage")).toObject();
    const QJsonValue used = extra.value(QLatin1StringView("utilization"));
    const bool credits = !spendOn && extra.value(QLatin1StringView("is_enabled")) == QJsonValue(true) &&
                         used.isDouble() && std::isfinite(used.toDouble());
    FUZZ_CHECK(snapshot->credits.has_value() == credits);
    if (credits)
        FUZZ_CHECK(*snapshot->credits == used.toDouble());

    // Members the parser does not know are ignored, and the numbers survive a
    // re-serialisation: the same answer written out again gives the same snapshot.
    top.insert(QStringLiteral("unknown_member"), QJsonObject{{QStringLiteral("utilization"), QJsonValue()}});
    const std::optional<UsageSnapshot> again = parseUsage(QJsonDocument(top).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *snapshot);
    return 0;
}
