#include "core/NetworkStateManager.h"

void NetworkStateManager::NotifyOfNetworkResponses(const std::vector<NetworkResponse>&) {}

void NetworkStateManager::NotifyOfNetworkResponse(const NetworkResponse&) {}

void NetworkStateManager::NotifyOfSuccess(const NetworkAddress&,
                                          const std::shared_ptr<Connection>&) {}

void NetworkStateManager::NotifyOfFailure(const NetworkAddress&) {}

void NetworkStateManager::GetAutoIPs(const NetworkRequest&, std::vector<NetworkResponse>*,
                                     RequestResults*) {}

void NetworkStateManager::SaveNetworkState(RequestResults*) {}
