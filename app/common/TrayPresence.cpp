#include "TrayPresence.h"

#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <csignal>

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

bool trayAppRunning(const QString &lockPath)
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
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace meterline
