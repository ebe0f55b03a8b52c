#pragma once
// View controllers and their containers, modal presentation, popovers, and
// the window.
//
// Appearance order of every transition: the leaving controller's
// will-disappear, the arriving one's will-appear; for an animated transition
// the loop's clock then has to pass kTransitionMs; then the leaving one's
// did-disappear, the arriving one's did-appear, and the completion.
// Containers forward the callbacks to the child on screen. Controllers
// outside a window get none.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_environment.h"
#include "platform/ui/controls.h"
#include "platform/ui/text.h"

namespace platform::ui {

class NavigationController;
class TabBarController;
class PopoverController;
class Window;

inline constexpr uint64_t kTransitionMs = 300;
inline constexpr uint64_t kKeyboardAnimationMs = 250;
inline constexpr uint64_t kRotationMs = 400;

struct NavigationItem {
  std::string title;
  std::shared_ptr<View> titleView;
  std::shared_ptr<BarButtonItem> backBarButtonItem;  // shown by the next screen
  std::vector<std::shared_ptr<BarButtonItem>> leftBarButtonItems;
  std::vector<std::shared_ptr<BarButtonItem>> rightBarButtonItems;
  bool hidesBackButton = false;
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> i) { leftBarButtonItems = {std::move(i)}; }
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> i) { rightBarButtonItems = {std::move(i)}; }
};

struct TabBarItem {
  std::string title;
  std::shared_ptr<const Image> image;
  std::string badgeValue;
  int tag = 0;
  bool enabled = true;  // a disabled item takes no tap
};

enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, OverFullScreen };
// How a presented controller comes in; drawn alike here, kept for callers.
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController() = default;
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view is made on first use: loadView, then viewDidLoad.
  View& view();
  std::shared_ptr<View> viewPtr();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> v);

  const std::string& title() const { return title_; }
  void setTitle(std::string t);
  NavigationItem& navigationItem() { return navItem_; }
  TabBarItem& tabBarItem() { return tabItem_; }
  std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() { return toolbarItems_; }
  Size preferredContentSize() const { return preferred_; }
  void setPreferredContentSize(Size s) { preferred_ = s; }
  ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle s) { modalStyle_ = s; }
  ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle s) { transitionStyle_ = s; }

  ViewController* parent() const { return parent_; }
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;
  ViewController* presentedViewController() const { return presented_.get(); }
  ViewController* presentingViewController() const { return presenting_; }
  bool isAppeared() const { return appearance_ == Appearance::Appeared; }
  // Appeared or on its way in.
  bool isOnScreen() const { return appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing; }
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  // Between two states on screen: being presented or dismissed, or (a
  // navigation controller) between two screens. A screen tapped then has not
  // had its viewDidAppear yet.
  virtual bool isInTransition() const { return beingPresented_ || beingDismissed_; }
  // Presentations and dismissals under way anywhere, whoever presents.
  static int presentationsInTransition();

  void presentViewController(std::shared_ptr<ViewController> vc, bool animated,
                             std::function<void()> completion = {});
  // Sent to the presented controller or to its presenter alike.
  void dismissViewController(bool animated, std::function<void()> completion = {});

  // Asked at every key press, so a controller may change its list then.
  virtual std::vector<KeyCommand>& keyCommands() { return keyCommands_; }

  // Overridables.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void setEditing(bool editing, bool animated) { editing_ = editing; }
  bool isEditing() const { return editing_; }
  // The controller a container shows now (itself for a plain controller).
  virtual ViewController* visibleChild() { return nullptr; }
  // Interface rotation, as the window turns (Window::setOrientation).
  virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) { return true; }
  virtual void willRotateToInterfaceOrientation(InterfaceOrientation to, double durationS) {}
  // Inside the rotation's animation block: frames set here animate with it.
  virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation to, double durationS) {}
  virtual void didRotateFromInterfaceOrientation(InterfaceOrientation from) {}

  // Rotation entry points used by the window: the controller's own call,
  // then its visible child's (a plain controller's every child's), then the
  // presented controller's.
  void sendWillRotate(InterfaceOrientation to, double durationS);
  void sendWillAnimateRotation(InterfaceOrientation to, double durationS);
  void sendDidRotate(InterfaceOrientation from);

  // Appearance entry points used by containers and the window.
  void beginAppearance(bool appearing, bool animated);
  void endAppearance(bool animated);

 protected:
  void addChild(std::shared_ptr<ViewController> child);
  void removeChild(ViewController* child);
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
  // Runs finish now or, animated, once the loop's clock has moved on.
  static void runTransition(bool animated, std::function<void()> finish);

 private:
  friend class Window;
  std::shared_ptr<View> view_;
  std::string title_;
  NavigationItem navItem_;
  TabBarItem tabItem_;
  std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
  Size preferred_{320, 480};
  ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
  ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
  ViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::shared_ptr<ViewController> presented_;
  ViewController* presenting_ = nullptr;
  std::shared_ptr<View> presentedContainer_;
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
  Appearance appearance_ = Appearance::Disappeared;
  bool beingPresented_ = false, beingDismissed_ = false, editing_ = false;
  std::vector<KeyCommand> keyCommands_;
};

