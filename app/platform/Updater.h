#pragma once

namespace meterline {

// The app's self-update component. The app asks it for one thing: a check that the
// user started from the menu; how it presents the result is its own business.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void checkForUpdates() = 0;
};

} // namespace meterline
