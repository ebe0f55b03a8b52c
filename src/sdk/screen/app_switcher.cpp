#include "sdk/screen/app_switcher.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <typeinfo>

#include "platform/main_loop.h"
#include "platform/resource_images.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "sdk/companion_hooks.h"
#include "sdk/screen/preview_processor.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"

namespace {

namespace ui = platform::ui;
using platform::InterfaceOrientation;

constexpr uint64_t kGroupViewDelayMs = 300;
constexpr double kCloseVelocity = -1000;
constexpr double kHeaderY = 100;

void logException(const char* what, const std::exception& e) {
  SDK_LOG(1, "%s fails with exception %s: %s", what, typeid(e).name(), e.what());
}

}  // namespace

std::string key(uint32_t id) { return std::to_string(id); }

std::vector<AppWindowInfoPtr> windowsByRecentUse(const ZoxSdkAppProcessInfo& p) {
  std::vector<AppWindowInfoPtr> w(p.activeWindows.begin(), p.activeWindows.end());
  sortByLastAccessDescending(w, [](const AppWindowInfoPtr& x) { return x->lastAccessTime(); });
  return w;
}

// ---- AppSwitcherCell

AppSwitcherCell::AppSwitcherCell() {
  previewImageView = std::make_shared<ui::ImageView>();
  previewImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
  name = std::make_shared<ui::Label>();
  name->setTextColor(ui::Color::white());
  name->setFont(ui::Font::boldSystem(16));
  name->setTextAlignment(ui::TextAlignment::Center);
  contentView().addSubview(previewImageView);
  contentView().addSubview(name);
}

void AppSwitcherCell::prepareForReuse() {
  appWindowInfo.reset();
  setHidden(false);
}

void AppSwitcherCell::layoutSubviews() {
  CollectionViewCell::layoutSubviews();
  ui::Size s = bounds().size;
  // The preview fills the card but for 70 points below it, where the title
  // sits: its centre is kPreviewRaise above the card's.
  previewImageView->setFrame({0, 0, s.width, s.height - 2 * kPreviewRaise});
  name->setFrame({0, s.height - 2 * kPreviewRaise + 10, s.width, 30});
}

std::string AppSwitcherCell::accessibilityLabel() const { return name->text(); }

// ---- RunningAppsFlowLayout

ui::FlowLayout RunningAppsFlowLayout::forOrientation(bool landscape) {
  ui::FlowLayout f;
  f.itemSize = landscape ? ui::Size{512, 454} : ui::Size{384, 582};
  f.minimumInteritemSpacing = 0;
  f.minimumLineSpacing = 70;
  f.scrollDirection = ui::ScrollDirection::Horizontal;
  return f;
}

ui::Point RunningAppsFlowLayout::targetContentOffsetForProposedContentOffset(ui::CollectionView& c,
                                                                             ui::Point p, ui::Point,
                                                                             bool landscape) {
  double h = sideInset(landscape);
  ui::Rect r{p.x, 0, c.bounds().size.width, c.bounds().size.height};
  std::optional<double> best;
  for (int s = 0; s < c.numberOfSections(); ++s)
    for (int i = 0; i < c.numberOfItems(s); ++i) {
      ui::Rect f = c.frameForItem({s, i});
      if (f.intersection(r).empty()) continue;
      double x = f.minX();
      if (!best || std::abs(x - (p.x + h)) < std::abs(*best - (p.x + h))) best = x;
    }
  if (!best) return p;
  return {*best - h, p.y};
}

// ---- AppSwitcherCollectionView

AppSwitcherCollectionView::AppSwitcherCollectionView()
    : CollectionView(RunningAppsFlowLayout::forOrientation(true)) {}

std::shared_ptr<AppSwitcherCollectionView> AppSwitcherCollectionView::initWithFrame(
    const ui::Rect& frame, SessionViewController* screen) {
  auto v = std::make_shared<AppSwitcherCollectionView>();
  v->init(frame, screen);
  return v;
}

