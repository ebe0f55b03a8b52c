// The welcome screen on the started application: the store editor it
// presents, the pop on a saved store, the editor a URL prepared, the help
// address, and the mouse indicator.
#include <gtest/gtest.h>

#include "app/store_editor/edit_store_controller.h"
#include "../launchpad/launch_pad_fixture.h"
#include "platform/localized_strings.h"
#include "platform/url_opener.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace {

using FirstUse = LaunchPadTest;

FirstTimeUseViewController& welcomeOf(ui::NavigationController& nav) {
  auto* w = dynamic_cast<FirstTimeUseViewController*>(nav.topViewController());
  EXPECT_TRUE(w);
  return *w;
}

// The editor presented on the root navigation controller as a form sheet.
EditStoreController* presentedEditor(ui::NavigationController& nav) {
  auto* sheet = dynamic_cast<ui::NavigationController*>(nav.presentedViewController());
  if (!sheet || sheet->modalPresentationStyle() != ui::ModalPresentationStyle::FormSheet) return nullptr;
  return dynamic_cast<EditStoreController*>(sheet->topViewController());
}

}  // namespace

TEST_F(FirstUse, AddAccountPresentsTheEditorAndASavedStorePopsTheWelcome) {
  start();
  ASSERT_TRUE(welcomeOnTop());
  auto& welcome = welcomeOf(nav());
  EXPECT_FALSE(welcome.btnSignUp->hidden());  // the demo account's form
  ASSERT_TRUE(driver->tapLabel("Add Account"));
  settle();
  auto* editor = presentedEditor(nav());
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->newStore);
  EXPECT_EQ(editor->delegate, &welcome);
  EXPECT_EQ(welcome.editStoreController.get(), editor);
  // A cancelled editor leaves the welcome; a saved store removes it.
  welcome.EditStoreControllerEditStoreCancelled(editor, nullptr);
  settle();
  EXPECT_TRUE(welcomeOnTop());
  nav().dismissViewController(false);
  // The editor has saved the store when it says so.
  Store saved(Store::newUUID());
  saved.name = "Acme";
  saved.address = "https://acme.example.test/";
  ASSERT_TRUE(StoreManager::sharedStoreManager().addStore(saved));
  welcome.EditStoreControllerStoreSaved(editor, StoreManager::sharedStoreManager().storeForName("Acme"));
  settle();
  EXPECT_EQ(nav().topViewController(), &pad());
}

TEST_F(FirstUse, APreparedEditorFromAURLIsPresentedAsItIs) {
  start();
  ASSERT_TRUE(welcomeOnTop());
  auto prepared = EditStoreController::initWithPresentationStyle(0);
  prepared->addFromUrlMode = true;
  platform::NotificationCenter::defaultCenter().post(welcome::kCreateStoreFromURL, prepared.get());
  settle();
  EXPECT_EQ(presentedEditor(nav()), prepared.get());
  EXPECT_TRUE(prepared->addFromUrlMode);
  EXPECT_EQ(prepared->delegate, &welcomeOf(nav()));
}

TEST_F(FirstUse, TheHelpAddressIsOpenedOutside) {
  start();
  platform::UrlOpener::shared().clearRefusedURLs();
  welcomeOf(nav()).learnMore();
  EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(),
            (std::vector<std::string>{platform::localizedString("HelpURL")}));
}

TEST_F(FirstUse, TheMouseIndicatorFollowsTheSession) {
  ZoxSdkSettings::sharedInstance().setAllowQ9Mouse(true);
  start();
  delegate->session()->setQ9MouseConnected(true);
  auto& welcome = welcomeOf(nav());
  welcome.viewDidAppear(false);
  auto indicator = welcome.mouseIndicator.lock();
  ASSERT_TRUE(indicator);
  EXPECT_FALSE(indicator->hidden());
  EXPECT_EQ(delegate->session()->q9MouseIndicatorDelegate(), &welcome);
  delegate->session()->shouldEnableMouseIndicator(false);
  EXPECT_TRUE(indicator->hidden());
  EXPECT_DOUBLE_EQ(indicator->alpha(), 0.25);
}

// The welcome's push may end after the application went: the screen then
// finds no delegate rather than the one that was freed.
TEST_F(FirstUse, AWelcomeWhoseTransitionEndsAfterTheApplicationWentReachesNoDelegate) {
  delegate = std::make_unique<ApplicationDelegate>();
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  platform::MainLoop::main().runPending();
  auto* top = delegate->nav()->topViewController();
  ASSERT_TRUE(dynamic_cast<FirstTimeUseViewController*>(top));
  std::weak_ptr<ui::ViewController> welcome = top->shared_from_this();
  delegate.reset();
  EXPECT_FALSE(welcome.expired()) << "its transition still holds it";
  settle(1000);
  EXPECT_TRUE(welcome.expired());
}
