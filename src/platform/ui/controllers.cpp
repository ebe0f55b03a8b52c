#include "platform/ui/controllers.h"

#include <algorithm>

#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "platform/ui/gestures.h"

namespace platform::ui {

namespace {
constexpr double kBarHeight = 44;
constexpr double kTabBarHeight = 49;
}  // namespace

// ---- ViewController

ViewController::~ViewController() {
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  for (auto& c : children_) c->parent_ = nullptr;
}

View& ViewController::view() { return *viewPtr(); }

std::shared_ptr<View> ViewController::viewPtr() {
  if (!view_) {
    loadView();
    if (!view_) view_ = std::make_shared<View>(Rect{0, 0, 320, 480});
    view_->controller_ = this;
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> v) {
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  view_ = std::move(v);
  if (view_) view_->controller_ = this;
}

void ViewController::loadView() {
  view_ = std::make_shared<View>(Rect{0, 0, 320, 480});
  view_->setBackgroundColor(Color::white());
}

void ViewController::setTitle(std::string t) {
  title_ = std::move(t);
  if (auto* n = navigationController()) n->layoutContent();
}

NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
  return presenting_ ? presenting_->navigationController() : nullptr;
}

TabBarController* ViewController::tabBarController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* t = dynamic_cast<TabBarController*>(p)) return t;
  return nullptr;
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
  if (!child) return;
  if (child->parent_ && child->parent_ != this) child->parent_->removeChild(child.get());
  child->parent_ = this;
  if (std::find(children_.begin(), children_.end(), child) == children_.end()) children_.push_back(std::move(child));
}

void ViewController::removeChild(ViewController* child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == child; });
  if (it == children_.end()) return;
  (*it)->parent_ = nullptr;
  children_.erase(it);
}

void ViewController::beginAppearance(bool appearing, bool animated) {
  if (appearing) {
    if (isOnScreen()) return;
    viewPtr();
    appearance_ = Appearance::Appearing;
    viewWillAppear(animated);
  } else {
    if (!isOnScreen()) return;
    appearance_ = Appearance::Disappearing;
    viewWillDisappear(animated);
  }
  if (auto* c = visibleChild()) c->beginAppearance(appearing, animated);
}

void ViewController::endAppearance(bool animated) {
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    viewDidAppear(animated);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(animated);
  } else {
    return;
  }
  if (auto* c = visibleChild()) c->endAppearance(animated);
}

namespace {
template <typename F>
void forwardRotation(ViewController* visible, const std::vector<std::shared_ptr<ViewController>>& kids,
                     ViewController* presented, F&& f) {
  if (visible) {
    f(*visible);
  } else {
    auto copy = kids;
    for (auto& c : copy) f(*c);
  }
  if (presented) f(*presented);
}
}  // namespace

void ViewController::sendWillRotate(InterfaceOrientation to, double durationS) {
  willRotateToInterfaceOrientation(to, durationS);
  forwardRotation(visibleChild(), children_, presented_.get(),
                  [&](ViewController& c) { c.sendWillRotate(to, durationS); });
}

void ViewController::sendWillAnimateRotation(InterfaceOrientation to, double durationS) {
  // A presented navigation's view took the turned size: its content does too.
  if (auto* n = dynamic_cast<NavigationController*>(this)) n->layoutContent();
  willAnimateRotationToInterfaceOrientation(to, durationS);
  forwardRotation(visibleChild(), children_, presented_.get(),
                  [&](ViewController& c) { c.sendWillAnimateRotation(to, durationS); });
}

void ViewController::sendDidRotate(InterfaceOrientation from) {
  didRotateFromInterfaceOrientation(from);
  forwardRotation(visibleChild(), children_, presented_.get(),
                  [&](ViewController& c) { c.sendDidRotate(from); });
}

void ViewController::runTransition(bool animated, std::function<void()> finish) {
  if (!animated) {
    finish();
    return;
  }
  MainLoop::main().addTimer(kTransitionMs, std::move(finish));
}

namespace {
int gPresentationsInTransition = 0;  // main thread only
}  // namespace

int ViewController::presentationsInTransition() { return gPresentationsInTransition; }

namespace {
// Full-window layer of a presented screen.
class PresentationLayer : public View {
 public:
  using View::View;
};

Rect presentedFrame(ModalPresentationStyle s, Size screen) {
  switch (s) {
    case ModalPresentationStyle::FormSheet:
      // A screen smaller than the sheet (a phone's) is filled by it.
      if (screen.width < 540 || screen.height < 620) return {0, 0, screen.width, screen.height};
      return {(screen.width - 540) / 2, (screen.height - 620) / 2, 540, 620};
    case ModalPresentationStyle::PageSheet:
      return {(screen.width - 768) / 2, 0, 768, screen.height};
    default:
      return {0, 0, screen.width, screen.height};
  }
}
bool coversPresenter(ModalPresentationStyle s) { return s == ModalPresentationStyle::FullScreen; }
}  // namespace

