#include "auth/keychain/jx_keychain_interface.h"

#include <map>

#include <openssl/rand.h>

#include "base/utf.h"
#include "engine/log/orv_log.h"

#define KEYCHAIN_LOG(level, ...) OrvLog("JXKeychainInterface", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

using platform::SecItem;
using platform::SecStatus;
namespace secattr = platform::secattr;

// Values of the accessibility attribute.
constexpr const char* kAccessibleWhenUnlockedThisDeviceOnly = "WhenUnlockedThisDeviceOnly";

const std::map<int32_t, const char*>& errorTable() {
  static const std::map<int32_t, const char*> table = {
      {0, "No error."},
      {-4, "Function or operation not implemented."},
      {-50, "One or more parameters passed to the function were not valid."},
      {-108, "Failed to allocate memory."},
      {-25291, "No keychain is available."},
      {-25292, "Read only error."},
      {-25293, "Authorization/Authentication failed."},
      {-25294, "The keychain does not exist."},
      {-25295, "The keychain is not valid."},
      {-25296, "A keychain with the same name already exists."},
      {-25297, "More than one callback of the same name exists."},
      {-25298, "The callback is not valid."},
      {-25299, "The item already exists."},
      {-25300, "The item cannot be found."},
      {-25301, "The buffer is too small."},
      {-25302, "The data is too large for the particular data type."},
      {-25303, "The attribute does not exist."},
      {-25304, "The item reference is invalid."},
      {-25305, "The search reference is invalid."},
      {-25306, "The keychain item class does not exist."},
      {-25307, "A default keychain does not exist."},
      {-25308, "Interaction with the Security Server is not allowed."},
      {-25309, "The attribute is read only."},
      {-25310, "The version is incorrect."},
      {-25311, "The key size is not allowed."},
      {-25312, "There is no storage module available."},
      {-25313, "There is no certificate module available."},
      {-25314, "There is no policy module available."},
      {-25315, "User interaction is required."},
      {-25316, "The data is not available."},
      {-25317, "The data is not modifiable."},
      {-25318, "The attempt to create a certificate chain failed."},
      {-25319, "The preference domain specified is invalid. This error is available in Mac OS X v10.3 and later."},
      {-25240, "The access control list is not in standard simple form."},
      {-25241, "The policy specified cannot be found."},
      {-25242, "The trust setting is invalid."},
      {-25243, "The specified item has no access control."},
      {-25244, "An invalid attempt to change the owner of an item."},
      {-25245, "No trust results are available."},
      {-25256, "The specified import or export format is not supported."},
      {-25257, "The item you are trying to import has an unknown format."},
      {-25258, "The key must be wrapped to be exported."},
      {-25259, "An attempt was made to import multiple private keys."},
      {-25260, "A password is required for import or export."},
      {-25261, "The password reference was invalid."},
      {-25262, "The trust settings record was corrupted."},
      {-25263, "No trust settings were found."},
      {-25264, "MAC verification failed during PKCS12 Import."},
      {-26275, "Unable to decode the provided data."},
  };
  return table;
}

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// What a failure log may say of an item: its attributes, never its value.
std::string describe(const SecItem& item) {
  std::string out;
  for (auto& [k, v] : item.attributes) out += (out.empty() ? "" : ", ") + k + "=" + text(v);
  return "{" + out + "}";
}

}  // namespace

std::unique_ptr<JXKeychainInterface> JXKeychainInterface::keychainInterface() {
  return std::make_unique<JXKeychainInterface>();
}

JXKeychainInterface::JXKeychainInterface(std::filesystem::path keychainDirectory) : store_(keychainDirectory) {
  SecItem password;
  password.cls = platform::SecClass::GenericPassword;
  password.attributes[secattr::kGeneric] = platform::secBytes(kPasswordMarker);
  password.attributes[secattr::kAccessible] = platform::secBytes(kAccessibleWhenUnlockedThisDeviceOnly);
  passwordTypePrototype_ = password;
  // The fingerprint family needs a device that can ask for the owner's
  // fingerprint; without one its template stays absent.
  if (!platform::SecretStore::ownerFingerprintAvailable())
    KEYCHAIN_LOG(6, "Cannot create Touch ID prototype.  %@", "this device has no fingerprint reader");
}

