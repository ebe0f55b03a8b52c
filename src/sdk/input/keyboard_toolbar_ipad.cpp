/*
 * Builds, places and hit-tests the tablet's bar. The constructor makes the fixed controls, then
 * the inner bars, then lays them out; refreshToolbarUI repeats just the layout, while refresh
 * drops the ribbon and the right-hand group and builds both again around the same fixed controls.
 * The arrow pad is a child of the session's host view, not of this bar, so it is shown, moved and
 * removed separately; opening it closes the key settings popover, and the reverse. For mouse
 * clicks, interceptMouseClickAt adds up the nested frames itself and picks the handler to run.
 */
#include "sdk/input/keyboard_toolbar_ipad.h"

#include <cmath>

#include "platform/main_loop.h"
#include "platform/resource_images.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

namespace {

// The right-hand group: its three controls abut from the left edge. (The
// device's bar pulls them together with negative spaces against a margin
// this toolkit's bar does not have for them.)
class FlushBar : public ui::Toolbar {
 public:
  // Replaces the base bar's layout, leaving no gap or margin. Five 58-point squares land at x 0,
  // 58, 116, 174 and 232 and fill the 290-point group exactly. An item without a custom view takes
  // no room.
  void layoutSubviews() override {
    double x = 0;
    for (auto& it : items()) {
      if (auto cv = it->customView()) {
        ui::Size s = cv->frame().size;
        cv->setFrame({x, (bounds().size.height - s.height) / 2, s.width, s.height});
        // This has to follow setFrame, because it records where the control's new position falls
        // in the window.
        it->setFrameInWindow(cv->convertRect(cv->bounds(), nullptr));
        x += s.width;
      }
    }
  }
};

// The three state images share one base name and differ in the suffix. The returned item holds the
// button, so whoever keeps the item keeps the button and its action alive.
std::shared_ptr<ui::BarButtonItem> squareControl(const std::string& base, const std::string& label,
                                                 std::function<void(ui::Control&)> action) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setImage(platform::resourceImage("ZoxSdk_btn_" + base + "_normal.png"));
  b->setImage(platform::resourceImage("ZoxSdk_btn_" + base + "_pressed.png"), ui::kStateHighlighted);
  b->setImage(platform::resourceImage("ZoxSdk_btn_" + base + "_selected.png"), ui::kStateSelected);
  b->setAccessibilityLabel(label);
  b->setFrame({0, 0, KeyboardToolbar_iPad::kHeight, KeyboardToolbar_iPad::kHeight});
  b->addTarget(std::move(action), ui::kEventTouchUpInside);
  auto item = std::make_shared<ui::BarButtonItem>();
  item->setCustomView(b);
  item->setEnabled(true);
  return item;
}

// Gives null both for a missing item and for one whose custom view is not a Button, so callers
// test the result. The item keeps ownership of the button.
ui::Button* buttonOf(const std::shared_ptr<ui::BarButtonItem>& item) {
  return item ? dynamic_cast<ui::Button*>(item->customView().get()) : nullptr;
}

// Bounds inclusive.
bool insideInclusive(ui::Rect r, ui::Point p) {
  return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY();
}

// Takes a frame one coordinate system outwards. Nesting two calls, with an inner bar's origin and
// then the toolbar's, brings a control's frame into the same coordinates as a mouse click.
ui::Rect offset(ui::Rect r, ui::Point by) { return {r.origin.x + by.x, r.origin.y + by.y, r.size.width, r.size.height}; }

}  // namespace

// The order matters: the setup methods read the frame and the items and widths from initResources,
// and the arrow pad needs the session. The last call does the real layout, and does nothing while
// the session has no host view.
KeyboardToolbar_iPad::KeyboardToolbar_iPad(ui::Rect frame, SessionKeyboardManager* manager,
                                           RXPSessionInputViewDelegate* session) {
  setFrame(frame);
  setKeyboardManager(manager);
  setSession(session);
  initResources();
  initToolbar();
  adjustToDeviceOrientation();
}

// The pad hangs in the host view, so it would stay on screen after the bar is gone if it were not
// taken out here.
KeyboardToolbar_iPad::~KeyboardToolbar_iPad() {
  if (arrowkeys_.view) arrowkeys_.view->removeFromSuperview();
  OrvLog("KeyboardToolbar_iPad", 6, 2, __FILE__, __func__, __LINE__, "%s", "Exit.");
}

