// The application delegate's start-up, its settings store for the SDK, the
// resets and log settings, and the settings snapshot, on a home of each
// test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "app/application_delegate.h"
#include "app/settings.h"
#include "app/usage_events.h"
#include "app_logs.h"
#include "app_run.h"
#include "docs_home.h"
#include "auth/softtoken/securid_lib.h"
#include "documents/docs_manager.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_connection.h"
#include "ipc/ipc_server.h"
#include "ipc/orv_single_sign_on.h"
#include "one_app_catalogue.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "platform/secret_store.h"
#include "platform/thread.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "runtime/log/orv_log.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/file_share.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class AppStartup : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();  // first, on the main thread
    storeLinks().makeApplicationServices = [](Store& s) {
      return std::make_shared<OneAppCatalogue>(s.name && *s.name == "full");
    };
  }
  void TearDown() override {
    platform::MainLoop::main().runPending();
    TempDirTest::TearDown();
  }
  static std::vector<std::string> numberedSteps(const ApplicationDelegate& d) {
    std::vector<std::string> out;
    for (const auto& s : d.startupSteps())
      if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) out.push_back(s);
    return out;
  }
  static void addStore(const std::string& name) {
    Store s(Store::newUUID());
    s.name = name;
    s.address = "https://" + name + ".example.test/";
    ASSERT_TRUE(StoreManager::sharedStoreManager().addStore(s));
  }
};

TEST_F(AppStartup, RunsItsStepsInOrderAndCreatesTheSession) {
  ApplicationDelegate d;
  std::vector<std::string> told;
  d.onStep = [&](const std::string& s) { told.push_back(s); };
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  std::vector<std::string> steps = numberedSteps(d);
  ASSERT_EQ(steps.size(), 27u);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(std::stoi(steps[i]), int(i + 1)) << steps[i];
  EXPECT_EQ(told, d.startupSteps());
  EXPECT_EQ(ZoxSdkManager::sharedInstance().delegate(), &d);
  ASSERT_TRUE(d.session());
  EXPECT_EQ(d.session()->delegate(), &d);
  ASSERT_TRUE(d.window());
  EXPECT_TRUE(d.window()->isKeyWindow());
  EXPECT_EQ(platform::HostPrefs::standard().string("firstParse"), "NO");
  // The soft-token counter was written: none imported here.
  EXPECT_TRUE(fs::exists(ApplicationDelegate::counterFilePath()));
  // The managed-app IPC server is made from the main loop, without a skip.
  bool skipsIpc = false;
  platform::MainLoop::main().runPending();
  for (const auto& s : d.startupSteps()) skipsIpc |= s.find("IPC server") != std::string::npos && s.rfind("skip", 0) == 0;
  EXPECT_FALSE(skipsIpc);
  EXPECT_TRUE(d.ipcServer());
}

// Each start saves the soft-token count: a file that holds it already is left
// alone (not replaced and waited on), one that does not is replaced.
TEST_F(AppStartup, TheSoftTokenCountIsWrittenOnlyWhenItChanged) {
  ApplicationDelegate d;
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  ASSERT_TRUE(d.RSACounter());
  const fs::path file = ApplicationDelegate::counterFilePath();
  auto inode = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t first = inode();
  ASSERT_NE(first, ino_t(0));
  const std::string saved = testsupport::TempDir::read(file);
  d.saveRSACounter();
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(testsupport::TempDir::read(file), saved);
  d.RSACounter()->setRSATokenCount(d.RSACounter()->RSATokenCount() + 2);
  d.saveRSACounter();
  EXPECT_NE(inode(), first);
  EXPECT_NE(testsupport::TempDir::read(file), saved);
}

TEST_F(AppStartup, WithoutASessionItAnswersFalseWithItsObserversInPlace) {
  // The SDK gives one session per process: one taken before leaves none.
  auto taken = ZoxSdkManager::sharedInstance().newSessionWithParentViewController(nullptr);
  ASSERT_TRUE(taken);
  ApplicationDelegate d;
  EXPECT_FALSE(platform::Application::shared().finishLaunching());
  EXPECT_FALSE(d.session());
  ASSERT_TRUE(d.window() && d.window()->rootViewController());
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (const char* name : {"CancelAsyncHTTP", "StartAsyncHTTP", ZOXNot_SessionViewControllerDidFinishDisconnectNotification,
                           "JXLaunchPadViewDidAppear"})
    EXPECT_TRUE(nc.hasObserverNamed(name)) << name;
  nc.post("CancelAsyncHTTP");
  EXPECT_TRUE(d.isCancelAsyncInProgress());
  EXPECT_TRUE(storeLinks().isCancelAsyncInProgress());
  nc.post("StartAsyncHTTP");
  EXPECT_FALSE(d.isCancelAsyncInProgress());
}

