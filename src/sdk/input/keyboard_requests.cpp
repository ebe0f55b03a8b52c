// The keyboard manager's visibility and the host's keyboard requests: the
// request tables onto the hidden text view's traits, scrolling the host's
// edit field above the keyboard, the toolbar placed over the keyboard and
// the state reported back to the host.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/ui/controllers.h"
#include "runtime/log/orv_log.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/session_input_view.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/mpvc_senders.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace {

constexpr double kToolbarHeight = 58;
constexpr uint32_t kKeyboardStateConstant = 0x70000;
// Request and state share these bits, but kFlagScroll is read only from requests and
// kStateReturnKey is only reported. A visible keyboard with toolbar and autocorrection reports 0x2
// + 0x4 + 0x10 = 0x16.
enum : int32_t { kFlagShow = 0x2, kFlagToolbar = 0x4, kFlagScroll = 0x8, kFlagAutocorrect = 0x10, kFlagAutocap = 0x20,
                 kStateReturnKey = 0x40 };

// Passes four doubles whatever the format uses, since printf ignores surplus arguments. A format
// may therefore hold at most four conversions, all for floating point. Text beyond 255 characters
// is cut off.
void kbLog(const char* fmt, double a = 0, double b = 0, double c = 0, double d = 0) {
  char line[256];
  std::snprintf(line, sizeof line, fmt, a, b, c, d);
  OrvLog("SessionKeyboardManager", 6, 2, __FILE__, __func__, __LINE__, "%s", line);
}

bool isTablet() { return platform::DeviceEnvironment::current().isPad(); }

// Host keyboard codes 2-9 in order; 0 (hidden) and 1 (hardware) are reported only.
constexpr ui::KeyboardType kKeyboardTypes[] = {
    ui::KeyboardType::Default,      ui::KeyboardType::NumberPad,    ui::KeyboardType::PhonePad,
    ui::KeyboardType::URL,          ui::KeyboardType::EmailAddress, ui::KeyboardType::NamePhonePad,
    ui::KeyboardType::NumbersAndPunctuation, ui::KeyboardType::DecimalPad};
// Host Return codes 1-9 in order.
constexpr ui::ReturnKeyType kReturnKeys[] = {ui::ReturnKeyType::Default, ui::ReturnKeyType::Go,
                                             ui::ReturnKeyType::Google,  ui::ReturnKeyType::Join,
                                             ui::ReturnKeyType::Next,    ui::ReturnKeyType::Route,
                                             ui::ReturnKeyType::Search,  ui::ReturnKeyType::Send,
                                             ui::ReturnKeyType::Done};

}  // namespace

// The session is told on every call, even when the value has not changed.
void SessionKeyboardManager::setKeyboardVisible(bool v) {
  keyboardVisible_ = v;
  if (session_) session_->keyboardChangedVisibility(v);
}

// Codes outside 2-9 fall back to Default, the reported-only 0 and 1 among them. Code 5 reads index
// 3, the URL keyboard.
void SessionKeyboardManager::setKeyboardType(int32_t code) {
  ui::KeyboardType t = code >= 2 && code <= 9 ? kKeyboardTypes[code - 2] : ui::KeyboardType::Default;
  virtualTextView_->traits().keyboardType = t;
}

// An unknown code switches capitalization off, whereas an unknown Return code leaves its trait
// alone.
void SessionKeyboardManager::setAutoCapitalizationType(int32_t code) {
  virtualTextView_->traits().autocapitalization = code == 1   ? ui::AutocapitalizationType::Words
                                                  : code == 2 ? ui::AutocapitalizationType::Sentences
                                                  : code == 3 ? ui::AutocapitalizationType::AllCharacters
                                                              : ui::AutocapitalizationType::None;
}

// Code 7 reads index 6, Search. With 0, the value of a missing key, the Return key set earlier
// stays.
void SessionKeyboardManager::setReturnKeyType(int32_t code) {
  if (code >= 1 && code <= 9) virtualTextView_->traits().returnKeyType = kReturnKeys[code - 1];
}

