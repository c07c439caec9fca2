#include "FileCredentialSource.h"

#include "ReadSmallFile.h"

#include <QDir>

namespace meterline {

QString credentialsFilePath(const QString &configDir, const QString &homeFolder)
{
    if (!configDir.isEmpty() && QDir::isAbsolutePath(configDir))
        return QDir(configDir).filePath(QStringLiteral(".credentials.json"));
    return QDir(homeFolder).filePath(QStringLiteral(".claude/.credentials.json"));
}

std::optional<QByteArray> readLoginFile(const QString &path, bool *unreadable)
{
    ReadFailure failure = ReadFailure::missing;
    std::optional<QByteArray> bytes = readSmallFile(path, maxLoginFileBytes, Links::follow, &failure);
    if (unreadable)
        *unreadable = !bytes && failure == ReadFailure::unreadable;
    return bytes;
}

FileCredentialSource::FileCredentialSource(QString homeFolder) : m_homeFolder(std::move(homeFolder)) {}

std::optional<Credential> FileCredentialSource::load()
{
    const QString home = m_homeFolder.isEmpty() ? QDir::homePath() : m_homeFolder;
    const QString path = credentialsFilePath(qEnvironmentVariable("CLAUDE_CONFIG_DIR"), home);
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