// Called from the constructor but not from refresh, so these controls and their selected state
// outlive each rebuild of the bar that shows them.
void KeyboardToolbar_iPad::initResources() {
  // Arrow pad, gear, "Fn", "PgUp", pin.
  pinButtonWidth_ = 5 * kHeight;
  setBarTintColor(ui::Color::black());
  auto separator = [] {
    auto v = std::make_shared<ui::View>();
    v->setFrame({0, 0, 1, kHeight});
    v->setBackgroundColor(ui::Color::rgb(154, 156, 158));
    return v;
  };
  leftIndicatorView_ = separator();
  rightIndicatorView_ = separator();
  segmentedControlWidth_ = 80;
  pinBarButton_ = squareControl("pin", "Pin keyboard toolbar", [this](ui::Control& c) { pinKeyPress(&c); });
  extendedKeysBarButton_ =
      squareControl("config", "Extended keys", [this](ui::Control&) { extendedKeysButtonPressed(); });
  arrowKeyBarButton_ = squareControl("arrowkeys", "Arrow keys", [this](ui::Control& c) { showArrowKeys(&c); });
  makeKeyPanelOpeners(kHeight, kHeight);
}

ui::Button* KeyboardToolbar_iPad::arrowKeyButton() const { return buttonOf(arrowKeyBarButton_); }
ui::Button* KeyboardToolbar_iPad::extendedKeysButton() const { return buttonOf(extendedKeysBarButton_); }
ui::Button* KeyboardToolbar_iPad::pinButton() const { return buttonOf(pinBarButton_); }

void KeyboardToolbar_iPad::setupPinButton() {
  if (pinButtonKeyboardToolBar_) return;
  pinButtonKeyboardToolBar_ = std::make_shared<FlushBar>();
  pinButtonKeyboardToolBar_->setFrame({frame().size.width - pinButtonWidth_, 0, pinButtonWidth_, kHeight});
  pinButtonKeyboardToolBar_->setBarTintColor(ui::Color::black());
  pinButtonKeyboardToolBar_->setUserInteractionEnabled(true);
  pinButtonKeyboardToolBar_->setItems(
      {arrowKeyBarButton_, extendedKeysBarButton_, functionKeysBarButton_, pageKeysBarButton_, pinBarButton_});
  // The pin state lives in the base class; the button merely shows it.
  if (ui::Button* pin = pinButton()) pin->setSelected(pinKeyStatus());
}

void KeyboardToolbar_iPad::setupExtendedKeyToolbar() {
  if (extendedKeyboardToolBar_) return;
  extendedKeyboardToolBar_ = std::make_shared<ui::Toolbar>();
  extendedKeyboardToolBar_->setFrame({0, 0, frame().size.width - pinButtonWidth_, frame().size.height});
  extendedKeyboardToolBar_->setBarTintColor(ui::Color::black());
}

// Built once and kept through a refresh, which puts a new ribbon into it. The frame is provisional
// and leaves no room for the mode switch until refreshToolbarUI sets the final one.
void KeyboardToolbar_iPad::setupKeyboardScrollview() {
  if (keyboardScrollView_) return;
  keyboardScrollView_ = std::make_shared<ui::ScrollView>();
  keyboardScrollView_->setFrame({frame().origin.x, frame().origin.y, frame().size.width - pinButtonWidth_,
                                 frame().size.height});
  keyboardScrollView_->setClipsToBounds(true);
  keyboardScrollView_->setScrollEnabled(true);
  keyboardScrollView_->setBackgroundColor(ui::Color::clear());
}

// The guard also preserves the chosen mode: refresh keeps this bar, so a change of keys does not
// set the segment back to 0.
void KeyboardToolbar_iPad::setupSegmentedControl() {
  if (segmentedControlButtonToolBar_) return;
  segmentedControl_->setFrame({0, 0, 60, 30});
  segmentedControl_->setSelectedSegmentIndex(0);
  segmentedControlButtonToolBar_ = std::make_shared<ui::Toolbar>();
  segmentedControlButtonToolBar_->setBarTintColor(ui::Color::black());
  segmentedControlButtonToolBar_->setItems({segmentedItem_});
}

