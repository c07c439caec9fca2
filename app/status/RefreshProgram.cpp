#include "RefreshProgram.h"

#include "FileCredentialSource.h"
#include "StatusLineRecord.h"
#include "StatusOptions.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace meterline {

Instant nextRefresh(const std::optional<ClientMemory> &memory, Instant now)
{
    // A last attempt after now means the clock was set back (or the file is not ours):
    // the gate opens, and the client counts its spacing from now, as it always does.
    if (!memory || (memory->lastAttempt && *memory->lastAttempt > now))
        return now;
    Instant next = memory->lastAttempt ? *memory->lastAttempt + timing::refreshInterval : now;
    const std::optional<Problem> &problem = memory->state.problem;
    if (problem && problem->kind() == Problem::Kind::rateLimited && problem->until() > next)
        next = problem->until();
    // Fresh numbers from Claude Code's status line stand in for a request, as in the tray
    // app; the login is looked at only then.
    if (memory->state.source == NumbersSource::claudeCode) {
        const bool usable = hasUsableLogin(
            credentialsFilePath(qEnvironmentVariable("CLAUDE_CONFIG_DIR"), QDir::homePath()), now);
        if (const std::optional<Instant> covered =
                claudeCodeCovers(memory->state, memory->lastAttempt, usable, now))
            next = std::max(next, *covered);
    }
    return next;
}

bool refreshDue(const std::optional<ClientMemory> &memory, Instant now)
{
    return now >= nextRefresh(memory, now);
}

const char *RefreshProgram::argument()
{
    return refreshForStatusArgument;
}

namespace {

void prepare(QProcess &process, const QString &program, std::chrono::milliseconds lockWait,
             const QString &folder)
{
    process.setProgram(program);
    QStringList arguments{QString::fromLatin1(RefreshProgram::argument()), QString::number(lockWait.count())};
    if (!folder.isEmpty())
        arguments << folder;
    process.setArguments(arguments);
    // Nothing of the child's on our output (a status bar reads it); its errors are ours.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice());
}

void reportStartFailure(const QString &program, const QProcess &process)
{
    printText(stderr, QCoreApplication::translate("Status", "meterline: cannot refresh: %1 (%2)\n")
                          .arg(process.errorString(), program));
}

} // namespace

int RefreshProgram::run(std::chrono::milliseconds lockWait, std::chrono::milliseconds timeout,
                        const QString &folder) const
{
    QProcess process;
    prepare(process, m_program, lockWait, folder);
    process.start();
    if (!process.waitForStarted()) {
        reportStartFailure(m_program, process);
        return -1;
    }
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QProcess *RefreshProgram::start(QObject *context, const std::function<void(int)> &done,
                                const QString &folder) const
{
    auto *process = new QProcess(context);
    prepare(*process, m_program, std::chrono::milliseconds(0), folder);
    const QString program = m_program;
    QObject::connect(process, &QProcess::finished, context,
                     [process, done](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         done(status == QProcess::NormalExit ? exitCode : -1);
                     });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, program, done](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         reportStartFailure(program, *process);
                         process->deleteLater();
                         done(-1);
                     });
    process->start();
    return process;
}

void RefreshProgram::stop(QProcess *child)
{
    // Ended and waited for here, not by QProcess's destructor, which would warn into the
    // log of whatever reads our stderr (a status bar's).
    child->disconnect();
    child->terminate();
    if (!child->waitForFinished(1000)) {
        child->kill();
        child->waitForFinished(1000);
    }
    delete child;
}

} // namespace meterline
