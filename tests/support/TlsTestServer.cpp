/*
 * Runs an HTTPS server inside the test process, driven by Qt signals on the thread that owns it.
 * An accepted descriptor becomes a TLS socket, its decrypted bytes collect in a buffer per
 * connection, and every complete request cut from that buffer goes to the handler, whose response
 * is then written, at once or after a delay. The buffer map doubles as the list of open
 * connections: a socket missing from it is finished, and the code checks this before touching a
 * buffer. A handler can be set before or after listening starts, and counts and recorded requests
 * carry over when the server closes and listens again.
 */
#include "TlsTestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

namespace meterline::test {

namespace {

// An unreadable file ends the process through qFatal, so a caller never mistakes it for an empty
// one.
QByteArray readTestFile(const char *name)
{
    QFile file(QStringLiteral(METERLINE_TEST_DATA_DIR "/tls/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("TlsTestServer: cannot read tests/data/tls/%s", name);
    return file.readAll();
}

// Codes outside the list get a filler phrase, so a handler can return any number and the status
// line keeps its three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Whether the request's Connection header lists "close".
bool asksToClose(const RecordedRequest &request)
{
    // The header may be repeated and each value may be a comma-separated list: "keep-alive, Close"
    // splits in two, and the second part matches once trimmed, whatever its case.
    for (const QByteArray &value : request.values("Connection")) {
        for (const QByteArray &option : value.split(','))
            if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

bool hasHeader(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Hands each accepted descriptor over instead of making a plain QTcpSocket of it, so
// the TLS handshake is ours to start (the same on every Qt 6 version).
class Listener : public QTcpServer {
public:
    // Must be set before listen(): incomingConnection() calls it unchecked, and calling an empty
    // std::function throws.
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// Per-connection flags kept as dynamic properties, so they vanish with the socket. The first makes
// readFrom() collect bytes without parsing them; the second marks the connections sendMore()
// writes to.
const char *const silentProperty = "meterlineSilent";
const char *const heldProperty = "meterlineHeld";

} // namespace

QList<QByteArray> RecordedRequest::values(const QByteArray &name) const
{
    QList<QByteArray> found;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            found.append(value);
    }
    return found;
}

ServerResponse ServerResponse::answer(int status, HeaderList headers, QByteArray body)
{
    ServerResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// Even an empty array sets `raw`, so rawBytes({}) writes nothing and just closes the connection.
ServerResponse ServerResponse::rawBytes(QByteArray bytes, bool keepOpen)
{
    ServerResponse r;
    r.raw = std::move(bytes);
    r.keepOpen = keepOpen;
    return r;
}

ServerResponse ServerResponse::never()
{
    ServerResponse r;
    r.silent = true;
    return r;
}

TlsTestServer::TlsTestServer(Identity identity, QObject *parent) : QObject(parent)
{
    const bool trusted = identity == Identity::trusted;
    const QSslCertificate certificate(readTestFile(trusted ? "server.pem" : "untrusted.pem"), QSsl::Pem);
    const QSslKey key(readTestFile(trusted ? "server.key" : "untrusted.key"), QSsl::Ec, QSsl::Pem);
    // A file that was read but does not parse gives a null object; stopping here is clearer than
    // every later handshake failing.
    if (certificate.isNull() || key.isNull())
        qFatal("TlsTestServer: the test certificate or key does not load");
    m_serverTls = QSslConfiguration::defaultConfiguration();
    m_serverTls.setLocalCertificate(certificate);
    m_serverTls.setPrivateKey(key);
    m_serverTls.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    // A default handler means readFrom() has something to call before any setHandler().
    m_handler = [](const RecordedRequest &) { return ServerResponse::answer(404); };
}

TlsTestServer::~TlsTestServer()
{
    close();
}

bool TlsTestServer::listen(quint16 port)
{
    // Listening again first drops the old listener and its connections, so at most one listener is
    // in use.
    close();
    auto *listener = new Listener;
    listener->setParent(this);
    listener->onIncoming = [this](qintptr descriptor) { accept(descriptor); };
    m_listener = listener;
    return m_listener->listen(QHostAddress::LocalHost, port);
}

void TlsTestServer::close()
{
    // Disconnect first: an aborting socket signals, and this object may be half gone.
    const auto sockets = m_buffers.keys();
    // Iterates over a copy of the keys, which leaves the map free to change.
    for (QSslSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        // Deletion is deferred because close() may be called from a handler, while readFrom()
        // further up the stack still holds this pointer.
        socket->deleteLater();
    }
    m_buffers.clear();
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
}

quint16 TlsTestServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QUrl TlsTestServer::url(const QString &path) const
{
    return QUrl(baseUrl() + path);
}

QString TlsTestServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

void TlsTestServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void TlsTestServer::sendMore(const QByteArray &bytes, bool close)
{
    // A copy again: closing a socket can emit disconnected, whose slot removes its entry from the
    // map.
    const auto sockets = m_buffers.keys();
    for (QSslSocket *socket : sockets) {
        if (!socket->property(heldProperty).toBool())
            continue;
        socket->write(bytes);
        if (close)
            socket->disconnectFromHost();
    }
}

QSslCertificate TlsTestServer::testCa()
{
    return QSslCertificate(readTestFile("ca.pem"), QSsl::Pem);
}

QSslConfiguration TlsTestServer::clientConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The test CA is added to the system's list in this configuration only; the process-wide
    // default stays as it was.
    config.setCaCertificates(QSslConfiguration::systemCaCertificates() << testCa());
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

void TlsTestServer::accept(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    ++m_connections;
    // Registered before any signal is connected, since readFrom() ignores sockets without an
    // entry.
    m_buffers.insert(socket, {});
    socket->setSslConfiguration(m_serverTls);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        // Dropping the entry ends a readFrom() loop in progress and lowers openConnections().
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    // A failed handshake (the untrusted case) ends in an error and a disconnect.
    connect(socket, &QSslSocket::sslErrors, this, [socket](const QList<QSslError> &) { socket->abort(); });
    socket->startServerEncryption();
}

void TlsTestServer::readFrom(QSslSocket *socket)
{
    if (!m_buffers.contains(socket))
        return;
    m_buffers[socket] += socket->readAll();
    if (socket->property(silentProperty).toBool())
        return;
    // The handler or the answer may end the connection, so look the buffer up afresh.
    while (m_buffers.contains(socket)) {
        QByteArray &buffer = m_buffers[socket];
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        // The head is still incomplete; the bytes stay buffered until the next readyRead.
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        RecordedRequest request;
        // value() yields an empty array for a missing part, so a short request line gives an empty
        // method or target instead of an out-of-range access.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
            request.headers.append({name, value});
        }
        // The 4 is the blank line's "\r\n\r\n". For "POST /a HTTP/1.1", "Content-Length: 2" and
        // body "hi", headEnd is 35 and the total 41; with 40 bytes buffered the loop waits for
        // more.
        const qsizetype total = headEnd + 4 + contentLength;
        if (buffer.size() < total)
            return;
        request.body = buffer.mid(headEnd + 4, contentLength);
        // Taken out before the handler runs, because the handler may close the server and leave
        // `buffer` dangling. What remains is the start of the next request.
        buffer.remove(0, total);

        // Counted and recorded before the handler is called, so a handler that looks at requests()
        // finds the current one last.
        ++m_requestCount;
        if (m_recording)
            m_requests.append(request);
        const ServerResponse response = m_handler(request);
        Q_EMIT requestReceived();
        // HTTP/1.1: a client that asks to close gets its answer and then the end of the
        // connection, as from any real server, unless the handler answers with a
        // Connection header of its own (a server that ignores the request).
        const bool close = !response.raw && !response.silent && asksToClose(request) &&
                           !hasHeader(response.headers, "Connection");
        if (response.delay > std::chrono::milliseconds::zero()) {
            // The socket as the timer's context: a connection gone meanwhile gets nothing.
            QTimer::singleShot(response.delay, socket,
                               [this, socket, response, close] { respond(socket, response, close); });
        } else {
            respond(socket, response, close);
        }
        // No further request is parsed once the connection is to end or stay silent. A raw answer
        // that keeps it open goes on to the next buffered request.
        if (response.silent || (response.raw && !response.keepOpen) || close)
            return;
    }
}

void TlsTestServer::respond(QSslSocket *socket, const ServerResponse &response, bool close)
{
    if (response.silent) {
        socket->setProperty(silentProperty, true);
        return;
    }
    if (response.raw) {
        socket->write(*response.raw);
        if (response.keepOpen)
            socket->setProperty(heldProperty, true);
        else
            socket->disconnectFromHost(); // after the bytes are written
        return;
    }
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // These statuses carry no body in HTTP, so no length is added for them. A length set by the
    // handler is left alone, even one that differs from the body's size.
    const bool bodyless = response.status < 200 || response.status == 204 || response.status == 304;
    if (!bodyless && !hasHeader(response.headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    socket->write(out);
    if (close)
        socket->disconnectFromHost(); // after the bytes are written
}

} // namespace meterline::test
