#include "FirstLaunch.h"

#include "Settings.h"

#include <QSettings>

namespace meterline {

void registerAtFirstLaunch(QSettings &store, LoginItem &item)
{
    if (launchRegistered(store))
        return;
    setLaunchRegistered(store);
    store.sync(); // on disk before the attempt
    // A flag that did not reach the disk would bring the login item back at every
    // start, even after the user removed it: no attempt then.
    if (store.status() != QSettings::NoError)
        return;
    item.registerItem(); // a failure is dropped: no message, no retry
}

} // namespace meterline
