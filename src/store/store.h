#pragma once
// The record of one account ("store"): where its server is, what kind of
// server it is, how the user logs on, its gateways and beacons, the service
// addresses the server published and the catalogue state. Archived under the
// class name "Store"; the password is never archived (it lives in the
// keychain under storeUUID, or for this run only in memory).
//
// Plain properties are public members; those whose setting has side effects,
// or that are made lazily, sit behind accessors. A text may be absent
// (std::nullopt), which the archive keeps apart from the empty text.
// Main thread.

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secure.h"
#include "platform/keyed_archive.h"
#include "platform/url_loading.h"
#include "store/store_beacon.h"
#include "store/store_gateway.h"
#include "store/store_links.h"
#include "store/store_service.h"

class OrvaneAuthChallenge;
namespace dsxml {
class Document;
}  // namespace dsxml
namespace platform::ui {
class AlertView;
class AlertViewDelegate;
}  // namespace platform::ui
class AuthManagerClient;
class JXKeychainInterface;

enum StoreType : uint32_t {
  kStoreTypeWebInterface = 1,
  kStoreTypeAgentService = 2,
  kStoreTypeClassicGateway = 3,
  kStoreTypeDesktopServer = 4,
  kStoreTypeStoreServices = 5,
  kStoreTypeStoreServicesViaLegacyGateway = 6,
};

class Store : public platform::Archivable, public std::enable_shared_from_this<Store> {
 public:
  using Text = std::optional<std::string>;
  using Secret = std::optional<base::SecretString>;
  using Bytes = std::optional<std::vector<uint8_t>>;
  using Date = std::optional<platform::ArchiveDate>;
  using Dictionary = std::shared_ptr<platform::ArchiveDictionary>;
  template <typename T>
  using List = std::shared_ptr<std::vector<T>>;

  static constexpr const char* kArchiveClassName = "Store";
  // The address verifier's server type for a failed check.
  static constexpr int32_t kServerTypeFailed = 9;
  // Error code of an authentication the user cancelled.
  static constexpr long kErrorUserCancelledAuthentication = -1012;
  // A time-out, unknown host, refused connection, failed name look-up or no
  // network, whatever the error's domain; NO for none.
  static bool isNetworkError(const std::optional<base::Error>& error);
  // The failure of a URL translation.
  static constexpr const char* kTranslateErrorDomain = "StoreToAuthManagerException";
  static constexpr const char* kTranslateErrorReason = "authmanager translate failed";
  // The logon events' method label of the gateway logon.
  static constexpr const char* kLogonMethodGateway = "Gateway";

  // init: the common defaults and two fresh identifiers.
  Store();
  // initWithID: the common defaults, storeUUID given.
  explicit Store(const std::string& identifier);
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // 32 lowercase hexadecimal digits from 16 secure random bytes.
  static std::string newUUID();

  // --- identity and addresses
  std::string storeUUID;
  Text name, address, origAddress;
  Text defaultGateway;
  // The configuration URL; when none or empty, made once from the address by
  // the protocol client, which this may create.
  const Text& getConfigURL();
  void setConfigURL(const Text& url) { configURL_ = url; }
  // The configuration URL as set, none made.
  const Text& configURL() const { return configURL_; }

  // --- credentials and logon settings
  Text user, domain;
  Secret token, pin;
  Bytes certId;
  Text certName;
  bool allowSavePassword = false;
  bool allowSavePasswordUser = false;
  bool allowChangePassword = false;
  bool useTouchIDAuth = false;
  bool useSmartcardAuth = false;
  Dictionary smartcardCertificateInfo;
  bool requiresClientCert = false;
  bool isDomainFromClientCert = false;
  bool rsaSoftTokenEnabled = false;
  Text certificateAuthServiceURL;
  Bytes clientCertificate;
  Secret clientCertificateKey;

