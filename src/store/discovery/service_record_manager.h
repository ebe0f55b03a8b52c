#pragma once
// Service records: the XML description of one store (its identifier, name,
// address, gateways and beacons), from a provisioning ".jx" file, a
// store-services discovery document or an accounts document. The import
// parses the record, checks the trust of the default gateway's certificate
// (SSLValidation), lets the user accept an untrusted one in the store
// editor, resolves clashes with listed stores, adds or merges the store and
// posts "ServiceRecordImportCompleteNotification" with the store as listed
// (sender and user info "store"). Main thread; one import at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/dialogs/dialog_host.h"
#include "base/error.h"
#include "platform/notification_center.h"
#include "store/discovery/ssl_validation.h"
#include "store/store_links.h"

class Store;
class StoreBeacon;
class StoreGateway;

inline constexpr const char* kServiceRecordImportCompleteNotification = "ServiceRecordImportCompleteNotification";
// The service-record namespace of the records the accounts documents carry.
inline constexpr const char* kServiceRecordNamespace = "http://schemas.orvane.example/ServiceRecord";

// The gateway authentication type of an "Auth" attribute (letter case ignored).
int32_t serviceRecordGatewayAuthType(const std::string& auth, bool smartCardEnabled);

class ServiceRecordManager : public SSLValidationDelegate, public EditStoreControllerDelegate {
 public:
  using StorePtr = std::shared_ptr<Store>;
  using Beacons = std::vector<std::shared_ptr<StoreBeacon>>;

  ServiceRecordManager();
  ~ServiceRecordManager() override;
  ServiceRecordManager(const ServiceRecordManager&) = delete;
  ServiceRecordManager& operator=(const ServiceRecordManager&) = delete;

  // The store a record describes, or none with the alert "SRParseError"
  // (filled with the file name) and error set when the text is no XML or
  // lacks the service, its identifier, name or address.
  static StorePtr parseServiceRecord(const std::string& text, const std::optional<std::string>& fileName,
                                     std::optional<base::Error>* error, bool smartCardEnabled);
  // The same without any alert (fuzzing, callers that report themselves);
  // serviceCount, when given, is how many services the record lists (the
  // store is the first's).
  static StorePtr readServiceRecord(const std::string& text, std::optional<base::Error>* error,
                                    bool smartCardEnabled, size_t* serviceCount = nullptr);

  // A provisioning file's text (named by jxFileName); the outcome is the
  // notification, or an alert.
  void importServiceRecord(const std::string& text, bool useSmartCardAuth, bool useTouchID);
  // A store found by account discovery.
  void importAccountsDiscoveryStore(const StorePtr& store);

  // Merges the new store's gateways and beacons into the existing one;
  // nothing else of it changes. The managed form (a record the store
  // services brought) also drops what the server provided before and no
  // longer lists, and marks what it lists as the server's.
  static void mergeStores(Store& existing, const Store& store, bool managedMerge);
  static void managedMergeStore(Store& existing, const Store& store) { mergeStores(existing, store, true); }
  static void unmanagedMergeStore(Store& existing, const Store& store) { mergeStores(existing, store, false); }
  static void mergeBeacons(Beacons& existing, const Beacons& beacons, bool managedMerge);

  // An alert with the message, no title, one OK button; not waited for.
  static void displayMessage(const std::string& message);

  std::optional<std::string> jxFileName;
  const StorePtr& srStore() const { return srStore_; }
  void setSrStore(const StorePtr& store) { srStore_ = store; }
  const std::shared_ptr<SSLValidation>& sslValidation() const { return sslValidation_; }
  const std::shared_ptr<StoreGateway>& storeDefaultGateway() const { return storeDefaultGateway_; }

  void sslValidationDone(SSLValidation& validation) override;
  void EditStoreControllerStoreSaved(const void* controller, const StorePtr& store) override;
  void EditStoreControllerEditStoreCancelled(const void* controller, const StorePtr& store) override;

 private:
  void validateDefaultGatewayChain();
  void validate(const std::string& url);
  void validateStoreGatewayTrust(const std::string& message);
  bool trustedThroughListedStore(const SSLValidation& validation);
  void addStore();
  void persistStore();
  void handleDuplicateStoreNames();
  // The warning's own cancel dismisses the editor itself.
  void editorAnswered(bool saved, bool dismissEditor);
  void configurationError();

  StorePtr srStore_;
  std::shared_ptr<StoreGateway> storeDefaultGateway_;
  std::shared_ptr<SSLValidation> sslValidation_;
  // The last probe's verdict details, for pinning what it saw.
  std::optional<std::string> seenHost_, seenCertificate_;
  int seenPort_ = 0;
  bool probingAddress_ = false;
  bool awaitingEditor_ = false;
  platform::NotificationCenter::Token certWarningToken_ = 0;
};
