// Whole-process figures: the app next to the baseline tray program, in one run and one
// private desktop: an Xvfb display, a private D-Bus session bus (no system bus), a
// StatusNotifierItem host (gtk-sni-tray-standalone with its own watcher) and the fake
// provider on 127.0.0.1, answering a realistic 200.
//
//   meterline_bench_process [--idle=<s>] [--rounds=<n>] [--rows=<file>] [--keep]
//                           [--app=<exe>] [--baseline=<exe>] [--port=<n>]
// The programs and the port default to the ones this build made for each other.
//
// Start to icon: from just before the exec to the moment a host can draw the icon (the
// watcher has registered the item and its IconPixmap holds a picture); the median of
// --rounds starts of each program, alternating, after one start of each that is not
// counted (it fills the page cache and does the app's first-launch work).
// Then both run together, each with a HOME of its own (the app's with Claude Code's
// login file and a full 48-hour history): resident memory two seconds after each one's
// first refresh has completed, and the context switches of all their threads over the
// next --idle seconds.
// --keep keeps the temporary folder: the logs, and each program's /proc smaps as they
// stood when its memory was read.
#include "BenchData.h"
#include "BenchRows.h"
#include "TlsTestServer.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace meterline;
using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

double millisecondsBetween(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs the event loop (the fake provider and the D-Bus replies need it) for `duration`.
void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = Steady::now() + timeout;
    while (!done()) {
        if (Steady::now() >= deadline)
            return false;
        spin(2ms);
    }
    return true;
}

void note(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// A child process that dies with the benchmark, its output in a log file unless read.
class Child {
public:
    Child(QString name, QString logPath) : m_name(std::move(name)), m_logPath(std::move(logPath)) {}
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
               bool readOutput = false)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(program);
        m_process->setArguments(arguments);
        m_process->setProcessEnvironment(env);
        m_process->setStandardInputFile(QProcess::nullDevice());
        if (!readOutput)
            m_process->setStandardOutputFile(m_logPath, QIODevice::Append);
        m_process->setStandardErrorFile(m_logPath, QIODevice::Append);
        m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process->start();
        return m_process->waitForStarted(10000);
    }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }

    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    QProcess &process() { return *m_process; }
    const QString &name() const { return m_name; }

    QString logTail() const
    {
        QFile file(m_logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray all = file.readAll();
        return QString::fromUtf8(all.right(1500)).trimmed();
    }

private:
    QString m_name;
    QString m_logPath;
    std::unique_ptr<QProcess> m_process;
};

// Per-thread figures of a live process, from /proc.
struct ThreadFigures {
    QString name;
    qint64 switches = 0; // voluntary and involuntary context switches
};

std::map<qint64, ThreadFigures> threadsOf(qint64 pid)
{
    std::map<qint64, ThreadFigures> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        ThreadFigures figures;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                figures.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") ||
                     line.startsWith("nonvoluntary_ctxt_switches:"))
                figures.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        threads[tid.toLongLong()] = figures;
    }
    return threads;
}

// CPU time of all of a process's threads so far, in milliseconds (nanosecond counts
// from /proc/<pid>/task/*/schedstat).
double cpuMilliseconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

// A field of /proc/<pid>/status in kB ("VmRSS", "RssAnon"); NaN when unreadable.
double statusKilobytes(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return NAN;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble();
    }
    return NAN;
}

// The private desktop.
class Desktop : public QObject {
    Q_OBJECT
public:
    explicit Desktop(QString root) : m_root(std::move(root)) {}
    ~Desktop() override
    {
        if (!m_busAddress.isEmpty())
            QDBusConnection::disconnectFromBus(QStringLiteral("bench"));
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
            (*it)->stop();
    }

