#pragma once
// The app switcher of a seamless session: a full-screen horizontal strip of
// cards, one per host window, grouped by host process (sections, the most
// recently used first), with a header naming the process of the middle
// card. A tap on a card brings its window to the front, a tap beside the
// cards dismisses, a flick up closes the window. Also the app-switch
// button's badge and the card the left-edge swipe drags in. Main thread.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/gestures.h"
#include "platform/ui/page_view.h"
#include "platform/ui/scroll.h"
#include "sdk/seamless_records.h"

class SessionViewController;

// The key of a host process id in the screen's process dictionary (decimal).
std::string key(uint32_t id);

// Most recently used first; ties keep no particular order. The switcher and
// the left-edge swipe share it so that both show windows in one order.
template <typename T, typename F>
void sortByLastAccessDescending(std::vector<T>& v, F time) {
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return time(a) > time(b); });
}

// A process's windows, the most recently used first.
std::vector<AppWindowInfoPtr> windowsByRecentUse(const ZoxSdkAppProcessInfo& p);

class AppSwitcherCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "AppSwitcherCellIdentifier";
  // The preview's centre lies this far above the card's (the flick's
  // spring-back aims there).
  static constexpr double kPreviewRaise = 35;
  AppSwitcherCell();
  AppWindowInfoPtr appWindowInfo;
  std::shared_ptr<platform::ui::Label> name;
  std::shared_ptr<platform::ui::ImageView> previewImageView;
  // A card hidden during a flick comes back on reuse.
  void prepareForReuse() override;
  void layoutSubviews() override;
  // Taps are the switcher's tap recogniser's.
  void touchesEnded(const std::vector<platform::ui::Touch>&) override {}
  std::string accessibilityLabel() const override;
};

// The strip's layout: the flow layout's values by orientation, and the
// snapping of a fling to the card whose left edge is nearest the inset line.
class RunningAppsFlowLayout {
 public:
  static platform::ui::FlowLayout forOrientation(bool landscape);
  // H: the side inset of the orientation (256 landscape, 192 portrait).
  static double sideInset(bool landscape) { return landscape ? 256 : 192; }
  static platform::ui::Point targetContentOffsetForProposedContentOffset(platform::ui::CollectionView& c,
                                                                         platform::ui::Point proposed,
                                                                         platform::ui::Point velocity,
                                                                         bool landscape);
};

