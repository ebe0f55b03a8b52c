// The keyboard manager with a hardware keyboard: the probe that finds one,
// the toolbar standing alone (pinned) at the bottom of the session view,
// keyboard docks among the accessories, the hidden text view following the
// remote caret, and the steps around a rotation.

#include <algorithm>

#include "platform/accessories.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/ui/font.h"
#include "runtime/log/orv_log.h"
#include "sdk/input/keyboard_toolbar_ipad.h"
#include "sdk/input/keyboard_toolbar_iphone.h"
#include "sdk/input/session_input_view.h"
#include "sdk/input/session_keyboard_manager.h"

namespace ui = platform::ui;

namespace {

// The buttons in the bar are 56 high and start at y = 2, so they end exactly at 58. The other half
// of the manager, in keyboard_requests.cpp, keeps its own constant of this name; the two must
// change together.
constexpr double kToolbarHeight = 58;
bool isTablet() { return platform::DeviceEnvironment::current().isPad(); }

}  // namespace

// Replaces the toolbar, and may be called again on a live manager. The old bar is taken out of its
// host and loses both back pointers before the new one is made. Its button callbacks test those
// pointers, so a bar that someone still holds sends nothing more to this manager.
void SessionKeyboardManager::createKeyboardToolBar() {
  imeEnabled_ = false;
  updatingAutocorrectionType_ = false;
  resettingText_ = false;
  if (toolbar_) {
    toolbar_->hideArrowKeys();
    toolbar_->removeFromSuperview();
    toolbar_->setToolbarDelegate(nullptr);
    toolbar_->setKeyboardManager(nullptr);
  }
  // The widths 768 and 320 are only starting values; pinning and keyboardWillShow stretch the bar
  // to the host's width.
  if (isTablet()) {
    auto t = std::make_shared<KeyboardToolbar_iPad>(ui::Rect{0, 0, 768, kToolbarHeight}, this, session_);
    t->layoutButtons(platform::DeviceEnvironment::current().statusBarOrientation());
    toolbar_ = t;
  } else {
    toolbar_ = std::make_shared<KeyboardToolbar_iPhone>(ui::Rect{0, 0, 320, kToolbarHeight}, this, session_);
  }
  toolbar_->setToolbarDelegate(this);
  if (ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr) host->addSubview(toolbar_);
  toolbar_->setHidden(true);
  // A plain pointer to the object toolbar_ owns. It must be set again with each replacement, or it
  // would point at the destroyed bar.
  keyboardToolbar_ = toolbar_.get();
}

// A positive probe result is enough; otherwise the window is asked, so this can be true before any
// probe has run.
bool SessionKeyboardManager::bluetoothKeyboardPresent() const {
  if (bluetoothKeyboardPresent_) return true;
  RXPSessionInputView* view = session_ ? session_->sessionInputView() : nullptr;
  const ui::Window* window = view ? view->window() : nullptr;
  return window && window->hardwareKeyboardAttached();
}

// Probes by showing the keyboard and seeing whether keyboardWillShow ran in the meantime. If it
// did not, no on-screen keyboard came up and a hardware one is taken to be present. This works
// only if the notification arrives before the flag is read. In presentation mode there is no probe
// and the earlier result stands.
void SessionKeyboardManager::handleBluetoothKeyboardPresent() {
  if (session_ && session_->presentationMode()) {
    showKeyboard();
    return;
  }
  // Both states are read before the probe, because its shows and hides change them.
  const bool wasVisible = keyboardVisible_;
  const bool toolbarWasHidden = toolbar_->hidden();
  bluetoothKeyboardPresent_ = false;
  vkbWillShowCallbackReceived_ = false;
  hideKeyboard();
  showKeyboard();
  hideKeyboard();
  bluetoothKeyboardPresent_ = !vkbWillShowCallbackReceived_;
  // The hide handlers are run by hand so that height, insets and frames are settled before going
  // on. Neither reads its argument, so null and an empty notification will do.
  keyboardWillHide(nullptr);
  keyboardDidHide(platform::Notification{});
  // On a tablet keyboardWillHide may just have shown a pinned bar. It is hidden again, then gets
  // its earlier state back with a hardware keyboard, or is shown without one if it is pinned on a
  // tablet.
  toolbar_->setHidden(true);
  if (bluetoothKeyboardPresent_) toolbar_->setHidden(toolbarWasHidden);
  else if (isTablet() && pinKeyboard_) toolbar_->setHidden(false);
  if (imeToolbar_) imeToolbar_->setHidden(true);
  if (wasVisible) {
    showKeyboard();
  } else if (bluetoothKeyboardPresent_) {
    // Hardware keys reach the session through the text view.
    if (ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
        host && imeToolbar_ && imeToolbar_->superview() != host)
      host->addSubview(imeToolbar_);
    virtualTextView_->becomeFirstResponder();
  }
}

