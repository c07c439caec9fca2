#include "ReadingStore.h"

#include "FileLock.h"
#include "Iso8601.h"
#include "ReadSmallFile.h"
#include "ReadingStoreDecode.h"
#include "ReplaceFile.h"
#include "Timing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace meterline {
namespace {

constexpr int lockWaitMs = 10'000;
// The largest file read: a reading a minute for 48 hours (2,880 readings of at most about
// 60 bytes) is some 170 KB; anything far past that is not a file of ours, and reading it
// would only cost the memory.
constexpr qint64 largestFileBytes = qint64{1024} * 1024;

// The file's bytes; empty when it is missing or not a regular file of a size ours can
// have (a named pipe, a device, a link), which decodes as a damaged file does.
QByteArray fileBytes(const QString &path)
{
    return readSmallFile(path, largestFileBytes, Links::refuse).value_or(QByteArray());
}

// The instants the four-digit-year form can hold (0000-01-01 up to the end of 9999).
// Anything outside would be written in a form that no longer reads back, which would
// make the whole history undecodable.
constexpr double firstWritableSecond = -62167219200.0;
constexpr double endOfWritableSeconds = 253402300800.0;

bool writable(const Reading &reading)
{
    const double at = unixSeconds(reading.at);
    return std::isfinite(reading.util) && std::isfinite(at) && std::floor(at) >= firstWritableSecond &&
           at < endOfWritableSeconds;
}

// A cursor over the bytes of the compact form.
class Bytes {
public:
    explicit Bytes(QByteArrayView bytes) : m_p(bytes.data()), m_end(m_p + bytes.size()) {}

    template <std::size_t N> bool literal(const char (&text)[N])
    {
        constexpr std::size_t length = N - 1;
        if (static_cast<std::size_t>(m_end - m_p) < length || std::memcmp(m_p, text, length) != 0)
            return false;
        m_p += length;
        return true;
    }

    // The next `length` bytes, or an empty view when fewer are left.
    std::string_view take(std::size_t length)
    {
        if (static_cast<std::size_t>(m_end - m_p) < length)
            return {};
        const std::string_view taken(m_p, length);
        m_p += length;
        return taken;
    }

    // A JSON number (RFC 8259: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?),
    // as the double QJsonDocument would give. Absent where that is not certain: a zero
    // written "-0" (QJsonDocument reads it as an integer, so +0), a zero from a text
    // that is not zero (QJsonDocument rejects the underflow), anything from_chars
    // cannot read exactly. The caller then leaves the file to QJsonDocument.
    std::optional<double> number()
    {
        const char *const start = m_p;
        bool negative = false;
        bool nonZeroDigit = false;
        if (m_p < m_end && *m_p == '-') {
            negative = true;
            ++m_p;
        }
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
        } else if (m_p < m_end && *m_p >= '1' && *m_p <= '9') {
            nonZeroDigit = true;
            skipDigits();
        } else {
            return std::nullopt;
        }
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            const char *const first = m_p;
            nonZeroDigit |= skipDigits();
            if (m_p == first)
                return std::nullopt;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            const char *const first = m_p;
            skipDigits();
            if (m_p == first)
                return std::nullopt;
        }
        double value = 0;
        const std::from_chars_result result = std::from_chars(start, m_p, value);
        if (result.ec != std::errc() || result.ptr != m_p || !std::isfinite(value))
            return std::nullopt;
        if (value == 0 && (negative || nonZeroDigit))
            return std::nullopt;
        return value;
    }

    bool atEnd() const { return m_p == m_end; }

private:
    // Skips digits; true when one of them was not 0.
    bool skipDigits()
    {
        bool nonZero = false;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            nonZero |= *m_p != '0';
            ++m_p;
        }
        return nonZero;
    }

    const char *m_p;
    const char *const m_end;
};

// The compact form of one reading, `{"at":"2025-03-04T09:15:00Z","util":12.5}`, after
// `out`; the reading must be writable. Put together here and appended at once: this
// runs for thousands of readings on every full write.
void appendElement(QByteArray &out, const Reading &reading)
{
    static constexpr char open[] = "{\"at\":\"";
    static constexpr char middle[] = "\",\"util\":";
    char element[sizeof open + internetDateTimeCapacity + sizeof middle + 32 + 1];
    char *at = std::copy_n(open, sizeof open - 1, element);
    at += writeInternetDateTimeUtc(at, reading.at);
    at = std::copy_n(middle, sizeof middle - 1, at);
    // Shortest text that reads back as the same double (12.0 becomes 12).
    at = std::to_chars(at, at + 32, reading.util).ptr;
    *at++ = '}';
    out.append(element, at - element);
}

