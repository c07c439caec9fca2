#include "StatusCommand.h"

#include "Accounts.h"
#include "BuildConfig.h"
#include "Clock.h"
#include "Follower.h"
#include "ReadoutSource.h"
#include "TrayPresence.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <deque>

namespace meterline {

namespace {

// How long a one-shot waits for another process's refresh to finish before it shows
// what the file holds.
constexpr std::chrono::milliseconds oneShotLockWait{5000};

} // namespace

int runStatusCommand(int argc, char **argv, const RefreshProgram &refresh)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Meterline"));
    QCoreApplication::setApplicationName(QStringLiteral("Meterline"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::version));

    auto parsed = parseStatusArguments(QCoreApplication::arguments().mid(2));
    if (const QString *error = std::get_if<QString>(&parsed)) {
        printText(stderr, QCoreApplication::translate("Status", "meterline status: %1").arg(*error) + u'\n' +
                              statusUsage());
        return 2;
    }
    const StatusOptions options = std::get<StatusOptions>(std::move(parsed));
    if (options.help) {
        printText(stdout, statusUsage());
        return 0;
    }

    std::optional<std::vector<Account>> accounts = readoutAccounts(options);
    if (!accounts) {
        printText(
            stderr,
            QCoreApplication::translate("Status", "meterline status: no account %1\n").arg(options.account));
        return 2;
    }
    if (options.follow)
        return followStatus(options, std::move(*accounts), refresh);

    SystemClock clock;
    const bool trayRunning = trayAppRunning(refresh.program());
    std::vector<AccountReadout> shown;
    // Each account's inputs point into its source (the date formats): they live until
    // the readout is printed.
    std::deque<ReadoutSource> sources;
    bool anyNumbers = false;
    for (const Account &account : *accounts) {
        const QString statePath = account.statePath();
        Instant now = clock.now();
        bool newer = false;
        std::optional<ClientMemory> memory = readShownState(account, &newer);
        QString unsharedFolder;
        if (!trayRunning && refreshDue(memory, now)) {
            // The child's own request is bounded by the transport's time-out; this is a
            // last guard against a child that hangs.
            if (refresh.run(oneShotLockWait, std::chrono::minutes(2),
                            account.isDefault ? QString() : account.folder) == refreshUnsharedExit)
                unsharedFolder = QFileInfo(statePath).absolutePath();
            memory = readShownState(account, &newer);
            now = clock.now();
        }
        ReadoutSource &source = sources.emplace_back(account.readingsPath());
        source.setWithForecast(options.form == StatusOptions::Form::json);
        ClientMemory one = memory.value_or(ClientMemory{});
        one.state.unsharedFolder =
            unsharedFolder.isEmpty() ? unusableStateFolder(newer, statePath) : unsharedFolder;
        anyNumbers = anyNumbers || hasNumbers(one.state);
        shown.push_back(
            {account.name, account.folder, source.inputs(one, now, source.today(one.state, now))});
    }
    printText(stdout, renderStatus(options, shown) + u'\n');
    return anyNumbers ? 0 : 1;
}

} // namespace meterline
