#include <gtest/gtest.h>

#include <set>

#include "auth/keychain/jx_keychain_interface.h"
#include "platform/secret_store.h"
#include "support/temp_dir.h"

namespace {

using base::SecretString;

class JXKeychain : public testsupport::TempDirTest {
 protected:
  static std::vector<platform::SecItem> passwordItems() {
    platform::SecretStore store;
    std::vector<platform::SecItem> out;
    platform::SecQuery all;
    all.all = true;
    store.copyMatching(all, out);
    return out;
  }
};

TEST_F(JXKeychain, PasswordsByAccount) {
  auto kc = JXKeychainInterface::keychainInterface();
  EXPECT_TRUE(kc->addPassword(SecretString("p\xc3\xa4ss"), "acct-1", false));
  EXPECT_TRUE(kc->addPassword(SecretString("other"), "acct-2", false));
  // Another instance sees the same keychain.
  EXPECT_EQ(JXKeychainInterface::keychainInterface()->passwordForAccount("acct-1", false)->reveal(), "p\xc3\xa4ss");
  // A second write replaces the value in place.
  EXPECT_TRUE(kc->addPassword(SecretString("new"), "acct-1", false));
  EXPECT_EQ(kc->passwordForAccount("acct-1", false)->reveal(), "new");
  auto items = passwordItems();
  ASSERT_EQ(items.size(), 2u);
  for (auto& it : items) {
    EXPECT_EQ(it.attributes.at(platform::secattr::kGeneric), platform::secBytes("com.orvane.iOS.password"));
    EXPECT_FALSE(it.attributes.count(platform::secattr::kService));
  }
  EXPECT_TRUE(kc->deletePasswordForAccount("acct-1", false));
  EXPECT_FALSE(kc->deletePasswordForAccount("acct-1", false));  // nothing left to remove
  EXPECT_FALSE(kc->passwordForAccount("acct-1", false));
  EXPECT_EQ(kc->passwordForAccount("acct-2", false)->reveal(), "other");
}

TEST_F(JXKeychain, EmptyPasswordOrAccountWritesNothing) {
  auto kc = JXKeychainInterface::keychainInterface();
  EXPECT_FALSE(kc->addPassword(SecretString(""), "acct", false));
  EXPECT_FALSE(kc->addPassword(SecretString("pw"), "", false));
  EXPECT_TRUE(passwordItems().empty());
}

TEST_F(JXKeychain, FingerprintFamilyIsNotAvailable) {
  auto kc = JXKeychainInterface::keychainInterface();
  EXPECT_FALSE(kc->addPassword(SecretString("pw"), "acct", true));
  EXPECT_FALSE(kc->passwordForAccount("acct", true));
  EXPECT_FALSE(kc->deletePasswordForAccount("acct", true));
  EXPECT_TRUE(passwordItems().empty());
  // A plain item is not read through the fingerprint family.
  ASSERT_TRUE(kc->addPassword(SecretString("pw"), "acct", false));
  EXPECT_FALSE(kc->passwordForAccount("acct", true));
  EXPECT_FALSE(kc->deletePasswordForAccount("acct", true));
  EXPECT_TRUE(kc->passwordForAccount("acct", false));
}

TEST_F(JXKeychain, ValueThatIsNotUtf8ReadsAsNone) {
  platform::SecretStore store;
  platform::SecItem item;
  item.attributes[platform::secattr::kGeneric] = platform::secBytes("com.orvane.iOS.password");
  item.attributes[platform::secattr::kAccessible] = platform::secBytes("WhenUnlockedThisDeviceOnly");
  item.attributes[platform::secattr::kAccount] = platform::secBytes("acct");
  item.value = {0xff, 0xfe, 0x41};
  ASSERT_EQ(store.add(item), platform::SecStatus::Success);
  EXPECT_FALSE(JXKeychainInterface::keychainInterface()->passwordForAccount("acct", false));
}

TEST_F(JXKeychain, RandomKeysAndErrorTexts) {
  auto kc = JXKeychainInterface::keychainInterface();
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 100; ++i) {
    auto k = kc->createKeyForAES128();
    ASSERT_EQ(k.size(), 16u);
    EXPECT_TRUE(seen.insert(k).second);
  }
  EXPECT_TRUE(passwordItems().empty());  // nothing stored
  EXPECT_EQ(kc->errorText(-25300), "The item cannot be found.");
  EXPECT_EQ(kc->errorText(0), "No error.");
  EXPECT_FALSE(kc->errorText(-25291).empty());
  EXPECT_EQ(kc->errorText(12345), "Unknown error.");
}

}  // namespace
