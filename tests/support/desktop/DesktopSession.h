#pragma once

#include "ChildProcess.h"

#include <QDBusConnection>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace meterline::desktoptest {

// The tray hosts a session can run. A new host is a value here, its programs in
// toolsFor() and its start in DesktopSession::startHost().
enum class TrayHost {
    statusNotifier, // gtk-sni-tray-standalone with its own watcher, on the private bus
    xembed,         // trayer; the private bus has no watcher, so Qt falls back to XEmbed
    waybar,         // waybar's tray module (watcher and host) on a headless sway: Wayland, no X
    xfcePanel,      // xfce4-panel's systray plugin (StatusNotifierItem and XEmbed) under Xvfb
    // Whole desktops; run only when asked for (fullDesktopRequested()).
    gnomeShell,        // GNOME Shell's top bar with Debian's AppIndicator extension, on Xvfb
    gnomeShellWayland, // the same shell as a headless Wayland compositor
    plasma,            // KDE Plasma's panel and its system tray, in Breeze (a light panel), on Xvfb
    plasmaDark,        // the same in Breeze Dark
    plasmaWayland,     // Plasma's panel on KWin's headless Wayland compositor
    matePanel,         // MATE's panel with its notification area applet (StatusNotifierItem and XEmbed)
    cinnamon,          // Cinnamon's panel, whose XApp status applet shows items through xapp-sn-watcher
    budgiePanel,       // Budgie 10.7's panel, whose system tray applet knows only XEmbed
};

// GNOME and Plasma are large: CI installs them (and MATE's panel, Cinnamon, Budgie's
// panel) for one stage of its own, which asks for their runs by name in
// METERLINE_DESKTOPS ("gnome,plasma,mate,cinnamon,budgie"). Elsewhere their runs skip,
// saying so, whether or not they are installed.
bool isFullDesktop(TrayHost host);
QString fullDesktopName(TrayHost host); // "gnome", "plasma", "mate", "cinnamon", "budgie"
bool fullDesktopRequested(TrayHost host);
// Whether the panel `host` shows the icon on is dark, in the settings the session
// gives it.
bool panelIsDark(TrayHost host);

// Whether `host` shows StatusNotifierItems; the others are XEmbed trays.
bool hostsStatusNotifierItems(TrayHost host);
// Whether a session with `host` runs a Wayland compositor instead of an X display.
bool onWayland(TrayHost host);
bool isGnome(TrayHost host);
bool isPlasma(TrayHost host);

// The programs a session with `host` runs, for a check before starting one: the X
// server and its tools, the bus, and the host itself.
QStringList toolsFor(TrayHost host);
// Files a session with `host` needs besides its programs (a shell extension, a shell's
// layout), for METERLINE_REQUIRE_FILES.
QStringList filesFor(TrayHost host);
// Those of `tools` that are not on PATH, joined by ", "; empty when all are there.
QString missingTools(const QStringList &tools);
// Those of `paths` that do not exist, joined by ", "; empty when all are there.
QString missingFiles(const QStringList &paths);

// One private desktop: an Xvfb display with its own cookie, a private D-Bus session bus
// (no service activation, so nothing is started behind our back), a tray host and the
// app, all in a temporary folder that also holds the app's HOME.
class DesktopSession {
public:
    // `root`: an empty folder owned by the caller.
    explicit DesktopSession(QString root);
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // Each returns an empty text on success, else what went wrong.
    QString startDisplay();
    // A headless sway; afterwards WAYLAND_DISPLAY in environment() names its socket.
    QString startCompositor();
    QString startBus();
    // What a login does before any program of the session starts: for GNOME and Plasma
    // their settings and the session's variables (XDG_CURRENT_DESKTOP...), and for GNOME
    // a second private bus as the system bus with logind on it (python3-dbusmock), for
    // Plasma kded5 with its tray watcher. On Wayland also the compositor: GNOME Shell
    // itself (its AppIndicator extension, the host, comes with startHost()), or KWin.
    // Nothing for the other hosts. After startBus().
    QString prepareDesktop(TrayHost host);
    QString startHost(TrayHost host);
    QString startApp(const QString &binary, const QProcessEnvironment &extra);

    // waybar then also carries the README's custom/meterline module and its colours (read
    // from README.md itself, only the program name replaced by `binary`) and runs with the
    // app's HOME, XDG folders and runtime folder plus `extra`, so the readout reads what
    // the tray app writes. Call it before startHost().
    void addStatusModule(const QString &binary, const QProcessEnvironment &extra);
    // The tray host startHost() left running (its log holds its stdout and stderr).
    Child *host() { return m_host; }

    // Starts a long-running program of the session (a host, a service on the bus) and
    // waits until `ready` holds. One that dies first, or is not ready in time, is
    // started again, up to `attempts` times: some hosts give up at start now and then.
    QString startService(const QString &name, const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &env, const std::function<bool()> &ready, int attempts = 3,
                         std::chrono::milliseconds timeout = 15s);