void ViewController::presentViewController(std::shared_ptr<ViewController> vc, bool animated,
                                           std::function<void()> completion) {
  if (!vc) return;
  // Present from the top of the chain, as the device does.
  ViewController* from = this;
  while (from->presented_) from = from->presented_.get();
  Window* w = from->isViewLoaded() ? from->view_->window() : nullptr;
  if (!w) w = Window::keyWindow();
  from->presented_ = vc;
  vc->presenting_ = from;
  vc->beingPresented_ = true;
  auto layer = std::make_shared<PresentationLayer>(w ? w->bounds() : Rect{0, 0, 1024, 768});
  if (vc->modalStyle_ != ModalPresentationStyle::FullScreen && vc->modalStyle_ != ModalPresentationStyle::OverFullScreen)
    layer->setBackgroundColor(Color::rgb(0, 0, 0, 100));
  auto v = vc->viewPtr();
  v->setFrame(presentedFrame(vc->modalStyle_, layer->frame().size));
  // A presented navigation controller fills its sheet, as the window's root does.
  if (auto* n = dynamic_cast<NavigationController*>(vc.get())) n->layoutContent();
  layer->addSubview(v);
  vc->presentedContainer_ = layer;
  if (w) w->pushLayer(layer);
  bool covers = coversPresenter(vc->modalStyle_);
  // The presenter side that leaves is what the window showed.
  if (covers) from->beginAppearance(false, animated);
  if (w) vc->beginAppearance(true, animated);
  auto keepFrom = from->shared_from_this();
  ++gPresentationsInTransition;
  runTransition(animated, [keepFrom, vc, covers, animated, completion] {
    --gPresentationsInTransition;
    if (covers) keepFrom->endAppearance(animated);
    vc->endAppearance(animated);
    vc->beingPresented_ = false;
    if (completion) completion();
  });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  if (!presented_) {
    if (presenting_) presenting_->dismissViewController(animated, std::move(completion));
    else if (completion) completion();
    return;
  }
  auto vc = presented_;
  // Screens presented on top of it go with it.
  if (vc->presented_) vc->dismissViewController(false);
  bool covers = coversPresenter(vc->modalStyle_);
  vc->beingDismissed_ = true;
  vc->beginAppearance(false, animated);
  // A presenter still leaving (its transition runs yet) comes back too.
  if (covers && !isOnScreen()) beginAppearance(true, animated);
  auto self = shared_from_this();
  ++gPresentationsInTransition;
  runTransition(animated, [self, vc, animated, completion] {
    --gPresentationsInTransition;
    vc->beingDismissed_ = false;
    if (auto layer = vc->presentedContainer_) {
      if (Window* w = layer->window()) w->removeLayer(layer.get());
      vc->presentedContainer_.reset();
    }
    vc->endAppearance(animated);
    self->endAppearance(animated);
    self->presented_.reset();
    vc->presenting_ = nullptr;
    if (completion) completion();
  });
}

// ---- NavigationBar

namespace {
constexpr double kBackWidthPad = 30;
}

Rect NavigationBar::backButtonFrame() const {
  if (backTitle.empty()) return {};
  return {8, 0, textWidth(backTitle, Font::system(17)) + kBackWidthPad, bounds().size.height};
}

namespace {

// The bar's item frames in the bar, left items then right ones.
std::vector<Rect> itemFrames(const NavigationBar& bar) {
  double left = bar.backTitle.empty() ? 8 : bar.backButtonFrame().maxX() + 4;
  auto frames = layoutBarItems(bar.leftItems, left, bar.bounds().size.width / 2, bar.bounds().size.height);
  double rightW = 0;
  auto probe = layoutBarItems(bar.rightItems, 0, 0, 0);
  for (auto& r : probe) rightW += r.size.width;
  double x0 = bar.bounds().size.width - 8 - rightW;
  auto rf = layoutBarItems(bar.rightItems, x0, bar.bounds().size.width - 8, bar.bounds().size.height);
  frames.insert(frames.end(), rf.begin(), rf.end());
  return frames;
}

}  // namespace

void NavigationBar::layoutSubviews() {
  auto frames = itemFrames(*this);
  size_t i = 0;
  for (auto* items : {&leftItems, &rightItems})
    for (auto& it : *items) it->setFrameInWindow(convertRect(frames[i++], nullptr));
}

void NavigationBar::touchesEnded(const std::vector<Touch>& t) {
  if (t.empty()) return;
  Point p = fromWindow(t.front().location);
  if (backButtonFrame().contains(p)) {
    if (onBack) onBack();
    return;
  }
  // The frames where the bar is now: an ancestor may have moved since the
  // last layout (a side panel sliding out).
  auto frames = itemFrames(*this);
  size_t i = 0;
  for (auto* items : {&leftItems, &rightItems})
    for (auto& it : *items)
      if (frames[i++].contains(p)) {
        it->setFrameInWindow(convertRect(frames[i - 1], nullptr));
        it->tap();
        return;
      }
}

