#pragma once
// The store blade (BladeViewController): the published items of the active
// store. It pushes the store's application list whenever the active store
// has applications and follows changes of the active store; on phones it is
// a tab of the root tab bar and goes back to the welcome when the last store
// is gone, on tablets the first screen of the side panel's applications tab.
// It keeps no store data of its own. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/tabmanager/tab_manager_view_controller.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/text.h"

namespace blade {
inline constexpr const char* kLayout = "BladeViewController";
inline constexpr uint64_t kShowContentDelayMs = 300;
inline constexpr uint64_t kEditorRetryMs = 500;
}  // namespace blade

class BladeViewController : public platform::ui::ViewController, public platform::ui::TabBarControllerDelegate {
 public:
  explicit BladeViewController(const std::string& nibName = blade::kLayout);
  ~BladeViewController() override;
  // The side panel's factory of its applications tab.
  static void install();

  bool isIPhone = false;
  std::shared_ptr<platform::ui::Label> selectAccountLabel;
  BladeViewControllerDelegate* delegate = nullptr;  // not owned

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  void addNotificationNamesToObserve();
  void showBladeContent();
  static bool doesActiveStoreHasApps();
  void openCurrentStore();
  void openCurrentStoreAnimated(bool animated);
  void showAppsForCurrentStore();
  void doneButtonHandler();
  void showAccountsScreen();
  void storeCountChanged();
  void presentWelcomeViewController();

  bool shouldSelectViewController(platform::ui::TabBarController& t, platform::ui::ViewController& vc) override;
  void didSelectViewController(platform::ui::TabBarController& t, platform::ui::ViewController& vc) override;

 private:
  void observe(const char* name, void (BladeViewController::*action)());
  std::string nibName_;
  std::vector<platform::NotificationCenter::Token> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // While the list is replaced: the pop to this screen is no appearance.
  bool replacingList_ = false;
};
