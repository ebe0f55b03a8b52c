// Input-method composition: the hidden text view becomes the visible field
// of the input-method toolbar above the keyboard; the platform's input
// method composes there, and nothing reaches the session until Send (or a
// no-break space) sends the whole text as character keys.
#include <cmath>
#include <cstdlib>

#include "base/gcc_false_positive.h"
#include "base/utf.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/font.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/session_input_view.h"
#include "sdk/input/session_keyboard_manager.h"

namespace ui = platform::ui;

namespace {

constexpr double kMinFieldHeight = 46;
constexpr double kImeToolbarHeight = 58;
constexpr double kFieldWidthReduction = 30;
constexpr double kGrowthStep = 20;
// The fitted height plus this is the field's height for its content.
constexpr double kFitSlack = 7;
enum : int { kTagSend = 12, kTagDone = 13 };
constexpr ui::EdgeInsets kContainerInsets{13, 8, 2, 8};

bool isTablet() { return platform::DeviceEnvironment::current().isPad(); }

std::string localized(const char* key) { return platform::localizedString(key, "ZoxSdk_Localizable"); }

double localizedMargin() { return std::atof(localized("VirtualTextViewMargin").c_str()); }

std::u16string u16(const std::string& s) { return base::utf8ToUtf16(s).value_or(std::u16string()); }

size_t unitsBefore(const std::string& s, size_t codePoints) {
  std::u16string all = u16(s);
  size_t units = 0;
  for (size_t cp = 0; cp < codePoints && units < all.size(); ++cp)
    units += (all[units] >= 0xD800 && all[units] <= 0xDBFF && units + 1 < all.size()) ? 2 : 1;
  return units;
}

}  // namespace

// --- The field's geometry.

ui::Size SessionTextView::sizeThatFits(ui::Size s) const {
  const double inner = std::max(1.0, s.width - textContainerInset_.left - textContainerInset_.right);
  size_t lines = ui::wrapText(text(), font(), inner).size();
  // A trailing new line starts a line of its own.
  if (!text().empty() && text().back() == '\n') ++lines;
  const double h = double(std::max<size_t>(1, lines)) * ui::lineHeight(font());
  // Whole points, as the platform's text layout measures.
  return {s.width, std::ceil(h + textContainerInset_.top + textContainerInset_.bottom)};
}

bool SessionTextView::replaceRange(ui::TextRange r, const std::string& s) {
  const size_t len = ui::utf8Length(text());
  if (r.location > len || r.length > len - r.location) return false;
  ui::TextViewDelegate* d = delegate();
  if (d && !d->shouldChangeTextInRange(*this, r, s)) return false;
  // The composition's check may take its placeholder off the front, or put
  // one into an empty field: the range moves with the text it was on.
  const size_t now = ui::utf8Length(text());
  if (now < len) {
    const size_t gone = len - now;
    r.location = r.location >= gone ? r.location - gone : 0;
    r.length = std::min(r.length, now - r.location);
  } else if (now > len) {
    r.location += now - len;
  }
  setText(ui::utf8Replace(text(), r, s));
  setSelectedRange({r.location + ui::utf8Length(s), 0});
  if (d) d->textViewDidChange(*this);
  platform::NotificationCenter::defaultCenter().post(ui::kTextViewTextDidChangeNotification, this);
  // A scrolling text view follows its caret.
  if (scrollEnabled_ && frame().size.height > 46) scrollSelectionToVisible();
  if (d) d->textViewDidChangeSelection(*this);
  return true;
}

void SessionTextView::setContentOffset(ui::Point p) {
  ui::Rect b = bounds();
  b.origin = p;
  setBounds(b);
}

void SessionTextView::scrollSelectionToVisible() {
  const double over = contentSize().height - frame().size.height;
  setContentOffset({0, std::max(0.0, over)});
}

void SessionTextView::draw(ui::Painter& p) const {
  const ui::Rect b = bounds();
  const ui::EdgeInsets i = textContainerInset_;
  p.drawText({b.minX() + i.left, i.top, b.size.width - i.left - i.right, contentSize().height}, text(), font(),
             textColor(), ui::TextAlignment::Left, 0);
}

// --- Building.

