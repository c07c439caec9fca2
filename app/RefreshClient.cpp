/*
 * Passes refresh requests on to the UsageClient it owns, with instant and force flag unchanged.
 */
#include "RefreshClient.h"

#include "UsageClient.h"

namespace meterline {

UsageClientRefresher::UsageClientRefresher(std::unique_ptr<UsageClient> client) : m_client(std::move(client))
{}

// Defined here because the header just forward-declares UsageClient, and unique_ptr needs the
// complete type to delete it.
UsageClientRefresher::~UsageClientRefresher() = default;

QFuture<UsageState> UsageClientRefresher::refresh(Instant now, bool force)
{
    return m_client->refresh(now, force);
}

} // namespace meterline
