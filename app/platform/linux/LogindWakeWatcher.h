#pragma once

#include "platform/WakeWatcher.h"

#include <QDBusConnection>

namespace meterline {

// Wake from sleep as logind announces it: PrepareForSleep(false) on the system bus.
// Without a bus there is no watch and no error.
class LogindWakeWatcher : public WakeWatcher {
    Q_OBJECT
public:
    explicit LogindWakeWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

    bool isWatching() const { return m_watching; }

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    bool m_watching = false;
};

} // namespace meterline