SessionTextView& SessionKeyboardManager::createTextView() {
  SessionTextView& v = *virtualTextView_;
  v.setFrame({0, 0, 275, 46});
  v.setTextContainerInset(kContainerInsets);
  v.setBackgroundColor(ui::Color::rgb(221, 221, 221));
  v.setFont(ui::Font::system(20));
  auto& traits = v.traits();
  traits.keyboardType = ui::KeyboardType::Default;
  traits.autocapitalization = ui::AutocapitalizationType::None;
  traits.autocorrection = ui::AutocorrectionType::No;
  v.setDarkKeyboard(true);
  v.setText(" ");
  v.setHidden(false);
  v.setCornerRadius(4);
  v.setClipsToBounds(true);
  v.setScrollEnabled(true);
  oldContentSize_ = v.contentSize();
  maxTextViewHeight_ = isTablet() ? 120 : 70;
  createIMEToolbar();
  lastKeyStrokeTime_ = 0;
  lastTextViewAdjustmentTime_ = 0;
  return v;
}

void SessionKeyboardManager::createIMEToolbar() {
  auto segments = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Keys", "T"});
  segments->setSelectedSegmentIndex(1);
  segments->setFrame({0, 0, 60, 30});
  segments->setAccessibilityLabel("Input method mode");
  segments->addTarget(
      [this](ui::Control& c) {
        if (auto* s = dynamic_cast<ui::SegmentedControl*>(&c)) keyboardSegmentedControlAction(*s);
      },
      ui::kEventValueChanged);
  imeSegmentedControl_ = segments;
  auto segmentItem = std::make_shared<ui::BarButtonItem>();
  segmentItem->setCustomView(segments);

  keyboardTextField_ = std::make_shared<ui::BarButtonItem>();
  keyboardTextField_->setCustomView(virtualTextView_);

  auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  button->setTitle(localized("DoneKeyTitleKey"));
  button->setTitle(localized("SendKeyTitleKey"), ui::kStateSelected);
  button->setTitleColor(ui::Color::white());
  button->setFrame({10, 0, 58, 58});
  button->setEnabled(true);
  button->addTarget([this](ui::Control& c) { imeDoneButtonAction(&c); }, ui::kEventTouchUpInside);
  imeSendDoneItem_ = std::make_shared<ui::BarButtonItem>();
  imeSendDoneItem_->setCustomView(button);
  imeSendDoneItem_->setEnabled(true);
  imeSendDoneItem_->setTag(kTagDone);

  ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
  const double width = host ? host->bounds().size.width : 0;
  imeToolbar_ = std::make_shared<ui::Toolbar>(ui::Rect{0, 0, width, kImeToolbarHeight});
  imeToolbar_->setBarTintColor(ui::Color::rgb(0, 0, 0));
  imeToolbar_->setHidden(true);
  imeToolbar_->setItems({segmentItem, keyboardTextField_, ui::BarButtonItem::flexibleSpace(), imeSendDoneItem_});
  if (host) host->addSubview(imeToolbar_);
  resetText();
}

double SessionKeyboardManager::imeFieldWidth() const {
  ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
  const double width = host ? host->bounds().size.width : 0;
  return width - localizedMargin() - kFieldWidthReduction;
}

bool SessionKeyboardManager::sessionKeyboardInsetUp() const {
  ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr;
  return scroll && scroll->contentInset().bottom != 0;
}

void SessionKeyboardManager::reattachTextView() {
  // The keyboard takes new traits only from a text view that becomes first
  // responder again.
  updatingAutocorrectionType_ = true;
  std::string t = virtualTextView_->text();
  virtualTextView_->setText(std::move(t));
  virtualTextView_->resignFirstResponder();
  virtualTextView_->becomeFirstResponder();
  updatingAutocorrectionType_ = false;
}

// --- Entering and leaving.

void SessionKeyboardManager::showIMEToolbar() {
  if (!imeToolbar_) return;
  imeEnabled_ = true;
  auto& traits = virtualTextView_->traits();
  if (traits.autocapitalization != ui::AutocapitalizationType::Sentences ||
      traits.autocorrection != ui::AutocorrectionType::Yes) {
    traits.autocapitalization = ui::AutocapitalizationType::Sentences;
    traits.autocorrection = ui::AutocorrectionType::Yes;
    if (imeToolbar_->hidden()) reattachTextView();
  }
  if (!virtualTextView_->scrollEnabled()) virtualTextView_->setContentOffset(initialContentOffset_);
  toolbar_->setHidden(true);
  ui::Rect f = virtualTextView_->frame();
  f.size.width = imeFieldWidth();
  virtualTextView_->setFrame(f);
  imeToolbar_->setHidden(false);
  imeToolbar_->layoutSubviews();
  if (imeToolbar_->superview()) imeToolbar_->superview()->bringSubviewToFront(imeToolbar_.get());
  imeSegmentedControl_->setSelectedSegmentIndex(1);
}