void AppSwitcherCollectionView::init(const ui::Rect& frame, SessionViewController* screen) {
  screen_ = screen;
  setFrame(frame);
  setDataSource(this);
  setCollectionDelegate(this);
  setScrollEnabled(true);
  setBackgroundColor(ui::Color::rgb(0, 0, 0, 77));
  singleTapRecoginzer_ =
      std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) { singleTapHandler(g); });
  addGestureRecognizer(singleTapRecoginzer_);
  panRecognizer_ =
      std::make_shared<ui::PanGestureRecognizer>([this](ui::GestureRecognizer& g) { panGestureHandler(g); });
  panRecognizer_->setDelegate(this);
  addGestureRecognizer(panRecognizer_);
  swipeUpImageView_ = std::make_shared<ui::ImageView>();
  swipeUpImageView_->setContentMode(ui::ContentMode::ScaleAspectFit);

  groupIconImageView_ = std::make_shared<ui::ImageView>();
  groupIconImageView_->setFrame({0, 0, 40, 40});
  groupNameLable_ = std::make_shared<ui::Label>(ui::Rect{50, 10, 10, 10});
  groupNameLable_->setBackgroundColor(ui::Color::clear());
  groupNameLable_->setFont(ui::Font::boldSystem(17));
  groupView_ = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10});
  groupView_->addSubview(groupIconImageView_);
  groupView_->addSubview(groupNameLable_);

  // The backdrop: a light bar look behind the strip, holding the header.
  appSwitcherBackground_ = std::make_shared<ui::View>(frame);
  appSwitcherBackground_->setBackgroundColor(ui::Color::rgb(247, 247, 247));
  appSwitcherBackground_->setHidden(true);
  appSwitcherBackground_->setAlpha(0.9);
  appSwitcherBackground_->setUserInteractionEnabled(false);
  appSwitcherBackground_->addSubview(groupView_);
  if (screen_) screen_->view().addSubview(appSwitcherBackground_);
  setHidden(true);

  genericPreviewImage_ = platform::resourceImage("ZoxSdk_generic_preview.png");
  genericIconImage_ = platform::resourceImage("ZoxSdk_generic_icon.png");

  auto& nc = platform::NotificationCenter::defaultCenter();
  observers_.push_back(nc.addObserver(ZOXNot_UpdateWindowPreview, [this](const platform::Notification& n) {
    updateWindowPreviewHandler(n);
  }));
  observers_.push_back(nc.addObserver(platform::kStatusBarOrientationDidChangeNotification,
                                      [this](const platform::Notification&) { viewDidRotate(); }));
  previousOrientation_ = platform::DeviceEnvironment::current().statusBarOrientation();
  resizeCollectionViewToOrientation(previousOrientation_);
}

AppSwitcherCollectionView::~AppSwitcherCollectionView() {
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (auto t : observers_) nc.removeObserver(t);
  if (groupViewTimer_) platform::MainLoop::main().cancelTimer(groupViewTimer_);
}

void AppSwitcherCollectionView::showAppSwitcher() {
  setContentOffset({0, 0});
  setHidden(false);
  appSwitcherBackground_->setHidden(false);
  reloadAppSwitcherDataSource();
  scheduleGroupViewUpdate();
  if (!screen_ || !screen_->isExtDisplayConnected()) Sdk_call(Sdk_companions().q9HideCursor);
}

void AppSwitcherCollectionView::scheduleGroupViewUpdate() {
  auto& main = platform::MainLoop::main();
  if (groupViewTimer_) main.cancelTimer(groupViewTimer_);
  std::weak_ptr<ui::View> weak = weak_from_this();
  groupViewTimer_ = main.addTimer(kGroupViewDelayMs, [this, weak] {
    if (weak.expired()) return;
    groupViewTimer_ = 0;
    updateGroupView();
  });
}

void AppSwitcherCollectionView::hideAppSwitcher() {
  setHidden(true);
  appSwitcherBackground_->setHidden(true);
  if (!screen_ || !screen_->isExtDisplayConnected()) Sdk_call(Sdk_companions().q9ReAddMouseView);
}