  // --- kind of server and gateway
  bool useQuorAppFundamentals = false;
  bool useWebInterface = false;
  bool useDSService = false;
  bool useDSServiceViaLegacyKQEE = false;
  bool useGateway = false;
  bool useQuorDesktop = false;
  bool useGatewayWithKmv = false;
  bool useAutoConfigure = false;
  int32_t kqType = 0;
  int32_t kqeeRewriteMode = 0;
  int32_t gatewayAuth = 0;
  bool isMandatory = false;

  uint32_t storeType() const;
  std::string storeTypeDescription() const;
  std::string kqTypeDescription() const;
  std::string gatewayAuthDescription() const;
  // YES exactly when gatewayAuth is 3, 4 or 5.
  bool tokenRequired() const;
  // A token code may come from the installed soft token.
  bool useSoftToken() const;

  // --- logon state
  bool isLoggedIn() const { return loggedIn_; }
  // NO also clears isOriginallyConnectingViaQn.
  void setLoggedIn(bool loggedIn);
  bool kqTunnelOpen = false;
  bool isKqTunnelOpen() const { return kqTunnelOpen; }
  int32_t loginFormDetectedState() const { return loginFormDetectedState_; }
  // 2 sets isOriginallyConnectingViaQn, 3 clears it.
  void setLoginFormDetectedState(int32_t state);
  bool isOriginallyConnectingViaQn = false;
  void setIsOriginallyConnectingViaQnFromServerType(int32_t serverType);
  bool addressNotValidated = false;
  bool hadTrustedCert = false;
  bool ignoreCertErrors = false;
  bool isStoreLocked = false;
  Text deviceState;
  bool isFirstLoginAttempt = false;
  bool didReceiveErrorGatewayClaimsInconsistent = false;
  int32_t kqAuthResult = 0;
  Secret authToken, saaSToken;
  std::shared_ptr<OrvaneAuthChallenge> challenge;
  std::shared_ptr<platform::UrlResponse> urlResponse;
  std::shared_ptr<AuthManagerClient> authClient;
  Text cookiesForKQEEURL, baseURLKQEE;
  Bytes configDataFromKQEE;
  Date kqCookierefreshTimestamp;
  Dictionary storeCookies;  // URL text -> cookies

  // --- services and device
  Text resourcesURL, sessionsURL, stowboxURL, policyServiceURL;
  bool supportsPolicyService = false;
  Text staTicketServiceURL, mamLocateVaultsUrl, deviceRegistrationURL, deviceId;
  std::shared_ptr<platform::Archivable> registeredDevice;
  Dictionary registrationKeys;
  std::string pasteboardKey;
  Date lastOfflineChallengeTimestamp, lastHvcRefresh;

  // --- catalogue
  std::shared_ptr<platform::Archivable> appTree;
  std::shared_ptr<StoreCatalogue> applicationServices;
  List<std::string> recents;
  bool appHasBeenPopulated = false;
  bool webAppsAllowed = false;
  Dictionary fileTypeAssociation;  // file type -> application title
  std::shared_ptr<StoreImageCache> imageCache;
  List<std::shared_ptr<StoreGateway>> gateways;
  List<std::shared_ptr<StoreBeacon>> internalBeacons, externalBeacons;

  bool iconsRefreshed() const { return iconsRefreshed_.load(); }
  // Tells every observer, on every set, on the setting thread (the icon
  // downloads' completion sets it on a queue thread).
  void setIconsRefreshed(bool refreshed);
  using Observer = std::function<void(Store&)>;
  uint64_t addIconsRefreshedObserver(Observer observer);
  void removeIconsRefreshedObserver(uint64_t token);

  // The protocol client, made on first use for the store's kind and kept;
  // none when no factory is installed. Setting none makes the next read
  // create a new one.
  std::shared_ptr<StoreService> storeService();
  void setStoreService(std::shared_ptr<StoreService> client) { storeService_ = std::move(client); }

