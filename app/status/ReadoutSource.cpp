#include "ReadoutSource.h"

#include "FileCredentialSource.h"
#include "Settings.h"
#include "StatusLineRecord.h"
#include "platform/Process.h"

#include <QFileInfo>

namespace meterline {

ReadoutSource::ReadoutSource()
    : m_store(ReadingStore::defaultPath()), m_calendar(Calendar::autoUpdating()), m_formats(QLocale::system())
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

std::optional<ClientMemory> readShownState(bool *newer)
{
    std::optional<ClientMemory> memory = readStateFile(stateFilePath(), newer);
    if (memory && !isFor(*memory, claudeConfigFolder())) {
        memory->state.snapshot.reset();
        memory->state.fetchedAt.reset();
        memory->state.source = NumbersSource::provider;
    }
    return memory;
}

QString unusableStateFolder(bool newer)
{
    const QFileInfo file(stateFilePath());
    const QFileInfo folder(file.absolutePath());
    const bool broken = newer || (folder.exists() && !folder.isDir()) ||
                        (!folder.exists() && QFileInfo(folder.absolutePath()).exists() &&
                         !QFileInfo(folder.absolutePath()).isDir()) ||
                        (file.exists() && !file.isFile());
    return broken ? folder.absoluteFilePath() : QString();
}

} // namespace meterline
