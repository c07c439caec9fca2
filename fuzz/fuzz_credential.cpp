// The login document parser: Claude Code's stored login, from the Keychain tool or the
// credentials file.

#include "CredentialSource.h"
#include "FuzzCheck.h"
#include "Iso8601.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>
#include <sstream>

using namespace meterline;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The file and the tool's output are read as UTF-8 text before they are parsed.
    const QByteArray bytes = fuzz::exactBytes(data, size);
    const QString text = QString::fromUtf8(bytes);
    const std::optional<Credential> credential = parseCredential(text);

    // The document read independently: an object whose "claudeAiOauth" object holds a
    // string "accessToken" of a bearer token's form, at most 8 KiB, is a login, anything
    // else is not.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    const QJsonObject oauth = document.object().value(QLatin1StringView("claudeAiOauth")).toObject();
    const QJsonValue token = oauth.value(QLatin1StringView("accessToken"));
    static const QRegularExpression bearerForm(QStringLiteral("\\A[A-Za-z0-9._~+/-]+=*\\z"));
    const bool isLogin = error.error == QJsonParseError::NoError && document.isObject() &&
                         document.object().value(QLatin1StringView("claudeAiOauth")).isObject() &&
                         token.isString() && token.toString().size() <= 8192 &&
                         bearerForm.match(token.toString()).hasMatch();
    FUZZ_CHECK(credential.has_value() == isLogin);
    if (!credential)
        return 0;

    FUZZ_CHECK(credential->accessToken() == token.toString()); // unchanged, no trimming
    const QJsonValue plan = oauth.value(QLatin1StringView("subscriptionType"));
    FUZZ_CHECK((credential->plan() == Plan::pro) ==
               (plan.isString() && plan.toString() == QLatin1StringView("pro")));

    // Milliseconds since 1970 as a number, or an internet date-time string; anything
    // else leaves the login without expiry (it is never rejected for it).
    const QJsonValue expires = oauth.value(QLatin1StringView("expiresAt"));
    std::optional<Instant> expected;
    if (expires.isDouble())
        expected = instantFromUnixSeconds(expires.toDouble() / 1000.0);
    else if (expires.isString())
        expected = parseInternetDateTimeEitherForm(expires.toString());
    FUZZ_CHECK(credential->expiresAt() == expected);
    if (credential->expiresAt()) {
        FUZZ_CHECK(std::isfinite(unixSeconds(*credential->expiresAt())));
        FUZZ_CHECK(isExpired(*credential, *credential->expiresAt()));
    } else {
        FUZZ_CHECK(!isExpired(*credential, instantFromUnixSeconds(1e12)));
    }

    // Whatever the document holds, the credential's text forms carry none of it.
    std::ostringstream stream;
    stream << *credential;
    FUZZ_CHECK(stream.str() == "Credential(redacted)");
    QString debugText;
    QDebug(&debugText).nospace() << *credential;
    FUZZ_CHECK(debugText.trimmed() == QLatin1StringView("Credential(redacted)"));
    return 0;
}
