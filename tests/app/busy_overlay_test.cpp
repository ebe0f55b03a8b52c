// The busy overlay and its stack on the application delegate, the launch
// pad's controls, the delegate's help links and the search index.
#include <gtest/gtest.h>

#include <thread>

#include "app/application_delegate.h"
#include "app/controls/jx_custom_button.h"
#include "app/controls/jx_switcher_control.h"
#include "app/controls/loading_view.h"
#include "app_logs.h"
#include "platform/application.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/search_index.h"
#include "platform/ui/controllers.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "runtime/log/orv_log.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/golden.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

using apptest::allLogText;

// A started application whose root screen the overlays cover.
class BusyOverlay : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();
    // Errors reach the log files.
    platform::HostPrefs::standard().setInteger(ApplicationDelegate::kLogLevelKey, 4);
    app = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    platform::MainLoop::main().runPending();
    ASSERT_TRUE(app->nav());
    screen = &app->nav()->topViewController()->view();
  }
  void TearDown() override {
    platform::MainLoop::main().runPending();
    app.reset();
    TempDirTest::TearDown();
  }
  size_t overlaysOnScreen() const {
    size_t n = 0;
    for (auto& v : screen->subviews()) n += dynamic_cast<LoadingView*>(v.get()) != nullptr;
    return n;
  }
  std::unique_ptr<ApplicationDelegate> app;
  View* screen = nullptr;
};

TEST_F(BusyOverlay, NestedShowsGiveOneOverlayGoneAtTheLastEnd) {
  for (int i = 0; i < 3; ++i) app->showOverlay("LoadingKey");
  EXPECT_EQ(overlaysOnScreen(), 1u);
  EXPECT_EQ(app->overlayDepth(), 3u);
  ASSERT_TRUE(app->loadingView());
  EXPECT_EQ(app->loadingView()->loadingLabel()->text(), platform::localizedString("LoadingKey"));
  EXPECT_EQ(app->loadingView()->backgroundColor(), Color::rgb(0, 0, 0, 128));
  app->endOverlay();
  app->endOverlay();
  EXPECT_EQ(overlaysOnScreen(), 1u);
  app->endOverlay();
  EXPECT_EQ(overlaysOnScreen(), 0u);
  EXPECT_EQ(app->overlayDepth(), 0u);

  // Calls from another thread run on the main loop.
  std::thread([&] { app->showOverlay("LoadingKey"); }).join();
  EXPECT_EQ(overlaysOnScreen(), 0u);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(overlaysOnScreen(), 1u);
  std::thread([&] { app->endOverlay(); }).join();
  platform::MainLoop::main().runPending();
  EXPECT_EQ(overlaysOnScreen(), 0u);

  // One end too many is logged and changes nothing.
  app->endOverlay();
  EXPECT_EQ(app->overlayDepth(), 0u);
  EXPECT_NE(allLogText().find("We should not come here, error in coding logic. Missing ShowOverlay call for EndOverlay"),
            std::string::npos);
}

TEST_F(BusyOverlay, TheStoreModelReachesItThroughItsLinks) {
  storeLinks().showOverlay("LoadingKey");
  EXPECT_EQ(overlaysOnScreen(), 1u);
  storeLinks().endOverlay();
  EXPECT_EQ(overlaysOnScreen(), 0u);
}

TEST_F(BusyOverlay, TouchesNeverReachTheViewBeneath) {
  int taps = 0;
  auto button = std::make_shared<Button>();
  button->setTitle("Beneath");
  button->setFrame({10, 10, 100, 40});  // outside the box
  button->addTarget([&](Control&) { ++taps; }, kEventTouchUpInside);
  screen->addSubview(button);
  TestDriver driver(*app->window());
  ASSERT_TRUE(driver.tap(button.get()));
  EXPECT_EQ(taps, 1);
  app->showOverlay("LoadingKey");
  app->window()->layoutPass();
  driver.tapAt(button->convertPoint({50, 20}, nullptr));
  driver.tapAt({screen->bounds().size.width / 2, screen->bounds().size.height / 2});
  EXPECT_EQ(taps, 1);
  app->endOverlay();
  ASSERT_TRUE(driver.tap(button.get()));
  EXPECT_EQ(taps, 2);
}

