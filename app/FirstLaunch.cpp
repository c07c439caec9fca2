#include "FirstLaunch.h"

#include "Settings.h"

#include <QSettings>

namespace meterline {

void registerAtFirstLaunch(QSettings &store, LoginItem &item)
{
    if (launchRegistered(store))
        return;
    setLaunchRegistered(store);
    store.sync();        // on disk before the attempt
    item.registerItem(); // a failure is dropped: no message, no retry
}

} // namespace meterline
