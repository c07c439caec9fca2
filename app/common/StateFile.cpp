#include "StateFile.h"

#include "ReplaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterline {

namespace {

constexpr int stateVersion = 1;

// Problem codes, shared with the readout's JSON.
constexpr std::pair<Problem::Kind, const char *> problemCodes[] = {
    {Problem::Kind::rateLimited, "rate_limited"},   {Problem::Kind::noLogin, "no_login"},
    {Problem::Kind::loginExpired, "login_expired"}, {Problem::Kind::unauthorized, "unauthorized"},
    {Problem::Kind::badShape, "bad_shape"},         {Problem::Kind::offline, "offline"},
};

std::optional<Instant> instantIn(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || !isUsageInstant(instantFromUnixSeconds(value.toDouble())))
        return std::nullopt;
    return instantFromUnixSeconds(value.toDouble());
}

// The end of the rate limit the file holds, no further past its attempt than the
// provider's retry-after may put it.
std::optional<Instant> rateLimitEnd(const QJsonObject &top, const std::optional<Instant> &lastAttempt)
{
    const std::optional<Instant> until = instantIn(top, QLatin1StringView("rate_limited_until"));
    if (until && lastAttempt)
        return std::min(*until, *lastAttempt + Seconds(maxRetrySeconds));
    return until;
}

constexpr WeekModel allWeekModels[] = {WeekModel::sonnet, WeekModel::opus};

std::optional<UsageWindow> windowIn(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    const QJsonValue util = value.toObject().value(QLatin1StringView("utilization"));
    if (!util.isDouble() || !isUsageUtilization(util.toDouble()))
        return std::nullopt;
    return UsageWindow{util.toDouble(), instantIn(value.toObject(), QLatin1StringView("resets_at"))};
}

QJsonObject windowObject(const UsageWindow &window)
{
    QJsonObject object{{QStringLiteral("utilization"), window.utilization}};
    if (window.resetsAt)
        object.insert(QStringLiteral("resets_at"), unixSeconds(*window.resetsAt));
    return object;
}

} // namespace

QString problemCode(Problem::Kind kind)
{
    for (const auto &[k, code] : problemCodes) {
        if (k == kind)
            return QString::fromLatin1(code);
    }
    return {};
}

QString stateHome()
{
    const QString configured = qEnvironmentVariable("XDG_STATE_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

QString stateFilePath()
{
    return stateHome() + QStringLiteral("/Meterline/state.json");
}

QString refreshLockPath()
{
    return stateHome() + QStringLiteral("/Meterline/refresh.lock");
}

QByteArray encodeState(const ClientMemory &memory)
{
    const UsageState &state = memory.state;
    QJsonObject top{
        {QStringLiteral("version"), stateVersion},
        {QStringLiteral("plan"), state.plan == Plan::pro ? QStringLiteral("pro") : QStringLiteral("other")}};
    if (memory.lastAttempt)
        top.insert(QStringLiteral("last_attempt"), unixSeconds(*memory.lastAttempt));
    if (state.fetchedAt)
        top.insert(QStringLiteral("fetched_at"), unixSeconds(*state.fetchedAt));
    if (state.problem) {
        top.insert(QStringLiteral("problem"), problemCode(state.problem->kind()));
        if (state.problem->kind() == Problem::Kind::rateLimited)
            top.insert(QStringLiteral("rate_limited_until"), unixSeconds(state.problem->until()));
    }
    if (state.snapshot) {
        QJsonObject snapshot{{QStringLiteral("seven_day"), windowObject(state.snapshot->week)}};
        if (state.snapshot->fiveHour)
            snapshot.insert(QStringLiteral("five_hour"), windowObject(*state.snapshot->fiveHour));
        for (const ModelWeek &scoped : state.snapshot->modelWeeks)
            snapshot.insert(weekModelKey(scoped.model), windowObject(scoped.window));
        top.insert(QStringLiteral("snapshot"), snapshot);
    }
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

std::optional<ClientMemory> decodeState(const QByteArray &bytes, bool *newer)
{
    if (newer)
        *newer = false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const int version = top.value(QLatin1StringView("version")).toInt(-1);
    if (version < stateVersion)
        return std::nullopt;

    ClientMemory memory;
    UsageState &state = memory.state;
    memory.lastAttempt = instantIn(top, QLatin1StringView("last_attempt"));
    if (version > stateVersion) {
        // A newer Meterline's file: its numbers may mean something else now, but its
        // gates (the last attempt, a rate limit) still hold for every process of ours.
        if (newer)
            *newer = true;
        if (top.value(QLatin1StringView("problem")).toString() == QLatin1StringView("rate_limited")) {
            if (const std::optional<Instant> until = rateLimitEnd(top, memory.lastAttempt))
                state.problem = Problem::rateLimited(*until);
        }
        return memory;
    }
    state.fetchedAt = instantIn(top, QLatin1StringView("fetched_at"));
    state.plan =
        top.value(QLatin1StringView("plan")).toString() == QLatin1StringView("pro") ? Plan::pro : Plan::other;
    const QString problem = top.value(QLatin1StringView("problem")).toString();
    if (problem == QLatin1StringView("rate_limited")) {
        // Without its end a rate limit cannot be honoured; it reads as no problem.
        if (const std::optional<Instant> until = rateLimitEnd(top, memory.lastAttempt))
            state.problem = Problem::rateLimited(*until);
    } else if (problem == QLatin1StringView("no_login")) {
        state.problem = Problem::noLogin();
    } else if (problem == QLatin1StringView("login_expired")) {
        state.problem = Problem::loginExpired();
    } else if (problem == QLatin1StringView("unauthorized")) {
        state.problem = Problem::unauthorized();
    } else if (problem == QLatin1StringView("bad_shape")) {
        state.problem = Problem::badShape();
    } else if (problem == QLatin1StringView("offline")) {
        state.problem = Problem::offline();
    }
    const QJsonObject snapshot = top.value(QLatin1StringView("snapshot")).toObject();
    if (const std::optional<UsageWindow> week = windowIn(snapshot, QLatin1StringView("seven_day"))) {
        state.snapshot = UsageSnapshot{*week, windowIn(snapshot, QLatin1StringView("five_hour")), {}};
        for (const WeekModel model : allWeekModels) {
            const QString key = weekModelKey(model);
            if (const std::optional<UsageWindow> window =
                    windowIn(snapshot, QLatin1StringView(key.toLatin1())))
                state.snapshot->modelWeeks.push_back({model, *window});
        }
    }
    return memory;
}

std::optional<ClientMemory> readStateFile(const QString &path, bool *newer)
{
    if (newer)
        *newer = false;
    // Never blocking: a FIFO or a device at the path would hold the reader (the tray
    // app, a status bar) for good. Only a regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    // A state file is a few hundred bytes; anything far larger is not ours.
    constexpr qint64 largest = 64 * 1024;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest)
        return std::nullopt;
    QByteArray bytes;
    char buffer[4096];
    while (bytes.size() <= largest) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    if (bytes.size() > largest)
        return std::nullopt;
    return decodeState(bytes, newer);
}

bool writeStateFile(const QString &path, const ClientMemory &memory)
{
    const QByteArray bytes = encodeState(memory);
    // Losing this file costs one request at most, so it is not synced. Its folder is
    // there after the first write: made only when missing.
    return replaceFile(path, {bytes}, Durability::unsynced) ||
           (QDir().mkpath(QFileInfo(path).absolutePath()) &&
            replaceFile(path, {bytes}, Durability::unsynced));
}

} // namespace meterline
