#include "ReadoutSource.h"

#include "FileCredentialSource.h"
#include "Settings.h"
#include "StatusLineRecord.h"
#include "platform/Process.h"

#include <QFileInfo>

namespace meterline {

ReadoutSource::ReadoutSource(const QString &readingsPath, Calendar calendar)
    : m_store(readingsPath), m_calendar(std::move(calendar)), m_formats(QLocale::system())
{}

std::optional<TodayBar> ReadoutSource::today(const UsageState &state, Instant now) const
{
    return todayFor(state, m_store, now, Settings::weeklyTarget(m_settings), m_calendar);
}

ReadoutInputs ReadoutSource::inputs(const ClientMemory &memory, Instant now,
                                    const std::optional<TodayBar> &today) const
{
    ReadoutInputs r;
    MenuInputs &in = r.menu;
    in.state = memory.state;
    in.now = now;
    in.iconMode = Settings::iconMode(m_settings);
    in.showDaily = Settings::showDaily(m_settings);
    in.weeklyTarget = Settings::weeklyTarget(m_settings);
    in.today = today;
    in.five = liveFiveHour(memory.state, now);
    in.formats = &m_formats;
    in.thisComputer = platform::thisComputer();
    r.lastAttempt = memory.lastAttempt;
    if (m_withForecast)
        r.forecast = forecastFor(memory.state, m_store.all(), now, m_calendar);
    return r;
}

std::optional<ClientMemory> readShownState(const Account &account, bool *newer)
{
    return shownState(readStateFile(account.statePath(), newer), account);
}

std::optional<ClientMemory> shownState(std::optional<ClientMemory> memory, const Account &account)
{
    if (memory && !isFor(*memory, account.claudeFolder())) {
        memory->state.snapshot.reset();
        memory->state.fetchedAt.reset();
        memory->state.source = NumbersSource::provider;
    }
    return memory;
}

std::optional<std::vector<Account>> readoutAccounts(const StatusOptions &options)
{
    const QSettings settings;
    std::vector<Account> accounts = currentAccounts(settings, false);
    // A name costs a read of Claude Code's account file, often megabytes: only the
    // forms that show one read it.
    if (options.namesAccounts(accounts.size()))
        accounts = currentAccounts(settings, true);
    if (options.account.isEmpty())
        return accounts;
    if (std::optional<Account> one = findAccount(accounts, options.account))
        return std::vector<Account>{*one};
    return std::nullopt;
}

QString unusableStateFolder(bool newer, const QString &statePath)
{
    const QFileInfo file(statePath);
    const QFileInfo folder(file.absolutePath());
    const bool broken = newer || (folder.exists() && !folder.isDir()) ||
                        (!folder.exists() && QFileInfo(folder.absolutePath()).exists() &&
                         !QFileInfo(folder.absolutePath()).isDir()) ||
                        (file.exists() && !file.isFile());
    return broken ? folder.absoluteFilePath() : QString();
}

} // namespace meterline
