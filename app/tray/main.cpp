// The tray app's entry point (started through the launcher, launcher/main.cpp). The
// executable's build gives the provider's address and, for a test build only, an extra
// trusted certificate authority.
#include "App.h"
#include "BuildConfig.h"
#include "Settings.h"
#include "SingleInstance.h"
#include "StateFile.h"
#include "Timing.h"
#include "platform/GraphicalSession.h"
#include "platform/TerminationSignals.h"
#include "platform/Tray.h"
#include "platform/linux/AllocatorTunables.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>

#ifndef METERLINE_APP_API_BASE_URL
#error "METERLINE_APP_API_BASE_URL must name the provider's https address"
#endif
#ifndef METERLINE_APP_EXTRA_CA_FILE
#error "METERLINE_APP_EXTRA_CA_FILE must be a PEM file or empty"
#endif

namespace {
// The least time between two requests: the rule, unless a test build shortens it.
#ifdef METERLINE_APP_SPACING_SECONDS
constexpr meterline::Seconds requestSpacing(METERLINE_APP_SPACING_SECONDS);
#else
constexpr meterline::Seconds requestSpacing = meterline::timing::requestSpacing;
#endif
} // namespace

int main(int argc, char **argv)
{
    // The launcher's allocator settings are for this program alone, not for what it opens.
    meterline::platform::restoreUserTunables();

    // The readout's refresh needs no display: chosen before any GUI part of Qt exists.
    if (argc > 1 && std::strcmp(argv[1], meterline::refreshForStatusArgument) == 0) {
        return meterline::refreshForStatus(argc, argv, QStringLiteral(METERLINE_APP_API_BASE_URL),
                                           QStringLiteral(METERLINE_APP_EXTRA_CA_FILE), requestSpacing);
    }

    // Answered anywhere, a terminal without a display included, as command-line programs do.
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::printf("meterline %s\n", meterline::build::version);
        return 0;
    }
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s", qPrintable(QCoreApplication::translate(
                              "main", "usage: meterline [--help | --version]\n"
                                      "       meterline status [--json | --waybar | --format TEMPLATE] "
                                      "[--account NAME|FOLDER] [--follow]\n"
                                      "       meterline statusline [--format TEMPLATE] [--quiet]\n"
                                      "Without arguments, starts the tray app (it needs a desktop session).\n"
                                      "\"meterline status --help\" describes the readout.\n")));
        return 0;
    }

    // Qt's platform plugin aborts when it finds no display; say so and end instead.
    if (const QString problem = meterline::platform::graphicalSessionProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "meterline: %s\n", qPrintable(problem));
        std::fprintf(
            stderr, "%s\n",
            qPrintable(QCoreApplication::translate(
                "main", "In a terminal, \"meterline status\" shows the numbers without a display.")));
        return 1;
    }

    QApplication::setOrganizationName(QStringLiteral("Meterline"));
    QApplication::setApplicationName(QStringLiteral("Meterline"));
    // Decided before the application's threads exist, from the settings file alone.
    if (!meterline::accountFolders(QSettings()).isEmpty())
        meterline::platform::oneHeap();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromUtf8(meterline::build::version));
    QApplication::setDesktopFileName(meterline::desktopAppId());
    // No window of its own: closing a dialog must not end the app.
    QApplication::setQuitOnLastWindowClosed(false);

    const meterline::TlsChoice tls = meterline::tlsTrusting(QStringLiteral(METERLINE_APP_EXTRA_CA_FILE));
    if (!tls.error.isEmpty()) {
        std::fprintf(stderr, "meterline: %s\n", qPrintable(tls.error));
        return 1;
    }

    // Logout, Ctrl+C and a closed terminal end the app the way its Quit row does.
    meterline::platform::quitOnTerminationRequest([] { QCoreApplication::quit(); });

    // One app per user: a second start asks the running one to refresh, then ends.
    meterline::SingleInstance instance;
    switch (instance.claim()) {
    case meterline::SingleInstance::Outcome::signalled:
        std::printf("%s\n", qPrintable(QCoreApplication::translate("main", "Meterline is already running.")));
        return 0;
    case meterline::SingleInstance::Outcome::unreachable:
        std::fprintf(stderr, "meterline: %s\n",
                     qPrintable(QCoreApplication::translate(
                         "main", "Meterline is already running but does not answer; try again later.")));
        return 1;
    case meterline::SingleInstance::Outcome::unguarded:
        std::fprintf(stderr, "meterline: %s\n",
                     qPrintable(QCoreApplication::translate(
                         "main", "no private runtime folder; a second start cannot be detected.")));
        break;
    case meterline::SingleInstance::Outcome::first:
        break;
    }

    {
        QSettings settings;
        const std::unique_ptr<meterline::LoginItem> loginItem = meterline::platform::makeLoginItem();
        meterline::registerAtFirstLaunch(settings, *loginItem);
    }

    // The icon is made once the desktop has a tray: at login the app may start before
    // the panel does.
    std::unique_ptr<meterline::StatusController> controller;
    meterline::platform::whenTrayAvailable([&controller, alsoTrusted = tls.alsoTrusted] {
        controller = std::make_unique<meterline::StatusController>(meterline::productionParts(
            QStringLiteral(METERLINE_APP_API_BASE_URL), alsoTrusted, requestSpacing));
    });
    // Until the icon is made its own first refresh is still to come.
    QObject::connect(&instance, &meterline::SingleInstance::refreshRequested, &app, [&controller] {
        if (controller)
            controller->refreshNow();
    });
    return QApplication::exec();
}
