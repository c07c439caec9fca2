#include "App.h"

#include "AppConfig.h"
#include "FileCredentialSource.h"
#include "HttpTransport.h"
#include "SharedRefresh.h"
#include "UsageClient.h"
#include "platform/Tray.h"

#include <QCoreApplication>
#include <QDir>
#include <QSslCertificate>

#include <cstdio>

#include "MeterlineDesktopEntry.h"

namespace meterline {

QString desktopAppId()
{
    return QString::fromUtf8(desktop::appId);
}

TlsChoice tlsTrusting(const QString &extraCaFile)
{
    if (extraCaFile.isEmpty())
        return {};
    // An unreadable file and one without a PEM certificate both give an empty list, so both end in
    // the error below.
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
    if (extra.isEmpty())
        return {{}, QStringLiteral("no certificate in %1").arg(extraCaFile)};
    return {extra, {}};
}

std::unique_ptr<SharedUsageClient> sharedUsageClient(const QString &apiBaseUrl,
                                                     QList<QSslCertificate> alsoTrusted,
                                                     const Account &account, Seconds spacing)
{
    // The default account's login is found as Claude Code finds it; another's is in its
    // folder, whatever the environment says.
    std::unique_ptr<CredentialSource> login =
        account.isDefault ? platform::makeCredentialSource() : FileCredentialSource::inFolder(account.folder);
    return std::make_unique<SharedUsageClient>(
        std::make_unique<UsageClient>(std::move(login),
                                      std::make_shared<HttpTransport>(std::move(alsoTrusted)),
                                      ReadingStore(account.readingsPath()), apiBaseUrl, spacing),
        account.statePath(), account.lockPath(), account.claudeFolder());
}

int refreshForStatus(int argc, char **argv, const QString &apiBaseUrl, const QString &extraCaFile,
                     Seconds spacing)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Meterline"));
    QCoreApplication::setApplicationName(QStringLiteral("Meterline"));
    bool ok = false;
    const qint64 lockWaitMs = QCoreApplication::arguments().value(2).toLongLong(&ok);
    const TlsChoice tls = tlsTrusting(extraCaFile);
    if (!tls.error.isEmpty()) {
        std::fprintf(stderr, "meterline: %s\n", qPrintable(tls.error));
        return 1;
    }
    // The account of the folder named, else the default one.
    const QString folder = QCoreApplication::arguments().value(3);
    if (!folder.isEmpty() && !QDir::isAbsolutePath(folder)) {
        std::fprintf(stderr, "meterline: not an absolute folder: %s\n", qPrintable(folder));
        return 1;
    }
    const std::vector<Account> accounts =
        accountsFor(claudeConfigFolder(), folder.isEmpty() ? QStringList() : QStringList{folder}, false,
                    QDir::homePath());
    // One refresh, one read of the readings: nothing worth keeping.
    const std::unique_ptr<SharedUsageClient> client =
        sharedUsageClient(apiBaseUrl, tls.alsoTrusted, accounts.back(), spacing);
    SystemClock clock;
    QFuture<SharedUsageClient::Outcome> refreshed = client->refreshShared(
        clock.now(), false, std::chrono::milliseconds(ok ? std::clamp(lockWaitMs, 0LL, 60'000LL) : 0),
        SharedUsageClient::Mode::oneShot);
    refreshed.waitForFinished(); // the client works on its own thread
    // The readout says why in its status line.
    return refreshed.resultCount() > 0 && refreshed.result().unshared ? refreshUnsharedExit : 0;
}

StatusController::Parts productionParts(const QString &apiBaseUrl, const QList<QSslCertificate> &alsoTrusted,
                                        Seconds spacing)
{
    StatusController::Parts parts{
        .client = nullptr,
        .clock = std::make_unique<SystemClock>(),
        .store = ReadingStore(ReadingStore::defaultPath()),
        .calendar = Calendar::autoUpdating(),
        .formats = DateFormats(QLocale::system()),
        .settings = std::make_unique<QSettings>(),
        .loginItem = platform::makeLoginItem(),
        .wake = platform::makeWakeWatcher(),
        .updater = nullptr,
        .urls = platform::makeUrlOpener(),
        .appearance = platform::makeAppearance(),
        .notifier = platform::makeNotifier(desktopAppId()),
        .siteUrl = QString::fromUtf8(build::siteUrl),
        .menuPictureSize = platform::menuPictureSize(),
        .menuPictureBarHeight = platform::menuPictureBarHeight(),
        .thisComputer = platform::thisComputer(),
        .loginFile = credentialsFilePath(qEnvironmentVariable("CLAUDE_CONFIG_DIR"), QDir::homePath()),
        .stateFile = stateFilePath(),
        .claudeFolder = claudeConfigFolder(),
        // Each account besides the default one over its own client, as the default one.
        .makeAccountClient = [apiBaseUrl, alsoTrusted,
                              spacing](const Account &account) -> std::unique_ptr<UsageRefresher> {
            return sharedUsageClient(apiBaseUrl, alsoTrusted, account, spacing);
        },
    };
    parts.client =
        sharedUsageClient(apiBaseUrl, alsoTrusted,
                          accountsFor(claudeConfigFolder(), {}, false, QDir::homePath()).front(), spacing);
#if METERLINE_UPDATE_CHECK
    parts.updater = platform::makeUpdater(QString::fromUtf8(build::updateFeedUrl),
                                          QUrl(parts.siteUrl + QStringLiteral("/download")), *parts.urls);
#endif
    return parts;
}

} // namespace meterline
