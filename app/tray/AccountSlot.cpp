#include "AccountSlot.h"

#include "CredentialSource.h"
#include "FileCredentialSource.h"
#include "Timing.h"

#include <QFileInfo>

#include <cmath>

namespace meterline {

AccountSlot::AccountSlot(Account account, std::unique_ptr<UsageRefresher> client, ReadingStore store,
                         QString loginFile, const Clock &clock, Landed landed)
    : m_account(std::move(account)), m_client(std::move(client)), m_store(std::move(store)),
      m_loginFile(std::move(loginFile)), m_clock(clock), m_landed(std::move(landed))
{
    // Precise: a coarse timer may fire a little early, before the spacing opens.
    m_held.setSingleShot(true);
    m_held.setTimerType(Qt::PreciseTimer);
    connect(&m_held, &QTimer::timeout, this, [this] { refresh(false); });

    // Inotify underneath: no wake-up at all while nothing in the folder changes.
    connect(&m_loginWatch, &QFileSystemWatcher::fileChanged, this, &AccountSlot::loginChanged);
    connect(&m_loginWatch, &QFileSystemWatcher::directoryChanged, this, &AccountSlot::loginChanged);
    watchLogin();
}

void AccountSlot::refresh(bool force)
{
    // The client works off the main thread; its answer is drawn back on this one.
    m_client->refresh(m_clock.now(), force).then(this, [this](const UsageState &answer) {
        m_loginRefreshOut = false;
        m_landed(*this, answer);
    });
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

void AccountSlot::watchLogin()
{
    if (m_loginFile.isEmpty())
        return;
    // Claude Code replaces the file whole (a new file renamed over it): the watch on the
    // old one ends with it, and the folder's tells when the new one is there.
    const QFileInfo file(m_loginFile);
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
    QFileInfo info(m_loginFile);
    const QString seen =
        info.exists() ? QStringLiteral("%1 %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch())
                      : QString();
    if (seen == m_loginSeen)
        return;
    m_loginSeen = seen;
    // Read here only to see whether it is usable, and the token is dropped at once; the
    // request itself loads it again. Read as the request reads it, so a named pipe or a
    // device in its place never holds the GUI.
    const std::optional<QByteArray> bytes = readLoginFile(m_loginFile);
    if (!bytes)
        return;
    const std::optional<QString> text = decodeStrictUtf8(*bytes);
    const std::optional<Credential> login = text ? parseCredential(*text) : std::nullopt;
    if (!login || isExpired(*login, m_clock.now()))
        return;
    // Through the usual gates: within the minute of the last attempt it is held, and
    // further changes join it rather than sending more.
    m_loginRefreshOut = true;
    refresh(true);
}

} // namespace meterline
