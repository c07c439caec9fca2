#include "StateFile.h"

#include "FileLock.h"
#include "ReadSmallFile.h"
#include "ReplaceFile.h"
#include "UsageParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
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

// Raising this makes decodeState refuse files written with the lower number, unless it learns to
// read them.
constexpr int stateVersion = 1;

// Problem codes, shared with the readout's JSON.
constexpr std::pair<Problem::Kind, const char *> problemCodes[] = {
    {Problem::Kind::rateLimited, "rate_limited"},   {Problem::Kind::noLogin, "no_login"},
    {Problem::Kind::loginExpired, "login_expired"}, {Problem::Kind::unauthorized, "unauthorized"},
    {Problem::Kind::badShape, "bad_shape"},         {Problem::Kind::offline, "offline"},
};

// The attempt record: the instant written twice (a torn read by a reader that holds no
// lock shows two different numbers and is passed over), padded to a fixed size so that
// each write replaces the whole record where it stands. Empty: no attempt.
constexpr qsizetype attemptRecordSize = 64;

QString attemptPath(const QString &statePath)
{
    return statePath + QStringLiteral(".attempt");
}

QByteArray attemptRecord(const std::optional<Instant> &at)
{
    QByteArray record;
    if (at) {
        const QByteArray number = QByteArray::number(unixSeconds(*at), 'g', 17);
        record = number + ' ' + number;
    }
    record = record.leftJustified(attemptRecordSize - 1, ' ', true);
    record.append('\n');
    return record;
}

// The instant in `record`; absent for an empty, torn or foreign one.
std::optional<Instant> attemptIn(const QByteArray &record)
{
    if (record.size() != attemptRecordSize || !record.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> parts = record.simplified().split(' ');
    bool ok = false;
    const double seconds = parts.size() == 2 && parts[0] == parts[1] ? parts[0].toDouble(&ok) : 0;
    if (!ok || !isUsageInstant(instantFromUnixSeconds(seconds)))
        return std::nullopt;
    return instantFromUnixSeconds(seconds);
}

// Sets the record at `path` in place (made when missing, private to the user). Never
// follows a link planted there, never opens anything but a regular file.
bool writeRecord(const QString &path, const std::optional<Instant> &at)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_size != attemptRecordSize && ::ftruncate(fd, attemptRecordSize) != 0))
        return false;
    const QByteArray record = attemptRecord(at);
    ssize_t written = 0;
    do {
        written = ::pwrite(fd, record.constData(), static_cast<size_t>(record.size()), 0);
    } while (written < 0 && errno == EINTR);
    return written == record.size();
}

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
    // The cap needs a last attempt to count from; without one the stored end is taken as it is. An
    // end earlier than the cap stays unchanged.
    const std::optional<Instant> until = instantIn(top, QLatin1StringView("rate_limited_until"));
    if (until && lastAttempt)
        return std::min(*until, *lastAttempt + Seconds(maxRetrySeconds));
    return until;
}

// A path member (the login file a "no_login" could not read, the Claude Code folder): a
// path as a file of ours can hold one, or empty.
QString pathIn(const QJsonObject &top, QLatin1StringView key)
{
    const QString path = top.value(key).toString();
    const bool plain = std::none_of(path.cbegin(), path.cend(),
                                    [](QChar c) { return c.category() == QChar::Other_Control; });
    return plain && path.size() <= 4096 && QDir::isAbsolutePath(path) ? path : QString();
}

std::optional<UsageWindow> windowFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    // A window can't exist without a usable utilization, but a bad or missing reset time costs
    // just the reset time.
    const QJsonValue util = value.toObject().value(QLatin1StringView("utilization"));
    if (!util.isDouble() || !isUsageUtilization(util.toDouble()))
        return std::nullopt;
    return UsageWindow{util.toDouble(), instantIn(value.toObject(), QLatin1StringView("resets_at"))};
}

std::optional<UsageWindow> windowIn(const QJsonObject &object, QLatin1StringView key)
{
    return windowFrom(object.value(key));
}

QJsonObject windowObject(const UsageWindow &window, bool binding = false)
{
    // Absent values and a false binding are left out, matching the defaults the readers use for
    // missing members.
    QJsonObject object{{QStringLiteral("utilization"), window.utilization}};
    if (window.resetsAt)
        object.insert(QStringLiteral("resets_at"), unixSeconds(*window.resetsAt));
    if (binding)
        object.insert(QStringLiteral("binding"), true);
    return object;
}

QJsonObject amountObject(const MoneyAmount &amount, const QString &currency)
{
    return {{QStringLiteral("amount_minor"), qint64(amount.minor)},
            {QStringLiteral("currency"), currency},
            {QStringLiteral("exponent"), amount.exponent}};
}

