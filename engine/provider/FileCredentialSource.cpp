#include "FileCredentialSource.h"

#include "ReadSmallFile.h"

#include <QDir>

namespace meterline {

QString claudeFolder(const QString &configDir, const QString &homeFolder)
{
    if (!configDir.isEmpty() && QDir::isAbsolutePath(configDir))
        return configDir;
    return QDir(homeFolder).filePath(QStringLiteral(".claude"));
}

QString credentialsFileIn(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".credentials.json"));
}

QString credentialsFilePath(const QString &configDir, const QString &homeFolder)
{
    return credentialsFileIn(claudeFolder(configDir, homeFolder));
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
