#pragma once

#include "platform/LoginItem.h"

class QSettings;

namespace meterline {

// On the first launch only: stores "launchRegistered" as true, then makes the one
// attempt to register the login item. The flag goes first, so a failed attempt is
// never repeated and a login item that the user removes is not added back. When the
// flag cannot be written, no attempt is made.
void registerAtFirstLaunch(QSettings &store, LoginItem &item);

} // namespace meterline
