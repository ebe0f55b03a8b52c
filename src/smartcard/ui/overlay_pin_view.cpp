/*
 * Shows every screen of a card log-on in one reusable overlay. Each show method first calls
 * resetUIElements and then sets only the parts its screen needs. The setters store their value,
 * update the label, field or spinner and ask for layout; layoutSubviews then sizes the box from
 * whatever is present. The PIN field is made on first use and afterwards hidden, not destroyed, so
 * typed digits last from one screen to the next until something wipes them. OK, cancel and the
 * Return key are handled here first and then passed to the base view.
 */
#include "smartcard/ui/overlay_pin_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/font.h"

using namespace platform::ui;

namespace {
// The tries text: the table's format with its one "%d" filled in (the
// format comes from a file, so it is never handed to printf).
std::string fillCount(const std::string& format, int n) {
  // Only the first "%d" is replaced, and a format without one comes back unchanged. "%d of %d"
  // with 3 gives "3 of %d".
  std::string out = format;
  size_t at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(n));
  return out;
}

// Empty text measures 0 by 0, which layoutSubviews takes as "not there" and gives no gap. Other
// sizes are cut to the given width and height.
Size measure(const std::string& text, const Font& f, double width, double height) {
  if (text.empty()) return {};
  Size s = textSize(text, f, width);
  return {std::min(s.width, width), std::min(s.height, height)};
}
}  // namespace

OrvOverlayPinView::OrvOverlayPinView() {
  setMarginToScreen({25, 25});
  setMarginToBox({25, 25});
  setBoxColor(Color::rgb(255, 255, 255, 230));
}

// Hiding the field keeps its text, so a PIN may still be in it when the view goes.
OrvOverlayPinView::~OrvOverlayPinView() { wipePin(); }

void OrvOverlayPinView::wipePin() {
  if (pinEntry_) pinEntry_->wipeText();
}

base::SecretString OrvOverlayPinView::pinString() const {
  // Before PIN entry is first shown there is no field, and the result is an empty secret.
  return base::SecretString(pinEntry_ ? pinEntry_->text() : std::string());
}

// Callers must store the result back, because the label passed in can be replaced or come back
// null for empty text. Every property is set again since the label may be a new one.
std::shared_ptr<Label> OrvOverlayPinView::styled(std::shared_ptr<Label> l, const std::string& text, Font f) {
  l = haveUILabel(!text.empty(), l);
  if (l) {
    l->setAdjustsFontSizeToFitWidth(false);
    l->setTextAlignment(TextAlignment::Center);
    l->setBackgroundColor(Color::clear());
    l->setTextColor(textColor_);
    l->setFont(f);
    l->setNumberOfLines(0);
    l->setText(text);
  }
  setNeedsLayout();
  return l;
}

void OrvOverlayPinView::updateMessageLabel() {
  messageLabel_ = styled(messageLabel_, message_, messageFont_);
}
void OrvOverlayPinView::updateDetailsLabel() {
  detailsLabel_ = styled(detailsLabel_, details_, detailsFont_);
}

void OrvOverlayPinView::setMessage(const std::string& m) {
  message_ = m;
  updateMessageLabel();
}

void OrvOverlayPinView::setDetails(const std::string& d) {
  details_ = d;
  updateDetailsLabel();
}

void OrvOverlayPinView::setMessageFont(Font f) {
  if (f == messageFont_) return;
  messageFont_ = f;
  updateMessageLabel();
}

void OrvOverlayPinView::setDetailsFont(Font f) {
  if (f == detailsFont_) return;
  detailsFont_ = f;
  updateDetailsLabel();
}

void OrvOverlayPinView::setDisplaySpinner(bool on) {
  // The indicator's existence is the on/off state, so a repeated "on" adds no second spinner and
  // does not restart the animation.
  if (on == (indicator_ != nullptr)) return;
  if (on) {
    indicator_ = std::make_shared<ActivityIndicatorView>(Rect{0, 0, 20, 20});
    indicator_->setColor(Color::gray());
    indicator_->startAnimating();
    addSubview(indicator_);
  } else {
    indicator_->removeFromSuperview();
    indicator_.reset();
  }
  setNeedsLayout();
}

