#pragma once
// One tile of the launch pad: a published application's icon and name, its
// running, update and pending-install badges, the remove button of edit
// mode, and the first stage of every launch (the session-sharing choice, the
// launch checks, the hand-over by kind). Also used without being shown: the
// phone's list and the launch by name make one with appView and call
// launchSessionFromAppView to run the same checks. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "app/launch/launch_kind.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"
#include "store/catalogue/jx_application.h"

class Favorite;
class Store;
namespace platform {
class SerialQueue;
}

class JXAppViewController;

// Every operation is optional: the tile sends only what answers() admits.
class JXAppViewControllerDelegate {
 public:
  enum class Operation {
    AppClicked,
    CancelLogin,
    DeleteFavorite,
    RemoveFavorite,
    ShowInfo,
    StartWiggleAnimation,
    DisableView,
    EnableView
  };
  virtual ~JXAppViewControllerDelegate() = default;
  virtual bool answers(Operation) const { return true; }
  virtual void appClicked(JXAppViewController& tile) {}
  virtual void cancelLogin() {}
  virtual void deleteFavoriteForAppViewController(JXAppViewController& tile) {}
  virtual void removeFavoriteAppViewController(JXAppViewController& tile) {}
  virtual void showInfoForAppViewController(JXAppViewController& tile) {}
  virtual void startWiggleAnimationForAppViewRemoval() {}
  // The owner's view ignores touches while a web launch is prepared.
  virtual void disableView() {}
  virtual void enableView() {}
};

class JXAppViewController : public platform::ui::ViewController, public platform::ui::ActionSheetDelegate {
 public:
  // The session-sharing sheet's kinds: the running session can take the
  // application as well (5001), or it cannot (5002).
  static constexpr int kSheetCanShareSession = 5001;
  static constexpr int kSheetCannotShareSession = 5002;
  // The tile's size in its layout.
  static constexpr double kTileWidth = 120, kTileHeight = 120;

  // The kinds of hand-over, tried in this order.
  using Kind = LaunchKind;
  static Kind kindOf(const MorvathAppResource* resource) { return launchKindOf(resource); }

  // A tile made with the class's default layout; the owner sets storeName,
  // application and delegate.
  static std::shared_ptr<JXAppViewController> appView();
  // A sheet still on screen goes with the tile.
  ~JXAppViewController() override;

  JXAppViewControllerDelegate* delegate = nullptr;  // not owned
  std::shared_ptr<JXApplication> application;
  std::string storeName;
  // Kept for the owner; the tile never reads it.
  std::shared_ptr<Favorite> favorite;

  bool isWiggling() const { return isWiggling_; }

  // The layout's outlets (made by loadView).
  std::shared_ptr<platform::ui::ImageView> appIcon, appFrameView;
  std::shared_ptr<platform::ui::Label> appTitle;
  std::shared_ptr<platform::ui::Button> appRunningButton, deleteFavoriteButton, cancelButton, updateAvailableButton,
      pendingInstallButton;
  std::shared_ptr<platform::ui::View> dataProgress;
  std::shared_ptr<platform::ui::ActivityIndicatorView> activityIndicator;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload();
  // Centres the label horizontally in its superview.
  static void centerLabel(platform::ui::Label& label);

  // --- launch
  // The tap (sender ignored).
  void launchSessionFromAppView();
  // The launch checks, then the hand-over.
  void informDelegateApplicationLaunchInitiated();
  void didDismissWithButtonIndex(platform::ui::ActionSheet& sheet, int index) override;
  void cancelButtonPressed();
  // The sheet on screen, if any.
  platform::ui::ActionSheet* actionSheet() const { return sheet_.get(); }
  // The server a smart-card store logs on to with the card.
  static std::string smartcardServerForStore(const Store& store);
  // The queue the smart-card log-ons run on.
  static platform::SerialQueue& smartcardQueue();

  // --- edit mode and badges
  void iconsWillStartAnimating();
  void startWiggleAnimation();
  void stopWiggleAnimation();
  void deleteFavorite();
  void startActivity();
  void removeActivity();
  void sessionDidLaunch() { removeActivity(); }
  void updateAppRunningState();
  void appInstalled();
  void updateAvailable();
  void animateSelectionForLaunch() {}

 private:
  bool answers(JXAppViewControllerDelegate::Operation op) const { return delegate && delegate->answers(op); }
  std::string friendlyName() const;
  // YES when the store's address checks out (or it is logged in).
  static bool validateStoreAddress(Store& store);
  void checkAndLaunch(const std::shared_ptr<Store>& store);
  void openAppStoreURL(const std::optional<std::string>& url);
  void startWebSession(Kind kind, const std::shared_ptr<Store>& activeStore);
  void showSessionSharingSheet();

  bool isWiggling_ = false;
  std::shared_ptr<platform::ui::ActionSheet> sheet_;
};
