/*
 * Parses version texts into numbers and pre-release labels, then orders them part by part. Both
 * public functions go through the same parser, so a text taken from a feed is one that the
 * comparison accepts. Malformed input comes back as an empty optional.
 */
#include "Version.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace meterline {

namespace {

struct Version {
    QList<qint64> numbers;
    QStringList preRelease; // empty: a release
};

// ASCII digits only, and at most nine, so the conversion to qint64 cannot overflow and neither can
// the difference of two parts.
bool isNumber(const QString &part)
{
    return !part.isEmpty() && part.size() <= 9 &&
           std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<Version> parse(const QString &text)
{
    static const QRegularExpression shape(
        QStringLiteral("^([0-9]+(?:\\.[0-9]+)*)(?:-([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?$"));
    // Checked before matching, so an overlong text never reaches the pattern.
    if (text.size() > 64)
        return std::nullopt;
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    Version v;
    for (const QString &part : m.captured(1).split(u'.')) {
        if (!isNumber(part))
            return std::nullopt;
        v.numbers.append(part.toLongLong());
    }
    // Without a label the second group has length 0, and the empty list marks a release.
    if (m.capturedLength(2) > 0)
        v.preRelease = m.captured(2).split(u'.');
    return v;
}

int sign(qint64 x)
{
    return x < 0 ? -1 : (x > 0 ? 1 : 0);
}

int comparePreRelease(const QStringList &a, const QStringList &b)
{
    // A release ranks above any of its pre-releases.
    if (a.isEmpty() || b.isEmpty())
        return sign(qint64(b.size() > 0) - qint64(a.size() > 0));
    // The first differing label decides: for "beta.2" against "beta.10", "beta" ties, then 2 < 10
    // gives -1.
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool an = isNumber(a[i]);
        const bool bn = isNumber(b[i]);
        if (an && bn) {
            if (const int c = sign(a[i].toLongLong() - b[i].toLongLong()))
                return c;
        } else if (an != bn) {
            return an ? -1 : 1; // numeric labels rank below alphanumeric ones
        } else if (const int c = QString::compare(a[i], b[i], Qt::CaseSensitive)) {
            return sign(c);
        }
    }
    // All shared labels tie, so the longer list ranks higher: "beta" comes before "beta.1".
    return sign(a.size() - b.size());
}

} // namespace

std::optional<int> compareVersions(const QString &a, const QString &b)
{
    const std::optional<Version> va = parse(a);
    const std::optional<Version> vb = parse(b);
    if (!va || !vb)
        return std::nullopt;
    const qsizetype n = std::max(va->numbers.size(), vb->numbers.size());
    for (qsizetype i = 0; i < n; ++i) {
        // "1.2" against "1.2.10" compares 0 with 10 in the third place and gives -1.
        const qint64 x = i < va->numbers.size() ? va->numbers[i] : 0;
        const qint64 y = i < vb->numbers.size() ? vb->numbers[i] : 0;
        if (x != y)
            return sign(x - y);
    }
    return comparePreRelease(va->preRelease, vb->preRelease);
}

std::optional<QString> feedVersion(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue version = doc.object().value(QStringLiteral("version"));
    // A JSON number such as 1.2 is refused; the version must be a string.
    if (!version.isString() || !parse(version.toString()))
        return std::nullopt;
    return version.toString();
}

} // namespace meterline