void OrvOverlayPinView::setDisplayPinEntry(bool on) {
  if (on == displayPinEntry_) return;
  displayPinEntry_ = on;
  updatePinEntry();
}

void OrvOverlayPinView::setPinPlaceHolder(const std::string& p) {
  pinPlaceHolder_ = p;
  updatePinEntry();
}

void OrvOverlayPinView::updatePinEntry() {
  // Runs once, at the first request to show the field. A placeholder set before that is only
  // stored, and is applied when the field is made.
  if (displayPinEntry_ && !pinEntry_) {
    pinEntry_ = haveUITextField(true, nullptr);
    pinEntry_->setSecureTextEntry(true);
    pinEntry_->setAutocorrectionType(AutocorrectionType::No);
    pinEntry_->setAutocapitalizationType(AutocapitalizationType::None);
    pinEntry_->setKeyboardType(KeyboardType::NumberPad);
    pinEntry_->setBorderStyle(TextBorderStyle::RoundedRect);
    pinEntry_->setReturnKeyType(ReturnKeyType::Done);
    pinEntry_->setAccessibilityIdentifier("PIN");
    pinEntry_->setDelegate(this);
  }
  if (pinEntry_) {
    pinEntry_->setPlaceholder(pinPlaceHolder_);
    pinEntry_->setHidden(!displayPinEntry_);
    pinEntry_->setUserInteractionEnabled(displayPinEntry_);
  }
  setObservesKeyboard(displayPinEntry_);
  setNeedsLayout();
}

// Brings the view back to a blank start, but leaves two things alone. The details text stays, so
// every show method must set it on each of its paths. The PIN digits stay too, so that the
// checking screen can still show them. The field is enabled again because the checking screen
// disables it.
void OrvOverlayPinView::resetUIElements() {
  OrvOverlayView::resetUIElements();
  setMessage({});
  setDisplayPinEntry(false);
  setDisplaySpinner(false);
  if (pinEntry_) pinEntry_->setEnabled(true);
}

std::string OrvOverlayPinView::attemptsText(int n) const {
  return n == 1 ? enterPINoneAttemptString : fillCount(enterPINattemptsFormatString, n);
}

// The tries line appears only when few tries are left. With enterPINAttemptsForMessage at 3, n = 3
// shows the line while n = 4 clears it; with the limit at its default 0, no positive count is
// shown.
void OrvOverlayPinView::showPinItemsWithCancel(bool cancel, int n) {
  // Unknown tries (-1) show no line rather than "-1 attempts".
  setDetails(n < 0 || n > enterPINAttemptsForMessage ? std::string() : attemptsText(n));
  setOkButtonFont(defaultButtonFont);
  setOkText(okButtonTitleString);
  if (cancel) setCancelText(cancelButtonTitleString);
  setCancelButtonFont(otherButtonFont);
  setDisplayPinEntry(true);
}

void OrvOverlayPinView::showPINEntryWithCancel(bool cancel, int n, bool clearPIN) {
  resetUIElements();
  // Only a known 0 is a blocked card; unknown tries (-1) still ask.
  if (n != 0) {
    setMessage(enterPINMessageString);
    showPinItemsWithCancel(cancel, n);
    setPinPlaceHolder(enterPINPlaceHolderString);
    // Without clearPIN, digits left from an earlier screen reappear in the field.
    if (clearPIN && pinEntry_) pinEntry_->wipeText();
    // Focus comes last: the reset hid the field, and it has to be visible and enabled again to
    // take typing.
    if (pinEntry_) pinEntry_->becomeFirstResponder();
  } else {
    // The PIN field stays hidden after the reset, and the cancel button is set even when cancel is
    // false.
    setMessage(cardBlockedString);
    setDetails(cardBlockedHelpString);
    setCancelButtonFont(defaultButtonFont);
    setCancelText(cancelButtonTitleString);
  }
}

void OrvOverlayPinView::showCheckingPINWithCancel(bool cancel, int n) {
  resetUIElements();
  setMessage(checkingPINMessageString);
  showPinItemsWithCancel(cancel, n);
  // Must follow both the reset, which enables the field, and showPinItemsWithCancel, which may
  // create it. The digits stay visible but cannot be edited during the check.
  if (pinEntry_) pinEntry_->setEnabled(false);
  setPinPlaceHolder({});
  setButtonsDisabled(true);
  setDisplaySpinner(true);
}