TEST_F(AppStartup, FirstStartClearsTheEarlierInstallationsPasteboardOnce) {
  int wipes = 0;
  storeLinks().wipePasteboard = [&](const std::string&) {
    ++wipes;
    return true;
  };
  auto& stores = StoreManager::sharedStoreManager();
  auto gone = std::make_shared<Store>(Store::newUUID());
  ASSERT_TRUE(stores.setStoreUUIDsInKeyChain({gone}));
  {
    ApplicationDelegate d;
    d.applicationDidFinishLaunchingWithOptions({});
  }
  EXPECT_EQ(wipes, 1);
  EXPECT_EQ(platform::HostPrefs::standard().string("firstParse"), "NO");
  ApplicationDelegate again;
  again.applicationDidFinishLaunchingWithOptions({});
  EXPECT_EQ(wipes, 1);
}

TEST_F(AppStartup, ALastUsedStoreWithAnEmptyCatalogueIsDropped) {
  auto& stores = StoreManager::sharedStoreManager();
  addStore("empty");
  addStore("full");
  stores.setLastUsedStore(stores.storeForName("empty"));
  ASSERT_TRUE(stores.flushPendingWrite());
  ApplicationDelegate d;
  d.applicationDidFinishLaunchingWithOptions({});
  ASSERT_TRUE(stores.lastUsedStore());
  EXPECT_EQ(*stores.lastUsedStore()->name, "full");
  EXPECT_EQ(stores.activeStore(), stores.lastUsedStore());
}

TEST_F(AppStartup, TerminationTellsTheManagedAppsTheLastUsedStoreIsLoggedOff) {
  auto& stores = StoreManager::sharedStoreManager();
  addStore("last");
  auto last = stores.storeForName("last");
  last->setLoggedIn(true);
  stores.setLastUsedStore(last);
  std::vector<std::string> written;
  storeLinks().saveDictionaryToPasteboard = [&](const SSODictionary& data) {
    written.push_back(data.value("StoreID", "") + " " + data.value("LogonFlag", ""));
    return true;
  };
  ApplicationDelegate d;
  d.applicationWillTerminate();
  EXPECT_EQ(written, std::vector<std::string>{last->storeUUID + " 0"});
}

// A store's logout can end after the delegate is gone (a card's log-off
// runs on): what it asks of the session then reaches no freed delegate.
TEST_F(AppStartup, TheStoreLinksGoWithTheDelegate) {
  auto& stores = StoreManager::sharedStoreManager();
  addStore("last");
  auto last = stores.storeForName("last");
  {
    ApplicationDelegate d;
    d.applicationDidFinishLaunchingWithOptions({});
    ASSERT_TRUE(storeLinks().sessionUserContext);
  }
  EXPECT_FALSE(stores.doesStoreHaveRunningApps(last.get()));
  EXPECT_FALSE(storeLinks().sessionLogout);
  EXPECT_FALSE(storeLinks().showOverlay);
}