void SessionKeyboardManager::keyboardSegmentedControlAction(ui::SegmentedControl& control) {
  if (updatingAutocorrectionType_) return;
  if (control.selectedSegmentIndex() == 0) {
    if (imeEnabled_) cachedText_ = virtualTextView_->text();
    showKeyboardToolbar();
    resetText();
  } else if (control.selectedSegmentIndex() == 1) {
    virtualTextView_->setText(cachedText_.value_or(" "));
    showIMEToolbar();
  }
}

void SessionKeyboardManager::imeSetButton(bool send) {
  if (!imeSendDoneItem_) return;
  const int want = send ? kTagSend : kTagDone;
  if (imeSendDoneItem_->tag() == want) return;
  imeSendDoneItem_->setTitle(localized(send ? "SendKeyTitleKey" : "DoneKeyTitleKey"));
  imeSendDoneItem_->setTag(want);
  if (auto* b = dynamic_cast<ui::Button*>(imeSendDoneItem_->customView().get())) b->setSelected(send);
}

void SessionKeyboardManager::imeSendAll() {
  const std::u16string t = u16(virtualTextView_->text());
  for (size_t i = 0; i < t.size(); ++i) {
    if (i == 0 && t[0] == u' ') continue;
    sendChar(t[i] == 10 ? uint16_t(13) : uint16_t(t[i]));
    SessionKeyboard_calls().pauseMicros(100);
  }
}

