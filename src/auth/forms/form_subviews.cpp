/*
 * Supplies the pieces of a login page: text labels, input fields and navigation bar buttons, each
 * a controller around one platform view or bar item. Labels and fields are placed through
 * layoutFieldWithOrigin; fields report focus and return to their delegate, bar buttons their taps.
 * A field's view is created on first use, while a label creates its own at construction. The
 * current input is held by the platform text field, and the methods that need it read it from
 * there. Delegates are plain pointers and must stay valid for as long as the controllers may call
 * them.
 */
#include "auth/forms/form_subviews.h"

#include <algorithm>

#include "auth/forms/view_metrics.h"
#include "auth/store_access.h"
#include "platform/device_environment.h"
#include "platform/ui/font.h"
#include "platform/ui/gestures.h"

namespace ui = platform::ui;
using M = KQAuthUIViewMetrics;

namespace {
bool isPad() { return platform::DeviceEnvironment::current().isPad(); }
constexpr double kTappableTextHeight = 30;
// Password and new-password credential types.
constexpr int32_t kCredentialPassword = 2, kCredentialNewPassword = 3;
}  // namespace

// ---- labels

KQAuthUILabelController::KQAuthUILabelController(int32_t labelType, std::string content, bool isHighlighted,
                                                 bool fullWidthLayout, bool withReadOnlyField)
    : labelType_(labelType),
      labelText_(std::move(content)),
      highLighted_(isHighlighted),
      fullWidth_(fullWidthLayout),
      withReadOnlyInputField_(withReadOnlyField) {
  // Loads the view at once, so uiLabel_ is set from here on. The members that loadView reads are
  // already initialised at this point.
  view();
}

KQAuthUILabelController::~KQAuthUILabelController() {
  // The popover points at this label's view, so it is closed without animation before the
  // controller goes.
  if (popover_) popover_->dismiss(false);
  // The view may outlive its controller in a table cell.
  if (tap_ && isViewLoaded()) view().removeGestureRecognizer(tap_.get());
}

ui::Font KQAuthUILabelController::font() const {
  // Drawing and getTextHeightForWidth both take the font from here, so the measured height fits
  // the text shown. A heading beside a field keeps the plain font.
  return labelType_ == kKQLabelHeading && fullWidth_ ? M::HeadingLabelFont() : M::PlainLabelFont();
}

void KQAuthUILabelController::loadView() {
  auto v = std::make_shared<ui::View>();
  v->setBackgroundColor(ui::Color::clear());
  uiLabel_ = std::make_shared<ui::Label>();
  uiLabel_->setFont(font());
  uiLabel_->setTextAlignment(ui::TextAlignment::Left);
  uiLabel_->setBackgroundColor(ui::Color::clear());
  uiLabel_->setAdjustsFontSizeToFitWidth(true);
  uiLabel_->setText(labelText_);
  if (fullWidth_) {
    uiLabel_->setTextColor(M::HeaderLabelColor());
    // Zero lifts the line limit, so long full-width texts wrap; layoutFieldWithOrigin gives them
    // the height they need.
    if (labelType_ != kKQLabelHeading) uiLabel_->setNumberOfLines(0);
  } else {
    uiLabel_->setNumberOfLines(1);
    // A label beside a field has one line only, so its text shrinks to fit, at most to half size:
    // a 16-point font could go down to 8.
    uiLabel_->setMinimumScaleFactor(0.5);
    uiLabel_->setTextColor(withReadOnlyInputField_ ? ui::Color::gray() : ui::Color::black());
  }
  // Comes after the layout colours above because it has to override them.
  if (highLighted_) uiLabel_->setTextColor(ui::Color::red());
  v->addSubview(uiLabel_);
  setView(v);
}

ui::Label& KQAuthUILabelController::uiLabel() {
  view();
  return *uiLabel_;
}

double KQAuthUILabelController::getTextHeightForWidth(double width) const {
  double h = ui::textSize(labelText_, font(), width).height;
  return std::max(h, M::PlainLabelHight());
}

