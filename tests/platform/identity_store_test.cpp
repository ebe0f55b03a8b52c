// Keychain identities as PKCS#12 files: import checks the password and seals
// the identity anew (neither the user's password nor a password beside the
// file is kept), and every identity that opens comes back with its label,
// certificate, key and chain.

#include "platform/identity_store.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

class IdentityStoreTest : public testsupport::TempDirTest {
 protected:
  std::vector<uint8_t> makePkcs12(const std::string& password) {
    testsupport::PkiBuilder pki(tmp / "pki");
    EXPECT_EQ(pki.issue({"ca", "/CN=Identity CA", "", "rsa-a", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n"}), "");
    EXPECT_EQ(pki.issue({"me", "/CN=Me", "ca", "rsa-b",
                         "keyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n"}), "");
    auto out = tmp / "me.p12";
    std::string log;
    EXPECT_EQ(testsupport::runCommand("openssl pkcs12 -export -in '" + pki.cert("me").string() + "' -inkey '" +
                                          pki.key("me").string() + "' -certfile '" + pki.cert("ca").string() +
                                          "' -passout pass:" + password + " -out '" + out.string() + "'",
                                      &log),
              0)
        << log;
    return *platform::readFile(out);
  }
};

TEST_F(IdentityStoreTest, ImportListAndRemove) {
  const std::string password = "s3cret-import";
  auto p12 = makePkcs12(password);
  platform::IdentityStore store;
  std::vector<platform::IdentityRecord> out;
  EXPECT_EQ(store.copyIdentities(out), platform::SecStatus::ItemNotFound);
  struct Case {
    const char* name;
    std::string password;
    platform::SecStatus status;
  } cases[] = {{"", password, platform::SecStatus::Param},
               {"me", "wrong", platform::SecStatus::AuthFailed},
               {"me", password, platform::SecStatus::Success},
               // The same certificate again, under a label that is no file name.
               {"../escape", password, platform::SecStatus::DuplicateItem}};
  for (const auto& k : cases) EXPECT_EQ(store.importPkcs12(k.name, p12, k.password), k.status) << k.name;
  EXPECT_FALSE(std::filesystem::exists(tmp / "escape.p12"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.directory()), {}), 1);
  // The file holds no clear password; the keychain keeps it.
  for (const auto& e : std::filesystem::directory_iterator(store.directory())) {
    auto bytes = platform::readFile(e.path());
    std::string text(bytes->begin(), bytes->end());
    EXPECT_EQ(text.find(password), std::string::npos);
  }
  ASSERT_EQ(store.copyIdentities(out), platform::SecStatus::Success);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "me");
  EXPECT_FALSE(out[0].certificateDer.empty());
  EXPECT_FALSE(out[0].privateKeyDer.empty());
  EXPECT_EQ(out[0].chainDer.size(), 1u);
  EXPECT_EQ(out[0].subjectSummary, "Me");
  std::vector<platform::IdentityRecord> bySerial, byLabel;
  ASSERT_EQ(store.copyIdentitiesWithSerial(out[0].serialNumber, bySerial), platform::SecStatus::Success);
  EXPECT_EQ(bySerial[0].certificateDer, out[0].certificateDer);
  EXPECT_EQ(store.copyIdentitiesWithLabel("me", byLabel), platform::SecStatus::Success);
  EXPECT_EQ(store.copyIdentitiesWithLabel("other", byLabel), platform::SecStatus::ItemNotFound);
  ASSERT_EQ(store.copyIdentities(out, false), platform::SecStatus::Success);
  EXPECT_TRUE(out[0].privateKeyDer.empty());
  // A damaged file is skipped and named.
  platform::writeFileAtomically(store.directory() / "broken.p12", std::string("not pkcs12"));
  ASSERT_EQ(store.copyIdentities(out), platform::SecStatus::Success);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(store.problems().size(), 1u);
  EXPECT_EQ(store.remove("me"), platform::SecStatus::Success);
  EXPECT_EQ(store.remove("me"), platform::SecStatus::ItemNotFound);
}

}  // namespace
