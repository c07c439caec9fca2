#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace meterline {

namespace {
// A peer that has not sent its request by then is dropped.
constexpr int peerTimeoutMs = 2000;
// How long a second start waits to connect and to send its request.
constexpr int exchangeTimeoutMs = 2000;
// How long it waits for the answer once the request is sent: a running app that is
// still starting (at login, beside everything else) reads it late, not never.
constexpr int answerTimeoutMs = 15000;
} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder))
{
    // Qt makes the runtime folder private to the user (0700), or gives none when it
    // cannot (a folder of someone else's): then nobody else can place a socket there.
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // removes the socket file before the lock goes
}

QString SingleInstance::lockPath() const
{
    return m_folder + QStringLiteral("/meterline.lock");
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/meterline.socket");
}

SingleInstance::Outcome SingleInstance::claim(int waitMs)
{
    if (m_folder.isEmpty() || !QDir(m_folder).exists())
        return Outcome::unguarded;
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Never by age: a lock is stale only when the process that took it is gone.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (m_lock->tryLock(0)) {
            listen();
            return Outcome::first;
        }
        if (m_lock->error() != QLockFile::LockFailedError)
            return Outcome::unguarded;
        // The holder may be between taking the lock and listening: try again shortly.
        switch (tell()) {
        case Told::answered:
            return Outcome::signalled;
        case Told::unanswered:
            return Outcome::unreachable;
        case Told::notListening:
            break;
        }
        if (deadline.hasExpired())
            return Outcome::unreachable;
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    // A socket file left by a process that was killed; the lock says it is ours now.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qWarning("meterline: cannot listen on %s: %s", qPrintable(socketPath()),
                 qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection())
            serve(peer);
    });
    return true;
}

void SingleInstance::serve(QLocalSocket *peer)
{
    const QByteArray request = refreshRequest();
    // Nothing but the one request is read; anything longer or different is dropped.
    peer->setReadBufferSize(request.size() + 1);
    const auto drop = [peer] {
        peer->abort();
        peer->deleteLater();
    };
    QTimer::singleShot(peerTimeoutMs, peer, drop);
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, request, drop] {
        if (peer->bytesAvailable() < request.size())
            return;
        if (peer->bytesAvailable() > request.size() || peer->read(request.size()) != request)
            return drop();
        peer->write(acknowledgement());
        peer->flush();
        peer->disconnectFromServer();
        Q_EMIT refreshRequested();
    });
}

SingleInstance::Told SingleInstance::tell()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(exchangeTimeoutMs))
        return Told::notListening;
    socket.write(refreshRequest());
    if (!socket.waitForBytesWritten(exchangeTimeoutMs))
        return Told::notListening;
    // Sent once: asking again would only queue a second refresh in a busy app.
    const QByteArray ack = acknowledgement();
    const QDeadlineTimer answered(answerTimeoutMs);
    while (socket.bytesAvailable() < ack.size()) {
        if (socket.waitForReadyRead(int(answered.remainingTime())))
            continue;
        // Closed unanswered: the holder is ending, and its lock will soon be free.
        if (socket.state() != QLocalSocket::ConnectedState)
            return Told::notListening;
        if (answered.hasExpired())
            return Told::unanswered;
    }
    return socket.read(ack.size()) == ack ? Told::answered : Told::unanswered;
}

} // namespace meterline
