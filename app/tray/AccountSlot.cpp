#include "AccountSlot.h"

#include "FileCredentialSource.h"
#include "StateFile.h"
#include "StatusLineRecord.h"
#include "Timing.h"

#include <QFileInfo>

#include <cmath>

namespace meterline {

AccountSlot::AccountSlot(Account account, std::unique_ptr<UsageRefresher> client, ReadingStore store,
                         Files files, const Clock &clock, Landed landed)
    : m_account(std::move(account)), m_client(std::move(client)), m_store(std::move(store)),
      m_files(std::move(files)), m_clock(clock), m_landed(std::move(landed))
{
    // Precise: a coarse timer may fire a little early, before the spacing opens.
    m_held.setSingleShot(true);
    m_held.setTimerType(Qt::PreciseTimer);
    connect(&m_held, &QTimer::timeout, this, [this] { refresh(false); });

    // Inotify underneath: no wake-up at all while nothing in the folder changes.
    connect(&m_loginWatch, &QFileSystemWatcher::fileChanged, this, &AccountSlot::loginChanged);
    connect(&m_loginWatch, &QFileSystemWatcher::directoryChanged, this, &AccountSlot::loginChanged);
    connect(&m_stateWatch, &QFileSystemWatcher::directoryChanged, this, &AccountSlot::stateChanged);
}

void AccountSlot::start()
{
    watchState();
    stateChanged();
    timedRefresh();
    watchLogin();
}

void AccountSlot::refresh(bool force)
{
    const Instant now = m_clock.now();
    m_lastAsked = now;
    // The client works off the main thread; its answer is drawn back on this one.
    m_client->refresh(now, force).then(this, [this](const UsageState &answer) {
        m_loginRefreshOut = false;
        m_landed(*this, answer);
        // The first refresh makes the state folder: watched from then on.
        watchState();
    });
}

void AccountSlot::timedRefresh()
{
    const Instant now = m_clock.now();
    if (state.source == NumbersSource::claudeCode) {
        const bool usable = !m_files.loginFile.isEmpty() && hasUsableLogin(m_files.loginFile, now);
        if (claudeCodeCovers(state, m_lastAsked, usable, now))
            return;
    }
    refresh(false);
}

void AccountSlot::armHeld(const UsageState &answer, Instant now)
{
    if (!answer.heldUntil) {
        m_held.stop();
        return;
    }
    // An unforced refresh at that instant sends the held one; should anything else go
    // out first, it is turned away and nothing extra is sent. The wait is at most the
    // spacing (a clock set back re-arms from the next answer).
    const double seconds =
        std::clamp(unixSeconds(*answer.heldUntil) - unixSeconds(now), 0.0, timing::requestSpacing.count());
    m_held.start(static_cast<int>(std::ceil(seconds * 1000)));
}

void AccountSlot::watchState()
{
    if (m_files.stateFile.isEmpty())
        return;
    // The file is replaced whole (renamed over), so its folder is what tells.
    const QString folder = QFileInfo(m_files.stateFile).absolutePath();
    if (!m_stateWatch.directories().contains(folder) && QFileInfo(folder).isDir())
        m_stateWatch.addPath(folder);
}

void AccountSlot::stateChanged()
{
    if (m_files.stateFile.isEmpty())
        return;
    watchState(); // the folder may have been made again
    // A few hundred bytes, read without blocking (StateFile.h): fine on this thread.
    bool newer = false;
    const std::optional<ClientMemory> memory = readStateFile(m_files.stateFile, &newer);
    if (!memory || newer || !isFor(*memory, m_files.claudeFolder))
        return;
    UsageState taken = state;
    if (takeOnStatusLine(taken, memory->state))
        m_landed(*this, taken);
}

void AccountSlot::watchLogin()
{
    if (m_files.loginFile.isEmpty())
        return;
    // Claude Code replaces the file whole (a new file renamed over it): the watch on the
    // old one ends with it, and the folder's tells when the new one is there.
    const QFileInfo file(m_files.loginFile);
    const QStringList watched = m_loginWatch.files() + m_loginWatch.directories();
    for (const QString &path : {file.absolutePath(), file.absoluteFilePath()}) {
        if (!watched.contains(path) && QFileInfo::exists(path))
            m_loginWatch.addPath(path);
    }
}

void AccountSlot::loginChanged()
{
    watchLogin();
    // Only a wait for a login ends with a new one; any other change is Claude Code's own.
    const bool waiting = state.problem && (state.problem->kind() == Problem::Kind::loginExpired ||
                                           state.problem->kind() == Problem::Kind::noLogin ||
                                           state.problem->kind() == Problem::Kind::unauthorized);
    if (!waiting || m_loginRefreshOut)
        return;
    // The folder changes with other files too: look at the login only when it changed.
    QFileInfo info(m_files.loginFile);
    const QString seen =
        info.exists() ? QStringLiteral("%1 %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch())
                      : QString();
    if (seen == m_loginSeen)
        return;
    m_loginSeen = seen;
    // Read here only to see whether it is usable; the request itself loads it again. Read
    // as the request reads it, so a named pipe or a device in its place never holds the GUI.
    if (!hasUsableLogin(m_files.loginFile, m_clock.now()))
        return;
    // Through the usual gates: within the minute of the last attempt it is held, and
    // further changes join it rather than sending more.
    m_loginRefreshOut = true;
    refresh(true);
}

} // namespace meterline
