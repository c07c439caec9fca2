#include "HttpTransport.h"

#include "BuildConfig.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace meterline {

namespace {

// Keeps no cookie at all, not even for the process's life.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Errors of the connection itself, as opposed to those Qt derives from an HTTP status.
// An answer that ends in one of them is incomplete (cut off, timed out mid-body), so it
// counts as no answer even though a status line had arrived.
bool brokeOff(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError) ||
           error == QNetworkReply::ProtocolFailure;
}

} // namespace

HttpTransport::HttpTransport(std::optional<QSslConfiguration> tls) : m_tls(std::move(tls)) {}

HttpTransport::HttpTransport(QList<QSslCertificate> alsoTrusted) : m_alsoTrusted(std::move(alsoTrusted)) {}

HttpTransport::~HttpTransport()
{
    // The manager belongs to the thread of the first `get`; while that thread still
    // runs, let it delete the manager itself.
    // The thread may be gone already (the transport outlived its client); then nothing
    // runs there any more and the manager can go here.
    if (m_manager && m_managerThread && m_managerThread != QThread::currentThread() &&
        m_managerThread->isRunning())
        m_manager.release()->deleteLater();
}

void HttpTransport::get(const QNetworkRequest &request, Done done)
{
    if (!m_manager) {
        m_manager = std::make_unique<QNetworkAccessManager>();
        m_managerThread = QThread::currentThread();
        m_manager->setCookieJar(new NoCookies(m_manager.get()));
        m_manager->setCache(nullptr);
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    QNetworkRequest req(request);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setHeader(QNetworkRequest::UserAgentHeader,
                  QByteArray(build::appName) + '/' + QByteArray(build::version));
    if (!m_tls && !m_alsoTrusted.isEmpty()) {
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.setCaCertificates(trusting.caCertificates() + m_alsoTrusted);
        m_tls = std::move(trusting);
    }
    QSslConfiguration tls = m_tls ? *m_tls : QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    req.setSslConfiguration(tls);
    // A request goes out every few minutes: a connection kept alive between them would
    // only idle, and its TLS context would gather a session ticket from every handshake.
    // The server is asked to close once it has answered, and should it not, Qt drops the
    // connection as soon as the answer is in. The manager and its HTTP thread stay: starting
    // and ending that thread for every request cost about a tenth of the refresh.
    req.setRawHeader("Connection", "close");
    req.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);

    // No handler for authenticationRequired, sslErrors or proxy authentication: Qt then
    // supplies no credentials, caches none, and aborts on any TLS error.
    QNetworkReply *reply = m_manager->get(req);
    // A body over the cap is a bad answer, not a memory spike: the transfer is cut off
    // as soon as the announced length or the bytes received pass it.
    auto tooLarge = std::make_shared<bool>(false);
    const auto cutOffWhen = [reply, tooLarge](bool over) {
        if (over && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cutOffWhen] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        cutOffWhen(length.isValid() && length.toLongLong() > maxAnswerBodyBytes);
    });
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply, [reply, cutOffWhen](qint64 received, qint64) {
            cutOffWhen(received > maxAnswerBodyBytes || reply->bytesAvailable() > maxAnswerBodyBytes);
        });
    // The request's transfer time-out counts only silence: a server that sends a byte now
    // and then would hold the request, and the refresh lock with it, for as long as it
    // likes. The whole request ends by the deadline; it then counts as no answer.
    // A timer of the reply's own, so that it ends with the reply: a single-shot timer
    // would outlive it until the deadline, one for every request of the last 30 s.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] { reply->abort(); });
    deadline->start(m_deadline);
    auto finished = [reply, tooLarge, done = std::move(done)]() mutable {
        reply->deleteLater();
        if (!done)
            return;
        const Done deliver = std::exchange(done, nullptr);
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || (brokeOff(reply->error()) && !*tooLarge)) {
            deliver(std::nullopt);
            return;
        }
        HttpAnswer answer;
        answer.status = status.toInt();
        answer.bodyTooLarge = *tooLarge;
        for (const auto &[name, value] : reply->rawHeaderPairs()) {
            const QString key = QString::fromLatin1(name);
            const QString text = QString::fromLatin1(value);
            auto same = std::find_if(answer.headers.begin(), answer.headers.end(),
                                     [&](const auto &entry) { return entry.first == key; });
            if (same != answer.headers.end())
                same->second = text;
            else
                answer.headers.emplace_back(key, text);
        }
        if (!answer.bodyTooLarge)
            answer.body = reply->readAll();
        deliver(std::move(answer));
    };
    QObject::connect(reply, &QNetworkReply::finished, reply, std::move(finished));
}

} // namespace meterline