void NavigationBar::draw(Painter& p) const {
  Rect b = bounds();
  p.fillRect(b, Color::rgb(247, 247, 247));
  p.fillRect({0, b.maxY() - 1, b.size.width, 1}, Color::rgb(178, 178, 178));
  p.drawText(b, title, Font::boldSystem(17), Color::black(), TextAlignment::Center);
  if (!backTitle.empty()) {
    Rect r = backButtonFrame();
    p.drawText({r.minX(), r.minY(), 20, r.size.height}, "\u2039", Font::system(28), tintColor, TextAlignment::Left);
    // In a narrow bar (a popover's) the back title would run into the
    // centred title: the arrow alone leads back then.
    const double titleLeft = (b.size.width - textWidth(title, Font::boldSystem(17))) / 2;
    if (title.empty() || r.minX() + 18 + textWidth(backTitle, Font::system(17)) + 4 <= titleLeft)
      p.drawText({r.minX() + 18, r.minY(), r.size.width - 18, r.size.height}, backTitle, Font::system(17), tintColor,
                 TextAlignment::Left);
  }
  auto frames = itemFrames(*this);
  size_t i = 0;
  for (auto* items : {&leftItems, &rightItems})
    for (auto& it : *items) drawBarItem(p, *it, frames[i++]);
}

// ---- NavigationController

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) addChild(std::move(root));
}

void NavigationController::loadView() {
  auto v = std::make_shared<View>(Rect{0, 0, 320, 480});
  v->setBackgroundColor(Color::white());
  content_ = std::make_shared<View>();
  bar_ = std::make_shared<NavigationBar>();
  bar_->onBack = [this] { tapBack(); };
  toolbar_ = std::make_shared<Toolbar>();
  toolbar_->setHidden(true);
  v->addSubview(content_);
  v->addSubview(bar_);
  v->addSubview(toolbar_);
  setView(v);
  if (auto* top = topViewController()) content_->addSubview(top->viewPtr());
  layoutContent();
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  Rect b = view().bounds();
  double top = barHidden_ ? 0 : kBarHeight;
  double bottom = toolbarHidden_ ? 0 : kBarHeight;
  bar_->setHidden(barHidden_);
  bar_->setFrame({0, 0, b.size.width, kBarHeight});
  toolbar_->setHidden(toolbarHidden_);
  toolbar_->setFrame({0, b.size.height - kBarHeight, b.size.width, kBarHeight});
  content_->setFrame({0, top, b.size.width, b.size.height - top - bottom});
  for (auto& s : content_->subviews()) s->setFrame(content_->bounds());
  updateBars();
}

void NavigationController::updateBars() {
  if (!bar_) return;
  ViewController* top = topViewController();
  bar_->title = top ? (top->navigationItem().title.empty() ? top->title() : top->navigationItem().title) : "";
  bar_->backTitle = backButtonTitle();
  bar_->leftItems = top ? top->navigationItem().leftBarButtonItems : std::vector<std::shared_ptr<BarButtonItem>>{};
  bar_->rightItems = top ? top->navigationItem().rightBarButtonItems : std::vector<std::shared_ptr<BarButtonItem>>{};
  bar_->setNeedsLayout();
  bar_->layoutSubviews();
  toolbar_->setItems(top ? top->toolbarItems() : std::vector<std::shared_ptr<BarButtonItem>>{});
}

ViewController* NavigationController::topViewController() const {
  return children().empty() ? nullptr : children().back().get();
}

ViewController* NavigationController::visibleViewController() const {
  ViewController* top = topViewController();
  if (top && top->presentedViewController()) return top->presentedViewController();
  return top;
}

std::string NavigationController::backButtonTitle() const {
  auto& c = children();
  if (c.size() < 2 || c.back()->navigationItem().hidesBackButton) return "";
  auto& prev = c[c.size() - 2];
  if (prev->navigationItem().backBarButtonItem) return prev->navigationItem().backBarButtonItem->title();
  std::string t = prev->navigationItem().title.empty() ? prev->title() : prev->navigationItem().title;
  return t.empty() ? "Back" : t;
}