class AppSwitcherCollectionView : public platform::ui::CollectionView,
                                  public platform::ui::CollectionViewDataSource,
                                  public platform::ui::CollectionViewDelegate,
                                  public platform::ui::GestureRecognizerDelegate {
 public:
  // The switcher of a session screen, hidden; its backdrop goes into the
  // screen's view (behind the switcher, which the caller adds next).
  static std::shared_ptr<AppSwitcherCollectionView> initWithFrame(const platform::ui::Rect& frame,
                                                                  SessionViewController* screen);
  AppSwitcherCollectionView();
  ~AppSwitcherCollectionView() override;

  void showAppSwitcher();
  void hideAppSwitcher();
  void reloadAppSwitcherDataSource();
  void stopUpdatePreview();
  void updateGroupView();
  void setIconImageForWindow(const AppWindowInfoPtr& w);
  void restoreItem(const AppWindowInfoPtr& w);
  void viewDidRotate();
  void resizeCollectionViewToOrientation(platform::InterfaceOrientation o);
  bool isOrientationLanscape() const { return platform::isLandscape(previousOrientation_); }
  void singleTapHandler(platform::ui::GestureRecognizer& g);
  void panGestureHandler(platform::ui::GestureRecognizer& g);
  bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& g) override;
  void updateWindowPreviewHandler(const platform::Notification& n);

  // Data source and delegate (the strip's own counts stay reachable).
  using platform::ui::CollectionView::cellForItem;
  using platform::ui::CollectionView::numberOfItems;
  using platform::ui::CollectionView::numberOfSections;
  int numberOfSections(platform::ui::CollectionView& c) override;
  int numberOfItems(platform::ui::CollectionView& c, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItem(platform::ui::CollectionView& c,
                                                                platform::ui::IndexPath ip) override;
  std::optional<platform::ui::EdgeInsets> insetForSection(platform::ui::CollectionView& c,
                                                          int section) override;
  void didSelectItem(platform::ui::CollectionView& c, platform::ui::IndexPath ip) override;
  void scrollViewDidScroll(platform::ui::ScrollView& s) override { updateGroupView(); }
  // The strip and its backdrop resize with the screen's view.
  void layoutSubviews() override;
  void scrollViewWillEndDragging(platform::ui::ScrollView& s, platform::ui::Point velocity,
                                 platform::ui::Point& target) override;

  platform::ui::View* appSwitcherBackground() const { return appSwitcherBackground_.get(); }
  platform::ui::View* groupView() const { return groupView_.get(); }
  platform::ui::Label* groupNameLabel() const { return groupNameLable_.get(); }
  platform::ui::ImageView* groupIconImageView() const { return groupIconImageView_.get(); }
  platform::ui::ImageView* swipeUpImageView() const { return swipeUpImageView_.get(); }
  const std::set<AppWindowInfoPtr>& previewUpdateSet() const { return previewUpdateSet_; }
  const std::vector<std::vector<AppWindowInfoPtr>>& displayAppsArray() const { return displayAppsArray_; }
  std::shared_ptr<const platform::Image> genericPreviewImage() const { return genericPreviewImage_; }
  std::shared_ptr<const platform::Image> genericIconImage() const { return genericIconImage_; }
  uint32_t currentGroup() const { return currentGroup_; }
  AppSwitcherCell* cardAt(platform::ui::IndexPath ip) const;
  // The screen is going: nothing more is asked of it.
  void forgetScreen() { screen_ = nullptr; }

 private:
  void init(const platform::ui::Rect& frame, SessionViewController* screen);
  void closeActiveCard();
  // The header follows the strip once the layout has settled.
  void scheduleGroupViewUpdate();
  SessionViewController* screen_ = nullptr;
  std::shared_ptr<platform::ui::View> appSwitcherBackground_;
  std::optional<platform::ui::IndexPath> activeIndexPath_;
  platform::ui::Point previousPoint_, currentPoint_, panVelocity_;
  std::shared_ptr<AppSwitcherCell> activeCell_;
  std::shared_ptr<platform::ui::ImageView> swipeUpImageView_;
  std::shared_ptr<const platform::Image> genericPreviewImage_, genericIconImage_;
  uint32_t currentGroup_ = 0;
  bool hasGroup_ = false;
  std::shared_ptr<platform::ui::ImageView> groupIconImageView_;
  std::shared_ptr<platform::ui::Label> groupNameLable_;
  std::shared_ptr<platform::ui::View> groupView_;
  platform::InterfaceOrientation previousOrientation_ = platform::InterfaceOrientation::LandscapeRight;
  std::shared_ptr<platform::ui::TapGestureRecognizer> singleTapRecoginzer_;
  std::shared_ptr<platform::ui::PanGestureRecognizer> panRecognizer_;
  // Process ids (decimal) of the sections.
  std::vector<std::string> runningProcessArray_;
  std::set<AppWindowInfoPtr> previewUpdateSet_;
  std::vector<std::vector<AppWindowInfoPtr>> displayAppsArray_;
  std::vector<platform::NotificationCenter::Token> observers_;
  // The pending header update after a show or a turn: a newer one replaces it.
  platform::MainLoop::TimerId groupViewTimer_ = 0;
};

// The app-switch button's badge: two rounded squares, the front one with the
// number of windows. It never takes a touch.
class JXAppSwitchIconImageView : public platform::ui::View {
 public:
  JXAppSwitchIconImageView();
  static void forceLoadInLib();
  int32_t displayNumber() const { return displayNumber_; }
  // Negative numbers leave the badge as it is.
  void setDisplayNumber(int32_t n);
  platform::ui::TextLayer& textLayer() { return *textLayer_; }
  platform::ui::View* hitTest(platform::ui::Point) override { return nullptr; }
  void draw(platform::ui::Painter& p) const override;

 private:
  int32_t displayNumber_ = 0;
  std::shared_ptr<platform::ui::TextLayer> textLayer_;
};

// The card the left-edge swipe drags in.
class AppPreview : public platform::ui::View {
 public:
  static std::shared_ptr<AppPreview> make();
  std::shared_ptr<platform::ui::ImageView> previewImageView, iconImageView;
  std::shared_ptr<platform::ui::Label> windowNameLabel;
  std::shared_ptr<platform::ui::View> iconLableGroupView;
  void setupViews();
  void resizeToFitSubviews();
  void rotateAppPreview();
};
