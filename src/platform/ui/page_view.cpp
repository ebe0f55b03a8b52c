/*
 * Draws a centred row of page dots, and turns pages inside a view controller by code or by swipe.
 * Either way a new page settles through show(), which leaves it the one entry in shown_, its view
 * filling ours. A swipe first asks the data source for the neighbour, keeps it in pending_ and
 * slides both pages; code swaps them at once. Both raise turns_, so a slide overtaken by a later
 * change finds its number stale and ends without effect.
 */
#include "platform/ui/page_view.h"

#include <algorithm>

#include "platform/main_loop.h"
#include "platform/ui/animation.h"

namespace platform::ui {

// With 3 pages, 5 becomes 2 and -1 becomes 0. While the count is 0 there is no upper bound.
void PageControl::setCurrentPage(int p) { current_ = p < 0 ? 0 : pages_ > 0 && p >= pages_ ? pages_ - 1 : p; }

void PageControl::draw(Painter& p) const {
  // Three dots take 3 * 7 + 2 * 9 = 39; the test keeps zero pages from adding a gap of -9.
  double w = pages_ * kDotSize + (pages_ > 0 ? (pages_ - 1) * kDotGap : 0);
  double x = (bounds().size.width - w) / 2, y = (bounds().size.height - kDotSize) / 2;
  for (int i = 0; i < pages_; ++i, x += kDotSize + kDotGap)
    p.fillRect({x, y, kDotSize, kDotSize},
               i == current_ ? currentPageIndicatorTintColor : pageIndicatorTintColor, kDotSize / 2);
}

void PageViewController::loadView() {
  auto v = std::make_shared<View>(Rect{0, 0, 320, 480});
  setView(v);
  bool horizontal = orientation_ == PageViewNavigationOrientation::Horizontal;
  // Swiping towards the start of the axis turns forward.
  for (bool forward : {true, false}) {
    auto s = std::make_shared<SwipeGestureRecognizer>([this, forward](GestureRecognizer& g) {
      if (g.state() == GestureState::Ended) userTurnPage(forward);
    });
    s->direction = horizontal ? (forward ? kSwipeLeft : kSwipeRight) : (forward ? kSwipeUp : kSwipeDown);
    v->addGestureRecognizer(s);
  }
}

void PageViewController::viewDidLayoutSubviews() {
  for (auto& vc : shown_)
    if (vc->isViewLoaded()) vc->view().setFrame(view().bounds());
}

void PageViewController::show(const std::shared_ptr<ViewController>& vc) {
  for (auto& old : shown_)
    if (old != vc) {
      if (old->isViewLoaded()) old->view().removeFromSuperview();
      removeChild(old.get());
    }
  // Replaced only after the loop: until here shown_ keeps the old pages alive while they are taken
  // out.
  shown_ = {vc};
  addChild(vc);
  vc->view().setFrame(view().bounds());
  // Pages lie under what the owner adds (a page control).
  if (vc->view().superview() != &view()) view().insertSubview(vc->viewPtr(), 0);
}

void PageViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs,
                                            PageViewDirection, bool animated,
                                            std::function<void(bool)> completion) {
  // Makes a running slide's end stale: it will neither show its page nor call the delegate.
  ++turns_;
  turning_ = false;
  // A page on its way in when code chose another goes.
  if (pending_ && (vcs.empty() || pending_ != vcs.front())) {
    if (pending_->isViewLoaded()) pending_->view().removeFromSuperview();
    // A data source may have given the page already shown as its own neighbour; that one stays a
    // child.
    if (std::find(shown_.begin(), shown_.end(), pending_) == shown_.end()) removeChild(pending_.get());
  }
  pending_.reset();
  if (!vcs.empty() && vcs.front()) show(vcs.front());
  if (!completion) return;
  if (!animated) {
    completion(true);
    return;
  }
  // The timer holds the completion alone, so it does not depend on this controller still existing.
  MainLoop::main().addTimer(kTransitionMs, [completion] { completion(true); });
}

bool PageViewController::userTurnPage(bool forward) {
  // A swipe during a turn is dropped, not queued.
  if (turning_ || shown_.empty() || !dataSource_) return false;
  std::shared_ptr<ViewController> current = shown_.front();
  std::shared_ptr<ViewController> next = forward ? dataSource_->viewControllerAfter(*this, *current)
                                                 : dataSource_->viewControllerBefore(*this, *current);
  if (!next) return false;
  if (delegate_) delegate_->willTransitionToViewControllers(*this, {next});
  turning_ = true;
  uint64_t turn = ++turns_;
  // The scroll transition: the next page comes in from the side the finger
  // went towards's opposite, the current one leaves.
  Rect b = view().bounds();
  bool horizontal = orientation_ == PageViewNavigationOrientation::Horizontal;
  // Forward at width 320, the next page starts at x = 320 and the current one ends at -320.
  double dx = horizontal ? (forward ? b.size.width : -b.size.width) : 0;
  double dy = horizontal ? 0 : (forward ? b.size.height : -b.size.height);
  addChild(next);
  pending_ = next;
  next->view().setFrame(b.offsetBy(dx, dy));
  if (next->view().superview() != &view()) view().insertSubview(next->viewPtr(), 0);
  std::weak_ptr<ViewController> weak = weak_from_this();
  Animator::animate(
      kTransitionMs / 1000.0, 0, 0,
      [current, next, b, dx, dy] {
        if (current->isViewLoaded()) current->view().setFrame(b.offsetBy(-dx, -dy));
        next->view().setFrame(b);
      },
      [this, weak, turn, current, next](bool) {
        // The weak pointer is tested first, since turns_ may be read only while the controller
        // lives.
        if (weak.expired() || turn != turns_) return;
        turning_ = false;
        pending_.reset();
        show(next);
        if (delegate_) delegate_->didFinishAnimating(*this, true, {current}, true);
      });
  return true;
}

}  // namespace platform::ui
