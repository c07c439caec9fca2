#include "TrayPresence.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace meterline {

QString trayInstanceLockPath()
{
    // Without XDG_RUNTIME_DIR (an SSH shell, a container) Qt falls back to a folder of
    // its own, as it does for the tray app, and warns; the readout's output stays clean.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    qInstallMessageHandler(previous);
    return folder + QStringLiteral("/meterline.lock");
}

QString programNameOf(qint64 pid)
{
    // The executable's link; "…/meterline-tray (deleted)" after an upgrade replaced it.
    char target[4096];
    const ssize_t length =
        ::readlink(QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit().constData(), target, sizeof target);
    QString program = length > 0 ? QFile::decodeName(QByteArray(target, length)) : QString();
    const QLatin1StringView deleted(" (deleted)");
    if (program.endsWith(deleted))
        program.chop(deleted.size());
    if (program.isEmpty()) {
        // Not ours to read (another user's): its first argument says what it was started as.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly))
            program = QFile::decodeName(cmdline.read(4096).split('\0').value(0));
    }
    return program.isEmpty() ? QString() : QFileInfo(program).fileName();
}

bool trayAppRunning(const QString &trayProgram, const QString &lockPath)
{
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString hostname;
    QString appname;
    if (!lock.getLockInfo(&pid, &hostname, &appname) || pid <= 0)
        return false;
    if (!hostname.isEmpty() && hostname != QSysInfo::machineHostName())
        return false;
    // EPERM: alive, but another user's; the lock sits in this user's runtime folder.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // The number may have gone to another program since the app that wrote it ended.
    return programNameOf(pid) == QFileInfo(trayProgram).fileName();
}

} // namespace meterline