void NavigationController::transition(ViewController* from, std::shared_ptr<ViewController> to, bool animated,
                                      std::function<void()> done) {
  if (finishPending_) {
    auto f = std::move(finishPending_);
    finishPending_ = nullptr;
    f();
  }
  bool onScreen = isOnScreen();
  if (!isViewLoaded()) {
    if (done) done();
    return;
  }
  if (delegate_ && to) delegate_->willShowViewController(*this, *to, animated);
  if (onScreen && from) from->beginAppearance(false, animated);
  if (to) {
    auto v = to->viewPtr();
    content_->addSubview(v);
    v->setFrame(content_->bounds());
  }
  if (onScreen && to) to->beginAppearance(true, animated);
  updateBars();
  std::shared_ptr<ViewController> keepFrom = from ? from->shared_from_this() : nullptr;
  auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
  auto finish = [self, keepFrom, to, animated, onScreen, done] {
    self->finishPending_ = nullptr;
    self->transitioning_ = false;
    if (keepFrom && keepFrom != to && keepFrom->isViewLoaded()) keepFrom->view().removeFromSuperview();
    if (onScreen && keepFrom) keepFrom->endAppearance(animated);
    if (onScreen && to) to->endAppearance(animated);
    if (self->delegate_ && to) self->delegate_->didShowViewController(*self, *to, animated);
    if (done) done();
  };
  if (!animated) {
    finish();
    return;
  }
  transitioning_ = true;
  auto once = std::make_shared<bool>(false);
  auto guarded = [finish, once] {
    if (*once) return;
    *once = true;
    finish();
  };
  finishPending_ = guarded;
  MainLoop::main().addTimer(kTransitionMs, guarded);
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> vc, bool animated) {
  if (!vc || std::find(children().begin(), children().end(), vc) != children().end()) return;
  ViewController* from = topViewController();
  addChild(vc);
  transition(from, vc, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  if (children().size() < 2) return nullptr;
  auto popped = children().back();
  removeChild(popped.get());
  auto to = children().back();
  transition(popped.get(), to, animated, {});
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(ViewController* target,
                                                                                        bool animated) {
  std::vector<std::shared_ptr<ViewController>> popped;
  auto it = std::find_if(children().begin(), children().end(), [&](auto& c) { return c.get() == target; });
  if (it == children().end() || it + 1 == children().end()) return popped;
  popped.assign(it + 1, children().end());
  auto top = popped.back();
  for (auto& p : popped) removeChild(p.get());
  // Only the screen on top sees its disappearance.
  for (auto& p : popped)
    if (p != top && p->isViewLoaded()) p->view().removeFromSuperview();
  transition(top.get(), children().back(), animated, {});
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
  if (children().empty()) return {};
  return popToViewController(children().front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated) {
  ViewController* oldTop = topViewController();
  std::shared_ptr<ViewController> keep = oldTop ? oldTop->shared_from_this() : nullptr;
  while (!children().empty()) {
    auto c = children().back();
    removeChild(c.get());
    if (c != keep && c->isViewLoaded()) c->view().removeFromSuperview();
  }
  for (auto& v : vcs) addChild(v);
  auto newTop = vcs.empty() ? nullptr : vcs.back();
  if (newTop == keep) {
    updateBars();
    return;
  }
  transition(keep.get(), newTop, animated, {});
}

void NavigationController::setNavigationBarHidden(bool h, bool) {
  barHidden_ = h;
  layoutContent();
}

void NavigationController::setToolbarHidden(bool h, bool) {
  toolbarHidden_ = h;
  layoutContent();
}

bool NavigationController::tapBack() {
  if (backButtonTitle().empty()) return false;
  return popViewController(true) != nullptr;
}

// ---- TabBar and TabBarController

int TabBar::indexAt(Point p) const {
  if (items.empty() || !bounds().contains(p)) return -1;
  return int(p.x / (bounds().size.width / double(items.size())));
}

void TabBar::touchesEnded(const std::vector<Touch>& t) {
  if (t.empty()) return;
  int i = indexAt(fromWindow(t.front().location));
  if (i >= 0 && onSelect) onSelect(i);
}

void TabBar::draw(Painter& p) const {
  Rect b = bounds();
  p.fillRect(b, Color::rgb(247, 247, 247));
  p.fillRect({0, 0, b.size.width, 1}, Color::rgb(178, 178, 178));
  if (items.empty()) return;
  double w = b.size.width / double(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    Rect r{w * double(i), 0, w, b.size.height};
    Color c = !items[i].enabled ? Color::lightGray() : int(i) == selectedIndex ? Color::tint() : Color::gray();
    if (items[i].image) {
      auto& img = *items[i].image;
      p.drawImage({r.midX() - img.width / 2.0, 4, double(img.width), double(img.height)}, img);
    }
    p.drawText({r.minX(), 28, r.size.width, 20}, items[i].title, Font::system(10), c, TextAlignment::Center);
    if (!items[i].badgeValue.empty()) {
      p.fillRect({r.midX() + 8, 2, 18, 18}, Color::red(), 9);
      p.drawText({r.midX() + 8, 2, 18, 18}, items[i].badgeValue, Font::system(11), Color::white(),
                 TextAlignment::Center);
    }
  }
}

void TabBarController::loadView() {
  auto v = std::make_shared<View>(Rect{0, 0, 320, 480});
  v->setBackgroundColor(Color::white());
  content_ = std::make_shared<View>();
  bar_ = std::make_shared<TabBar>();
  bar_->onSelect = [this](int i) { userSelectTab(i); };
  v->addSubview(content_);
  v->addSubview(bar_);
  setView(v);
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs) {
  viewPtr();
  ViewController* old = selectedViewController();
  bool onScreen = isOnScreen();
  if (old && onScreen) old->beginAppearance(false, false);
  if (old && old->isViewLoaded()) old->view().removeFromSuperview();
  if (old && onScreen) old->endAppearance(false);
  while (!children().empty()) removeChild(children().back().get());
  bar_->items.clear();
  for (auto& v : vcs) {
    addChild(v);
    bar_->items.push_back(v->tabBarItem().title.empty() ? TabBarItem{v->title()} : v->tabBarItem());
  }
  selected_ = -1;
  if (!vcs.empty()) show(0, onScreen);
}

ViewController* TabBarController::selectedViewController() const {
  return selected_ >= 0 && size_t(selected_) < children().size() ? children()[size_t(selected_)].get() : nullptr;
}

void TabBarController::show(int i, bool onScreen) {
  ViewController* old = selectedViewController();
  auto& next = children()[size_t(i)];
  if (old == next.get()) return;
  if (onScreen && old) old->beginAppearance(false, false);
  selected_ = i;
  bar_->selectedIndex = i;
  Rect b = view().bounds();
  bar_->setFrame({0, b.size.height - kTabBarHeight, b.size.width, kTabBarHeight});
  content_->setFrame({0, 0, b.size.width, b.size.height - kTabBarHeight});
  auto v = next->viewPtr();
  v->setFrame(content_->bounds());
  // A tab's navigation controller takes the tab's size for its bars too.
  if (auto* nav = dynamic_cast<NavigationController*>(next.get())) nav->layoutContent();
  content_->addSubview(v);
  if (onScreen) next->beginAppearance(true, false);
  if (old && old->isViewLoaded()) old->view().removeFromSuperview();
  if (onScreen && old) old->endAppearance(false);
  if (onScreen) next->endAppearance(false);
}

void TabBarController::setSelectedIndex(int i) {
  if (i < 0 || size_t(i) >= children().size()) return;
  viewPtr();
  show(i, isOnScreen());
}

bool TabBarController::userSelectTab(int i) {
  if (i < 0 || size_t(i) >= children().size()) return false;
  if (size_t(i) < bar_->items.size() && !bar_->items[size_t(i)].enabled) return false;
  auto& vc = *children()[size_t(i)];
  if (delegate_ && !delegate_->shouldSelectViewController(*this, vc)) return false;
  setSelectedIndex(i);
  if (delegate_) delegate_->didSelectViewController(*this, vc);
  return true;
}

// ---- PopoverController

namespace {
class PopoverLayer : public View {
 public:
  PopoverController* owner = nullptr;
  View* content = nullptr;
  View* hitTest(Point p) override {
    if (hidden() || !owner) return nullptr;
    if (content && content->frame().contains(p)) return View::hitTest(p);
    for (View* v : owner->passthroughViews)
      if (v->window() && v->convertRect(v->bounds(), nullptr).contains(p)) return nullptr;
    return this;
  }
  void touchesEnded(const std::vector<Touch>& t) override {
    // Touches the content passed up are not taps outside.
    if (owner && !t.empty() && !(content && content->frame().contains(fromWindow(t.front().location))))
      owner->userTapOutside();
  }
  void draw(Painter& p) const override {
    if (content) p.strokeRect(content->frame().insetBy(-1, -1), Color::rgb(178, 178, 178), 1, 8);
  }
};
}  // namespace

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {
  auto layer = std::make_shared<PopoverLayer>();
  layer->owner = this;
  container_ = layer;
  if (content_) size_ = content_->preferredContentSize();
}

PopoverController::~PopoverController() {
  if (visible_) dismiss(false);
  static_cast<PopoverLayer*>(container_.get())->owner = nullptr;
}

void PopoverController::setContentViewController(std::shared_ptr<ViewController> vc) {
  bool wasVisible = visible_;
  if (wasVisible && content_) {
    content_->beginAppearance(false, false);
    content_->view().removeFromSuperview();
    content_->endAppearance(false);
  }
  content_ = std::move(vc);
  if (wasVisible && content_) {
    container_->addSubview(content_->viewPtr());
    static_cast<PopoverLayer*>(container_.get())->content = &content_->view();
    layout();
    content_->beginAppearance(true, false);
    content_->endAppearance(false);
  }
}

void PopoverController::layout() {
  if (!content_ || !content_->isViewLoaded()) return;
  Rect w = container_->bounds();
  double x = std::clamp(anchor_.midX() - size_.width / 2, 8.0, std::max(8.0, w.size.width - size_.width - 8));
  double y;
  if ((arrow_ & kArrowUp) && anchor_.maxY() + 10 + size_.height <= w.size.height) {
    y = anchor_.maxY() + 10;
  } else if ((arrow_ & kArrowDown) && anchor_.minY() - 10 - size_.height >= 0) {
    y = anchor_.minY() - 10 - size_.height;
  } else {
    y = std::clamp(anchor_.midY() - size_.height / 2, 0.0, std::max(0.0, w.size.height - size_.height));
  }
  content_->view().setFrame({x, y, size_.width, size_.height});
  // A navigation's bar and screen follow the popover's new size.
  if (auto* nav = dynamic_cast<NavigationController*>(content_.get())) nav->layoutContent();
}

void PopoverController::presentFromRect(const Rect& r, View* inView, unsigned arrows, bool animated) {
  Window* w = inView ? inView->window() : Window::keyWindow();
  if (!w || !content_) return;
  if (visible_) dismiss(false);
  anchor_ = inView ? inView->convertRect(r, nullptr) : r;
  arrow_ = arrows;
  container_->setFrame(w->bounds());
  auto v = content_->viewPtr();
  container_->addSubview(v);
  static_cast<PopoverLayer*>(container_.get())->content = v.get();
  layout();
  w->pushLayer(container_);
  w->popovers().push_back(this);
  visible_ = true;
  content_->beginAppearance(true, animated);
  auto keep = content_;
  if (animated) {
    MainLoop::main().addTimer(kTransitionMs, [keep, animated] { keep->endAppearance(animated); });
  } else {
    content_->endAppearance(false);
  }
}

void PopoverController::presentFromBarButtonItem(BarButtonItem& item, unsigned arrows, bool animated) {
  presentFromRect(item.frameInWindow(), nullptr, arrows, animated);
}

void PopoverController::dismiss(bool animated) {
  if (!visible_) return;
  visible_ = false;
  if (Window* w = container_->window()) {
    std::erase(w->popovers(), this);
    w->removeLayer(container_.get());
  }
  content_->beginAppearance(false, animated);
  content_->view().removeFromSuperview();
  content_->endAppearance(animated);
}

bool PopoverController::userTapOutside() {
  if (!visible_) return false;
  if (delegate_ && !delegate_->popoverControllerShouldDismiss(*this)) return false;
  dismiss(true);
  if (delegate_) delegate_->popoverControllerDidDismiss(*this);
  return true;
}

// ---- Window

namespace {
Window* gKeyWindow = nullptr;
}

Window::Window(Size screen) : View(Rect{0, 0, screen.width, screen.height}) {
  setBackgroundColor(Color::black());
}

Window::~Window() {
  // The screens go first, while the window they may still reach (a popover
  // they close on the way out) is whole.
  root_.reset();
  if (keyboardTimer_) MainLoop::main().cancelTimer(keyboardTimer_);
  if (gKeyWindow == this) {
    gKeyWindow = nullptr;
    DeviceEnvironment::current().setKeyWindowBounds(std::nullopt);
  }
}

Window* Window::keyWindow() { return gKeyWindow; }

void Window::makeKeyAndVisible() {
  gKeyWindow = this;
  DeviceEnvironment::current().setKeyWindowBounds(bounds());
  setHidden(false);
  if (visible_) return;
  visible_ = true;
  if (root_) {
    root_->beginAppearance(true, false);
    layoutPass();
    root_->endAppearance(false);
  }
}

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
  if (root_ == vc) return;
  auto old = root_;
  if (old) {
    if (visible_) old->beginAppearance(false, false);
    if (old->isViewLoaded()) old->view().removeFromSuperview();
    if (visible_) old->endAppearance(false);
  }
  root_ = std::move(vc);
  if (!root_) return;
  auto v = root_->viewPtr();
  v->setFrame(bounds());
  insertSubview(v, 0);
  if (auto* n = dynamic_cast<NavigationController*>(root_.get())) n->layoutContent();
  if (visible_) {
    root_->beginAppearance(true, false);
    root_->endAppearance(false);
  }
}

ViewController* Window::topViewController() const {
  ViewController* vc = root_.get();
  while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
  return vc;
}

void Window::pushLayer(std::shared_ptr<View> layer) {
  layer->setFrame(bounds());
  addSubview(std::move(layer));
}

void Window::removeLayer(View* layer) {
  if (layer && layer->superview() == this) layer->removeFromSuperview();
}

View* Window::hitTest(Point p) { return View::hitTest(p); }

bool Window::setFirstResponder(View* v) {
  if (firstResponder_ == v) return true;
  if (v && firstResponder_) {
    View* old = firstResponder_;
    switching_ = true;
    bool ok = old->resignFirstResponder();
    switching_ = false;
    if (!ok) return false;
  }
  firstResponder_ = v;
  if (!v && !switching_) keyboardUp(false);
  return true;
}

void Window::updateKeyboard() {
  auto* input = dynamic_cast<TextInput*>(firstResponder_);
  keyboardUp(input != nullptr && !hardwareKeyboard_);
}

Rect Window::keyboardFrame() const {
  Rect b = bounds();
  return keyboardShown_ ? Rect{0, b.size.height - keyboardHeight_, b.size.width, keyboardHeight_} : Rect{};
}

void Window::keyboardUp(bool show) {
  if (show == keyboardShown_) return;
  keyboardShown_ = show;
  Rect b = bounds();
  Rect up{0, b.size.height - keyboardHeight_, b.size.width, keyboardHeight_};
  Rect down{0, b.size.height, b.size.width, keyboardHeight_};
  UserInfo info;
  info[kKeyboardFrameBeginKey] = show ? down : up;
  info[kKeyboardFrameEndKey] = show ? up : down;
  info[kKeyboardAnimationDurationKey] = double(kKeyboardAnimationMs) / 1000.0;
  info[kKeyboardIsLocalKey] = true;
  auto& nc = NotificationCenter::defaultCenter();
  // A change of mind while the keyboard still moves drops the old did-.
  if (keyboardTimer_) MainLoop::main().cancelTimer(keyboardTimer_);
  nc.post(show ? kKeyboardWillShowNotification : kKeyboardWillHideNotification, this, info);
  keyboardTimer_ = MainLoop::main().addTimer(kKeyboardAnimationMs, [this, show, info] {
    keyboardTimer_ = 0;
    NotificationCenter::defaultCenter().post(show ? kKeyboardDidShowNotification : kKeyboardDidHideNotification, this,
                                             info);
  });
}

void Window::sendTouches(const std::vector<Touch>& touches) {
  // Group by hit view; recognisers of the view and its ancestors see them first.
  std::vector<Touch> routed;
  std::vector<std::shared_ptr<View>> keep;
  for (Touch t : touches) {
    if (t.phase == TouchPhase::Began) {
      View* v = hitTest(t.location);
      TouchTarget target{v, v ? v->weak_from_this() : std::weak_ptr<View>{}, false};
      target.owned = !target.owner.expired();
      touchViews_[t.id] = target;
    }
    auto it = touchViews_.find(t.id);
    t.view = nullptr;
    if (it != touchViews_.end()) {
      if (!it->second.owned) {
        t.view = it->second.view;
      } else if (auto alive = it->second.owner.lock()) {
        t.view = alive.get();
        keep.push_back(std::move(alive));
      } else if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Cancelled) {
        touchViews_.erase(it);
      }
    }
    routed.push_back(t);
  }
  std::vector<GestureRecognizer*> recognisers;
  for (auto& t : routed)
    for (View* v = t.view; v; v = v->superview())
      for (auto& g : v->gestureRecognizers())
        if (std::find(recognisers.begin(), recognisers.end(), g.get()) == recognisers.end())
          recognisers.push_back(g.get());
  for (auto* g : recognisers)
    for (auto* other : recognisers)
      if (other != g && !g->requiresFailureOf(other) && g->shouldRequireFailureOf(*other))
        g->requireGestureRecognizerToFail(other);
  // One that waits for others sees the touches after them, so it knows they are still deciding.
  std::stable_partition(recognisers.begin(), recognisers.end(), [&](GestureRecognizer* g) {
    return std::none_of(recognisers.begin(), recognisers.end(),
                        [&](GestureRecognizer* o) { return o != g && g->requiresFailureOf(o); });
  });
  // A new finger that none of the waiting multi-taps sees ends their wait.
  if (std::any_of(routed.begin(), routed.end(), [](const Touch& t) { return t.phase == TouchPhase::Began; }))
    TapGestureRecognizer::failWaitingTaps(recognisers);
  bool cancelView = false, withholdBegan = false;
  for (auto* g : recognisers) {
    std::vector<Touch> mine;
    for (auto& t : routed)
      if (t.view && t.view->isDescendantOf(g->view())) mine.push_back(t);
    if (mine.empty() || !g->enabled()) continue;
    g->handleTouches(mine);
    auto s = g->state();
    bool recognised = s == GestureState::Began || s == GestureState::Changed || s == GestureState::Ended;
    if (g->cancelsTouchesInView && recognised) cancelView = true;
    if (g->delaysTouchesBegan && recognised) withholdBegan = true;
  }
  for (auto& t : routed) {
    if (!t.view) continue;
    std::vector<Touch> one{t};
    if (withholdBegan && t.phase == TouchPhase::Began) {
      // not delivered: the recogniser took the touch before the view saw it
    } else if (cancelView && t.phase != TouchPhase::Began) {
      t.view->touchesCancelled(one);
    } else {
      switch (t.phase) {
        case TouchPhase::Began: t.view->touchesBegan(one); break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary: t.view->touchesMoved(one); break;
        case TouchPhase::Ended: t.view->touchesEnded(one); break;
        case TouchPhase::Cancelled: t.view->touchesCancelled(one); break;
      }
    }
    if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Cancelled) touchViews_.erase(t.id);
  }
}