TEST_F(AppStartup, TheManagedAppsSingleSignOnIsInstalledAtStartUp) {
  auto& stores = StoreManager::sharedStoreManager();
  addStore("last");
  auto last = stores.storeForName("last");
  last->setLoggedIn(true);
  stores.setLastUsedStore(last);
  auto app = std::make_shared<MobileAppResource>();
  app->appID = "com.example.mail";
  app->appName = "Mail";
  app->storeID = last->storeUUID;
  app->urlScheme = "com.orvane.sso.mail";
  stores.addMobileAppResource(app, true);
  ASSERT_TRUE(stores.flushPendingWrite());
  std::vector<std::string> opened;
  platform::UrlOpener::shared().registerScheme("com.orvane.sso.mail", [&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  ApplicationDelegate d;
  d.applicationDidFinishLaunchingWithOptions({});
  last = stores.storeForUUID(last->storeUUID);
  ASSERT_TRUE(last);
  // The first launch hands the app its store and key.
  stores.mobileAppForAppID(std::string("com.example.mail"))->launch();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "com.orvane.sso.mail://launchrequest?store=" + last->storeUUID + "&key=" +
                           ipc::OrvSingleSignOn::escapedString(last->pasteboardKey));
  // Leaving writes the store's shared data, which opens with its key only.
  d.applicationWillTerminate();
  ipc::OrvSingleSignOn reader;
  reader.setStoreId(last->storeUUID);
  reader.setEncryptionKey(last->pasteboardKey);
  auto data = reader.getDictionaryFromPasteboard();
  ASSERT_TRUE(data);
  EXPECT_EQ(*data->at("StoreID").get<std::string>(), last->storeUUID);
  EXPECT_EQ(*data->at("LogonFlag").get<std::string>(), "0");
  EXPECT_TRUE(reader.getAppSettingsById("com.example.mail"));
  reader.setEncryptionKey("another key");
  EXPECT_FALSE(reader.getDictionaryFromPasteboard());
  platform::UrlOpener::shared().unregisterScheme("com.orvane.sso.mail");
}

TEST_F(AppStartup, SendsItsUsageEventsAsATable) {
  struct Case {
    const char* what;
    std::function<void(Store&)> set;
    const char* authType;
  } cases[] = {
      {"smart card", [](Store& s) { s.useSmartcardAuth = true; s.allowSavePassword = true; }, "Smart Card"},
      {"saved password", [](Store& s) { s.allowSavePassword = true; }, "Saved Credentials"},
      {"touch id", [](Store& s) { s.useTouchIDAuth = true; }, "Touch ID"},
      {"touch id, sms: the plain Touch ID rule comes first",
       [](Store& s) { s.useTouchIDAuth = true; s.gatewayAuth = 4; }, "Touch ID"},
      {"certificate", [](Store& s) { s.certId = std::vector<uint8_t>{'c', 0}; }, "Client Cert With LDAP"},
      {"user", [](Store& s) { s.user = "alice"; }, "LDAP"},
      {"nothing", [](Store&) {}, "Unknown"},
  };
  for (const auto& c : cases) {
    Store s;
    c.set(s);
    EXPECT_EQ(ApplicationDelegate::authTypeOfStore(s), c.authType) << c.what;
  }

  using Ev = UsageEvents::Event;
  auto eventsNamed = [](const std::string& name) {
    std::vector<Ev> out;
    for (const auto& e : UsageEvents::shared().events())
      if (e.name == name) out.push_back(e);
    return out;
  };
  {
    ApplicationDelegate d;
    d.applicationDidFinishLaunchingWithOptions({});
  }
  // No store: no store events, but the soft-token count (0 here).
  EXPECT_TRUE(eventsNamed("Store Manager").empty());
  EXPECT_EQ(eventsNamed("Auth Type"), (std::vector<Ev>{{"Auth Type", {{"RSA SoftToken Installations", "0"}}}}));
  ASSERT_EQ(eventsNamed("Device Information").size(), 1u);
  EXPECT_EQ(eventsNamed("Device Information")[0].attributes.at("Model"),
            platform::DeviceEnvironment::current().hardwareMachine());
  // They are kept as lines under Library/Analytics.
  std::string kept = testsupport::TempDir::read(platform::HostPaths::library() / "Analytics" / "events.jsonl");
  EXPECT_NE(kept.find("\"RSA SoftToken Installations\":\"0\""), std::string::npos) << kept;

  addStore("full");
  ASSERT_TRUE(StoreManager::sharedStoreManager().flushPendingWrite());
  size_t before = UsageEvents::shared().events().size();
  ApplicationDelegate d;
  d.applicationDidFinishLaunchingWithOptions({});
  std::vector<Ev> all = UsageEvents::shared().events();
  std::vector<Ev> sent(all.begin() + before, all.end());
  std::vector<Ev> stores;
  for (const auto& e : sent)
    if (e.name == "Store Manager" || e.name == "Store Attribute" || e.name == "Auth Type") stores.push_back(e);
  EXPECT_EQ(stores, (std::vector<Ev>{{"Store Manager", {{"Store Count", "1"}}},
                                     {"Store Attribute", {{"Ignore Certificate Errors", "NO"}}},
                                     {"Auth Type", {{"Auth Type", "Unknown"}}},
                                     {"Auth Type", {{"RSA SoftToken Installations", "0"}}}}));
}

TEST_F(AppStartup, TheSweepDeletesOldMatchesOnly) {
  fs::path docs = platform::HostPaths::documents();
  fs::create_directories(docs);
  auto make = [&](const std::string& name, std::chrono::seconds age) {
    fs::path p = docs / name;
    std::ofstream(p) << "x";
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    return p;
  };
  using std::chrono::hours;
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool deleted;
  } cases[] = {
      {"0123456789abcdef.rxp", hours(48), true},
      {"0123456789ABCDEF_tmp.PDF", hours(48), true},
      {"-42.ica1", hours(48), true},
      {"17.txt", hours(1), false},
      {"0123456789abcdef.rx", hours(48), false},
      {"notes.txt", hours(48), false},
      {"x0123456789abcdef.rxp", hours(48), false},
  };
  for (const auto& c : cases) make(c.name, c.age);
  fs::create_directories(docs / "12345.dir");  // a folder is never swept
  fs::last_write_time(docs / "12345.dir", fs::file_time_type::clock::now() - hours(48));
  ApplicationDelegate::sweepStaleFiles();
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(docs / c.name), c.deleted) << c.name;
  EXPECT_TRUE(fs::exists(docs / "12345.dir"));
}

