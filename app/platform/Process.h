#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;

// The process pieces that differ between platforms: what the readout and the tray app
// both use, on Qt Core alone.
namespace meterline::platform {

// How the status line names this machine ("Sign in to Claude Code on this ...").
QString thisComputer();

// The program `fileName` beside this executable; empty when there is none.
QString siblingProgram(const QString &fileName);

// The program a user starts the app with, for the login item: the launcher this process
// was started through, else this executable.
QString launcherProgram();

// Calls `closed` on `context`'s thread once nobody reads this process's standard output
// any more (the reading end of its pipe is closed), without waking before that. Nothing
// is watched when the output is not a pipe. The watch lasts as long as the
// returned object (which may be null).
std::unique_ptr<QObject> whenOutputClosed(QObject *context, std::function<void()> closed);

// Hands memory that was freed back to the system where the allocator keeps it, after a
// window of the app has gone: the idle tray app should shrink back to its size before.
void releaseFreedMemory();

} // namespace meterline::platform
