// The readings file decoder: "readings.json" as found on disk, whoever wrote it.

#include "FuzzCheck.h"
#include "ReadingStore.h"

#include <cmath>

using namespace meterline;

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
    return 0;
}
