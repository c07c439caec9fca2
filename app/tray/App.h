#pragma once

#include "Accounts.h"
#include "FirstLaunch.h"
#include "StatusController.h"
#include "Timing.h"

#include <QSettings>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <optional>

namespace meterline {

// The id the app is installed under: its desktop entry's name and its icon's.
QString desktopAppId();

// The certificates trusted for the provider besides the system's trust store: those in
// `extraCaFile` when one is given (a test build's own authority; verification stays on).
// None when there is no extra file; an error text when it holds no certificate.
struct TlsChoice {
    QList<QSslCertificate> alsoTrusted;
    QString error;
};
TlsChoice tlsTrusting(const QString &extraCaFile);

class SharedUsageClient;

// The usage client over the login of `account` and the network, appending to its
// readings file and sharing its state through its state file: the one refresh path of
// the tray app and of `meterline status`.
std::unique_ptr<SharedUsageClient> sharedUsageClient(const QString &apiBaseUrl,
                                                     QList<QSslCertificate> alsoTrusted,
                                                     const Account &account,
                                                     Seconds spacing = timing::requestSpacing);

// One shared refresh and nothing else, on QCoreApplication: what the readout's child
// does (`<tray program> --refresh-for-status <lock wait ms> [<Claude Code folder>]`, the
// default account without a folder). Returns the exit status:
// refreshUnsharedExit when the attempt could not be kept in the state folder.
int refreshForStatus(int argc, char **argv, const QString &apiBaseUrl, const QString &extraCaFile,
                     Seconds spacing);

// The parts of the running app: the usage client over Claude Code's login and the
// network, the readings file at its default place, the user's calendar, locale and
// clock, the settings store and this platform's pieces.
// `spacing`: the least time between two requests (see UsageClient).
StatusController::Parts productionParts(const QString &apiBaseUrl, const QList<QSslCertificate> &alsoTrusted,
                                        Seconds spacing = timing::requestSpacing);

} // namespace meterline
