#include "FileCredentialSource.h"

#include "ReadSmallFile.h"

#include <QDir>

namespace meterline {

QString claudeConfigFolder(const QString &configDir, const QString &homeFolder)
{
    if (!configDir.isEmpty() && QDir::isAbsolutePath(configDir))
        return QDir::cleanPath(configDir);
    return QDir(homeFolder).filePath(QStringLiteral(".claude"));
}

QString claudeConfigFolder()
{
    return claudeConfigFolder(qEnvironmentVariable("CLAUDE_CONFIG_DIR"), QDir::homePath());
}

QString credentialsFileIn(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".credentials.json"));
}

QString credentialsFilePath(const QString &configDir, const QString &homeFolder)
{
    return credentialsFileIn(claudeConfigFolder(configDir, homeFolder));
}

std::optional<QByteArray> readLoginFile(const QString &path, bool *unreadable)
{
    ReadFailure failure = ReadFailure::missing;
    std::optional<QByteArray> bytes = readSmallFile(path, maxLoginFileBytes, Links::follow, &failure);
    if (unreadable)
        *unreadable = !bytes && failure == ReadFailure::unreadable;
    return bytes;
}

bool hasUsableLogin(const QString &path, Instant now)
{
    const std::optional<QByteArray> bytes = readLoginFile(path);
    const std::optional<QString> text = bytes ? decodeStrictUtf8(*bytes) : std::nullopt;
    const std::optional<Credential> login = text ? parseCredential(*text) : std::nullopt;
    return login && !isExpired(*login, now);
}

FileCredentialSource::FileCredentialSource(QString homeFolder) : m_homeFolder(std::move(homeFolder)) {}

std::unique_ptr<FileCredentialSource> FileCredentialSource::inFolder(QString folder)
{
    auto source = std::make_unique<FileCredentialSource>();
    source->m_folder = std::move(folder);
    return source;
}

std::optional<Credential> FileCredentialSource::load()
{
    const QString home = m_homeFolder.isEmpty() ? QDir::homePath() : m_homeFolder;
    const QString path = m_folder.isEmpty()
                             ? credentialsFilePath(qEnvironmentVariable("CLAUDE_CONFIG_DIR"), home)
                             : credentialsFileIn(m_folder);
    bool unreadable = false;
    const std::optional<QByteArray> bytes = readLoginFile(path, &unreadable);
    m_unreadable = unreadable ? path : QString();
    if (!bytes)
        return std::nullopt;
    const std::optional<QString> text = decodeStrictUtf8(*bytes);
    if (!text)
        return std::nullopt;
    return parseCredential(*text); // not trimmed
}

} // namespace meterline