void AppSwitcherCollectionView::reloadAppSwitcherDataSource() {
  if (hidden()) return;
  try {
    reloadData();
    layoutIfNeeded();
  } catch (const std::exception& e) {
    logException("Attempt to update AppSwitcher", e);
  }
}

void AppSwitcherCollectionView::stopUpdatePreview() {
  for (const AppWindowInfoPtr& w : previewUpdateSet_) w->stopPreview();
  previewUpdateSet_.clear();
}

AppSwitcherCell* AppSwitcherCollectionView::cardAt(ui::IndexPath ip) const {
  return dynamic_cast<AppSwitcherCell*>(CollectionView::cellForItem(ip));
}

void AppSwitcherCollectionView::updateGroupView() {
  if (!screen_) return;
  ui::Point c = appSwitcherBackground_->convertPoint(appSwitcherBackground_->bounds().center(), this);
  if (auto ip = indexPathForItemAtPoint(c))
    if (AppSwitcherCell* card = cardAt(*ip); card && card->appWindowInfo) {
      const AppWindowInfoPtr& w = card->appWindowInfo;
      if (!hasGroup_ || w->processID != currentGroup_) {
        hasGroup_ = true;
        currentGroup_ = w->processID;
        groupIconImageView_->setImage(w->iconImage());
        auto p = screen_->applicationHostProcessIDsDict.find(key(w->processID));
        groupNameLable_->setText(p != screen_->applicationHostProcessIDsDict.end() ? p->second.processName
                                                                                   : "");
        groupNameLable_->sizeToFit();
        SDK_LOG(5, "UpdateGroupView %ld", long(currentGroup_));
      }
    }
  double iw = groupIconImageView_->frame().size.width, ih = groupIconImageView_->frame().size.height;
  double tw = groupNameLable_->frame().size.width;
  groupView_->setFrame({screen_->view().center().x - (iw + 10 + tw) / 2, kHeaderY, iw + tw + 10, ih});
}

void AppSwitcherCollectionView::setIconImageForWindow(const AppWindowInfoPtr& w) {
  if (!w) return;
  if (auto icon = w->iconImage(); icon && icon != genericIconImage_) return;
  AppWindowInfo::ImagePtr icon;
  if (screen_) {
    auto p = screen_->applicationHostProcessIDsDict.find(key(w->processID));
    if (p != screen_->applicationHostProcessIDsDict.end()) icon = p->second.KMVIconImage;
    if (!icon) {
      auto& d = screen_->seamlessBooks().iconImageDictionary;
      auto i = d.find(w->hostID);
      if (i != d.end()) icon = i->second;
    }
  }
  w->setIconImage(icon ? icon : genericIconImage_);
}

void AppSwitcherCollectionView::restoreItem(const AppWindowInfoPtr& w) {
  if (!w || !screen_) return;
  auto p = screen_->applicationHostProcessIDsDict.find(key(w->processID));
  if (p == screen_->applicationHostProcessIDsDict.end()) return;
  p->second.activeWindows.insert(w);
  {
    SeamlessBooks& b = screen_->seamlessBooks();
    std::lock_guard<std::mutex> l(b.displayWindowsLock);
    b.allDisplayWindowsDict[w->hostID] = w;
  }
  SDK_LOG(5, "Restore window [%ld] if window is not closed: %s", long(w->hostID), w->windowName().c_str());
  reloadAppSwitcherDataSource();
}

void AppSwitcherCollectionView::viewDidRotate() {
  SDK_LOG(5, "ViewDidRotate");
  InterfaceOrientation o = platform::DeviceEnvironment::current().statusBarOrientation();
  if (o == previousOrientation_ || platform::isLandscape(o) == platform::isLandscape(previousOrientation_))
    return;
  SDK_LOG(5, platform::isLandscape(o) ? "Rotated to landscape" : "Rotated to portraits");
  previousOrientation_ = o;
  resizeCollectionViewToOrientation(o);
}

