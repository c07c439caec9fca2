#pragma once

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace meterline {

// The network half of the update check: fetches the feed over HTTPS and compares the
// version it announces with this one. It never downloads or runs anything.
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    enum class Outcome { upToDate, available, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        QString version; // the feed's version; empty when the check failed
    };

    UpdateCheck(QString feedUrl, QString currentVersion, std::optional<QSslConfiguration> tls = std::nullopt,
                QObject *parent = nullptr);
    ~UpdateCheck() override;

    // One check at a time: starting again while one runs does nothing. `finished`
    // follows every check that starts, at once when the feed's address is unusable.
    void start();

Q_SIGNALS:
    void finished(const meterline::UpdateCheck::Result &result);

private:
    void answered(QNetworkReply *reply);

    QString m_feedUrl;
    QString m_currentVersion;
    std::optional<QSslConfiguration> m_tls;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
};

} // namespace meterline
