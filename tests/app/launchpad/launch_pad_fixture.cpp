#include "launch_pad_fixture.h"

#include "platform/device_environment.h"
#include "platform/ui/alert.h"
#include "store/store_links.h"

namespace ui = platform::ui;

void ScriptedTile::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, 120, 120});
  auto name = std::make_shared<ui::Label>(ui::Rect{0, 96, 120, 20});
  name->setText(application ? application->friendlyAppName() : "");
  v->addSubview(name);
  setView(v);
}

void LaunchPadTest::SetUp() {
  TempDirTest::SetUp();
  platform::setClock(&clock);
  ZoxSdkManager::sharedInstance();
  launchPadTiles().make = [this](const std::string& layout) {
    auto t = std::make_shared<ScriptedTile>();
    t->layout = layout;
    made.push_back(t);
    return t;
  };
}

void LaunchPadTest::TearDown() {
  settle(100);
  driver.reset();
  delegate.reset();
  launchPadTiles().make = nullptr;
  platform::MainLoop::main().runPending();
  platform::setClock(nullptr);
  TempDirTest::TearDown();
}

void LaunchPadTest::start() {
  delegate = std::make_unique<ApplicationDelegate>();
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  ASSERT_TRUE(delegate->launchPad());
  driver = std::make_unique<ui::TestDriver>(*delegate->window(), &clock);
  settle();
}

void LaunchPadTest::settle(uint64_t ms) {
  auto& loop = platform::MainLoop::main();
  loop.runPending();
  for (uint64_t t = 0; t < ms; t += 20) {
    clock.advanceMs(20);
    loop.runPending();
  }
}

LaunchPadTest::Node LaunchPadTest::leaf(const std::string& name, const std::string& keyword) {
  auto r = std::make_shared<MorvathAppResource>();
  r->fName = name;
  r->inName = "Store." + name;
  r->description = keyword.empty() ? name : name + "\nkeywords: " + keyword;
  return std::make_shared<MorvathAppTreeNode>(name, r);
}

LaunchPadTest::Node LaunchPadTest::root(std::vector<Node> children) {
  auto n = std::make_shared<MorvathAppTreeNode>("");
  auto list = std::make_shared<MorvathAppTreeNode::Children>();
  for (auto& c : children) list->push_back(c);
  n->setMyChildren(list);
  return n;
}

std::shared_ptr<Store> LaunchPadTest::addStore(const std::string& name, const Node& tree, bool desktop) {
  auto& manager = StoreManager::sharedStoreManager();
  Store s(Store::newUUID());
  s.name = name;
  s.address = "https://" + name + ".example.test/";
  s.useQuorDesktop = desktop;
  EXPECT_TRUE(manager.addStore(s));
  auto store = manager.storeForName(name);
  store->applicationServices = JXApplicationServices::applicationServicesForStore(store.get());
  store->appTree = tree;
  catalogue(*store).parseAppTree(tree);
  store->setLoggedIn(true);
  manager.setLastUsedStore(store);
  manager.setActiveStore(store);
  platform::NotificationCenter::defaultCenter().post("StoreManagerActiveStoreDidChangeNotification");
  return store;
}

std::vector<std::string> LaunchPadTest::tileNames() {
  std::vector<std::string> out;
  if (!pad().appViewControllerList) return out;
  for (auto& t : *pad().appViewControllerList) out.push_back(t->application->friendlyAppName());
  return out;
}

void LaunchPadTest::answerNextAlert(const std::string& button) {
  platform::MainLoop::main().post([this, button] {
    if (auto* a = driver->visibleAlert()) alertsSeen.push_back(a->title());
    EXPECT_TRUE(driver->chooseAlertButton(button)) << button;
  });
}
