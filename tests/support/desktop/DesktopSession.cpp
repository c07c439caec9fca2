#include "DesktopSession.h"

#include "PrivateBus.h"
#include "StatusNotifier.h"
#include "TestFiles.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterline::desktoptest {

namespace {

// sway refuses to run as root; as root (CI) it runs as this unprivileged user.
constexpr uid_t compositorUser = 65534;

// xfconfd lives outside PATH, in the library folder of the architecture.
QString xfconfd()
{
    const QDir lib(QStringLiteral("/usr/lib"));
    QStringList candidates;
    for (const QString &arch : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        candidates << lib.filePath(arch + QStringLiteral("/xfce4/xfconf/xfconfd"));
    candidates << QStringLiteral("/usr/lib/xfce4/xfconf/xfconfd") << QStringLiteral("/usr/libexec/xfconfd");
    for (const QString &path : std::as_const(candidates)) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QStringLiteral("xfconfd");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// One word for sh -c: the path as it is, whatever it holds.
QString shellQuoted(QString word)
{
    return u'\'' + word.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// Debian's uuid of the AppIndicator extension (upstream's is appindicatorsupport@rgcjonas.gmail.com).
const QString appIndicatorExtension = QStringLiteral("ubuntu-appindicators@ubuntu.com");
// A test's own extension: it puts the shell in unsafe mode, where its screenshot and
// Eval interfaces answer a caller that is not the shell's own (GNOME 43's form).
const QString unsafeModeExtension = QStringLiteral("unsafe-mode@tests.meterline.app");
const QByteArray unsafeModeScript = "function init() {}\n"
                                    "function enable() { global.context.unsafe_mode = true; }\n"
                                    "function disable() { global.context.unsafe_mode = false; }\n";
// MATE's notification area, an applet the panel asks for on the bus.
const QString mateNotificationArea = QStringLiteral("/usr/lib/mate-panel/notification-area-applet");
// The watcher that Cinnamon's status applet starts and whose items it shows.
const QString xappWatcher = QStringLiteral("/usr/libexec/xapps/sn-watcher/xapp-sn-watcher");
// Plasma's activity manager, outside PATH.
const QString activityManager = QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd");
// python3-dbusmock's logind; Debian's python3 has the module, another on PATH may not.
const QString python = QStringLiteral("/usr/bin/python3");
// Qt 5's Wayland plugin, for Plasma 5 on Wayland (qtwayland5).
const QString qt5WaylandPlugin =
    QStringLiteral("/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so");

} // namespace

bool isGnome(TrayHost host)
{
    return host == TrayHost::gnomeShell || host == TrayHost::gnomeShellWayland;
}

bool isPlasma(TrayHost host)
{
    return host == TrayHost::plasma || host == TrayHost::plasmaDark || host == TrayHost::plasmaWayland;
}

bool isFullDesktop(TrayHost host)
{
    return isGnome(host) || isPlasma(host) || host == TrayHost::matePanel || host == TrayHost::cinnamon ||
           host == TrayHost::budgiePanel;
}

bool hostsStatusNotifierItems(TrayHost host)
{
    return host != TrayHost::xembed && host != TrayHost::budgiePanel;
}

QString fullDesktopName(TrayHost host)
{
    if (isGnome(host))
        return QStringLiteral("gnome");
    if (isPlasma(host))
        return QStringLiteral("plasma");
    switch (host) {
    case TrayHost::matePanel:
        return QStringLiteral("mate");
    case TrayHost::cinnamon:
        return QStringLiteral("cinnamon");
    case TrayHost::budgiePanel:
        return QStringLiteral("budgie");
    default:
        return {};
    }
}

bool fullDesktopRequested(TrayHost host)
{
    const QStringList asked = qEnvironmentVariable("METERLINE_DESKTOPS").split(u',', Qt::SkipEmptyParts);
    return isFullDesktop(host) && asked.contains(fullDesktopName(host));
}

bool panelIsDark(TrayHost host)
{
    // GNOME's top bar is dark whatever the style; Plasma's panel follows its colours.
    // Budgie's session names GNOME too (Budgie:GNOME), and its panel is dark.
    return isGnome(host) || host == TrayHost::plasmaDark || host == TrayHost::budgiePanel;
}

QStringList filesFor(TrayHost host)
{
    if (isGnome(host))
        return {QStringLiteral("/usr/share/gnome-shell/extensions/") + appIndicatorExtension, python};
    if (isPlasma(host)) {
        // Without plasma-desktop's shell plasmashell starts "an invalid corona"; on Wayland
        // a Qt 5 program needs qtwayland5's plugin.
        QStringList files{QStringLiteral("/usr/share/plasma/shells/org.kde.plasma.desktop"), activityManager,
                          QStringLiteral("/usr/share/color-schemes/BreezeDark.colors")};
        if (host == TrayHost::plasmaWayland)
            files << qt5WaylandPlugin;
        return files;
    }
    if (host == TrayHost::matePanel)
        return {mateNotificationArea};
    if (host == TrayHost::cinnamon)
        return {xappWatcher};
    if (host == TrayHost::budgiePanel)
        return {python};
    return {};
}

bool onWayland(TrayHost host)
{
    return host == TrayHost::waybar || host == TrayHost::gnomeShellWayland || host == TrayHost::plasmaWayland;
}

QStringList toolsFor(TrayHost host)
{
    QStringList tools{QStringLiteral("dbus-daemon")};
    if (host == TrayHost::waybar) {
        tools << QStringLiteral("sway");
        if (::getuid() == 0)
            tools << QStringLiteral("setpriv");
    } else if (!onWayland(host)) {
        tools << QStringLiteral("Xvfb") << QStringLiteral("xauth") << QStringLiteral("xwininfo");
    }
    switch (host) {
    case TrayHost::statusNotifier:
        tools << QStringLiteral("gtk-sni-tray-standalone");
        break;
    case TrayHost::xembed:
        tools << QStringLiteral("trayer");
        break;
    case TrayHost::waybar:
        tools << QStringLiteral("waybar");
        break;
    case TrayHost::xfcePanel:
        tools << QStringLiteral("xfce4-panel") << xfconfd();
        break;
    case TrayHost::gnomeShell:
    case TrayHost::gnomeShellWayland:
        tools << QStringLiteral("gnome-shell") << QStringLiteral("gsettings");
        break;
    case TrayHost::plasmaWayland:
        tools << QStringLiteral("kwin_wayland");
        [[fallthrough]];
    case TrayHost::plasma:
    case TrayHost::plasmaDark:
        tools << QStringLiteral("kded5") << QStringLiteral("plasmashell");
        break;
    case TrayHost::matePanel:
        tools << QStringLiteral("mate-panel");
        break;
    case TrayHost::cinnamon:
        tools << QStringLiteral("cinnamon");
        break;
    case TrayHost::budgiePanel:
        tools << QStringLiteral("budgie-panel") << QStringLiteral("xprop");
        break;
    }
    return tools;
}

QString missingTools(const QStringList &tools)
{
    QStringList missing;
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    return missing.join(QStringLiteral(", "));
}

QString missingFiles(const QStringList &paths)
{
    QStringList missing;
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            missing << path;
    }
    return missing.join(QStringLiteral(", "));
}

// ---- DesktopSession

DesktopSession::DesktopSession(QString root) : m_root(std::move(root))
{
    static int sessions = 0;
    m_busName = QStringLiteral("desktop-test-%1").arg(++sessions);
    QDir(m_root).mkpath(QStringLiteral("home/.config"));
    QDir(m_root).mkpath(QStringLiteral("home/.local/share"));
    QDir(m_root).mkpath(QStringLiteral("home/.cache"));
    QDir(m_root).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(m_root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(m_root).mkpath(QStringLiteral("bus"));
}

DesktopSession::~DesktopSession()
{
    stopAll();
}

Child *DesktopSession::spawn(const QString &name)
{
    m_children.push_back(std::make_unique<Child>(name, m_root + QStringLiteral("/%1.log").arg(name)));
    return m_children.back().get();
}

QProcessEnvironment DesktopSession::environment(const QString &homeFolder) const
{
    const QString home = homeFolder.isEmpty() ? this->home() : homeFolder;
    const QProcessEnvironment parent = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const char *name : {"PATH", "LD_LIBRARY_PATH"}) {
        if (parent.contains(QLatin1String(name)))
            env.insert(QLatin1String(name), parent.value(QLatin1String(name)));
    }
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/runtime"));
    if (!m_display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    }
    if (!m_wayland.isEmpty())
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_wayland);
    // Always a private bus (or none at all): never the developer's own session.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               m_busAddress.isEmpty() ? QStringLiteral("unix:path=%1/bus/none").arg(m_root) : m_busAddress);
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               m_systemBusAddress.isEmpty() ? QStringLiteral("unix:path=%1/bus/no-system-bus").arg(m_root)
                                            : m_systemBusAddress);
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // The hosts take a locale the C library has; the app gets the user's (appEnvironment).
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(m_desktopVariables);
    return env;
}

