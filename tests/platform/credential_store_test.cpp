/*
 * Checks how credentials are stored, replaced, removed and found again by protection space, and
 * which of them outlive the store object. Session credentials end with their store, while
 * permanent ones go to a keychain file that a later store reads. The tests compare plain
 * "user:password" lists, and the last one also searches the keychain file for text that must not
 * be readable in it.
 */
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include "platform/host_paths.h"
#include "support/temp_dir.h"

namespace {

using namespace platform;

Credential cred(const std::string& user, const std::string& password, CredentialPersistence p) {
  Credential c;
  c.user = user;
  c.password = base::SecretString(password);
  c.persistence = p;
  return c;
}

// Keeps the order in which the store returns the credentials, so the comparisons check that order
// too.
std::vector<std::string> users(const std::vector<Credential>& cs) {
  std::vector<std::string> out;
  for (auto& c : cs) out.push_back(c.user + ":" + c.password.reveal());
  return out;
}

// The reference space. Each entry in the list of other spaces below differs from it in one field.
const ProtectionSpace kSpace{"https", "intranet.example", 443, "Staff Area", ChallengeKind::HttpBasic, false};

class CredentialStoreTest : public testsupport::TempDirTest {};

TEST_F(CredentialStoreTest, CredentialsArePerProtectionSpaceAndUser) {
  CredentialStore store;
  ASSERT_TRUE(store.setCredential(cred("alice", "pw-a", CredentialPersistence::Permanent), kSpace));
  ASSERT_TRUE(store.setCredential(cred("bob", "pw-b", CredentialPersistence::ForSession), kSpace));
  // Storing with no persistence still reports success; the next check shows that carol is not in
  // the list.
  EXPECT_TRUE(store.setCredential(cred("carol", "pw-c", CredentialPersistence::None), kSpace));  // kept nowhere
  EXPECT_EQ(users(store.credentialsForProtectionSpace(kSpace)), (std::vector<std::string>{"alice:pw-a", "bob:pw-b"}));

  // Each part of the space tells spaces apart.
  struct Case {
    const char* what;
    ProtectionSpace space;
  } others[] = {
      {"scheme", {"http", "intranet.example", 443, "Staff Area", ChallengeKind::HttpBasic, false}},
      {"host", {"https", "extranet.example", 443, "Staff Area", ChallengeKind::HttpBasic, false}},
      {"port", {"https", "intranet.example", 8443, "Staff Area", ChallengeKind::HttpBasic, false}},
      {"realm", {"https", "intranet.example", 443, "Staff area", ChallengeKind::HttpBasic, false}},
      {"realm with spaces", {"https", "intranet.example", 443, "Staff Area 2", ChallengeKind::HttpBasic, false}},
      {"method", {"https", "intranet.example", 443, "Staff Area", ChallengeKind::HttpDigest, false}},
      {"proxy", {"https", "intranet.example", 443, "Staff Area", ChallengeKind::HttpBasic, true}},
  };
  for (auto& c : others) EXPECT_TRUE(store.credentialsForProtectionSpace(c.space).empty()) << c.what;

  // A user's new credential replaces the old one, whichever way it was kept.
  ASSERT_TRUE(store.setCredential(cred("bob", "pw-b2", CredentialPersistence::Permanent), kSpace));
  // The two users swap places: bob goes from session to permanent, alice the other way. An old
  // copy left where it was would show up as a second entry or an outdated password.
  ASSERT_TRUE(store.setCredential(cred("alice", "pw-a2", CredentialPersistence::ForSession), kSpace));
  auto now = store.credentialsForProtectionSpace(kSpace);
  EXPECT_EQ(users(now), (std::vector<std::string>{"alice:pw-a2", "bob:pw-b2"}));
  EXPECT_EQ(now[0].persistence, CredentialPersistence::ForSession);
  EXPECT_EQ(now[1].persistence, CredentialPersistence::Permanent);

  // One of these is now a session credential and the other a permanent one, so removal is checked
  // for both kinds.
  store.removeCredential(now[0], kSpace);
  store.removeCredential(now[1], kSpace);
  EXPECT_TRUE(store.credentialsForProtectionSpace(kSpace).empty());
  store.removeCredential(now[0], kSpace);  // removing what is not there is harmless
}

TEST_F(CredentialStoreTest, PermanentCredentialsSurviveAReopenSealed) {
  {
    // The inner block destroys this store, so what the next one returns must come from the
    // keychain.
    CredentialStore store;
    ASSERT_TRUE(store.setCredential(cred("alice", "Sup3r-Secret-Pw", CredentialPersistence::Permanent), kSpace));
    ASSERT_TRUE(store.setCredential(cred("bob", "session-only-pw", CredentialPersistence::ForSession), kSpace));
  }
  CredentialStore reopened;
  auto kept = reopened.credentialsForProtectionSpace(kSpace);
  EXPECT_EQ(users(kept), (std::vector<std::string>{"alice:Sup3r-Secret-Pw"}));

  // The keychain file holds neither the password nor the space in clear.
  std::string file = testsupport::TempDir::read(HostPaths::library() / "Keychain" / "items.keychain");
  // An empty string would pass the three searches below without proving anything.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.find("Sup3r-Secret-Pw"), std::string::npos);
  EXPECT_EQ(file.find("intranet.example"), std::string::npos);
  EXPECT_EQ(file.find("session-only-pw"), std::string::npos);

  // The shared store is one until replaced; a fresh one reads the same keychain.
  auto shared = CredentialStore::shared();
  EXPECT_EQ(shared, CredentialStore::shared());
  // Drops the current shared store, so the next call to shared() makes another. It finds alice's
  // password although nothing was stored through it.
  CredentialStore::setShared(nullptr);
  EXPECT_NE(shared, CredentialStore::shared());
  EXPECT_EQ(users(CredentialStore::shared()->credentialsForProtectionSpace(kSpace)),
            (std::vector<std::string>{"alice:Sup3r-Secret-Pw"}));
}

}  // namespace
