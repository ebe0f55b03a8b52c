#pragma once
// The agent service's protocol client, as far as the store's logon and
// launch need it: the configuration file's address beside the server's, the
// check that the server hands out its configuration (keeping the enumeration
// and resource locations it names) and the resource request that fetches a
// launch file. The catalogue requests come with the agent-service
// protocol's own work; until then retrieveAppTree fails.

#include "store/store_service.h"

class MorvathManager : public StoreService {
 public:
  static constexpr const char* kConfigPath = "/orvane/morvath/config.xml";

  // The host's own "https://" or "http://" is kept (else "http://", or
  // "https://" with useHttps), then kConfigPath unless the text already ends
  // in "config.xml"; none for no host or an empty one.
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool useHttps) override;
  // GETs the store's configuration URL; YES when the server answered with a
  // well-formed XML document. The error of a failure is kept.
  bool readAndParseConfigXMLForStore(Store& store) override;
  Tree retrieveAppTree(Store& store, bool ipcRequest) override;
  // Posts the resource request to the resource location (the configuration
  // is read first when none is known); the reply is the launch file.
  std::optional<std::string> getRXPFile(const std::shared_ptr<MorvathAppResource>& app,
                                        std::optional<base::Error>* error,
                                        std::optional<platform::UrlResponse>* urlResponse) override;
  // The resource request document; none without a user name or a domain.
  std::optional<std::string> buildUpLaunchRequest(const MorvathAppResource& app);
  const std::string& myAppLaunchUri() const { return myAppLaunchUri_; }

  Store* store() const override { return store_; }
  void setStore(Store* store) override { store_ = store; }
  std::optional<base::Error> error() const override { return error_; }
  void setError(std::optional<base::Error> error) override { error_ = std::move(error); }

 private:
  Store* store_ = nullptr;
  std::optional<base::Error> error_;
  std::string myEnumerationUri_, myAppLaunchUri_;
  std::string myClientHostName_ = "localhost";
};