QProcessEnvironment DesktopSession::appEnvironment(const QString &home) const
{
    QProcessEnvironment env = environment(home);
    if (m_wayland.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // An American user: Qt's own locale data, whether or not the C library has it.
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    return env;
}

QString DesktopSession::run(const QString &program, const QStringList &arguments, QByteArray *output,
                            std::chrono::milliseconds timeout) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        process.waitForFinished(2000);
        return QStringLiteral("%1 %2 did not finish in time").arg(program, arguments.join(u' '));
    }
    const QByteArray out = process.readAllStandardOutput();
    if (output)
        *output = out;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("%1 %2 failed (exit %3): %4")
            .arg(program, arguments.join(u' '))
            .arg(process.exitCode())
            .arg(QString::fromUtf8(process.readAllStandardError()).trimmed());
    }
    return {};
}

QString DesktopSession::startDisplay()
{
    // A private cookie: the server accepts whatever its file holds, whatever display
    // number the entry names; clients look the entry up by the number, so it is
    // added again under the number the server picked.
    m_xauthority = m_root + QStringLiteral("/xauthority");
    QByteArray cookie(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(cookie.data()), cookie.size() / 4);
    const QString hex = QString::fromLatin1(cookie.toHex());
    const QString serverAuth = m_root + QStringLiteral("/xauthority-server");
    if (QString error = run(QStringLiteral("xauth"),
                            {QStringLiteral("-q"), QStringLiteral("-f"), serverAuth, QStringLiteral("add"),
                             QStringLiteral(":0"), QStringLiteral("MIT-MAGIC-COOKIE-1"), hex});
        !error.isEmpty())
        return error;

    Child *x = spawn(QStringLiteral("xvfb"));
    // -displayfd: the server picks a free display and writes its number once it accepts clients.
    if (!x->start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-auth"), serverAuth, QStringLiteral("-noreset")},
                  environment(), true))
        return QStringLiteral("Xvfb did not start: %1").arg(x->process().errorString());
    const QString number = x->readLine(15s);
    bool isNumber = false;
    number.toUInt(&isNumber);
    if (!isNumber)
        return QStringLiteral("Xvfb gave no display number: %1").arg(x->logTail());
    if (QString error = run(QStringLiteral("xauth"),
                            {QStringLiteral("-q"), QStringLiteral("-f"), m_xauthority, QStringLiteral("add"),
                             QStringLiteral(":") + number, QStringLiteral("MIT-MAGIC-COOKIE-1"), hex});
        !error.isEmpty())
        return error;
    m_display = QStringLiteral(":") + number;
    // The cookie file alone must let clients in.
    if (QString error = run(QStringLiteral("xwininfo"), {QStringLiteral("-root")}); !error.isEmpty())
        return QStringLiteral("the new display does not accept clients: ") + error;
    return {};
}

