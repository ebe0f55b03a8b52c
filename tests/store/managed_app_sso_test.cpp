// The managed apps' single-sign-on data (a golden fixture store), the key
// exchange's codes and state moves, and the store refresh's codes.
#include <gtest/gtest.h>

#include <fstream>

#include "support/source_dir.h"
#include "sso_fixture.h"

namespace {

using namespace storetest;
using platform::ArchiveDate;

class ManagedAppSSO : public SingleSignOnTest {
 protected:
  void SetUp() override {
    SingleSignOnTest::SetUp();
    auto& l = storeLinks();
    l.checkForDeviceState = [this](Store&) {
      ++deviceChecks;
      return true;
    };
    l.storeLogin = [this](Store& s) {
      ++logons;
      s.setLoggedIn(logonAnswer);
      return logonAnswer;
    };
    l.showOverlay = [this](const std::string& key) { overlays.push_back("show " + key); };
    l.endOverlay = [this] { overlays.push_back("end"); };
  }

  // A record of the store with the given fields.
  std::shared_ptr<MobileAppResource> record(const std::string& storeID, std::optional<std::string> id,
                                            std::optional<std::string> name, int32_t state = 0) {
    auto r = std::make_shared<MobileAppResource>();
    r->storeID = storeID;
    r->appID = std::move(id);
    r->appName = std::move(name);
    r->mobileAppState = state;
    return r;
  }
  static std::vector<int32_t> statesOf(const std::vector<std::shared_ptr<MobileAppResource>>& updates,
                                       const std::string& id) {
    std::vector<int32_t> out;
    for (auto& u : updates)
      if (u->appID == id) out.push_back(u->mobileAppState);
    return out;
  }

  struct Delegate : ManagedAppRequestDelegate {
    std::vector<std::string> calls;
    void showOverlay(const std::string& key) override { calls.push_back("show " + key); }
    void endOverlay() override { calls.push_back("end"); }
  };

  int deviceChecks = 0, logons = 0;
  bool logonAnswer = true;
  std::vector<std::string> overlays;
};

TEST_F(ManagedAppSSO, DataOfAFixtureStoreEqualsTheGolden) {
  const std::string uuid = "0123456789abcdef0123456789abcdef";
  auto s = listScripted("Golden Store", uuid);
  s->pasteboardKey = "fedcba9876543210fedcba9876543210";
  s->inside = true;
  s->lastHvcRefresh = ArchiveDate{700000000.5};
  s->deviceState = "Unlocked";
  s->deviceRegistrationURL = "https://reg.example/devices";
  s->defaultGateway = "https://gw.example";
  s->deviceId = "device-1";
  s->lastOfflineChallengeTimestamp = ArchiveDate{699999000};
  s->baseURLKQEE = "https://gw.example/base";
  s->cookiesForKQEEURL = "NSC_AAAC=xyz";
  s->configDataFromKQEE = std::vector<uint8_t>{'c', 'f', 'g'};
  s->kqCookierefreshTimestamp = ArchiveDate{699999500};

  auto& m = manager();
  const std::string withGroup = policies({{"AppGroupId", "group.a"}, {"ExplicitLogonRequired", "false"}});
  auto full = record(uuid, "app.full", "Full");
  full->resourceID = "res-full";
  full->packageID = "pkg-1";
  full->timestamp = "2026-01-02";
  full->policies = withGroup;
  full->policiesTimestamp = ArchiveDate{700000100};
  full->staTicket = "ST-1";
  auto gone = record(uuid, "app.gone", "Gone", MOBILE_APP_STATE_UNSUBSCRIBED);
  gone->resourceID = "res-gone";
  auto twin1 = record(uuid, "twin.1", "Twin");
  twin1->resourceID = "res-t1";
  twin1->policies = withGroup;
  auto noRes = record(uuid, "app.nores", "NoRes");
  noRes->packageID = "pkg-nores";
  noRes->policies = withGroup;
  auto noPol = record(uuid, "app.nopol", "NoPolicies");
  noPol->resourceID = "res-np";
  noPol->timestamp = "t-np";
  noPol->staTicket = "ST-np";
  auto noGroup = record(uuid, std::nullopt, "NoGroup");
  noGroup->resourceID = "res-ng";
  noGroup->policies = policies({{"Other", "1"}});
  auto defaults = record(uuid, "app.def", "Defaults", MOBILE_APP_STATE_AVAILABLE);
  defaults->resourceID = "res-def";
  defaults->policies = withGroup;
  auto twin2 = record(uuid, "twin.2", "Twin");
  twin2->resourceID = "res-t2";
  twin2->packageID = "pkg-t2";
  auto other = record("another-store", "app.other", "Other");
  auto otherCase = record("0123456789ABCDEF0123456789ABCDEF", "app.case", "Case");
  auto noName = record(uuid, "app.noname", std::nullopt);
  for (auto& r : {full, gone, twin1, noRes, noPol, noGroup, defaults, twin2, other, otherCase, noName})
    m.addMobileAppResource(r, false);

  std::ifstream in(testsupport::sourcePath("tests/store/data/sso_golden.json"));
  ASSERT_TRUE(in);
  auto golden = SSODictionary::parse(in);

  auto built = m.getMobileAppEnumForStore(uuid, true, false);
  EXPECT_EQ(built.dump(2), golden.dump(2));
  EXPECT_EQ(s->insideAsked, 1);
  EXPECT_EQ(overlays, (std::vector<std::string>{"show StoreItemPleaseWait", "end"}));

  // The write selects the store's id and key, then saves the same data;
  // over IPC without the overlay.
  overlays.clear();
  EXPECT_TRUE(m.updateSSOsharedData(s.get(), true, true));
  EXPECT_EQ(selected, (std::vector<std::string>{"id " + uuid, "key fedcba9876543210fedcba9876543210"}));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].dump(2), golden.dump(2));
  EXPECT_TRUE(overlays.empty());
  saveAnswer = false;
  EXPECT_FALSE(m.updateSSOsharedData(s.get(), true, true));
  EXPECT_FALSE(m.updateSSOsharedData(nullptr, true, true));
}

