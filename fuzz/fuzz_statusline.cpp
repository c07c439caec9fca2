// The status-line input: what Claude Code hands `meterline statusline` on standard input.

#include "FuzzCheck.h"
#include "Iso8601.h"
#include "StatusLineInput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

using namespace meterline;

namespace {

// A window, read independently from the member it came from: the percent unchanged and
// in range, the reset time what the number or the date-time reader makes of it.
void checkWindow(const std::optional<UsageWindow> &window, const QJsonValue &source)
{
    const QJsonValue used = source.toObject().value(QLatin1StringView("used_percentage"));
    const bool readable = source.isObject() && used.isDouble() && isUsageUtilization(used.toDouble());
    FUZZ_CHECK(window.has_value() == readable);
    if (!window)
        return;
    FUZZ_CHECK(window->utilization == used.toDouble());
    const QJsonValue resets = source.toObject().value(QLatin1StringView("resets_at"));
    std::optional<Instant> expected;
    if (resets.isDouble())
        expected = instantFromUnixSeconds(resets.toDouble());
    else if (resets.isString())
        expected = parseInternetDateTimeEitherForm(resets.toString());
    if (expected && !isUsageInstant(*expected))
        expected.reset();
    FUZZ_CHECK(window->resetsAt == expected);
    if (window->resetsAt)
        FUZZ_CHECK(std::isfinite(unixSeconds(*window->resetsAt)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::exactBytes(data, size);
    const std::optional<StatusLineInput> input = parseStatusLineInput(bytes);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const bool isObject = error.error == QJsonParseError::NoError && document.isObject();
    FUZZ_CHECK(input.has_value() == isObject);
    if (!input)
        return 0;
    QJsonObject top = document.object();
    const QJsonObject limits = top.value(QLatin1StringView("rate_limits")).toObject();
    checkWindow(input->fiveHour, limits.value(QLatin1StringView("five_hour")));
    checkWindow(input->week, limits.value(QLatin1StringView("seven_day")));

    // The model's name is fit to show, as the provider's names are.
    FUZZ_CHECK(input->model == modelName(input->model));
    FUZZ_CHECK(input->model.toUcs4().size() <= 24);

    // Members it does not know are ignored, and the same object written out again
    // reads the same.
    top.insert(QStringLiteral("unknown_member"), QJsonObject{{QStringLiteral("used_percentage"), 1}});
    const std::optional<StatusLineInput> again =
        parseStatusLineInput(QJsonDocument(top).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(again == input);
    return 0;
}