std::string SessionKeyboardManager::keyboardDockName() {
  return platform::HostPrefs::standard().string("settings_keyboard_dock_name", "Keyboard Dock");
}

// Docks that are already connected are handled like those gotKeyboard hears of later.
void SessionKeyboardManager::checkForPhysicalKeyboard() {
  const std::string dock = keyboardDockName();
  for (const platform::Accessory& a : platform::AccessoryManager::shared().connectedAccessories())
    if (a.name == dock) toggleKeyboard();
}

void SessionKeyboardManager::gotKeyboard(const platform::Notification& n) {
  auto it = n.userInfo.find(platform::kAccessoryKey);
  // The cast gives null when the value is not an Accessory, so such a notification is ignored like
  // one without the key.
  const platform::Accessory* a = it == n.userInfo.end() ? nullptr : std::any_cast<platform::Accessory>(&it->second);
  if (a && a->name == keyboardDockName()) toggleKeyboard();
}

// The probe comes first because its result chooses the branch: with hardware keys the toolbar is
// toggled, otherwise the on-screen keyboard, judged by whether the text view has the focus.
void SessionKeyboardManager::toggleKeyboard() {
  handleBluetoothKeyboardPresent();
  if (bluetoothKeyboardPresent_) {
    setKeyboardVisible(false);
    const bool wasHidden = toolbar_->hidden();
    toolbar_->setHidden(!wasHidden);
    if (isTablet()) toolbar_->togglePinKey();
    else if (wasHidden) pinKeyboardToolbar();
    else toolbar_->setHidden(true);
  } else if (virtualTextView_->isFirstResponder()) {
    if (imeEnabled_) imeDoneButtonAction(nullptr);
    virtualTextView_->resignFirstResponder();
    setKeyboardVisible(false);
    setViewScrolled(false);
    if (!isTablet()) toolbar_->setHidden(true);
  } else {
    // An earlier request may have switched the toolbar off; without this reset keyboardWillShow
    // would keep it hidden.
    isExtendedeyboardDisabled_ = false;
    raiseKeyboard();
  }
  OrvLog("SessionKeyboardManager", 6, 2, __FILE__, __func__, __LINE__, "keyboard visible = %d", int(keyboardVisible_));
  toolbar_->setNeedsLayout();
}

// With hardware keys the bar appears or goes at once. Otherwise pinning only sets the flag, which
// keyboardWillHide reads on a tablet, and unpinning hides the bar only if the keyboard is already
// down.
void SessionKeyboardManager::keyboardPinToggleAction() {
  pinKeyboard_ = !pinKeyboard_;
  if (bluetoothKeyboardPresent_) {
    if (session_) session_->setMenuKeyboardButtonSelected(pinKeyboard_);
    if (pinKeyboard_) pinKeyboardToolbar();
    else hideKeyboardToolbarAndTools();
  } else if (!pinKeyboard_ && !keyboardVisible_) {
    hideKeyboardToolbarAndTools();
  }
}

// Lays the bar along the host's bottom edge: a host of 1024 x 768 gives {0, 710, 1024, 58}.
// Without a host nothing changes, not even the hidden state.
void SessionKeyboardManager::pinKeyboardToolbar() {
  ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
  if (!host) return;
  if (toolbar_->superview() != host) host->addSubview(toolbar_);
  host->bringSubviewToFront(toolbar_.get());
  const ui::Rect b = host->bounds();
  toolbar_->setHidden(false);
  toolbar_->setFrame({0, b.size.height - kToolbarHeight, b.size.width, kToolbarHeight});
  toolbar_->refresh();
  toolbar_->adjustToDeviceOrientation();
}

void SessionKeyboardManager::hideKeyboardToolbarAndTools() {
  hideExtendedKeysPopover();
  hideKeyPanels();
  hideArrowKeys();
  toolbar_->setHidden(true);
}

void SessionKeyboardManager::hideArrowKeys() { toolbar_->hideArrowKeys(); }

// --- Caret following.

