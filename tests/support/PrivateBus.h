#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace meterline::test {

// The configuration of every private bus the tests start: it listens in `socketFolder`
// and names no service folder, so nothing is activated on demand. `dbus-daemon
// --session` would read the system's session service folder, where an installed
// desktop puts its own services (Plasma's notification service, dconf): a call to a
// name nobody owns would start one of those behind the test's back.
inline QByteArray privateBusConfig(const QString &socketFolder)
{
    // Plain literals: moc reads this header too, and stumbles over a raw string.
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(socketFolder.toHtmlEscaped())
        .toUtf8();
}

// Writes privateBusConfig(socketFolder) to `path`; empty on success, else what went wrong.
inline QString writePrivateBusConfig(const QString &path, const QString &socketFolder)
{
    QDir().mkpath(socketFolder);
    QFile file(path);
    const QByteArray config = privateBusConfig(socketFolder);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return QStringLiteral("cannot write ") + path;
    return {};
}

// The arguments that start dbus-daemon on the configuration at `configPath`, in the
// foreground, printing its address on its standard output.
inline QStringList privateBusArguments(const QString &configPath)
{
    return {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1")};
}

// A message bus of its own for one test (dbus-daemon with privateBusConfig()), standing
// in for the session or system bus.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_folder.isValid())
            return;
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        if (!writePrivateBusConfig(config, m_folder.path()).isEmpty())
            return;
        m_daemon.start(daemon, privateBusArguments(config));
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    bool isUp() const { return !m_address.isEmpty(); }
    // For a process that is to use this bus (DBUS_SESSION_BUS_ADDRESS).
    QString address() const { return m_address; }
    QDBusConnection connect(const QString &name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_folder; // the configuration and the socket
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

} // namespace meterline::test
