// `meterline status` and `meterline statusline`, which the `meterline` launcher becomes:
// on Qt Core alone, since a status bar (or Claude Code, after each update of a session)
// may run it every few seconds, so it must start and idle as light as a bare Qt program.
// The one refresh `status` may need is made by the tray program beside it.
#include "StatusCommand.h"
#include "StatusLineCommand.h"
#include "platform/Process.h"

#include <QString>

#include <cstring>

#ifndef METERLINE_TRAY_PROGRAM
#error "METERLINE_TRAY_PROGRAM must name the tray app's program"
#endif

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "statusline") == 0)
        return meterline::runStatusLineCommand(argc, argv);
    return meterline::runStatusCommand(argc, argv,
                                       meterline::RefreshProgram(meterline::platform::siblingProgram(
                                           QStringLiteral(METERLINE_TRAY_PROGRAM))));
}