void AppSwitcherCollectionView::resizeCollectionViewToOrientation(InterfaceOrientation o) {
  // The strip and its backdrop fill the screen's view as it turns.
  if (View* s = superview()) {
    setFrame(s->bounds());
    appSwitcherBackground_->setFrame(s->bounds());
  }
  setLayout(RunningAppsFlowLayout::forOrientation(platform::isLandscape(o)));
  scheduleGroupViewUpdate();
}

void AppSwitcherCollectionView::layoutSubviews() {
  if (View* s = superview(); s && frame() != s->bounds()) {
    setFrame(s->bounds());
    appSwitcherBackground_->setFrame(s->bounds());
  }
  CollectionView::layoutSubviews();
}

int AppSwitcherCollectionView::numberOfSections(ui::CollectionView&) {
  runningProcessArray_.clear();
  displayAppsArray_.clear();
  if (!screen_) return 0;
  std::vector<std::pair<std::string, double>> running;
  for (auto& [k, p] : screen_->applicationHostProcessIDsDict)
    if (!p.activeWindows.empty()) running.emplace_back(k, p.lastAccessTime);
  sortByLastAccessDescending(running, [](const auto& e) { return e.second; });
  for (auto& [k, t] : running) runningProcessArray_.push_back(k);
  displayAppsArray_.resize(runningProcessArray_.size());
  SDK_LOG(6, "Number of sections:%lu", (unsigned long)runningProcessArray_.size());
  return int(runningProcessArray_.size());
}

int AppSwitcherCollectionView::numberOfItems(ui::CollectionView&, int s) {
  if (!screen_ || s < 0 || size_t(s) >= runningProcessArray_.size()) return 0;
  auto p = screen_->applicationHostProcessIDsDict.find(runningProcessArray_[size_t(s)]);
  if (p == screen_->applicationHostProcessIDsDict.end()) return 0;
  displayAppsArray_[size_t(s)] = windowsByRecentUse(p->second);
  return int(displayAppsArray_[size_t(s)].size());
}

std::shared_ptr<ui::CollectionViewCell> AppSwitcherCollectionView::cellForItem(ui::CollectionView&,
                                                                               ui::IndexPath ip) {
  std::shared_ptr<AppSwitcherCell> card =
      std::dynamic_pointer_cast<AppSwitcherCell>(dequeueReusableCell(AppSwitcherCell::kReuseIdentifier));
  if (!card) card = std::make_shared<AppSwitcherCell>();
  registerReuseIdentifier(card.get(), AppSwitcherCell::kReuseIdentifier);
  const AppWindowInfoPtr& w = displayAppsArray_.at(size_t(ip.section)).at(size_t(ip.row));
  card->appWindowInfo = w;
  if (!previewUpdateSet_.count(w) && !hidden()) {
    w->startPreview();
    previewUpdateSet_.insert(w);
  }
  card->name->setText(w->windowName());
  setIconImageForWindow(w);
  auto preview = w->previewImage();
  card->previewImageView->setImage(preview ? preview : genericPreviewImage_);
  SDK_LOG(7, "Window [%ld]: %s is displayed in App Switcher", long(w->hostID), w->windowName().c_str());
  return card;
}

std::optional<ui::EdgeInsets> AppSwitcherCollectionView::insetForSection(ui::CollectionView&, int s) {
  double h = RunningAppsFlowLayout::sideInset(isOrientationLanscape());
  // A lone card of a column sits in the middle of the height below the top
  // inset, as the flow layout of the device places it; the header above it.
  double top = 35 + std::max(0.0, (bounds().size.height - 35 - layout().itemSize.height) / 2);
  int n = CollectionView::numberOfSections();
  if (n == 1) return ui::EdgeInsets{top, h, 0, h};
  if (s == 0) return ui::EdgeInsets{top, h, 0, 0};
  if (s == n - 1) return ui::EdgeInsets{top, 70, 0, h};
  return ui::EdgeInsets{top, 70, 0, 0};
}