    QString start()
    {
        for (const char *folder : {"bus", "runtime"})
            QDir(m_root).mkpath(QLatin1String(folder));
        QFile::setPermissions(m_root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (QString error = startDisplay(); !error.isEmpty())
            return error;
        if (QString error = startBus(); !error.isEmpty())
            return error;
        return startHost();
    }

    // The environment of a program of the desktop with its own HOME and XDG folders.
    QProcessEnvironment environment(const QString &home) const
    {
        QProcessEnvironment env;
        const QProcessEnvironment parent = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"PATH", "LD_LIBRARY_PATH"}) {
            if (parent.contains(QLatin1String(name)))
                env.insert(QLatin1String(name), parent.value(QLatin1String(name)));
        }
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=%1/bus/no-system-bus").arg(m_root));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        return env;
    }

    QDBusConnection bus() const { return QDBusConnection(QStringLiteral("bench")); }

    Child *spawn(const QString &name)
    {
        m_children.push_back(std::make_unique<Child>(name, m_root + QStringLiteral("/%1.log").arg(name)));
        return m_children.back().get();
    }

    // The items the watcher holds.
    QStringList registeredItems() const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << watcherService << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = bus().call(get, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
    }

    // Steady time of each registration the watcher announced, with the item's name.
    std::vector<std::pair<Steady::time_point, QString>> registrations;

public Q_SLOTS:
    void itemRegistered(const QString &item) { registrations.emplace_back(Steady::now(), item); }

private:
    QString run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment(m_root));
        process.start(program, arguments);
        if (!process.waitForStarted(5000) || !process.waitForFinished(10000))
            return QStringLiteral("%1 did not run").arg(program);
        if (output)
            *output = process.readAllStandardOutput();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("%1 failed: %2")
                .arg(program, QString::fromUtf8(process.readAllStandardError()));
        return {};
    }

    QString readLine(Child *child)
    {
        QByteArray line;
        waitUntil(
            [&] {
                if (child->process().canReadLine()) {
                    line = child->process().readLine().trimmed();
                    return true;
                }
                child->process().waitForReadyRead(0);
                return !child->running();
            },
            15s);
        return QString::fromUtf8(line);
    }

    QString startDisplay()
    {
        // A private cookie, added again under the display number the server picks.
        QByteArray cookie(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(cookie.data()), 4);
        const QString hex = QString::fromLatin1(cookie.toHex());
        const QString serverAuth = m_root + QStringLiteral("/xauthority-server");
        m_xauthority = m_root + QStringLiteral("/xauthority");
        if (QString error =
                run(QStringLiteral("xauth"),
                    {QStringLiteral("-q"), QStringLiteral("-f"), serverAuth, QStringLiteral("add"),
                     QStringLiteral(":0"), QStringLiteral("MIT-MAGIC-COOKIE-1"), hex});
            !error.isEmpty())
            return error;
        Child *x = spawn(QStringLiteral("xvfb"));
        if (!x->start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-auth"), serverAuth,
                       QStringLiteral("-noreset")},
                      environment(m_root), true))
            return QStringLiteral("Xvfb did not start");
        const QString number = readLine(x);
        bool isNumber = false;
        number.toUInt(&isNumber);
        if (!isNumber)
            return QStringLiteral("Xvfb gave no display number: %1").arg(x->logTail());
        m_display = QStringLiteral(":") + number;
        return run(QStringLiteral("xauth"),
                   {QStringLiteral("-q"), QStringLiteral("-f"), m_xauthority, QStringLiteral("add"),
                    m_display, QStringLiteral("MIT-MAGIC-COOKIE-1"), hex});
    }

    QString startBus()
    {
        // No service folder: nothing is activated behind our back.
        const QString config = m_root + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config;
        // (moc reads this file too, and it cannot read a raw string with quotes inside.)
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1/bus</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
                       .arg(m_root)
                       .toUtf8());
        file.close();
        Child *daemon = spawn(QStringLiteral("dbus"));
        if (!daemon->start(QStringLiteral("dbus-daemon"),
                           {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")},
                           environment(m_root), true))
            return QStringLiteral("dbus-daemon did not start");
        m_busAddress = readLine(daemon);
        if (m_busAddress.isEmpty())
            return QStringLiteral("dbus-daemon gave no address: %1").arg(daemon->logTail());
        if (!QDBusConnection::connectToBus(m_busAddress, QStringLiteral("bench")).isConnected())
            return QStringLiteral("cannot connect to the private bus");
        return {};
    }

    QString startHost()
    {
        QProcessEnvironment env = environment(m_root);
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        // gtk-sni-tray-standalone now and then dies at start (its host half gets
        // UnknownObject from its own watcher half): a few tries.
        QString error;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            Child *host = spawn(QStringLiteral("sni-host-%1").arg(attempt));
            if (!host->start(QStringLiteral("gtk-sni-tray-standalone"), {QStringLiteral("--watcher")}, env))
                return QStringLiteral("gtk-sni-tray-standalone did not start");
            // Qt looks for a watcher with a host once, when the tray icon is made.
            const bool ready = waitUntil(
                [&] {
                    if (!host->running())
                        return true;
                    QDBusMessage get = QDBusMessage::createMethodCall(
                        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("Get"));
                    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
                    const QDBusMessage reply = bus().call(get, QDBus::Block, 2000);
                    return reply.type() == QDBusMessage::ReplyMessage &&
                           reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
                },
                15s);
            if (ready && host->running()) {
                if (!bus().connect(watcherService, watcherPath, watcherService,
                                   QStringLiteral("StatusNotifierItemRegistered"), this,
                                   SLOT(itemRegistered(QString))))
                    return QStringLiteral("cannot watch the watcher's registrations");
                return {};
            }
            error = host->logTail();
            host->stop();
            note(QStringLiteral("the StatusNotifierItem host did not come up (try %1): %2")
                     .arg(attempt)
                     .arg(error));
        }
        return QStringLiteral("no StatusNotifierItem host came up: ") + error;
    }

    QString m_root;
    QString m_display;
    QString m_xauthority;
    QString m_busAddress;
    std::vector<std::unique_ptr<Child>> m_children;
};