TEST_F(AppStartup, TheSoftTokenCounterArchivesItsCount) {
  RSATokenCounterTracker::registerArchiveClass();
  RSATokenCounterTracker t;
  t.setRSATokenCount(3);
  auto bytes = platform::KeyedArchiver::archive(std::shared_ptr<platform::Archivable>(&t, [](auto*) {}));
  auto back = platform::KeyedUnarchiver::unarchive(bytes);
  ASSERT_TRUE(back);
  auto* obj = back->get<std::shared_ptr<platform::Archivable>>();
  ASSERT_TRUE(obj && *obj);
  EXPECT_EQ(std::dynamic_pointer_cast<RSATokenCounterTracker>(*obj)->RSATokenCount(), 3);
}

// --- the settings store

class AppSettingsStore : public AppStartup {};

TEST_F(AppSettingsStore, ASetIsSeenByTheSdkBeforeItReturns) {
  ApplicationDelegate d;
  ZoxSdkManager::sharedInstance().setDelegate(&d);
  ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();
  d.setSettingsInteger(5, "settings_log_maxLogLevel");
  EXPECT_EQ(s.maxLogLevel(), 5);
  d.setSettingsBool(true, "settings_stay_awake");
  EXPECT_TRUE(s.stayAwake());
  d.setSettingsDouble(7.0, "settings_keyboard_options");
  EXPECT_EQ(s.keyboardOptions(), 7u);
  EXPECT_EQ(platform::HostPrefs::standard().integer("settings_log_maxLogLevel"), 5);
  EXPECT_EQ(d.getSettingsIntegerForKey("settings_log_maxLogLevel"), 5);
  EXPECT_EQ(d.getSettingsIntegerForKey("absent"), 0);
  EXPECT_EQ(d.getSettingsBoolForKey("absent"), false);
  EXPECT_FALSE(d.getSettingsObjectForKey("absent"));
  // Defaults fill only what is missing.
  d.registerSettingsDefaults({{"settings_log_maxLogLevel", 2}, {"settings_new", 3}});
  EXPECT_EQ(platform::HostPrefs::standard().integer("settings_log_maxLogLevel"), 5);
  EXPECT_EQ(platform::HostPrefs::standard().integer("settings_new"), 3);
}

TEST_F(AppSettingsStore, FileRequestCallbacksPostOnTheMainThread) {
  ApplicationDelegate d;
  std::vector<std::pair<std::string, bool>> seen;
  auto& nc = platform::NotificationCenter::defaultCenter();
  auto t1 = nc.addObserver("BeginServerFileRequest",
                           [&](const platform::Notification& n) { seen.push_back({n.name, platform::isMainThread()}); });
  auto t2 = nc.addObserver("EndServerFileRequest",
                           [&](const platform::Notification& n) { seen.push_back({n.name, platform::isMainThread()}); });
  std::thread sdk([&] {
    d.beginServerFileRequestWithNotification({"ZOXNot_FileRequest"});
    d.endServerFileRequestWithNotification({"ZOXNot_FileRequest"});
  });
  sdk.join();
  EXPECT_TRUE(seen.empty());
  platform::MainLoop::main().runPending();
  d.beginServerFileRequestWithNotification({"ZOXNot_FileRequest"});
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"BeginServerFileRequest", true}, {"EndServerFileRequest", true}, {"BeginServerFileRequest", true}}));
  nc.removeObserver(t1);
  nc.removeObserver(t2);
}

