#pragma once

#include "CredentialSource.h"

#include <QString>

namespace meterline {

// Where Claude Code keeps its login: ".credentials.json" in `configDir` (the
// CLAUDE_CONFIG_DIR variable) when that is an absolute folder, else
// ".claude/.credentials.json" in `homeFolder`. An empty or relative `configDir` is
// ignored: a relative one would name a different file for each working folder the app
// happens to start in.
QString credentialsFilePath(const QString &configDir, const QString &homeFolder);

// Claude Code's login file (every platform), found as Claude Code finds it. Keeps
// nothing between calls, so a renewed login, or a moved one, is picked up at the next
// load.
class FileCredentialSource : public CredentialSource {
public:
    explicit FileCredentialSource(QString homeFolder = QString());
    std::optional<Credential> load() override;

private:
    QString m_homeFolder; // empty: the current user's home folder at each load
};

} // namespace meterline
