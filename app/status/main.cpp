// `meterline status`, which the `meterline` launcher becomes: on Qt Core alone, since a
// status bar may run it every few seconds, so it must start and idle as light as a bare
// Qt program. The one refresh it may need is made by the tray program beside it.
#include "StatusCommand.h"
#include "platform/Process.h"

#include <QString>

#ifndef METERLINE_TRAY_PROGRAM
#error "METERLINE_TRAY_PROGRAM must name the tray app's program"
#endif

int main(int argc, char **argv)
{
    return meterline::runStatusCommand(argc, argv,
                                       meterline::RefreshProgram(meterline::platform::siblingProgram(
                                           QStringLiteral(METERLINE_TRAY_PROGRAM))));
}