QString DesktopSession::startCompositor()
{
    // sway refuses to run as root: as root only sway runs as an unprivileged user, in a
    // folder of its own (the test's folder is closed to that user). Everything else
    // stays as it is and reaches it by the socket's absolute path, which root may open.
    const bool asRoot = ::getuid() == 0;
    m_compositorFolder =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/meterline-sway-XXXXXX"));
    if (!m_compositorFolder->isValid())
        return QStringLiteral("no folder for the compositor: ") + m_compositorFolder->errorString();
    const QString folder = m_compositorFolder->path();
    const QString config = folder + QStringLiteral("/sway.conf");
    if (!writeFile(config, "output HEADLESS-1 resolution 800x600 position 0,0 bg #335577 solid_color\n"
                           "xwayland disable\n"))
        return QStringLiteral("cannot write ") + config;
    if (asRoot) {
        // sway keeps its output's buffers in /dev/shm; where its user may not write there (a
        // root that bound /dev without the tmpfs on /dev/shm) the output gets no picture and
        // every screenshot fails with "failed to copy output HEADLESS-1".
        struct stat shm {};
        if (::stat("/dev/shm", &shm) != 0 || !(shm.st_mode & S_IWOTH))
            return QStringLiteral("/dev/shm is not writable by all: sway, run as uid %1, cannot make its "
                                  "buffers there (mount a tmpfs on /dev/shm)")
                .arg(compositorUser);
        for (const QString &path : {folder, config}) {
            if (::chown(QFile::encodeName(path).constData(), compositorUser, compositorUser) != 0)
                return QStringLiteral("cannot hand %1 to uid %2").arg(path).arg(compositorUser);
        }
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"),
               QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    QString program = QStringLiteral("sway");
    QStringList arguments{program, QStringLiteral("-c"), config};
    if (asRoot) {
        program = QStringLiteral("setpriv");
        arguments =
            QStringList{QStringLiteral("--reuid=%1").arg(compositorUser),
                        QStringLiteral("--regid=%1").arg(compositorUser), QStringLiteral("--clear-groups")} +
            arguments;
    } else {
        arguments.removeFirst();
    }
    // Ready once its socket is there (the first free "wayland-N").
    QString socket;
    const QString error = startService(QStringLiteral("sway"), program, arguments, env, [&] {
        const QStringList sockets = QDir(folder).entryList({QStringLiteral("wayland-*")}, QDir::System);
        for (const QString &name : sockets) {
            if (!name.endsWith(QStringLiteral(".lock")))
                socket = folder + u'/' + name;
        }
        return !socket.isEmpty();
    });
    if (!error.isEmpty())
        return error;
    m_wayland = socket;
    m_screenshots = Screenshots::grim;
    return {};
}

QString DesktopSession::startPrivateBus(const QString &child, const QString &name, QString *address)
{
    const QString config = m_root + QStringLiteral("/%1.conf").arg(name);
    if (QString error = meterline::test::writePrivateBusConfig(config, m_root + QLatin1Char('/') + name);
        !error.isEmpty())
        return error;
    Child *daemon = spawn(child);
    if (!daemon->start(QStringLiteral("dbus-daemon"), meterline::test::privateBusArguments(config),
                       environment(), true))
        return QStringLiteral("dbus-daemon did not start: %1").arg(daemon->process().errorString());
    *address = daemon->readLine(10s);
    if (address->isEmpty())
        return QStringLiteral("dbus-daemon (%1) gave no address: %2").arg(name, daemon->logTail());
    return {};
}

QString DesktopSession::startBus()
{
    // The tests' private bus: nothing is activated on demand (dconf, the accessibility
    // bus, a desktop's notification service), so the bus's end is the end of everything
    // on it.
    if (QString error = startPrivateBus(QStringLiteral("dbus"), QStringLiteral("bus"), &m_busAddress);
        !error.isEmpty())
        return error;
    if (!bus().isConnected())
        return QStringLiteral("cannot connect to the private bus: %1").arg(bus().lastError().message());
    return {};
}

QString DesktopSession::startSystemService(const QString &dbusmockTemplate, const QString &name)
{
    // A second private bus stands in for the system bus, once per session.
    if (m_systemBusAddress.isEmpty()) {
        if (QString error = startPrivateBus(QStringLiteral("system-bus"), QStringLiteral("system-bus"),
                                            &m_systemBusAddress);
            !error.isEmpty())
            return error;
        m_systemBusName = m_busName + QStringLiteral("-system");
    }
    const QDBusConnection system = QDBusConnection::connectToBus(m_systemBusAddress, m_systemBusName);
    return startService(dbusmockTemplate, python,
                        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                         QStringLiteral("--template"), dbusmockTemplate},
                        environment(), [&] { return system.interface()->isServiceRegistered(name).value(); });
}

