#pragma once
// The agent service's manager: the protocol client of every store that does
// not use the store services. It drives MorvathClient (store/agent/) through
// the configuration, the application tree, the launch file and the session
// list, answers the server's demand for a new password with the
// change-password form, and turns failures into the prepared alert.

#include <memory>

#include "store/store_service.h"

class MorvathClient;

class MorvathManager : public StoreService {
 public:
  static constexpr const char* kConfigPath = "/orvane/morvath/config.xml";
  static constexpr const char* kQuorAppConfigPath = "/qrfservices/config.xml";
  // Result codes of changePassword.
  static constexpr int kPasswordFailed = 0, kPasswordNotChanged = 2, kPasswordChanged = 3;

  MorvathManager();
  ~MorvathManager() override;

  // "https://" unless the host text writes "http://" (or the flag asks for
  // https), then the held configuration location or the edition's path,
  // unless the text already ends in "config.xml"; none for no host.
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool useHttps) override;
  bool readAndParseConfigXMLForStore(Store& store) override;
  Tree retrieveAppTree(Store& store, bool ipcRequest) override;
  using StoreService::retrieveAppTree;
  std::optional<std::string> getRXPFile(const std::shared_ptr<MorvathAppResource>& app,
                                        std::optional<base::Error>* error,
                                        std::optional<platform::UrlResponse>* urlResponse) override;
  std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> getSessions(Store& store);
  // The sessions of the store this manager works for.
  std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> getSessions() override;

  Tree enumerateAppStore();
  int changePassword();
  bool checkForGenericError(bool success);
  bool isChangePasswordRequired() const;

  MorvathClient* morvathClient() const { return morvathClient_.get(); }
  const std::optional<platform::UrlResponse>& urlResponse() const { return urlResponse_; }

  Store* store() const override { return store_; }
  void setStore(Store* store) override { store_ = store; }
  std::optional<base::Error> error() const override { return error_; }
  void setError(std::optional<base::Error> error) override { error_ = std::move(error); }

 private:
  void newClient();
  void forgetPasswords();
  void writeDebugCopy(const std::string& rxp);

  Store* store_ = nullptr;
  std::unique_ptr<MorvathClient> morvathClient_;
  std::optional<base::Error> error_;
  std::optional<platform::UrlResponse> urlResponse_;
};
