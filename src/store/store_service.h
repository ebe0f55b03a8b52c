#pragma once
// The interface of a store's protocol client, through which the store, the
// catalogue and the launch flow reach the server without knowing which
// protocol it speaks: DSManager (store services, store types 5 and 6) and the
// agent-service manager (every other type). Store::storeService makes the
// client on first use; the client holds the store without owning it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

class MorvathAppTreeNode;
class Store;

class StoreService {
 public:
  using Tree = std::shared_ptr<MorvathAppTreeNode>;
  virtual ~StoreService() = default;

  // The default configuration URL for a host: the agent service's
  // configuration file or the store services' discovery address.
  virtual std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host,
                                                             bool useHttps) = 0;
  virtual bool readAndParseConfigXMLForStore(Store& store) = 0;
  // The store's offer as a new tree; none when it could not be fetched or
  // read. An IPC request shows nothing and asks nobody.
  virtual Tree retrieveAppTree(Store& store, bool ipcRequest) = 0;
  Tree retrieveAppTree(Store& store) { return retrieveAppTree(store, false); }

  virtual Store* store() const = 0;
  // The store is not owned: it owns its client.
  virtual void setStore(Store* store) = 0;
  // The error of the last exchange that keeps one.
  virtual std::optional<base::Error> error() const = 0;
  virtual void setError(std::optional<base::Error> error) = 0;
  // The policy document of a managed app's resource; none when the client
  // has no policy service or the fetch failed.
  virtual std::optional<std::vector<uint8_t>> getMobileAppPolicyDataWithAppId(const std::string& resourceID) {
    (void)resourceID;
    return std::nullopt;
  }
};
