#pragma once
// The keychain: generic-password, key, identity and certificate items with
// attributes, matched by the attributes a query names. All items live in one
// file under HostPaths::library(), each record sealed with AES-256-GCM. The
// key lives in the session's Secret Service when one runs (a key file of
// before moves there; "items.key-location" then says so, and without the
// service the keychain is not available rather than re-keyed), otherwise in
// a separate file; the files are 0600. A damaged record is reported and kept
// as it is; the other records stay readable. The stores of one directory in
// a process share the key and the items last read: the file is read again
// only when it is no longer the one last read or written.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class SecClass { GenericPassword, Key, Identity, Certificate };

// Result codes of keychain calls (the values callers print beside a text).
enum class SecStatus : int32_t {
  Success = 0,
  Param = -50,
  NotAvailable = -25291,
  AuthFailed = -25293,
  DuplicateItem = -25299,
  ItemNotFound = -25300,
  InteractionNotAllowed = -25308,
  Decode = -26275,
  IoError = -36,
};

// Attribute names.
namespace secattr {
inline constexpr const char* kAccount = "acct";
inline constexpr const char* kService = "svce";
inline constexpr const char* kGeneric = "gena";
inline constexpr const char* kLabel = "labl";
inline constexpr const char* kApplicationTag = "atag";
inline constexpr const char* kApplicationLabel = "klbl";
inline constexpr const char* kSerialNumber = "slnr";  // identities/certificates: filled from the certificate
inline constexpr const char* kSubjectSummary = "subj";
inline constexpr const char* kAccessible = "pdmn";
}  // namespace secattr

using SecAttributes = std::map<std::string, std::vector<uint8_t>>;

inline std::vector<uint8_t> secBytes(const std::string& s) { return {s.begin(), s.end()}; }

struct SecItem {
  SecClass cls = SecClass::GenericPassword;
  SecAttributes attributes;
  // Password bytes, key bytes; identity: certificate PEM then private key PEM;
  // certificate: its PEM.
  std::vector<uint8_t> value;
  bool requiresOwnerFingerprint = false;
};

struct SecQuery {
  SecClass cls = SecClass::GenericPassword;
  SecAttributes match;   // every named attribute must be equal
  bool all = false;      // match limit all (else one)
  bool requiresOwnerFingerprint = false;
};

class SecretStore {
  struct Shared;

 public:
  // Opens (or creates) the store in dir; default HostPaths::library()/Keychain.
  explicit SecretStore(std::filesystem::path dir = {});
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  SecStatus add(const SecItem& item);
  SecStatus update(const SecQuery& query, const std::optional<std::vector<uint8_t>>& newValue,
                   const SecAttributes& newAttributes = {});
  SecStatus remove(const SecQuery& query);
  SecStatus copyMatching(const SecQuery& query, std::vector<SecItem>& out);
  // Removes every item (an application reset); damaged records go too.
  SecStatus removeAll();

  // Whether the device can ask for the owner's fingerprint: never here.
  static bool ownerFingerprintAvailable() { return false; }

  // What went wrong when the file was read (damaged records), empty if nothing.
  const std::vector<std::string>& problems() const { return problems_; }
  const std::filesystem::path& file() const { return file_; }

  // While one lives, the changes made to the keychain of its directory (in
  // this process, on any thread) are kept in memory and written once, when
  // the last one ends: a list of stores decoded at start-up applies its
  // password rule to every store against one reading of the file.
  class DeferredSaves {
   public:
    explicit DeferredSaves(const std::filesystem::path& dir = {});
    ~DeferredSaves();
    DeferredSaves(const DeferredSaves&) = delete;
    DeferredSaves& operator=(const DeferredSaves&) = delete;
    // Ends this one early; what the write answered (Success when nothing
    // changed, or when another one still defers).
    SecStatus finish();

   private:
    Shared* shared_ = nullptr;
    std::filesystem::path dir_;
    bool ofDataRoot_ = false;  // the data root's keychain, not one given
  };

 private:
  friend class DeferredSaves;
  SecStatus load();
  SecStatus loadKey();
  SecStatus loadKeyFromFile();
  SecStatus readItems();
  // Deferred while a DeferredSaves lives.
  SecStatus save();
  SecStatus writeItems();
  bool matches(const SecItem& item, const SecQuery& q) const;

  std::filesystem::path dir_, file_, keyFile_, keyLocationFile_;
  // What every store of the directory in this process shares (its lock, its
  // key and the items last read or written): a call reads the file again
  // only when it is not the one last seen.
  Shared& shared_;
  std::vector<uint8_t>& key_;
  std::vector<SecItem>& items_;
  std::vector<std::vector<uint8_t>>& damaged_;  // sealed records we could not open, kept verbatim
  std::vector<std::string> problems_;
  bool keyChecked_ = false;  // this store has looked where its key lives now
  std::mutex& mu_;
};

}  // namespace platform