QString DesktopSession::prepareDesktop(TrayHost host)
{
    if (!isFullDesktop(host))
        return {};
    m_desktopVariables.insert(QStringLiteral("XDG_SESSION_TYPE"),
                              onWayland(host) ? QStringLiteral("wayland") : QStringLiteral("x11"));
    if (host == TrayHost::matePanel) {
        m_desktopVariables.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("MATE"));
        m_desktopVariables.insert(QStringLiteral("DESKTOP_SESSION"), QStringLiteral("mate"));
        return {};
    }
    if (host == TrayHost::cinnamon) {
        // Its session's name: xapp-sn-watcher serves only the desktops its settings list
        // (Cinnamon and X-Cinnamon).
        m_desktopVariables.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("X-Cinnamon"));
        m_desktopVariables.insert(QStringLiteral("DESKTOP_SESSION"), QStringLiteral("cinnamon"));
        return {};
    }
    if (host == TrayHost::budgiePanel) {
        // What Budgie's session sets; the panel crashes without UPower on the system bus.
        m_desktopVariables.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("Budgie:GNOME"));
        m_desktopVariables.insert(QStringLiteral("DESKTOP_SESSION"), QStringLiteral("budgie-desktop"));
        return startSystemService(QStringLiteral("upower"), QStringLiteral("org.freedesktop.UPower"));
    }
    if (isGnome(host)) {
        m_desktopVariables.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        m_desktopVariables.insert(QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("gnome"));
        m_desktopVariables.insert(QStringLiteral("DESKTOP_SESSION"), QStringLiteral("gnome"));
        // Settings in a key file of the HOME: no dconf service on a bus that activates nothing.
        m_desktopVariables.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));

        // The shell shows nothing without logind on the system bus.
        if (QString error =
                startSystemService(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
            !error.isEmpty())
            return error;

        // The extension on before the shell starts (on Wayland, where the shell is the
        // display, startHost() turns it on: there the extension is the host), no
        // animations (the first seconds of a login are one), and no blank screen if a
        // run is slow.
        const bool wayland = host == TrayHost::gnomeShellWayland;
        const QList<QStringList> settings{
            {QStringLiteral("org.gnome.shell"), QStringLiteral("disable-user-extensions"),
             QStringLiteral("false")},
            {QStringLiteral("org.gnome.shell"), QStringLiteral("enabled-extensions"),
             QStringLiteral("['%1']").arg(wayland ? unsafeModeExtension : appIndicatorExtension)},
            {QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
             QStringLiteral("false")},
            {QStringLiteral("org.gnome.desktop.session"), QStringLiteral("idle-delay"), QStringLiteral("0")},
        };
        for (const QStringList &setting : settings) {
            if (QString error =
                    run(QStringLiteral("gsettings"), QStringList{QStringLiteral("set")} + setting);
                !error.isEmpty())
                return error;
        }
        return wayland ? startGnomeOnWayland() : QString();
    }

    m_desktopVariables.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    m_desktopVariables.insert(QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("KDE"));
    m_desktopVariables.insert(QStringLiteral("DESKTOP_SESSION"), QStringLiteral("plasma"));
    m_desktopVariables.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
    m_desktopVariables.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
    if (host == TrayHost::plasmaDark) {
        // What choosing Breeze Dark in the settings writes: its colour scheme copied into
        // kdeglobals, which Plasma's own theme and the applications follow.
        QFile scheme(QStringLiteral("/usr/share/color-schemes/BreezeDark.colors"));
        if (!scheme.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read ") + scheme.fileName();
        QByteArray globals = scheme.readAll();
        globals.replace("[General]\n", "[General]\nColorScheme=BreezeDark\n");
        globals += "\n[KDE]\nLookAndFeelPackage=org.kde.breezedark.desktop\n";
        if (!writeFile(home() + QStringLiteral("/.config/kdeglobals"), globals))
            return QStringLiteral("cannot write kdeglobals");
    }
    if (host == TrayHost::plasmaWayland) {
        if (QString error = startKWin(); !error.isEmpty())
            return error;
    }
    // kded5 hosts the tray watcher as a module that only a full Plasma session loads.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               onWayland(host) ? QStringLiteral("wayland") : QStringLiteral("xcb"));
    if (QString error = startService(QStringLiteral("kded5"), QStringLiteral("kded5"), {}, env,
                                     [this] { return busNameOwned(QStringLiteral("org.kde.kded5")); });
        !error.isEmpty())
        return error;
    QDBusMessage load =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.kded5"), QStringLiteral("/kded"),
                                       QStringLiteral("org.kde.kded5"), QStringLiteral("loadModule"));
    load << QStringLiteral("statusnotifierwatcher");
    // It answers once it has run kconf_update, which a new HOME's first login has to
    // wait out (Debian 12's krunnerhistory update hangs until kded5 gives up on it
    // after 30 s).
    const QDBusMessage loaded = bus().call(load, QDBus::Block, 90000);
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().value(0) != QVariant(true))
        return QStringLiteral("kded5 did not load its statusnotifierwatcher module: %1 %2")
            .arg(loaded.errorMessage(), m_children.back()->logTail());
    if (!pollUntil([this] { return busNameOwned(QStringLiteral("org.kde.StatusNotifierWatcher")); }, 10s))
        return QStringLiteral("kded5's watcher never took its name");
    // plasmashell gives up on its shell without the activity manager, which a session
    // bus would start on demand.
    return startService(QStringLiteral("kactivitymanagerd"), activityManager, {}, env,
                        [this] { return busNameOwned(QStringLiteral("org.kde.ActivityManager")); });
}

QDBusConnection DesktopSession::bus() const
{
    QDBusConnection connection(m_busName);
    if (!connection.isConnected() && !m_busAddress.isEmpty())
        connection = QDBusConnection::connectToBus(m_busAddress, m_busName);
    return connection;
}

bool DesktopSession::busNameOwned(const QString &name) const
{
    const QDBusConnection connection = bus();
    return connection.isConnected() && connection.interface()->isServiceRegistered(name).value();
}

bool DesktopSession::watcherHasHost() const
{
    QString error;
    return StatusNotifier(bus()).hostRegistered(&error);
}