TEST_F(ManagedAppSSO, AbsentStoreValuesAreLeftOut) {
  // No device id, registration address, gateway or gateway data; logged
  // off, so the location is not asked and the time stamp is now.
  auto s = listScripted("Bare");
  s->inside = true;
  s->deviceState.reset();
  s->name = "Bare";
  auto d = manager().getMobileAppEnumForStore(s->storeUUID, false, true);
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"DataVersion", "StoreID", "StoreName", "Applications", "LogonFlag",
                                             "TimeStamp", "InternalNetwork", "DeviceState"}));
  EXPECT_EQ(d["LogonFlag"], "0");
  EXPECT_EQ(d["InternalNetwork"], "0");
  EXPECT_EQ(d["DeviceState"], "");
  EXPECT_EQ(d["TimeStamp"].get<double>(), ArchiveDate::now().secondsSinceReference);
  EXPECT_EQ(s->insideAsked, 0);
  EXPECT_TRUE(overlays.empty());  // an IPC request shows nothing

  // Empty bases give no address either; a failing probe is outside.
  s->deviceRegistrationURL = "";
  s->defaultGateway = "";
  s->inside = false;
  s->insideError = base::Error("NSURLErrorDomain", -1001, "timed out");
  d = manager().getMobileAppEnumForStore(s->storeUUID, true, true);
  EXPECT_FALSE(d.contains("HVCDeviceCheckURL"));
  EXPECT_FALSE(d.contains("KQDeviceCheckURL"));
  EXPECT_EQ(d["InternalNetwork"], "0");
  EXPECT_EQ(manager().getMobileAppEnumForStore("not-listed", true, true), SSODictionary::object());
}

