/*
 * Starts helper programs for tests and ends them together with the processes they started. A Child
 * sends its program's errors to a log file, and its output as well unless the test wants to read
 * that line by line. stop(), which the destructor calls too, works from descendantsOf(), a walk
 * over /proc, and from pollUntil(), which keeps the calling thread's events running while it
 * waits.
 */
#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace meterline::desktoptest {

// Looks at `done` before the deadline, so it is asked at least once even with a zero time-out, and
// once more after the last sleep. The nested loop lets the caller's timers and slots run in the
// meantime.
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

QList<qint64> descendantsOf(qint64 ancestor)
{
    QHash<qint64, qint64> parents;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const QByteArray line = stat.readAll();
        // Skips the bracket and the space after it: "42 (a) b) S 7 ..." leaves "S 7 ...", whose
        // second field is the parent, 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields[1].toLongLong());
    }
    QList<qint64> found;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        qint64 up = it.value();
        // Climbs from parent to parent until it meets the ancestor or runs out: a process that is
        // not in the table counts as having parent 0, which ends the walk.
        while (up > 1 && up != ancestor)
            up = parents.value(up, 0);
        if (up == ancestor && ancestor > 1)
            found.append(it.key());
    }
    return found;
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
    // Read before the fork: in the child, getppid() gives another number once the parent has died.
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
    // Taken first: once the child is gone its orphans belong to init and name no parent of ours.
    const QList<qint64> started = descendantsOf(m_process->processId());
    m_process->terminate();
    // Up to three waits of `stopGrace` can pass in all: after the polite request, after the kill
    // and for the descendants.
    if (!m_process->waitForFinished(int(stopGrace.count()))) {
        m_process->kill();
        m_process->waitForFinished(int(stopGrace.count()));
    }
    const auto alive = [&] {
        QList<qint64> left;
        for (const qint64 pid : started) {
            // A zombie is gone already; only its parent's wait (or init's) is missing.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            if (!line.isEmpty() && line.mid(line.lastIndexOf(')') + 2, 1) != "Z")
                left.append(pid);
        }
        return left;
    };
    for (const qint64 pid : alive())
        ::kill(pid_t(pid), SIGTERM);
    if (!pollUntil([&] { return alive().isEmpty(); }, stopGrace)) {
        // `alive` is asked again, so only those that outlasted SIGTERM are killed.
        for (const qint64 pid : alive())
            ::kill(pid_t(pid), SIGKILL);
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
            // Asked before the state, so whole lines left by a program that has ended are still
            // handed out one by one. After them comes an empty text, the same as for a time-out or
            // a blank line.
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