bool DesktopSession::xembedTrayUp() const
{
    // No X tool tells the tray selection's owner; the manager's window carries the
    // tray's properties, set just before it takes the selection.
    QByteArray tree;
    if (!run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}, &tree)
             .isEmpty())
        return false;
    for (const QByteArray &line : tree.split('\n')) {
        const QByteArray id = line.trimmed().split(' ').value(0);
        if (!id.startsWith("0x"))
            continue;
        QByteArray properties;
        if (run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::fromLatin1(id)}, &properties)
                .isEmpty() &&
            properties.contains("_NET_SYSTEM_TRAY_ORIENTATION("))
            return true;
    }
    return false;
}

QString DesktopSession::startService(const QString &name, const QString &program,
                                     const QStringList &arguments, const QProcessEnvironment &env,
                                     const std::function<bool()> &ready, int attempts,
                                     std::chrono::milliseconds timeout)
{
    QString failure;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        Child *child = spawn(QStringLiteral("%1-%2").arg(name).arg(attempt));
        if (!child->start(program, arguments, env))
            return QStringLiteral("%1 did not start: %2").arg(program, child->process().errorString());
        const bool isReady = pollUntil([&] { return !child->running() || ready(); }, timeout);
        if (isReady && child->running())
            return {};
        failure += QStringLiteral("\nattempt %1 (%2): %3")
                       .arg(attempt)
                       .arg(child->exitDescription(), child->logTail());
        child->stop();
    }
    return QStringLiteral("%1 did not come up:").arg(name) + failure;
}

void DesktopSession::addStatusModule(const QString &binary, const QProcessEnvironment &extra)
{
    m_statusProgram = binary;
    m_statusEnvironment = extra;
}

QString DesktopSession::writeStatusModule(QJsonObject &config, const QString &style) const
{
    // What a user pastes: the JSON and the CSS under the README's "**waybar**" heading.
    QFile file(QStringLiteral(METERLINE_README));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + file.fileName();
    const QString readme = QString::fromUtf8(file.readAll());
    const qsizetype section = readme.indexOf(QStringLiteral("**waybar**"));
    if (section < 0)
        return QStringLiteral("README.md has no **waybar** snippet");
    const QString members = test::fencedBlock(readme, QStringLiteral("json"), section);
    const QString css = test::fencedBlock(readme, QStringLiteral("css"), section);
    QJsonParseError parseError;
    // The snippet is members of the config's object, as they are pasted into it.
    const QJsonObject snippet =
        QJsonDocument::fromJson((u'{' + members + u'}').toUtf8(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError || css.isEmpty())
        return QStringLiteral("README.md's waybar snippet does not read as config and CSS (%1):\n%2\n%3")
            .arg(parseError.errorString(), members, css);
    QJsonObject module = snippet.value(QStringLiteral("custom/meterline")).toObject();
    const QString exec = module.value(QStringLiteral("exec")).toString();
    const QString program = QStringLiteral("meterline ");
    if (!exec.startsWith(program))
        return QStringLiteral("README.md's custom/meterline module does not run meterline: ") + exec;
    module.insert(QStringLiteral("exec"), shellQuoted(m_statusProgram) + u' ' + exec.mid(program.size()));

    for (auto it = snippet.begin(); it != snippet.end(); ++it)
        config.insert(it.key(), it.value());
    config.insert(QStringLiteral("custom/meterline"), module);
    // Our tray stays, after the module, where a user would keep theirs.
    QJsonArray right = snippet.value(QStringLiteral("modules-right")).toArray();
    right.append(QStringLiteral("tray"));
    config.insert(QStringLiteral("modules-right"), right);
    if (!writeFile(style, css.toUtf8()))
        return QStringLiteral("cannot write ") + style;
    return {};
}

QString DesktopSession::startGnomeOnWayland()
{
    const QString folder =
        home() + QStringLiteral("/.local/share/gnome-shell/extensions/") + unsafeModeExtension;
    QByteArray version;
    if (QString error = run(QStringLiteral("gnome-shell"), {QStringLiteral("--version")}, &version);
        !error.isEmpty())
        return error;
    // "GNOME Shell 43.9": the extension says it is made for this version.
    const QByteArray major = version.trimmed().split(' ').value(2).split('.').value(0);
    const QByteArray metadata =
        QJsonDocument(QJsonObject{
                          {QStringLiteral("uuid"), unsafeModeExtension},
                          {QStringLiteral("name"), QStringLiteral("Unsafe mode for tests")},
                          {QStringLiteral("description"), QStringLiteral("Lets a test take screenshots")},
                          {QStringLiteral("shell-version"), QJsonArray{QString::fromLatin1(major)}},
                      })
            .toJson();
    if (!writeFile(folder + QStringLiteral("/metadata.json"), metadata) ||
        !writeFile(folder + QStringLiteral("/extension.js"), unsafeModeScript))
        return QStringLiteral("cannot write the extension in ") + folder;

    // Its socket is a name in the runtime folder; the session's programs get the whole
    // path, as they do for sway.
    const QString socketName = QStringLiteral("wayland-meterline");
    const QString socket = m_root + QStringLiteral("/runtime/") + socketName;
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("DISPLAY"));
    if (QString error = startService(
            QStringLiteral("gnome-shell"), QStringLiteral("gnome-shell"),
            {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
             QStringLiteral("--virtual-monitor"), QStringLiteral("1024x768"),
             QStringLiteral("--wayland-display"), socketName},
            env, [&] { return QFileInfo::exists(socket) && busNameOwned(QStringLiteral("org.gnome.Shell")); },
            2, 60s);
        !error.isEmpty())
        return error;
    m_shell = m_children.back().get();
    m_wayland = socket;
    m_screenshots = Screenshots::gnomeShell;
    return closeGnomeOverview();
}

