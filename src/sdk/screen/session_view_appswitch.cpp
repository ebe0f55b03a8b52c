// The session screen's app switcher: its set-up, the most-recently-used
// order the left-edge swipe walks, the swipe with its card and commit rule,
// the 10 s mark of the window last switched to, and the first-use coach
// marks.

#include <algorithm>
#include <cmath>

#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/ui/animation.h"
#include "sdk/app_delegate.h"
#include "sdk/input/gesture_view.h"
#include "sdk/screen/app_switcher.h"
#include "sdk/screen/coach_marks.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/screen/session_menu_manager.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_settings.h"

namespace {

namespace ui = platform::ui;

constexpr uint64_t kRecentAppDelayMs = 10000;
// Systems up to this framework version have no screen-edge pan.
constexpr double kLastVersionWithoutEdgePan = 993;
constexpr double kCardDrop = 60;

class LeftEdgeSwipeGate : public ui::GestureRecognizerDelegate {
 public:
  explicit LeftEdgeSwipeGate(SessionViewController* s) : s_(s) {}
  bool gestureRecognizerShouldBegin(ui::GestureRecognizer& g) override {
    return s_->leftEdgeSwipeShouldBegin(g);
  }
  bool shouldRecognizeSimultaneously(ui::GestureRecognizer&, ui::GestureRecognizer&) override { return true; }

 private:
  SessionViewController* s_;
};

}  // namespace

void SessionViewController::setupAppSwitcher() {
  if (appSwitcher_) return;
  SeamlessBooks& b = seamless_;
  bool enabled = b.leftEdgeSwipe ? b.leftEdgeSwipe->enabled() : true;
  // Attached already (the settings came first): the new one goes there.
  ui::View* on = b.leftEdgeSwipe ? b.leftEdgeSwipe->view() : nullptr;
  if (on) on->removeGestureRecognizer(b.leftEdgeSwipe.get());
  auto action = [this](ui::GestureRecognizer& g) { handleLeftEdgeSwipe(g); };
  if (std::floor(platform::DeviceEnvironment::current().foundationVersionNumber()) <=
      kLastVersionWithoutEdgePan) {
    b.leftEdgeSwipe = std::make_shared<ui::PanGestureRecognizer>(action);
    leftEdgeSwipeGate_ = std::make_unique<LeftEdgeSwipeGate>(this);
    b.leftEdgeSwipe->setDelegate(leftEdgeSwipeGate_.get());
  } else {
    auto edge = std::make_shared<ui::ScreenEdgePanGestureRecognizer>(action);
    edge->edges = ui::kEdgeLeft;
    b.leftEdgeSwipe = edge;
  }
  b.leftEdgeSwipe->minimumNumberOfTouches = 1;
  b.leftEdgeSwipe->maximumNumberOfTouches = 1;
  // The books decided the enabled state before the switcher existed.
  b.leftEdgeSwipe->setEnabled(enabled);
  if (on) on->addGestureRecognizer(b.leftEdgeSwipe);

  appSwitcher_ = AppSwitcherCollectionView::initWithFrame(view().bounds(), this);
  view().addSubview(appSwitcher_);
  appPreview_ = AppPreview::make();
  appPreview_->setHidden(true);
  appPreview_->setupViews();
  view().addSubview(appPreview_);
}

std::shared_ptr<const platform::Image> SessionViewController::genericPreviewImage() const {
  return appSwitcher_ ? appSwitcher_->genericPreviewImage() : nullptr;
}

void SessionViewController::attachLeftEdgeSwipe() {
  auto& g = seamless_.leftEdgeSwipe;
  if (!g) return;
  ui::View* to = gestureCaptureView_ && !gestureCaptureView_->hidden()
                     ? static_cast<ui::View*>(gestureCaptureView_.get())
                 : sessionInputView_ ? static_cast<ui::View*>(sessionInputView_.get())
                                     : &view();
  if (g->view() == to) return;
  if (g->view()) g->view()->removeGestureRecognizer(g.get());
  to->addGestureRecognizer(g);
}

