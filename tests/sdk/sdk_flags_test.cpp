// Feature flags: initial answers, a scripted flag service, the keychain
// copies across a restart, the client key, and the custom-resolution refresh.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/host_prefs.h"
#include "sdk/feature_flags.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/keychain_interface.h"
#include "sdk/zox_sdk_manager.h"
#include "support/temp_dir.h"

namespace {

// A flag service scripted by the test.
class ScriptedService : public FeatureFlagService {
 public:
  // Starts nothing; it keeps what it was given so that a test can check it, and holds on to the
  // delegate so that the test can announce an update itself.
  bool start(const std::string& key, const std::string& user, bool streaming,
             FeatureFlagServiceDelegate* d) override {
    mobileKey = key, userKey = user, this->streaming = streaming, delegate = d;
    ++starts;
    return true;
  }
  // A flag missing from the script gives the caller's fallback, so a test can script some flags
  // and leave others at their old value.
  bool boolVariation(const std::string& flag, bool fallback) override {
    auto it = values.find(flag);
    return it == values.end() ? fallback : it->second;
  }
  void updateUser(const nlohmann::json& a) override { attributes = a; }
  void flush() override { ++flushes; }
  std::map<std::string, bool> values;
  std::string mobileKey, userKey;
  // Begins as true, the opposite of what the flags are expected to ask for, so the check for false
  // proves that start was called with it.
  bool streaming = true;
  FeatureFlagServiceDelegate* delegate = nullptr;
  int starts = 0, flushes = 0;
  nlohmann::json attributes;
};

class SdkFlags : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Inside the test's own folder, so each test starts with an empty keychain and can open the
    // same one twice to play a restart.
    keychain_ = tmp.path() / "keychain";
  }
  void TearDown() override {
    // The services and settings stores are locals of the tests and are gone by now, so both global
    // pointers to them are cleared.
    FeatureFlags_setService(nullptr);
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    TempDirTest::TearDown();
  }
  std::filesystem::path keychain_;
};

TEST_F(SdkFlags, FirstStartAnswersTheInitialValues) {
  ZoxSdkFeatureFlags flags(keychain_);
  EXPECT_TRUE(flags.ZoxSdkFeatureFlag_Tarsel());
  EXPECT_TRUE(flags.ZoxSdkFeatureFlag_iPadCustomResolution());
  EXPECT_TRUE(flags.ZoxSdkFeatureFlag_EnhancedTdReceiveThreadExit());
  // No service: every evaluation answers its fallback.
  flags.initializeFeatureFlagsWithServerKey("");
  // The fallback given here is false, so the evaluation differs from the initial value of the same
  // flag, which stays true.
  EXPECT_FALSE(flags.isFeatureTurnedOn(ZoxSdkFeatureFlags::kTarsel, false));
  // A refresh without a service has nothing new to say and must not turn the initial values off.
  flags.zoxsdkReadFeatureFlags();
  EXPECT_TRUE(flags.ZoxSdkFeatureFlag_Tarsel());
}

