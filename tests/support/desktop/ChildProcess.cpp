#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace meterline::desktoptest {

bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(interval, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

Child::Child(QString name, QString logPath)
    : m_name(std::move(name)), m_logPath(std::move(logPath)), m_process(std::make_unique<QProcess>())
{}

Child::~Child()
{
    stop();
}

bool Child::start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                  bool readOutput)
{
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setProcessEnvironment(env);
    m_process->setStandardInputFile(QProcess::nullDevice());
    if (!readOutput)
        m_process->setStandardOutputFile(m_logPath, QIODevice::Append);
    m_process->setStandardErrorFile(m_logPath, QIODevice::Append);
    const pid_t parentPid = getpid();
    m_process->setChildProcessModifier([parentPid] {
        // Dies with the parent, even when that is killed by a time-out or a crash; and
        // if it died already before this line, at once.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parentPid)
            _exit(127);
    });
    m_process->start();
    return m_process->waitForStarted(10000);
}

void Child::stop()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(int(stopGrace.count()))) {
        m_process->kill();
        m_process->waitForFinished(int(stopGrace.count()));
    }
}

bool Child::running() const
{
    return m_process->state() == QProcess::Running;
}

qint64 Child::pid() const
{
    return m_process->processId();
}

QString Child::exitDescription() const
{
    if (running())
        return QStringLiteral("still running");
    if (m_process->exitStatus() == QProcess::CrashExit)
        return QStringLiteral("ended by a signal");
    return QStringLiteral("exited with %1").arg(m_process->exitCode());
}

QString Child::log() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString Child::logTail(qsizetype characters) const
{
    const QString text = log().trimmed();
    return text.size() > characters ? QStringLiteral("...") + text.right(characters) : text;
}

QString Child::readLine(std::chrono::milliseconds timeout)
{
    QByteArray line;
    const bool got = pollUntil(
        [&] {
            if (m_process->canReadLine()) {
                line = m_process->readLine().trimmed();
                return true;
            }
            return m_process->state() == QProcess::NotRunning;
        },
        timeout);
    return got ? QString::fromUtf8(line) : QString();
}

} // namespace meterline::desktoptest