void SessionViewController::showAppSwitcherCoachingMarks() {
  auto& env = platform::DeviceEnvironment::current();
  if (isExtDisplayConnected()) return;
  if (settings_ && settings_->extDisplay() && env.screenCount() > 1) return;
  if (coachMarkPages_) {
    if (coachMarkPages_->view().hidden()) {
      coachMarkPages_->resetCoachingMarks();
      coachMarkPages_->view().setHidden(false);
      view().bringSubviewToFront(&coachMarkPages_->view());
    }
    return;
  }
  coachMarkPages_ = std::make_shared<CoachMarkPageViewController>();
  coachMarkPages_->view().setFrame(view().bounds());
  addChild(coachMarkPages_);
  view().addSubview(coachMarkPages_->viewPtr());
}

void SessionViewController::updateAllDisplayWindowsArray() {
  allDisplayWindowsArray_.clear();
  std::vector<const ZoxSdkAppProcessInfo*> processes;
  for (auto& [k, p] : applicationHostProcessIDsDict) processes.push_back(&p);
  sortByLastAccessDescending(processes, [](const ZoxSdkAppProcessInfo* p) { return p->lastAccessTime; });
  for (const ZoxSdkAppProcessInfo* p : processes) {
    std::vector<AppWindowInfoPtr> w = windowsByRecentUse(*p);
    allDisplayWindowsArray_.insert(allDisplayWindowsArray_.end(), w.begin(), w.end());
  }
  nextWindowIndex_ = 1;
  if (allDisplayWindowsArray_.size() > 1) allDisplayWindowsArray_[1]->swipeToUpdatePreview();
  seamless_.windowChanged = false;
}

bool SessionViewController::leftEdgeSwipeShouldBegin(ui::GestureRecognizer& g) {
  auto* pan = dynamic_cast<ui::PanGestureRecognizer*>(&g);
  if (!pan || dynamic_cast<ui::ScreenEdgePanGestureRecognizer*>(&g) ||
      std::floor(platform::DeviceEnvironment::current().foundationVersionNumber()) >
          kLastVersionWithoutEdgePan)
    return false;
  // Where the finger went down: the pan begins only once it has moved.
  ui::Point p = g.locationInView(&view());
  ui::Point t = pan->translationInView(&view());
  double x = p.x - t.x;
  return x < 50 && (x < 25 || pan->velocityInView(&view()).x > 600);
}

void SessionViewController::slideOutAppPreview(std::function<void()> done) {
  ui::Point c = appPreview_->center();
  double mid = view().center().x;
  double d = mid > 0 ? 0.15 * (c.x / mid) : 0;
  if (!(d > 0)) d = 0.15;
  double half = appPreview_->frame().size.width / 2;
  std::weak_ptr<ViewController> weak = weak_from_this();
  ui::Animator::animate(
      d, 0, 0,
      [this, half, c] {
        appPreview_->setCenter({-half, c.y});
      },
      [weak, done](bool) {
        if (!weak.expired()) done();
      });
}

