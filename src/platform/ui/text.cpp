#include "platform/ui/text.h"

#include "base/secure.h"

#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/font.h"

namespace platform::ui {

namespace {
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte offset of code point index i (clamped to the end).
size_t byteOffset(const std::string& s, size_t index) {
  size_t pos = 0, n = 0;
  while (pos < s.size() && n < index) {
    ++pos;
    while (pos < s.size() && isContinuation(static_cast<unsigned char>(s[pos]))) ++pos;
    ++n;
  }
  return pos;
}
}  // namespace

size_t utf8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if (!isContinuation(c)) ++n;
  return n;
}

std::string utf8Replace(const std::string& s, TextRange r, const std::string& with) {
  size_t a = byteOffset(s, r.location), b = byteOffset(s, r.location + r.length);
  return s.substr(0, a) + with + s.substr(b);
}

void TextInput::setSelectedRange(TextRange r) {
  size_t len = utf8Length(currentText());
  r.location = std::min(r.location, len);
  r.length = std::min(r.length, len - r.location);
  selection_ = r;
}

bool TextInput::deleteBackward() {
  if (!editingNow()) return false;
  TextRange r = selection_;
  if (r.length == 0) {
    if (r.location == 0) return false;
    r = {r.location - 1, 1};
  }
  return replaceRange(r, "");
}

void TextField::setText(std::string t) {
  text_ = std::move(t);
  selection_ = {utf8Length(text_), 0};
}

void TextField::wipeText() {
  base::secureWipe(text_);
  text_.clear();
  selection_ = {};
}

bool TextField::becomeFirstResponder() {
  if (editing_) return true;
  if (!canBecomeFirstResponder() || !window()) return false;
  if (delegate_ && !delegate_->textFieldShouldBeginEditing(*this)) return false;
  // The field that edited before ends first (its own callbacks run now).
  if (!window()->setFirstResponder(this)) return false;
  editing_ = true;
  if (clearsOnBegin_) text_.clear();
  selection_ = {utf8Length(text_), 0};
  if (delegate_) delegate_->textFieldDidBeginEditing(*this);
  sendActions(kEventEditingDidBegin);
  if (Window* w = window()) w->updateKeyboard();
  return true;
}

bool TextField::resignFirstResponder() {
  if (!editing_) return View::resignFirstResponder();
  if (delegate_ && !delegate_->textFieldShouldEndEditing(*this)) return false;
  editing_ = false;
  if (delegate_) delegate_->textFieldDidEndEditing(*this);
  sendActions(kEventEditingDidEnd);
  if (Window* w = window(); w && w->firstResponder() == this) w->setFirstResponder(nullptr);
  return true;
}

bool TextField::replaceRange(TextRange r, const std::string& s) {
  size_t len = utf8Length(text_);
  if (r.location > len || r.length > len - r.location) return false;
  if (delegate_ && !delegate_->shouldChangeCharactersInRange(*this, r, s)) return false;
  text_ = utf8Replace(text_, r, s);
  selection_ = {r.location + utf8Length(s), 0};
  sendActions(kEventEditingChanged);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
  return true;
}


bool TextField::pressReturn() {
  if (!editing_) return false;
  if (delegate_ && !delegate_->textFieldShouldReturn(*this)) return false;
  sendActions(kEventEditingDidEndOnExit);
  return true;
}

bool TextField::clearButtonTapped() {
  if (delegate_ && !delegate_->textFieldShouldClear(*this)) return false;
  text_.clear();
  selection_ = {};
  sendActions(kEventEditingChanged);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
  return true;
}

std::string TextField::displayedText() const {
  if (!traits_.secureTextEntry) return text_;
  std::string out;
  for (size_t i = 0, n = utf8Length(text_); i < n; ++i) out += "\u2022";
  return out;
}

std::string TextField::accessibilityLabel() const {
  auto own = View::accessibilityLabel();
  return own.empty() ? placeholder_ : own;
}

void TextField::draw(Painter& p) const {
  Rect b = bounds();
  if (border_ == TextBorderStyle::RoundedRect) {
    p.fillRect(b, Color::white(), 5);
    p.strokeRect(b, Color::rgb(204, 204, 204), 1, 5);
  } else if (border_ == TextBorderStyle::Line || border_ == TextBorderStyle::Bezel) {
    p.strokeRect(b, Color::black(), 1);
  }
  Rect inner = b.insetBy(7, 0);
  if (text_.empty()) {
    p.drawText(inner, placeholder_, font_, Color::rgb(199, 199, 205), align_);
  } else {
    p.drawText(inner, displayedText(), font_, textColor_, align_);
  }
  if (editing_) {
    double x = inner.minX() + std::min(inner.size.width, text_.empty() ? 0 : textWidth(displayedText(), font_)) + 1;
    double h = lineHeight(font_);
    p.fillRect({x, b.midY() - h / 2, 2, h}, Color::tint());
  }
}

void TextView::setText(std::string t) {
  text_ = std::move(t);
  selection_ = {utf8Length(text_), 0};
}

bool TextView::becomeFirstResponder() {
  if (editing_) return true;
  if (!canBecomeFirstResponder() || !window()) return false;
  if (delegate_ && !delegate_->textViewShouldBeginEditing(*this)) return false;
  if (!window()->setFirstResponder(this)) return false;
  editing_ = true;
  if (delegate_) delegate_->textViewDidBeginEditing(*this);
  if (Window* w = window()) w->updateKeyboard();
  return true;
}

bool TextView::resignFirstResponder() {
  if (!editing_) return View::resignFirstResponder();
  if (delegate_ && !delegate_->textViewShouldEndEditing(*this)) return false;
  editing_ = false;
  if (delegate_) delegate_->textViewDidEndEditing(*this);
  if (Window* w = window(); w && w->firstResponder() == this) w->setFirstResponder(nullptr);
  return true;
}

bool TextView::replaceRange(TextRange r, const std::string& s) {
  size_t len = utf8Length(text_);
  if (r.location > len || r.length > len - r.location) return false;
  if (delegate_ && !delegate_->shouldChangeTextInRange(*this, r, s)) return false;
  text_ = utf8Replace(text_, r, s);
  selection_ = {r.location + utf8Length(s), 0};
  if (delegate_) delegate_->textViewDidChange(*this);
  NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, this);
  if (delegate_) delegate_->textViewDidChangeSelection(*this);
  return true;
}


std::string TextView::accessibilityLabel() const {
  auto own = View::accessibilityLabel();
  return own.empty() ? text_ : own;
}

void TextView::draw(Painter& p) const {
  p.drawText(bounds().insetBy(4, 8), text_, font_, textColor_, TextAlignment::Left, 0);
}

}  // namespace platform::ui
