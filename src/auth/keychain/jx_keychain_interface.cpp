/*
 * Keeps passwords as generic-password items in a secret store and client identities in an identity
 * store, both under the same directory. Password calls start from a template that supplies the
 * item's class and fixed attributes, then add the account, so writing, reading and deleting
 * address the same item. Importing an identity also reads the user principal name (UPN) from its
 * certificate and files it as a password item under a prefixed label; the certificate queries read
 * it back and deletion removes it. Store failures are logged with their status and reach the
 * caller as false, an empty result or the status code.
 */
#include "auth/keychain/jx_keychain_interface.h"

#include <map>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/utf.h"
#include "platform/pkcs12.h"
#include "runtime/log/orv_log.h"

// Has to be a macro so that __func__ and __LINE__ name the place that logs.
#define KEYCHAIN_LOG(level, ...) OrvLog("JXKeychainInterface", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

using platform::SecItem;
using platform::SecStatus;
namespace secattr = platform::secattr;

// Values of the accessibility attribute.
constexpr const char* kAccessibleWhenUnlockedThisDeviceOnly = "WhenUnlockedThisDeviceOnly";

// Built on the first call and shared afterwards; initialisation of a local static is thread-safe.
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

// Copies the bytes unchecked, so a caller that passes a secret must wipe the returned string and
// test its encoding itself, as passwordForAccount does.
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// What a failure log may say of an item: its attributes, never its value.
std::string describe(const SecItem& item) {
  std::string out;
  // The separator is added only once something has been written: two attributes give "{a=1, b=2}"
  // and none gives "{}".
  for (auto& [k, v] : item.attributes) out += (out.empty() ? "" : ", ") + k + "=" + text(v);
  return "{" + out + "}";
}

}  // namespace

std::unique_ptr<JXKeychainInterface> JXKeychainInterface::keychainInterface(const std::filesystem::path& dir) {
  return std::make_unique<JXKeychainInterface>(dir);
}

// The directory is kept as well as passed to store_, because identities() opens the identity store
// later and needs the same path.
JXKeychainInterface::JXKeychainInterface(std::filesystem::path keychainDirectory)
    : keychainDirectory_(keychainDirectory), store_(keychainDirectory) {
  SecItem password;
  password.cls = platform::SecClass::GenericPassword;
  // The marker goes into the stored item and, through the template, into each password query, so
  // other generic passwords in the same store do not match.
  password.attributes[secattr::kGeneric] = platform::secBytes(kPasswordMarker);
  password.attributes[secattr::kAccessible] = platform::secBytes(kAccessibleWhenUnlockedThisDeviceOnly);
  passwordTypePrototype_ = password;
  // The fingerprint family needs a device that can ask for the owner's
  // fingerprint; without one its template stays absent.
  if (!platform::SecretStore::ownerFingerprintAvailable())
    KEYCHAIN_LOG(6, "Cannot create Touch ID prototype.  %@", "this device has no fingerprint reader");
}

// Opens the identity store on the first certificate call and reuses it from then on. The reference
// is valid as long as this object.
platform::IdentityStore& JXKeychainInterface::identities() {
  if (!identities_) identities_.emplace(std::filesystem::path(), keychainDirectory_);
  return *identities_;
}

// The result is empty when the requested family has no template. Adding, reading and deleting all
// test for this and fail; they do not fall back to the other family.
const std::optional<SecItem>& JXKeychainInterface::passwordTemplate(bool useTouchID) const {
  return useTouchID ? passwordTouchIDTypePrototype_ : passwordTypePrototype_;
}

// Matches on all template attributes plus the account, so an item has to carry the marker and the
// accessibility value as well as the right account name.
platform::SecQuery JXKeychainInterface::passwordQuery(const SecItem& tmpl, const std::string& account) const {
  platform::SecQuery q;
  q.cls = tmpl.cls;
  q.match = tmpl.attributes;
  q.match[secattr::kAccount] = platform::secBytes(account);
  q.requiresOwnerFingerprint = tmpl.requiresOwnerFingerprint;
  return q;
}