// Can only switch correction on; showKeyboardToolbar is what switches it off again.
void SessionKeyboardManager::setAutoCorrectionType() {
  virtualTextView_->traits().autocorrection = ui::AutocorrectionType::Yes;
}

void SessionKeyboardManager::setEditField(const sdk::RequestDictionary* request) {
  if (!request) return;
  // -4096 stands for a missing key, so that 0 remains a usable value. A missing key leaves the
  // stored edge as it was.
  int32_t height = request->number<int32_t>("height", -4096), left = request->number<int32_t>("left", -4096);
  if (height != -4096) keyboardWithScroll_.editFieldTop = height;
  if (left != -4096) keyboardWithScroll_.editFieldLeft = left;
}

// Stores the request, sets the traits, raises the keyboard and works out what must be scrolled
// into view. A null request reads as all zeros: default keyboard, no flags and no field, so the
// keyboard comes up without scrolling. In presentation mode the request is dropped before anything
// is stored.
void SessionKeyboardManager::showKeyboardwithScroll(const sdk::RequestDictionary* request) {
  if (session_ && session_->presentationMode()) return;
  auto value = [&](const char* key) { return request ? request->number<int32_t>(key, 0) : 0; };
  KeyboardWithScroll& k = keyboardWithScroll_;
  k.kybdtype = value("kybdtype");
  k.kybdflags = value("kybdflags");
  k.kybdautocap = value("kybdautocap");
  k.kybdreturnkey = value("kybdreturnkey");
  k.editFieldLeft = value("left");
  k.editFieldTop = value("top");
  k.editFieldRight = value("right");
  k.editFieldBottom = value("bottom");
  setKeyboardType(k.kybdtype);
  // An inside-out field is no field: nothing to scroll to, no rectangle.
  const bool empty = (k.editFieldLeft == 0 && k.editFieldTop == 0 && k.editFieldRight == 0 && k.editFieldBottom == 0) ||
                     k.editFieldRight < k.editFieldLeft || k.editFieldBottom < k.editFieldTop;
  // Only a tablet can lose its toolbar this way, when the request lacks 0x4. keyboardWillShow and
  // showKeyboardToolbar obey the flag later.
  isExtendedeyboardDisabled_ = isTablet() && !(k.kybdflags & kFlagToolbar);
  // The traits are set before raiseKeyboard, so that they are in place when the keyboard comes up.
  if (k.kybdflags & kFlagAutocap) setAutoCapitalizationType(k.kybdautocap);
  setReturnKeyType(k.kybdreturnkey);
  if (k.kybdflags & kFlagAutocorrect) setAutoCorrectionType();
  if ((k.kybdflags & kFlagScroll) && !empty) {
    // In 64 bits: the host's edges may be anywhere in 32.
    const double left = k.editFieldLeft, top = k.editFieldTop;
    // The origin moves 5 up and left and the size grows by the same 5, so the right and bottom
    // edges stay put. Left 100 and right 300 give x = 95 and width 205, which still ends at 300.
    ui::Rect r{left - 5, top - 5, double(k.editFieldRight) - left + 5, double(k.editFieldBottom) - top + 5};
    if (session_) session_->setLastEditFieldRect(r);
    const ui::Point touch = session_ ? session_->lastTouchPoint() : ui::Point{};
    // A touch at exactly {0, 0}, which is also what a missing session gives, ends the request with
    // the rectangle stored but no keyboard raised.
    if (touch.x == 0 && touch.y == 0) return;
    raiseKeyboard();
    const ui::Point scroll = session_ ? session_->getScrollPointForRect(r) : ui::Point{};
    OrvLog("SessionKeyboardManager", 6, 2, __FILE__, __func__, __LINE__,
           "showKeyboardwithScroll: TouchPoint: {%g, %g} inside Rect: {{%g, %g}, {%g, %g}}", touch.x, touch.y,
           r.origin.x, r.origin.y, r.size.width, r.size.height);
    if (scroll.x != 0 || scroll.y != 0) {
      // The higher of the two points on the screen wins. With the scroll point at y = 450, a touch
      // at 500 passes on 450 and a touch at 400 passes on 400.
      if (touch.y > scroll.y) {
        kbLog("showKeyboardwithScroll: scroll to point: (%f, %f)", scroll.x, scroll.y);
        setScrollRect(scroll);
      } else {
        kbLog("showKeyboardwithScroll: Scroll to lastTouchPoint: (%f, %f)", touch.x, touch.y);
        setScrollRect(touch);
      }
    } else {
      kbLog("showKeyboardwithScroll: scroll to Zero");
      // A point at the top lies above any keyboard, so this clears the scrolled state and a scroll
      // still waiting.
      setScrollRect({0, 0});
    }
    return;
  }
  raiseKeyboard();
  setScrollRect({0, 0});
  // Wipes the rectangle of an earlier request, so that it is not taken for the current field.
  if (session_) session_->setLastEditFieldRect({});
}

