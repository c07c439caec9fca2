#include "StatusLineCommand.h"

#include "Accounts.h"

#include "BuildConfig.h"
#include "Clock.h"
#include "FileCredentialSource.h"
#include "ReadoutSource.h"
#include "StateFile.h"
#include "StatusLineRecord.h"
#include "StatusOptions.h"
#include "TimeText.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace meterline {

std::variant<StatusLineOptions, QString> parseStatusLineArguments(const QStringList &arguments)
{
    StatusLineOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        std::optional<QString> value;
        if (takeOption(arguments, i, QLatin1StringView("--format"), value)) {
            if (options.custom)
                return QCoreApplication::translate("Status", "--format is given twice");
            if (!value)
                return QCoreApplication::translate("Status", "--format needs a template");
            auto parsed = ReadoutTemplate::parse(*value, true);
            if (const QString *error = std::get_if<QString>(&parsed))
                return *error;
            options.custom = std::get<ReadoutTemplate>(std::move(parsed));
        } else if (arg == QLatin1StringView("--quiet")) {
            options.quiet = true;
        } else if (arg == QLatin1StringView("--help") || arg == QLatin1StringView("-h")) {
            options.help = true;
        } else {
            return QCoreApplication::translate("Status", "unknown argument %1").arg(arg);
        }
    }
    return options;
}

QString statusLineUsage()
{
    return QCoreApplication::translate("Status", "usage: meterline statusline [--format TEMPLATE] [--quiet]\n"
                                                 "  reads Claude Code's status-line input on standard input\n"
                                                 "  placeholders: those of meterline status, and {model}\n");
}

std::optional<QByteArray> readInput(int fd, qint64 maxBytes, std::chrono::milliseconds wait)
{
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    char chunk[16384];
    for (;;) {
        const qint64 left = wait.count() - waited.elapsed();
        if (left <= 0)
            break; // the writer keeps it open: what came is all there is
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        if ((ready.revents & (POLLIN | POLLHUP)) == 0)
            return std::nullopt; // POLLNVAL, POLLERR: nothing to read from
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (bytes.size() + got > maxBytes)
            return std::nullopt;
        bytes.append(chunk, got);
    }
    return bytes;
}

int runStatusLineCommand(int argc, char **argv)
{
    // Claude Code may stop reading before the line is out: a write then fails with EPIPE
    // instead of ending this process by a signal, and it still exits 0.
    std::signal(SIGPIPE, SIG_IGN);
    // No QCoreApplication: Claude Code runs this after every update of a session, and
    // nothing here needs one (no event loop, no translator, no plugin), while building one
    // sets up the C library's locale and Qt's own. The names that settings and paths are
    // found by are set all the same.
    QCoreApplication::setOrganizationName(QStringLiteral("Meterline"));
    QCoreApplication::setApplicationName(QStringLiteral("Meterline"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::version));

    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    auto parsed = parseStatusLineArguments(arguments);
    if (const QString *error = std::get_if<QString>(&parsed)) {
        printText(stderr, QCoreApplication::translate("Status", "meterline statusline: %1").arg(*error) +
                              u'\n' + statusLineUsage());
        return 2;
    }
    const StatusLineOptions options = std::get<StatusLineOptions>(std::move(parsed));
    if (options.help) {
        printText(stdout, statusLineUsage());
        return 0;
    }

    const std::optional<QByteArray> bytes =
        readInput(STDIN_FILENO, maxStatusLineInput,
                  std::chrono::duration_cast<std::chrono::milliseconds>(timing::statusLineInputWait));
    const StatusLineInput input =
        (bytes ? parseStatusLineInput(*bytes) : std::nullopt).value_or(StatusLineInput{});
    // The default state file, read once: it tells the account of Claude Code's folder,
    // and for the default account it is that account's own.
    StateRead held;
    held.memory = readStateFile(stateFilePath(), &held.newer);
    const Account account = accountForFolder(claudeConfigFolder(), QDir::homePath(), held.memory);
    const QString folder = account.claudeFolder();
    SystemClock clock;
    const Instant now = clock.now();
    // One line and done: the system's time zone is taken once.
    ReadoutSource source(account.readingsPath(), Calendar::fixed(Calendar::autoUpdating().timeZone()));
    // Never a request and never the login: the numbers are Claude Code's own.
    std::optional<StateRead> unchanged;
    recordStatusLine(input, folder, now, account.statePath(), account.lockPath(), source.store(),
                     account.statePath() == stateFilePath() ? std::optional(held) : std::nullopt, &unchanged);
    if (options.quiet)
        return 0;

    // What the record found, when it wrote nothing; else the file as it is now.
    bool newer = unchanged && unchanged->newer;
    const std::optional<ClientMemory> stored =
        unchanged ? shownState(unchanged->memory, account) : readShownState(account, &newer);
    ClientMemory shown = stored.value_or(ClientMemory{});
    if (!newer) {
        if (std::optional<ClientMemory> merged = withStatusLine(stored, input, folder, now))
            shown = std::move(*merged);
    }
    ReadoutInputs inputs = source.inputs(shown, now, source.today(shown.state, now));
    // A five-hour window alone, with no week on record, is still shown.
    if (!inputs.menu.five && !shown.state.snapshot && input.fiveHour && !isPast(*input.fiveHour, now))
        inputs.menu.five = input.fiveHour;
    inputs.model = input.model;
    const QString line = options.custom ? options.custom->render(inputs) : shortLine(inputs.menu);
    if (!line.isEmpty())
        printText(stdout, line + u'\n');
    return 0;
}

} // namespace meterline