// Updates the item if one with the same marker and account exists, otherwise adds it, so saving a
// password twice replaces the first one instead of failing as a duplicate.
bool JXKeychainInterface::writeToKeychain(const SecItem& item) {
  platform::SecQuery q;
  q.cls = item.cls;
  // Only the attributes that identify the item are matched. Accessibility is left out, so an item
  // stored with another accessibility value is still found and updated.
  for (const char* k : {secattr::kGeneric, secattr::kAccount})
    if (auto it = item.attributes.find(k); it != item.attributes.end()) q.match[k] = it->second;
  q.requiresOwnerFingerprint = item.requiresOwnerFingerprint;
  std::vector<SecItem> found;
  if (store_.copyMatching(q, found) == SecStatus::Success && !found.empty()) {
    // The lookup also hands back the old secrets, which are not needed here, so they are wiped
    // before anything else can return.
    for (auto& f : found) base::secureWipe(f.value);
    SecStatus s = store_.update(q, item.value, item.attributes);
    if (s == SecStatus::Success) return true;
    KEYCHAIN_LOG(2, "writeToKeychain1: %i, %@\n%@", int(s), errorText(int32_t(s)).c_str(), describe(item).c_str());
    return false;
  }
  // Also reached when the lookup itself failed, not just when it found nothing; the status of the
  // add then decides the result.
  SecStatus s = store_.add(item);
  if (s == SecStatus::Success) return true;
  KEYCHAIN_LOG(2, "writeToKeychain2: %i, %@\n%@", int(s), errorText(int32_t(s)).c_str(), describe(item).c_str());
  return false;
}

bool JXKeychainInterface::addPassword(const base::SecretString& password, const std::string& account,
                                      bool useTouchID) {
  // An empty password is refused rather than stored, and it does not delete an existing one; that
  // takes deletePasswordForAccount.
  if (password.empty() || account.empty()) return false;
  const auto& tmpl = passwordTemplate(useTouchID);
  if (!tmpl) return false;
  // Work on a copy, so that the account and the secret never end up in the shared template.
  SecItem item = *tmpl;
  item.attributes[secattr::kAccount] = platform::secBytes(account);
  item.value.assign(password.reveal().begin(), password.reveal().end());
  bool ok = writeToKeychain(item);
  // The result is held in ok so that the plain bytes are wiped on success and failure alike.
  base::secureWipe(item.value);
  return ok;
}

bool JXKeychainInterface::deletePasswordForAccount(const std::string& account, bool useTouchID) {
  const auto& tmpl = passwordTemplate(useTouchID);
  if (!tmpl) return false;
  // The same query as in passwordForAccount, so a delete addresses the item that a read would
  // return.
  return store_.remove(passwordQuery(*tmpl, account)) == SecStatus::Success;
}

std::optional<base::SecretString> JXKeychainInterface::passwordForAccount(const std::string& account,
                                                                          bool requiresTouchID) {
  const auto& tmpl = passwordTemplate(requiresTouchID);
  if (!tmpl) return std::nullopt;
  std::vector<SecItem> found;
  if (store_.copyMatching(passwordQuery(*tmpl, account), found) != SecStatus::Success || found.empty())
    return std::nullopt;
  // Only the first match is used. text() makes a further plain copy, so both that string and the
  // value of each match have to be wiped below.
  std::string bytes = text(found.front().value);
  base::SecretString value(bytes);
  base::secureWipe(bytes);
  for (auto& f : found) base::secureWipe(f.value);
  // Checked after the wiping, so that rejecting bytes that are not UTF-8 leaves no plain copy
  // behind.
  if (!base::isValidUtf8(value.reveal())) return std::nullopt;
  return value;
}

// 16 bytes make the 128-bit key. RAND_bytes returns 1 on success; anything else yields an empty
// vector, which the caller must test for before using the key.
std::vector<uint8_t> JXKeychainInterface::createKeyForAES128() {
  std::vector<uint8_t> key(16);
  if (RAND_bytes(key.data(), int(key.size())) != 1) return {};
  return key;
}

// Falls back to a fixed text for codes not in the table: -25300 gives "The item cannot be found.",
// while 1 gives "Unknown error."
std::string JXKeychainInterface::errorText(int32_t code) const {
  auto it = errorTable().find(code);
  return it == errorTable().end() ? "Unknown error." : it->second;
}

