#pragma once
// Client identities of the keychain: PKCS#12 files in one folder under
// HostPaths::library(), each opened with OpenSSL. The password of a file is
// kept in the keychain (SecretStore), never beside the file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace platform {

struct IdentityRecord {
  std::string name;
  std::vector<uint8_t> certificateDer;
  std::vector<uint8_t> privateKeyDer;  // PKCS#8; wiped when the record goes
  std::vector<std::vector<uint8_t>> chainDer;  // the other certificates of the file
  IdentityRecord() = default;
  IdentityRecord(const IdentityRecord&) = default;
  IdentityRecord& operator=(const IdentityRecord&) = default;
  IdentityRecord(IdentityRecord&&) = default;
  IdentityRecord& operator=(IdentityRecord&&) = default;
  ~IdentityRecord();
};

class IdentityStore {
 public:
  // Files in dir (default HostPaths::library()/"Identities"); passwords in
  // the keychain (default folder).
  explicit IdentityStore(std::filesystem::path dir = {}, std::filesystem::path keychainDir = {});

  // Checks that the password opens the file, then keeps both. A name is a
  // plain file name (letters, digits, '-', '_', '.'), never a path.
  SecStatus importPkcs12(const std::string& name, const std::vector<uint8_t>& pkcs12, const std::string& password);
  SecStatus remove(const std::string& name);
  // Every identity that opens. ItemNotFound when there is none; a file that
  // no longer opens is skipped and named in problems().
  SecStatus copyIdentities(std::vector<IdentityRecord>& out, bool withKeys = true);
  const std::vector<std::string>& problems() const { return problems_; }
  const std::filesystem::path& directory() const { return dir_; }

 private:
  std::filesystem::path dir_;
  SecretStore keychain_;
  std::vector<std::string> problems_;
};

}  // namespace platform