// Serves both the constructor and refresh. The setup calls make just the parts whose pointers are
// null; the ribbon's contents and the subview order are redone each time.
void KeyboardToolbar_iPad::initToolbar() {
  setupPinButton();
  setupExtendedKeyToolbar();
  setupKeyboardScrollview();
  setupSegmentedControl();
  // addButtonsToRibbonArray appends, so leftover items would show up as a second set of keys.
  tagButtonDict_.clear();
  ribbonButtons_.clear();
  ribbonButtons_.push_back(ui::BarButtonItem::fixedSpace(600));
  addButtonsToRibbonArray();
  ribbonButtons_.push_back(ui::BarButtonItem::fixedSpace(600));
  extendedKeyboardToolBar_->setItems(ribbonButtons_);
  extendedKeyboardToolBar_->setBackgroundColor(ui::Color::clear());
  keyboardScrollView_->setContentSize(extendedKeyboardToolBar_->frame().size);
  // Each item counts its custom view's width plus a 12-point gap. The spacers have no custom view,
  // so their 600 points each come in through the 1200 added below. Ten 40-point keys give 10 * 52
  // + 2 * 12 = 544, and a total of 1744.
  double width = 0;
  for (auto& it : extendedKeyboardToolBar_->items())
    width += (it->customView() ? it->customView()->frame().size.width : 0) + 12;
  keyboardKeysWidth_ = width + 1200;
  keyboardScrollView_->setContentSize({keyboardKeysWidth_, frame().size.height});
  keyboardScrollView_->setContentOffset({0, 0});
  keyboardScrollView_->addSubview(extendedKeyboardToolBar_);
  addSubview(segmentedControlButtonToolBar_);
  addSubview(leftIndicatorView_);
  addSubview(rightIndicatorView_);
  addSubview(keyboardScrollView_);
  addSubview(pinButtonKeyboardToolBar_);
  setupArrowKey();
}

// Can be called repeatedly: it makes the pad the first time a session can supply one and then
// leaves it alone. The pad starts hidden, until showArrowKeys reveals it.
void KeyboardToolbar_iPad::setupArrowKey() {
  if (arrowkeys_.view || !session()) return;
  arrowkeys_ = session()->makeArrowKeys();
  if (!arrowkeys_.view) return;
  arrowkeys_.view->setHidden(true);
  if (ui::View* host = session()->keyboardToolbarHost()) host->addSubview(arrowkeys_.view);
  adjustArrowKeys();
}

// Resetting the two pointers is what makes initToolbar build new bars, and removing the old views
// first keeps them from lying among the new ones. The new bars have provisional frames and a
// scroll offset of 0 until refreshToolbarUI runs, so that call comes last.
void KeyboardToolbar_iPad::refresh() {
  tagButtonDict_.clear();
  ribbonButtons_.clear();
  if (extendedKeyboardToolBar_) extendedKeyboardToolBar_->removeFromSuperview();
  leftIndicatorView_->removeFromSuperview();
  rightIndicatorView_->removeFromSuperview();
  if (pinButtonKeyboardToolBar_) pinButtonKeyboardToolBar_->removeFromSuperview();
  extendedKeyboardToolBar_.reset();
  pinButtonKeyboardToolBar_.reset();
  initToolbar();
  refreshToolbarUI();
}

// Without a host nothing moves; an empty screen size falls back to the host's bounds. With W =
// 1024 the right-hand group starts at 734, the right separator stands at 733, and the scroll view
// runs from 88 to 733, 645 points wide.
void KeyboardToolbar_iPad::refreshToolbarUI() {
  RXPSessionInputViewDelegate* s = session();
  ui::View* host = s ? s->keyboardToolbarHost() : nullptr;
  if (!host) return;
  ui::Rect screen = s->screenBoundsForOrientation();
  if (screen.size.width <= 0 || screen.size.height <= 0) screen = host->bounds();
  const double W = screen.size.width, H = screen.size.height, S = segmentedControlWidth_, P = pinButtonWidth_;
  // The two 600-point spacers lie outside the scrollable range.
  keyboardScrollView_->setContentInset({0, -600, 0, -600});
  pinButtonKeyboardToolBar_->setFrame({W - P, 0, P, kHeight});
  // With H = 768 and a visible 300-point keyboard, y is 768 - 58 - 300 = 410; with no keyboard it
  // is 710. The bar's own frame is set before the inner frames that read its height.
  setFrame({0, H - kHeight - (keyboardVisible() ? keyboardBounds() : 0), W, kHeight});
  segmentedControlButtonToolBar_->setFrame({0, 0, S + 7, frame().size.height});
  leftIndicatorView_->setFrame({S + 7, 0, 1, kHeight});
  keyboardScrollView_->setFrame({S + 8, 0, (W - P - 1) - (S + 8), frame().size.height});
  const double sh = keyboardScrollView_->frame().size.height;
  keyboardScrollView_->setContentSize({keyboardKeysWidth_, sh});
  extendedKeyboardToolBar_->setFrame({0, 0, keyboardKeysWidth_, sh});
  // The keys start where the scrollable range does.
  keyboardScrollView_->setContentOffset(keyboardScrollView_->clampedOffset(keyboardScrollView_->contentOffset()));
  adjustArrowKeys();
  rightIndicatorView_->setFrame({W - P - 1, 0, 1, kHeight});
  initStickyKeys();
  for (ui::View* v : std::initializer_list<ui::View*>{this, segmentedControlButtonToolBar_.get(),
                                                      extendedKeyboardToolBar_.get(), pinButtonKeyboardToolBar_.get()})
    v->setNeedsLayout();
}

