#pragma once

// Claude Code's login file as the app finds it: ~/.claude/.credentials.json, owner-only.
// Tests never print what they write here: the tokens are placeholders all the same.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <optional>

namespace meterline::test {

struct Login {
    QByteArray accessToken;
    // Milliseconds since the epoch; the default lies in 2100. None: no member.
    std::optional<qint64> expiresAtMs = 4102444800000;
    QByteArray plan = "pro"; // subscriptionType; empty: no member
    QByteArray refreshToken; // empty: no member
    QStringList scopes;      // empty: no member
};

inline QByteArray loginDocument(const Login &login)
{
    QByteArray oauth = R"("accessToken":")" + login.accessToken + '"';
    if (!login.refreshToken.isEmpty())
        oauth += R"(,"refreshToken":")" + login.refreshToken + '"';
    if (login.expiresAtMs)
        oauth += R"(,"expiresAt":)" + QByteArray::number(*login.expiresAtMs);
    if (!login.scopes.isEmpty())
        oauth += R"(,"scopes":[")" + login.scopes.join(QStringLiteral("\",\"")).toUtf8() + "\"]";
    if (!login.plan.isEmpty())
        oauth += R"(,"subscriptionType":")" + login.plan + '"';
    return R"({"claudeAiOauth":{)" + oauth + "}}";
}

inline QString loginFilePath(const QString &home)
{
    return home + QStringLiteral("/.claude/.credentials.json");
}

// Writes `bytes` (a login document or anything else) as the login file under `home`,
// making the folder; false when that fails.
inline bool writeLoginFile(const QString &home, const QByteArray &bytes)
{
    const QString path = loginFilePath(home);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return false;
    return file.write(bytes) == bytes.size() && file.flush();
}

inline bool writeLoginFile(const QString &home, const Login &login)
{
    return writeLoginFile(home, loginDocument(login));
}

} // namespace meterline::test
