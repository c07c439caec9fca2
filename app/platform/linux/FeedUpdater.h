#pragma once

#include "Updater.h"
#include "UrlOpener.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace meterline {

// A notify-only update check: fetches the feed over HTTPS, compares the version it
// announces with this one and tells the user; a new version is fetched by the user
// from the download page. It never downloads or runs anything itself. Without a feed,
// the check opens the download page.
class FeedUpdater : public QObject, public Updater {
    Q_OBJECT
public:
    enum class Outcome { upToDate, available, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        QString version; // the feed's version; empty when the check failed
    };
    // Shows a result; by default a message box that can open the download page.
    using Presenter = std::function<void(const Result &)>;

    FeedUpdater(QString feedUrl, QUrl downloadPage, QString currentVersion, UrlOpener &urls,
                Presenter presenter = {}, std::optional<QSslConfiguration> tls = std::nullopt,
                QObject *parent = nullptr);
    ~FeedUpdater() override;

    // One check at a time: asking again while one runs does nothing.
    void checkForUpdates() override;

private:
    void finished(QNetworkReply *reply);
    void show(const Result &result);

    QString m_feedUrl;
    QUrl m_downloadPage;
    QString m_currentVersion;
    UrlOpener &m_urls;
    Presenter m_presenter;
    std::optional<QSslConfiguration> m_tls;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
};

} // namespace meterline
