#include "sdk/input/session_keyboard_manager.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string_view>
#include <thread>

#include "base/utf.h"
#include "engine/core/display.h"
#include "platform/accessories.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/ui/controllers.h"
#include "runtime/log/orv_log.h"
#include "sdk/app_delegate.h"
#include "sdk/device_details.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/session_input_view.h"
#include "sdk/session_screen.h"
#include "sdk/zox_sdk_session.h"

namespace ui = platform::ui;

#define KBD_LOG(line) OrvLog("SessionKeyboardManager", 6, 2, __FILE__, __func__, __LINE__, "%s", line)

namespace {

const std::vector<SessionKeyAction> kActions = {
#define SESSION_KEY_ACTION(method, selector, ch, code, mask, m1, m2, sticky, log) \
  {selector, ch, code, mask, m1, m2, sticky, log},
#include "sdk/input/session_key_actions.inc"
#undef SESSION_KEY_ACTION
};

constexpr size_t kTabIndex = 1;

enum : uint16_t { kModCtrl = 4, kModShift = 5, kModRightShift = 6, kModAlt = 8, kModRightAlt = 53, kModWindows = 64,
                  kModHankaku = 69 };
enum : uint32_t { kMaskCommand = 0x100, kMaskShift = 0x200, kMaskAlt = 0x800, kMaskControl = 0x1000 };

std::atomic<bool> gRtlRight{false};

void sleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void sleepUs(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
SessionKeyboardCalls gKbCalls{sleepMs, sleepUs};

std::u16string u16(const std::string& s) { return base::utf8ToUtf16(s).value_or(std::u16string()); }

// UTF-16 units of the first `codePoints` code points of s.
size_t unitsOf(const std::string& s, size_t codePoints) {
  std::u16string all = u16(s);
  size_t units = 0;
  for (size_t cp = 0; cp < codePoints && units < all.size(); ++cp)
    units += (all[units] >= 0xD800 && all[units] <= 0xDBFF && units + 1 < all.size()) ? 2 : 1;
  return units;
}

// The C locale's classes below 128, Unicode's above.
locale_t unicodeLocale() {
  static locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return l;
}
uint16_t swapCase(uint16_t c) {
  if (c < 128) {
    if (!std::isalpha(c)) return c;
    return uint16_t(std::islower(c) ? std::toupper(c) : std::tolower(c));
  }
  locale_t l = unicodeLocale();
  if (!l || !iswalpha_l(wint_t(c), l)) return c;
  wint_t r = iswlower_l(wint_t(c), l) ? towupper_l(wint_t(c), l) : towlower_l(wint_t(c), l);
  return r <= 0xFFFF ? uint16_t(r) : c;
}

// Seconds since 2001-01-01, the platform's reference date.
double referenceSeconds() {
  auto t = platform::clock().wallTime().time_since_epoch();
  return std::chrono::duration<double>(t).count() - 978307200.0;
}

}  // namespace

SessionKeyboardCalls& SessionKeyboard_calls() { return gKbCalls; }

double SessionKeyboardManager::referenceNow() { return referenceSeconds(); }

// --- The hidden text view.

void SessionTextView::touchesBegan(const std::vector<ui::Touch>&) {
  if (frame().size.height > 46) scrollEnabled_ = true;
}

bool SessionTextView::canPerformAction(EditCommand command) {
  if (command == EditCommand::Copy || command == EditCommand::Cut) {
    SessionScreen* screen = ZoxSdkAppDelegate::sharedInstance().sessionViewController();
    if (auto* input = screen ? dynamic_cast<RXPSessionInputView*>(screen->sessionInputView()) : nullptr) {
      if (command == EditCommand::Copy)
        input->sendKey(99, 8, kMaskControl, kModCtrl);
      else
        input->sendKey(120, 7, kMaskControl, kModCtrl);  // cut is Ctrl+X, not Ctrl+C
    }
    if (command == EditCommand::Copy) return false;
  }
  // The local commands are the scroll view's, which offers none.
  return false;
}

// --- The manager.

SessionKeyboardManager::SessionKeyboardManager(RXPSessionInputViewDelegate* session) : session_(session) {
  virtualTextView_ = std::make_shared<SessionTextView>();
  virtualTextView_->setFrame({0, 0, 1, 1});
  virtualTextView_->setHidden(true);
  virtualTextView_->setDelegate(this);
  virtualTextView_->traits().autocapitalization = ui::AutocapitalizationType::None;
  resetText();
  createKeyboardToolBar();
  virtualTextView_->setAccessibilityLabel("Session keyboard");
  auto& nc = platform::NotificationCenter::defaultCenter();
  observers_.push_back(nc.addObserver(ui::kKeyboardWillShowNotification,
                                      [this](const platform::Notification& n) { keyboardWillShow(n); }));
  observers_.push_back(nc.addObserver(ui::kKeyboardDidShowNotification,
                                      [this](const platform::Notification& n) { keyboardDidShow(n); }));
  observers_.push_back(nc.addObserver(ui::kKeyboardWillHideNotification,
                                      [this](const platform::Notification& n) { keyboardWillHide(&n); }));
  observers_.push_back(nc.addObserver(ui::kKeyboardDidHideNotification,
                                      [this](const platform::Notification& n) { keyboardDidHide(n); }));
  observers_.push_back(nc.addObserver(platform::kAccessoryDidConnectNotification,
                                      [this](const platform::Notification& n) { gotKeyboard(n); }));
  observers_.push_back(
      nc.addObserver(ZOXNot_RepositionViews, [this](const platform::Notification&) { repositionViews(); }));
}

SessionKeyboardManager::~SessionKeyboardManager() {
  for (auto t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  if (resetTimer_) platform::MainLoop::main().cancelTimer(resetTimer_);
  hideKeyPanels();
  virtualTextView_->setDelegate(nullptr);
  toolbar_->setToolbarDelegate(nullptr);
  toolbar_->setKeyboardManager(nullptr);
  toolbar_->removeFromSuperview();
  // The panel may outlive the manager in the screen's view: it tells nobody then.
  if (extendedKeysView_) extendedKeysView_->setUpdateDelegate(nullptr);
}

void SessionKeyboardManager::keyboardToolbarWithSelector(KeyboardToolbar&, const std::string& selector,
                                                         ui::Control* control) {
  if (selector == "keyboardSegmentedControlAction:") {
    if (auto* c = dynamic_cast<ui::SegmentedControl*>(control)) keyboardSegmentedControlAction(*c);
    return;
  }
  performAction(selector);
}

void SessionKeyboardManager::keyboardToolbarWithKey(KeyboardToolbar&, uint32_t character, int32_t virtualKey) {
  keyboardToolbarKey(character, virtualKey);
}

const std::vector<SessionKeyAction>& SessionKeyboardManager::keyActions() { return kActions; }

void SessionKeyboardManager::resetRTLStateForTesting() { gRtlRight = false; }

void SessionKeyboardManager::send(EngineKbQueueItem& item) {
  item.myWnd = Wnd_getCurrent();
  if (!item.myWnd) return;
  if (!item.myChar && !item.myScanCode && !item.modifierChar && !item.modifierChar2) return;
  DispatchKbQueueItem(item);
}

void SessionKeyboardManager::sendChar(uint16_t c, uint32_t mask, uint16_t modifierChar) {
  EngineKbQueueItem item;
  item.myChar = c;
  item.myModifiers = mask;
  item.modifierChar = modifierChar;
  send(item);
}

bool SessionKeyboardManager::checkModifiers(EngineKbQueueItem& item) {
  uint32_t mask = 0;
  uint16_t key = 0;
  if (ctrlDown_) {
    key = kModCtrl;
    mask |= kMaskControl;
  }
  if (altDown_) {
    key = kModAlt;
    mask |= kMaskAlt;
  }
  if (shiftDown_) {
    key = kModShift;
    item.myModifiers = mask | kMaskShift;
  } else if (mask) {
    item.myModifiers = mask;
  }
  if (key) item.modifierChar = key;
  ctrlDown_ = false;
  altDown_ = false;
  if (keyboardToolbar_) {
    keyboardToolbar_->altKeyDown(false);
    keyboardToolbar_->ctrlKeyDown(false);
  }
  return key != 0;
}

void SessionKeyboardManager::sendTableAction(size_t index) {
  const SessionKeyAction& a = kActions[index];
  EngineKbQueueItem item;
  bool modifierSet = a.sticky && checkModifiers(item);
  if (a.character) item.myChar = a.character;
  if (a.keyCode) item.myScanCode = a.keyCode;
  if (index == kTabIndex && modifierSet) item.myScanCode = 48;
  if (a.mask) item.myModifiers = a.mask;
  if (a.modifierChar) item.modifierChar = a.modifierChar;
  if (a.modifierChar2) item.modifierChar2 = a.modifierChar2;
  KBD_LOG(a.logLine);
  send(item);
  resetText();
}

#define SESSION_KEY_ACTION(method, selector, ...)                             \
  void SessionKeyboardManager::method() {                                     \
    for (size_t i = 0; i < kActions.size(); ++i)                              \
      if (std::string_view(kActions[i].name) == selector) sendTableAction(i); \
  }
#include "sdk/input/session_key_actions.inc"
#undef SESSION_KEY_ACTION

bool SessionKeyboardManager::performAction(const std::string& name) {
  if (name == "keyboardRTLAction:") {
    keyboardRTLAction();
    return true;
  }
  if (name == "keyboardPinToggleAction:") {
    keyboardPinToggleAction();
    return true;
  }
  if (name == "keyboardIMEAction:") {
    keyboardIMEAction();
    return true;
  }
  if (name == "keyboardControlToggleAction:") keyboardControlToggleAction();
  else if (name == "keyboardAltToggleAction:") keyboardAltToggleAction();
  else if (name == "keyboardShiftToggleAction:") keyboardShiftToggleAction();
  else if (name == "keyboardWindowsToggleAction:") keyboardWindowsToggleAction();
  else {
    for (size_t i = 0; i < kActions.size(); ++i)
      if (name == kActions[i].name) {
        sendTableAction(i);
        return true;
      }
    return false;
  }
  return true;
}

void SessionKeyboardManager::keyboardRTLAction() {
  EngineKbQueueItem item;
  item.modifierChar = kModCtrl;
  if (!gRtlRight) {
    item.modifierChar2 = kModRightShift;
    KBD_LOG("Sending Control and Right Shift.");
    gRtlRight = true;
  } else {
    item.modifierChar2 = kModShift;
    KBD_LOG("Sending Control and Left Shift.");
    gRtlRight = false;
  }
  send(item);
  resetText();
}

void SessionKeyboardManager::keyboardIMEAction() {
  const std::string loc = ZoxSdkDevice::preferredLocalization();
  EngineKbQueueItem item;
  if (loc == "ja") {
    item.modifierChar = kModHankaku;
  } else if (loc == "zh_CN" || loc == "zh-Hans") {
    // The locale test's "zh-Hans" is Chinese here too: Ctrl+Space.
    item.myChar = 32;
    item.modifierChar = kModCtrl;
  } else if (loc == "ko") {
    item.modifierChar = kModRightAlt;
  } else {
    item.modifierChar = kModAlt;
    item.modifierChar2 = kModShift;
  }
  send(item);
  resetText();
}

bool SessionKeyboardManager::currentLanguageSettingSupportsIME() {
  std::string loc = ZoxSdkDevice::preferredLocalization();
  std::transform(loc.begin(), loc.end(), loc.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return loc == "ja" || loc == "ko" || loc == "zh-hans";
}

void SessionKeyboardManager::keyboardToolbarKey(uint32_t character, int32_t keyCode) {
  EngineKbQueueItem item;
  item.myChar = uint16_t(character);
  uint32_t mask = 0;
  if (ctrlDown_)
    mask = altDown_ ? (kMaskControl | kMaskAlt) : kMaskControl;
  else if (altDown_)
    mask = kMaskAlt;
  if (shiftDown_) mask |= kMaskShift;
  item.myModifiers = mask;
  item.myScanCode = keyCode;
  ctrlDown_ = false;
  altDown_ = false;
  send(item);
}

void SessionKeyboardManager::noteKeyStroke() {
  // Typing that goes on after the caret moved the text view brings it back.
  resetHiddenTextViewPositionIfRequired();
  lastKeyStrokeTime_ = referenceSeconds();
}

double SessionKeyboardManager::secondsSinceLastKeyStroke() const {
  return referenceSeconds() - lastKeyStrokeTime_.load();
}

size_t SessionKeyboardManager::selectionStartUnits() const {
  return unitsOf(virtualTextView_->text(), virtualTextView_->selectedRange().location);
}

std::optional<std::string> SessionKeyboardManager::copyTextFromVirtualTextView() const {
  if (imeEnabled_) return virtualTextView_->text();
  return cachedText_;
}

bool SessionKeyboardManager::showKeyboard() {
  isExtendedeyboardDisabled_ = false;
  raiseKeyboard();
  return isKeyboardVisible();
}

void SessionKeyboardManager::raiseKeyboard() {
  if (imeToolbar_) {
    // The text view lives in the input-method toolbar, hidden with it.
    ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
    if (host && imeToolbar_->superview() != host) host->addSubview(imeToolbar_);
  } else if (RXPSessionInputView* view = session_ ? session_->sessionInputView() : nullptr;
             view && virtualTextView_->superview() != view) {
    view->addSubview(virtualTextView_);
  }
  if (virtualTextView_->isFirstResponder() || virtualTextView_->becomeFirstResponder()) setKeyboardVisible(true);
}

void SessionKeyboardManager::hideKeyboard() {
  if (session_ && session_->presentationMode()) return;
  if (!keyboardVisible_) return;
  const ui::Window* w = virtualTextView_->window();
  if (!(w && w->hardwareKeyboardAttached())) virtualTextView_->resignFirstResponder();
  setKeyboardVisible(false);
  setViewScrolled(false);
  if (!platform::DeviceEnvironment::current().isPad()) toolbar_->setHidden(true);
}

void SessionKeyboardManager::resetText() {
  if (imeEnabled_ || resettingText_) return;
  resettingText_ = true;
  virtualTextView_->setText("    ");
  virtualTextViewPrev_ = u"    ";
  iConfirmedChars_ = 2;
  virtualTextView_->setSelectedRange({2, 0});
  iCursorPosition_ = 2;
  rangeLocation_ = rangeLength_ = 0;
  shouldChangeTextString_.reset();
  resettingText_ = false;
}

bool SessionKeyboardManager::shouldChangeTextInRange(ui::TextView& v, ui::TextRange range,
                                                     const std::string& replacement) {
  const std::string& text = v.text();
  std::u16string T = u16(text), S = u16(replacement);
  uint32_t L = uint32_t(unitsOf(text, range.location));
  uint32_t N = uint32_t(unitsOf(text, range.location + range.length)) - L;
  uint16_t c = S.empty() ? 0 : S[0];
  if (N != 1 && S.empty() && T.size() <= 4) return false;
  noteKeyStroke();
  if (initialContentOffset_.x == 0 && initialContentOffset_.y == 0)
    initialContentOffset_ = virtualTextView_->contentOffset();
  if (imeEnabled_) return imeShouldChangeText(v, range, replacement);
  auto record = [&] {
    rangeLocation_ = L;
    rangeLength_ = N;
    shouldChangeTextString_ = S;
    return true;
  };
  if (N != 0) {
    if (N == 1 && iConfirmedChars_ == L + 1) {
      sendChar(8);
      resetText();
      return false;
    }
    return record();
  }
  if (c == 10) {
    EngineKbQueueItem item;
    if (ctrlDown_) {
      item.myModifiers = kMaskControl;
      item.modifierChar = kModCtrl;
      ctrlDown_ = false;
      if (keyboardToolbar_) keyboardToolbar_->toggleCtrlKey();
    }
    item.myChar = 13;
    send(item);
    resetText();
    return false;
  }
  if (ctrlDown_ || altDown_ || windowsDown_ || shiftDown_ || c == 160) {
    EngineKbQueueItem item;
    if (ctrlDown_) {
      item.modifierChar = kModCtrl;
      item.myModifiers = kMaskControl;
      ctrlDown_ = false;
      if (keyboardToolbar_) keyboardToolbar_->toggleCtrlKey();
    }
    if (altDown_) {
      item.modifierChar = kModAlt;
      item.myModifiers = kMaskAlt;
      altDown_ = false;
      if (keyboardToolbar_) keyboardToolbar_->toggleAltKey();
    }
    if (windowsDown_) {
      // The system key's mask is the command bit, as Windows+D sends it.
      item.modifierChar = kModWindows;
      item.myModifiers = kMaskCommand;
      windowsDown_ = false;
      if (keyboardToolbar_) keyboardToolbar_->toggleWindowsKey();
    }
    if (shiftDown_) c = swapCase(c);
    if (c == 160) {
      keyboardIMEAction();
    } else {
      item.myChar = c;
      send(item);
      resetText();
    }
    return false;
  }
  return record();
}

void SessionKeyboardManager::textViewDidChange(ui::TextView& v) {
  selectionFromChange_ = true;
  if (imeEnabled_) {
    imeTextViewDidChange();
    return;
  }
  const std::u16string T = u16(v.text());
  const std::u16string P = virtualTextViewPrev_;
  auto clearRecorded = [&] {
    rangeLocation_ = rangeLength_ = 0;
    shouldChangeTextString_.reset();
  };
  if (T.size() < 4 || T.compare(0, 2, u"  ") != 0 || T.compare(T.size() - 2, 2, u"  ") != 0) {
    resetText();
    clearRecorded();
    return;
  }
  std::u16string oldBody = P.size() >= 4 ? P.substr(2, P.size() - 4) : std::u16string();
  std::u16string newBody = T.substr(2, T.size() - 4);
  size_t k = 0;
  while (k < oldBody.size() && k < newBody.size() && oldBody[k] == newBody[k]) ++k;
  const int64_t d = 2 + int64_t(k);
  const int64_t pLen = int64_t(P.size()), tLen = int64_t(T.size());
  if (d < pLen - 2) {
    int64_t count = pLen - d - 2;
    for (int64_t i = 1; i <= count; ++i) {
      sendChar(8);
      if (i % 10 == 0) gKbCalls.pause(10);
    }
  }
  for (int64_t i = d; i < tLen - 2; ++i) sendChar(T[size_t(i)]);

  const int64_t L = rangeLocation_, N = rangeLength_;
  const std::u16string S = shouldChangeTextString_.value_or(std::u16string());
  const int64_t tail = tLen < L + 2 ? tLen - L : tLen - L - 2;
  auto sAtL = [&] {
    if (L < 0 || L > tLen || tail < 0 || L + tail > tLen) return false;
    return T.compare(size_t(L), size_t(tail), S) == 0;
  };
  bool keep = true;
  if (L >= 2 && L <= d && N != 0 && !S.empty() && sAtL()) {
    iConfirmedChars_ = uint32_t(tLen - 2);
    keep = S.size() < 2;
  } else if (L >= 2 && L == pLen - 2 && N == 0 && L + tail == tLen - 2 && S.size() >= 2 && sAtL()) {
    iConfirmedChars_ = uint32_t(tLen - 2);
  } else if (L >= 2 && L == pLen - 2 && N == 0 && L + 1 == tLen - 2 && (S == u" " || S == u"\t") && sAtL()) {
    iConfirmedChars_ = uint32_t(tLen - 2);
    keep = false;
  } else if (T.find(u'\n') != std::u16string::npos) {
    iConfirmedChars_ = uint32_t(tLen - 2);
    keep = false;
  }
  if (keep) {
    virtualTextViewPrev_ = T;
    iCursorPosition_ = uint32_t(selectionStartUnits());
  } else {
    resetText();
  }
  clearRecorded();
}

void SessionKeyboardManager::textViewDidChangeSelection(ui::TextView& v) {
  if (imeEnabled_) {
    selectionFromChange_ = false;
    return;
  }
  if (selectionFromChange_) {
    // The caret that comes with a change was dealt with by the change.
    selectionFromChange_ = false;
    if (!resettingText_) iCursorPosition_ = uint32_t(selectionStartUnits());
    return;
  }
  const int64_t S0 = int64_t(selectionStartUnits());
  ui::TextRange sel = v.selectedRange();
  const int64_t N = int64_t(unitsOf(v.text(), sel.location + sel.length)) - S0;
  if (resettingText_ || u16(v.text()) != virtualTextViewPrev_) {
    if (!resettingText_) iCursorPosition_ = uint32_t(S0);
    return;
  }
  const int64_t C = iCursorPosition_;
  int32_t code = 0;
  bool shift = false;
  if (S0 == C) {
    if (N == 1) code = 124, shift = true;
    else if (N >= 2) code = 125, shift = true;
  } else if (S0 == C - 1) {
    if (N > 0) return;
    code = 123;
  } else if (S0 == C + 1) {
    code = 124;
  } else if (S0 < C - 1) {
    if (N == 0) code = 126;
    else if (S0 + N == C) code = 126, shift = true;
  } else {
    code = 125;
  }
  if (code) {
    if (RXPSessionInputView* view = session_ ? session_->sessionInputView() : nullptr)
      view->sendKey(0, code, shift ? uint32_t(kMaskShift) : 0u, shift ? uint32_t(kModShift) : 0u);
    noteKeyStroke();
  }
  if (resetTimer_) platform::MainLoop::main().cancelTimer(resetTimer_);
  resetTimer_ = platform::MainLoop::main().addTimer(0, [this] {
    resetTimer_ = 0;
    resetText();
  });
}
