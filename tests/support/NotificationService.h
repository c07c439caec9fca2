#pragma once

// A real notification service for tests: python3-dbusmock's notification_daemon
// template on a private session bus. It needs no display and keeps every Notify call
// with its arguments, typed, for GetMethodCalls, and as text lines in its log.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include <optional>

namespace meterline::test {

class NotificationService {
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }

    // Debian's python3 has the module; another python3 on PATH may not.
    static QString python() { return QStringLiteral("/usr/bin/python3"); }

    // Empty when the service can run here, else what is missing.
    static QString missing()
    {
        QProcess probe;
        probe.start(python(), {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            return QStringLiteral("python3-dbusmock (for %1)").arg(python());
        return {};
    }

    ~NotificationService() { stop(); }

    // Starts the service on the bus at `busAddress`, its log of calls at `logPath`, and
    // waits until it owns its name on `bus`. Empty on success, else what went wrong.
    QString start(const QString &busAddress, const QDBusConnection &bus, const QString &logPath)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(logPath + QStringLiteral(".out"));
        m_process.start(python(), {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                   QStringLiteral("--session"), QStringLiteral("-t"),
                                   QStringLiteral("notification_daemon"), QStringLiteral("-l"), logPath});
        if (!m_process.waitForStarted(10000))
            return QStringLiteral("dbusmock did not start: %1").arg(m_process.errorString());
        const QDeadlineTimer deadline(20000);
        while (!bus.interface()->isServiceRegistered(serviceName()).value()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return QStringLiteral("dbusmock never took %1 on the bus").arg(serviceName());
            QTest::qWait(50);
        }
        return {};
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // The Notify calls received so far, oldest first; absent (with `error`) when the
    // service cannot be asked.
    static std::optional<QList<Call>> calls(const QDBusConnection &bus, QString *error)
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            serviceName(), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
        ask << QStringLiteral("Notify");
        const QDBusMessage reply = bus.call(ask, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            *error = QStringLiteral("GetMethodCalls: %1").arg(reply.errorMessage());
            return std::nullopt;
        }
        QList<Call> calls;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 when = 0;
            QVariantList args;
            list.beginStructure();
            list >> when >> args;
            list.endStructure();
            if (args.size() != 8) {
                *error = QStringLiteral("a Notify call with %1 arguments").arg(args.size());
                return std::nullopt;
            }
            Call call;
            call.appName = args[0].toString();
            call.replacesId = args[1].toUInt();
            call.icon = args[2].toString();
            call.summary = args[3].toString();
            call.body = args[4].toString();
            call.actions = args[5].toStringList();
            call.hints = qdbus_cast<QVariantMap>(args[6]);
            call.timeout = args[7].toInt();
            calls.append(call);
        }
        list.endArray();
        return calls;
    }

private:
    QProcess m_process;
};

} // namespace meterline::test