// A count of 0 means a blocked card, and an unknown count (below 0) shows the alert text alone.
// Other counts add the tries after a blank line, whatever enterPINAttemptsForMessage says. The
// message line stays empty from the reset unless the card is blocked.
void OrvOverlayPinView::showWrongPINAlertWithAttempts(int n) {
  resetUIElements();
  if (n == 0) {
    setMessage(cardBlockedString);
    setDetails(cardBlockedHelpString);
  } else {
    setDetails(n < 0 ? wrongPINalertMessageString : wrongPINalertMessageString + "\n\n" + attemptsText(n));
  }
  setOkButtonFont(defaultButtonFont);
  setOkText(okButtonTitleString);
}

// The two forms differ in more than the button. With cancel there is a details text and a button;
// without it there is a message with its own details.
void OrvOverlayPinView::showPrompt(const Prompt& p, bool cancel, CancelAction action) {
  resetUIElements();
  if (cancel) {
    setDetails(p.cancelDetails);
    setCancelButtonFont(otherButtonFont);
    setCancelText(p.cancelButton);
  } else {
    setMessage(p.noCancelMessage);
    setDetails(p.noCancelDetails);
  }
  // Set on every prompt, even for a null action, so that the action of an earlier prompt does not
  // run for this one. The wrapper turns a null action into a no-op.
  setCancelAction([action](OrvOverlayView&) {
    if (action) action();
  });
}

void OrvOverlayPinView::showConnectReaderWithCancel(bool c, CancelAction a) {
  showPrompt(connectReader, c, std::move(a));
}
void OrvOverlayPinView::showInsertCardWithCancel(bool c, CancelAction a) {
  showPrompt(insertCard, c, std::move(a));
}
void OrvOverlayPinView::showBadCardWithCancel(bool c, CancelAction a) {
  showPrompt(badCard, c, std::move(a));
}
void OrvOverlayPinView::showWrongCardWithCancel(bool c, CancelAction a) {
  showPrompt(wrongCard, c, std::move(a));
}
void OrvOverlayPinView::showBlockedCardWithCancel(bool c, CancelAction a) {
  showPrompt(blockedCard, c, std::move(a));
}

void OrvOverlayPinView::okButtonPressed() {
  // OK with an empty PIN does nothing and keeps the keyboard up. On screens without the field,
  // such as the wrong-PIN alert, OK goes straight through.
  if (pinEntry_ && displayPinEntry_ && pinEntry_->text().empty()) return;
  if (pinEntry_) pinEntry_->resignFirstResponder();
  OrvOverlayView::okButtonPressed();
}

void OrvOverlayPinView::cancelButtonPressed() {
  if (pinEntry_) {
    pinEntry_->resignFirstResponder();
    // The digits are wiped before the base runs its cancel handling, so nothing called from there
    // finds them.
    pinEntry_->wipeText();
  }
  OrvOverlayView::cancelButtonPressed();
}