  // The URL rewritten for the store's gateway by the authentication
  // manager, or unchanged when the store is reached directly.
  std::string getTranslatedURLForURL(const std::string& url) const;
  // The authentication manager's form of the URL for the auth context in
  // force; none, with error (kTranslateErrorDomain, reason
  // kTranslateErrorReason), when it gives none. The request must then fail.
  std::optional<std::string> getTranslatedURLForURL(const std::string& url, std::optional<base::Error>* error) const;
  // Store types 5 and 6.
  bool isBazarra() const;
  // Logs on through the authentication manager for a resource or service
  // URL (store_services_logon.cpp); the new "Authorization" goes into
  // headers (for a resource URL also into authToken). NO with error on
  // failure. Virtual: tests script the token logon.
  using Headers = std::map<std::string, std::string>;
  virtual bool loginWithAuthManagerForResourceURL(const std::string& url, Headers& headers, const Text& appId,
                                                  std::optional<base::Error>* error);
  virtual bool loginWithAuthManagerForServiceURL(const std::string& url,
                                                 const std::optional<platform::UrlResponse>& response,
                                                 Headers& headers, const Text& appId,
                                                 std::optional<base::Error>* error);
  // An alert with one button ("OkButtonText"), shown on the main thread
  // (posted there from another thread) without waiting; it stays up until
  // answered. A tag of 0 or more is given to it; the delegate (not owned)
  // hears its buttons.
  static std::shared_ptr<platform::ui::AlertView> showAlertViewWithTitle(
      const std::string& title, const std::string& message, int tag, platform::ui::AlertViewDelegate* delegate);
  static void showAlertViewWithTitle(const std::string& title, const std::string& message);
  // Shows an alert the caller made the same way, kept until answered.
  static void showAlertView(const std::shared_ptr<platform::ui::AlertView>& alert);
  // "ErrorKey" / "ConnectionErrorText".
  static void showNetworkErrorAlert();

  // Asks the store manager to write the whole list.
  bool saveStore();

  // --- copies and recents (store_copy.cpp)
  // Copies this store's properties into destination through its setters;
  // gateways and beacons are appended after destination's own. Shared, not
  // copied: the catalogue, tree, recents, icons and the other objects.
  Store& shallowCopyToStore(Store& destination);
  // Same identity (storeUUID, pasteboardKey); the password stays in the
  // keychain under that identity.
  std::shared_ptr<Store> copy();
  // A duplicate with its own identity, without user or logon state.
  std::shared_ptr<Store> clonedStore();
  // Marks the application recent; with autosave writes the list and posts
  // "StoreDidAddRecentApplication".
  void addRecent(CatalogueApplication& app, bool autosaveStore);
  // Clears the mark, writes the list, posts "StoreDidRemoveRecentApplication".
  void removeRecent(CatalogueApplication& app);
  // A multi-line text for logs; carries no password, token or PIN.
  std::string description() const;

  // --- network location (store_location.cpp)
  // Whether the device is inside the company network: outside on a mobile
  // network or without beacons, inside with internal beacons only, else as
  // the internal probe says (a refused certificate counts as outside).
  // Clears isOriginallyConnectingViaQn first.
  bool isDeviceCurrentlyInInsideNetwork();
  // The beacon probes the authentication manager chooses its gateway by.
  // Internal: a store-services store whose internal address answers with a
  // store-services type, or whose first internal beacon answers 200; sets
  // configURL then. error: the second probe's failure (none on success).
  // Never internal while the store is reached through the gateway.
  virtual bool isPortivoInternal(std::optional<base::Error>* error);
  // YES when an external beacon answers 200 or 302.
  virtual bool isPortivoExternal();
  // The addresses of a host from the configured name servers
  // (ResolverHelper), at most the probe's 10 s; none when it does not resolve.
  static std::optional<std::vector<std::string>> resolveAddressByHost(const std::string& host);
  // The internal probe's address for a configuration address and the first
  // internal beacon (null: none), with that beacon and the configuration
  // address it stands for; none when a beacon address has no host.
  struct ProbeTarget {
    std::string target;
    std::optional<std::string> beacon, beaconConfig;
  };
  static std::optional<ProbeTarget> internalProbeTarget(const std::string& configURL, const StoreBeacon* firstBeacon);
  // YES when the text is the legacy gateway's logon page ("/cgi/login" or
  // "/vpn/login.js", ignoring case); a missing or empty text is none.
  static bool checkResponseStringForLegacyKQEELoginForm(const Text& text);