void AppSwitcherCollectionView::scrollViewWillEndDragging(ui::ScrollView&, ui::Point velocity,
                                                          ui::Point& target) {
  target = RunningAppsFlowLayout::targetContentOffsetForProposedContentOffset(*this, target, velocity,
                                                                              isOrientationLanscape());
}

void AppSwitcherCollectionView::singleTapHandler(ui::GestureRecognizer& g) {
  if (g.state() != ui::GestureState::Ended) return;
  if (auto ip = indexPathForItemAtPoint(g.locationInView(this)))
    didSelectItem(*this, *ip);
  else
    hideAppSwitcher();
  stopUpdatePreview();
}

void AppSwitcherCollectionView::didSelectItem(ui::CollectionView&, ui::IndexPath ip) {
  AppSwitcherCell* card = cardAt(ip);
  if (!card || !card->appWindowInfo || !screen_) return;
  AppWindowInfoPtr w = card->appWindowInfo;
  double now = Seamless_now();
  w->setLastAccessTime(now);
  auto p = screen_->applicationHostProcessIDsDict.find(key(w->processID));
  if (p != screen_->applicationHostProcessIDsDict.end()) p->second.lastAccessTime = now;
  screen_->seamlessBooks().windowChanged = true;
  if (ip.section != 0 && ip.row != 0) screen_->cleanKeyboardCache();
  if (auto& f = Seamless_hostRequests().focus) f(w->hostID);
  SDK_LOG(5, "Window [%ld]: %s is selected in App Switcher", long(w->hostID), w->windowName().c_str());
  hideAppSwitcher();
}

bool AppSwitcherCollectionView::gestureRecognizerShouldBegin(ui::GestureRecognizer& g) {
  if (&g != panRecognizer_.get()) return true;
  ui::Point t = panRecognizer_->translationInView(this);
  return std::abs(t.y) > std::abs(t.x);
}

void AppSwitcherCollectionView::panGestureHandler(ui::GestureRecognizer& g) {
  auto& pan = static_cast<ui::PanGestureRecognizer&>(g);
  switch (g.state()) {
    case ui::GestureState::Began: {
      ui::Point p = g.locationInView(this);
      // Where the finger went down: the pan begins some points later.
      ui::Point t = pan.translationInView(this);
      ui::Point start{p.x - t.x, p.y - t.y};
      activeIndexPath_ = indexPathForItemAtPoint(start);
      previousPoint_ = p;
      if (!activeIndexPath_) return;
      AppSwitcherCell* card = cardAt(*activeIndexPath_);
      if (!card) {
        activeIndexPath_.reset();
        g.setEnabled(false);
        g.setEnabled(true);
        return;
      }
      activeCell_ = std::static_pointer_cast<AppSwitcherCell>(card->shared_from_this());
      ui::Size s = card->previewImageView->frame().size;
      swipeUpImageView_->setFrame({card->frame().origin, s});
      swipeUpImageView_->setImage(card->previewImageView->image());
      addSubview(swipeUpImageView_);
      card->setHidden(true);
      break;
    }
    case ui::GestureState::Changed: {
      if (!activeCell_) return;
      currentPoint_ = g.locationInView(this);
      swipeUpImageView_->setFrame(swipeUpImageView_->frame().offsetBy(0, currentPoint_.y - previousPoint_.y));
      previousPoint_ = currentPoint_;
      panVelocity_ = pan.velocityInView(this);
      break;
    }
    case ui::GestureState::Ended: {
      if (!activeCell_) return;
      double cy = swipeUpImageView_->center().y;
      if (cy > 0 && panVelocity_.y >= kCloseVelocity) {
        std::shared_ptr<AppSwitcherCell> card = activeCell_;
        ui::Point target{card->center().x, card->center().y - AppSwitcherCell::kPreviewRaise};
        auto self = std::static_pointer_cast<AppSwitcherCollectionView>(shared_from_this());
        ui::Animator::animate(
            0.2, 0, ui::kAnimationAllowUserInteraction,
            [this, target] { swipeUpImageView_->setCenter(target); },
            [self, card](bool) {
              self->swipeUpImageView_->removeFromSuperview();
              card->setHidden(false);
              self->activeCell_.reset();
              self->activeIndexPath_.reset();
            });
        break;
      }
      if (activeCell_->appWindowInfo)
        if (auto& f = Seamless_hostRequests().focus) f(activeCell_->appWindowInfo->hostID);
      auto self = std::static_pointer_cast<AppSwitcherCollectionView>(shared_from_this());
      ui::Point c = swipeUpImageView_->center();
      ui::Animator::animate(
          cy <= 0 ? 0.1 : 0.2,
          [this, c] {
            swipeUpImageView_->setCenter({c.x, -200});
          },
          [self](bool) { self->closeActiveCard(); });
      break;
    }
    case ui::GestureState::Cancelled:
    case ui::GestureState::Failed:
      // Put the card back as it was.
      if (activeCell_) activeCell_->setHidden(false);
      swipeUpImageView_->removeFromSuperview();
      activeCell_.reset();
      activeIndexPath_.reset();
      break;
    default:
      break;
  }
}