TEST(LoadingViewLook, GeometryOverAPhoneScreenAndItsPicture) {
  auto parent = std::make_shared<View>(Rect{0, 0, 320, 480});
  parent->setBackgroundColor(Color::rgb(200, 215, 235));
  auto under = std::make_shared<Label>(Rect{20, 40, 280, 30});
  under->setText("Applications");
  parent->addSubview(under);
  auto overlay = LoadingView::initLoadingViewInView(parent.get(), "Connecting to a rather long store name");
  EXPECT_EQ(parent->subviews().back().get(), overlay.get());
  EXPECT_EQ(overlay->frame(), (Rect{0, 0, 320, 480}));
  EXPECT_EQ(overlay->boxRect(), (Rect{85, 165, 150, 150}));
  EXPECT_EQ(overlay->loadingLabel()->frame(), (Rect{85, 196, 150, 50}));
  EXPECT_EQ(overlay->indicator()->frame(), (Rect{141.5, 246, 37, 37}));
  EXPECT_TRUE(overlay->indicator()->isAnimating());
  EXPECT_TRUE(overlay->loadingLabel()->adjustsFontSizeToFitWidth());
  EXPECT_EQ(parent->hitTest({5, 5}), overlay.get());
  testsupport::expectSnapshotMatchesGolden(*parent, "tests/app/golden/busy_overlay.png");

  overlay->updateTitle(std::nullopt);
  EXPECT_EQ(overlay->loadingLabel()->text(), "");
  EXPECT_TRUE(overlay->indicator()->isAnimating());
  overlay->removeView();
  EXPECT_EQ(parent->subviews().size(), 1u);

  auto nowhere = LoadingView::initLoadingViewInView(nullptr, "x");
  EXPECT_EQ(nowhere->frame().size, (Size{0, 0}));
  EXPECT_FALSE(nowhere->superview());
  EXPECT_EQ(nowhere->boxRect().origin, (Point{-75, -75}));
}

struct Pressed : JXSwitcherControlDelegate {
  std::vector<int> tags;
  void buttonPressed(Button& b) override { tags.push_back(b.tag()); }
};

TEST(LaunchPadControls, SwitcherSelectsByTagAndReportsEveryPress) {
  Window window({400, 300});
  auto root = std::make_shared<ViewController>();
  window.setRootViewController(root);
  auto switcher = std::make_shared<JXSwitcherControl>(Rect{0, 0, 200, 40});
  root->view().addSubview(switcher);
  auto apps = std::make_shared<Button>(), docs = std::make_shared<Button>();
  apps->setTag(1);
  apps->setTitle("Apps");
  docs->setTag(3);
  docs->setTitle("Docs");
  JXSwitcherControl::Buttons buttons{apps, docs};
  Pressed pressed;
  switcher->setDelegate(&pressed);
  switcher->setButtonWidth(90);
  switcher->setButtonHeight(40);
  switcher->setButtons(buttons);
  switcher->setButtons(buttons);
  EXPECT_EQ(switcher->subviews().size(), 2u);
  window.layoutPass();
  EXPECT_EQ(docs->frame(), (Rect{90, 0, 90, 40}));
  switcher->showButtonWithTag(1);

  TestDriver driver(window);
  ASSERT_TRUE(driver.tap(docs.get()));
  EXPECT_TRUE(docs->selected());
  EXPECT_FALSE(apps->selected());
  ASSERT_TRUE(driver.tap(docs.get()));  // already selected: still told
  EXPECT_EQ(pressed.tags, (std::vector<int>{3, 3}));
  EXPECT_TRUE(docs->selected());

  switcher->showButtonWithTag(7);
  EXPECT_FALSE(apps->selected());
  EXPECT_FALSE(docs->selected());
}

