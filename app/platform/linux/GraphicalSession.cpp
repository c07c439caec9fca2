// An X display or a Wayland compositor, tried the way Qt's plugins will try them.
#include "GraphicalSession.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

namespace meterline::platform {

namespace {

bool xDisplayAnswers(const QByteArray &display)
{
    // xcb_connect reports failure through an error state on the object it returns, not by a null
    // pointer, and that object has to be released after a failure too.
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

// WAYLAND_DISPLAY names a socket in XDG_RUNTIME_DIR, or gives its absolute path.
bool waylandAnswers(const QByteArray &display)
{
    QByteArray path = display;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        // For example, "wayland-0" with the runtime folder /run/user/1000 becomes
        // /run/user/1000/wayland-0.
        path = runtime + '/' + display;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path completely is refused as well: one byte must stay free for the
    // terminating zero, which the zeroed struct supplies.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connecting is the whole test: it shows that something listens on the socket, and no Wayland
    // message is exchanged.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool waylandPluginInstalled()
{
    // One matching file in the platforms folder of any Qt plugin path is enough.
    for (const QString &folder : QCoreApplication::libraryPaths()) {
        if (!QDir(folder + QStringLiteral("/platforms"))
                 .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                 .isEmpty())
            return true;
    }
    return false;
}

} // namespace

QString graphicalSessionProblem()
{
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    // The variable may list several platforms, each with arguments after a colon: "wayland:x;xcb"
    // gives "wayland". When it is unset, this is empty and neither restriction below applies.
    const QByteArray first = chosen.split(';').first().split(':').first();
    // A platform chosen by hand that needs no display (offscreen, vnc, ...) is left to Qt.
    if (!chosen.isEmpty() && first != "xcb" && first != "wayland" && !first.startsWith("wayland-"))
        return {};
    const bool onlyX = first == "xcb";
    // "wayland;xcb" still allows X as the second try; "wayland" alone rules it out.
    const bool onlyWayland = !chosen.isEmpty() && !onlyX && !chosen.contains("xcb");

    // A display that the chosen platform rules out is treated as unset, so it is neither tried nor
    // named in the messages.
    const QByteArray x = onlyWayland ? QByteArray() : qgetenv("DISPLAY");
    const QByteArray wayland = onlyX ? QByteArray() : qgetenv("WAYLAND_DISPLAY");
    if (x.isEmpty() && wayland.isEmpty())
        return QCoreApplication::translate(
            "GraphicalSession", "no graphical session found (DISPLAY and WAYLAND_DISPLAY are unset)");

    // Wayland goes first, and it needs both a listening compositor and the plugin; if either is
    // missing, X is still tried.
    const bool waylandUp = !wayland.isEmpty() && waylandAnswers(wayland) && waylandPluginInstalled();
    if (waylandUp)
        return {};
    if (!x.isEmpty() && xDisplayAnswers(x)) {
        // Qt would try the Wayland plugin first and abort when it cannot connect.
        if (!wayland.isEmpty() && chosen.isEmpty())
            qputenv("QT_QPA_PLATFORM", "xcb");
        return {};
    }
    // X has failed or is not set by now. A compositor that answers leaves the plugin as the
    // missing piece, which deserves its own message.
    if (!wayland.isEmpty() && waylandAnswers(wayland) && !waylandPluginInstalled())
        return QCoreApplication::translate(
            "GraphicalSession",
            "the Wayland session needs Qt's Wayland platform plugin (Debian: qt6-wayland)");
    // At least one display is set here, so an empty Wayland name means that X was the one that
    // failed, and the other way round below.
    if (wayland.isEmpty())
        return QCoreApplication::translate("GraphicalSession", "cannot connect to the X display \"%1\"")
            .arg(QString::fromLocal8Bit(x));
    if (x.isEmpty())
        return QCoreApplication::translate("GraphicalSession", "cannot connect to the Wayland display \"%1\"")
            .arg(QString::fromLocal8Bit(wayland));
    return QCoreApplication::translate(
               "GraphicalSession", "cannot connect to the Wayland display \"%1\" nor to the X display \"%2\"")
        .arg(QString::fromLocal8Bit(wayland), QString::fromLocal8Bit(x));
}

} // namespace meterline::platform
