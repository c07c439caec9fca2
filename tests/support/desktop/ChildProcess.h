#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace meterline::desktoptest {

using namespace std::chrono_literals;

// Runs the event loop (so in-process servers and D-Bus replies keep flowing) until
// `done` holds or the deadline passes, looking every `interval`; true when `done` held.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = 20ms);

// Every process below `pid` at this instant (its children, theirs, ...), from /proc.
QList<qint64> descendantsOf(qint64 pid);

// A child process that never outlives its parent: stopped when this object goes, and
// killed by the kernel should the parent itself die first (a time-out, a crash).
class Child {
public:
    // How long a child has between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds stopGrace = 3s;

    // Output goes to `logPath` (appended), one file for stdout and stderr.
    Child(QString name, QString logPath);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // stdout goes to a pipe the caller reads when `readOutput` is true.
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
               bool readOutput = false);
    // SIGTERM, then SIGKILL if it has not gone within stopGrace; the same for what it
    // started and left running (waybar leaves its modules' commands behind).
    void stop();
    bool running() const;
    qint64 pid() const;
    QString exitDescription() const;
    QProcess &process() { return *m_process; }
    const QString &name() const { return m_name; }
    QString log() const;
    // The end of the log, for a failure message.
    QString logTail(qsizetype characters = 2000) const;
    // One line the child writes to stdout (started with `readOutput`); empty when it
    // ends or the time runs out first.
    QString readLine(std::chrono::milliseconds timeout);

private:
    QString m_name;
    QString m_logPath;
    std::unique_ptr<QProcess> m_process;
};

} // namespace meterline::desktoptest
