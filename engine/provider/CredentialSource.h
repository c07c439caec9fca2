#pragma once

#include "Usage.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace meterline {

// Where the login comes from. `load` may block (it can run a command-line tool) and
// is only ever called on the usage client's worker thread. Never reports an error.
class CredentialSource {
public:
    virtual ~CredentialSource() = default;
    virtual std::optional<Credential> load() = 0;
    // After a load that found no login: the login file that is there but could not be
    // read (a named pipe, a folder, a file far too large, no permission), for the status
    // line to name; empty otherwise.
    virtual QString unreadableFile() const { return {}; }
};

// Asks each source in turn; the first login found wins, and the later sources are
// not asked at all.
class FirstCredentialSource : public CredentialSource {
public:
    explicit FirstCredentialSource(std::vector<std::unique_ptr<CredentialSource>> sources);
    std::optional<Credential> load() override;
    QString unreadableFile() const override;

private:
    std::vector<std::unique_ptr<CredentialSource>> m_sources;
};

// The longest access token sent; a longer one is no usable login.
inline constexpr qsizetype maxAccessTokenLength = qsizetype{8} * 1024;

// Whether `token` can go out as a bearer token as it stands: at most
// maxAccessTokenLength characters of the b64token form (letters, digits, "-._~+/", then
// only "="), so that nothing in it can end or add a request header.
bool isBearerToken(const QString &token);

// The text of a login document to the credential in it, or nothing (also for an access
// token that is no bearer token).
std::optional<Credential> parseCredential(const QString &text);

// Expired when it has an expiry at or before `now`; a login without expiry never is.
bool isExpired(const Credential &credential, Instant now);

// Strict UTF-8: any invalid sequence rejects the whole text, so a damaged login is
// never half read.
std::optional<QString> decodeStrictUtf8(const QByteArray &bytes);

} // namespace meterline
