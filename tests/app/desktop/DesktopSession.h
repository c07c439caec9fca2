#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace meterline::desktoptest {

using namespace std::chrono_literals;

// Runs the event loop (so in-process servers keep answering) until `done` holds or the
// deadline passes; true when `done` held.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

// A child process that never outlives the test: stopped when this object goes, and
// killed by the kernel should the test process itself die first.
class Child {
public:
    Child(QString name, QString logPath);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // stdout goes to a pipe the caller reads when `readOutput` is true, else with
    // stderr to the log file.
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
               bool readOutput = false);
    // SIGTERM, then SIGKILL if it has not gone within two seconds.
    void stop();
    bool running() const;
    QString exitDescription() const;
    QProcess &process() { return *m_process; }
    const QString &name() const { return m_name; }
    QString log() const;

private:
    QString m_name;
    QString m_logPath;
    std::unique_ptr<QProcess> m_process;
};

enum class TrayHost {
    statusNotifier, // gtk-sni-tray-standalone with its own watcher, on the private bus
    xembed,         // trayer; the private bus has no watcher, so Qt falls back to XEmbed
};

// One private desktop: an Xvfb display with its own cookie, a private D-Bus session bus
// (no service activation, so nothing is started behind our back), a tray host and the
// app, all in a temporary folder that also holds the app's HOME.
class DesktopSession {
public:
    // `root`: an empty folder owned by the test.
    explicit DesktopSession(QString root);
    ~DesktopSession();

    // Each returns an empty text on success, else what went wrong.
    QString startDisplay();
    QString startBus();
    QString startHost(TrayHost host);
    QString startApp(const QString &binary, const QProcessEnvironment &extra);

    const QString &root() const { return m_root; }
    QString home() const { return m_root + QStringLiteral("/home"); }
    const QString &display() const { return m_display; }
    QDBusConnection bus() const;
    Child *app() { return m_app; }

    // DISPLAY, XAUTHORITY, the private bus, and a HOME and XDG folders inside root().
    QProcessEnvironment environment() const;

    // Runs a short-lived X or D-Bus tool in this session; empty on success.
    QString run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                std::chrono::milliseconds timeout = 10s) const;

    // The whole screen, or a null image (with `error` set).
    QImage screenshot(QString *error) const;
    // Top-level windows that are mapped and viewable, each with its override-redirect flag.
    struct Window {
        QString id;
        QRect geometry;
        bool overrideRedirect = false;
    };
    QList<Window> viewableTopLevelWindows(QString *error) const;
    // Screen geometry of every window whose WM_CLASS instance or class is `className`
    // and which lies inside a window whose instance or class is `hostClass` (a tray
    // icon embedded in its tray).
    QList<QRect> embeddedWindows(const QString &hostClass, const QString &className, QString *error) const;

    // Stops every child, the app first and the X server last.
    void stopAll();

private:
    Child *spawn(const QString &name);

    QString m_root;
    QString m_display;
    QString m_xauthority;
    QString m_busAddress;
    QString m_busName;
    std::vector<std::unique_ptr<Child>> m_children;
    Child *m_app = nullptr;
};

} // namespace meterline::desktoptest
