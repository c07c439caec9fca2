// The ISO 8601 internet date-time reader, as used for reset times, login expiries and
// the readings file.

#include "FuzzCheck.h"
#include "Iso8601.h"

#include <cmath>

using namespace meterline;

namespace {

// The instants the writer can put in four-digit years: 0000-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z. Outside them its text is not a date-time the reader takes.
constexpr double firstWritable = -62167219200.0;
constexpr double lastWritable = 253402300799.0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::ExactText input(data, size);
    const QStringView text = input.view();

    const auto withFraction = parseInternetDateTime(text, true);
    const auto withoutFraction = parseInternetDateTime(text, false);
    // The two forms exclude each other: one needs a fraction, the other forbids it.
    FUZZ_CHECK(!(withFraction && withoutFraction));
    const auto either = parseInternetDateTimeEitherForm(text);
    FUZZ_CHECK(either == (withFraction ? withFraction : withoutFraction));
    if (!either)
        return 0;

    const double seconds = unixSeconds(*either);
    FUZZ_CHECK(std::isfinite(seconds));
    if (withoutFraction)
        FUZZ_CHECK(seconds == std::floor(seconds));
    // A parsed text always names a date in years 0000 to 9999, give or take the offset.
    FUZZ_CHECK(seconds >= firstWritable - 86400 && seconds < lastWritable + 86400 + 1);

    // Re-formatted (UTC, whole seconds), it reads back as the same whole second.
    const QString formatted = formatInternetDateTimeUtc(*either);
    const double whole = std::floor(seconds);
    if (whole >= firstWritable && whole <= lastWritable) {
        FUZZ_CHECK(formatted.size() == 20);
        const auto back = parseInternetDateTime(formatted, false);
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(unixSeconds(*back) == whole);
        FUZZ_CHECK(formatInternetDateTimeUtc(*back) == formatted);
    }
    return 0;
}
