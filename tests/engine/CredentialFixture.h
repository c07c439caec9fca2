#pragma once

// A home folder with a login file and a stand-in for the `security` tool, shared by
// the credential sources' tests. Tokens are never printed: failures name the login by
// where it came from instead.

#include "FileCredentialSource.h"
#include "KeychainCredentialSource.h"
#include "LoginFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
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

// A FIFO in the file's place: whether the source opens it is observable, and if the
// test's expectation is wrong the read still ends (the writer delivers `text`).
class OpenWatch {
public:
    OpenWatch(const QString &path, QByteArray text) : m_path(QFile::encodeName(path))
    {
        m_ok = ::mkfifo(m_path.constData(), 0600) == 0;
        if (!m_ok)
            return;
        m_writer = std::thread([this, text = std::move(text)] {
            const int fd = ::open(m_path.constData(), O_WRONLY); // waits for a reader
            if (!m_released)
                m_opened = true;
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), text.size());
                ::close(fd);
            }
        });
    }
    ~OpenWatch() { release(); }

    bool ok() const { return m_ok; }
    bool opened() const { return m_opened; }

    void release()
    {
        if (!m_writer.joinable())
            return;
        m_released = true;
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK); // lets the writer go
        m_writer.join();
        if (fd >= 0)
            ::close(fd);
    }

private:
    QByteArray m_path;
    bool m_ok = false;
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_released{false};
    std::thread m_writer;
};

} // namespace fixtures
