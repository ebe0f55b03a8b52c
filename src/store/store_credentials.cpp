// The store's password (keychain item under storeUUID, or for this run only
// in memory), its "orv1" form, the address check and the logoff.
#include "auth/keychain/jx_keychain_interface.h"
#include "base/optional_text.h"
#include "platform/notification_center.h"
#include "store/orv1.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace {

using base::nonEmpty;

thread_local JXKeychainInterface* tSharedKeychain = nullptr;

// The shared interface while a Store::SharedKeychain lives, else one of its own.
struct KeychainRef {
  std::unique_ptr<JXKeychainInterface> owned;
  JXKeychainInterface* used;
  JXKeychainInterface* operator->() const { return used; }
};

KeychainRef keychain() {
  if (tSharedKeychain) return {nullptr, tSharedKeychain};
  auto own = JXKeychainInterface::keychainInterface();
  JXKeychainInterface* used = own.get();
  return {std::move(own), used};
}

}  // namespace

Store::SharedKeychain::SharedKeychain()
    : keychain_(JXKeychainInterface::keychainInterface()), outer_(std::exchange(tSharedKeychain, keychain_.get())) {}

Store::SharedKeychain::~SharedKeychain() { tSharedKeychain = outer_; }

bool Store::mayKeepPassword() const { return useTouchIDAuth || (allowSavePassword && allowSavePasswordUser); }

Store::Secret Store::password() {
  if (nonEmpty(encodedPassword_)) {
    auto decoded = decryptPassword(encodedPassword_);
    if (nonEmpty(decoded)) return decoded;
  }
  auto stored = keychain()->passwordForAccount(storeUUID, useTouchIDAuth);
  if (nonEmpty(stored)) {
    encodedPassword_ = encryptPassword(stored);
    return stored;
  }
  if (nonEmpty(upgradePassword_)) return upgradePassword_;
  return stored;
}

void Store::setPassword(const Secret& password) {
  if (password) {
    auto& offline = storeLinks().generateAndStorePasswordKey;
    if (storeLinked(offline, "OfflineChallenge generateAndStorePasswordKey")) offline(*password, storeUUID);
  }
  if (nonEmpty(password) && mayKeepPassword()) {
    if (nonEmpty(encodedPassword_)) {
      auto current = decryptPassword(encodedPassword_);
      if (current && current->reveal() == password->reveal()) return;
    }
    STORE_LOG(4, "Store UUID is %@", storeUUID.c_str());
    bool written = keychain()->addPassword(*password, storeUUID, useTouchIDAuth);
    encodedPassword_ = encryptPassword(password);
    // A keychain that cannot hold it (the fingerprint family is not
    // available here) still leaves the password usable for this run.
    if (!written) upgradePassword_ = password;
    return;
  }
  keychain()->deletePasswordForAccount(storeUUID, useTouchIDAuth);
  if (nonEmpty(password)) setUpgradePassword(password);
  encodedPassword_.reset();
}

void Store::setUpgradePassword(const Secret& password) {
  encodedPassword_.reset();
  if (nonEmpty(password)) {
    STORE_LOG(4,
              "Setting upgrade password to new value.  Clearing keystore cache and password that exists in the "
              "keystore.");
    keychain()->deletePasswordForAccount(storeUUID, useTouchIDAuth);
  }
  upgradePassword_ = password;
}

void Store::applyAllowSavePassword(bool allow) {
  if (allow != allowSavePassword) {
    allowSavePassword = allow;
    saveStore();
  }
  if (mayKeepPassword()) {
    if (nonEmpty(upgradePassword_)) {
      Secret pending = upgradePassword_;
      setPassword(pending);
    }
    if (!allow && !useTouchIDAuth) keychain()->deletePasswordForAccount(storeUUID, false);
    return;
  }
  // setPassword with none, and the removal again, through one keychain
  // interface: every store of the list runs this as it is decoded.
  auto kc = keychain();
  kc->deletePasswordForAccount(storeUUID, useTouchIDAuth);
  encodedPassword_.reset();
  if (!allow && !useTouchIDAuth) kc->deletePasswordForAccount(storeUUID, false);
}

