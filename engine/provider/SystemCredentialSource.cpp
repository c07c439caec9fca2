#include "SystemCredentialSource.h"

#include "Iso8601.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStringDecoder>

namespace meterline {

namespace {

// Strict UTF-8: any invalid sequence rejects the whole text.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<Instant> expiryOf(const QJsonValue &value)
{
    if (value.isDouble()) // every JSON number, integral or not
        return instantFromUnixSeconds(value.toDouble() / 1000.0);
    if (value.isString())
        return parseInternetDateTimeEitherForm(value.toString());
    return std::nullopt;
}

} // namespace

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
    if (!token.isString() || token.toString().isEmpty())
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

SystemCredentialSource::SystemCredentialSource(QString securityTool, QString homeFolder)
    : m_securityTool(std::move(securityTool)), m_homeFolder(std::move(homeFolder))
{}

std::optional<Credential> SystemCredentialSource::load()
{
    if (const std::optional<QString> keychain = keychainJSON()) {
        if (std::optional<Credential> credential = parseCredential(*keychain))
            return credential;
    }

    const QString home = m_homeFolder.isEmpty() ? QDir::homePath() : m_homeFolder;
    QFile file(QDir(home).filePath(QStringLiteral(".claude/.credentials.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const std::optional<QString> text = decodeUtf8(bytes);
    if (!text)
        return std::nullopt;
    return parseCredential(*text); // not trimmed
}

// Runs `security find-generic-password -s "Claude Code-credentials" -w` directly (no
// shell), blocking until it exits; there is no time limit. Where the tool does not
// exist the launch fails and the caller falls back to the file.
std::optional<QString> SystemCredentialSource::keychainJSON() const
{
    QProcess tool;
    tool.setProgram(m_securityTool);
    tool.setArguments({QStringLiteral("find-generic-password"), QStringLiteral("-s"),
                       QStringLiteral("Claude Code-credentials"), QStringLiteral("-w")});
    tool.setInputChannelMode(QProcess::ForwardedInputChannel);
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(QIODevice::ReadOnly);
    if (!tool.waitForStarted(-1))
        return std::nullopt;

    // Read until the tool closes its output, then wait for its exit. The waits poll the
    // process directly, so they need no running event loop and work on any thread.
    QByteArray output;
    while (tool.waitForReadyRead(-1))
        output += tool.readAllStandardOutput();
    if (tool.state() != QProcess::NotRunning)
        tool.waitForFinished(-1);
    output += tool.readAllStandardOutput();
    if (tool.state() != QProcess::NotRunning || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        return std::nullopt;

    const std::optional<QString> text = decodeUtf8(output);
    if (!text)
        return std::nullopt;
    return text->trimmed();
}

} // namespace meterline