// Measured without a width limit and in the plain font, which matches the single-line plain label
// that handleGesture puts in the popover.
ui::Size KQAuthUILabelController::popOverSize() const { return ui::textSize(labelText_, M::PlainLabelFont()); }

void KQAuthUILabelController::layoutFieldWithOrigin(double x, double y, double fieldWidth, double fieldHeight) {
  double textHeight = getTextHeightForWidth(fieldWidth);
  // A full-width label ignores the given height and grows with its text; one beside a field keeps
  // the row's height. With a row of 44 and a text measuring 60, the first becomes 60 tall and the
  // second stays at 44, which is when the popover on a pad becomes useful.
  double height = fullWidth_ ? textHeight : fieldHeight;
  view().setFrame({x, y, fieldWidth, height});
  uiLabel_->setFrame({0, 0, fieldWidth, height});
  bool tappable = !fullWidth_ && isPad() && textHeight > kTappableTextHeight;
  if (tappable && !tappable_) {
    tap_ = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
      if (g.state() == ui::GestureState::Ended) handleGesture();
    });
    view().addGestureRecognizer(tap_);
    view().setUserInteractionEnabled(true);
  }
  tappable_ = tappable;
}

double KQAuthUILabelController::viewHeight() { return view().frame().size.height; }

void KQAuthUILabelController::handleGesture() {
  // The recogniser stays attached when a later layout leaves enough room for the text, so the
  // current state is checked at each tap.
  if (!tappable_) return;
  ui::Size size = popOverSize();
  auto content = std::make_shared<KQAuthUILabelController>(kKQLabelPlain, labelText_, false, true);
  content->view().setFrame({0, 0, size.width, size.height});
  content->uiLabel().setFrame({0, 0, size.width, size.height});
  // The content is created as a full-width label, which would wrap; the popover is sized for one
  // line.
  content->uiLabel().setNumberOfLines(1);
  popover_ = std::make_unique<ui::PopoverController>(content);
  popover_->setPopoverContentSize(size);
  popover_->presentFromRect(view().bounds(), &view(), ui::kArrowUp | ui::kArrowDown, true);
}

// ---- text fields

KQAuthUITextFieldController::KQAuthUITextFieldController(std::string credentialID, int32_t credentialType,
                                                         std::string constraints, std::string initialValue,
                                                         std::string assistiveText, bool isSecretField,
                                                         bool isReadonlyField, bool,
                                                         KQAuthUITextFieldDelegate* delegate)
    : secret_(isSecretField),
      readonly_(isReadonlyField),
      assistiveText_(std::move(assistiveText)),
      valueStr_(std::move(initialValue)),
      constraints_(std::move(constraints)),
      credentialType_(credentialType),
      credentialID_(std::move(credentialID)),
      delegate_(delegate) {}

KQAuthUITextFieldController::~KQAuthUITextFieldController() {
  // The field may be kept alive by a table cell, so it must not go on calling this object. The
  // member is tested directly because uiTextField() would create a view during destruction.
  if (uiTextField_) uiTextField_->setDelegate(nullptr);
  // A secret exists twice, as the initial value and as the field's text, and both copies are
  // wiped.
  if (secret_) {
    if (uiTextField_) uiTextField_->wipeText();
    base::secureWipe(valueStr_);
  }
}

void KQAuthUITextFieldController::loadView() {
  uiTextField_ = std::make_shared<ui::TextField>();
  auto& tf = *uiTextField_;
  tf.setSecureTextEntry(secret_);
  if (readonly_) {
    tf.setEnabled(false);
    tf.setTextColor(ui::Color::gray());
  }
  tf.setClearButtonMode(ui::ViewMode::WhileEditing);
  tf.setAutocapitalizationType(ui::AutocapitalizationType::None);
  tf.setAutocorrectionType(ui::AutocorrectionType::No);
  tf.setKeyboardType(ui::KeyboardType::Default);
  tf.setFont(ui::Font::system(15));
  tf.setPlaceholder(assistiveText_);
  // The initial value is copied in once; later typing does not change valueStr_.
  tf.setText(valueStr_);
  tf.setDelegate(this);
  setView(uiTextField_);
}

