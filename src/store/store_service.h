#pragma once
// The interface of a store's protocol client, through which the store, the
// catalogue and the launch flow reach the server without knowing which
// protocol it speaks: DSManager (store services, store types 5 and 6) and the
// agent-service manager (every other type). Store::storeService makes the
// client on first use; the client holds the store without owning it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/url_loading.h"

class MorvathAppResource;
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

  // The launch file of a published resource; none when it could not be had
  // (the error and the response say why). A client without launches fails.
  virtual std::optional<std::string> getRXPFile(const std::shared_ptr<MorvathAppResource>& app,
                                                std::optional<base::Error>* error,
                                                std::optional<platform::UrlResponse>* urlResponse);
  // The user's running sessions, one record each; none when the request
  // failed or the client has no sessions service.
  virtual std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> getSessions() { return std::nullopt; }
  // Server-side subscriptions (store services only; the others fail).
  virtual bool subscribe(MorvathAppResource& app);
  virtual bool unSubscribe(MorvathAppResource& app);
  virtual bool isAppSubscribed(MorvathAppResource* app);
  // The policy document of a web app: YES when the app may go on (fetched,
  // or no policy applies); headers carry the caller's authorisation.
  virtual bool getWebAppPolicyDataWithAppId(const std::string& appId, std::map<std::string, std::string>* headers,
                                            std::optional<std::vector<uint8_t>>* policyData,
                                            std::optional<base::Error>* error);
  // The policy document of a managed app's resource; none when the client
  // has no policy service or the fetch failed.
  virtual std::optional<std::vector<uint8_t>> getMobileAppPolicyDataWithAppId(const std::string& resourceID) {
    (void)resourceID;
    return std::nullopt;
  }
};