  // --- subscriptions and the launch file (store_subscriptions.cpp)
  // Adds the app to (removes it from) the user's set: on the server for
  // store services, as a mark on the resource for the others. A smart-card
  // store that is not logged on answers YES at once and subscribes after a
  // logon in the background.
  bool subscribe(CatalogueApplication& app);
  bool unSubscribe(CatalogueApplication& app);
  // Store services only: whether the server counts the app as subscribed.
  bool isAppSubscribed(CatalogueApplication& app);
  // The launch file of a published resource, asking for the password first
  // where the store's protocol needs one; none on a cancel or a failure. A
  // gateway that finds the session's claims inconsistent gets one logout,
  // one address check and one second fetch.
  std::optional<std::string> loadRXPFile(const std::shared_ptr<MorvathAppResource>& resource);
  // --- app policies (store_policy.cpp)
  // YES when the app's policies let it launch here and now; NO after the
  // alert that says why, or after the policy fetch failed.
  bool checkAppPolicies(CatalogueApplication& app);

  // --- credentials (store_credentials.cpp)
  // The keeping rule: the password may live in the keychain.
  bool mayKeepPassword() const;
  Secret password();
  void setPassword(const Secret& password);
  const Secret& upgradePassword() const { return upgradePassword_; }
  void setUpgradePassword(const Secret& password);
  void applyAllowSavePassword(bool allow);
  // While one lives, the credential calls of this thread's stores share one
  // keychain interface (a list's decode applies the rule to every store).
  class SharedKeychain {
   public:
    SharedKeychain();
    ~SharedKeychain();
    SharedKeychain(const SharedKeychain&) = delete;
    SharedKeychain& operator=(const SharedKeychain&) = delete;

   private:
    std::unique_ptr<JXKeychainInterface> keychain_;
    JXKeychainInterface* outer_ = nullptr;
  };
  // Forgets the password this record holds for the run (encoded copy and
  // upgradePassword); the keychain item is left alone.
  void forgetPasswordInMemory();
  // The "orv1" encoding; none encodes to the empty text, input that does not
  // decode to UTF-16 text decodes to none.
  static base::SecretString encryptPassword(const Secret& password);
  static Secret decryptPassword(const Secret& encoded);
  base::SecretString encryptedPassword();
  // Checks the address (or the default gateway from outside) before a logon.
  // The wait overlay comes and goes in pairs; a logged-in store is valid
  // at once.
  enum class AddressCheck { Valid, Cancelled, Failed };
  AddressCheck verifyStoreAddress();
  bool checkStoreAddress() { return verifyStoreAddress() == AddressCheck::Valid; }
  // --- logon (store_logon.cpp). Each blocks its thread while requests turn
  // its loop and dialogs wait for the user.
  // The store's logon for no particular app: login(none).
  virtual bool login();
  // Probe, configuration URL, credentials and, behind a gateway, the gateway
  // logon; YES when the store is usable for the next step. The app id (a
  // managed app that caused the logon) only reaches the credentials dialog.
  // A scripted storeLogin link replaces it.
  bool login(const Text& appId);
  // Whether the last login ended before it used the credentials (the user
  // cancelled, a network error, no credentials given): its failure says
  // nothing about a kept password.
  bool logonStoppedBeforeCredentials() const { return logonStoppedBeforeCredentials_; }
  void setLogonStoppedBeforeCredentials(bool stopped) { logonStoppedBeforeCredentials_ = stopped; }
  // YES when the credentials needed now are present (asked for when not).
  bool requestCredentials(const Text& appId);
  bool isDomainRequiredInCredentialsForm() const;
  // The gateway logon with the credentials login: gathered.
  bool loginWithKeystal();
  void logout();
  void completeLogout();