bool OrvOverlayPinView::shouldChangeCharactersInRange(TextField& f, TextRange,
                                                      const std::string& replacement) {
  if (&f != pinEntry_.get()) return true;
  // The whole replacement is accepted or refused: pasting "12a" changes nothing. A deletion
  // arrives as an empty replacement, for which all_of is true, so erasing works.
  return std::all_of(replacement.begin(), replacement.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool OrvOverlayPinView::becomeFirstResponder() {
  // While a PIN is being checked the field is disabled, and the focus request goes to the base
  // view instead.
  if (pinEntry_ && displayPinEntry_ && pinEntry_->enabled()) return pinEntry_->becomeFirstResponder();
  return OrvOverlayView::becomeFirstResponder();
}

bool OrvOverlayPinView::textFieldShouldReturn(TextField& f) {
  // Return takes the same path as the OK button, including the refusal of an empty PIN.
  if (&f == pinEntry_.get()) okButtonPressed();
  return true;
}

// Works in two passes. The first measures each part and adds heights and gaps into h, from which
// the box is sized; the second walks down the box with "at", adding the same values. A height or
// gap changed in one pass must change in the other, or the parts no longer fit the box.
void OrvOverlayPinView::layoutSubviews() {
  Size inner = availableInnerSize();
  double iw = inner.width, bx = marginToBox().width, by = marginToBox().height, p = padding_;
  bool fieldShown = pinEntry_ && displayPinEntry_;
  Size spin = indicator_ ? indicator_->frame().size : Size{};
  spin.width = std::min(spin.width, iw);
  // The spinner gets its own row unless the field or button it should sit beside is there. Set to
  // the right of OK on a screen without an OK button, it falls back to a row at the top.
  bool spinnerRow =
      spin.width > 0 && !(spinnerPosition_ == kSpinnerRightOfPIN && fieldShown) &&
      !((spinnerPosition_ == kSpinnerLeftOfOK || spinnerPosition_ == kSpinnerRightOfOK) && okButton());
  Size m = measure(message_, messageFont_, iw, 1000);
  Size d = measure(details_, detailsFont_, iw, 1000);
  double h = m.height;
  double gapSpin = 0, gapDetails = 0, gapField = 0;
  if (spinnerRow) {
    gapSpin = m.height > 0 ? p : 0;
    h += spin.height + gapSpin;
  }
  // A gap is added only between two parts that both exist. A message 20 high and details 40 high
  // with padding 4 give h = 20 + 4 + 40 = 64; details alone give 40.
  if (h > 0 && d.height > 0) gapDetails = p;
  h += d.height + gapDetails;
  double w = std::max({spinnerRow ? spin.width : 0.0, m.width, d.width});
  double fw = 0, fh = 0;
  if (fieldShown) {
    pinEntry_->sizeToFit();
    fh = pinEntry_->frame().size.height;
    // With the default gap of 15 and margin of 25 this is iw - 2 * (15 - 25) = iw + 20, so the
    // field is wider than the text area by 10 on each side.
    fw = iw - 2 * (pinEntryGapFromSides_ - bx);
    w = std::max(w, fw);
    if (h > 0 && fh > 0) gapField = 20;
    h += fh + gapField;
  }
  Size buttons = buttonsSize();
  double g = buttons.height > 0 && h > 0 ? 24 : 0;
  setBoxContentWidth(std::max(w, buttons.width), h + buttons.height + g, buttons.height > 0);

  // Read only after the content size is set, since the box's place and size follow from it.
  Rect box = boxRect();
  Point at{box.minX(), box.minY() + by};
  if (spinnerRow) {
    indicator_->setFrame(centeredRectAtPoint(at, spin));
    at.y += spin.height + gapSpin;
  }
  if (messageLabel_) messageLabel_->setFrame(centeredRectAtPoint(at, m));
  at.y += m.height + gapDetails;
  if (detailsLabel_) detailsLabel_->setFrame(centeredRectAtPoint(at, d));
  at.y += d.height + gapField;
  if (fieldShown) {
    pinEntry_->setFrame(centeredRectAtPoint(at, {fw, fh}));
    at.y += fh;
  }
  at.y += g;
  layoutButtonsAtPoint(at, false);
  // A spinner beside the field or the OK button is placed last, because it needs their final
  // frames.
  if (indicator_ && !spinnerRow) {
    if (spinnerPosition_ == kSpinnerRightOfPIN && fieldShown) {
      Rect f = pinEntry_->frame();
      // Puts the spinner inside the field, 10 short of its right edge. A field from x = 30 with
      // width 200 and a spinner 20 wide give x = 200, so the spinner ends at 220 of 230.
      indicator_->setFrame(
          {f.minX() + fw - spin.width - 10, std::round(f.midY() - spin.height / 2), spin.width, spin.height});
    } else if (okButton()) {
      Rect ok = okButton()->frame();
      double title = okButton()->sizeThatFits({}).width;
      // The spinner keeps 10 from the centred title, not from the button's edge. For a button at x
      // = 0, 100 wide with a title of 40, a spinner 20 wide goes to 30 - 20 - 10 = 0 on the left
      // or 70 + 10 = 80 on the right.
      double x = spinnerPosition_ == kSpinnerLeftOfOK
                     ? ok.minX() + std::round((ok.size.width - title) / 2) - spin.width - 10
                     : ok.minX() + std::round((ok.size.width + title) / 2) + 10;
      indicator_->setFrame({x, std::round(ok.midY() - spin.height / 2), spin.width, spin.height});
    }
  }
}