TEST(LaunchPadControls, CustomButtonFillsItsGradientOnlyWithBothColours) {
  auto parent = std::make_shared<View>(Rect{0, 0, 200, 60});
  parent->setBackgroundColor(Color::white());
  auto button = std::make_shared<JXCustomButton>();
  button->setFrame({10, 10, 180, 40});
  button->setTitle("Sign In");
  button->setTitleColor(Color::white());
  parent->addSubview(button);
  button->awakeFromNib();
  EXPECT_EQ(button->cornerRadius(), 5.0);
  EXPECT_TRUE(button->clipsToBounds());
  EXPECT_EQ(button->borderWidth(), 1.0);
  button->setHighColor(Color::rgb(90, 160, 240));
  (void)renderSnapshot(*parent);
  EXPECT_TRUE(button->gradientLayer()->colors.empty());
  button->setLowColor(Color::rgb(20, 70, 160));
  auto picture = renderSnapshot(*parent);
  ASSERT_EQ(button->gradientLayer()->colors.size(), 2u);
  EXPECT_EQ(button->gradientLayer()->colors[0], Color::rgb(90, 160, 240));
  EXPECT_EQ(button->gradientLayer()->frame, (Rect{0, 0, 180, 40}));
  // Lighter at the top than at the bottom.
  auto at = [&](int x, int y) { return picture.pixel(x, y)[2]; };
  EXPECT_GT(at(30, 13), at(30, 46));
}

// --- the delegate's other services

TEST_F(BusyOverlay, HelpLinksOpenTheirLocalisedAddresses) {
  auto& opener = platform::UrlOpener::shared();
  opener.clearRefusedURLs();
  app->openHelp();
  app->openPrivacy();
  app->openLicenses();
  storeLinks().openHelp();
  EXPECT_EQ(opener.refusedURLs(),
            (std::vector<std::string>{platform::localizedString("HelpURL"), platform::localizedString("PrivacyURL"),
                                      platform::localizedString("3rdParthNoticesURL"),
                                      platform::localizedString("HelpURL")}));
}

TEST_F(BusyOverlay, TheReconnectQuestionsButtonsGoToTheirAnswers) {
  std::vector<std::string> told;
  app->abortInvocation = [&] { told.push_back("abort"); };
  app->showExistingSession = [&] { told.push_back("existing"); };
  app->launchNewWorkloftWindow = [&] { told.push_back("new"); };
  for (int i : {0, 1, 2, 3}) app->alertViewClickedButtonAtIndex(ApplicationDelegate::kReconnectAlertTag, i);
  app->alertViewClickedButtonAtIndex(5, 1);
  EXPECT_EQ(told, (std::vector<std::string>{"abort", "existing", "new"}));
  EXPECT_NE(allLogText().find("Invalid button click index from disambiguateReconnect alert."), std::string::npos);
}

// --- the search index