// ---- client identities ----

namespace {

constexpr const char* kUpnAccountPrefix = "UPN_";

std::string identityDescription(const std::string& label) { return "{class=identity, labl=" + label + "}"; }

X509* decodeCertificate(const std::vector<uint8_t>& der) {
  // d2i_X509 advances the pointer it is given, so it gets a local one. The result is null if the
  // bytes do not decode; otherwise the caller owns it and must call X509_free.
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, long(der.size()));
}

}  // namespace

// Returns the first usable UPN among the certificate's subject alternative names. The certificate
// is only borrowed, and null is accepted, so a failed decodeCertificate can be passed straight in.
std::optional<std::string> certificateUpn(X509* certificate) {
  if (!certificate) return std::nullopt;
  // Decodes a separate copy of the extension, which is released by GENERAL_NAMES_free below;
  // leaving the loop by a return would leak it.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return std::nullopt;
  std::optional<std::string> found;
  // An entry that is skipped or rejected leaves found empty, so the search goes on to the next
  // name.
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    // The type test must come first: d is a union, and otherName is valid only for GEN_OTHERNAME.
    if (name->type != GEN_OTHERNAME || OBJ_obj2nid(name->d.otherName->type_id) != NID_ms_upn) continue;
    const ASN1_TYPE* value = name->d.otherName->value;
    if (!value) continue;
    std::string text;
    if (value->type == V_ASN1_UTF8STRING || value->type == V_ASN1_PRINTABLESTRING) {
      unsigned char* utf8 = nullptr;
      // Allocates the buffer and returns its length, or a negative value on error. In that case
      // utf8 stays null, which OPENSSL_free accepts.
      int n = ASN1_STRING_to_UTF8(&utf8, value->value.asn1_string);
      if (n > 0) text.assign(reinterpret_cast<char*>(utf8), size_t(n));
      OPENSSL_free(utf8);
    } else if (value->type == V_ASN1_OCTET_STRING) {
      const ASN1_STRING* o = value->value.octet_string;
      // An octet string declares no character encoding, so its bytes are taken as they are and
      // kept only if they form valid UTF-8.
      text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(o)), size_t(ASN1_STRING_length(o)));
      if (!base::isValidUtf8(text)) text.clear();
    }
    // A NUL inside would cut the name short where it is read as text.
    if (!text.empty() && text.find('\0') == std::string::npos) found = text;
  }
  GENERAL_NAMES_free(names);
  // Decoding errors stay in the thread's OpenSSL queue, where a later call's error check could
  // take them for its own.
  ERR_clear_error();
  return found;
}

bool JXKeychainInterface::extractPrincipalNameFromCertData(const std::vector<uint8_t>& pkcs12,
                                                           std::string* principalName,
                                                           const base::SecretString& password) {
  if (!principalName) {
    KEYCHAIN_LOG(2, "ERROR: pPrincipalName must be specified.");
    return false;
  }
  // Cleared before parsing, so each later false return leaves the caller with an empty name
  // instead of an old one.
  principalName->clear();
  platform::Pkcs12Contents contents;
  std::vector<std::string> why;
  platform::SecStatus st = platform::openPkcs12(pkcs12, password.reveal(), contents, false, &why);
  if (st == platform::SecStatus::Decode) KEYCHAIN_LOG(2, "ERROR from d2i_PKCS12.");
  if (st != platform::SecStatus::Success) {
    for (auto& reason : why) KEYCHAIN_LOG(2, "ERROR: From PKCS12_parse: %s.", reason.c_str());
    return false;
  }
  // A certificate that does not decode gives null here; certificateUpn then finds no name and
  // X509_free does nothing.
  X509* cert = decodeCertificate(contents.certificateDer);
  auto upn = certificateUpn(cert);
  X509_free(cert);
  // A file that opens correctly but names no UPN also ends in false, so the result alone does not
  // mean a bad file or password.
  if (!upn) {
    KEYCHAIN_LOG(4, "ERROR: Determining buffer length.");
    return false;
  }
  *principalName = *upn;
  return true;
}