bool Window::pressKey(const std::string& input, unsigned modifiers) {
  // Caps Lock never stops a command: its action sees the flags as pressed.
  const unsigned held = modifiers & ~unsigned(kModifierCapsLock);
  auto match = [&](std::vector<KeyCommand>& cmds) {
    for (auto& c : cmds)
      if (c.input == input && c.modifierFlags == held) {
        KeyCommand pressed = c;
        pressed.modifierFlags = modifiers;
        if (pressed.action) pressed.action(pressed);
        return true;
      }
    return false;
  };
  for (View* v = firstResponder_; v; v = v->superview()) {
    if (match(v->keyCommands())) return true;
    if (v->viewController() && match(v->viewController()->keyCommands())) return true;
  }
  for (ViewController* vc = topViewController(); vc;) {
    if (match(vc->keyCommands())) return true;
    ViewController* child = vc->visibleChild();
    vc = child;
  }
  // Typing into the first responder.
  if (auto* input_ = dynamic_cast<TextInput*>(firstResponder_); input_ && !(modifiers & (kModifierCommand | kModifierControl))) {
    if (input == "Backspace") return input_->deleteBackward();
    if (input == "Return") {
      if (auto* f = dynamic_cast<TextField*>(firstResponder_)) return f->pressReturn();
      return input_->insertText("\n");
    }
    if (utf8Length(input) == 1) return input_->insertText(input);
  }
  return false;
}