TEST_F(ManagedAppSSO, KeyExchangeCodes) {
  auto& m = manager();
  Delegate delegate;
  // 7: no stores; the outputs stay as they were.
  std::optional<std::string> key = "before", store = "before";
  m.addMobileAppResource(record("nowhere", "app.x", "X", MOBILE_APP_STATE_UPDATE_INSTALLING), false);
  EXPECT_EQ(m.ProcessKey(key, store, "app.x", true, nullptr), StoreManager::kKeyExchangeNoStores);
  EXPECT_EQ(key, "before");
  EXPECT_EQ(store, "before");
  EXPECT_EQ(m.stateForMobileAppID("app.x"), MOBILE_APP_STATE_INSTALLED);  // asking for a key means installed

  // 6: stores, none offering the app; the outputs are cleared and the first
  // exchange is still marked.
  auto first = listScripted("First");
  auto second = listScripted("Second");
  EXPECT_EQ(m.ProcessKey(key, store, "app.x", true, nullptr), StoreManager::kKeyExchangeNoStoreForApp);
  EXPECT_EQ(key, std::nullopt);
  EXPECT_EQ(store, std::nullopt);
  EXPECT_TRUE(m.mobileAppCopyForAppID("app.x")->initialKeyExCompleted);

  // 0 over IPC for a logged-off store, without a logon: the key of the
  // store that offers this app, not of the active one.
  m.addMobileAppResource(record(second->storeUUID, "app.b", "B"), false);
  m.setActiveStore(first);
  EXPECT_EQ(m.ProcessKey(key, store, "app.b", true, nullptr), StoreManager::kKeyExchangeSuccess);
  EXPECT_EQ(store, second->storeUUID);
  EXPECT_EQ(key, second->pasteboardKey);
  EXPECT_EQ(logons, 0);

  // 1 for a URL-scheme request without a delegate: no logon is tried.
  EXPECT_EQ(m.ProcessKey(key, store, "app.b", false, nullptr), StoreManager::kKeyExchangeLogonFailed);
  EXPECT_EQ(logons, 0);
  EXPECT_EQ(savedFor(second->storeUUID).value()["LogonFlag"], "0");

  // 1 when the delegate's logon fails; its overlay is shown and ended.
  logonAnswer = false;
  EXPECT_EQ(m.ProcessKey(key, store, "app.b", false, &delegate), StoreManager::kKeyExchangeLogonFailed);
  EXPECT_EQ(logons, 1);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"show LoginLabel", "end"}));
  EXPECT_EQ(store, second->storeUUID);  // the failed logon still names the store

  // 0 once logged on; the data says so.
  logonAnswer = true;
  EXPECT_EQ(m.ProcessKey(key, store, "app.b", false, &delegate), StoreManager::kKeyExchangeSuccess);
  EXPECT_EQ(logons, 2);
  EXPECT_TRUE(second->isLoggedIn());
  EXPECT_EQ(savedFor(second->storeUUID).value()["LogonFlag"], "1");
}

TEST_F(ManagedAppSSO, KeyExchangeMovesAnUpdatedAppToAvailable) {
  auto& m = manager();
  auto s = listScripted("Offering");
  m.addMobileAppResource(record(s->storeUUID, "app.u", "U", MOBILE_APP_STATE_UPDATE_INSTALLING), false);
  std::optional<std::string> key, store;
  EXPECT_EQ(m.ProcessKey(key, store, "app.u", true, nullptr), StoreManager::kKeyExchangeSuccess);
  EXPECT_EQ(statesOf(notified, "app.u"), (std::vector<int32_t>{MOBILE_APP_STATE_INSTALLED, MOBILE_APP_STATE_AVAILABLE}));
  auto stored = m.mobileAppCopyForAppID("app.u");
  EXPECT_EQ(stored->mobileAppState, MOBILE_APP_STATE_AVAILABLE);
  EXPECT_TRUE(stored->initialKeyExCompleted);
  // And in the file.
  bool found = false;
  for (auto& r : fileRecords())
    if (r->appID == "app.u") {
      found = true;
      EXPECT_TRUE(r->initialKeyExCompleted);
      EXPECT_EQ(r->mobileAppState, MOBILE_APP_STATE_AVAILABLE);
    }
  EXPECT_TRUE(found);

  // A failed exchange leaves an installed app installed.
  m.updateMobileForAppID("app.u", MOBILE_APP_STATE_INSTALLED, 0, false);
  EXPECT_EQ(m.ProcessKey(key, store, "app.u", false, nullptr), StoreManager::kKeyExchangeLogonFailed);
  EXPECT_EQ(m.stateForMobileAppID("app.u"), MOBILE_APP_STATE_INSTALLED);
}

TEST_F(ManagedAppSSO, ExplicitLogonPolicyLogsOffAndOnAgain) {
  auto& m = manager();
  auto s = listScripted("Explicit");
  auto r = record(s->storeUUID, "app.e", "E");
  r->policies = policies({{"ExplicitLogonRequired", "true"}});
  m.addMobileAppResource(r, false);
  s->setLoggedIn(true);

  Delegate delegate;
  std::optional<std::string> key, store;
  EXPECT_EQ(m.ProcessKey(key, store, "app.e", false, &delegate), StoreManager::kKeyExchangeSuccess);
  EXPECT_EQ(logons, 1);  // logged off, then on
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"show LoginLabel", "end"}));
  EXPECT_TRUE(s->isLoggedIn());

  // Without a delegate the logoff stands and the answer is 1.
  EXPECT_EQ(m.ProcessKey(key, store, "app.e", false, nullptr), StoreManager::kKeyExchangeLogonFailed);
  EXPECT_EQ(logons, 1);
  EXPECT_FALSE(s->isLoggedIn());
  // Over IPC the policy is not the exchange's to apply.
  s->setLoggedIn(true);
  EXPECT_EQ(m.ProcessKey(key, store, "app.e", true, nullptr), StoreManager::kKeyExchangeSuccess);
  EXPECT_TRUE(s->isLoggedIn());
}