// The button's selected flag decides the branch: each press flips it, then shows or hides the
// popover to match. With no manager the flag still flips.
void KeyboardToolbar_iPad::extendedKeysButtonPressed() {
  ui::Button* b = extendedKeysButton();
  if (!b) return;
  b->setSelected(!b->selected());
  SessionKeyboardManager* m = keyboardManager();
  if (b->selected()) {
    hideArrowKeys();
    if (m) m->showExtendedKeysPopover();
  } else if (m) {
    m->hideExtendedKeysPopover();
  }
}

void KeyboardToolbar_iPad::showArrowKeys(ui::Control*) {
  // A second chance to make the pad, for a bar that was built before its session could supply one.
  if (!arrowkeys_.view) setupArrowKey();
  if (!arrowkeys_.view) return;
  if (!arrowkeys_.view->hidden()) {
    hideArrowKeys();
    return;
  }
  // The button is selected here, so this call takes the closing branch and does not come back to
  // hideArrowKeys.
  if (ui::Button* b = extendedKeysButton(); b && b->selected()) extendedKeysButtonPressed();
  if (ui::Button* a = arrowKeyButton()) a->setSelected(true);
  arrowkeys_.view->setHidden(false);
  adjustArrowKeys();
}

void KeyboardToolbar_iPad::hideArrowKeys() {
  if (arrowkeys_.view) arrowkeys_.view->setHidden(true);
  if (ui::Button* a = arrowKeyButton()) a->setSelected(false);
}

// Centres the pad over the right-hand group, whose middle is 2.5 squares from the right edge, 8
// points above the keyboard. In a 1024 x 768 host with a 300-point keyboard, a 150 x 100 pad gets
// the centre (879, 410), so its bottom edge is at 460 and the keyboard's top at 468.
void KeyboardToolbar_iPad::adjustArrowKeys() {
  if (!arrowkeys_.view || !session()) return;
  ui::View* host = session()->keyboardToolbarHost();
  if (!host) return;
  if (arrowkeys_.view->superview() != host) host->addSubview(arrowkeys_.view);
  host->bringSubviewToFront(arrowkeys_.view.get());
  const ui::Rect b = host->bounds();
  SessionKeyboardManager* m = keyboardManager();
  const double kb = m ? m->getKeyboardHeight() : 0;
  const ui::Size s = arrowkeys_.view->frame().size;
  const double cx = b.size.width - 2.5 * kHeight, cy = b.size.height - kb - s.height / 2 - 8;
  arrowkeys_.view->setFrame({cx - s.width / 2, cy - s.height / 2, s.width, s.height});
}

// The press runs in a later turn of the main loop, when the button may already be gone, so a weak
// pointer is tested before b is touched. The timer tests again because the action itself may
// destroy the button.
void KeyboardToolbar_iPad::pressOnMainQueue(ui::Button* b) {
  std::weak_ptr<ui::View> keep = b->weak_from_this();
  platform::MainLoop::main().post([keep, b] {
    if (keep.expired()) return;
    b->setHighlighted(true);
    b->sendActions(ui::kEventTouchUpInside);
    platform::MainLoop::main().addTimer(50, [keep, b] {
      if (!keep.expired()) b->setHighlighted(false);
    });
  });
}

