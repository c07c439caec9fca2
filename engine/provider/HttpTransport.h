#pragma once

#include "Transport.h"

#include <QPointer>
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
    ~HttpTransport() override;

    void get(const QNetworkRequest &request, Done done) override;

private:
    std::optional<QSslConfiguration> m_tls;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QPointer<QThread> m_managerThread;
};

} // namespace meterline
