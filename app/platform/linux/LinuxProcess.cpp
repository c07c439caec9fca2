// The platform pieces that need no desktop: the readout (`meterline status`) links
// these and nothing of the GUI, network or D-Bus libraries.
#include "LauncherVariable.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterline::platform {

namespace {

QString ownExecutable()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

bool isProgram(const QString &path)
{
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

} // namespace

QString thisComputer()
{
    return QCoreApplication::translate("Platform", "this computer");
}

void releaseFreedMemory()
{
    // glibc keeps freed heap pages for reuse; a closed window's pages would stay resident.
    // For the benchmark's RssAnon rows: idle after the history window closed, and
    // `status --follow` idle.
    malloc_trim(0);
}

std::unique_ptr<QObject> whenOutputClosed(QObject *context, std::function<void()> closed)
{
    struct stat output {};
    if (::fstat(STDOUT_FILENO, &output) != 0 || !S_ISFIFO(output.st_mode))
        return nullptr;
    // Our end of the pipe is never readable: poll reports it only with an error, once
    // the reading end has gone.
    auto notifier = std::make_unique<QSocketNotifier>(STDOUT_FILENO, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, context,
                     [watch = notifier.get(), closed = std::move(closed)] {
                         watch->setEnabled(false);
                         closed();
                     });
    return notifier;
}

QString siblingProgram(const QString &fileName)
{
    const QString self = ownExecutable();
    if (self.isEmpty())
        return {};
    const QString candidate = QFileInfo(self).absoluteDir().filePath(fileName);
    return isProgram(candidate) ? candidate : QString();
}

QString launcherProgram()
{
    QString launcher = qEnvironmentVariable(launcherVariable);
    if (isProgram(launcher))
        return launcher;
    return QCoreApplication::applicationFilePath();
}

} // namespace meterline::platform
