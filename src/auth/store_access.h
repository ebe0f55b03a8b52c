#pragma once
// What sign-in and the HTTP exchange ask of the store model, which lives
// above them: the manager's current stores and the few record fields they
// read or set. The store area installs these at start-up
// (installStoreAccess, store_links.cpp); a missing hook reads as no store
// and a record with nothing set, and changes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secure.h"
#include "platform/image.h"
#include "platform/keyed_archive.h"
#include "platform/url_loading.h"

class Store;

struct StoreAccess {
  // The record's fields, as read at the moment of the call.
  struct Facts {
    uint32_t storeType = 0;
    std::string storeUUID;
    bool hadTrustedCert = false;
    std::optional<std::vector<uint8_t>> certId;
    bool useSmartcardAuth = false;
    bool isLoggedIn = false;
    int32_t kqeeRewriteMode = 0;
    std::shared_ptr<platform::UrlResponse> urlResponse;
    std::optional<std::string> user;
    bool useTouchIDAuth = false;
    std::optional<std::string> deviceId, defaultGateway, deviceRegistrationURL, deviceState;
    bool useDSServiceViaLegacyKQEE = false;
    bool useDSService = false;
    bool ignoreCertErrors = false;
    bool requiresClientCert = false;
    std::shared_ptr<platform::Archivable> registeredDevice;
  };
  // Which fields a call reads: only those are copied, so a caller never
  // touches a field it did not ask for (others may be changing it).
  enum Field : uint32_t {
    kStoreType = 1u << 0,
    kStoreUUID = 1u << 1,
    kHadTrustedCert = 1u << 2,
    kCertId = 1u << 3,
    kUseSmartcardAuth = 1u << 4,
    kIsLoggedIn = 1u << 5,
    kKqeeRewriteMode = 1u << 6,
    kUrlResponse = 1u << 7,
    kUser = 1u << 8,
    kUseTouchIDAuth = 1u << 9,
    kDeviceId = 1u << 10,
    kDefaultGateway = 1u << 11,
    kDeviceRegistrationURL = 1u << 12,
    kDeviceState = 1u << 13,
    kUseDSServiceViaLegacyKQEE = 1u << 14,
    kUseDSService = 1u << 15,
    kIgnoreCertErrors = 1u << 16,
    kRequiresClientCert = 1u << 17,
    kRegisteredDevice = 1u << 18,
  };
  std::function<Facts(const Store& store, uint32_t fields)> facts;
  // Marks hadTrustedCert and saves the store, unless a new store is being
  // set up.
  std::function<void(Store& store)> markTrusted;
  // Sets requiresClientCert.
  std::function<void(Store& store)> setRequiresClientCert;
  // The record's password (keychain or run-only), user name, and the
  // purge after a refused logon (password, upgrade password and user gone).
  std::function<std::optional<base::SecretString>(Store& store)> password;
  std::function<void(Store& store, const std::optional<std::string>& user)> setUser;
  // Sets the password and applies the store's allowSavePassword to it.
  std::function<void(Store& store, const base::SecretString& password)> keepPassword;
  std::function<void(Store& store)> purgeCredentials;
  // A probe's 200 page for the store: the legacy gateway's logon page marks
  // it (login form state 2); a store so marked that no longer gets the page
  // loses its configuration URL and client (state 3). YES when either
  // happened: the gateway session had timed out.
  std::function<bool(Store& store, const std::string& body)> noteProbePage;
  // The device-state check's writes: the state kept, the managed apps'
  // single-sign-on data (StoreManager updateSSOsharedData:WithLogonFlag:),
  // and the command it carries (none: unlock; "Wipe", "Lock").
  std::function<void(Store& store, const std::optional<std::string>& state)> setDeviceState;
  std::function<void(Store& store, bool loggedOn)> updateSSOsharedData;
  std::function<void(Store& store, const std::optional<std::string>& state)> applyDeviceState;
  // ApplicationDelegate showOverlay: and endOverlay (a missing one is noted).
  std::function<void(const std::string& message)> showOverlay;
  std::function<void()> endOverlay;
  // The store's beacon probes (Store isPortivoInternal: / isPortivoExternal).
  std::function<bool(Store& store, std::optional<base::Error>* error)> isPortivoInternal;
  std::function<bool(Store& store)> isPortivoExternal;
  // A timed-out gateway session: the store logged off, its tunnel closed.
  std::function<void(Store& store)> sessionTimedOut;
  // A network change: no store is connecting through the gateway any more
  // (isOriginallyConnectingViaQn).
  std::function<void()> forgetGatewayConnections;
  // The client certificate a store uses (none: cleared), and the user and
  // domain its principal name gives (isDomainFromClientCert: a domain).
  std::function<void(Store& store, const std::optional<std::vector<uint8_t>>& certId,
                     const std::optional<std::string>& certName)>
      setCertificate;
  std::function<void(Store& store, const std::string& user, const std::string& domain)> setClientCertUser;
  // StoreManager storesForCertId: and saveStore:.
  std::function<std::vector<std::shared_ptr<Store>>(const std::vector<uint8_t>& certId)> storesForCertId;
  std::function<void(Store& store)> saveStore;
  // The device the store registered, and the id the server gave it.
  std::function<void(Store& store, const std::shared_ptr<platform::Archivable>& device,
                     const std::optional<std::string>& deviceId)>
      setRegisteredDevice;
  // The managed app that asked for a logon (StoreManager mobileAppForAppID:)
  // by its names, and the name of its store when that is listed; none when
  // no such app is.
  struct InitiatorApp {
    std::optional<std::string> appName, installedAppName, storeName;
    // The app's icon, read when called.
    std::function<std::optional<platform::Image>()> icon;
  };
  std::function<std::optional<InitiatorApp>(const std::optional<std::string>& appID)> initiatorApp;
  // Store login (the record's own logon).
  std::function<bool(Store& store)> login;
  // ApplicationDelegate newStoreCreationInProgress; missing reads NO.
  std::function<bool()> newStoreCreationInProgress;
  // OfflineChallenge generateAndStorePasswordKey:forStoreId: for the store.
  std::function<void(const base::SecretString& password, const Store& store)> generateAndStorePasswordKey;

  // StoreManager lastUsedStore and activeStore.
  std::function<std::shared_ptr<Store>()> lastUsedStore;
  std::function<std::shared_ptr<Store>()> activeStore;
  // StoreManager inProgressStore.
  std::function<std::shared_ptr<Store>()> inProgressStore;
  // StoreManager storeList.
  std::function<std::vector<std::shared_ptr<Store>>()> storeList;
};

StoreAccess& storeAccess();

// The asked fields of a store (StoreAccess::Field bits) through the hook.
StoreAccess::Facts storeFacts(const Store& store, uint32_t fields);
// The manager's last used and active stores; null when none (or no hook).
std::shared_ptr<Store> lastUsedStoreOfManager();
std::shared_ptr<Store> activeStoreOfManager();
std::shared_ptr<Store> inProgressStoreOfManager();