TEST_F(AppSettingsStore, CertificateAnswersFollowTheActiveStore) {
  ApplicationDelegate d;
  auto& stores = StoreManager::sharedStoreManager();
  stores.setActiveStore(nullptr);
  EXPECT_EQ(d.ZOXStoreHasClientCertSelected(), false);
  EXPECT_FALSE(d.ZOXGetCurrentCertId());
  auto s = std::make_shared<Store>(Store::newUUID());
  stores.setActiveStore(s);
  EXPECT_EQ(d.ZOXStoreHasClientCertSelected(), false);
  s->certId = std::vector<uint8_t>{'i', 'd', '7', 0, 'x'};
  EXPECT_EQ(d.ZOXStoreHasClientCertSelected(), true);
  EXPECT_EQ(d.ZOXGetCurrentCertId(), "id7");
  stores.setActiveStore(nullptr);
}

// --- reset and log settings

class AppReset : public AppStartup {};

TEST_F(AppReset, LogSettingsAreClampedToTheirRanges) {
  struct Case {
    int64_t level, mode, count, size;
    int wantLevel, wantMode, wantCount, wantSize;
  } cases[] = {
      {9, 3, 20, 1, 6, 3, 8, 2},
      {0, 0, 0, 0, 1, 1, 2, 2},
      {4, 8, 5, 9, 4, 7, 5, 5},
  };
  for (const auto& c : cases) {
    auto& p = platform::HostPrefs::standard();
    p.setInteger(ApplicationDelegate::kLogLevelKey, c.level);
    p.setInteger(ApplicationDelegate::kLogDestinationKey, c.mode);
    p.setInteger(ApplicationDelegate::kLogFileCountKey, c.count);
    p.setInteger(ApplicationDelegate::kLogFileSizeKey, c.size);
    ApplicationDelegate d;
    d.initializeOrvLogger();
    EXPECT_EQ(OrvLogGetLogLevel(), c.wantLevel);
    EXPECT_EQ(OrvLogGetLoggingMode(), c.wantMode);
    EXPECT_EQ(OrvLogGetMaxLogFileCount(), c.wantCount);
    EXPECT_EQ(OrvLogGetMaxLogFileSizeInMB(), c.wantSize);
  }
}

TEST_F(AppReset, AFirstStartLogsAtLevelOneAndStoresTheDefaultsForTheNext) {
  ApplicationDelegate d;
  d.applicationDidFinishLaunchingWithOptions({});
  EXPECT_EQ(OrvLogGetLogLevel(), 1);
  EXPECT_EQ(OrvLogGetLoggingMode(), 1);
  EXPECT_EQ(OrvLogGetMaxLogFileCount(), 2);
  EXPECT_EQ(OrvLogGetMaxLogFileSizeInMB(), 2);
  auto& p = platform::HostPrefs::standard();
  EXPECT_EQ(p.integer(ApplicationDelegate::kLogLevelKey), 4);
  EXPECT_EQ(p.integer(ApplicationDelegate::kLogDestinationKey), 1);
  EXPECT_EQ(p.integer(ApplicationDelegate::kLogFileCountKey), 2);
  EXPECT_EQ(p.integer(ApplicationDelegate::kLogFileSizeKey), 2);
}

