#pragma once
// The welcome screen a tablet shows while it has no store
// (FirstTimeUseViewController): add an account (the store editor as a form
// sheet), open the help page, and take over a store editor prepared from a
// URL, the first-use settings in a popover from the about button, and the
// demo account's form (pushed; it reports as the editor does). JXLearnMoreViewController
// is a plain information page with a Cancel button. Main thread only.

#include <memory>

#include "app/settings/settings_view_controller.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "sdk/zox_sdk_session.h"
#include "store/store_links.h"

class ApplicationDelegate;
class EditStoreController;

namespace welcome {
inline constexpr const char* kLayout = "FirstTimeUserExperience";
// Posted with the prepared editor as sender.
inline constexpr const char* kCreateStoreFromURL = "JXCreateStoreFromURL";
// The Done button of each screen in the settings popover.
inline constexpr int kAboutDoneTag = 53406;
inline constexpr double kPopoverAnchorInset = 13;
}  // namespace welcome

class FirstTimeUseViewController : public platform::ui::ViewController,
                                   public EditStoreControllerDelegate,
                                   public ZoxSdkSessionQ9MouseIndicatorProtocol,
                                   public FirstTimeSettingsViewControllerDelegate,
                                   public platform::ui::NavigationControllerDelegate,
                                   public platform::ui::PopoverControllerDelegate {
 public:
  FirstTimeUseViewController();
  ~FirstTimeUseViewController() override;

  ApplicationDelegate* appDelegate = nullptr;
  // Outlets.
  std::shared_ptr<platform::ui::Button> btnLogOn, btnSignUp, btnAbout, moreInfo;
  std::shared_ptr<platform::ui::View> content;
  std::weak_ptr<platform::ui::Button> mouseIndicator;
  std::shared_ptr<EditStoreController> editStoreController;
  bool settingsPopoverVisible = false;
  std::shared_ptr<FirstTimeSettingsViewController> firstTimeSettingsViewController;
  std::shared_ptr<platform::ui::PopoverController> settingsPopoverController;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  // Light content; every orientation (the controller default).
  int preferredStatusBarStyle() const { return 1; }

  // Button actions.
  void addNewStore();
  void getDemoAccount();
  void learnMore();
  void about();
  void presentAboutPopover();
  void dismissAboutPopover();
  void willShowViewController(platform::ui::NavigationController& n, platform::ui::ViewController& vc,
                              bool animated) override;
  void popoverControllerDidDismiss(platform::ui::PopoverController& p) override;
  void firstTimeSettingsTrackpadViewLaunched(FirstTimeSettingsViewController& list,
                                             platform::ui::ViewController& trackpad) override;
  // The editor made elsewhere, presented as addNewStore presents its own.
  void createStoreFromURL(const platform::Notification& n);
  void presentEditor(std::shared_ptr<EditStoreController> editor);

  void EditStoreControllerStoreSaved(const void* controller, const std::shared_ptr<Store>& store) override;
  void EditStoreControllerEditStoreCancelled(const void* controller, const std::shared_ptr<Store>& store) override;

  void setupMouseIndicator();
  void placeButtons();
  void shouldEnableQ9MouseIndicator(bool enable) override;

 private:
  std::shared_ptr<platform::ui::NavigationController> settingsNav_;
  std::weak_ptr<class JXDemoRegistrationController> demoForm_;
  platform::NotificationCenter::Token observer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class JXLearnMoreViewController : public platform::ui::ViewController {
 public:
  std::shared_ptr<platform::ui::BarButtonItem> cancelButton;
  void viewDidLoad() override;
  void cancel();
};
