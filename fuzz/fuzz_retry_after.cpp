// The retry-after reader: the headers of a 429 answer. The input is a header block,
// one "name:value" per line.

#include "FuzzCheck.h"
#include "Timing.h"
#include "UsageParser.h"

#include <QList>

#include <cmath>
#include <cstdlib>

using namespace meterline;

namespace {

using Headers = std::vector<std::pair<QString, QString>>;

Headers headersFrom(const QByteArray &bytes)
{
    Headers headers;
    for (const QByteArray &line : bytes.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            headers.emplace_back(QString::fromUtf8(line), QString());
        else
            headers.emplace_back(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 1)));
    }
    return headers;
}

const std::pair<QString, QString> *firstRetryAfter(const Headers &headers)
{
    for (const auto &header : headers)
        if (header.first.compare(QLatin1StringView("retry-after"), Qt::CaseInsensitive) == 0)
            return &header;
    return nullptr;
}

// A plain decimal number of seconds, surrounded by at most spaces and tabs.
std::optional<double> plainSeconds(const QString &value)
{
    QString text = value;
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    int dots = 0;
    for (QChar c : text) {
        if (c == u'.')
            ++dots;
        else if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    if (dots > 1 || text.front() == u'.' || text.back() == u'.')
        return std::nullopt;
    return std::strtod(text.toLatin1().constData(), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Headers headers = headersFrom(fuzz::exactBytes(data, size));
    const double delay = retryDelay(headers);
    FUZZ_CHECK(std::isfinite(delay));
    FUZZ_CHECK(delay >= 0 && delay <= 3600);

    const auto *first = firstRetryAfter(headers);
    if (!first) {
        FUZZ_CHECK(delay == meterline::timing::rateLimitDefault.count());
        // Now the header is there, in a letter case of its own.
        headers.emplace_back(QStringLiteral("RETRY-after"), QStringLiteral(" 42\t"));
        FUZZ_CHECK(retryDelay(headers) == 42);
        return 0;
    }
    if (const auto seconds = plainSeconds(first->second))
        FUZZ_CHECK(delay == std::min(*seconds, 3600.0));

    // Only the first such header counts: later ones change nothing.
    headers.emplace_back(QStringLiteral("Retry-After"), QStringLiteral("7"));
    FUZZ_CHECK(retryDelay(headers) == delay);
    return 0;
}