// Without 0x2 the keyboard is hidden. With it the keyboard is raised only if the automatic
// keyboard setting is on; otherwise the flags are just stored.
void SessionKeyboardManager::setKeyboardFlags(int32_t flags) {
  keyboardWithScroll_.kybdflags = flags;
  if (!(flags & kFlagShow))
    hideKeyboard();
  else if (ZoxSdkSettings::sharedInstance().automaticKeyboard())
    showKeyboardwithScroll(nullptr);
}

// Decides whether the keyboard would cover the point, using fixed heights because the real one is
// known only in keyboardWillShow. On a tablet screen 1024 high the limit is 1024 - 352 - 40 = 632:
// a point at 632 needs no scroll, one at 633 does.
void SessionKeyboardManager::setScrollRect(ui::Point p) {
  const double screenHeight = platform::DeviceEnvironment::current().screenBounds().size.height;
  const double kbHeight = isTablet() ? 352 : 220;
  const double kbTop = screenHeight - kbHeight - 40;
  if (p.y <= kbTop) {
    setViewScrolled(false);
    shouldScrollViewInKeyboardDidShow_ = false;
    return;
  }
  kbLog("scrollPoint.y: %f kbTop: %f screenHeight: %f keyboardHeight: %f", p.y, kbTop, screenHeight, kbHeight);
  ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr;
  const double z = scroll ? scroll->zoomScale() : 1;
  // Only a zoomed-in view is scrolled sideways to the field; at zoom 1 or less it starts from the
  // left edge.
  const double x = z > 1 && session_ ? z * session_->lastEditFieldRect().origin.x : 0;
  // The scroll view works in zoomed coordinates, so at zoom 2 a point at y = 700 becomes 1400.
  textFieldRect_ = {x, p.y * z, 10, 30};
  // The scroll itself waits for keyboardDidShow, since the bottom inset that makes room for it is
  // set only in keyboardWillShow.
  shouldScrollViewInKeyboardDidShow_ = true;
  setViewScrolled(true);
}

// A missing toolbar counts as a hidden one. A keyboard of 300 gives 358 with the bar and 300
// without; fractions are cut off.
int SessionKeyboardManager::getKeyboardHeight() const {
  return int(realKeyboardHeight_ + (!toolbar_ || toolbar_->hidden() ? 0 : kToolbarHeight));
}

// Reverses the table used by setKeyboardType, so DecimalPad at index 7 gives 9. A hidden keyboard
// and a type outside the table both give 0.
int32_t SessionKeyboardManager::getKybdType() const {
  if (!keyboardVisible_) return 0;
  const ui::KeyboardType t = virtualTextView_->traits().keyboardType;
  for (size_t i = 0; i < std::size(kKeyboardTypes); ++i)
    if (kKeyboardTypes[i] == t) return int32_t(i + 2);
  return 0;
}