void SessionViewController::handleLeftEdgeSwipe(ui::GestureRecognizer& g) {
  if (!appSwitcher_ || !appPreview_) return;
  if (seamless_.displayWindows().size() <= 1) return;
  if (seamless_.windowChanged || allDisplayWindowsArray_.empty()) updateAllDisplayWindowsArray();
  size_t n = allDisplayWindowsArray_.size();
  if (n == 0) return;
  AppWindowInfoPtr w = allDisplayWindowsArray_[size_t(nextWindowIndex_) % n];
  auto& pan = static_cast<ui::PanGestureRecognizer&>(g);
  std::weak_ptr<ViewController> weak = weak_from_this();
  ui::Point mid = view().center();
  switch (g.state()) {
    case ui::GestureState::Began: {
      appPreview_->rotateAppPreview();
      auto preview = w->previewImage();
      appPreview_->previewImageView->setImage(preview ? preview : appSwitcher_->genericPreviewImage());
      appSwitcher_->setIconImageForWindow(w);
      appPreview_->iconImageView->setImage(w->iconImage());
      appPreview_->iconImageView->setHidden(false);
      appPreview_->windowNameLabel->setText(w->windowName());
      appPreview_->windowNameLabel->setHidden(false);
      appPreview_->resizeToFitSubviews();
      allDisplayWindowsArray_[size_t(nextWindowIndex_ + 1) % n]->swipeToUpdatePreview();
      break;
    }
    case ui::GestureState::Changed:
      currentEdgeSwipeTouchPoint_ = g.locationInView(&view());
      appPreview_->setCenter({currentEdgeSwipeTouchPoint_.x, mid.y + kCardDrop});
      if (appPreview_->hidden()) {
        appPreview_->setHidden(false);
        view().bringSubviewToFront(appPreview_.get());
      }
      swipeVelocity_ = pan.velocityInView(&view());
      break;
    case ui::GestureState::Ended: {
      double v = swipeVelocity_.x;
      bool commit = (v > 600 && appPreview_->center().x > 0) || (appPreview_->frame().minX() > 0 && v > -400);
      if (!commit) {
        slideOutAppPreview([this] {
          appPreview_->setHidden(true);
          appSwitcher_->setAlpha(0);
          showAppSwitcher();
          ui::Animator::animate(0.2, [this] { appSwitcher_->setAlpha(1); });
        });
        break;
      }
      cleanKeyboardCache();
      if (gestureCaptureView_) gestureCaptureView_->removeAllTouches();
      ui::Animator::animate(
          0.1,
          [this, mid] {
            appPreview_->setCenter({mid.x, mid.y + kCardDrop});
          },
          [this, weak, w](bool) {
            if (weak.expired()) return;
            seamless_.mostRecentApp = w;
            if (auto& f = Seamless_hostRequests().focus) f(w->hostID);
            appPreview_->iconImageView->setHidden(true);
            appPreview_->windowNameLabel->setHidden(true);
            ui::Rect before = appPreview_->frame();
            ui::Animator::animate(
                0.3,
                [this, before] {
                  // Twice the size about the centre (the toolkit has no transforms).
                  appPreview_->setFrame(before.insetBy(-before.size.width / 2, -before.size.height / 2));
                },
                [this, weak, before](bool) {
                  if (weak.expired()) return;
                  appPreview_->setHidden(true);
                  appPreview_->setFrame(before);
                  ++nextWindowIndex_;
                  stopSetRecentAppTimer();
                  startSetRecentAppTimer();
                });
          });
      break;
    }
    case ui::GestureState::Cancelled:
      slideOutAppPreview([this] { appPreview_->setHidden(true); });
      break;
    default:
      break;
  }
}

void SessionViewController::setRecentApp() {
  SeamlessBooks& b = seamless_;
  if (!b.mostRecentApp) return;
  double now = Seamless_now();
  b.mostRecentApp->setLastAccessTime(now);
  auto p = applicationHostProcessIDsDict.find(key(b.mostRecentApp->processID));
  if (p != applicationHostProcessIDsDict.end()) p->second.lastAccessTime = now;
  b.windowChanged = true;
}

void SessionViewController::startSetRecentAppTimer() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  setRecentAppTimer_ = platform::MainLoop::main().addTimer(kRecentAppDelayMs, [this, weak] {
    if (weak.expired()) return;
    setRecentAppTimer_ = 0;
    setRecentApp();
  });
}

void SessionViewController::stopSetRecentAppTimer() {
  if (setRecentAppTimer_) platform::MainLoop::main().cancelTimer(setRecentAppTimer_);
  setRecentAppTimer_ = 0;
}

void SessionViewController::showAppSwitcher() {
  if (setRecentAppTimer_) {
    stopSetRecentAppTimer();
    setRecentApp();
  }
  if (appSwitcher_) {
    view().bringSubviewToFront(appSwitcher_->appSwitcherBackground());
    view().bringSubviewToFront(appSwitcher_.get());
    appSwitcher_->showAppSwitcher();
  }
}