TEST_F(AppReset, TheMarkerResetsSettingsOnce) {
  fs::create_directories(platform::HostPaths::documents());
  auto& p = platform::HostPrefs::standard();
  p.setString("kept_until_reset", "yes");
  std::ofstream(platform::HostPaths::documents() / ApplicationDelegate::kResetMarkerName) << "";
  platform::SecItem item;
  item.attributes[platform::secattr::kService] = platform::secBytes("reset-test");
  item.value = platform::secBytes("pw");
  ASSERT_EQ(platform::SecretStore().add(item), platform::SecStatus::Success);
  ApplicationDelegate d;
  d.resetPortivo();
  EXPECT_FALSE(p.contains("kept_until_reset"));
  platform::SecQuery q;
  q.all = true;
  std::vector<platform::SecItem> left;
  EXPECT_EQ(platform::SecretStore().copyMatching(q, left), platform::SecStatus::ItemNotFound);
  EXPECT_FALSE(fs::exists(platform::HostPaths::documents() / ApplicationDelegate::kResetMarkerName));
  p.setString("kept_until_reset", "yes");
  d.resetPortivo();
  EXPECT_TRUE(p.contains("kept_until_reset"));
}

TEST_F(AppReset, AFullResetLeavesNoStoreDefaultLogSettingsAndNoLogs) {
  addStore("full");
  ASSERT_TRUE(StoreManager::sharedStoreManager().flushPendingWrite());
  auto& p = platform::HostPrefs::standard();
  p.setInteger(ApplicationDelegate::kLogLevelKey, 6);
  p.setInteger(ApplicationDelegate::kLogFileCountKey, 7);
  fs::path logs = platform::HostPaths::privateFiles() / "OrvaneLogs";
  fs::create_directories(logs / "Diagnostics");
  std::ofstream(logs / "old.log") << "old";
  ApplicationDelegate d;
  d.fullResetPortivo();
  OrvLogFlush();
  EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 0u);
  StoreManager::sharedStoreManager().readStores();
  EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 0u);
  EXPECT_EQ(p.integer(ApplicationDelegate::kLogLevelKey), 4);
  EXPECT_EQ(p.integer(ApplicationDelegate::kLogDestinationKey), 1);
  EXPECT_EQ(p.integer(ApplicationDelegate::kLogFileCountKey), 2);
  EXPECT_EQ(p.integer(ApplicationDelegate::kLogFileSizeKey), 2);
  EXPECT_EQ(OrvLogGetLogLevel(), 4);
  EXPECT_FALSE(fs::exists(logs));
  SecurIDLib::TokenList tokens;
  SecurIDLib::getInstance().getTokenList(tokens);
  EXPECT_TRUE(tokens.empty());
}

// --- the settings snapshot

class SettingsSnapshot : public AppStartup {};

TEST_F(SettingsSnapshot, DefaultsPerDeviceAndKeyPresenceDecides) {
  auto& env = platform::DeviceEnvironment::current();
  env.setIdiom(platform::UserInterfaceIdiom::Pad);
  Settings tablet;
  EXPECT_EQ(tablet.favoriteLayout, 1);
  EXPECT_TRUE(tablet.autoAddFavorites);
  EXPECT_FALSE(tablet.reconnectLogon);
  EXPECT_FALSE(tablet.reconnectRefresh);
  env.setIdiom(platform::UserInterfaceIdiom::Phone);
  EXPECT_FALSE(Settings().autoAddFavorites);
  env.setIdiom(platform::UserInterfaceIdiom::Pad);

  auto& p = platform::HostPrefs::standard();
  p.setBool(Settings::kAutoAddFavoritesKey, false);
  p.setBool(Settings::kReconnectLogonKey, true);
  p.setInteger(Settings::kFavoritesLayoutKey, 2);
  Settings stored;
  EXPECT_FALSE(stored.autoAddFavorites);
  EXPECT_TRUE(stored.reconnectLogon);
  EXPECT_FALSE(stored.reconnectRefresh);
  EXPECT_EQ(stored.favoriteLayout, 2);
  // A snapshot: later changes are not seen by it.
  p.setBool(Settings::kReconnectRefreshKey, true);
  EXPECT_FALSE(stored.reconnectRefresh);
  EXPECT_TRUE(Settings().reconnectRefresh);
}

using apptest::allLogText;