int32_t SessionKeyboardManager::getKybdState() const {
  const auto& traits = virtualTextView_->traits();
  int32_t s = 0;
  if (keyboardVisible_) s |= kFlagShow;
  if (!toolbar_->hidden()) s |= kFlagToolbar;
  if (traits.autocorrection == ui::AutocorrectionType::Yes) s |= kFlagAutocorrect;
  if (traits.autocapitalization != ui::AutocapitalizationType::None) s |= kFlagAutocap;
  if (traits.returnKeyType != ui::ReturnKeyType::Default) s |= kStateReturnKey;
  return s;
}

// Unlike the type, this is reported even while the keyboard is hidden. 0 means a Return key
// outside the table; Default gives 1.
int32_t SessionKeyboardManager::getKybdReturnKey() const {
  const ui::ReturnKeyType r = virtualTextView_->traits().returnKeyType;
  for (size_t i = 0; i < std::size(kReturnKeys); ++i)
    if (kReturnKeys[i] == r) return int32_t(i + 1);
  return 0;
}

int32_t SessionKeyboardManager::getAutoCapitalizationType() const {
  switch (virtualTextView_->traits().autocapitalization) {
    case ui::AutocapitalizationType::Words: return 1;
    case ui::AutocapitalizationType::Sentences: return 2;
    case ui::AutocapitalizationType::AllCharacters: return 3;
    default: return 0;
  }
}

void SessionKeyboardManager::getKeyboardState(int32_t* type, int32_t* flags, int32_t* caps, int32_t* returnKey) const {
  // All four pointers are needed: if one is null, nothing is written through the others.
  if (!type || !flags || !caps || !returnKey) return;
  const ui::Window* w = virtualTextView_->window();
  // With a hardware keyboard the type is 1 and the flags are built from the text view's keyboard
  // type and the toolbar, not by getKybdState. The flags can therefore be read only together with
  // the type.
  if (w && w->hardwareKeyboardAttached()) {
    *type = 1;
    *flags = int32_t(virtualTextView_->traits().keyboardType) + 1 + (toolbar_->hidden() ? 0 : kFlagToolbar);
  } else {
    *type = getKybdType();
    *flags = getKybdState();
  }
  *caps = getAutoCapitalizationType();
  *returnKey = getKybdReturnKey();
}

// Goes from composition back to special keys: both text aids are switched off, the composition
// field is hidden and the mode control returns to segment 0.
void SessionKeyboardManager::showKeyboardToolbar() {
  imeEnabled_ = false;
  auto& traits = virtualTextView_->traits();
  // Compared before the traits are overwritten, so that the text view is reattached only after a
  // real change.
  const bool changed = traits.autocapitalization != ui::AutocapitalizationType::None ||
                       traits.autocorrection == ui::AutocorrectionType::Yes;
  traits.autocapitalization = ui::AutocapitalizationType::None;
  traits.autocorrection = ui::AutocorrectionType::No;
  if (changed && toolbar_->hidden() && imeToolbar_) reattachTextView();
  toolbar_->setHidden(isExtendedeyboardDisabled_);
  if (imeToolbar_) imeToolbar_->setHidden(true);
  if (ui::SegmentedControl* c = toolbar_->segmentedControl(); c && c->selectedSegmentIndex() != 0)
    c->setSelectedSegmentIndex(0);
  if (toolbar_->superview()) toolbar_->superview()->bringSubviewToFront(toolbar_.get());
  const std::string& t = virtualTextView_->text();
  // The size is in bytes but the selection counts characters. During a reset, six plain letters
  // put the cursor at 4, two before the end. Text under 4 bytes is built anew by resetText,
  // whether or not a reset is under way.
  if (t.size() >= 4 && resettingText_) {
    virtualTextView_->setSelectedRange({ui::utf8Length(t) - 2, 0});
    iCursorPosition_ = uint32_t(ui::utf8Length(t) - 2);
  } else if (t.size() < 4) {
    resetText();
  }
}

