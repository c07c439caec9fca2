#pragma once

#include "Usage.h"

#include <QFuture>

#include <memory>

namespace meterline {

class UsageClient;

// The usage client as the status controller sees it: asked to refresh at any time,
// as often as it likes; it decides itself whether a request is due, never fails, and
// finishes its future off the main thread.
class RefreshClient {
public:
    virtual ~RefreshClient() = default;
    virtual QFuture<UsageState> refresh(Instant now, bool force) = 0;
};

// The production client behind the controller.
class UsageClientRefresher : public RefreshClient {
public:
    explicit UsageClientRefresher(std::unique_ptr<UsageClient> client);
    ~UsageClientRefresher() override;
    QFuture<UsageState> refresh(Instant now, bool force) override;

private:
    std::unique_ptr<UsageClient> m_client;
};

} // namespace meterline
