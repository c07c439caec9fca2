#include "UpdateCheck.h"

#include "Version.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace meterline {

namespace {
constexpr qint64 maxFeedBytes = qint64{64} * 1024;
constexpr int feedTimeoutMs = 30'000;
} // namespace

UpdateCheck::UpdateCheck(QString feedUrl, QString currentVersion, std::optional<QSslConfiguration> tls,
                         QObject *parent)
    : QObject(parent), m_feedUrl(std::move(feedUrl)), m_currentVersion(std::move(currentVersion)),
      m_tls(std::move(tls))
{}

UpdateCheck::~UpdateCheck()
{
    // A check cut short by the end of the app reports nothing.
    if (m_reply) {
        // abort() emits finished at once, so the connection to this object must go first, or
        // answered() would still report a result.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void UpdateCheck::start()
{
    if (m_reply)
        return;
    const QUrl url(m_feedUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https")) {
        // Emitted before start() returns, so receivers must be connected beforehand.
        Q_EMIT finished({Outcome::failed, {}});
        return;
    }
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // With no cookie jar, cookies are neither stored nor sent.
        m_network->setCookieJar(nullptr);
    }
    QNetworkRequest request(url);
    // A feed that moved may only move to another https address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(feedTimeoutMs);
    if (m_tls)
        request.setSslConfiguration(*m_tls);
    m_reply = m_network->get(request);
    QNetworkReply *reply = m_reply;
    // Stops an oversized answer while it is still arriving; the abort makes the reply finish with
    // an error.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
}

void UpdateCheck::answered(QNetworkReply *reply)
{
    reply->deleteLater();
    // Cleared before the result is emitted, so a receiver may start the next check from its slot.
    // The reply itself stays readable until control returns to the event loop.
    m_reply.clear();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QString> version;
    if (reply->error() == QNetworkReply::NoError && status == 200 && reply->bytesAvailable() <= maxFeedBytes)
        version = feedVersion(reply->read(maxFeedBytes));
    const std::optional<int> order = version ? compareVersions(*version, m_currentVersion) : std::nullopt;
    // No order means no usable version on one side or a failed fetch. An order of zero or below
    // counts as up to date, so a feed that announces an older version offers nothing.
    if (!order)
        Q_EMIT finished({Outcome::failed, {}});
    else if (*order > 0)
        Q_EMIT finished({Outcome::available, *version});
    else
        Q_EMIT finished({Outcome::upToDate, *version});
}

} // namespace meterline
