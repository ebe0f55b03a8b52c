#pragma once
// The documents screens over a logged-on model of the scripted file-sharing
// service (tools/fileshare): a window whose root navigation controller
// plays the launch pad, a ManualClock the driver steps, elements made as a
// listing would make them, and the notifications the screens post.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../documents/qz_fixture.h"
#include "documents/docs_manager.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_controller.h"
#include "documents/model/stowbox_file.h"
#include "documents/model/stowbox_folder.h"
#include "documents/model/stowbox_model.h"
#include "platform/clock.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/real_deadline.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/store_manager.h"

namespace docstest {

inline std::string L(const char* key) { return platform::LocalizedStrings::main().localizedString(key); }

class DocsScreensTest : public qztest::QZServiceTest {
 protected:
  virtual std::vector<std::string> serviceSettings() const { return {}; }
  void SetUp() override {
    QZServiceTest::SetUp();
    // The shared manager holds this data root's stores (none yet), not the
    // case before's.
    StoreManager::sharedStoreManager().readStores();
    StoreManager::sharedStoreManager().setActiveStore(nullptr);
    platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
    std::filesystem::create_directories(tmp / "items");
    testsupport::FileShareOptions o;
    o.settings = serviceSettings();
    o.settings.push_back("items=" + (tmp / "items").string());
    startService(o);
    QZCSharedData::sharedInstance().resetForTesting();
    auto f = StowboxController::newControllerWithCredentials(qztest::kUser, qztest::kPassword);
    f->setSynchronous(true);
    auto r = f->LogonWithSubdomain("acme", nullptr);
    ASSERT_TRUE(r && r->error() && r->error()->errorKind() == 0);
    model = std::make_shared<StowboxModel>();
    auto& u = model->userModel();
    u.qzUserID = "u1";
    u.qzUsername = qztest::kUser;
    u.qzUserRootNode = StowboxNode::initWithIDAndUserRoot("root", StowboxNode::kFolder);
    u.qzMRUNode = u.qzUserRootNode;
    model->setLocalUserDOXRootFolder(DOXUtility_localUserFolder("u1")->string());
    store = std::make_shared<DocsStore>();
    store->stowboxModel = model;
    DocsManager::sharedDocsManager().setCurrentDocsStore(store);
    root = std::make_shared<platform::ui::NavigationController>(pad);
    root->setNavigationBarHidden(true);
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    platform::setClock(&clock);
    for (const char* n : {"JXDataNavigateIntoFolder", "JXDataToggleDocsView", "JXDataAnimateNavigatingIntoFolder",
                          "BrowseSharedDocs", "DOXBladeViewToggledFavorite",
                          "LaunchPadShouldClearUIElementsNotification", "JXApplicationWillLaunchAppNotification",
                          "DocStoreLoginSuccessful", "DocsTabSelected"})
      tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          n, [this](const platform::Notification& note) { posted.push_back(note.name); }));
  }
  void TearDown() override {
    for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    while (auto* a = driver.visibleAlert()) a->dismissWithClickedButtonIndex(-1, false);
    if (root->presentedViewController()) root->dismissViewController(false);
    driver.advance(1000);
    DocsManager::sharedDocsManager().setCurrentDocsStore(nullptr);
    store.reset();
    model.reset();
    platform::setClock(nullptr);
    QZServiceTest::TearDown();
  }
  // Moves the clock on and runs what became due.
  void settle(uint64_t ms = 200) { driver.advance(ms); }
  // Runs the main loop until cond holds, the clock at rest. The service
  // answers in real time, so that bounds the wait.
  void waitFor(const std::function<bool()>& cond, const char* what) {
    ASSERT_TRUE(platform::runUntilReal(platform::MainLoop::main(), cond, 60000)) << what;
  }
  // The same while the clock moves on as far as real time does (the screens'
  // transitions run), never further: the requests' own time-outs on the
  // clock come no sooner than a person would see them.
  void waitWhileTimePasses(const std::function<bool()>& cond, const char* what) {
    using Real = std::chrono::steady_clock;
    auto moved = Real::now();
    waitFor(
        [&] {
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Real::now() - moved);
          if (ms.count() >= 10) {
            moved += ms;
            settle(uint64_t(ms.count()));
          }
          return cond();
        },
        what);
  }
  StowboxFolderRef folder(const std::string& id, const std::string& name, const std::string& parent,
                          bool uploadable = true) {
    auto f = std::make_shared<StowboxSystemElementFolder>(StowboxNode::initWithID(id, StowboxNode::kFolder), model.get());
    f->isFolder = true;
    f->displayName = name;
    f->isUploadable = uploadable;
    f->author = "Ann Lee";
    f->size = 2048;
    f->modificationDate = 1700000000;
    if (!parent.empty()) f->setParentNode(parent);
    model->addElement(f);
    return f;
  }
  StowboxFileRef file(const std::string& id, const std::string& name, const std::string& parent) {
    auto f = std::make_shared<StowboxSystemElementFile>(StowboxNode::initWithID(id, StowboxNode::kFile), model.get());
    f->isFile = true;
    f->displayName = name;
    auto dot = name.rfind('.');
    f->extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    f->author = "Ann Lee";
    f->size = 1024;
    f->creationDate = 1700000000;
    f->modificationDate = 1700000000;
    if (!parent.empty()) f->setParentNode(parent);
    model->addElement(f);
    return f;
  }
  void favourite(const StowboxElementRef& e) {
    model->addToFavoriteFolders(std::make_shared<StowboxSharedFolder>(e->node(), e->displayName, 1, true));
  }
  void script(const std::string& op, const std::string& id, const nlohmann::json& value) {
    std::ofstream(tmp / "items" / (op + "-" + id + ".json")) << value.dump();
  }
  std::vector<nlohmann::json> ops(const std::string& op) {
    std::vector<nlohmann::json> out;
    for (auto& r : service.requestLog())
      if (r.is_object() && r.value("headers", nlohmann::json::object()).value("op", "") == op) out.push_back(r);
    return out;
  }
  size_t count(const std::string& name) const { return size_t(std::count(posted.begin(), posted.end(), name)); }

  platform::ManualClock clock;
  platform::ui::Window window{{1024, 768}};
  platform::ui::TestDriver driver{window, &clock};
  std::shared_ptr<platform::ui::ViewController> pad = std::make_shared<platform::ui::ViewController>();
  std::shared_ptr<platform::ui::NavigationController> root;
  std::shared_ptr<StowboxModel> model;
  DocsStoreRef store;
  std::vector<std::string> posted;
  std::vector<platform::NotificationCenter::Token> tokens;
};

}  // namespace docstest