void SessionKeyboardManager::hideKeyboardToolBar() { toolbar_->setHidden(true); }

// Only an explicit false makes a notification foreign; a missing key or a value of another type
// counts as local.
bool SessionKeyboardManager::keyboardNotificationIsLocal(const platform::Notification& n) {
  auto it = n.userInfo.find(ui::kKeyboardIsLocalKey);
  if (it == n.userInfo.end()) return true;
  const bool* local = std::any_cast<bool>(&it->second);
  if (local && !*local) {
    OrvLog("SessionKeyboardManager", 6, 2, __FILE__, __func__, __LINE__, "%s",
           "Notification is not intended for Portivo.");
    return false;
  }
  return true;
}

void SessionKeyboardManager::keyboardWillShow(const platform::Notification& n) {
  if (!keyboardNotificationIsLocal(n)) return;
  // The probe in handleBluetoothKeyboardPresent waits for this flag. It is set after the locality
  // test, so another app's keyboard cannot pass for ours.
  vkbWillShowCallbackReceived_ = true;
  double h = 0;
  auto it = n.userInfo.find(ui::kKeyboardFrameEndKey);
  if (it != n.userInfo.end())
    if (const ui::Rect* end = std::any_cast<ui::Rect>(&it->second)) {
      // In landscape the frame may come in portrait terms: the smaller side.
      const ui::Rect screen = platform::DeviceEnvironment::current().screenBounds();
      // On a 1024 x 768 screen both {1024, 352} and {352, 1024} give 352.
      h = screen.size.width > screen.size.height ? std::min(end->size.width, end->size.height) : end->size.height;
    }
  // Without an end frame the height stays 0 and the bar lands on the host's bottom edge.
  realKeyboardHeight_ = h;
  ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
  if (host && toolbar_->superview() != host) host->addSubview(toolbar_);
  const ui::Rect b = host ? host->bounds() : ui::Rect{};
  toolbar_->setHidden(isExtendedeyboardDisabled_);
  // The bar rests on the keyboard: a host 1024 high and a keyboard of 352 give y = 614.
  toolbar_->setFrame({0, b.size.height - h - kToolbarHeight, b.size.width, kToolbarHeight});
  toolbar_->setKeyboardVisible(true);
  toolbar_->setKeyboardBounds(h);
  toolbar_->refresh();
  if (imeToolbar_) {
    if (host && imeToolbar_->superview() != host) host->addSubview(imeToolbar_);
    const double th = imeToolbar_->frame().size.height;
    // The field ends at the same line as the toolbar and so overlaps it; showKeyboardToolbar hides
    // the field when it shows the bar.
    imeToolbar_->setFrame({0, b.size.height - h - th, b.size.width, th});
    ui::Rect f = virtualTextView_->frame();
    // The margin is kept as text in the string table. atof gives 0 for text that is no number, and
    // the field then takes the full width.
    f.size.width = b.size.width - std::atof(platform::localizedString("VirtualTextViewMargin", "ZoxSdk_Localizable").c_str());
    virtualTextView_->setFrame(f);
  }
  // While the autocorrection type is being changed, the handlers leave the inset alone, so a hide
  // and show in between does not shift the content. Otherwise the inset includes the toolbar's 58
  // even when the bar is hidden.
  if (!updatingAutocorrectionType_)
    if (ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr)
      scroll->setContentInset({0, 0, h + kToolbarHeight, 0});
  adjustTextViewAndToolbarHeightToFitContents();
}