void Window::layoutPass() { layoutIfNeeded(); }

void Window::resizeForOrientation(InterfaceOrientation o) {
  Size s = frame().size;
  bool wide = s.width > s.height;
  if (wide != isLandscape(o) && s.width != s.height) s = {s.height, s.width};
  const Rect before = bounds();
  setFrame({frame().origin, s});
  for (auto& layer : subviews()) {
    layer->setFrame(bounds());
    // A full-screen presentation turns with its layer.
    if (dynamic_cast<PresentationLayer*>(layer.get()))
      for (auto& shown : layer->subviews())
        if (shown->frame() == before) shown->setFrame(bounds());
  }
  if (auto* n = dynamic_cast<NavigationController*>(root_.get())) n->layoutContent();
  if (isKeyWindow()) DeviceEnvironment::current().setKeyWindowBounds(bounds());
}

void Window::setScreenSize(Size s) {
  auto& env = DeviceEnvironment::current();
  Size was = frame().size;
  if (s.width == was.width && s.height == was.height) return;
  InterfaceOrientation from = env.statusBarOrientation(), to = from;
  if (s.width != s.height && (s.width > s.height) != isLandscape(from))
    to = s.width > s.height ? InterfaceOrientation::LandscapeLeft : InterfaceOrientation::Portrait;
  auto root = root_;
  if (root) root->sendWillRotate(to, 0);
  env.setStatusBarOrientation(to);
  env.setScreen({std::min(s.width, s.height), std::max(s.width, s.height)}, env.screenScale());
  Animator::performWithoutAnimation([&] {
    setFrame({frame().origin, s});
    for (auto& layer : subviews()) {
      layer->setFrame(bounds());
      // A presented screen takes its place on the new size as it took it on
      // the old (a sheet centred, or filling a screen smaller than it).
      if (dynamic_cast<PresentationLayer*>(layer.get()))
        for (auto& shown : layer->subviews()) {
          ViewController* vc = shown->viewController();
          if (!vc || !vc->presentingViewController()) continue;
          shown->setFrame(presentedFrame(vc->modalPresentationStyle(), bounds().size));
          if (auto* n = dynamic_cast<NavigationController*>(vc)) n->layoutContent();
        }
    }
    if (auto* n = dynamic_cast<NavigationController*>(root.get())) n->layoutContent();
    if (isKeyWindow()) env.setKeyWindowBounds(bounds());
    if (root) root->sendWillAnimateRotation(to, 0);
  });
  layoutPass();
  if (root) root->sendDidRotate(from);
}

bool Window::setOrientation(InterfaceOrientation o, bool animated) {
  auto& env = DeviceEnvironment::current();
  InterfaceOrientation from = env.statusBarOrientation();
  if (o == from) return true;
  auto root = root_;
  if (root && !root->shouldAutorotateToInterfaceOrientation(o)) return false;
  double durationS = animated ? kRotationMs / 1000.0 : 0;
  if (root) root->sendWillRotate(o, durationS);
  env.setStatusBarOrientation(o);
  auto turn = [this, root, o, durationS] {
    resizeForOrientation(o);
    if (root) root->sendWillAnimateRotation(o, durationS);
  };
  if (!animated) {
    Animator::performWithoutAnimation(turn);
    layoutPass();
    if (root) root->sendDidRotate(from);
    return true;
  }
  Animator::animate(durationS, turn, [root, from](bool) {
    if (root) root->sendDidRotate(from);
  });
  layoutPass();
  return true;
}

}  // namespace platform::ui