// Whether the item's IconPixmap holds at least one picture with pixels.
bool hasPicture(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusArgument argument =
        reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    bool any = false;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        any = any || (width > 0 && height > 0 && data.size() == qsizetype(width) * height * 4);
    }
    argument.endArray();
    return any;
}

// One program under measurement: its HOME, and how to tell that its first refresh is done.
struct Program {
    QString name;
    QString executable;
    QString home;
    std::function<bool(Child &)> refreshed; // polled after the start
    std::function<void()> prepare;          // before each start
};

struct StartResult {
    double iconMs = NAN;
    double cpuMs = NAN; // CPU time of the program's threads by then
    QString error;
};

// Starts `program`, waits until a host can draw its icon, and returns the time it took.
// The child is left running.
StartResult startToIcon(Desktop &desktop, Child &child, const Program &program, bool readOutput)
{
    StartResult result;
    if (program.prepare)
        program.prepare();
    const size_t known = desktop.registrations.size();
    const QProcessEnvironment env = desktop.environment(program.home);
    const auto start = Steady::now();
    if (!child.start(program.executable, {}, env, readOutput)) {
        result.error = program.name + QStringLiteral(" did not start");
        return result;
    }
    if (!waitUntil([&] { return desktop.registrations.size() > known || !child.running(); }, 30s) ||
        !child.running()) {
        result.error = program.name + QStringLiteral(" registered no tray item: ") + child.logTail();
        return result;
    }
    QString item = desktop.registrations.back().second;
    QString path = QStringLiteral("/StatusNotifierItem");
    if (const qsizetype slash = item.indexOf(QLatin1Char('/')); slash > 0) {
        path = item.mid(slash);
        item = item.left(slash);
    }
    // Asked the way a host asks, again and again until a picture is there.
    std::optional<Steady::time_point> shown;
    const auto deadline = Steady::now() + 30s;
    while (!shown && Steady::now() < deadline && child.running()) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            item, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
        QDBusPendingCallWatcher watcher(desktop.bus().asyncCall(get, 5000));
        bool answered = false;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] {
            answered = true;
            if (hasPicture(watcher.reply())) {
                shown = Steady::now();
                result.cpuMs = cpuMilliseconds(child.pid());
            }
        });
        waitUntil([&] { return answered; }, 6s);
        if (!shown)
            spin(1ms);
    }
    if (!shown) {
        result.error = program.name + QStringLiteral(" never offered an icon picture: ") + child.logTail();
        return result;
    }
    result.iconMs = millisecondsBetween(start, *shown);
    return result;
}

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
                 values.end());
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QString joined(const std::vector<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', 0);
    return parts.join(QStringLiteral(" "));
}