// One element of the compact form at `in`, `{"at":"2025-03-04T09:15:00Z","util":12.5}`,
// read and passed; absent where the bytes are anything else.
std::optional<Reading> compactElement(Bytes &in)
{
    constexpr std::size_t dateLength = 20;
    if (!in.literal("{\"at\":\""))
        return std::nullopt;
    // Twenty bytes hold only the Z form; a quote or backslash among them fails the date,
    // so an escaped string never reaches here.
    const std::optional<Instant> at = parseInternetDateTime(in.take(dateLength), false);
    if (!at || !in.literal("\",\"util\":"))
        return std::nullopt;
    const std::optional<double> util = in.number();
    if (!util || !in.literal("}"))
        return std::nullopt;
    const Reading reading{*at, *util};
    if (!writable(reading))
        return std::nullopt;
    return reading;
}

// Where the element after the first `dropped` ones of the compact form `bytes` starts
// (at the closing ']' when there is none). Elements hold no brace of their own, so each
// ends at the next '}'.
qsizetype restAt(const QByteArray &bytes, qsizetype dropped)
{
    const char *p = bytes.constData() + 1;                        // after '['
    const char *const end = bytes.constData() + bytes.size() - 1; // at ']'
    for (qsizetype i = 0; i < dropped && p < end; ++i) {
        p = static_cast<const char *>(std::memchr(p, '}', end - p)) + 1;
        if (p < end)
            ++p; // the comma before the next element
    }
    return p - bytes.constData();
}

// The readings in `bytes`, through the compact reader when they are in that form (set
// in `compact`), else as any JSON text.
std::optional<QList<Reading>> decodeEitherForm(const QByteArray &bytes, bool *compact)
{
    // The file is nearly always exactly what encodeReadings wrote. Read directly, that
    // form costs about a tenth of the CPU of a JSON document, and an append can then keep
    // the file's bytes as they are: every refresh appends (the benchmark's refresh-cost
    // row).
    std::optional<QList<Reading>> readings = detail::decodeCompactReadings(bytes);
    *compact = readings.has_value();
    return readings ? readings : detail::decodeReadingsAsJson(bytes);
}

// `reading` as reading it back from the file would give it; unchanged when it cannot be
// written at all.
Reading asStored(const Reading &reading)
{
    if (!writable(reading))
        return reading;
    QByteArray one("[");
    appendElement(one, reading);
    one.append(']');
    const std::optional<QList<Reading>> back = detail::decodeCompactReadings(one);
    return back && back->size() == 1 ? back->front() : reading;
}

} // namespace

struct ReadingStore::Decoded {
    QList<Reading> readings;
    bool compact = false;
};

ReadingStore::ReadingStore(QString filePath) : m_filePath(std::move(filePath)) {}

ReadingStore::Decoded ReadingStore::read(const QByteArray &bytes, std::optional<Instant> from) const
{
    Decoded decoded;
    if (from) {
        if (std::optional<QList<Reading>> tail = detail::decodeCompactTail(bytes, *from)) {
            decoded.readings = std::move(*tail);
            decoded.compact = true;
            return decoded;
        }
    }
    decoded.readings = decodeEitherForm(bytes, &decoded.compact).value_or(QList<Reading>());
    return decoded;
}

QString ReadingStore::defaultPath()
{
    // GenericDataLocation is the XDG data home on Linux and Application Support on macOS.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {}; // no per-user data folder: a store over an empty path keeps nothing
    const QString folder = base + QStringLiteral("/Meterline");
    makePrivateFolder(folder);
    return folder + QStringLiteral("/readings.json");
}

QList<Reading> ReadingStore::readings(std::optional<Instant> from) const
{
    if (m_filePath.isEmpty())
        return {};
    return read(fileBytes(m_filePath), from).readings;
}

QList<Reading> ReadingStore::all() const
{
    return readings(std::nullopt);
}

QList<Reading> ReadingStore::since(Instant from) const
{
    return readings(from);
}

