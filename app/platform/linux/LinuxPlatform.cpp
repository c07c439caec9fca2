// The Linux desktop: the login file, XDG autostart, logind, the desktop portal's colour
// scheme, QDesktopServices, a notify-only update check, freedesktop notifications, and
// tray menus with square row pictures.
#include "Tray.h"

#include "BuildConfig.h"
#include "FileCredentialSource.h"
#include "FreedesktopNotifier.h"
#include "LogindWakeWatcher.h"
#include "PortalAppearance.h"
#include "TrayHostWatch.h"
#include "XdgAutostartLoginItem.h"
#include "update/FeedUpdater.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QtGui/qguiapplication_platform.h>

namespace meterline::platform {

namespace {
class DesktopUrlOpener : public UrlOpener {
public:
    void open(const QUrl &url) override { QDesktopServices::openUrl(url); }
};
} // namespace

void whenTrayAvailable(std::function<void()> ready)
{
    // On X11 an XEmbed tray counts too; elsewhere (Wayland) only a StatusNotifierItem
    // host can show the icon.
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (!x11 && !session.isConnected()) {
        // No bus and no X: no host can ever be seen, so nothing is gained by waiting.
        ready();
        return;
    }
    auto *watch =
        new TrayHostWatch(session, x11 ? x11->connection() : nullptr, TrayHostWatch::defaultHostGrace, qApp);
    if (watch->hostAvailable()) {
        delete watch;
        ready();
        return;
    }
    QObject::connect(watch, &TrayHostWatch::available, qApp, [watch, ready = std::move(ready)] {
        watch->deleteLater();
        ready();
    });
    watch->start();
}

// Only the file: Linux has no Keychain, so the `security` tool is never started.
std::unique_ptr<CredentialSource> makeCredentialSource()
{
    return std::make_unique<FileCredentialSource>();
}

std::unique_ptr<LoginItem> makeLoginItem()
{
    return std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::defaultFolder(),
                                                   XdgAutostartLoginItem::defaultExecutable());
}

std::unique_ptr<WakeWatcher> makeWakeWatcher()
{
    return std::make_unique<LogindWakeWatcher>(QDBusConnection::systemBus());
}

std::unique_ptr<Appearance> makeAppearance()
{
    return std::make_unique<PortalAppearance>(QDBusConnection::sessionBus(),
                                              qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

std::unique_ptr<UrlOpener> makeUrlOpener()
{
    return std::make_unique<DesktopUrlOpener>();
}

std::unique_ptr<Updater> makeUpdater(const QString &feedUrl, const QUrl &downloadPage, UrlOpener &urls)
{
    return std::make_unique<FeedUpdater>(feedUrl, downloadPage, QString::fromUtf8(build::version), urls);
}

std::unique_ptr<Notifier> makeNotifier(const QString &appId)
{
    return std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus(), appId);
}

// Tray menus on Linux give each row a 16 by 16 icon slot (a wide picture arrives
// squeezed into it), so the bar is drawn square, 4 points high.
QSizeF menuPictureSize()
{
    return {16, 16};
}

double menuPictureBarHeight()
{
    return 4;
}

bool trayShowsMessages(const QSystemTrayIcon &tray)
{
    // An XEmbed icon has a window of its own, and Qt draws the balloon beside it. A
    // StatusNotifierItem has no geometry for the app to know: its message would go to
    // the very notification service that is missing, and meanwhile the host would show
    // an "information" icon in place of the bar for ten seconds.
    return QSystemTrayIcon::supportsMessages() && tray.geometry().isValid();
}

} // namespace meterline::platform