QString DesktopSession::startKWin()
{
    // Debian's kwin_wayland carries a file capability (CAP_SYS_RESOURCE, for its real-time
    // thread) that a container may not grant: starting it fails with "Operation not
    // permitted". A copy has no capability, and runs with none.
    const QString kwin = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    const QString copy = m_root + QStringLiteral("/kwin_wayland");
    if (kwin.isEmpty() || !QFile::copy(kwin, copy))
        return QStringLiteral("cannot copy kwin_wayland to ") + copy;
    const QString socketName = QStringLiteral("wayland-meterline");
    const QString socket = m_root + QStringLiteral("/runtime/") + socketName;
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("DISPLAY"));
    // Its screenshot interface answers only programs whose desktop entries allow it,
    // and it hands Plasma's own Wayland interfaces only to Plasma's programs: the test
    // is neither, and the shell is not where its entry says.
    env.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    env.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    if (QString error = startService(
            QStringLiteral("kwin"), copy,
            {QStringLiteral("--virtual"), QStringLiteral("--width"), QStringLiteral("1024"),
             QStringLiteral("--height"), QStringLiteral("768"), QStringLiteral("--socket"), socketName,
             QStringLiteral("--no-lockscreen"), QStringLiteral("--no-global-shortcuts")},
            env, [&] { return QFileInfo::exists(socket) && busNameOwned(QStringLiteral("org.kde.KWin")); }, 2,
            30s);
        !error.isEmpty())
        return error;
    m_shell = m_children.back().get();
    m_wayland = socket;
    m_screenshots = Screenshots::kwin;
    return {};
}

QString DesktopSession::closeGnomeOverview() const
{
    // It starts in the overview, which shows windows as small thumbnails; closed, as
    // a user does first, windows are drawn where they are.
    const QString shell = QStringLiteral("org.gnome.Shell");
    const auto propertyCall = [&](const QString &method) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(shell, QStringLiteral("/org/gnome/Shell"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), method);
        call << shell << QStringLiteral("OverviewActive");
        return call;
    };
    const auto overviewIs = [&](bool open) {
        const QDBusMessage reply = bus().call(propertyCall(QStringLiteral("Get")), QDBus::Block, 5000);
        const QVariant active = reply.arguments().value(0).value<QDBusVariant>().variant();
        return active.isValid() && active.toBool() == open;
    };
    // It opens once its start-up is over, which may be after the tray is up.
    if (!pollUntil([&] { return overviewIs(true); }, 20s))
        return QStringLiteral("GNOME's overview never opened at start");
    const QDBusMessage closed = bus().call(
        propertyCall(QStringLiteral("Set")) << QVariant::fromValue(QDBusVariant(false)), QDBus::Block, 5000);
    if (closed.type() == QDBusMessage::ErrorMessage)
        return QStringLiteral("cannot close GNOME's overview: ") + closed.errorMessage();
    if (!pollUntil([&] { return overviewIs(false); }, 10s))
        return QStringLiteral("GNOME's overview stayed open");
    return {};
}

QString DesktopSession::startHost(TrayHost host)
{
    const QString error = launchHost(host);
    // On Wayland GNOME's host is the shell that started as the display.
    m_host = !error.isEmpty()                      ? nullptr
             : host == TrayHost::gnomeShellWayland ? m_shell
                                                   : m_children.back().get();
    return error;
}

