#include "StatusCommand.h"

#include "BuildConfig.h"
#include "Clock.h"
#include "Follower.h"
#include "ReadoutSource.h"
#include "TrayPresence.h"

#include <QCoreApplication>
#include <QFileInfo>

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

    if (options.follow)
        return followStatus(options, refresh);

    SystemClock clock;
    Instant now = clock.now();
    bool newer = false;
    std::optional<ClientMemory> memory = readShownState(&newer);
    QString unsharedFolder;
    if (!trayAppRunning(refresh.program()) && refreshDue(memory, now)) {
        // The child's own request is bounded by the transport's time-out; this is a
        // last guard against a child that hangs.
        if (refresh.run(oneShotLockWait, std::chrono::minutes(2)) == refreshUnsharedExit)
            unsharedFolder = QFileInfo(stateFilePath()).absolutePath();
        memory = readShownState(&newer);
        now = clock.now();
    }
    ReadoutSource source;
    source.setWithForecast(options.form == StatusOptions::Form::json);
    ClientMemory shown = memory.value_or(ClientMemory{});
    shown.state.unsharedFolder = unsharedFolder.isEmpty() ? unusableStateFolder(newer) : unsharedFolder;
    const ReadoutInputs inputs = source.inputs(shown, now, source.today(shown.state, now));
    printText(stdout, renderStatus(options, inputs) + u'\n');
    return hasNumbers(shown.state) ? 0 : 1;
}

} // namespace meterline