  // --- store services (store_services_logon.cpp). Blocking, as the logon.
  static constexpr const char* kLogonMethodStoreServices = "StoreServices";
  static constexpr const char* kLogonMethodAuthManager = "AuthManager";
  // The discovery document at the configuration URL; behind the legacy
  // gateway's logon page, one gateway logon and one repeat. A failed
  // request answers what it brought back (none without a body).
  std::optional<std::vector<uint8_t>> getDiscoveryDocument();
  // The endpoints document the discovery document names (fetched and
  // parsed when none is given); what the request brought back.
  std::optional<std::vector<uint8_t>> getEndpointDocument(const dsxml::Document* discovery);
  // certificateAuthServiceURL from the certificate-service endpoints.
  void getCertificateAuthServiceURLS(const dsxml::Document* discovery);
  // The service URLs from the endpoints document, and from the roaming
  // accounts when registration or policy is still missing; NO only for no
  // endpoints document or a refused logon for the roaming accounts.
  bool getServiceURLS(const dsxml::Document* endpoints);
  // The store-services logon; saves the list once the resources were asked.
  bool loginWithDeliveryServices(const Text& appId);
  // The body both authentication-manager logons share: the token goes into
  // headers and registrationKeys, the store counts as logged on.
  bool loginWithAuthManagerForURL(const std::string& url, const std::optional<platform::UrlResponse>& response,
                                  Headers& headers, const Text& appId, std::optional<base::Error>* error);
  // The part of a URL text before its first "." (the whole text without one).
  static std::string registrationKeyForURL(const std::string& url);

  // --- device registration, ticket and certificate (store_registration.cpp)
  static constexpr const char* kCertificateType = "application/pkcs-12";
  static constexpr const char* kTicketType = "text/plain";
  // What a registration answer of status 200 says: none when its
  // "Content-Type" names another type (no "Content-Type" is accepted); the
  // device id header, and the device name when the body is a device record.
  struct RegistrationReply {
    Text deviceId;
    bool named = false;
    Text name;
  };
  static std::optional<RegistrationReply> readRegistrationReply(const platform::UrlResponse& response,
                                                                const std::vector<uint8_t>& body);
  // Registers this device once with the registration service.
  void registerDevice();
  // The managed app's service ticket, and its single-sign-on data refreshed.
  void getSTATicketForAppID(const std::string& appId);
  // A client certificate (PKCS #12, sealed with a fresh random key that is
  // kept beside it); NO with error when it could not be had.
  bool getClientCertificate(bool ipcRequest, const Text& label, std::optional<base::Error>* error);
  // The certificate request's body: the key and the label, each
  // percent-escaped as form values are.
  static std::string clientCertificateRequestBody(const std::string& key, const Text& label);

  // --- archive (store_archive.cpp)
  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;
  static std::shared_ptr<Store> initWithCoder(platform::KeyedUnarchiver& coder);
  // Makes "Store", "StoreGateway" and "StoreBeacon" known to the unarchiver.
  static void registerArchiveClasses();

 private:
  struct Decoding {};
  explicit Store(Decoding) {}
  void applyCommonDefaults();

  Text configURL_;
  bool loggedIn_ = false;
  bool logonStoppedBeforeCredentials_ = false;
  int32_t loginFormDetectedState_ = 0;
  std::atomic<bool> iconsRefreshed_{false};
  std::mutex iconsObserversMu_;
  std::map<uint64_t, Observer> iconsObservers_;
  uint64_t nextObserver_ = 1;
  std::shared_ptr<StoreService> storeService_;
  Secret upgradePassword_;
  Secret encodedPassword_;  // the password last read or written, "orv1"-encoded
};

// The store list's archive: the ordered array of stores as root object.
std::vector<uint8_t> archiveStoreList(const std::vector<std::shared_ptr<Store>>& stores);
// What archiveStoreList reads of the stores, taken on their (the main)
// thread: KeyedArchiver::archive of it, on any thread, gives the same bytes.
platform::ArchiveSnapshot snapshotStoreList(const std::vector<std::shared_ptr<Store>>& stores);
// An error for bytes that are no archive or whose root is not a list of stores.
std::optional<std::vector<std::shared_ptr<Store>>> unarchiveStoreList(const std::vector<uint8_t>& bytes,
                                                                      base::Error* error = nullptr);