TEST_F(AppStartup, EnvironmentAndSettingsAreLoggedByNameOnly) {
  ::setenv("PORTIVO_TEST_TOKEN", "s3cr3t-env-value", 1);
  ApplicationDelegate d;
  ZoxSdkManager::sharedInstance().setDelegate(&d);
  auto& p = platform::HostPrefs::standard();
  p.setInteger(ApplicationDelegate::kLogLevelKey, 6);
  d.initializeOrvLogger();
  ASSERT_EQ(OrvLogGetLogLevel(), 6);
  d.traceEnvironmentVariables();
  d.setSettingsObject("s3cr3t-setting-value", "settings_test_secret");
  (void)d.getSettingsObjectForKey("settings_test_secret");
  std::string logs = allLogText();
  EXPECT_NE(logs.find("PORTIVO_TEST_TOKEN"), std::string::npos) << logs.substr(0, 2000);
  EXPECT_NE(logs.find("settings_test_secret"), std::string::npos);
  EXPECT_EQ(logs.find("s3cr3t-env-value"), std::string::npos);
  EXPECT_EQ(logs.find("s3cr3t-setting-value"), std::string::npos);
  ::unsetenv("PORTIVO_TEST_TOKEN");
}

struct LaunchRecorder : AppLaunchDelegate {
  std::vector<std::string> names;
  void lauchAppWithAppName(const std::string& n) override { names.push_back(n); }
};

TEST_F(AppStartup, ASearchResultLaunchesTheFavouriteOfItsName) {
  struct Case {
    const char* what;
    platform::ApplicationOptions options;
    std::vector<std::string> launched;
  } cases[] = {
      {"a search result",
       {{platform::kApplicationLaunchOptionsUserActivityKey,
         {{"activityType", kSearchableItemActionType},
          {"userInfo", {{kSearchableItemActivityIdentifier, "Demo Desktop"}}}}}},
       {"Demo Desktop"}},
      {"another activity",
       {{platform::kApplicationLaunchOptionsUserActivityKey,
         {{"activityType", "com.example.other"}, {"userInfo", {{kSearchableItemActivityIdentifier, "X"}}}}}},
       {}},
      {"no activity", platform::ApplicationOptions::object(), {}},
  };
  for (const auto& c : cases) {
    ApplicationDelegate d;
    LaunchRecorder rec;
    // The launch pad (step 18) makes itself the launch delegate; the
    // recorder takes its place right after.
    d.onStep = [&](const std::string& s) {
      if (s.rfind("19 ", 0) == 0) d.setappLaunchDelegate(&rec);
    };
    d.applicationDidFinishLaunchingWithOptions(c.options);
    EXPECT_EQ(rec.names, c.launched) << c.what;
  }
}

// --- the documents account at start-up

class DocsStartup : public AppStartup {
 protected:
  void TearDown() override {
    DocsManager::sharedDocsManager().setCurrentDocsStore(nullptr);
    platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, false);
    AppStartup::TearDown();
  }
  static bool skipped(const ApplicationDelegate& d) {
    for (const auto& s : d.startupSteps())
      if (s == "skip: documents feature off: the documents account is not read") return true;
    return false;
  }
};

TEST_F(DocsStartup, ASavedAccountIsRestoredAndTheServicesWipeOrderIsPosted) {
  platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
  testsupport::FileShareService share;
  ASSERT_EQ(share.start({}, tmp / "share"), "");
  qz::QZAPIConnection::setControlPlane(share.controlPlane());
  qz::QZAPIFramework::sharedFramework().extraCaFiles = {share.caFile().string()};
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
  platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
  // The account a earlier run saved: its device is ordered to wipe.
  ASSERT_NO_FATAL_FAILURE(apptest::writeSavedDocsAccount("DEV-ALL"));
  int wiped = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      StowboxModel::kDeviceWiped, [&](const platform::Notification&) { ++wiped; });
  ApplicationDelegate d;
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  EXPECT_FALSE(skipped(d));
  auto current = DocsManager::sharedDocsManager().currentDocsStore();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->userID, "u1");
  ASSERT_TRUE(current->stowboxModel);
  EXPECT_EQ(current->stowboxModel->userModel().qzDeviceID, "DEV-ALL");
  // Resigning active writes the account file 0.1 s later.
  const fs::path list = DocsManager::DocsStoreFilePath();
  fs::remove(list);
  d.applicationWillResignActive();
  EXPECT_FALSE(fs::exists(list));
  EXPECT_TRUE(platform::MainLoop::main().runUntil([&] { return fs::exists(list); }, 30000));
  d.applicationDidBecomeActive();
  // The check runs a second after start-up on the main loop.
  EXPECT_EQ(wiped, 0);
  EXPECT_TRUE(platform::MainLoop::main().runUntil([&] { return wiped > 0; }, 30000));
  EXPECT_EQ(DocsManager::sharedDocsManager().currentDocsStore(), nullptr);
  // The wipe is told in an alert; the person closes it.
  ASSERT_TRUE(d.window());
  platform::ui::TestDriver driver(*d.window());
  platform::MainLoop::main().runPending();
  EXPECT_TRUE(driver.visibleAlert());
  while (driver.visibleAlert()) {
    driver.chooseAlertButton(0);
    platform::MainLoop::main().runPending();
  }
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  share.stop();
  platform::Reachability::setFakeFlagsForTesting(std::nullopt);
}

