#pragma once
// The tablet's slide-in side panel (JXTabManagerViewController): one
// navigation controller whose stack is swapped between the saved stacks of
// three tabs (1 applications, 2 settings, 3 documents). The launch pad
// creates it, is its delegate and keeps the panel's view on its screen; the
// panel also relays the launch pad's switcher to the delegate.

#include <functional>
#include <memory>
#include <vector>

#include "platform/device_environment.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

namespace tabmanager {
inline constexpr const char* kWillOpenTab = "JXTabManagerViewControllerWillOpenTab";
inline constexpr const char* kRotated = "JXTabManagerViewControllerRotated";
inline constexpr int kAppsTab = 1, kSettingsTab = 2, kDataTab = 3;
inline constexpr double kClosedX = -432;
inline constexpr double kAnimationS = 0.3;
}  // namespace tabmanager

class JXTabManagerViewControllerDelegate {
 public:
  virtual ~JXTabManagerViewControllerDelegate() = default;
  // 1 applications, 3 documents.
  virtual void showViewForTag(int tag) = 0;
};

// What the blade asks of whoever shows it.
class BladeViewControllerDelegate {
 public:
  virtual ~BladeViewControllerDelegate() = default;
  virtual void dismissBlade() = 0;
};

// The tabs' root screens, made on a tab's first use. The blade, the settings
// and the documents screens install their factories; a tab without one
// shows an empty screen titled with the tab's title.
struct TabManagerRoots {
  std::function<std::shared_ptr<platform::ui::ViewController>(BladeViewControllerDelegate& delegate)>
      makeBladeViewController;
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeSettingsViewController;
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeDocsViewController;
};
TabManagerRoots& tabManagerRoots();

class JXTabManagerViewController : public platform::ui::ViewController,
                                   public platform::ui::NavigationControllerDelegate,
                                   public BladeViewControllerDelegate {
 public:
  using Controllers = std::vector<std::shared_ptr<platform::ui::ViewController>>;

  ~JXTabManagerViewController() override;

  // Outlets.
  std::shared_ptr<platform::ui::Button> appsTabButton, settingsTabButton, dataTabButton;
  std::shared_ptr<platform::ui::ImageView> tabBarImageView;
  std::shared_ptr<platform::ui::View> tabHolderView;
  std::shared_ptr<platform::ui::ScrollView> activeViewContainer;
  std::shared_ptr<platform::ui::Button> garageDoorButton;

  bool isVisible() const { return visible_; }
  int activeTab() const { return activeTab_; }
  int currentTab() const { return currentTab_; }
  const std::shared_ptr<platform::ui::NavigationController>& navController() const { return navController_; }
  const Controllers& lastAppTabControllers() const { return lastAppTabControllers_; }
  const Controllers& lastSettingTabControllers() const { return lastSettingTabControllers_; }
  const Controllers& lastDataTabControllers() const { return lastDataTabControllers_; }
  const std::vector<platform::ui::Button*>& tabButtons() const { return tabButtons_; }

  // Not owned.
  JXTabManagerViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(JXTabManagerViewControllerDelegate* d) { delegate_ = d; }

  // Switches to the sender's tab (its tag) and opens or closes the panel.
  void toggleTabView(const platform::ui::View& sender);
  // Opens the panel on the current tab.
  void showCurrentTabView();
  // Tablet only: tab 1 current, the panel open on it, the delegate told 1.
  void showAppsTab();
  void showDataTab();
  void closeTabsViewIfNeeded();
  void hideBladeView();
  void dismissBlade() override;
  // The launch pad switcher's choice (tags 1 and 3; others are ignored).
  void buttonPressed(const platform::ui::View& sender);
  void adjustFrameForOrientation(platform::InterfaceOrientation orientation, bool animated);
  // The status bar is portrait or portrait upside down.
  static bool isPortrait();

  // Internal steps.
  void createNavigationController();
  void showAppsTabView();
  void showSettingsTabView();
  void showDataTabsView();
  void addTitleToTabs();
  void setVertiacalTitle(const std::string& title, platform::ui::Button& button, double fontSize);

  // Navigation delegate: the incoming screen's appearance, forwarded.
  void willShowViewController(platform::ui::NavigationController& n, platform::ui::ViewController& vc,
                              bool animated) override;
  void didShowViewController(platform::ui::NavigationController& n, platform::ui::ViewController& vc,
                             bool animated) override;

  void loadView() override;
  void viewDidLoad() override;
  void willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation to, double durationS) override;

 private:
  using RootFactory = std::function<std::shared_ptr<platform::ui::ViewController>()>;
  // The show operations' common steps, for one tab's root and saved stack.
  void showTab(int tab, std::shared_ptr<platform::ui::ViewController>& root, Controllers& saved,
               const RootFactory& make, const char* allocation, const char* titleKey);
  // The stack of the tab being left goes back into its array.
  void saveLeavingTab();
  void layoutFrames(platform::InterfaceOrientation orientation);
  std::shared_ptr<platform::ui::ViewController> emptyRoot(const std::string& titleKey);

  bool visible_ = false;
  int activeTab_ = 0, currentTab_ = 0;
  std::shared_ptr<platform::ui::NavigationController> navController_;
  Controllers lastAppTabControllers_, lastSettingTabControllers_, lastDataTabControllers_;
  std::shared_ptr<platform::ui::ViewController> bladeViewController_, settingsViewController_, dataViewController_;
  std::vector<platform::ui::Button*> tabButtons_;
  JXTabManagerViewControllerDelegate* delegate_ = nullptr;
  std::vector<platform::NotificationCenter::Token> observers_;
};
