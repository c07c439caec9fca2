#pragma once

namespace meterline {

// Gives the app's windows its icon from the icon theme; called where a dialog is made.
// Not at start-up: the theme lookup costs a few hundred kB of memory, and the app
// usually never shows a window. Later calls do nothing.
void useThemeWindowIcon();

} // namespace meterline