// The bar on top of a navigation controller.
class NavigationBar : public View {
 public:
  std::string title;
  std::string backTitle;  // empty: no back button
  Color tintColor = Color::tint();  // the back button's
  std::vector<std::shared_ptr<BarButtonItem>> leftItems, rightItems;
  std::function<void()> onBack;
  Rect backButtonFrame() const;
  void layoutSubviews() override;
  void touchesEnded(const std::vector<Touch>& t) override;
  void draw(Painter& p) const override;
};

// Hears every transition of a loaded navigation controller, also one that
// is not on screen and so gives its screens no appearance calls (a holder
// that shows its view outside containment forwards them itself).
class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShowViewController(NavigationController& n, ViewController& vc, bool animated) {}
  virtual void didShowViewController(NavigationController& n, ViewController& vc, bool animated) {}
};

class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return children(); }
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated);
  ViewController* topViewController() const;
  // The presented controller of the top one, else the top one.
  ViewController* visibleViewController() const;
  void pushViewController(std::shared_ptr<ViewController> vc, bool animated);
  std::shared_ptr<ViewController> popViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToViewController(ViewController* vc, bool animated);
  bool isTransitioning() const { return transitioning_; }
  bool isInTransition() const override { return transitioning_ || ViewController::isInTransition(); }
  NavigationBar& navigationBar() { return *bar_; }
  bool navigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool h, bool animated = false);
  Toolbar& toolbar() { return *toolbar_; }
  bool toolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool h, bool animated = false);
  NavigationControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }
  // The back button's title on the top screen; empty at the root.
  std::string backButtonTitle() const;
  // A user's tap on the back button.
  bool tapBack();
  void loadView() override;
  ViewController* visibleChild() override { return topViewController(); }
  void layoutContent();

 private:
  void transition(ViewController* from, std::shared_ptr<ViewController> to, bool animated,
                  std::function<void()> done);
  void updateBars();
  std::shared_ptr<NavigationBar> bar_;
  std::shared_ptr<Toolbar> toolbar_;
  std::shared_ptr<View> content_;
  bool barHidden_ = false, toolbarHidden_ = true, transitioning_ = false;
  NavigationControllerDelegate* delegate_ = nullptr;
  std::function<void()> finishPending_;
};

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual bool shouldSelectViewController(TabBarController& t, ViewController& vc) { return true; }
  virtual void didSelectViewController(TabBarController& t, ViewController& vc) {}
};

class TabBar : public View {
 public:
  std::vector<TabBarItem> items;
  int selectedIndex = -1;
  std::function<void(int)> onSelect;
  int indexAt(Point p) const;
  void touchesEnded(const std::vector<Touch>& t) override;
  void draw(Painter& p) const override;
};

class TabBarController : public ViewController {
 public:
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return children(); }
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int i);
  ViewController* selectedViewController() const;
  TabBarControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }
  TabBar& tabBar() { return *bar_; }
  // A user's tap on a tab: asks the delegate, selects, tells the delegate.
  bool userSelectTab(int i);
  void loadView() override;
  ViewController* visibleChild() override { return selectedViewController(); }

 private:
  void show(int i, bool appearing);
  std::shared_ptr<TabBar> bar_;
  std::shared_ptr<View> content_;
  int selected_ = -1;
  TabBarControllerDelegate* delegate_ = nullptr;
};

enum PopoverArrowDirection : unsigned { kArrowUp = 1, kArrowDown = 2, kArrowLeft = 4, kArrowRight = 8, kArrowAny = 15 };

class PopoverControllerDelegate {
 public:
  virtual ~PopoverControllerDelegate() = default;
  virtual bool popoverControllerShouldDismiss(PopoverController& p) { return true; }
  // Only after a dismissal by the user (a tap outside), as on the device.
  virtual void popoverControllerDidDismiss(PopoverController& p) {}
};

class PopoverController {
 public:
  explicit PopoverController(std::shared_ptr<ViewController> content);
  ~PopoverController();
  ViewController& contentViewController() { return *content_; }
  void setContentViewController(std::shared_ptr<ViewController> vc);
  Size popoverContentSize() const { return size_; }
  void setPopoverContentSize(Size s) { size_ = s; layout(); }
  PopoverControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(PopoverControllerDelegate* d) { delegate_ = d; }
  bool isPopoverVisible() const { return visible_; }
  Rect anchorRect() const { return anchor_; }  // window coordinates
  unsigned arrowDirection() const { return arrow_; }
  // Views a tap may reach without dismissing the popover.
  std::vector<View*> passthroughViews;

