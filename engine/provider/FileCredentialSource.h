#pragma once

#include "CredentialSource.h"

#include <QString>

namespace meterline {

// Claude Code's login file, ".claude/.credentials.json" in the home folder (every
// platform). Keeps nothing between calls, so a renewed login is picked up at the next
// load.
class FileCredentialSource : public CredentialSource {
public:
    explicit FileCredentialSource(QString homeFolder = QString());
    std::optional<Credential> load() override;

private:
    QString m_homeFolder; // empty: the current user's home folder at each load
};

} // namespace meterline
