#pragma once
// Managed mobile apps under test: records with every field set, a field-by-
// field view of a record, and the shared manager with a webroot of the
// test's own, a count of list-file writes and of change notifications.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/notification_center.h"
#include "store/list_file.h"
#include "store/mobile_app_resource.h"
#include "store_manager_fixture.h"

namespace storetest {

// Each archived field as text.
inline std::map<std::string, std::string> fieldsOf(const MobileAppResource& r) {
  std::map<std::string, std::string> out;
  struct Collect {
    std::map<std::string, std::string>& out;
    void operator()(const char* k, const MobileAppResource::Text& v, bool) { out[k] = v ? "'" + *v + "'" : "none"; }
    void operator()(const char* k, const MobileAppResource::Date& v, bool) {
      out[k] = v ? std::to_string(v->secondsSinceReference) : "none";
    }
    void operator()(const char* k, const MobileAppResource::Bytes& v, bool) {
      out[k] = v ? std::string(v->begin(), v->end()) : "none";
    }
    void operator()(const char* k, bool v, bool) { out[k] = v ? "YES" : "NO"; }
    void operator()(const char* k, int32_t v, bool) { out[k] = std::to_string(v); }
    void operator()(const char* k, int64_t v, bool) { out[k] = std::to_string(v); }
    void operator()(const char* k, uint64_t v, bool) { out[k] = std::to_string(v); }
  };
  MobileAppResource::forEachField(r, Collect{out});
  return out;
}

// Every field set to a value of its own (texts "<key>-<tag>").
inline std::shared_ptr<MobileAppResource> filledRecord(const std::string& tag = "a") {
  auto r = std::make_shared<MobileAppResource>();
  int n = 1;
  struct Fill {
    const std::string& tag;
    int& n;
    void operator()(const char* k, MobileAppResource::Text& v, bool) { v = std::string(k) + "-" + tag; }
    void operator()(const char* k, MobileAppResource::Date& v, bool) { v = platform::ArchiveDate{100.5 + n++}; }
    void operator()(const char* k, MobileAppResource::Bytes& v, bool) {
      std::string s = std::string(k) + "-" + tag;
      v = std::vector<uint8_t>(s.begin(), s.end());
    }
    void operator()(const char*, bool& v, bool) { v = true; }
    void operator()(const char*, int32_t& v, bool) { v = 1000 + n++; }
    void operator()(const char*, int64_t& v, bool) { v = (int64_t(1) << 40) + n++; }
    void operator()(const char*, uint64_t& v, bool) { v = (uint64_t(1) << 63) + uint64_t(n++); }
  };
  MobileAppResource::forEachField(*r, Fill{tag, n});
  r->appUpdateAvailable = true;
  return r;
}

inline std::shared_ptr<MobileAppResource> app(const std::string& id, int32_t state = MOBILE_APP_STATE_SUBSCRIBED,
                                              const std::string& storeID = "store-1") {
  auto r = std::make_shared<MobileAppResource>();
  r->appID = id;
  r->appName = "Name " + id;
  r->storeID = storeID;
  r->mobileAppState = state;
  return r;
}

class MobileAppTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    platform::MainLoop::main();  // the test's thread is the main thread
    MobileAppResource::registerArchiveClass();
    // As at start-up: the shared manager holds what this data root's list
    // file holds (none yet), not the records of the case before.
    manager().readMobileApps();
    webroot = tmp / "webroot";
    std::filesystem::create_directories(webroot);
    storeLinks().HttpServer_webrootPath = [this](const std::optional<std::string>& component) {
      return std::optional<std::filesystem::path>(component ? webroot / *component : webroot);
    };
    platform::setBeforeRenameHookForTesting([this](const std::filesystem::path& temp) {
      if (temp.parent_path().filename() == "MobileApps") ++writes;
    });
    updates = platform::NotificationCenter::defaultCenter().addObserver(
        MobileAppResource::kViewControllerUpdate, [this](const platform::Notification& n) {
          auto it = n.userInfo.find(MobileAppResource::kObjectKey);
          ASSERT_NE(it, n.userInfo.end());
          auto copy = std::any_cast<std::shared_ptr<MobileAppResource>>(it->second);
          EXPECT_EQ(n.sender, copy.get());
          std::lock_guard lk(mu);
          notified.push_back(copy);
        });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(updates);
    platform::setBeforeRenameHookForTesting(nullptr);
    ManagerTest::TearDown();
  }

  // The records the list file holds now, read with the given key.
  static std::vector<std::shared_ptr<MobileAppResource>> fileRecords(const std::vector<uint8_t>& key) {
    auto opened = storefile::openSealed<std::vector<std::shared_ptr<MobileAppResource>>>(
        StoreManager::mobileAppsPath(), key,
        [](const std::vector<uint8_t>& plain, base::Error* e) { return unarchiveMobileAppList(plain, e); });
    EXPECT_TRUE(opened.value) << opened.why;
    return opened.value.value_or(std::vector<std::shared_ptr<MobileAppResource>>());
  }
  static std::vector<std::shared_ptr<MobileAppResource>> fileRecords() {
    return fileRecords(manager().storeKeyForRead());
  }
  // A download directory with its files; answers the directory.
  std::filesystem::path downloadDir(const MobileAppResource& r) {
    auto d = webroot / *r.appWebSubDir;
    std::filesystem::create_directories(d);
    for (auto name : {std::string("manifest.xml"), r.appArchiveName.value_or("a.ipa"),
                      r.appIconFileName.value_or("icon.png")})
      tmp.write(std::filesystem::relative(d / name, tmp.path()), "x");
    return d;
  }

  std::filesystem::path webroot;
  std::atomic<int> writes{0};
  platform::NotificationCenter::Token updates = 0;
  std::mutex mu;
  std::vector<std::shared_ptr<MobileAppResource>> notified;
};

}  // namespace storetest
