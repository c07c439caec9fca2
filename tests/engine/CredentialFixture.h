#pragma once

// A home folder with a login file and a stand-in for the `security` tool, shared by
// the credential sources' tests. Tokens are never printed: failures name the login by
// where it came from instead.

#include "FileCredentialSource.h"
#include "KeychainCredentialSource.h"
#include "LoginFile.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fixtures {

inline const QString keychainToken = QStringLiteral("sk-ant-oat01-KEYCHAIN-PLACEHOLDER");
inline const QString fileToken = QStringLiteral("sk-ant-oat01-FILE-PLACEHOLDER");

inline QByteArray document(const QString &token)
{
    return meterline::test::loginDocument({.accessToken = token.toUtf8(), .expiresAtMs = 1785876647907});
}

inline QString origin(const std::optional<meterline::Credential> &credential)
{
    if (!credential)
        return QStringLiteral("none");
    if (credential->accessToken() == keychainToken)
        return QStringLiteral("keychain");
    if (credential->accessToken() == fileToken)
        return QStringLiteral("file");
    return QStringLiteral("another login");
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The ways the `security` tool can answer, shared by the Keychain source's tests and the
// chained source's, and whether the Keychain's login then comes through.
struct ToolAnswer {
    enum Tool { installed, missing, notExecutable };
    const char *name;
    QByteArray output;
    int exitCode = 0; // < 0: killed
    bool serves = false;
    Tool tool = installed;
};

inline QList<ToolAnswer> toolAnswers()
{
    const QByteArray keychain = document(keychainToken);
    QByteArray notUtf8 = keychain;
    notUtf8.replace("KEYCHAIN", "KEY\xff\xfe"); // a lenient decoder would still find a login
    return {
        {"login", keychain, 0, true},
        {"ends in a newline", keychain + '\n', 0, true},
        {"padded", "\n \t" + keychain + " \r\n\n", 0, true},
        {"prints nothing", QByteArray(), 0, false},
        {"prints blanks", QByteArray(" \n"), 0, false},
        {"exits 1", keychain, 1, false},
        {"item not found", QByteArray(), 44, false},
        {"killed", keychain, -1, false},
        {"not UTF-8", notUtf8, 0, false},
        {"without token", QByteArray(R"({"claudeAiOauth":{"expiresAt":1}})"), 0, false},
        {"not JSON", QByteArray("password: hunter2"), 0, false},
        {"missing", keychain, 0, false, ToolAnswer::missing},
        {"not executable", keychain, 0, false, ToolAnswer::notExecutable},
    };
}

// A home folder and a stand-in for the `security` tool: a script that records its
// arguments and its process id, writes to standard error (which must not reach the
// output) and then prints "keychain.out" beside it.
class CredentialFixture {
public:
    CredentialFixture()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("home/.claude"));
        m_tool = m_dir.filePath(QStringLiteral("security"));
    }

    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString credentialsFile() const { return meterline::test::loginFilePath(home()); }
    QString tool() const { return m_tool; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // exitCode < 0: the tool kills itself instead of exiting. `ending` replaces the
    // exit when given (for a tool that hangs).
    bool installTool(const QByteArray &output, int exitCode = 0, const char *sleepSeconds = "0",
                     const QByteArray &ending = {})
    {
        const QByteArray exit =
            exitCode < 0 ? QByteArray("kill -KILL $$\n") : "exit " + QByteArray::number(exitCode) + '\n';
        const QByteArray script = "#!/bin/sh\n"
                                  "here=$(dirname \"$0\")\n"
                                  "printf '%s\\n' \"$@\" > \"$here/args.txt\"\n"
                                  "echo $$ > \"$here/pid.txt\"\n"
                                  "echo 'security: diagnostic text' >&2\n"
                                  "sleep " +
                                  QByteArray(sleepSeconds) +
                                  "\n"
                                  "cat \"$here/keychain.out\"\n" +
                                  (ending.isEmpty() ? exit : ending);
        return writeFile(path(QStringLiteral("keychain.out")), output) && writeFile(m_tool, script) &&
               QFile::setPermissions(m_tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The stand-in tool giving one of toolAnswers().
    bool installAnswer(const ToolAnswer &answer);

    // The process id the stand-in tool last ran as, or 0.
    pid_t toolPid() const
    {
        QFile file(path(QStringLiteral("pid.txt")));
        return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toLong()) : 0;
    }

    meterline::KeychainCredentialSource
    keychain(std::chrono::milliseconds timeLimit = std::chrono::seconds(10)) const
    {
        return meterline::KeychainCredentialSource(m_tool, timeLimit);
    }
    meterline::FileCredentialSource file() const { return meterline::FileCredentialSource(home()); }

    // The order of macOS builds: the Keychain first, then the file.
    meterline::FirstCredentialSource keychainThenFile() const
    {
        std::vector<std::unique_ptr<meterline::CredentialSource>> sources;
        sources.push_back(std::make_unique<meterline::KeychainCredentialSource>(keychain()));
        sources.push_back(std::make_unique<meterline::FileCredentialSource>(file()));
        return meterline::FirstCredentialSource(std::move(sources));
    }

private:
    QTemporaryDir m_dir;
    QString m_tool;
};

inline bool CredentialFixture::installAnswer(const ToolAnswer &answer)
{
    switch (answer.tool) {
    case ToolAnswer::missing:
        return true;
    case ToolAnswer::notExecutable:
        return installTool(answer.output, answer.exitCode) &&
               QFile::setPermissions(m_tool, QFile::ReadOwner | QFile::WriteOwner);
    case ToolAnswer::installed:
        break;
    }
    return installTool(answer.output, answer.exitCode);
}

// The login file holding `text`, watched (inotify) for being opened: whether the source
// opens it at all is observable, while it reads as any login file does.
class OpenWatch {
public:
    OpenWatch(const QString &path, const QByteArray &text)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_ok = writeFile(path, text) && m_fd >= 0 &&
               ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool ok() const { return m_ok; }
    // Whether it was opened since the watch began.
    bool opened() const
    {
        alignas(inotify_event) char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace fixtures

Q_DECLARE_METATYPE(fixtures::ToolAnswer)
