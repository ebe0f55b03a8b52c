#include "ipc/pasteboard_key_store.h"

#include <openssl/rand.h>

#include "base/secure.h"
#include "ipc/mam_keychain.h"
#include "ipc/wrap_lib_log.h"

namespace ipc {

namespace {

std::string groupName(const std::optional<std::string>& group) {
  return group && !group->empty() ? *group : std::string("default");
}

}  // namespace

std::vector<uint8_t> PasteboardKeyStore::createKeyForAES128() {
  std::vector<uint8_t> key(16);
  if (RAND_bytes(key.data(), int(key.size())) != 1) return {};
  return key;
}

std::string PasteboardKeyStore::newUUID() {
  auto key = createKeyForAES128();
  if (key.empty()) return {};
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (uint8_t b : key) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  base::secureWipe(key);
  return text;
}

bool PasteboardKeyStore::saveKey(const std::string& key, const std::optional<std::string>& group) {
  return mamkeychain::store(groupName(group), mamkeychain::bundleService(),
                            std::vector<uint8_t>(key.begin(), key.end())) == platform::SecStatus::Success;
}

std::optional<std::string> PasteboardKeyStore::getKeyForSecurityGroup(const std::optional<std::string>& group) {
  const std::string name = groupName(group);
  auto found = mamkeychain::read(name, mamkeychain::bundleService());
  if (found.status == platform::SecStatus::Success && found.value) {
    std::string key(found.value->begin(), found.value->end());
    base::secureWipe(*found.value);
    return key;
  }
  if (found.status != platform::SecStatus::ItemNotFound) {
    WrapLibLogWithError(kWrapLibError, nullptr, "getKeyForSecurityGroup: the keychain could not be read (%d).",
                        int(found.status));
    return std::nullopt;
  }
  std::string key = generateNewKey();
  if (key.empty() || !saveKey(key, name)) {
    WrapLibLogWithError(kWrapLibError, nullptr, "getKeyForSecurityGroup: no key could be made and kept.");
    return std::nullopt;
  }
  return key;
}

}  // namespace ipc