QString DesktopSession::launchHost(TrayHost host)
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    switch (host) {
    case TrayHost::statusNotifier:
        // Now and then gtk-sni-tray-standalone gives up at start (exit 1 after an
        // UnknownObject error from its own watcher, which it asked before that was
        // ready); a second start succeeds.
        return startService(QStringLiteral("sni-host"), QStringLiteral("gtk-sni-tray-standalone"),
                            {QStringLiteral("--watcher")}, env, [this] { return watcherHasHost(); });
    case TrayHost::xembed:
        // trayer shows its panel once it holds the tray selection.
        return startService(QStringLiteral("trayer"), QStringLiteral("trayer"),
                            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                             QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                             QStringLiteral("--height"), QStringLiteral("32"),
                             QStringLiteral("--transparent"), QStringLiteral("false")},
                            env, [this] {
                                QByteArray tree;
                                return run(QStringLiteral("xwininfo"),
                                           {QStringLiteral("-root"), QStringLiteral("-tree")}, &tree)
                                           .isEmpty() &&
                                       tree.contains("(\"panel\" \"trayer\")");
                            });
    case TrayHost::waybar: {
        // waybar needs a runtime folder of its own even with an absolute WAYLAND_DISPLAY.
        const QString runtime = m_root + QStringLiteral("/waybar-runtime");
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        const QString config = m_root + QStringLiteral("/waybar.json");
        QJsonObject settings{
            {QStringLiteral("layer"), QStringLiteral("top")},
            {QStringLiteral("position"), QStringLiteral("top")},
            {QStringLiteral("height"), 32},
            {QStringLiteral("modules-left"), QJsonArray{QStringLiteral("clock")}},
            {QStringLiteral("modules-right"), QJsonArray{QStringLiteral("tray")}},
            {QStringLiteral("tray"),
             QJsonObject{{QStringLiteral("icon-size"), 24}, {QStringLiteral("spacing"), 4}}},
        };
        QStringList arguments{QStringLiteral("-c"), config};
        QProcessEnvironment wayland = environment();
        if (m_statusProgram.isEmpty()) {
            wayland.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        } else {
            const QString style = m_root + QStringLiteral("/waybar.css");
            if (QString error = writeStatusModule(settings, style); !error.isEmpty())
                return error;
            arguments << QStringLiteral("-s") << style;
            // The readout must see the app's runtime folder too: the tray app's instance
            // lock there tells it not to refresh on its own.
            wayland.insert(m_statusEnvironment);
        }
        wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        if (!writeFile(config, QJsonDocument(settings).toJson()))
            return QStringLiteral("cannot write ") + config;
        return startService(QStringLiteral("waybar"), QStringLiteral("waybar"), arguments, wayland,
                            [this] { return watcherHasHost(); });
    }
    case TrayHost::xfcePanel: {
        // One panel with the systray plugin: without its channel the panel loads a
        // default layout of two panels, or asks what to do. xfconfd reads the channel
        // from the HOME the bus gave it.
        const QString channel =
            home() + QStringLiteral("/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml");
        QFile preset(QStringLiteral(METERLINE_XFCE_PANEL_CHANNEL));
        if (!preset.open(QIODevice::ReadOnly) || !writeFile(channel, preset.readAll()))
            return QStringLiteral("cannot preseed ") + channel;
        if (QString error = startService(QStringLiteral("xfconfd"), xfconfd(), {}, env,
                                         [this] { return busNameOwned(QStringLiteral("org.xfce.Xfconf")); });
            !error.isEmpty())
            return error;
        return startService(QStringLiteral("xfce4-panel"), QStringLiteral("xfce4-panel"),
                            {QStringLiteral("--disable-wm-check")}, env, [this] { return watcherHasHost(); });
    }
    case TrayHost::gnomeShell: {
        // It registers the watcher and its host itself, a few seconds after it starts.
        if (QString error = startService(
                QStringLiteral("gnome-shell"), QStringLiteral("gnome-shell"),
                {QStringLiteral("--x11"), QStringLiteral("--replace")}, env,
                [this] { return watcherHasHost(); }, 2, 60s);
            !error.isEmpty())
            return error;
        return closeGnomeOverview();
    }
    case TrayHost::gnomeShellWayland: {
        // The shell runs already, as the display: the extension turned on, as the
        // Extensions app does it, is the host starting. It registers the watcher and
        // its host within a few seconds.
        if (QString error =
                run(QStringLiteral("gsettings"),
                    {QStringLiteral("set"), QStringLiteral("org.gnome.shell"),
                     QStringLiteral("enabled-extensions"),
                     QStringLiteral("['%1', '%2']").arg(unsafeModeExtension, appIndicatorExtension)});
            !error.isEmpty())
            return error;
        if (!pollUntil([this] { return watcherHasHost(); }, 30s))
            return QStringLiteral("the AppIndicator extension registered no host: ") + m_shell->logTail();
        return {};
    }
    case TrayHost::matePanel:
        // Its default layout: a top panel with the notification area at its right end,
        // an applet the panel would have the bus start; this bus starts nothing.
        if (QString error = startService(QStringLiteral("notification-area"), mateNotificationArea, {}, env,
                                         [this] {
                                             return busNameOwned(QStringLiteral(
                                                 "org.mate.panel.applet.NotificationAreaAppletFactory"));
                                         });
            !error.isEmpty())
            return error;
        return startService(
            QStringLiteral("mate-panel"), QStringLiteral("mate-panel"), {}, env,
            [this] { return watcherHasHost(); }, 2, 30s);
    case TrayHost::cinnamon:
        // Its window manager and its default panel, at the bottom; the panel's XApp status
        // applet starts xapp-sn-watcher, which registers the watcher and itself as the
        // host and hands each item to the applet to draw.
        return startService(
            QStringLiteral("cinnamon"), QStringLiteral("cinnamon"), {QStringLiteral("--replace")}, env,
            [this] { return watcherHasHost(); }, 2, 60s);
    case TrayHost::budgiePanel:
        // Its default layout: one panel at the bottom with the system tray at its right.
        return startService(
            QStringLiteral("budgie-panel"), QStringLiteral("budgie-panel"), {}, env,
            [this] { return xembedTrayUp(); }, 2, 30s);
    case TrayHost::plasma:
    case TrayHost::plasmaDark:
    case TrayHost::plasmaWayland:
        // Its default panel, at the bottom, with the system tray that registers as the
        // host. --no-respawn: one that crashes stays down and the test says so.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   onWayland(host) ? QStringLiteral("wayland") : QStringLiteral("xcb"));
        return startService(
            QStringLiteral("plasmashell"), QStringLiteral("plasmashell"), {QStringLiteral("--no-respawn")},
            env, [this] { return watcherHasHost(); }, 2, 60s);
    }
    return QStringLiteral("unknown tray host");
}

QString DesktopSession::startApp(const QString &binary, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = appEnvironment();
    env.insert(extra);
    m_app = spawn(QStringLiteral("app"));
    if (!m_app->start(binary, {}, env))
        return QStringLiteral("%1 did not start: %2").arg(binary, m_app->process().errorString());
    return {};
}

