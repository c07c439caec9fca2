#pragma once

#include "CredentialSource.h"

#include <QString>

#include <optional>

namespace meterline {

// The text of a login document to the credential in it, or nothing.
std::optional<Credential> parseCredential(const QString &text);

// Expired when it has an expiry at or before `now`; a login without expiry never is.
bool isExpired(const Credential &credential, Instant now);

// Claude Code's own login: the Keychain item through the `security` tool where that
// tool exists, else ".claude/.credentials.json" in the home folder. Keeps nothing
// between calls, so a renewed login is picked up at the next load.
class SystemCredentialSource : public CredentialSource {
public:
    explicit SystemCredentialSource(QString securityTool = QStringLiteral("/usr/bin/security"),
                                    QString homeFolder = QString());
    std::optional<Credential> load() override;

private:
    std::optional<QString> keychainJSON() const;

    QString m_securityTool;
    QString m_homeFolder; // empty: the current user's home folder at each load
};

} // namespace meterline