void SessionKeyboardManager::keyboardDidShow(const platform::Notification& n) {
  setKeyboardVisible(true);
  if (!keyboardNotificationIsLocal(n)) return;
  if (imeEnabled_) {
    showIMEToolbar();
    if (!updatingAutocorrectionType_) {
      // Brings back the text kept from composition, or a single space if there is none. It is set
      // only when it differs, so an unchanged text is not written again.
      const std::string kept = cachedText_.value_or(" ");
      if (virtualTextView_->text() != kept) virtualTextView_->setText(kept);
    }
  } else if (!resettingText_) {
    showKeyboardToolbar();
  }
  if (ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr) {
    if (isTablet()) scroll->setScrollEnabled(true);
    // Carries out the scroll that setScrollRect prepared. The flag is cleared first, so one
    // request scrolls once.
    if (shouldScrollViewInKeyboardDidShow_) {
      shouldScrollViewInKeyboardDidShow_ = false;
      scroll->scrollRectToVisible(textFieldRect_, false);
    }
  }
  // Read after the toolbar and traits have been settled, so the host gets the final state.
  int32_t type = 0, flags = 0, caps = 0, ret = 0;
  getKeyboardState(&type, &flags, &caps, &ret);
  MPVCPostKeyboardStateChanged(kKeyboardStateConstant, uint16_t(type), uint16_t(flags), uint16_t(caps), uint16_t(ret));
  MPVCPostViewportChanged();
}

void SessionKeyboardManager::keyboardWillHide(const platform::Notification*) {
  // Hidden on every device first; on a tablet pinKeyboardToolbar brings a pinned bar back just
  // below.
  toolbar_->setHidden(true);
  if (isTablet()) {
    realKeyboardHeight_ = 0;
    toolbar_->setKeyboardVisible(false);
    // A pinned toolbar stays at the bottom; otherwise its tools go with it.
    if (pinKeyboard_) {
      pinKeyboardToolbar();
    } else {
      hideExtendedKeysPopover();
      hideArrowKeys();
    }
  }
  if (imeToolbar_) {
    imeToolbar_->setHidden(true);
    const ui::View* host = imeToolbar_->superview();
    const ui::Rect b = host ? host->bounds() : ui::Rect{};
    const double th = imeToolbar_->frame().size.height;
    // The hidden field is parked at the bottom of its parent, where keyboardDidHide can show it if
    // composition goes on.
    imeToolbar_->setFrame({0, b.size.height - th, b.size.width, th});
    ui::Rect f = virtualTextView_->frame();
    f.size.width = imeFieldWidth();
    virtualTextView_->setFrame(f);
  }
  if (!updatingAutocorrectionType_)
    if (ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr)
      scroll->setContentInset({0, 0, 0, 0});
}

void SessionKeyboardManager::keyboardDidHide(const platform::Notification&) {
  realKeyboardHeight_ = 0;
  setKeyboardVisible(false);
  setViewScrolled(false);
  if (imeEnabled_) {
    // Composition ends only if the focus has gone too. With the focus still there, the field stays
    // at the bottom and the inset shrinks to its height, the value hideIMEToolbarForRotation looks
    // for.
    if (!virtualTextView_->isFirstResponder()) {
      imeDoneButtonAction(nullptr);
    } else if (imeToolbar_) {
      imeToolbar_->setHidden(false);
      if (!updatingAutocorrectionType_)
        if (ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr) {
          ui::EdgeInsets in = scroll->contentInset();
          in.bottom = imeToolbar_->frame().size.height;
          scroll->setContentInset(in);
        }
    }
  } else if (!virtualTextView_->isFirstResponder()) {
    // Outside composition the hidden text is put back to its starting state once the text view has
    // lost the focus.
    resetText();
  }
  int32_t type = 0, flags = 0, caps = 0, ret = 0;
  getKeyboardState(&type, &flags, &caps, &ret);
  MPVCPostKeyboardStateChanged(kKeyboardStateConstant, uint16_t(type), uint16_t(flags), uint16_t(caps), uint16_t(ret));
  MPVCPostViewportChanged();
}
