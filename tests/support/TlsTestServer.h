#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QSslSocket;
class QTcpServer;

namespace meterline::test {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// One request as the server read it: names and values exactly as sent, in order.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // the request line's path and query, e.g. "/api/oauth/usage"
    HeaderList headers;
    QByteArray body;

    // Every value sent under `name`, compared without regard to letter case.
    QList<QByteArray> values(const QByteArray &name) const;
};

// What the server does with one request.
struct ServerResponse {
    int status = 200;
    HeaderList headers; // sent as given; Content-Length is added unless present
    QByteArray body;

    // When set, exactly these bytes go out instead of the formatted answer (malformed
    // status lines, bodies cut short, ...), and the connection is closed afterwards
    // unless `keepOpen` is true.
    std::optional<QByteArray> raw;
    bool keepOpen = false;
    // Accept the request and never answer: the connection stays open and silent.
    bool silent = false;
    // Answer only after this long (a slow provider); the server keeps serving meanwhile.
    std::chrono::milliseconds delay{0};

    static ServerResponse answer(int status, HeaderList headers = {}, QByteArray body = {});
    static ServerResponse rawBytes(QByteArray bytes, bool keepOpen = false);
    static ServerResponse never();
};

// A small HTTPS/1.1 server on 127.0.0.1 for tests. It presents the test certificate
// (tests/data/tls; made by make-certs.sh there) for 127.0.0.1 and localhost, issued by a
// test CA that clients trust only through clientConfiguration(): verification stays on.
// Connections are kept alive between requests, unless the client asks to close ("Connection:
// close") and the handler sets no Connection header of its own: then the answer says so
// and the connection ends after it. Lives on the thread that made it and
// needs that thread's event loop to run (QTRY_*, QSignalSpy::wait, QEventLoop).
//
//   TlsTestServer server;
//   QVERIFY(server.listen());
//   server.setHandler([](const RecordedRequest &r) {
//       return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, "{}");
//   });
//   ... request server.url("/api/oauth/usage") with clientConfiguration() ...
//   QCOMPARE(server.requests().size(), 1);
class TlsTestServer : public QObject {
    Q_OBJECT
public:
    enum class Identity {
        trusted,   // issued by the test CA
        untrusted, // self-issued, trusted by nobody
    };
    using Handler = std::function<ServerResponse(const RecordedRequest &)>;

    explicit TlsTestServer(Identity identity = Identity::trusted, QObject *parent = nullptr);
    ~TlsTestServer() override;

    // Listens on 127.0.0.1, on `port` or on a free one when 0.
    bool listen(quint16 port = 0);
    // Stops listening and drops every open connection.
    void close();
    quint16 port() const;
    // "https://127.0.0.1:<port>" followed by `path`.
    QUrl url(const QString &path = QStringLiteral("/")) const;
    // "https://127.0.0.1:<port>", no path, as a base URL for the usage client.
    QString baseUrl() const;

    // Decides the response to each request; by default 404 with an empty body.
    void setHandler(Handler handler);
    // Writes more bytes to every connection left open by a raw answer with `keepOpen`
    // (a body that trickles in, an answer finished late), then closes them if `close`.
    void sendMore(const QByteArray &bytes, bool close = false);

    // Every request so far, in the order they were complete.
    QList<RecordedRequest> requests() const { return m_requests; }
    // Stops recording requests (a long run would keep them all); they are still counted.
    void setRecording(bool on) { m_recording = on; }
    // Requests so far, recorded or not.
    int requestCount() const { return m_requestCount; }
    // Connections accepted so far (TLS handshakes begun, whether or not they succeeded).
    int connectionCount() const { return m_connections; }
    // Connections open now (the client's, kept alive or not yet closed).
    int openConnections() const { return int(m_buffers.size()); }

    // Trusts the system's CAs and the test CA, verifies the peer.
    static QSslConfiguration clientConfiguration();
    // The test CA alone, for configurations built elsewhere.
    static QSslCertificate testCa();

Q_SIGNALS:
    void requestReceived();

private:
    void accept(qintptr descriptor);
    void readFrom(QSslSocket *socket);
    void respond(QSslSocket *socket, const ServerResponse &response, bool close);

    QSslConfiguration m_serverTls;
    QTcpServer *m_listener = nullptr;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket *, QByteArray> m_buffers;
    int m_connections = 0;
    int m_requestCount = 0;
    bool m_recording = true;
};

} // namespace meterline::test
