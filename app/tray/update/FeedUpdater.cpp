/*
 * Runs a check and hands its result to the presenter, or to the standard dialog when none was
 * given; without a feed it opens the download page instead.
 */
#include "FeedUpdater.h"

#include "UpdateDialogs.h"

namespace meterline {

// Members are initialised in declaration order: m_hasFeed and m_currentVersion read the arguments
// before m_check, declared last, moves them away.
FeedUpdater::FeedUpdater(QString feedUrl, QUrl downloadPage, QString currentVersion, UrlOpener &urls,
                         Presenter presenter, std::optional<QSslConfiguration> tls, QObject *parent)
    : QObject(parent), m_hasFeed(!feedUrl.isEmpty()), m_downloadPage(std::move(downloadPage)),
      m_currentVersion(currentVersion), m_urls(urls), m_presenter(std::move(presenter)),
      m_check(std::move(feedUrl), std::move(currentVersion), std::move(tls))
{
    connect(&m_check, &UpdateCheck::finished, this, [this](const Result &result) {
        if (m_presenter)
            m_presenter(result);
        else
            showUpdateResult(result, m_currentVersion, m_downloadPage, m_urls);
    });
}

FeedUpdater::~FeedUpdater() = default;

void FeedUpdater::checkForUpdates()
{
    if (!m_hasFeed) {
        m_urls.open(m_downloadPage);
        return;
    }
    m_check.start();
}

} // namespace meterline