TEST_F(SdkFlags, ARefreshIsKeptAcrossARestart) {
  ScriptedService service;
  // The custom-resolution flag is left out on purpose for the checks: it has to come through the
  // refresh with its old value.
  service.values = {{ZoxSdkFeatureFlags::kTarsel, false}, {ZoxSdkFeatureFlags::kEnhancedTdReceiveThreadExit, false}};
  // Set before the flags object is started, because the start is passed on to whatever service is
  // installed then.
  FeatureFlags_setService(&service);
  {
    ZoxSdkFeatureFlags flags(keychain_);
    flags.initializeFeatureFlagsWithServerKey("mob-1234");
    EXPECT_EQ(service.starts, 1);
    EXPECT_EQ(service.mobileKey, "mob-1234");
    EXPECT_FALSE(service.streaming);
    ASSERT_NE(service.delegate, nullptr);
    service.delegate->userDidUpdate();  // posts the update notification, which refreshes
    EXPECT_FALSE(flags.ZoxSdkFeatureFlag_Tarsel());
    EXPECT_TRUE(flags.ZoxSdkFeatureFlag_iPadCustomResolution());
    EXPECT_TRUE(flags.ZoxSdkFeatureFlag_EnhancedTdReceiveThreadExit());  // always YES
    flags.initializeFeatureFlagsWithServerKey("mob-1234");  // a second start keeps the first client
    EXPECT_EQ(service.starts, 1);
  }
  // With the service gone, a false answer below can come only from what the first object wrote to
  // the keychain.
  FeatureFlags_setService(nullptr);
  // The next start answers from the keychain copies until the next refresh.
  ZoxSdkFeatureFlags again(keychain_);
  again.initializeFeatureFlagsWithServerKey("");
  EXPECT_FALSE(again.ZoxSdkFeatureFlag_Tarsel());
  EXPECT_TRUE(again.ZoxSdkFeatureFlag_iPadCustomResolution());
  auto keys = ZoxSdkKeychainInterface::keychainInterface(keychain_);
  // A flag is stored as a single byte, 0 or 1, under its name with a fixed prefix. The second flag
  // has a copy too, although the service never answered for it.
  EXPECT_EQ(keys->keyForAccount("ZoxSdk_Feature_ios-tarsel"), std::vector<uint8_t>{0});
  EXPECT_EQ(keys->keyForAccount("ZoxSdk_Feature_ios-ipad-custom-resolution"), std::vector<uint8_t>{1});
}

TEST_F(SdkFlags, TheClientKeyIsTheHashedVendorIdentifier) {
  ScriptedService service;
  FeatureFlags_setService(&service);
  EngineSdkFeatureFlagClient client("mob", keychain_);
  std::string vendor = platform::HostPrefs::standard().string("identifierForVendor");
  // The length of an identifier in its usual text form with dashes. An empty one would make the
  // search for it below meaningless.
  ASSERT_EQ(vendor.size(), 36u);
  EXPECT_EQ(client.clientKey(), EngineSdkFeatureFlagClient::hashedVendorIdentifier());
  EXPECT_EQ(client.clientKey().size(), 64u);
  // The identifier itself must not leave the device as part of the key that the service receives.
  EXPECT_EQ(client.clientKey().find(vendor), std::string::npos);
  EXPECT_EQ(service.userKey, client.clientKey());
  EXPECT_EQ(client.user()["key"], client.clientKey());
  std::string saved;
  ASSERT_TRUE(client.retrieveClientKey(&saved));
  EXPECT_EQ(saved, client.clientKey());
  EXPECT_FALSE(client.saveClientKey(false));  // already there: not overwritten

  // A second client starts with the saved key.
  EngineSdkFeatureFlagClient second("mob", keychain_);
  // Shows that the saved key is found again under the same keychain path.
  EXPECT_EQ(second.clientKey(), saved);

  // The attributes go two ways: to the running service as they are, and into the user record below
  // its "custom" entry.
  second.updateClientWithInformation({{"device", "Tablet"}});
  EXPECT_EQ(service.attributes["device"], "Tablet");
  EXPECT_EQ(second.user()["custom"]["device"], "Tablet");
}

TEST_F(SdkFlags, EnvironmentsTakeTheirMobileKeyFromTheSettings) {
  auto prefs = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store(*prefs);
  // The flags look up their mobile key through the manager's delegate, so it has to be in place
  // before the first start.
  ZoxSdkManager::sharedInstance().setDelegate(&store);
  prefs->setString(ZoxSdkFeatureFlags::mobileKeySetting(2), "mob-prod");
  prefs->setString(ZoxSdkFeatureFlags::mobileKeySetting(0), "mob-dev");
  ScriptedService service;
  FeatureFlags_setService(&service);
  {
    ZoxSdkFeatureFlags flags(keychain_);
    flags.initializeFeatureFlagsFor(3);
    // The start runs on the flags' own queue. An empty block run with sync returns only after the
    // work queued before it, so the checks see the finished result.
    flags.queue().sync([] {});
    // Environment 3 has no key stored and gets no substitute, so the service is not started at
    // all.
    EXPECT_EQ(service.starts, 0);
    flags.initializeFeatureFlagsFor(2);
    flags.queue().sync([] {});
    EXPECT_EQ(service.mobileKey, "mob-prod");
  }
  // A new object, because one that has already started a client keeps it and would not take
  // another key.
  ZoxSdkFeatureFlags test(keychain_);
  test.initializeFeatureFlagsFor(1);  // no test key stored: the development key
  test.queue().sync([] {});
  EXPECT_EQ(service.mobileKey, "mob-dev");
}