// Returns 0 on success and otherwise the store's status code, which errorText can turn into a
// message.
int32_t JXKeychainInterface::addCertificate(const std::vector<uint8_t>& pkcs12, const std::string& label,
                                            const base::SecretString& password) {
  std::string upn;
  // A false result does not stop the import, since a certificate need not have a UPN. A wrong
  // password is reported by the import's own status.
  bool haveUpn = extractPrincipalNameFromCertData(pkcs12, &upn, password);
  platform::SecStatus st = identities().importPkcs12(label, pkcs12, password.reveal());
  if (st == platform::SecStatus::AuthFailed || st == platform::SecStatus::Decode) {
    KEYCHAIN_LOG(2, "ERROR: From GetIdentityAndCertsFromP12: %d.", int(st));
    return int32_t(st);
  }
  if (st != platform::SecStatus::Success) {
    KEYCHAIN_LOG(2, "Adding identity to keychain gives error: %d, %@\n%@.", int(st), errorText(int32_t(st)).c_str(),
                 identityDescription(label).c_str());
    return int32_t(st);
  }
  // The chain's certificates are kept with the identity.
  if (haveUpn && !addPassword(base::SecretString(upn), kUpnAccountPrefix + label, false))
    KEYCHAIN_LOG(2, "ERROR: Adding UPN to keychain.");
  // A UPN that could not be saved is only logged: the identity is already stored by then, and
  // certInfo will simply report no UPN for it.
  return 0;
}

bool JXKeychainInterface::deleteCertificateForCertLabel(const std::string& label) {
  platform::SecStatus st = identities().remove(label);
  if (st != platform::SecStatus::Success)
    KEYCHAIN_LOG(2, "\nDeleting identity from keychain gives error: %d, %@\n%@", int(st),
                 errorText(int32_t(st)).c_str(), identityDescription(label).c_str());
  // Tried even if removing the identity failed, so that no UPN item stays behind. An identity
  // imported without a UPN has none to delete, so a failure here does not affect the result.
  if (!deletePasswordForAccount(kUpnAccountPrefix + label, false))
    KEYCHAIN_LOG(4, "JXKeychainInterface:deleteCertificateForCertLabel: ERROR: Deleting UPN for label: %@.",
                 label.c_str());
  return st == platform::SecStatus::Success;
}

CertificateInfo JXKeychainInterface::certInfo(const platform::IdentityRecord& record) {
  CertificateInfo info;
  info.certId = record.serialNumber;
  info.certName = record.name;
  if (!record.certificateDer.empty()) info.certUser = record.subjectSummary;
  // Found under the record's name, which therefore has to equal the label that addCertificate used
  // for the prefixed account.
  info.certUpn = getUpnFromKeychainUsingLabel(record.name);
  if (!info.certUpn)
    KEYCHAIN_LOG(5, "JXKeychainInterface:certInfoforCertLabel: ERROR: Reading UPN for label: %@.",
                 record.name.c_str());
  return info;
}

std::optional<CertificateInfo> JXKeychainInterface::certInfoforCertLabel(const std::string& label) {
  std::vector<platform::IdentityRecord> found;
  if (identities().copyIdentitiesWithLabel(label, found, false) != platform::SecStatus::Success) return std::nullopt;
  // The label must lead to exactly one identity; with any other count there is no telling which
  // one is meant, so nothing is returned.
  if (found.size() != 1) {
    KEYCHAIN_LOG(2, "\nToo many certificates\n");
    return std::nullopt;
  }
  return certInfo(found.front());
}

std::vector<CertificateInfo> JXKeychainInterface::certificateArray() {
  std::vector<platform::IdentityRecord> found;
  std::vector<CertificateInfo> out;
  // A failed lookup returns the same empty list as a store without identities; callers cannot tell
  // the two apart.
  if (identities().copyIdentities(found, false) != platform::SecStatus::Success) return out;
  for (auto& r : found) out.push_back(certInfo(r));
  return out;
}

