#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QThread>

#include <atomic>

namespace meterline::fakes {

// A tray host's StatusNotifierWatcher on a test's bus. It answers on a thread of its
// own, as another process would, so the app's blocking first question gets an answer.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
public:
    explicit FakeWatcher(bool withHost = false);
    ~FakeWatcher() override;

    bool isHostRegistered() const { return hostRegistered; }
    // Serves the object on `bus`, from its own thread, where its adaptor lives.
    bool serve(QDBusConnection &bus);
    // Takes the watcher's well-known name on `bus`.
    static bool takeName(QDBusConnection &bus);
    // A host registers: the property turns true and the watcher says so.
    void registerHost();

    std::atomic<bool> hostRegistered;

Q_SIGNALS:
    void StatusNotifierHostRegistered();

private:
    QThread m_thread;
};

} // namespace meterline::fakes