void AppSwitcherCollectionView::closeActiveCard() {
  if (!activeIndexPath_ || !activeCell_ || !screen_) return;
  AppWindowInfoPtr w = activeCell_->appWindowInfo;
  long id = w ? long(w->hostID) : 0;
  try {
    swipeUpImageView_->removeFromSuperview();
    activeCell_.reset();
    activeIndexPath_.reset();
    if (!w) return;
    SeamlessBooks& b = screen_->seamlessBooks();
    b.closingAppsDictionary[w->hostID] = w;
    auto p = screen_->applicationHostProcessIDsDict.find(key(w->processID));
    if (p != screen_->applicationHostProcessIDsDict.end()) p->second.activeWindows.erase(w);
    bool none;
    {
      std::lock_guard<std::mutex> l(b.displayWindowsLock);
      b.allDisplayWindowsDict.erase(w->hostID);
      none = b.allDisplayWindowsDict.empty();
    }
    if (none) hideAppSwitcher();
    w->stopPreview();
    previewUpdateSet_.erase(w);
    w->closeWindow();
    // The item, or its whole section when it was the process's last.
    reloadData();
    layoutIfNeeded();
    SDK_LOG(5, "Attempt to close window [%ld]: %s", id, w->windowName().c_str());
    updateGroupView();
  } catch (const std::exception& e) {
    SDK_LOG(1, "Attempt to close window %ld fails with exception %s: %s", id, typeid(e).name(), e.what());
  }
}

void AppSwitcherCollectionView::updateWindowPreviewHandler(const platform::Notification& n) {
  if (hidden()) return;
  auto it = n.userInfo.find("AppWindowInfo");
  if (it == n.userInfo.end()) return;
  const AppWindowInfoPtr* w = std::any_cast<AppWindowInfoPtr>(&it->second);
  if (!w || !*w) return;
  try {
    for (ui::IndexPath ip : indexPathsForVisibleItems()) {
      AppSwitcherCell* card = cardAt(ip);
      if (!card || card->appWindowInfo != *w) continue;
      // Reloading the one item: its picture and its icon anew.
      auto preview = (*w)->previewImage();
      card->previewImageView->setImage(preview ? preview : genericPreviewImage_);
      card->name->setText((*w)->windowName());
      setIconImageForWindow(*w);
      SDK_LOG(7, "Attempt to update preview of  window [%ld]: %s", long((*w)->hostID),
              (*w)->windowName().c_str());
      break;
    }
  } catch (const std::exception& e) {
    SDK_LOG(1, "Attempt to update preview of  window [%ld]: %s fails with exception %s: %s",
            long((*w)->hostID), (*w)->windowName().c_str(), typeid(e).name(), e.what());
  }
}

// ---- JXAppSwitchIconImageView