// Spend in the answer's own form, read back by the answer's reader.
QJsonObject spendObject(const Spend &spend)
{
    QJsonObject object{{QStringLiteral("enabled"), true},
                       {QStringLiteral("used"), amountObject(spend.used, spend.currency)}};
    if (spend.limit)
        object.insert(QStringLiteral("limit"), amountObject(*spend.limit, spend.currency));
    if (spend.percent)
        object.insert(QStringLiteral("percent"), *spend.percent);
    return object;
}

bool bindingIn(const QJsonObject &object, QLatin1StringView key)
{
    // A missing key or a value that isn't an object becomes an empty object on the way, so the
    // result is false without separate checks.
    return object.value(key).toObject().value(QLatin1StringView("binding")).toBool(false);
}

// The model weeks: the list of every model's, or from a file without it, the older
// per-model members. Names are cleaned as the parser cleans them.
std::vector<ModelWeek> modelWeeksIn(const QJsonObject &snapshot)
{
    std::vector<ModelWeek> weeks;
    const QJsonValue list = snapshot.value(QLatin1StringView("models"));
    if (list.isArray()) {
        for (const QJsonValue value : list.toArray()) {
            const QJsonObject model = value.toObject();
            const QString name = modelName(model.value(QLatin1StringView("name")).toString());
            if (name.isEmpty() || weeks.size() >= maxModelWeeks)
                continue;
            if (const std::optional<UsageWindow> window = windowFrom(model))
                weeks.push_back({name, *window, model.value(QLatin1StringView("binding")).toBool(false)});
        }
        return weeks;
    }
    for (const auto &[key, name] : legacyModelWeeks) {
        if (const std::optional<UsageWindow> window = windowIn(snapshot, QLatin1StringView(key)))
            weeks.push_back({QString::fromLatin1(name), *window, false});
    }
    return weeks;
}

} // namespace

