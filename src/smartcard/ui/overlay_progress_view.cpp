/*
 * Shows progress in one of two looks, fixed at construction by display_: a light box that can
 * carry buttons, or a dark box that starts with a spinner and lays out no buttons. The setters
 * store text or font and rebuild the label concerned. layoutSubviews then stacks spinner, message,
 * details and, in the light look, the buttons.
 */
#include "smartcard/ui/overlay_progress_view.h"

#include <algorithm>

#include "platform/ui/font.h"
#include "platform/ui/text.h"

using namespace platform::ui;

namespace {
Size measure(const std::string& text, const Font& f, double width, double height) {
  // A height of zero or less is a normal input: the dark box passes it when no room is left for
  // the details.
  if (text.empty() || width <= 0 || height <= 0) return {};
  Size s = textSize(text, f, width);
  return {std::min(s.width, width), std::min(s.height, height)};
}
}  // namespace

OrvOverlayProgressView::OrvOverlayProgressView() : OrvOverlayProgressView(false) {}

OrvOverlayProgressView::OrvOverlayProgressView(bool display)
    : display_(display), textColor_(display ? Color::black() : Color::white()) {
  setMarginToScreen({20, 20});
  setMarginToBox({20, 20});
  setBoxColor(display ? Color::rgb(255, 255, 255, 230) : Color::rgb(0, 0, 0, 204));
  if (!display) setDisplaySpinner(true);
}

void OrvOverlayProgressView::rebuild(std::shared_ptr<Label>& label, const std::string& text, Font f) {
  label = haveUILabel(!text.empty(), label);
  if (label) {
    label->setAdjustsFontSizeToFitWidth(false);
    label->setTextAlignment(TextAlignment::Center);
    label->setBackgroundColor(Color::clear());
    label->setTextColor(textColor_);
    label->setFont(f);
    // Compares addresses to tell which label this is, so label must be a reference to the member
    // itself. The message keeps to one line, while the details may wrap.
    label->setNumberOfLines(&label == &messageLabel_ ? 1 : 0);
    label->setText(text);
  }
  setNeedsLayout();
}

void OrvOverlayProgressView::setMessage(const std::string& m) {
  // The dark look skips a rebuild when the text is unchanged and a label exists exactly when there
  // is text. The light look rebuilds every time.
  if (!display_ && m == message_ && (messageLabel_ != nullptr) == !m.empty()) return;
  message_ = m;
  rebuild(messageLabel_, message_, messageFont_);
}

void OrvOverlayProgressView::setDetails(const std::string& d) {
  if (!display_ && d == details_ && (detailsLabel_ != nullptr) == !d.empty()) return;
  details_ = d;
  rebuild(detailsLabel_, details_, detailsFont_);
}

void OrvOverlayProgressView::setMessageFont(Font f) {
  if (f == messageFont_) return;
  messageFont_ = f;
  rebuild(messageLabel_, message_, messageFont_);
}

void OrvOverlayProgressView::setDetailsFont(Font f) {
  if (f == detailsFont_) return;
  detailsFont_ = f;
  rebuild(detailsLabel_, details_, detailsFont_);
}

void OrvOverlayProgressView::setDisplaySpinner(bool on) {
  if (on == (indicator_ != nullptr)) return;
  if (on) {
    // Large white on the dark box, grey on the light one.
    double side = display_ ? 20 : 37;
    indicator_ = std::make_shared<ActivityIndicatorView>(Rect{0, 0, side, side});
    indicator_->setColor(display_ ? Color::gray() : Color::white());
    indicator_->startAnimating();
    addSubview(indicator_);
  } else {
    indicator_->removeFromSuperview();
    indicator_.reset();
  }
  setNeedsLayout();
}

// Measures everything first to size the box, then places the parts using the same heights and
// gaps. The two passes must stay in step.
void OrvOverlayProgressView::layoutSubviews() {
  Size inner = availableInnerSize();
  double iw = inner.width, ih = inner.height, p = padding_, by = marginToBox().height;
  Size s = indicator_ ? indicator_->frame().size : Size{};
  s.width = std::min(s.width, iw);
  Size m = measure(message_, messageFont_, iw, 1e9);
  // Replaces the wrapped measurement, as the message has a single line. A text 400 wide in an
  // inner width of 280 gets 280 by one line height.
  if (!message_.empty()) m = {std::min(textWidth(message_, messageFont_), iw), lineHeight(messageFont_)};
  double w = std::max(s.width, m.width);
  double a = m.height > 0 && s.height > 0 ? p : 0;
  double h = s.height + a + m.height;
  // In the dark look the details get only the height that is left. With ih = 300, h = 61 and
  // padding 4 that is 235; at zero or below they measure as empty and add no gap.
  Size d = measure(details_, detailsFont_, iw, display_ ? 1000 : ih - h - p);
  double b = h > 0 && d.height > 0 ? p : 0;
  // Stays zero in the dark look, so buttons add neither height nor gap to the box there.
  Size buttons;
  double c = 0;
  if (display_) {
    buttons = buttonsSize();
    c = h + d.height + b > 0 && buttons.height > 0 ? 20 : 0;
  }
  setBoxContentWidth(std::max({w, d.width, buttons.width}), h + d.height + b + buttons.height + c,
                     buttons.height > 0);
  Rect box = boxRect();
  Point at{box.minX(), box.minY() + by};
  if (indicator_) indicator_->setFrame(centeredRectAtPoint(at, s));
  at.y += s.height + a;
  if (messageLabel_) messageLabel_->setFrame(centeredRectAtPoint(at, m));
  at.y += m.height + b;
  if (detailsLabel_) detailsLabel_->setFrame(centeredRectAtPoint(at, d));
  if (display_) {
    at.y += d.height + c;
    layoutButtonsAtPoint(at, false);
  }
}
