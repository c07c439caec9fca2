// The entry point. The executable's build gives the provider's address and, for a
// test build only, an extra trusted certificate authority.
#include "App.h"
#include "BuildConfig.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QIcon>
#include <QSettings>

#include <cstdio>

#ifndef METERLINE_APP_API_BASE_URL
#error "METERLINE_APP_API_BASE_URL must name the provider's https address"
#endif
#ifndef METERLINE_APP_EXTRA_CA_FILE
#error "METERLINE_APP_EXTRA_CA_FILE must be a PEM file or empty"
#endif

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Meterline"));
    QApplication::setApplicationName(QStringLiteral("Meterline"));
    QApplication::setApplicationVersion(QString::fromUtf8(meterline::build::version));
    QApplication::setDesktopFileName(meterline::desktopAppId());
    QApplication::setWindowIcon(QIcon::fromTheme(meterline::desktopAppId()));
    // No window of its own: closing a dialog must not end the app.
    QApplication::setQuitOnLastWindowClosed(false);

    const meterline::TlsChoice tls = meterline::tlsTrusting(QStringLiteral(METERLINE_APP_EXTRA_CA_FILE));
    if (!tls.error.isEmpty()) {
        std::fprintf(stderr, "meterline: %s\n", qPrintable(tls.error));
        return 1;
    }

    {
        QSettings settings;
        const std::unique_ptr<meterline::LoginItem> loginItem = meterline::platform::makeLoginItem();
        meterline::registerAtFirstLaunch(settings, *loginItem);
    }

    // When no tray host is up yet the icon still appears once one starts: Qt docks
    // into an XEmbed tray that appears later and registers again with a
    // StatusNotifierItem watcher that (re)starts.
    meterline::StatusController controller(
        meterline::productionParts(QStringLiteral(METERLINE_APP_API_BASE_URL), tls.tls));
    return QApplication::exec();
}