void ReadingStore::append(const Reading &reading, Instant now) const
{
    if (m_filePath.isEmpty())
        return;
    const Instant cutoff = now - timing::historySpan;

    // Another writer of ours (another thread or process) reads and rewrites the same
    // file: without the lock one of two overlapping appends would be lost. One held too
    // long drops this reading.
    FileLock writer(m_filePath + QStringLiteral(".lock"));
    if (!writer.acquire(lockWaitMs))
        return;

    const QByteArray old = fileBytes(m_filePath);
    Decoded decoded = read(old);
    // The new reading as the file holds it (whole seconds): what is kept in memory must
    // be what decoding the file would give.
    const Reading stored = asStored(reading);
    const auto kept = [cutoff](const Reading &r) { return r.at >= cutoff; };
    // Nearly always only readings at the front have aged out: the rest of the file is
    // then written as it stands, with only the new reading after it.
    const auto firstKept = std::find_if(decoded.readings.cbegin(), decoded.readings.cend(), kept);
    if (decoded.compact && kept(stored) && writable(stored) &&
        std::all_of(firstKept, decoded.readings.cend(), kept)) {
        const qsizetype dropped = firstKept - decoded.readings.cbegin();
        const qsizetype rest = restAt(old, dropped);
        QByteArray tail;
        if (rest < old.size() - 1)
            tail.append(',');
        appendElement(tail, stored);
        // A failed write leaves the file with its previous content.
        replaceFile(m_filePath, {QByteArrayView("["), QByteArrayView(old).sliced(rest, old.size() - 1 - rest),
                                 tail, QByteArrayView("]")});
        return;
    }

    QList<Reading> readings = decoded.readings;
    readings.append(stored);
    readings.removeIf([&kept](const Reading &r) { return !kept(r); });
    // A failed write leaves the file with its previous content.
    if (const std::optional<QByteArray> bytes = encodeReadings(readings))
        replaceFile(m_filePath, {*bytes});
}

namespace detail {

std::optional<QList<Reading>> decodeCompactReadings(const QByteArray &bytes)
{
    // [{"at":"2025-03-04T09:15:00Z","util":12.5},...]
    Bytes in(bytes);
    QList<Reading> readings;
    if (!in.literal("["))
        return std::nullopt;
    if (in.literal("]"))
        return in.atEnd() ? std::optional(readings) : std::nullopt;
    readings.reserve(bytes.size() / 39); // the shortest element and its comma
    do {
        const std::optional<Reading> reading = compactElement(in);
        if (!reading)
            return std::nullopt;
        readings.append(*reading);
    } while (in.literal(","));
    if (!in.literal("]") || !in.atEnd())
        return std::nullopt;
    return readings;
}

std::optional<QList<Reading>> decodeCompactTail(const QByteArray &bytes, Instant from)
{
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    QList<Reading> newestFirst;
    std::size_t end = text.size() - 1; // just after the element being read
    while (end > 1) {
        // Elements hold no brace of their own: each starts at the last '{' before its end.
        const std::size_t start = text.rfind('{', end - 1);
        if (start == std::string_view::npos || start == 0)
            return std::nullopt;
        Bytes in(QByteArrayView(text.data() + start, static_cast<qsizetype>(end - start)));
        const std::optional<Reading> reading = compactElement(in);
        if (!reading || !in.atEnd() || (start > 1 && text[start - 1] != ','))
            return std::nullopt;
        if (!newestFirst.isEmpty() && newestFirst.back().at < reading->at)
            return std::nullopt; // out of order: only the whole file says what came when
        newestFirst.append(*reading);
        if (reading->at < from)
            break;
        if (start == 1)
            break;
        end = start - 1; // at the comma; a comma right after '[' finds no element before it
        if (end == 1)
            return std::nullopt;
    }
    std::reverse(newestFirst.begin(), newestFirst.end());
    return newestFirst;
}

std::optional<QList<Reading>> decodeReadingsAsJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;

    const QJsonArray array = document.array();
    QList<Reading> readings;
    readings.reserve(array.size());
    for (const QJsonValue element : array) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        const QJsonValue at = object.value(QLatin1StringView("at"));
        const QJsonValue util = object.value(QLatin1StringView("util"));
        if (!at.isString() || !util.isDouble())
            return std::nullopt;
        const std::optional<Instant> instant = parseInternetDateTime(at.toString(), false);
        const double value = util.toDouble();
        // Only what the writer can write back counts as a reading: an offset can carry
        // an instant out of the four-digit years, and a list holding it could never be
        // written again, so every later append would be lost.
        if (!instant || !writable(Reading{*instant, value}))
            return std::nullopt;
        readings.append(Reading{*instant, value});
    }
    return readings;
}

} // namespace detail

std::optional<QList<Reading>> decodeReadings(const QByteArray &bytes)
{
    bool compact = false;
    return decodeEitherForm(bytes, &compact);
}

std::optional<QByteArray> encodeReadings(const QList<Reading> &readings)
{
    QByteArray out;
    // {"at":"2025-03-04T09:15:00Z","util":} is 37 characters; a number rarely passes 20.
    out.reserve(2 + readings.size() * 58);
    out.append('[');
    for (qsizetype i = 0; i < readings.size(); ++i) {
        if (!writable(readings[i]))
            return std::nullopt;
        if (i > 0)
            out.append(',');
        appendElement(out, readings[i]);
    }
    out.append(']');
    return out;
}

} // namespace meterline
