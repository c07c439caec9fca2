/*
 * Finds the login file, reads it afresh on each load and passes its bytes through decodeStrictUtf8
 * to parseCredential. A file that cannot be opened, read or decoded gives no credential.
 */
#include "FileCredentialSource.h"

#include <QDir>
#include <QFile>

namespace meterline {

QString credentialsFilePath(const QString &configDir, const QString &homeFolder)
{
    if (!configDir.isEmpty() && QDir::isAbsolutePath(configDir))
        return QDir(configDir).filePath(QStringLiteral(".credentials.json"));
    return QDir(homeFolder).filePath(QStringLiteral(".claude/.credentials.json"));
}

FileCredentialSource::FileCredentialSource(QString homeFolder) : m_homeFolder(std::move(homeFolder)) {}

std::optional<Credential> FileCredentialSource::load()
{
    const QString home = m_homeFolder.isEmpty() ? QDir::homePath() : m_homeFolder;
    QFile file(credentialsFilePath(qEnvironmentVariable("CLAUDE_CONFIG_DIR"), home));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever arrived before a read error, so only the error state tells a
    // cut-off read from a short file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const std::optional<QString> text = decodeStrictUtf8(bytes);
    if (!text)
        return std::nullopt;
    return parseCredential(*text); // not trimmed
}

} // namespace meterline
