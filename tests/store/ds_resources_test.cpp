// The resource list and its icons against the scripted test store.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "ds_fixture.h"
#include "support/pki.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/catalogue/jx_application.h"

namespace {

using dstest::StoreServicesFixture;
using Node = MorvathAppTreeNode::Node;

// Every leaf of a tree with its folder path ("Office\Tools").
void leaves(const Node& node, const std::string& path, std::multimap<std::string, std::string>& out) {
  if (!node->myChildren()) return;
  for (auto& child : *node->myChildren()) {
    std::string name = child->myName().value_or("");
    if (child->myAppResource)
      out.emplace(child->myAppResource->inName.value_or(""), path);
    else
      leaves(child, path.empty() ? name : path + "\\" + name, out);
  }
}

std::map<std::string, std::shared_ptr<MorvathAppResource>> records(const Node& root) {
  std::map<std::string, std::shared_ptr<MorvathAppResource>> out;
  std::function<void(const Node&)> walk = [&](const Node& n) {
    if (n->myAppResource) out[n->myAppResource->inName.value_or("")] = n->myAppResource;
    if (n->myChildren())
      for (auto& c : *n->myChildren()) walk(c);
  };
  walk(root);
  return out;
}

class ResourceList : public StoreServicesFixture {
 protected:
  Node refresh(const std::string& path, bool ipc = false) {
    store->resourcesURL = http(path);
    auto tree = ds->retrieveAppTree(*store, ipc);
    return tree;
  }
  std::string base() const { return server.httpBase(); }
};

TEST_F(ResourceList, ResourceCasesAsOneTable) {
  auto root = refresh("/resources/resources");
  ASSERT_TRUE(root);
  std::multimap<std::string, std::string> placed;
  leaves(root, "", placed);
  auto byName = records(root);

  struct Case {
    std::string id;
    const char* seqNo;
    int32_t state;
    bool desktop, vpn;
    std::vector<std::string> places;  // folders of its tree nodes; none when not in the tree
    std::optional<std::string> folder;
  } cases[] = {
      {"Farm.Notepad", "0", 2, false, true, {"Featured", "Office\\Tools"}, "Office\\Tools"},
      {"Farm.Disabled", "1", 4, false, false, {}, std::nullopt},
      {"Farm.Paint", "2", 1, false, true, {"", "Featured"}, std::nullopt},
      {"Farm.Desktop", "3", 3, true, false, {"Desktops"}, "Desktops"},
      {"Farm.Desktop2", "4", 3, false, false, {"Desktops"}, "Desktops"},
      {"Farm.Report", "5", 2, false, false, {""}, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> got;
    for (auto [it, end] = placed.equal_range(c.id); it != end; ++it) got.push_back(it->second);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.places);
    if (c.places.empty()) continue;  // a disabled one has no node to read back
    auto r = byName.at(c.id);
    EXPECT_EQ(r->seqNo, c.seqNo);
    EXPECT_EQ(r->subscriptionState, c.state);
    EXPECT_EQ(r->appIsDesktop, c.desktop);
    EXPECT_EQ(r->isVpn, c.vpn);
    EXPECT_EQ(r->folder, c.folder);
    EXPECT_EQ(r->clientType, "rxp30");
    EXPECT_EQ(r->winScale, 95u);
  }
  EXPECT_EQ(byName.count("Farm.WebLink"), 0u);  // not launchable

  auto notepad = byName.at("Farm.Notepad");
  EXPECT_EQ(notepad->description, "Edits text");
  EXPECT_EQ(notepad->launchRXPURL, base() + "/launch/notepad%20file");
  EXPECT_EQ(notepad->ssoURL, base() + "/sso/ticket");
  EXPECT_EQ(notepad->subscriptionURL, base() + "/subscriptions/notepad");
  EXPECT_EQ(notepad->linkURL, base() + "/resources/notepad");
  EXPECT_TRUE(notepad->isAppStoreApp);
  EXPECT_EQ(notepad->appStoreURL, "https://apps.example/app?x=~~~>");
  EXPECT_EQ(notepad->mobileAppPolicies, R"({"copy":"off"})");
  EXPECT_FALSE(notepad->appIsMandatory);
  auto paint = byName.at("Farm.Paint");
  EXPECT_EQ(paint->ssoURL, base() + "/sso/legacy");
  EXPECT_EQ(paint->contentURL, std::nullopt);
  EXPECT_EQ(byName.at("Farm.Report")->contentURL, base() + "/content/report%20one.pdf");

  EXPECT_EQ(*store->recents, (std::vector<std::string>{"Farm.Notepad", "Farm.Disabled", "Farm.Paint", "Farm.Report"}));
  EXPECT_TRUE(store->isMandatory);  // the disabled one is; the last one is not
  EXPECT_EQ(std::get<std::string>(store->fileTypeAssociation->at("txt").v), "Report");
  EXPECT_EQ(std::get<std::string>(store->fileTypeAssociation->at("log").v), "Notepad");
  EXPECT_EQ(store->stowboxURL, base() + "/docs/");
  EXPECT_TRUE(store->lastHvcRefresh);
  EXPECT_EQ(overlaysShown, 1);
  EXPECT_EQ(overlaysEnded, 1);
  EXPECT_TRUE(ds->urlResponse());
  EXPECT_FALSE(ds->error());

  // One download per hash, at the largest depth-32 size; both records of the shared hash get it.
  ds->iconQueue().waitUntilAllOperationsAreFinished();
  EXPECT_EQ(logged("/icons/png/h-shared/256").size(), 1u);
  EXPECT_EQ(logged("/icons/gif/h-desktop").size(), 1u);
  EXPECT_EQ(logged("/icons/png/h-web").size(), 0u);
  EXPECT_EQ(logged("/icons/").size(), 2u);
  ASSERT_TRUE(notepad->pngIconData());
  EXPECT_EQ(notepad->pngIconData(), paint->pngIconData());
  EXPECT_TRUE(byName.at("Farm.Desktop")->pngIconData());
  EXPECT_EQ(store->imageCache->count(), 2u);
  EXPECT_EQ(store->imageCache->objectForKey("h-shared"), notepad->pngIconData());
  EXPECT_TRUE(store->iconsRefreshed());
}

TEST_F(ResourceList, IconsOfTheCatalogueShownSoFarNeedNoDownload) {
  struct Catalogue : StoreCatalogue {
    std::vector<std::shared_ptr<JXApplication>> items;
    void setStore(Store*) override {}
    void parseAppTree(const std::shared_ptr<platform::Archivable>&) override {}
    Applications fullAppList() const override { return {items.begin(), items.end()}; }
    std::vector<Applications> fullHierarchicalAppList() const override { return {}; }
  };
  auto catalogue = std::make_shared<Catalogue>();
  auto item = std::make_shared<JXApplication>();
  item->resource = std::make_shared<MorvathAppResource>();
  item->resource->setImageHash("h-shared");
  item->resource->setPngIconData(std::vector<uint8_t>{1, 2, 3});
  catalogue->items.push_back(item);
  store->applicationServices = catalogue;
  store->imageCache->setObject("stale", {9}, 1);

  auto root = refresh("/resources/resources");
  ASSERT_TRUE(root);
  ds->iconQueue().waitUntilAllOperationsAreFinished();
  EXPECT_EQ(records(root).at("Farm.Paint")->pngIconData(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(logged("/icons/png/h-shared").size(), 0u);
  EXPECT_EQ(logged("/icons/gif/h-desktop").size(), 1u);
  EXPECT_FALSE(store->imageCache->objectForKey("stale"));
  EXPECT_EQ(store->imageCache->count(), 2u);
}

TEST_F(ResourceList, FailuresTable) {
  struct Case {
    std::string path;
    bool tree;
  } cases[] = {
      {"/resources/notxml", false}, {"/resources/missing-fixture", false}, {"/wrongtype", false},
      {"/resources/none", true},   {"/status/204", false},
  };
  // A window, so that an alert would show; IPC requests must show none and
  // never wait for a person.
  platform::ui::Window window({1024, 768});
  window.setRootViewController(std::make_shared<platform::ui::ViewController>());
  window.makeKeyAndVisible();
  platform::ui::TestDriver driver(window);
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto root = refresh(c.path, true);
    EXPECT_EQ(bool(root), c.tree);
    if (root) {
      EXPECT_FALSE(root->myChildren() && !root->myChildren()->empty());
    }
    EXPECT_TRUE(store->recents->empty());
    driver.runPending();
    EXPECT_EQ(driver.visibleAlert(), nullptr);
  }
  EXPECT_EQ(overlaysShown, 0);
  EXPECT_EQ(overlaysEnded, 0);
  EXPECT_EQ(store->resourceLogons, 0);
}

class ResourceIcons : public ResourceList {
 protected:
  std::vector<std::string> settings() const override { return {"icon_delay_ms=400"}; }
  nlohmann::json stats() {
    std::optional<base::Error> err;
    std::optional<platform::UrlResponse> response;
    std::optional<DSManager::Bytes> body;
    ds->issueHTTPRequest("stats", http("/icons/stats"), std::nullopt, std::nullopt, std::nullopt, nullptr, 20, &err,
                         &response, &body, nullptr);
    return body ? nlohmann::json::parse(std::string(body->begin(), body->end())) : nlohmann::json();
  }
  static size_t withIcons(const Node& root) {
    size_t n = 0;
    for (auto& [name, r] : records(root)) n += r->pngIconData().has_value();
    return n;
  }
};

TEST_F(ResourceIcons, TenHashesRunAtMostSixAtOnceWithTheCompletionLast) {
  std::atomic<int> completions{0};
  std::atomic<size_t> cachedAtCompletion{0};
  store->addIconsRefreshedObserver([&](Store& s) {
    cachedAtCompletion = s.imageCache->count();
    ++completions;
  });
  auto root = refresh("/generated/resources?count=10&kind=slow&prefix=a");
  ASSERT_TRUE(root);
  ds->iconQueue().waitUntilAllOperationsAreFinished();
  auto s = stats();
  EXPECT_EQ(s["total"], 10);
  EXPECT_EQ(s["most"], 6);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(cachedAtCompletion, 10u);  // every download had ended before it
  EXPECT_EQ(withIcons(root), 10u);
}

TEST_F(ResourceIcons, ASecondRefreshCancelsTheFirstBatchsQueuedWorkAndWaitsForItsRunningDownloads) {
  std::atomic<int> completions{0};
  store->addIconsRefreshedObserver([&](Store&) { ++completions; });
  // The first batch's downloads are held by the server until the second
  // refresh has cancelled the queued ones: only then are the six released.
  auto first = refresh("/generated/resources?count=20&kind=held&prefix=first");
  ASSERT_TRUE(first);
  for (int i = 0; i < 3000 && stats()["running"] != 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(stats()["running"], 6);
  std::thread releaser([&] {
    for (int i = 0; i < 3000 && ds->iconQueue().operationCount() > 6; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    testsupport::runCommand("curl -sf " + http("/icons/release"));
  });
  // The second refresh's dispatch waits for the six running.
  auto second = refresh("/generated/resources?count=3&kind=png&prefix=second");
  releaser.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(withIcons(first), 6u);  // already ended when the second batch was dispatched
  ds->iconQueue().waitUntilAllOperationsAreFinished();
  EXPECT_EQ(withIcons(first), 6u);
  EXPECT_EQ(withIcons(second), 3u);
  EXPECT_EQ(stats()["total"], 9);
  EXPECT_EQ(completions, 1);  // the first batch's completion never ran
  EXPECT_EQ(store->imageCache->count(), 3u);
  EXPECT_FALSE(store->imageCache->objectForKey("first0"));
}

TEST_F(ResourceIcons, OnlyAcceptedImagesThatDecodeReachRecordsAndCache) {
  struct Case {
    std::string kind;
    bool icon;
  } cases[] = {{"png", true}, {"gif", true}, {"html", false}, {"fakepng", false}, {"none", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto root = refresh("/generated/resources?count=1&kind=" + c.kind + "&prefix=" + c.kind);
    ASSERT_TRUE(root);
    ds->iconQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(withIcons(root), c.icon ? 1u : 0u);
    EXPECT_EQ(store->imageCache->objectForKey(c.kind + "0").has_value(), c.icon);
  }
}

TEST_F(ResourceIcons, AnEmptyBatchCompletesAndACachedHashIsNotReplaced) {
  std::atomic<int> completions{0};
  store->addIconsRefreshedObserver([&](Store&) { ++completions; });
  ds->dispatchImageTasks({});
  ds->iconQueue().waitUntilAllOperationsAreFinished();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(store->iconsRefreshed());

  store->imageCache->setObject("kept", {7}, 1);
  std::string url = http("/icons/png/kept");
  auto task = std::make_shared<ResourceImageTaskData>("kept", url, url);
  ds->dispatchImageTasks({{"kept", task}});
  ds->iconQueue().waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(task->pngIconData());
  EXPECT_EQ(store->imageCache->objectForKey("kept"), (std::vector<uint8_t>{7}));
  EXPECT_EQ(completions, 2);
}

}  // namespace