TEST(SearchIndex, KeepsItemsAsGivenAndFindsThemByTitleOrKeyword) {
  testsupport::TempDir dir;
  platform::SearchIndex index(dir.path() / "Library" / "SearchIndex" / "index.sqlite");
  platform::SearchableItem quote{"It's \"Calc\"; DROP TABLE items;--", "com.orvane.portivo", "public.image",
                                 "It's \"Calc\"", "quoted", {"a", "line\nbreak"}, {1, 0, 2}};
  platform::SearchableItem word{"Word", "com.orvane.portivo", "public.image", "Word", "Writing", {"Word"}, {}};
  ASSERT_FALSE(index.indexSearchableItems({quote, word}));
  word.contentDescription = "Replaced";
  ASSERT_FALSE(index.indexSearchableItems({word}));
  auto all = index.allItems();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].uniqueIdentifier, quote.uniqueIdentifier);
  EXPECT_EQ(all[0].thumbnailData, quote.thumbnailData);
  EXPECT_EQ(all[0].keywords, (std::vector<std::string>{"a", "line break"}));
  EXPECT_EQ(all[1].contentDescription, "Replaced");
  EXPECT_EQ(index.search("calc").size(), 1u);
  EXPECT_EQ(index.search("WORD").at(0).uniqueIdentifier, "Word");
  EXPECT_TRUE(index.search("Excel").empty());
  EXPECT_EQ(fs::status(index.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(index.deleteAllSearchableItems());
  EXPECT_TRUE(index.allItems().empty());

  platform::SearchIndex unusable(dir.path() / "file" / "index.sqlite");
  dir.write("file", "not a folder");
  EXPECT_TRUE(unusable.deleteAllSearchableItems());
}

// Each start clears the index: an empty one is not written (a committed
// delete of nothing advances the file's change counter and waits on the disk).
TEST(SearchIndex, ClearingAnEmptyIndexLeavesItsFileAsItWas) {
  testsupport::TempDir dir;
  platform::SearchIndex index(dir.path() / "Library" / "SearchIndex" / "index.sqlite");
  ASSERT_FALSE(index.deleteAllSearchableItems());
  auto bytes = [&] { return testsupport::TempDir::read(index.path()); };
  const std::string empty = bytes();
  ASSERT_FALSE(empty.empty());
  ASSERT_FALSE(index.deleteAllSearchableItems());
  EXPECT_TRUE(bytes() == empty) << "the empty index was written again";
  EXPECT_FALSE(fs::exists(index.path().string() + "-journal"));

  platform::SearchableItem word{"Word", "com.orvane.portivo", "public.image", "Word", "Writing", {"Word"}, {}};
  ASSERT_FALSE(index.indexSearchableItems({word}));
  ASSERT_FALSE(index.deleteAllSearchableItems());
  EXPECT_TRUE(index.allItems().empty());
  EXPECT_FALSE(bytes() == empty) << "the cleared index was not written";
}

class SearchIndexSetup : public BusyOverlay {};

TEST_F(SearchIndexSetup, SearchIndexHoldsExactlyTheRecentsOfTheLastUsedStore) {
  auto& stores = StoreManager::sharedStoreManager();
  Store s(Store::newUUID());
  s.name = "Acme";
  s.address = "https://acme.example.test/";
  ASSERT_TRUE(stores.addStore(s));
  auto store = stores.storeForName("Acme");
  ASSERT_TRUE(store);
  auto leaf = [](const std::string& name, const std::string& description) {
    auto r = std::make_shared<MorvathAppResource>();
    r->fName = name;
    r->inName = "Farm." + name;
    r->description = description;
    return std::make_shared<MorvathAppTreeNode>(name, r);
  };
  auto root = std::make_shared<MorvathAppTreeNode>("");
  auto children = std::make_shared<MorvathAppTreeNode::Children>();
  for (auto& n : {leaf("Calc", "Sums KEYWORDS: x"), leaf("Paint", "Pictures"), leaf("Word", "Letters")})
    children->push_back(n);
  root->setMyChildren(children);
  store->appTree = root;
  store->recents = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Farm.Calc", "Farm.Word"});
  auto catalogue = std::dynamic_pointer_cast<JXApplicationServices>(store->applicationServices);
  ASSERT_TRUE(catalogue);
  // The listed copy shares the catalogue of the store it was made from.
  catalogue->setStore(store.get());
  catalogue->parseAppTree(root);
  stores.setLastUsedStore(store);

  auto& index = platform::SearchIndex::defaultSearchableIndex();
  index.indexSearchableItems({{"Stale", "com.orvane.portivo", "public.image", "Stale", "", {}, {}}});
  app->setupSearch();
  auto all = index.allItems();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].uniqueIdentifier, "Calc");
  EXPECT_EQ(all[0].contentDescription, "Sums");
  EXPECT_EQ(all[0].domainIdentifier, "com.orvane.portivo");
  EXPECT_EQ(all[0].keywords, (std::vector<std::string>{"Calc"}));
  EXPECT_EQ(all[1].title, "Word");
  ASSERT_EQ(index.search("Word").size(), 1u);
  EXPECT_TRUE(index.search("Paint").empty());
}

}  // namespace
