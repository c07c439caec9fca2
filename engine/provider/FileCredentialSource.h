#pragma once

#include "CredentialSource.h"

#include <QString>

#include <memory>

namespace meterline {

// Claude Code's folder, the account's: `configDir` (the CLAUDE_CONFIG_DIR variable) when
// that is an absolute folder, else ".claude" in `homeFolder`. An empty or relative
// `configDir` is ignored: a relative one would name a different folder for each working
// folder the app happens to start in. Every process of ours names the account by it.
QString claudeConfigFolder(const QString &configDir, const QString &homeFolder);
// The same for this process's environment and the user's home folder.
QString claudeConfigFolder();
// Where Claude Code keeps its login: ".credentials.json" in that folder.
QString credentialsFilePath(const QString &configDir, const QString &homeFolder);
// The login file inside the Claude Code folder `folder`.
QString credentialsFileIn(const QString &folder);

// The largest login file read: a login document is a few hundred bytes.
inline constexpr qint64 maxLoginFileBytes = qint64{64} * 1024;

// The bytes of the login file at `path`: absent when it is missing, or not a regular file
// of at most maxLoginFileBytes (a named pipe, a device, a folder, a huge file), which sets
// `unreadable`. Opened without blocking, so it never holds its caller; a link is followed
// (a dotfile manager may have put one there) but only to a regular file.
std::optional<QByteArray> readLoginFile(const QString &path, bool *unreadable = nullptr);

// Whether the login file at `path` holds a login a request could use at `now` (read as a
// request reads it, never blocking; the token is dropped at once).
bool hasUsableLogin(const QString &path, Instant now);

// Claude Code's login file (every platform), found as Claude Code finds it. Keeps no
// login between calls, so a renewed login, or a moved one, is picked up at the next load.
class FileCredentialSource : public CredentialSource {
public:
    explicit FileCredentialSource(QString homeFolder = QString());
    // The login of the Claude Code folder `folder` (an account of its own), whatever the
    // environment says.
    static std::unique_ptr<FileCredentialSource> inFolder(QString folder);
    std::optional<Credential> load() override;
    QString unreadableFile() const override { return m_unreadable; }

private:
    QString m_homeFolder; // empty: the current user's home folder at each load
    QString m_folder;     // set: this folder's login, not the environment's
    QString m_unreadable; // of the last load
};

} // namespace meterline
