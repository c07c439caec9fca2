#pragma once

#include "Transport.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace meterline {

// The transport over Qt's network access: no disk cache, no cookie jar kept, no
// credential cache, redirects never followed, TLS always verified. The network
// access manager is made on the first `get`, so it lives on the caller's (the
// usage client's) thread, and is kept for the transport's life; its connections are
// not: each closes once its answer is in.
class HttpTransport : public Transport {
public:
    // `tls`: the configuration requests use; by default the system's trust store.
    // Tests pass one that trusts their own certificate (verification stays on).
    explicit HttpTransport(std::optional<QSslConfiguration> tls = std::nullopt);
    // The system's trust store and `alsoTrusted` besides. The store is read at the first
    // request, not here: reading it takes milliseconds an app starting has better uses for.
    explicit HttpTransport(QList<QSslCertificate> alsoTrusted);
    ~HttpTransport() override;

    void get(const QNetworkRequest &request, Done done) override;

    // The whole-request deadline, requestDeadline unless a test shortens it.
    void setDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

private:
    std::chrono::milliseconds m_deadline = requestDeadline;
    std::optional<QSslConfiguration> m_tls;
    QList<QSslCertificate> m_alsoTrusted;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QPointer<QThread> m_managerThread;
};

} // namespace meterline
