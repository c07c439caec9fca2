#pragma once

#include <QDBusMessage>

namespace meterline::test {

// logind's announcement of a suspend (`starting`) or of the resume after it.
inline QDBusMessage prepareForSleep(bool starting)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << starting;
    return signal;
}

} // namespace meterline::test
