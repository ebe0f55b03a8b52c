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

std::string keepAside(const fs::path& file, fs::path* keptAs) {
  if (!standsAt(file)) return {};
  std::error_code ec;
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = file;
    aside += kDamagedSuffix;
    if (n > 1) aside += "-" + std::to_string(n);
    if (standsAt(aside)) continue;
    fs::rename(file, aside, ec);
    if (ec) return "cannot keep the unreadable file aside: " + ec.message();
    if (keptAs) *keptAs = aside;
    return {};
  }
  return "cannot keep the unreadable file aside: too many kept already";
}

bool standsAt(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path lastGoodPath(const fs::path& file) {
  fs::path p = file;
  p += kLastGoodSuffix;
  return p;
}

std::string keepLastGood(const fs::path& file) {
  auto bytes = platform::readFile(file);
  if (!bytes || bytes->empty()) return "cannot read the file just written";
  return platform::writeFileAtomically(lastGoodPath(file), *bytes, 0600);
}

std::string restoreLastGood(const fs::path& file) {
  auto bytes = platform::readFile(lastGoodPath(file));
  if (!bytes || bytes->empty()) return "cannot read the last good copy";
  return platform::writeFileAtomically(file, *bytes, 0600);
}

std::string seal(const fs::path& file, const std::vector<uint8_t>& plain, std::vector<uint8_t> key) {
  if (key.size() != 16) return "no list key";
  auto sealed = Crypto::aesCipher(plain, key, Crypto::kEncrypt);
  base::secureWipe(key);
  if (sealed.empty()) return "encryption failed";
  return platform::writeFileAtomically(file, sealed, 0600);
}

}  // namespace storefile