    const QString &root() const { return m_root; }
    QString home() const { return m_root + QStringLiteral("/home"); }
    const QString &display() const { return m_display; }
    const QString &waylandDisplay() const { return m_wayland; }
    QDBusConnection bus() const;
    Child *app() { return m_app; }

    // DISPLAY, XAUTHORITY, the private bus, and HOME and XDG folders in `home` (by
    // default home()). Services started with it inherit it.
    QProcessEnvironment environment(const QString &home = {}) const;
    // environment() and what the app needs on top: the X platform (on a Wayland
    // session Qt picks its Wayland plugin by itself), an American user.
    QProcessEnvironment appEnvironment(const QString &home = {}) const;

    // Whether `name` has an owner on the private bus.
    bool busNameOwned(const QString &name) const;
    // Whether a StatusNotifierWatcher is up with a host registered: Qt looks for both
    // once, when the tray icon is made, so they must be there before the app starts.
    bool watcherHasHost() const;
    // Whether a top-level window of the display is an XEmbed tray's manager (it carries
    // the tray's _NET_SYSTEM_TRAY_ORIENTATION).
    bool xembedTrayUp() const;

    // Runs a short-lived X or D-Bus tool in this session; empty on success.
    QString run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                std::chrono::milliseconds timeout = 10s) const;

    // The whole screen (the X display's, else the compositor's), or a null image
    // (with `error` set). GNOME and KWin take it themselves, when asked on the bus.
    QImage screenshot(QString *error) const;
    // Top-level windows that are mapped and viewable, each with its override-redirect flag
    // (on GNOME's Wayland session: shown, and not an ordinary window). On X11 and GNOME.
    struct Window {
        QString id;
        QRect geometry;
        bool overrideRedirect = false;
    };
    QList<Window> viewableTopLevelWindows(QString *error) const;
    // Whether viewableTopLevelWindows() can see this session's windows.
    bool listsWindows() const
    {
        return m_screenshots == Screenshots::x11 || m_screenshots == Screenshots::gnomeShell;
    }
    // Screen geometry of every window whose WM_CLASS instance or class is `className`
    // and which lies inside a window whose instance or class is `hostClass` (a tray
    // icon embedded in its tray).
    QList<QRect> embeddedWindows(const QString &hostClass, const QString &className, QString *error) const;

    // Stops every child, the app first and the X server last.
    void stopAll();

private:
    Child *spawn(const QString &name);
    // A private dbus-daemon (the child `child`, its config and socket named `name` in the
    // root) that activates nothing; its address in `address`, or an error text.
    QString startPrivateBus(const QString &child, const QString &name, QString *address);
    // python3-dbusmock's `dbusmockTemplate` (logind, upower) on a private system bus,
    // started with the first; waits until it owns `name`. Empty on success.
    QString startSystemService(const QString &dbusmockTemplate, const QString &name);
    QString launchHost(TrayHost host);
    // GNOME Shell as a headless Wayland compositor, with the test extension that lets
    // its screenshot interface answer.
    QString startGnomeOnWayland();
    // KWin as a headless Wayland compositor, for Plasma.
    QString startKWin();
    // The screen as KWin's screenshot interface gives it.
    QImage kwinScreenshot(QString *error) const;
    // Runs `script` in GNOME Shell (its Eval answers in unsafe mode); its value as JSON
    // in `result`. Empty on success.
    QString shellEval(const QString &script, QString *result) const;
    // GNOME starts in its overview, which shows windows as thumbnails; a user closes it first.
    QString closeGnomeOverview() const;
    // waybar's config and style for the status module; empty on success.
    QString writeStatusModule(QJsonObject &config, const QString &style) const;

    QString m_root;
    QString m_display;
    QString m_xauthority;
    QString m_wayland; // the compositor's socket, an absolute path
    // Who takes a screenshot: the X server's tools, grim (sway), or the compositor asked on the bus.
    enum class Screenshots { x11, grim, gnomeShell, kwin };
    Screenshots m_screenshots = Screenshots::x11;
    Child *m_shell = nullptr; // a shell that is also the compositor
    std::unique_ptr<QTemporaryDir> m_compositorFolder;
    QString m_busAddress;
    QString m_busName;
    std::vector<std::unique_ptr<Child>> m_children;
    Child *m_app = nullptr;
    Child *m_host = nullptr;
    QString m_statusProgram;
    QProcessEnvironment m_statusEnvironment;
    // What prepareDesktop() added: the session's variables and its system bus.
    QProcessEnvironment m_desktopVariables;
    QString m_systemBusAddress;
    QString m_systemBusName;
};

} // namespace meterline::desktoptest
