// The readings file decoder: "readings.json" as found on disk, whoever wrote it.

#include "FuzzCheck.h"
#include "ReadingStore.h"
#include "ReadingStoreDecode.h"

#include <algorithm>
#include <cmath>

using namespace meterline;

namespace {

// Reading from the end: where it answers, it gives the end of the whole list; for a list in
// time order it answers, with the part from the last reading before `from` on.
void checkTail(const QByteArray &bytes, const QList<Reading> &whole, Instant from)
{
    const std::optional<QList<Reading>> tail = detail::decodeCompactTail(bytes, from);
    const auto earlier = [](const Reading &a, const Reading &b) { return a.at < b.at; };
    if (std::is_sorted(whole.begin(), whole.end(), earlier)) {
        const auto day =
            std::partition_point(whole.begin(), whole.end(), [&](const Reading &r) { return r.at < from; });
        const qsizetype first = std::max<qsizetype>(0, (day - whole.begin()) - 1);
        FUZZ_CHECK(tail.has_value() && *tail == whole.mid(first));
    } else if (tail) {
        FUZZ_CHECK(tail->size() <= whole.size() && *tail == whole.mid(whole.size() - tail->size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<QList<Reading>> readings = decodeReadings(fuzz::exactBytes(data, size));
    if (!readings)
        return 0;

    for (const Reading &reading : *readings) {
        FUZZ_CHECK(std::isfinite(reading.util));
        const double at = unixSeconds(reading.at);
        FUZZ_CHECK(std::isfinite(at) && at == std::floor(at)); // the file holds whole seconds
    }

    // Everything that decodes can be written again (otherwise one odd reading would
    // freeze the history: every later append would fail to encode), and it reads back
    // as the same list.
    const std::optional<QByteArray> encoded = encodeReadings(*readings);
    FUZZ_CHECK(encoded.has_value());
    const std::optional<QList<Reading>> back = decodeReadings(*encoded);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *readings);
    // Signs of zero are kept too (== alone cannot tell 0 from -0).
    for (qsizetype i = 0; i < readings->size(); ++i)
        FUZZ_CHECK(std::signbit((*back)[i].util) == std::signbit((*readings)[i].util));

    // The written form is the writer's fixed point, compact, on one line.
    const std::optional<QByteArray> again = encodeReadings(*back);
    FUZZ_CHECK(again.has_value() && *again == *encoded);
    FUZZ_CHECK(!encoded->contains('\n') && !encoded->contains(' '));
    FUZZ_CHECK(encoded->startsWith('[') && encoded->endsWith(']'));

    // The day's part, read from the end, at some eight readings' instants and a second
    // either side of each.
    const QByteArray input = fuzz::exactBytes(data, size);
    const qsizetype step = std::max<qsizetype>(1, readings->size() / 8);
    for (qsizetype i = 0; i < readings->size(); i += step) {
        const Reading &reading = (*readings)[i];
        for (const double offset : {-1.0, 0.0, 1.0}) {
            const Instant from = reading.at + Seconds(offset);
            checkTail(*encoded, *readings, from);
            if (detail::decodeCompactReadings(input))
                checkTail(input, *readings, from);
        }
    }
    if (readings->isEmpty())
        checkTail(*encoded, *readings, instantFromUnixSeconds(0));
    return 0;
}