// Counts settings refreshes by the reads of one key.
class CountingStore : public HostPrefsSettingsDelegate {
 public:
  using HostPrefsSettingsDelegate::HostPrefsSettingsDelegate;
  std::optional<Json> getSettingsObjectForKey(const std::string& key) override {
    // One refresh is taken to read this key once, so the number of reads stands for the number of
    // refreshes.
    if (key == "settings_keyboard_options") ++refreshes;
    return HostPrefsSettingsDelegate::getSettingsObjectForKey(key);
  }
  std::atomic<int> refreshes{0};
};

TEST_F(SdkFlags, ACustomResolutionChangeRefreshesTheSettingsOnce) {
  auto prefs = platform::HostPrefs::inMemory();
  CountingStore store(*prefs);
  ZoxSdkManager::sharedInstance().setDelegate(&store);
  ZoxSdkFeatureFlags& flags = ZoxSdkFeatureFlags::sharedInstance();
  EXPECT_TRUE(flags.ZoxSdkFeatureFlag_iPadCustomResolution());
  // Only the difference counts, since the first read of the flag may already have caused a
  // refresh.
  int before = store.refreshes;
  flags.setZoxSdkFeatureFlag_iPadCustomResolution(false);
  EXPECT_FALSE(flags.ZoxSdkFeatureFlag_iPadCustomResolution());
  EXPECT_EQ(store.refreshes, before + 1);
  // Reading the unchanged flag again must not refresh the settings a second time.
  EXPECT_FALSE(flags.ZoxSdkFeatureFlag_iPadCustomResolution());
  EXPECT_EQ(store.refreshes, before + 1);
}

TEST_F(SdkFlags, KeychainKeyItems) {
  auto keys = ZoxSdkKeychainInterface::keychainInterface(keychain_);
  EXPECT_FALSE(keys->addKey({1}, "account"));  // too short: nothing stored, so not kept
  EXPECT_EQ(keys->keyForAccount("account"), std::nullopt);
  // The three bytes would do as a key; it is the one-letter account that gets this refused.
  EXPECT_FALSE(keys->addKey({1, 2, 3}, "a"));  // account too short
  EXPECT_EQ(keys->keyForAccount("a"), std::nullopt);
  // Two bytes are enough, where the single byte above was not.
  EXPECT_TRUE(keys->addKey({1, 2}, "account"));
  EXPECT_TRUE(keys->addKey({3, 4, 5}, "account"));
  EXPECT_EQ(keys->keyForAccount("account"), (std::vector<uint8_t>{3, 4, 5}));
  // Opens the same storage beneath the interface to see the items as stored; keyForAccount alone
  // would not show a duplicate.
  platform::SecretStore store(keychain_);
  std::vector<platform::SecItem> items;
  platform::SecQuery all;
  // No account is set, so the query covers every key item, and a refused key that had been stored
  // after all would be counted too.
  all.cls = platform::SecClass::Key;
  all.all = true;
  ASSERT_EQ(store.copyMatching(all, items), platform::SecStatus::Success);
  ASSERT_EQ(items.size(), 1u);  // updated, not added twice
  EXPECT_EQ(items[0].attributes[platform::secattr::kApplicationTag], platform::secBytes("com.orvane.iOS.key"));
  EXPECT_TRUE(keys->deleteKeyForAccount("account"));
  EXPECT_EQ(keys->keyForAccount("account"), std::nullopt);
}

}  // namespace