ui::TextField& KQAuthUITextFieldController::uiTextField() {
  view();
  return *uiTextField_;
}

void KQAuthUITextFieldController::layoutFieldWithOrigin(double x, double y, double fieldWidth, double fieldHeight) {
  uiTextField().setFrame({x, y, fieldWidth, fieldHeight});
}

void KQAuthUITextFieldController::textFieldDidBeginEditing(ui::TextField& f) {
  // Chosen on focus rather than in loadView, so a change of lastTextField_ after the view was made
  // still counts.
  f.setReturnKeyType(lastTextField_ ? ui::ReturnKeyType::Go : ui::ReturnKeyType::Next);
  if (delegate_) delegate_->textFieldDidFocus(*this);
}

bool KQAuthUITextFieldController::textFieldShouldReturn(ui::TextField& f) {
  // The keyboard is given up before the delegate hears of it, so that a delegate which focuses
  // another field has the last word.
  f.resignFirstResponder();
  if (delegate_) delegate_->textFieldReturns(*this);
  return true;
}

KQAnswerMap KQAuthUITextFieldController::getUserCredentials() {
  // A field without an identifier contributes nothing to the answer. Otherwise even an empty text
  // is reported, and a field that was never displayed reports its initial value, since
  // uiTextField() loads it.
  if (credentialID_.empty()) return {};
  return {{credentialID_,
           KQAuthUIUserInput::initWithUserInput(base::SecretString(uiTextField().text()), credentialType_)}};
}

void KQAuthUITextFieldController::storePasswordKeyForOfflineUse() {
  // Both conditions must hold: a masked field of type 1 is skipped, and so is an unmasked one of
  // type 2.
  if (!secret_ || (credentialType_ != kCredentialPassword && credentialType_ != kCredentialNewPassword)) return;
  base::SecretString password(uiTextField().text());
  // An empty password leaves the stored key as it is.
  if (password.empty()) return;
  const auto store = activeStoreOfManager();
  if (!store) return;
  // The hook is optional; when it is not set, no key is stored and the logon is not told.
  if (auto& offline = storeAccess().generateAndStorePasswordKey) offline(password, *store);
}

void KQAuthUITextFieldController::disableUserInput() {
  // Ends editing before the field is disabled. The text stays in place, so getUserCredentials can
  // still read it.
  uiTextField().resignFirstResponder();
  uiTextField().setEnabled(false);
}

void KQAuthUITextFieldController::makeFirstResponder() { uiTextField().becomeFirstResponder(); }

// ---- bar buttons

std::shared_ptr<NavigationButtonController> NavigationButtonController::initWithCredentialID(
    std::string credentialID, int32_t credentialType, std::string buttonTitle,
    NavigationButtonDelegateProtocol* delegate) {
  auto b = std::make_shared<NavigationButtonController>();
  b->credentialID_ = std::move(credentialID);
  b->credentialType_ = credentialType;
  b->buttonTitle_ = std::move(buttonTitle);
  b->delegate_ = delegate;
  // The controller owns the bar item and the item owns this callback, so a strong pointer here
  // would keep both alive for good. A tap that arrives after the controller has gone does nothing.
  std::weak_ptr<NavigationButtonController> weak = b;
  b->uiBarButton_ = std::make_shared<ui::BarButtonItem>(b->buttonTitle_, ui::BarButtonStyle::Bordered,
                                                        [weak](ui::BarButtonItem&) {
                                                          if (auto self = weak.lock()) self->uiBarButtonTapped();
                                                        });
  return b;
}

void NavigationButtonController::uiBarButtonTapped() {
  if (delegate_) delegate_->navigationButtonTapped(*this);
}
