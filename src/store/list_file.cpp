#include "store/list_file.h"

#include <system_error>

#include "store/store_manager.h"

namespace fs = std::filesystem;

namespace storefile {

std::vector<uint8_t> builtInKey() {
  std::string hex = StoreManager::kBuiltInStoreKeyHex;
  std::vector<uint8_t> key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

std::string keepAside(const fs::path& file) {
  fs::path aside = file;
  aside += kDamagedSuffix;
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return "cannot keep the unreadable file aside: " + ec.message();
  return {};
}

std::string seal(const fs::path& file, const std::vector<uint8_t>& plain, std::vector<uint8_t> key) {
  if (key.size() != 16) return "no list key";
  auto sealed = Crypto::aesCipher(plain, key, Crypto::kEncrypt);
  base::secureWipe(key);
  if (sealed.empty()) return "encryption failed";
  return platform::writeFileAtomically(file, sealed, 0600);
}

}  // namespace storefile