// The result tells the caller whether the click was used up. The mode switch is tested first, then
// the fixed group, the arrow pad and the ribbon, so a fixed control wins over a key scrolled
// beneath it. While the IME bar shows, its items are tested in place of the last three.
bool KeyboardToolbar_iPad::interceptMouseClickAt(ui::Point p) {
  SessionKeyboardManager* m = keyboardManager();
  ui::Toolbar* ime = m ? m->imeToolbar() : nullptr;
  const bool imeHidden = !ime || ime->hidden();
  const bool selfHidden = hidden();
  const ui::Point origin = frame().origin;
  // The mode switch: the left half is segment 0, the right half 1.
  if (segmentedControl_ && segmentedControlButtonToolBar_) {
    const ui::Rect c = offset(offset(segmentedControl_->frame(), segmentedControlButtonToolBar_->frame().origin), origin);
    if (c.size.width > 0 && insideInclusive(c, p)) {
      // On the 60-point switch, 20 points in gives 0.83 and segment 0, and 30 points gives 1.0 and
      // segment 1. The right edge counts as inside and gives 1.5, which is still segment 1.
      const int index = int(std::trunc((p.x - c.minX()) / c.size.width + 0.5));
      // As a tap on the segment: the composition is kept or put back.
      if (index == 0) {
        // Segment 0 leads back from the IME bar, so it is accepted only while that bar shows;
        // segment 1 needs this bar to be showing. Otherwise the click is left to the caller.
        if (imeHidden || !m) return false;
        segmentedControl_->setSelectedSegmentIndex(0);
        m->keyboardSegmentedControlAction(*segmentedControl_);
        return true;
      }
      if (selfHidden || !m) return false;
      segmentedControl_->setSelectedSegmentIndex(1);
      m->keyboardSegmentedControlAction(*segmentedControl_);
      return true;
    }
  }
  if (imeHidden) {
    if (selfHidden) return false;
    const ui::Point group = offset(pinButtonKeyboardToolBar_->frame(), origin).origin;
    // The order here fixes the indexes tested below and settles clicks on a shared edge: 116
    // points into the group belongs to both the gear and "Fn", and the gear, listed first, takes
    // it. Reordering the array means reordering the branches.
    ui::Button* const controls[] = {pinButton(), extendedKeysButton(), arrowKeyButton(), functionKeysButton(),
                                    pageKeysButton()};
    for (size_t i = 0; i < std::size(controls); ++i) {
      ui::Button* b = controls[i];
      if (!b || !insideInclusive(offset(b->frame(), group), p)) continue;
      if (i == 0) togglePinKey();
      else if (i == 1) extendedKeysButtonPressed();
      else if (i == 2) showArrowKeys(nullptr);
      else if (m && i == 3) m->toggleFunctionKeyPanel();
      else if (m) m->togglePageKeyPanel();
      return true;
    }
    // A hidden pad takes no clicks.
    if (arrowkeys_.view && !arrowkeys_.view->hidden()) {
      const ui::Rect pad = arrowkeys_.view->frame();
      // The pad is a grid of three columns and two rows. On a 150-point pad, 60 points in is
      // column 1. floor keeps a point just left of the pad at -1, where a plain cast would round
      // it to 0 and press an arrow. The two upper corner cells hold no arrow, so a click there
      // goes on to the ribbon.
      const int column = int(std::floor((p.x - (origin.x + pad.origin.x)) * 3 / pad.size.width));
      const int row = int(std::floor((p.y - (origin.y - pad.size.height)) * 2 / pad.size.height));
      ui::Button* hit = nullptr;
      if (row == 0 && column == 1) hit = arrowkeys_.upButton;
      else if (row == 1 && column == 0) hit = arrowkeys_.leftButton;
      else if (row == 1 && column == 1) hit = arrowkeys_.downButton;
      else if (row == 1 && column == 2) hit = arrowkeys_.rightButton;
      if (hit) {
        pressOnMainQueue(hit);
        return true;
      }
    }
    const ui::Point sv = keyboardScrollView_->frame().origin;
    const double offsetX = keyboardScrollView_->contentOffset().x;
    for (auto& it : extendedKeyboardToolBar_->items()) {
      auto cv = it->customView();
      if (!cv) continue;
      const ui::Rect f = cv->frame();
      // A key's frame is in ribbon coordinates, so the scroll offset comes off and the origins of
      // the scroll view and bar go on. At an offset of 600, a key at 608 stands 8 points inside
      // the scroll view.
      const double x0 = origin.x + sv.x - offsetX + f.origin.x, y0 = origin.y;
      if (p.x > x0 && p.x < x0 + f.size.width && p.y > y0 && p.y < y0 + f.size.height) {
        buttonPress(dynamic_cast<ui::Control*>(cv.get()));
        return true;
      }
    }
    return false;
  }
  // ime cannot be null here, because a null bar counts as hidden and has returned above.
  for (auto& it : ime->items()) {
    auto* b = dynamic_cast<ui::Button*>(it->customView().get());
    if (!b) continue;
    if (insideInclusive(offset(b->frame(), ime->frame().origin), p) && m) m->imeDoneButtonAction(b);
    return true;
  }
  return false;
}
