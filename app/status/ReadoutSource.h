#pragma once

#include "Accounts.h"
#include "Calendar.h"
#include "DateFormats.h"
#include "ReadingStore.h"
#include "Readout.h"
#include "StateFile.h"
#include "StatusOptions.h"

#include <QSettings>
#include <QString>

#include <optional>

namespace meterline {

// Everything the readout reads besides the state: the user's settings, the readings
// history, the calendar and the locale's clock formats.
class ReadoutSource {
public:
    // Over the readings history at `readingsPath` (an account's), in `calendar`'s days.
    explicit ReadoutSource(const QString &readingsPath = ReadingStore::defaultPath(),
                           Calendar calendar = Calendar::autoUpdating());

    // Settings the tray app changed since the last call are read afresh.
    void reload() { m_settings.sync(); }

    std::optional<TodayBar> today(const UsageState &state, Instant now) const;
    ReadoutInputs inputs(const ClientMemory &memory, Instant now, const std::optional<TodayBar> &today) const;

    const Calendar &calendar() const { return m_calendar; }
    const ReadingStore &store() const { return m_store; }
    // Only the JSON shows the forecast: the other forms read no readings for it.
    void setWithForecast(bool with) { m_withForecast = with; }

private:
    QSettings m_settings;
    ReadingStore m_store;
    Calendar m_calendar;
    DateFormats m_formats;
    bool m_withForecast = false;
};

// The state file of `account` as the readout shows it: numbers of another Claude Code
// folder's account (another CLAUDE_CONFIG_DIR) are left out, its gates kept.
std::optional<ClientMemory> readShownState(const Account &account, bool *newer = nullptr);
// The same of numbers read from that file already.
std::optional<ClientMemory> shownState(std::optional<ClientMemory> memory, const Account &account);

// The state folder when what is there cannot hold the tray app's state (a file in place
// of the folder, anything but a regular file in place of the state file, a newer
// Meterline's file): the status line names it. Empty when it is fine or simply new.
QString unusableStateFolder(bool newer, const QString &statePath = stateFilePath());

// The accounts `options` asks for: every one, or the one its --account names; absent
// when that names none.
std::optional<std::vector<Account>> readoutAccounts(const StatusOptions &options);

} // namespace meterline