  void presentFromRect(const Rect& r, View* inView, unsigned arrows, bool animated);
  void presentFromBarButtonItem(BarButtonItem& item, unsigned arrows, bool animated);
  void dismiss(bool animated);
  // A user's tap outside: asks should-dismiss, dismisses, tells did-dismiss.
  bool userTapOutside();
  View& containerView() { return *container_; }

 private:
  void layout();
  std::shared_ptr<ViewController> content_;
  std::shared_ptr<View> container_;
  Size size_{320, 480};
  PopoverControllerDelegate* delegate_ = nullptr;
  bool visible_ = false;
  Rect anchor_;
  unsigned arrow_ = kArrowAny;
};

class AlertView;
class ActionSheet;

class Window : public View {
 public:
  explicit Window(Size screen = {1024, 768});
  ~Window() override;
  // The window that alerts and action sheets go to.
  static Window* keyWindow();
  void makeKeyAndVisible();
  bool isKeyWindow() const { return keyWindow() == this; }

  ViewController* rootViewController() const { return root_.get(); }
  void setRootViewController(std::shared_ptr<ViewController> vc);
  // The top controller a user sees: the last presented one, else the root.
  ViewController* topViewController() const;

  // Layers above the root view, bottom to top: presented screens, popovers,
  // alerts. Each is a full-window container view.
  void pushLayer(std::shared_ptr<View> layer);
  void removeLayer(View* layer);
  const std::vector<std::shared_ptr<View>>& layers() const { return subviews(); }
  View* hitTest(Point p) override;

  // First responder and the soft keyboard.
  View* firstResponder() const { return firstResponder_; }
  // Used by responders: moves the pointer (the old responder resigns
  // first); clearing it lowers the keyboard.
  bool setFirstResponder(View* v);
  // Raises the keyboard when the first responder is a text input (called
  // after its did-begin-editing).
  void updateKeyboard();
  bool keyboardVisible() const { return keyboardShown_; }
  Rect keyboardFrame() const;
  double keyboardHeight() const { return keyboardHeight_; }
  void setKeyboardHeight(double h) { keyboardHeight_ = h; }
  bool hardwareKeyboardAttached() const { return hardwareKeyboard_; }
  // With a hardware keyboard the soft keyboard does not come up.
  void setHardwareKeyboardAttached(bool a) { hardwareKeyboard_ = a; }

  // Scripted touches: hit testing on began, gesture recognisers first, then
  // the view itself.
  void sendTouches(const std::vector<Touch>& touches);
  // A hardware key press: key commands of the first responder chain, then of
  // the visible controllers. False when no command took it.
  bool pressKey(const std::string& input, unsigned modifiers = 0);
  // The layout pass over the whole tree.
  void layoutPass();
  // Turns the interface as the device does: the root controller may refuse
  // (false); then will-rotate, the status bar's orientation and the window
  // and its layers resized to the turned screen, will-animate inside an
  // animation of kRotationMs on the loop's clock, and did-rotate when that
  // has run (at once, with no animation, when not animated). The same
  // orientation again does nothing.
  bool setOrientation(InterfaceOrientation o, bool animated = true);
  // The screen itself took another size (a desktop window resized): the
  // device's screen, the window and its layers follow, and the controllers
  // hear it as a turn without animation (to the other orientation when the
  // longer side changed, else to the same one), so each lays out again.
  void setScreenSize(Size s);

  // Used by alerts and popovers.
  std::vector<AlertView*>& alerts() { return alerts_; }
  std::vector<ActionSheet*>& actionSheets() { return sheets_; }
  std::vector<PopoverController*>& popovers() { return popovers_; }

 private:
  void keyboardUp(bool show);
  void resizeForOrientation(InterfaceOrientation o);
  std::shared_ptr<ViewController> root_;
  View* firstResponder_ = nullptr;
  bool keyboardShown_ = false;
  bool switching_ = false;
  bool visible_ = false;
  bool hardwareKeyboard_ = false;
  double keyboardHeight_ = 352;
  uint64_t keyboardTimer_ = 0;
  std::vector<AlertView*> alerts_;
  std::vector<ActionSheet*> sheets_;
  std::vector<PopoverController*> popovers_;
  // The view each touch began on; one owned by a shared pointer is held
  // weakly, so that a view freed by the touch's own began (a panel closing
  // on touch-down) gets no more of it.
  struct TouchTarget {
    View* view = nullptr;
    std::weak_ptr<View> owner;
    bool owned = false;
  };
  std::map<int, TouchTarget> touchViews_;
};

}  // namespace platform::ui
