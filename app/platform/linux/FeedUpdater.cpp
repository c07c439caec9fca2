/*
 * Runs an update check from the menu's request to the message the user sees. A check either ends
 * at once, by opening the download page or reporting an unusable address, or starts one
 * asynchronous GET whose reply is parsed and compared when it finishes. m_reply points to that
 * request while it runs and so doubles as the busy flag. Network errors, oversized replies and
 * unreadable versions all become the same failed outcome, which goes to the presenter if one was
 * given and otherwise to a message box.
 */
#include "FeedUpdater.h"

#include "Version.h"
#include "WindowIcon.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>

namespace meterline {

namespace {
// Applied twice: while the reply arrives, and again before it is read.
constexpr qint64 maxFeedBytes = 64 * 1024;
constexpr int feedTimeoutMs = 30'000;
} // namespace

FeedUpdater::FeedUpdater(QString feedUrl, QUrl downloadPage, QString currentVersion, UrlOpener &urls,
                         Presenter presenter, std::optional<QSslConfiguration> tls, QObject *parent)
    : QObject(parent), m_feedUrl(std::move(feedUrl)), m_downloadPage(std::move(downloadPage)),
      m_currentVersion(std::move(currentVersion)), m_urls(urls), m_presenter(std::move(presenter)),
      m_tls(std::move(tls))
{}

FeedUpdater::~FeedUpdater()
{
    // The app is quitting: the check just ends, without a "failed" message.
    if (m_reply) {
        // Disconnect first: abort() makes the reply emit finished, which would otherwise call back
        // into this half-destroyed object.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void FeedUpdater::checkForUpdates()
{
    if (m_feedUrl.isEmpty()) {
        m_urls.open(m_downloadPage);
        return;
    }
    if (m_reply)
        return;
    // Strict parsing rejects a malformed address instead of repairing it, and a plain http address
    // fails below before any request is made.
    const QUrl url(m_feedUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https")) {
        show({Outcome::failed, {}});
        return;
    }
    if (!m_network) {
        // Made on the first check and kept for later ones. Without a cookie jar, no cookies are
        // stored or sent.
        m_network = new QNetworkAccessManager(this);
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
    // Aborting finishes the reply with an error, so a feed of 65,537 bytes or more ends as a
    // failed check.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void FeedUpdater::finished(QNetworkReply *reply)
{
    // Deleted later because this runs inside the reply's own signal. m_reply is cleared before the
    // result is shown, so a new check can start while the message is open.
    reply->deleteLater();
    m_reply.clear();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QString> version;
    if (reply->error() == QNetworkReply::NoError && status == 200 && reply->bytesAvailable() <= maxFeedBytes)
        version = feedVersion(reply->read(maxFeedBytes));
    // A positive order means the feed's version is newer; an equal or older one counts as up to
    // date.
    const std::optional<int> order = version ? compareVersions(*version, m_currentVersion) : std::nullopt;
    if (!order)
        show({Outcome::failed, {}});
    else if (*order > 0)
        show({Outcome::available, *version});
    else
        show({Outcome::upToDate, *version});
}

void FeedUpdater::show(const Result &result)
{
    if (m_presenter) {
        m_presenter(result);
        return;
    }
    useThemeWindowIcon();
    // Not modal: the tray keeps working while the message is open.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Meterline"), QString());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    switch (result.outcome) {
    case Outcome::upToDate:
        box->setText(QStringLiteral("Meterline is up to date."));
        box->setInformativeText(QStringLiteral("You have version %1.").arg(m_currentVersion));
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case Outcome::available: {
        box->setText(QStringLiteral("Version %1 is available.").arg(result.version));
        box->setInformativeText(QStringLiteral("You have version %1.").arg(m_currentVersion));
        QPushButton *open = box->addButton(QStringLiteral("Open download page"), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Close);
        box->setDefaultButton(open);
        // The box has no parent and can outlive this object, so the handler captures the page by
        // value and the opener itself, not `this`. The opener must outlive the box.
        const QUrl page = m_downloadPage;
        UrlOpener &urls = m_urls;
        connect(open, &QPushButton::clicked, box, [&urls, page] { urls.open(page); });
        break;
    }
    case Outcome::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("The check for updates failed."));
        box->setInformativeText(QStringLiteral("Try again later, or see %1.").arg(m_downloadPage.toString()));
        box->setStandardButtons(QMessageBox::Ok);
        break;
    }
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace meterline