// A new kind needs a row in the table and a branch in decodeState. Without the row it is written
// as an empty code; without the branch it reads back as no problem.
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
    QString configured = qEnvironmentVariable("XDG_STATE_HOME");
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
    // Built on the same state home as the state file, so processes that share the one also share
    // the lock.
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
    if (state.source == NumbersSource::claudeCode)
        top.insert(QStringLiteral("source"), QStringLiteral("claude_code"));
    if (state.providerFetchedAt)
        top.insert(QStringLiteral("provider_fetched_at"), unixSeconds(*state.providerFetchedAt));
    if (!memory.claudeFolder.isEmpty())
        top.insert(QStringLiteral("claude_dir"), memory.claudeFolder);
    if (state.problem) {
        top.insert(QStringLiteral("problem"), problemCode(state.problem->kind()));
        if (state.problem->kind() == Problem::Kind::rateLimited)
            top.insert(QStringLiteral("rate_limited_until"), unixSeconds(state.problem->until()));
        if (!state.problem->unreadableFile().isEmpty())
            top.insert(QStringLiteral("login_file"), state.problem->unreadableFile());
    }
    if (state.snapshot) {
        QJsonObject snapshot;
        if (state.snapshot->week)
            snapshot.insert(QStringLiteral("seven_day"),
                            windowObject(*state.snapshot->week, state.snapshot->weekBinding));
        if (state.snapshot->fiveHour)
            snapshot.insert(QStringLiteral("five_hour"),
                            windowObject(*state.snapshot->fiveHour, state.snapshot->fiveHourBinding));
        QJsonArray models;
        for (const ModelWeek &scoped : state.snapshot->modelWeeks) {
            QJsonObject model = windowObject(scoped.window, scoped.binding);
            model.insert(QStringLiteral("name"), scoped.name);
            models.append(model);
            // Under the older member too, for a reader that knows only those.
            if (const QString key = legacyModelKey(scoped.name); !key.isEmpty())
                snapshot.insert(key, windowObject(scoped.window));
        }
        if (!models.isEmpty())
            snapshot.insert(QStringLiteral("models"), models);
        if (state.snapshot->credits)
            snapshot.insert(QStringLiteral("usage_credits"), *state.snapshot->credits);
        if (const std::optional<Spend> &spend = state.snapshot->spend) {
            snapshot.insert(QStringLiteral("spend"), spendObject(*spend));
            // Its share for a reader from before it, which shows that; this one reads
            // the spend.
            if (spend->percent && !state.snapshot->credits)
                snapshot.insert(QStringLiteral("usage_credits"), *spend->percent);
        }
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
    if (top.value(QLatin1StringView("source")).toString() == QLatin1StringView("claude_code")) {
        state.source = NumbersSource::claudeCode;
        state.providerFetchedAt = instantIn(top, QLatin1StringView("provider_fetched_at"));
    }
    memory.claudeFolder = pathIn(top, QLatin1StringView("claude_dir"));
    state.plan =
        top.value(QLatin1StringView("plan")).toString() == QLatin1StringView("pro") ? Plan::pro : Plan::other;
    const QString problem = top.value(QLatin1StringView("problem")).toString();
    if (problem == QLatin1StringView("rate_limited")) {
        // Without its end a rate limit cannot be honoured; it reads as no problem.
        if (const std::optional<Instant> until = rateLimitEnd(top, memory.lastAttempt))
            state.problem = Problem::rateLimited(*until);
    } else if (problem == QLatin1StringView("no_login")) {
        state.problem = Problem::noLogin(pathIn(top, QLatin1StringView("login_file")));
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
    const std::optional<Spend> spend = parseSpend(snapshot.value(QLatin1StringView("spend")));
    if (const std::optional<UsageWindow> week = windowIn(snapshot, QLatin1StringView("seven_day"))) {
        state.snapshot =
            UsageSnapshot{*week, windowIn(snapshot, QLatin1StringView("five_hour")), modelWeeksIn(snapshot)};
        state.snapshot->weekBinding = bindingIn(snapshot, QLatin1StringView("seven_day"));
        state.snapshot->fiveHourBinding =
            state.snapshot->fiveHour && bindingIn(snapshot, QLatin1StringView("five_hour"));
        const QJsonValue credits = snapshot.value(QLatin1StringView("usage_credits"));
        if (!spend && credits.isDouble() && std::isfinite(credits.toDouble()))
            state.snapshot->credits = credits.toDouble();
        state.snapshot->spend = spend;
    } else if (spend) {
        // A seat with no window: its spend alone, as the answer gave it.
        state.snapshot = UsageSnapshot{.spend = spend};
    }
    return memory;
}

std::optional<ClientMemory> readStateFile(const QString &path, bool *newer)
{
    if (newer)
        *newer = false;
    // A state file is a few hundred bytes; anything far larger is not ours. Never
    // blocking: a named pipe or a device at the path would hold the reader (the tray app,
    // a status bar) for good.
    constexpr qint64 largest = qint64{64} * 1024;
    std::optional<ClientMemory> memory;
    if (const std::optional<QByteArray> bytes = readSmallFile(path, largest, Links::refuse))
        memory = decodeState(*bytes, newer);
    // An attempt on record after the file's last one: a request went out since (its
    // process may be waiting for the answer, or have been stopped while it did).
    const std::optional<QByteArray> record =
        readSmallFile(attemptPath(path), attemptRecordSize, Links::refuse);
    if (const std::optional<Instant> at = record ? attemptIn(*record) : std::nullopt) {
        if (!memory)
            memory = ClientMemory{};
        if (!memory->lastAttempt || *at > *memory->lastAttempt)
            memory->lastAttempt = at;
    }
    return memory;
}

bool writeStateFile(const QString &path, const ClientMemory &memory)
{
    const QByteArray bytes = encodeState(memory);
    // Losing this file costs one request at most, so it is not synced. Its folder is
    // there after the first write: made only when missing.
    const bool replaced = replaceFile(path, {bytes}, Durability::unsynced) ||
                          (makePrivateFolder(QFileInfo(path).absolutePath()) &&
                           replaceFile(path, {bytes}, Durability::unsynced));
    // The record follows the file, so that a last attempt set back with the clock is not
    // outweighed by the later instant recorded before it.
    return replaced && writeRecord(attemptPath(path), memory.lastAttempt);
}

bool writeAttempt(const QString &statePath, Instant at)
{
    // Only where the outcome can follow it: the whole file replaces whatever is at its
    // path but a folder.
    struct stat info {};
    if (::lstat(QFile::encodeName(statePath).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return false;
    const QString path = attemptPath(statePath);
    return writeRecord(path, at) ||
           (makePrivateFolder(QFileInfo(path).absolutePath()) && writeRecord(path, at));
}

void recordRefreshOffline(const QString &statePath, const QString &lockPath)
{
    FileLock lock(lockPath);
    if (!lock.acquire(0))
        return; // another refresh runs and writes its own outcome
    bool newer = false;
    std::optional<ClientMemory> memory = readStateFile(statePath, &newer);
    if (!memory || newer)
        return;
    memory->state.problem = Problem::offline();
    writeStateFile(statePath, *memory);
}

} // namespace meterline