// Finds the identity by serial number and returns its certificates in issuing order. A failed
// lookup gives nullopt, while a match count other than one gives an empty chain; in both cases
// *identity is left untouched. The identity pointer may be null if only the chain is wanted.
std::optional<std::vector<std::vector<uint8_t>>> JXKeychainInterface::certificateAndIdentity(
    platform::IdentityRecord* identity, const std::vector<uint8_t>& certId) {
  std::vector<platform::IdentityRecord> found;
  platform::SecStatus st = identities().copyIdentitiesWithSerial(certId, found, true);
  if (st != platform::SecStatus::Success) {
    KEYCHAIN_LOG(2, "\nreading certificate from keychain gives error: %d, %@\n%@", int(st),
                 errorText(int32_t(st)).c_str(), "{class=identity, slnr}");
    return std::nullopt;
  }
  std::vector<std::vector<uint8_t>> chain;
  if (found.size() != 1) {
    KEYCHAIN_LOG(2, "\nToo many certificates\n");
    return chain;
  }
  platform::IdentityRecord& record = found.front();
  // Leaf first, then each issuer found among the file's certificates.
  chain.push_back(record.certificateDer);
  // Each certificate can join the chain once. Every pass uses up another entry or ends the loop,
  // so certificates that name each other as issuer cannot make it run forever.
  std::vector<bool> used(record.chainDer.size(), false);
  X509* current = decodeCertificate(record.certificateDer);
  // Stops at a self-issued certificate, the root. If the file lists root then intermediate, the
  // first pass takes index 1 and the second index 0, giving leaf, intermediate, root.
  // X509_check_issued does not verify signatures, so this orders the certificates without
  // validating them.
  while (current && X509_check_issued(current, current) != X509_V_OK) {
    X509* next = nullptr;
    for (size_t i = 0; i < record.chainDer.size() && !next; ++i) {
      if (used[i]) continue;
      X509* candidate = decodeCertificate(record.chainDer[i]);
      if (candidate && X509_check_issued(candidate, current) == X509_V_OK) {
        used[i] = true;
        chain.push_back(record.chainDer[i]);
        // Ownership moves to next, so this candidate is not freed here; it becomes current and is
        // released in a later step.
        next = candidate;
      } else {
        X509_free(candidate);
      }
    }
    X509_free(current);
    current = next;
  }
  // Still holds the root if the loop stopped there, and is null if no issuer was found.
  X509_free(current);
  ERR_clear_error();
  // Must come after the loop, which still reads chainDer through the reference to the record.
  if (identity) *identity = std::move(record);
  return chain;
}

// A successful lookup is enough, so this can be true for a label that certInfoforCertLabel rejects
// because several identities match.
bool JXKeychainInterface::certExistsWithLabel(const std::string& label) {
  std::vector<platform::IdentityRecord> found;
  return identities().copyIdentitiesWithLabel(label, found, false) == platform::SecStatus::Success;
}

std::optional<std::string> JXKeychainInterface::getUpnFromKeychainUsingLabel(const std::string& label) {
  auto upn = passwordForAccount(kUpnAccountPrefix + label, false);
  if (!upn) return std::nullopt;
  return upn->reveal();
}

// Opens its own stores on the given directory and leaves the object's members alone.
void JXKeychainInterface::resetCredentials(const std::filesystem::path& keychainDirectory) {
  platform::SecStatus st = platform::IdentityStore({}, keychainDirectory).removeAll();
  KEYCHAIN_LOG(4, "resetCredentials: identities: %d", int(st));
  platform::SecretStore store(keychainDirectory);
  // Identity, certificate, key, then password items; internet passwords are
  // not kept apart here.
  for (platform::SecClass cls : {platform::SecClass::Identity, platform::SecClass::Certificate,
                                 platform::SecClass::Key, platform::SecClass::GenericPassword}) {
    // With only the class set and no marker or account to match, the removal is not limited to
    // items written by addPassword.
    platform::SecQuery q;
    q.cls = cls;
    q.all = true;
    // The status is logged but not acted on, so a failure in one class does not keep the remaining
    // ones from being cleared.
    st = store.remove(q);
    KEYCHAIN_LOG(4, "resetCredentials: class %d: %d", int(cls), int(st));
  }
}
