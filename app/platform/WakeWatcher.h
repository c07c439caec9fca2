#pragma once

#include <QObject>

namespace meterline {

// Tells when the computer has woken from sleep.
class WakeWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void woke();
};

} // namespace meterline
