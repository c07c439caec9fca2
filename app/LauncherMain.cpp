// The `meterline` program users start. `meterline status` is answered here, on Qt Core
// alone: a status bar may run it every few seconds, so it must start and idle as light
// as a bare Qt program. Everything else becomes the tray app, a program of its own
// beside this one (or in the matching libexec folder once installed).
#include "StatusCommand.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

#ifndef METERLINE_TRAY_PROGRAM
#error "METERLINE_TRAY_PROGRAM must name the tray app's program"
#endif
#ifndef METERLINE_TRAY_INSTALLED_DIR
#error "METERLINE_TRAY_INSTALLED_DIR must give the tray app's folder relative to this one"
#endif

int main(int argc, char **argv)
{
    const QString tray = meterline::platform::companionProgram(QStringLiteral(METERLINE_TRAY_PROGRAM),
                                                               QStringLiteral(METERLINE_TRAY_INSTALLED_DIR));
    if (argc > 1 && std::strcmp(argv[1], "status") == 0)
        return meterline::runStatusCommand(argc, argv, meterline::RefreshProgram(tray));

    if (tray.isEmpty()) {
        std::fprintf(stderr, "meterline: %s\n",
                     qPrintable(QCoreApplication::translate(
                                    "main", "the tray program %1 is missing; reinstall Meterline.")
                                    .arg(QStringLiteral(METERLINE_TRAY_PROGRAM))));
        return 1;
    }
    const QString error = meterline::platform::becomeProgram(tray, argv);
    std::fprintf(stderr, "meterline: %s\n",
                 qPrintable(QCoreApplication::translate("main", "cannot start %1: %2").arg(tray, error)));
    return 1;
}