void SessionKeyboardManager::adjustHiddenTextViewPositionWithCaret(const ui::Rect& caret) {
  // During composition the field is on show and has its own place, so the caret must not drag it
  // about.
  if (imeEnabled_ || !imeToolbar_) return;
  ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr;
  ui::View* view = session_ ? session_->keyboardToolbarHost() : nullptr;
  if (!view) return;
  const double Z = scroll ? scroll->zoomScale() : 1;
  const ui::Point O = scroll ? scroll->contentOffset() : ui::Point{};
  if (scroll && scroll->contentInset().bottom != 0) {
    // A soft keyboard or the composition field is up: the field stays.
    virtualTextView_->setScrollEnabled(true);
    // A tablet gets scrolling only for the length of this call; elsewhere it stays on.
    if (isTablet()) {
      virtualTextView_->scrollSelectionToVisible();
      virtualTextView_->setScrollEnabled(false);
    }
    return;
  }
  // The width of the text's last line.
  const ui::Font font = virtualTextView_->font();
  double t = ui::textWidth(virtualTextView_->text(), font);
  const double wrapped = virtualTextView_->frame().size.width;
  // Whole line widths are taken off until one line or less is left. With a field 300 wide, text of
  // 750 goes to 450, then 150, and ends as 142. The test for a positive width keeps the loop from
  // running forever.
  if (wrapped > 0 && t > wrapped + 1) {
    while (t > wrapped + 1) t -= wrapped;
    t -= 8;
  }
  // From session to view coordinates: at zoom 2 and offset 100, a caret at x = 80 lies at 60.
  const double X = Z * caret.origin.x - O.x, Ytop = Z * caret.origin.y - O.y,
               Ybottom = Z * (caret.origin.y + caret.size.height) - O.y;
  const ui::Size vs = view->bounds().size;
  const double th = imeToolbar_->frame().size.height;
  // Off screen to the left, at the bottom.
  double x = -78, y = vs.height - th;
  // The caret must be wholly in view; otherwise the field keeps the off-screen place set above.
  if (X >= 0 && Ytop >= 0 && X < vs.width && Ybottom < vs.height) {
    // Longer text moves the field further left, so that its end keeps the same distance from the
    // caret: X = 400 and t = 142 give 180.
    x = X - (t + 78);
    // Take a view 600 high and a field of 44. A caret bottom at 300 gives y = 268, so the field
    // ends 12 below the caret. A caret from 560 to 580 is past 556, so y is 500 and the field ends
    // 16 above it.
    y = Ybottom <= vs.height - th ? Ybottom - (th - 12) : Ytop - (th + 16);
    virtualTextView_->setScrollEnabled(true);
    if (isTablet()) {
      virtualTextView_->scrollSelectionToVisible();
      virtualTextView_->setScrollEnabled(false);
    }
  }
  const ui::Rect f = imeToolbar_->frame();
  if (f.origin.x != x || f.origin.y != y) imeToolbar_->setFrame({x, y, f.size.width, f.size.height});
  lastTextViewAdjustmentTime_ = referenceNow();
}

void SessionKeyboardManager::resetHiddenTextViewPositionIfRequired() {
  if (imeEnabled_ || !imeToolbar_) return;
  ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr;
  if (scroll && scroll->contentInset().bottom != 0) return;
  const double last = lastKeyStrokeTime_.load();
  // Goes home only if a key came after the last caret adjustment and more than 1 ago. Adjusted at
  // 10 with a key at 12, the field stays at 12.5 and moves at 13.5. The key time is loaded once,
  // so both tests see the same value.
  if (!(last > lastTextViewAdjustmentTime_ && referenceNow() - last > 1)) return;
  const ui::View* view = session_ ? session_->keyboardToolbarHost() : nullptr;
  if (!view) return;
  const ui::Rect f = imeToolbar_->frame();
  const ui::Point home{0, view->bounds().size.height - f.size.height};
  if (f.origin != home) imeToolbar_->setFrame({home, f.size});
}

// --- Rotation.

void SessionKeyboardManager::repositionViews() {
  ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
  if (!host) return;
  // Taken out and added again: to the front.
  for (ui::View* v : {static_cast<ui::View*>(toolbar_.get()), static_cast<ui::View*>(imeToolbar_.get())}) {
    if (!v) continue;
    // The loop has plain pointers but addSubview takes a shared one, which also keeps the view
    // alive while it has no parent. The composition field comes second and so ends up on top.
    std::shared_ptr<ui::View> keep = v->shared_from_this();
    v->removeFromSuperview();
    host->addSubview(keep);
  }
  if (bluetoothKeyboardPresent_ ? !toolbar_->hidden() : keyboardVisible_) toggleKeyboard();
}

void SessionKeyboardManager::hideIMEToolbarForRotation() {
  ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr;
  // An inset equal to the field's height is what keyboardDidHide leaves when composition goes on
  // without an on-screen keyboard. Only then is the field hidden here;
  // resizeIMEToolbarPostRotation shows it again.
  if (imeEnabled_ && imeToolbar_ && scroll && scroll->contentInset().bottom == imeToolbar_->frame().size.height)
    imeToolbar_->setHidden(true);
}

void SessionKeyboardManager::resizeIMEToolbarPostRotation() {
  ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr;
  ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
  if (!imeToolbar_ || !host) return;
  const double inset = scroll ? scroll->contentInset().bottom : 0;
  const double th = imeToolbar_->frame().size.height;
  // Any other inset means that an on-screen keyboard is up, and then keyboardWillShow has placed
  // the field.
  if (inset != 0 && inset != th) return;
  const ui::Rect b = host->bounds();
  imeToolbar_->setFrame({0, b.size.height - th, b.size.width, th});
  ui::Rect f = virtualTextView_->frame();
  f.size.width = imeFieldWidth();
  virtualTextView_->setFrame(f);
  if (imeEnabled_) imeToolbar_->setHidden(false);
}