JXAppSwitchIconImageView::JXAppSwitchIconImageView() {
  setBackgroundColor(ui::Color::clear());
  setFrame({0, 0, 22, 22});
  textLayer_ = std::make_shared<ui::TextLayer>();
  textLayer_->setFrame({6, 8, 16, 16});
  textLayer_->font = ui::Font::boldSystem(12);
  textLayer_->foregroundColor = ui::Color::black();
  textLayer_->alignmentMode = ui::TextAlignment::Center;
  textLayer_->string = "0";
  addSubview(textLayer_);
}

// Its console line goes to the log: standard output is the program's report.
void JXAppSwitchIconImageView::forceLoadInLib() { SDK_LOG(6, "JXAppSwitchIconImageView force load"); }

void JXAppSwitchIconImageView::setDisplayNumber(int32_t n) {
  if (n < 0) return;
  displayNumber_ = n;
  char s[16];
  std::snprintf(s, sizeof s, "%li", long(n));
  textLayer_->string = s;
}

void JXAppSwitchIconImageView::draw(ui::Painter& p) const {
  p.strokeRect({1, 1, 14, 14}, ui::Color::white(), 2, 3);
  p.fillRect({6, 6, 16, 16}, ui::Color::white(), 3);
  p.strokeRect({7, 7, 14, 14}, ui::Color::white(), 2, 3);
}

// ---- AppPreview

std::shared_ptr<AppPreview> AppPreview::make() {
  auto a = std::make_shared<AppPreview>();
  a->previewImageView = std::make_shared<ui::ImageView>();
  a->previewImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
  a->addSubview(a->previewImageView);
  a->rotateAppPreview();
  return a;
}

void AppPreview::setupViews() {
  iconLableGroupView = std::make_shared<ui::View>();
  iconLableGroupView->setBackgroundColor(ui::Color::clear());
  addSubview(iconLableGroupView);
  iconImageView = std::make_shared<ui::ImageView>();
  iconImageView->setFrame({0, 0, 44, 44});
  iconImageView->setBackgroundColor(ui::Color::clear());
  iconImageView->setContentMode(ui::ContentMode::ScaleAspectFill);
  windowNameLabel = std::make_shared<ui::Label>();
  windowNameLabel->setFont(ui::Font::boldSystem(14));
  windowNameLabel->setTextColor(ui::Color::black());
  windowNameLabel->setBackgroundColor(ui::Color::clear());
  iconLableGroupView->addSubview(iconImageView);
  iconLableGroupView->addSubview(windowNameLabel);
}

void AppPreview::resizeToFitSubviews() {
  if (!iconImageView || !windowNameLabel) return;
  double w = frame().size.width, i = iconImageView->frame().size.width;
  ui::Size t = ui::textSize(windowNameLabel->text(), windowNameLabel->font(), w - i - 12);
  t.width = std::min(t.width, std::max(0.0, w - i - 12));
  windowNameLabel->setFrame({i + 12, (i - t.height) / 2, t.width, t.height});
  ui::Rect pv = previewImageView->frame();
  iconLableGroupView->setFrame({pv.midX() - (i + t.width + 12) / 2, pv.size.height + 8, i + t.width + 12, i});
}

void AppPreview::rotateAppPreview() {
  auto& env = platform::DeviceEnvironment::current();
  platform::DeviceOrientation d = env.deviceOrientation();
  bool landscape;
  if (d == platform::DeviceOrientation::Unknown || d == platform::DeviceOrientation::FaceUp ||
      d == platform::DeviceOrientation::FaceDown)
    landscape = platform::isLandscape(env.statusBarOrientation());
  else
    landscape = platform::isLandscape(d);
  ui::Rect f = landscape ? ui::Rect{0, 0, 512, 444} : ui::Rect{0, 0, 384, 572};
  setFrame({frame().origin, f.size});
  if (previewImageView)
    previewImageView->setFrame({0, 0, f.size.width, f.size.height - 2 * AppSwitcherCell::kPreviewRaise});
}