void Store::forgetPasswordInMemory() {
  encodedPassword_.reset();
  upgradePassword_.reset();
}

base::SecretString Store::encryptPassword(const Secret& password) {
  if (!password) return {};
  auto encoded = orv1Encode(password->reveal());
  if (!encoded || encoded->empty()) {
    STORE_LOG(6, "%s ERROR: no password", __func__);
    return {};
  }
  return std::move(*encoded);
}

Store::Secret Store::decryptPassword(const Secret& encoded) {
  if (!encoded) return base::SecretString();
  return orv1Decode(encoded->reveal());
}

base::SecretString Store::encryptedPassword() { return encryptPassword(password()); }

// --- address check and logoff ----------------------------------------------------------

Store::AddressCheck Store::verifyStoreAddress() {
  if (isLoggedIn()) return AddressCheck::Valid;
  auto& links = storeLinks();
  if (storeLinked(links.showOverlay, "ApplicationDelegate showOverlay")) links.showOverlay("StoreItemPleaseWait");
  // The overlay ends on every way out.
  struct EndOverlay {
    StoreLinks& links;
    ~EndOverlay() {
      if (storeLinked(links.endOverlay, "ApplicationDelegate endOverlay")) links.endOverlay();
    }
  } endOverlay{links};

  std::string target = address.value_or("");
  if (!isDeviceCurrentlyInInsideNetwork() && nonEmpty(defaultGateway)) target = *defaultGateway;
  if (!storeLinked(links.storeVerifierWithUrlString, "StoreVerifier")) return AddressCheck::Failed;
  std::optional<base::Error> error;
  auto validate = links.storeVerifierWithUrlString(target, *this, error);
  if (error && error->code == kErrorUserCancelledAuthentication) return AddressCheck::Cancelled;
  if (!validate) {
    STORE_LOG(2, "ERROR: Server validation failed.");
    return AddressCheck::Failed;
  }
  int32_t type = validate();
  if (type == kServerTypeFailed) {
    STORE_LOG(2, "ERROR: Server validation failed.");
    return AddressCheck::Failed;
  }
  setIsOriginallyConnectingViaQnFromServerType(type);
  return AddressCheck::Valid;
}

void Store::logout() {
  auto& links = storeLinks();
  uint32_t type = storeType();
  bool storeServices = type == kStoreTypeStoreServices || type == kStoreTypeStoreServicesViaLegacyGateway;
  std::string logoffAddress = address.value_or("");
  if (storeServices) {
    saaSToken = base::SecretString();
    authToken = base::SecretString();
    if (nonEmpty(defaultGateway)) logoffAddress = *defaultGateway;
    if (storeLinked(links.keystalLogout, "Keystal logout")) links.keystalLogout(*this, logoffAddress);
  }
  STORE_LOG(4, "Clearing RSA roken because user initiated logoff");
  if (storeLinked(links.updateRSAPasscode, "RSASoftTokenHelper updateRSAPasscode"))
    links.updateRSAPasscode(std::nullopt);
  if (StoreManager::sharedStoreManager().doesStoreHaveRunningApps(this)) return;
  if (storeServices && storeLinked(links.logoffForStore, "AuthenticationManager logoffForStore"))
    links.logoffForStore(*this);
  completeLogout();
  platform::NotificationCenter::defaultCenter().post("LogoutIsComplete");
}

void Store::completeLogout() {
  kqTunnelOpen = false;
  setLoggedIn(false);
  setUpgradePassword(std::nullopt);
  encodedPassword_.reset();
  StoreManager::sharedStoreManager().refreshMobileAppsForStore(storeUUID, false);
  storeCookies = std::make_shared<platform::ArchiveDictionary>();
}