// The managed apps' token call reads the documents account the application
// holds when the call is made, from the connection's thread.
using IpcDocsToken = DocsStartup;

TEST_F(IpcDocsToken, TheTokenCallReadsTheAccountOfTheMomentFromAnotherThread) {
  ApplicationDelegate d;
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  auto& source = ipc::MAMServiceImpl::currentDocsAccount();
  ASSERT_TRUE(source);
  auto askFromAnotherThread = [&] {
    std::optional<ipc::StowboxSSOAccount> got;
    std::atomic<bool> done{false};
    std::thread t([&] {
      got = source();
      done = true;
      platform::MainLoop::main().wake();
    });
    platform::MainLoop::main().runUntil([&] { return done.load(); }, 30000);
    t.join();
    return got;
  };
  EXPECT_FALSE(askFromAnotherThread());
  auto account = std::make_shared<DocsStore>();
  account->usingSSO = true;
  account->stowboxModel = std::make_shared<StowboxModel>();
  auto& user = account->stowboxModel->userModel();
  user.qzToken = "TOKEN-1";
  user.qzSubDomain = "acme";
  user.qzUsername = "ann@acme.example";
  DocsManager::sharedDocsManager().setCurrentDocsStore(account);
  auto got = askFromAnotherThread();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->usingSSO);
  EXPECT_EQ(got->qzToken, "TOKEN-1");
  EXPECT_EQ(got->qzSubDomain, "acme");
  EXPECT_EQ(got->qzUsername, "ann@acme.example");
  EXPECT_TRUE(got->getSAMLToken);
  user.qzToken = "TOKEN-2";
  got = askFromAnotherThread();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->qzToken, "TOKEN-2");
}

TEST_F(DocsStartup, WithTheSwitchOffTheAccountIsNotRead) {
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
  auto saved = std::make_shared<DocsStore>();
  saved->userID = "u1";
  ASSERT_TRUE(DocsManager::sharedDocsManager().writeDocsStore(saved));
  ApplicationDelegate d;
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  EXPECT_TRUE(skipped(d));
  EXPECT_EQ(DocsManager::sharedDocsManager().currentDocsStore(), nullptr);
}

TEST_F(DocsStartup, ThePadProgramRestoresTheAccountAndTellsTheWipe) {
  // The program itself, with samples/docs-wipe.drive, against the scripted
  // service: its home holds the switch, the service's address and a saved
  // account whose device is ordered wiped.
  testsupport::FileShareService share;
  ASSERT_EQ(share.start({}, tmp / "share"), "");
  testsupport::TempDir dir;
  platform::HostPaths::setRootForTesting(dir / "home");
  platform::HostPrefs::resetDomainsForTesting();
  platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
  platform::HostPrefs::standard().setString(qz::QZAPIConnection::kControlPlaneSetting, share.controlPlane());
  ASSERT_NO_FATAL_FAILURE(apptest::writeSavedDocsAccount("DEV-ALL"));
  platform::HostPaths::setRootForTesting(tmp.path());
  platform::HostPrefs::resetDomainsForTesting();
  ::setenv("SSL_CERT_FILE", share.caFile().c_str(), 1);
  apptest::AppRun r = apptest::runAppIn(
      dir, "--drive " + testsupport::sourcePath("samples/docs-wipe.drive").string() + " --timeout 60", true);
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(r.all.find("skip: documents feature off"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("drive: alert \"OK\""), std::string::npos) << r.all;
  size_t checks = 0;
  for (const auto& e : share.requestLog())
    if (e["headers"].value("op", "") == "wipecheck" && e["headers"].value("deviceid", "") == "DEV-ALL") ++checks;
  EXPECT_EQ(checks, 1u) << r.all;
  share.stop();
}

}  // namespace
