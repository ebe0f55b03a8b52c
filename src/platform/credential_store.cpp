#include "platform/credential_store.h"

#include "base/secure.h"
#include "platform/secret_store.h"

namespace platform {

namespace {

std::mutex& sharedMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<CredentialStore>& sharedSlot() {
  static std::shared_ptr<CredentialStore> store;
  return store;
}

const char* methodName(ChallengeKind k) {
  switch (k) {
    case ChallengeKind::HttpBasic: return "basic";
    case ChallengeKind::HttpDigest: return "digest";
    case ChallengeKind::HttpNtlm: return "ntlm";
    case ChallengeKind::ServerTrust: return "trust";
    case ChallengeKind::ClientCertificate: return "clientcert";
  }
  return "?";
}

// Keychain items of this store: one generic password per space and user.
constexpr const char* kItemKind = "CredentialStore";

SecQuery spaceQuery(const std::string& key) {
  SecQuery q;
  q.cls = SecClass::GenericPassword;
  q.match[secattr::kService] = secBytes(key);
  q.match[secattr::kGeneric] = secBytes(kItemKind);
  q.all = true;
  return q;
}

}  // namespace

CredentialStore::CredentialStore(std::filesystem::path keychainDir) : dir_(std::move(keychainDir)) {}

std::shared_ptr<CredentialStore> CredentialStore::shared() {
  std::lock_guard lk(sharedMu());
  auto& s = sharedSlot();
  if (!s) s = std::make_shared<CredentialStore>();
  return s;
}

void CredentialStore::setShared(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lk(sharedMu());
  sharedSlot() = std::move(store);
}

// Every part but the realm is free of spaces, so the text names one space only.
std::string CredentialStore::spaceKey(const ProtectionSpace& s) {
  return std::string("ProtectionSpace ") + methodName(s.method) + (s.proxy ? " proxy " : " ") + s.scheme + "://" +
         s.host + ":" + std::to_string(s.port) + " " + s.realm;
}

std::vector<Credential> CredentialStore::credentialsForProtectionSpace(const ProtectionSpace& space) {
  const std::string key = spaceKey(space);
  std::map<std::string, Credential> byUser;
  std::lock_guard lk(mu_);
  SecretStore keychain(dir_);
  std::vector<SecItem> items;
  if (keychain.copyMatching(spaceQuery(key), items) == SecStatus::Success) {
    for (auto& it : items) {
      auto acct = it.attributes.find(secattr::kAccount);
      if (acct == it.attributes.end()) continue;
      Credential c;
      c.user.assign(acct->second.begin(), acct->second.end());
      std::string pw(it.value.begin(), it.value.end());
      c.password = base::SecretString(pw);
      base::secureWipe(pw);
      c.persistence = CredentialPersistence::Permanent;
      byUser[c.user] = std::move(c);
    }
  }
  for (auto& it : items) base::secureWipe(it.value);
  if (auto s = session_.find(key); s != session_.end())
    for (auto& [user, password] : s->second) {
      Credential c;
      c.user = user;
      c.password = password;
      c.persistence = CredentialPersistence::ForSession;
      byUser[user] = std::move(c);
    }
  std::vector<Credential> out;
  for (auto& [user, c] : byUser) out.push_back(std::move(c));
  return out;
}

void CredentialStore::removeUser(const std::string& key, const std::string& user) {
  if (auto s = session_.find(key); s != session_.end()) {
    s->second.erase(user);
    if (s->second.empty()) session_.erase(s);
  }
  SecQuery q = spaceQuery(key);
  q.match[secattr::kAccount] = secBytes(user);
  SecretStore(dir_).remove(q);
}

bool CredentialStore::setCredential(const Credential& c, const ProtectionSpace& space) {
  if (c.persistence == CredentialPersistence::None) return true;
  const std::string key = spaceKey(space);
  std::lock_guard lk(mu_);
  removeUser(key, c.user);
  if (c.persistence == CredentialPersistence::ForSession) {
    session_[key][c.user] = c.password;
    return true;
  }
  SecItem item;
  item.cls = SecClass::GenericPassword;
  item.attributes[secattr::kService] = secBytes(key);
  item.attributes[secattr::kAccount] = secBytes(c.user);
  item.attributes[secattr::kGeneric] = secBytes(kItemKind);
  const std::string& pw = c.password.reveal();
  item.value.assign(pw.begin(), pw.end());
  bool ok = SecretStore(dir_).add(item) == SecStatus::Success;
  base::secureWipe(item.value);
  return ok;
}

void CredentialStore::removeCredential(const Credential& c, const ProtectionSpace& space) {
  std::lock_guard lk(mu_);
  removeUser(spaceKey(space), c.user);
}

}  // namespace platform