QImage DesktopSession::screenshot(QString *error) const
{
    QByteArray png;
    switch (m_screenshots) {
    case Screenshots::x11:
        *error = run(QStringLiteral("import"),
                     {QStringLiteral("-silent"), QStringLiteral("-window"), QStringLiteral("root"),
                      QStringLiteral("png:-")},
                     &png);
        break;
    case Screenshots::grim:
        *error = run(QStringLiteral("grim"),
                     {QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("-")}, &png);
        break;
    case Screenshots::gnomeShell: {
        // The shell writes the file itself (it answers only in unsafe mode).
        const QString path = m_root + QStringLiteral("/screenshot.png");
        QFile::remove(path);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
        call << false << false << path;
        const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
        QFile file(path);
        if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
            *error = QStringLiteral("GNOME Shell took no screenshot: ") + reply.errorMessage();
        else if (!file.open(QIODevice::ReadOnly))
            *error = QStringLiteral("GNOME Shell's screenshot is not in ") + path;
        else
            png = file.readAll();
        break;
    }
    case Screenshots::kwin:
        return kwinScreenshot(error);
    }
    if (!error->isEmpty())
        return {};
    QImage image = QImage::fromData(png, "PNG");
    if (image.isNull())
        *error = QStringLiteral("import gave no readable PNG");
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage DesktopSession::kwinScreenshot(QString *error) const
{
    // KWin writes the pixels into a pipe and describes them in its answer.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("no pipe for KWin's screenshot");
        return {};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
        QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureActiveScreen"));
    call << QVariantMap{{QStringLiteral("native-resolution"), true}}
         << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
    ::close(fds[1]); // the message holds its own copy; with it gone the pipe ends at KWin's end
    const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
    QByteArray data;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        char buffer[65536];
        for (;;) {
            pollfd readable{fds[0], POLLIN, 0};
            if (::poll(&readable, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            data.append(buffer, n);
        }
    }
    ::close(fds[0]);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("KWin took no screenshot: ") + reply.errorMessage();
        return {};
    }
    const QVariantMap result = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    const int width = result.value(QStringLiteral("width")).toInt();
    const int height = result.value(QStringLiteral("height")).toInt();
    const int stride = result.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(result.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || stride < width || data.size() < qsizetype(stride) * height) {
        *error = QStringLiteral("KWin's screenshot is %1x%2 (stride %3) in %4 bytes")
                     .arg(width)
                     .arg(height)
                     .arg(stride)
                     .arg(data.size());
        return {};
    }
    error->clear();
    return QImage(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format)
        .convertToFormat(QImage::Format_RGB32);
}

QList<DesktopSession::Window> DesktopSession::viewableTopLevelWindows(QString *error) const
{
    QList<Window> windows;
    if (m_screenshots == Screenshots::gnomeShell) {
        // The shell's own list, through its Eval (unsafe mode): each shown window's id,
        // frame, and whether it is anything but an ordinary window (a menu, a tooltip).
        const QString script = QStringLiteral(
            "global.get_window_actors().filter(a => a.visible).map(a => a.meta_window).map(w => {"
            " const r = w.get_frame_rect();"
            " return [w.get_id(), r.x, r.y, r.width, r.height,"
            " w.get_window_type() !== imports.gi.Meta.WindowType.NORMAL]; })");
        QString result;
        if (*error = shellEval(script, &result); !error->isEmpty())
            return windows;
        for (const QJsonValue &entry : QJsonDocument::fromJson(result.toUtf8()).array()) {
            const QJsonArray w = entry.toArray();
            windows.append({QString::number(w[0].toDouble(), 'f', 0),
                            QRect(w[1].toInt(), w[2].toInt(), w[3].toInt(), w[4].toInt()), w[5].toBool()});
        }
        error->clear();
        return windows;
    }
    QByteArray listing;
    *error =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}, &listing);
    if (!error->isEmpty())
        return windows;
    static const QRegularExpression child(QStringLiteral(R"(^\s+(0x[0-9a-f]+) )"),
                                          QRegularExpression::MultilineOption);
    for (auto it = child.globalMatch(QString::fromUtf8(listing)); it.hasNext();) {
        const QString id = it.next().captured(1);
        QByteArray info;
        // A window may vanish between the two calls; that is no error.
        if (!run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, &info).isEmpty())
            continue;
        const QString text = QString::fromUtf8(info);
        if (!text.contains(QStringLiteral("Map State: IsViewable")))
            continue;
        auto number = [&](const QString &label) {
            const QRegularExpression re(QRegularExpression::escape(label) + QStringLiteral(R"(\s*(-?\d+))"));
            return re.match(text).captured(1).toInt();
        };
        windows.append({id,
                        QRect(number(QStringLiteral("Absolute upper-left X:")),
                              number(QStringLiteral("Absolute upper-left Y:")),
                              number(QStringLiteral("Width:")), number(QStringLiteral("Height:"))),
                        text.contains(QStringLiteral("Override Redirect State: yes"))});
    }
    return windows;
}

QString DesktopSession::shellEval(const QString &script, QString *result) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                       QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"));
    call << script;
    const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
    *result = reply.arguments().value(1).toString();
    if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
        return QStringLiteral("GNOME Shell's Eval failed: %1 %2").arg(reply.errorMessage(), *result);
    return {};
}

QList<QRect> DesktopSession::embeddedWindows(const QString &hostClass, const QString &className,
                                             QString *error) const
{
    QList<QRect> found;
    QByteArray tree;
    *error = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &tree);
    if (!error->isEmpty())
        return found;
    // e.g.   0x400006 "name": ("instance" "Class")  22x30+0+0  +1+1
    // The indentation gives the depth; windows without a class show "()".
    static const QRegularExpression line(
        QStringLiteral(
            R"re(^(\s+)0x[0-9a-f]+ .*\((?:"([^"]*)" "([^"]*)")?\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re"),
        QRegularExpression::MultilineOption);
    int hostDepth = -1; // the depth of the host window we are inside, if any
    for (auto it = line.globalMatch(QString::fromUtf8(tree)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int depth = int(m.captured(1).size());
        if (hostDepth >= 0 && depth <= hostDepth)
            hostDepth = -1;
        const auto matches = [&](const QString &name) {
            return m.captured(2) == name || m.captured(3) == name;
        };
        if (hostDepth < 0) {
            if (matches(hostClass))
                hostDepth = depth;
            continue;
        }
        if (matches(className))
            found.append(QRect(m.captured(6).toInt(), m.captured(7).toInt(), m.captured(4).toInt(),
                               m.captured(5).toInt()));
    }
    if (found.isEmpty())
        *error = QStringLiteral("no window of class %1 inside %2").arg(className, hostClass);
    return found;
}

void DesktopSession::stopAll()
{
    if (m_app)
        m_app->stop();
    QDBusConnection::disconnectFromBus(m_busName);
    if (!m_systemBusName.isEmpty())
        QDBusConnection::disconnectFromBus(m_systemBusName);
    // The rest in reverse order of starting: hosts, then the bus, then the display.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        (*it)->stop();
}

} // namespace meterline::desktoptest
