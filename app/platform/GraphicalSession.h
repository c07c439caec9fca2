#pragma once

#include <QString>

// Whether there is a desktop to show the icon on, found out before the application
// object is made: Qt ends the process with an abort when its platform plugin cannot
// connect.
namespace meterline::platform {

// Empty when the app can start; else the one line that says why not (without the
// program's name). May pick the platform plugin Qt is to use (through QT_QPA_PLATFORM)
// when only one of the session's displays answers.
QString graphicalSessionProblem();

} // namespace meterline::platform
