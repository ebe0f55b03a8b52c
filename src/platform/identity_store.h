#pragma once
// Client identities of the keychain: each one a PKCS#12 file in one folder
// under HostPaths::library(), named by the SHA-256 of its certificate and
// sealed anew at import under a random password that only the keychain
// (SecretStore) keeps, beside the identity's label and certificate serial.
// The user's file and password are not kept. Labels are the user's names and
// may repeat; a certificate is stored once.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace platform {

struct IdentityRecord {
  std::string name;  // the label
  std::vector<uint8_t> serialNumber;  // the certificate's, as the keychain keeps it
  std::string subjectSummary;         // the certificate subject's common name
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

  // Opens the file with the password (RC2/3DES files too) and keeps the
  // identity under the label. Param for an empty label; Decode for data that
  // is no PKCS#12 with a key and its certificate; AuthFailed for a wrong
  // password; DuplicateItem when the certificate is stored already. Nothing
  // is written unless the answer is Success.
  SecStatus importPkcs12(const std::string& label, const std::vector<uint8_t>& pkcs12, const std::string& password);
  // Removes every identity with the label; ItemNotFound when there is none.
  SecStatus remove(const std::string& label);
  SecStatus removeAll();
  // Every identity that opens, in the keychain's order. ItemNotFound when
  // there is none; one that no longer opens is skipped and named in problems().
  SecStatus copyIdentities(std::vector<IdentityRecord>& out, bool withKeys = true);
  SecStatus copyIdentitiesWithLabel(const std::string& label, std::vector<IdentityRecord>& out, bool withKeys = true);
  SecStatus copyIdentitiesWithSerial(const std::vector<uint8_t>& serial, std::vector<IdentityRecord>& out,
                                     bool withKeys = true);
  const std::vector<std::string>& problems() const { return problems_; }
  const std::filesystem::path& directory() const { return dir_; }

 private:
  SecStatus copyMatching(SecAttributes match, std::vector<IdentityRecord>& out, bool withKeys, bool orphans);

  std::filesystem::path dir_;
  SecretStore keychain_;
  std::vector<std::string> problems_;
};

}  // namespace platform