TEST_F(ManagedAppSSO, RefreshCodes) {
  auto& m = manager();
  auto s = listScripted("Refreshed");
  auto catalogue = std::dynamic_pointer_cast<ScriptedCatalogue>(s->applicationServices);
  ASSERT_TRUE(catalogue);
  m.addMobileAppResource(record(s->storeUUID, "app.r", "R", MOBILE_APP_STATE_UPDATE_INSTALLED), false);

  // 5: no such store.
  EXPECT_EQ(m.RefreshStore("no-such-uuid", "app.r", false, true), StoreManager::kRefreshNoSuchStore);

  // 1 over IPC for a logged-off store, and the data still says "0".
  saved.clear();
  EXPECT_EQ(m.RefreshStore(s->storeUUID, "app.r", false, true), StoreManager::kRefreshFailed);
  EXPECT_EQ(logons, 0);
  ASSERT_TRUE(savedFor(s->storeUUID));
  EXPECT_EQ(savedFor(s->storeUUID).value()["LogonFlag"], "0");
  EXPECT_EQ(m.stateForMobileAppID("app.r"), MOBILE_APP_STATE_UPDATE_INSTALLED);

  // 0: logged on, the catalogue refreshed in the background; 17 -> 18.
  s->setLoggedIn(true);
  EXPECT_EQ(m.RefreshStore(s->storeUUID, "app.r", false, true), StoreManager::kRefreshSuccess);
  EXPECT_EQ(catalogue->refreshes, (std::vector<bool>{true}));
  EXPECT_EQ(savedFor(s->storeUUID).value()["LogonFlag"], "1");
  EXPECT_EQ(m.stateForMobileAppID("app.r"), MOBILE_APP_STATE_AVAILABLE);

  // 1: the refresh failed.
  catalogue->refreshAnswer = false;
  EXPECT_EQ(m.RefreshStore(s->storeUUID, std::nullopt, false, true), StoreManager::kRefreshFailed);

  // Reauthentication logs off; a URL-scheme request then logs on again.
  catalogue->refreshAnswer = true;
  EXPECT_EQ(m.RefreshStore(s->storeUUID, "app.r", true, false), StoreManager::kRefreshSuccess);
  EXPECT_EQ(logons, 1);
  EXPECT_EQ(deviceChecks, 1);
  EXPECT_EQ(selected.back(), "key " + s->pasteboardKey);
}

TEST_F(ManagedAppSSO, RefreshOfAnIpcAppFetchesItsPoliciesOnly) {
  auto& m = manager();
  auto s = listScripted("Policies");
  s->supportsPolicyService = true;
  s->setLoggedIn(true);
  struct PolicyClient : ScriptedClient {
    PolicyClient() : ScriptedClient("ds") {}
    std::vector<std::string> asked;
    std::optional<std::vector<uint8_t>> answer;
    std::optional<std::vector<uint8_t>> getMobileAppPolicyDataWithAppId(const std::string& id) override {
      asked.push_back(id);
      return answer;
    }
  };
  auto client = std::make_shared<PolicyClient>();
  std::string doc = "<policies/>";
  client->answer = std::vector<uint8_t>(doc.begin(), doc.end());
  s->setStoreService(client);
  auto r = record(s->storeUUID, "app.p", "P", MOBILE_APP_STATE_AVAILABLE);
  r->resourceID = "res-p";
  r->installedToolsVersion = "2.0";
  r->toolsVersion = "2.0";
  m.addMobileAppResource(r, false);

  clock.advanceMs(5000);
  EXPECT_EQ(m.RefreshStore(s->storeUUID, "app.p", false, true), StoreManager::kRefreshSuccess);
  EXPECT_EQ(client->asked, (std::vector<std::string>{"res-p"}));
  auto stored = m.mobileAppCopyForAppID("app.p");
  EXPECT_EQ(stored->policies, base::base64Encode(client->answer.value()));
  EXPECT_EQ(stored->policiesTimestamp, ArchiveDate::now());
  auto catalogue = std::dynamic_pointer_cast<ScriptedCatalogue>(s->applicationServices);
  EXPECT_TRUE(catalogue->refreshes.empty());
  auto entry = savedFor(s->storeUUID).value()["Applications"]["P"];
  EXPECT_EQ(entry["AppPolicies"], *stored->policies);

  // No policy data: the single app's update fails, the refresh still counts.
  client->answer.reset();
  EXPECT_FALSE(m.updateSSOSharedDataForSingleApp(s.get(), "app.p", true));
  EXPECT_EQ(m.RefreshStore(s->storeUUID, "app.p", false, true), StoreManager::kRefreshSuccess);
}

}  // namespace
