#include "CredentialSource.h"

#include "Iso8601.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

namespace meterline {

namespace {

std::optional<Instant> expiryOf(const QJsonValue &value)
{
    // Numbers count milliseconds: 1500 becomes 1.5 seconds after the epoch, the fraction kept by
    // dividing by 1000.0.
    if (value.isDouble()) // every JSON number, integral or not
        return instantFromUnixSeconds(value.toDouble() / 1000.0);
    if (value.isString())
        return parseInternetDateTimeEitherForm(value.toString());
    // A missing expiry, or one of another type, does not reject the login; isExpired then treats
    // it as never expiring.
    return std::nullopt;
}

} // namespace

FirstCredentialSource::FirstCredentialSource(std::vector<std::unique_ptr<CredentialSource>> sources)
    : m_sources(std::move(sources))
{}

std::optional<Credential> FirstCredentialSource::load()
{
    for (const std::unique_ptr<CredentialSource> &source : m_sources) {
        if (std::optional<Credential> credential = source->load())
            return credential;
    }
    return std::nullopt;
}

QString FirstCredentialSource::unreadableFile() const
{
    for (const std::unique_ptr<CredentialSource> &source : m_sources) {
        if (QString file = source->unreadableFile(); !file.isEmpty())
            return file;
    }
    return {};
}

bool isBearerToken(const QString &token)
{
    if (token.isEmpty() || token.size() > maxAccessTokenLength)
        return false;
    qsizetype end = token.size();
    while (end > 0 && token[end - 1] == u'=')
        --end;
    if (end == 0)
        return false;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = token[i].unicode();
        const bool alnum = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (!alnum && c != u'-' && c != u'.' && c != u'_' && c != u'~' && c != u'+' && c != u'/')
            return false;
    }
    return true;
}

std::optional<Credential> parseCredential(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue oauth = document.object().value(QLatin1String("claudeAiOauth"));
    if (!oauth.isObject())
        return std::nullopt;
    const QJsonObject login = oauth.toObject();
    const QJsonValue token = login.value(QLatin1String("accessToken"));
    if (!token.isString() || !isBearerToken(token.toString()))
        return std::nullopt;
    const QJsonValue plan = login.value(QLatin1String("subscriptionType"));
    const bool pro = plan.isString() && plan.toString() == QLatin1String("pro");
    return Credential(token.toString(), expiryOf(login.value(QLatin1String("expiresAt"))),
                      pro ? Plan::pro : Plan::other);
}

bool isExpired(const Credential &credential, Instant now)
{
    const std::optional<Instant> expiry = credential.expiresAt();
    return expiry && *expiry <= now;
}

std::optional<QString> decodeStrictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // Invalid sequences do not stop the conversion, they only set this flag, so it is checked
    // after decoding.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace meterline