const std::optional<SecItem>& JXKeychainInterface::passwordTemplate(bool useTouchID) const {
  return useTouchID ? passwordTouchIDTypePrototype_ : passwordTypePrototype_;
}

platform::SecQuery JXKeychainInterface::passwordQuery(const SecItem& tmpl, const std::string& account) const {
  platform::SecQuery q;
  q.cls = tmpl.cls;
  q.match = tmpl.attributes;
  q.match[secattr::kAccount] = platform::secBytes(account);
  q.requiresOwnerFingerprint = tmpl.requiresOwnerFingerprint;
  return q;
}

bool JXKeychainInterface::writeToKeychain(const SecItem& item) {
  platform::SecQuery q;
  q.cls = item.cls;
  for (const char* k : {secattr::kGeneric, secattr::kAccount})
    if (auto it = item.attributes.find(k); it != item.attributes.end()) q.match[k] = it->second;
  q.requiresOwnerFingerprint = item.requiresOwnerFingerprint;
  std::vector<SecItem> found;
  if (store_.copyMatching(q, found) == SecStatus::Success && !found.empty()) {
    for (auto& f : found) base::secureWipe(f.value);
    SecStatus s = store_.update(q, item.value, item.attributes);
    if (s == SecStatus::Success) return true;
    KEYCHAIN_LOG(2, "writeToKeychain1: %i, %@\n%@", int(s), errorText(int32_t(s)).c_str(), describe(item).c_str());
    return false;
  }
  SecStatus s = store_.add(item);
  if (s == SecStatus::Success) return true;
  KEYCHAIN_LOG(2, "writeToKeychain2: %i, %@\n%@", int(s), errorText(int32_t(s)).c_str(), describe(item).c_str());
  return false;
}

bool JXKeychainInterface::addPassword(const base::SecretString& password, const std::string& account,
                                      bool useTouchID) {
  if (password.empty() || account.empty()) return false;
  const auto& tmpl = passwordTemplate(useTouchID);
  if (!tmpl) return false;
  SecItem item = *tmpl;
  item.attributes[secattr::kAccount] = platform::secBytes(account);
  item.value.assign(password.reveal().begin(), password.reveal().end());
  bool ok = writeToKeychain(item);
  base::secureWipe(item.value);
  return ok;
}

bool JXKeychainInterface::deletePasswordForAccount(const std::string& account, bool useTouchID) {
  const auto& tmpl = passwordTemplate(useTouchID);
  if (!tmpl) return false;
  return store_.remove(passwordQuery(*tmpl, account)) == SecStatus::Success;
}

std::optional<base::SecretString> JXKeychainInterface::passwordForAccount(const std::string& account,
                                                                          bool requiresTouchID) {
  const auto& tmpl = passwordTemplate(requiresTouchID);
  if (!tmpl) return std::nullopt;
  std::vector<SecItem> found;
  if (store_.copyMatching(passwordQuery(*tmpl, account), found) != SecStatus::Success || found.empty())
    return std::nullopt;
  std::string bytes = text(found.front().value);
  base::SecretString value(bytes);
  base::secureWipe(bytes);
  for (auto& f : found) base::secureWipe(f.value);
  if (!base::isValidUtf8(value.reveal())) return std::nullopt;
  return value;
}

std::vector<uint8_t> JXKeychainInterface::createKeyForAES128() {
  std::vector<uint8_t> key(16);
  if (RAND_bytes(key.data(), int(key.size())) != 1) return {};
  return key;
}

std::string JXKeychainInterface::errorText(int32_t code) const {
  auto it = errorTable().find(code);
  return it == errorTable().end() ? "Unknown error." : it->second;
}