struct Options {
    QString app;
    QString baseline;
    quint16 port = 0;
    int idleSeconds = 60;
    int rounds = 11;
    QString rowsPath;
    bool keep = false;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

Instant wallNow()
{
    return instantFromUnixSeconds(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

int run(const Options &options)
{
    QTemporaryDir root;
    if (!root.isValid()) {
        note(QStringLiteral("no temporary folder"));
        return 1;
    }
    root.setAutoRemove(!options.keep);
    if (options.keep)
        note(QStringLiteral("keeping %1").arg(root.path()));

    test::TlsTestServer provider;
    if (!provider.listen(options.port)) {
        note(QStringLiteral("the fake provider cannot listen on 127.0.0.1:%1").arg(options.port));
        return 1;
    }
    provider.setHandler([](const test::RecordedRequest &request) {
        if (request.method != "GET" || request.target != "/api/oauth/usage")
            return test::ServerResponse::answer(404);
        return test::ServerResponse::answer(
            200,
            {{"Content-Type", "application/json"},
             {"request-id", "req_bench0000000000000000"},
             {"anthropic-organization-id", "00000000-0000-0000-0000-000000000000"},
             {"cache-control", "no-store"}},
            bench::usageAnswer(wallNow()));
    });

    Desktop desktop(root.path());
    if (QString error = desktop.start(); !error.isEmpty()) {
        note(QStringLiteral("the private desktop did not come up: ") + error);
        return 1;
    }

    // The app's HOME: Claude Code's login (a placeholder token) and a full history,
    // its newest reading five minutes old at each start.
    const QString appHome = root.filePath(QStringLiteral("app-home"));
    const QString readingsPath = appHome + QStringLiteral("/.local/share/Meterline/readings.json");
    const QString credentials = appHome + QStringLiteral("/.claude/.credentials.json");
    if (!writeFile(
            credentials,
            R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-BENCH-PLACEHOLDER","refreshToken":"sk-ant-ort01-BENCH-PLACEHOLDER","expiresAt":4102444800000,"scopes":["user:inference","user:profile"],"subscriptionType":"pro"}})") ||
        !QFile::setPermissions(credentials, QFile::ReadOwner | QFile::WriteOwner)) {
        note(QStringLiteral("cannot write the login file"));
        return 1;
    }
    QDir().mkpath(QFileInfo(readingsPath).absolutePath());
    ino_t readingsBefore = 0;
    Program app{QStringLiteral("app"), options.app, appHome,
                [&](Child &) {
                    // The store replaces the file by renaming a new one over it.
                    const ino_t now = inodeOf(readingsPath);
                    return now != 0 && now != readingsBefore;
                },
                [&] {
                    bench::writeReadingsFile(readingsPath, bench::fullHistory(wallNow() - Seconds(300)));
                    readingsBefore = inodeOf(readingsPath);
                }};
    QByteArray baselineOutput;
    Program baseline{QStringLiteral("baseline"), options.baseline,
                     root.filePath(QStringLiteral("baseline-home")),
                     [&](Child &child) {
                         baselineOutput += child.process().readAllStandardOutput();
                         return baselineOutput.contains("fetched 200");
                     },
                     [&] { baselineOutput.clear(); }};
    for (const Program *program : {&app, &baseline}) {
        for (const char *folder : {"/.config", "/.local/share", "/.cache"})
            QDir().mkpath(program->home + QLatin1String(folder));
    }

    // Start to icon: one uncounted start of each, then alternating rounds.
    std::map<QString, std::vector<double>> starts;
    std::map<QString, std::vector<double>> startCpu;
    for (int round = -1; round < options.rounds; ++round) {
        const bool appFirst = round % 2 != 0;
        for (const Program *program :
             appFirst ? std::vector{&app, &baseline} : std::vector{&baseline, &app}) {
            Child child(program->name, root.filePath(program->name + QStringLiteral("-start.log")));
            const StartResult result = startToIcon(desktop, child, *program, false);
            if (!result.error.isEmpty()) {
                note(result.error);
                return 1;
            }
            if (round >= 0) {
                starts[program->name].push_back(result.iconMs);
                startCpu[program->name].push_back(result.cpuMs);
            }
            child.stop();
            // The watcher drops the item once its owner has gone.
            waitUntil([&] { return desktop.registeredItems().isEmpty(); }, 10s);
        }
    }
    note(QStringLiteral("start to icon, ms: app %1; baseline %2")
             .arg(joined(starts[app.name]), joined(starts[baseline.name])));
    note(QStringLiteral("CPU time until the icon, ms: app %1; baseline %2")
             .arg(joined(startCpu[app.name]), joined(startCpu[baseline.name])));

    // Both together: the baseline first, then the app, each until its first refresh is done.
    Child baselineChild(baseline.name, root.filePath(QStringLiteral("baseline.log")));
    Child appChild(app.name, root.filePath(QStringLiteral("app.log")));
    std::map<QString, Steady::time_point> refreshedAt;
    for (auto [program, child, readOutput] :
         {std::tuple{&baseline, &baselineChild, true}, std::tuple{&app, &appChild, false}}) {
        const StartResult result = startToIcon(desktop, *child, *program, readOutput);
        if (!result.error.isEmpty()) {
            note(result.error);
            return 1;
        }
        if (!waitUntil([&] { return program->refreshed(*child) || !child->running(); }, 30s) ||
            !child->running()) {
            note(program->name + QStringLiteral(" did not complete its first refresh: ") + child->logTail());
            return 1;
        }
        refreshedAt[program->name] = Steady::now();
    }
    spin(2s);

    struct Measured {
        double rss = NAN;
        double anon = NAN;
        size_t threads = 0;
        qint64 switches = 0;
        std::map<qint64, ThreadFigures> before;
        std::map<qint64, ThreadFigures> after;
    };
    std::map<QString, Measured> measured;
    for (auto [program, child] : {std::pair{&app, &appChild}, std::pair{&baseline, &baselineChild}}) {
        Measured &m = measured[program->name];
        m.rss = statusKilobytes(child->pid(), "VmRSS");
        m.anon = statusKilobytes(child->pid(), "RssAnon");
        m.before = threadsOf(child->pid());
        m.threads = m.before.size();
        if (options.keep) { // for a look at where the memory is
            QFile smaps(QStringLiteral("/proc/%1/smaps").arg(child->pid()));
            if (smaps.open(QIODevice::ReadOnly))
                writeFile(root.filePath(program->name + QStringLiteral(".smaps")), smaps.readAll());
        }
    }
    const qsizetype requestsBefore = provider.requests().size();
    note(QStringLiteral("idle for %1 s (app pid %2, baseline pid %3)")
             .arg(options.idleSeconds)
             .arg(appChild.pid())
             .arg(baselineChild.pid()));
    spin(std::chrono::seconds(options.idleSeconds));
    const qsizetype requestsDuring = provider.requests().size() - requestsBefore;
    for (auto [program, child] : {std::pair{&app, &appChild}, std::pair{&baseline, &baselineChild}}) {
        Measured &m = measured[program->name];
        if (!child->running()) {
            note(program->name + QStringLiteral(" ended while idle: ") + child->logTail());
            return 1;
        }
        m.after = threadsOf(child->pid());
        QStringList busy;
        for (const auto &[tid, figures] : m.after) {
            const auto earlier = m.before.find(tid);
            const qint64 delta =
                figures.switches - (earlier == m.before.end() ? 0 : earlier->second.switches);
            m.switches += delta;
            if (delta > 0)
                busy << QStringLiteral("%1 (%2) %3").arg(figures.name).arg(tid).arg(delta);
        }
        note(QStringLiteral("%1: %2 threads; idle context switches by thread: %3")
                 .arg(program->name)
                 .arg(m.after.size())
                 .arg(busy.isEmpty() ? QStringLiteral("none") : busy.join(QStringLiteral(", "))));
    }
    if (requestsDuring > 0)
        note(QStringLiteral("warning: %1 request(s) reached the provider during the idle window")
                 .arg(requestsDuring));

    const Measured &a = measured[app.name];
    const Measured &b = measured[baseline.name];
    const QString ms = QStringLiteral("ms");
    const QString kb = QStringLiteral("kB");
    QList<bench::Row> rows;
    rows.append(bench::ratioRow(
        QStringLiteral("start to icon (exec to icon offered), median of %1").arg(options.rounds),
        median(starts[app.name]), median(starts[baseline.name]), ms, 1.2,
        QStringLiteral("<= 1.2x baseline")));
    rows.append(bench::ratioRow(QStringLiteral("start to icon, CPU time of all threads, median"),
                                median(startCpu[app.name]), median(startCpu[baseline.name]), ms, INFINITY,
                                QStringLiteral("-")));
    rows.last().status = QStringLiteral("info");
    rows.append(bench::ratioRow(QStringLiteral("resident memory after first refresh, VmRSS"), a.rss, b.rss,
                                kb, 1.10, QStringLiteral("<= 1.10x baseline")));
    rows.append(bench::ratioRow(QStringLiteral("resident memory after first refresh, RssAnon"), a.anon,
                                b.anon, kb, 1.10, QStringLiteral("<= 1.10x baseline")));
    bench::Row wakeups{
        QStringLiteral("idle wake-ups: context switches, all threads, %1 s").arg(options.idleSeconds),
        QString::number(a.switches),
        QString::number(b.switches),
        b.switches > 0 ? QString::number(double(a.switches) / b.switches, 'f', 2) + QLatin1Char('x')
                       : QStringLiteral("-"),
        QStringLiteral("<= baseline (ideally 0)"),
        a.switches <= b.switches ? QStringLiteral("ok") : QStringLiteral("over")};
    if (requestsDuring > 0)
        wakeups.status += QStringLiteral(" (a request came in the window)");
    rows.append(wakeups);
    rows.append(bench::Row{QStringLiteral("threads after first refresh"), QString::number(a.threads),
                           QString::number(b.threads), QStringLiteral("-"), QStringLiteral("-"),
                           QStringLiteral("info")});

    std::printf("\n");
    bench::printTable(rows);
    if (!options.rowsPath.isEmpty() && !bench::appendRows(options.rowsPath, rows)) {
        note(QStringLiteral("cannot write ") + options.rowsPath);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Options options;
#ifdef METERLINE_BENCH_APP
    options.app = QStringLiteral(METERLINE_BENCH_APP);
#endif
    options.baseline = QStringLiteral(METERLINE_BENCH_BASELINE);
    options.port = METERLINE_BENCH_PORT;
    for (const QString &arg : QCoreApplication::arguments().mid(1)) {
        const QString value = arg.section(QLatin1Char('='), 1);
        if (arg.startsWith(QLatin1String("--app=")))
            options.app = value;
        else if (arg.startsWith(QLatin1String("--baseline=")))
            options.baseline = value;
        else if (arg.startsWith(QLatin1String("--port=")))
            options.port = quint16(value.toUInt());
        else if (arg.startsWith(QLatin1String("--idle=")))
            options.idleSeconds = std::max(1, value.toInt());
        else if (arg.startsWith(QLatin1String("--rounds=")))
            options.rounds = std::max(1, value.toInt());
        else if (arg.startsWith(QLatin1String("--rows=")))
            options.rowsPath = value;
        else if (arg == QLatin1String("--keep"))
            options.keep = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(arg));
            return 2;
        }
    }
    if (options.app.isEmpty() || options.baseline.isEmpty() || options.port == 0) {
        std::fprintf(stderr,
                     "usage: %s --app=<exe> --baseline=<exe> --port=<n> [--idle=<s>] [--rounds=<n>] "
                     "[--rows=<file>] [--keep]\n",
                     argv[0]);
        return 2;
    }
    return run(options);
}

#include "ProcessBench.moc"
