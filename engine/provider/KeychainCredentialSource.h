#pragma once

#include "CredentialSource.h"

#include <QString>

#include <chrono>

namespace meterline {

// Claude Code's login in the macOS Keychain, read through the `security` tool. Keeps
// nothing between calls, so a renewed login is picked up at the next load.
class KeychainCredentialSource : public CredentialSource {
public:
    // A tool still running after `timeLimit` is killed and counts as no login, so a
    // hanging tool stalls neither refreshes nor quitting for longer than that.
    explicit KeychainCredentialSource(QString securityTool = QStringLiteral("/usr/bin/security"),
                                      std::chrono::milliseconds timeLimit = std::chrono::seconds(10));
    std::optional<Credential> load() override;

private:
    std::optional<QString> keychainJSON() const;

    QString m_securityTool;
    std::chrono::milliseconds m_timeLimit;
};

} // namespace meterline
