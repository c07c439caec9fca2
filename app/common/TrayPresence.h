#pragma once

#include <QString>

namespace meterline {

// The tray app's single-instance lock in the user's runtime folder.
QString trayInstanceLockPath();

// True while a tray app of this user holds its instance lock: the lock file names a
// process on this host that is still alive and runs `trayProgram` (compared by file
// name, so a crashed app whose process number went to another program does not count).
// Reads the lock, never takes it, so a tray app starting at the same moment is not
// turned away.
bool trayAppRunning(const QString &trayProgram, const QString &lockPath = trayInstanceLockPath());

// The file name of the program process `pid` runs, from /proc; empty when unknown.
QString programNameOf(qint64 pid);

} // namespace meterline
