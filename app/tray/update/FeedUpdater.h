#pragma once

#include "UpdateCheck.h"
#include "platform/Updater.h"
#include "platform/UrlOpener.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace meterline {

// A notify-only update check: the feed's answer (UpdateCheck) shown to the user
// (showUpdateResult by default); a new version is fetched by the user from the
// download page. Without a feed, the check opens the download page.
class FeedUpdater : public QObject, public Updater {
    Q_OBJECT
public:
    using Outcome = UpdateCheck::Outcome;
    using Result = UpdateCheck::Result;
    using Presenter = std::function<void(const Result &)>;

    FeedUpdater(QString feedUrl, QUrl downloadPage, QString currentVersion, UrlOpener &urls,
                Presenter presenter = {}, std::optional<QSslConfiguration> tls = std::nullopt,
                QObject *parent = nullptr);
    ~FeedUpdater() override;

    // One check at a time: asking again while one runs does nothing.
    void checkForUpdates() override;

private:
    bool m_hasFeed;
    QUrl m_downloadPage;
    QString m_currentVersion;
    UrlOpener &m_urls;
    Presenter m_presenter;
    UpdateCheck m_check;
};

} // namespace meterline
