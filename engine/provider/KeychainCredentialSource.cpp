#include "KeychainCredentialSource.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace meterline {

KeychainCredentialSource::KeychainCredentialSource(QString securityTool, std::chrono::milliseconds timeLimit)
    : m_securityTool(std::move(securityTool)), m_timeLimit(timeLimit)
{}

std::optional<Credential> KeychainCredentialSource::load()
{
    const std::optional<QString> json = keychainJSON();
    if (!json)
        return std::nullopt;
    return parseCredential(*json);
}

// Runs `security find-generic-password -s "Claude Code-credentials" -w` directly (no
// shell), blocking until it exits or the time limit passes. Where the tool does not
// exist the launch fails, which is no login.
std::optional<QString> KeychainCredentialSource::keychainJSON() const
{
    const QDeadlineTimer deadline(m_timeLimit);
    QProcess tool;
    tool.setProgram(m_securityTool);
    tool.setArguments({QStringLiteral("find-generic-password"), QStringLiteral("-s"),
                       QStringLiteral("Claude Code-credentials"), QStringLiteral("-w")});
    tool.setInputChannelMode(QProcess::ForwardedInputChannel);
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(QIODevice::ReadOnly);
    if (!tool.waitForStarted(int(deadline.remainingTime())))
        return std::nullopt;

    // Read until the tool closes its output, then wait for its exit. The waits poll the
    // process directly, so they need no running event loop and work on any thread.
    QByteArray output;
    while (!deadline.hasExpired() && tool.waitForReadyRead(int(deadline.remainingTime())))
        output += tool.readAllStandardOutput();
    if (tool.state() != QProcess::NotRunning)
        tool.waitForFinished(int(deadline.remainingTime()));
    if (tool.state() != QProcess::NotRunning) {
        // Past the limit: no login, and no tool left behind.
        tool.kill();
        tool.waitForFinished(-1);
        return std::nullopt;
    }
    output += tool.readAllStandardOutput();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;

    const std::optional<QString> text = decodeStrictUtf8(output);
    if (!text)
        return std::nullopt;
    return text->trimmed();
}

} // namespace meterline