void SessionKeyboardManager::imeFinish() {
  virtualTextView_->setText(" ");
  imeDoneButtonAction(nullptr);
  if (sessionKeyboardInsetUp()) showKeyboardToolbar();
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
void SessionKeyboardManager::imeDoneButtonAction(ui::Control* control) {
  if (!imeEnabled_) return;
  imeSendAll();
  virtualTextView_->setText(" ");
  cachedText_ = " ";
  virtualTextView_->setContentInset({2, 0, 2, 0});
  virtualTextView_->setTextContainerInset(kContainerInsets);
  adjustTextViewAndToolbarHeightToFitContents();
  if (control && imeSendDoneItem_ && imeSendDoneItem_->tag() != kTagDone) {
    imeSendDoneItem_->setTitle(localized("DoneKeyTitleKey"));
    imeSendDoneItem_->setTag(kTagDone);
    control->setSelected(false);
    return;
  }
  imeEnabled_ = false;
  virtualTextView_->setDarkKeyboard(true);
  virtualTextView_->traits().autocorrection = ui::AutocorrectionType::No;
  // An inset of just the toolbar's height means no keyboard below it, but
  // a keyboard drawn with no height (a desktop's) leaves the same inset
  // while it is up: its own state decides.
  ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr;
  if (!keyboardVisible_ && scroll && imeToolbar_ &&
      scroll->contentInset().bottom == imeToolbar_->frame().size.height) {
    ui::EdgeInsets in = scroll->contentInset();
    in.bottom = 0;
    scroll->setContentInset(in);
  }
  if (control && (keyboardVisible_ || sessionKeyboardInsetUp())) {
    showKeyboardToolbar();
    resetText();
    return;
  }
  if (imeToolbar_) imeToolbar_->setHidden(true);
  if (toolbar_->pinKeyStatus()) {
    hideKeyboard();
    if (bluetoothKeyboardPresent()) showKeyboardToolbar();
  }
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

// --- The decision table.

bool SessionKeyboardManager::imeShouldChangeText(ui::TextView& v, ui::TextRange range, const std::string& replacement) {
  if (v.text().empty()) v.setText(" ");
  const std::u16string T = u16(v.text()), S = u16(replacement);
  enum class Field { Empty, One, More } field =
      T.size() <= 1 ? (T == u" " ? Field::Empty : Field::One) : Field::More;
  const uint32_t L = uint32_t(unitsBefore(v.text(), range.location));
  const uint32_t N = uint32_t(unitsBefore(v.text(), range.location + range.length)) - L;
  enum class Input { Accept, NewLine, Delete, Type } input = !S.empty() && S[0] == 160 ? Input::Accept
                                                             : !S.empty() && S[0] == 10 ? Input::NewLine
                                                             : N == 1 && S.empty()      ? Input::Delete
                                                                                        : Input::Type;
  auto stripPlaceholder = [&] {
    const std::string& t = v.text();
    if (!t.empty() && t[0] == ' ') v.setText(t.substr(1));
  };
  switch (input) {
    case Input::Type:
      imeSetButton(true);
      return true;
    case Input::NewLine:
      stripPlaceholder();
      imeSetButton(true);
      return true;
    case Input::Delete:
      if (field == Field::More) {
        imeSetButton(true);
        return true;
      }
      if (field == Field::Empty) sendChar(8);
      else v.setText(" ");
      imeSetButton(false);
      return false;
    case Input::Accept:
      if (field != Field::Empty) imeSendAll();
      imeFinish();
      imeSetButton(false);
      return false;
  }
  return false;
}

void SessionKeyboardManager::imeTextViewDidChange() {
  adjustTextViewAndToolbarHeightToFitContents();
  SessionTextView& v = *virtualTextView_;
  ui::Rect f = v.frame();
  const ui::Size fit = v.sizeThatFits({f.size.width, 0});
  // Never below the field's least height.
  if (f.size.height > fit.height + kFitSlack) {
    f.size.width = std::max(fit.width, f.size.width);
    v.setFrame(f);
    // The toolbar and the inset follow, so that they never drift from the field.
    setFieldHeight(std::max(kMinFieldHeight, fit.height + kFitSlack));
  }
  cachedText_ = v.text();
}

// --- Growth.

void SessionKeyboardManager::setFieldHeight(double height) {
  SessionTextView& v = *virtualTextView_;
  ui::Rect f = v.frame();
  const double step = height - f.size.height;
  f.size.height = height;
  v.setFrame(f);
  if (!imeToolbar_) return;
  ui::Rect t = imeToolbar_->frame();
  t.origin.y -= step;
  t.size.height += step;
  imeToolbar_->setFrame(t);
  imeToolbar_->layoutSubviews();
  if (ui::ScrollView* scroll = session_ ? session_->sessionScrollView() : nullptr) {
    ui::EdgeInsets in = scroll->contentInset();
    in.bottom += step;
    scroll->setContentInset(in);
  }
}

void SessionKeyboardManager::adjustTextViewAndToolbarHeightToFitContents() {
  if (!imeEnabled_ || !imeToolbar_) return;
  SessionTextView& v = *virtualTextView_;
  ui::Rect f = v.frame();
  const double H = f.size.height;
  const ui::Size fit = v.sizeThatFits({f.size.width, 0});
  const double C = fit.height + kFitSlack;
  if (H == kMinFieldHeight) v.setContentOffset(initialContentOffset_);
  const double D = C - oldContentSize_.height;
  const bool empty = v.text().empty() || v.text() == " ";
  bool resize = D != 0 && std::fabs(D) >= kGrowthStep;
  if (resize && D < 0) {
    if (H < C) {
      resize = false;
    } else if (H > C && v.scrollEnabled()) {
      v.setContentOffset(initialContentOffset_);
      if (isTablet()) v.setScrollEnabled(false);
    }
  }
  if (resize) {
    double step = 0;
    if (H + D < kMinFieldHeight || empty) {
      step = kMinFieldHeight - H;
      if (v.scrollEnabled()) {
        v.setContentOffset(initialContentOffset_);
        if (isTablet()) v.setScrollEnabled(false);
      }
    } else if (H + D > maxTextViewHeight_) {
      step = maxTextViewHeight_ - H;
      if (!v.scrollEnabled()) v.setScrollEnabled(true);
      if (isTablet()) v.scrollSelectionToVisible();
    } else {
      step = D;
    }
    setFieldHeight(H + step);
  }
  if (oldContentSize_.height != C && v.frame().size.height > kMinFieldHeight) {
    v.setScrollEnabled(true);
    if (isTablet()) {
      v.scrollSelectionToVisible();
      v.setScrollEnabled(false);
    }
  }
  oldContentSize_ = {fit.width, C};
}
