/*
 * Shows the installed token's details, a row that fetches a passcode and a delete button in one
 * grouped table. Choosing the passcode row opens a PIN prompt; its confirming button stores the
 * PIN and fetches the first passcode, and from then on a one-second timer refreshes the label and
 * the footer text. The table draws from the screen's members, which is why changes to them end in
 * a reload. Notifications from the import service stop the timer, reset the screen or close it.
 */
#include "auth/softtoken/rsa_token_management_view_controller.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "auth/softtoken/rsa_import_token_service.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/text.h"
#include "runtime/log/orv_log.h"

#define SCREEN_LOG(level, ...) \
  OrvLog("RSATokenManagementViewController", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace ui = platform::ui;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

constexpr ui::Color kValueColor{6, 9, 67, 255};  // red 0.0235, green 0.0353, blue 0.2627
constexpr ui::Color kFooterColor{85, 85, 85, 255};
constexpr double kDeleteRowHeight = 50;

// Releases an alert once its own dismissal has returned.
void releaseLater(std::shared_ptr<ui::AlertView>& alert) {
  // The move empties the caller's pointer at once. The posted task does nothing, but its capture
  // keeps the alert alive until the main loop has run it; clearing the pointer directly could
  // destroy the alert while its call to the delegate is still on the stack.
  if (alert) platform::MainLoop::main().post([a = std::move(alert)] {});
}

}  // namespace

std::shared_ptr<RSATokenManagementViewController> RSATokenManagementViewController::initWithNibName(
    const std::string&, const std::string&) {
  return std::shared_ptr<RSATokenManagementViewController>(new RSATokenManagementViewController());
}

RSATokenManagementViewController::RSATokenManagementViewController() {
  passcodeLabelText = text("TokenManagementGetPasscode");
  auto& center = platform::NotificationCenter::defaultCenter();
  // The callbacks hold a raw this, so each registration is kept for the destructor to remove.
  willBeDeleted_ = center.addObserver(RSAImportTokenService::kWillBeDeletedNotification,
                                      [this](const platform::Notification&) { rsaTokenWillBeDeleted(); });
  refresh_ = center.addObserver(RSAImportTokenService::kRefreshNotification,
                                [this](const platform::Notification&) { refreshRSAImport(); });
  notImported_ = center.addObserver(RSAImportTokenService::kNotImportedNotification,
                                    [this](const platform::Notification&) { rsaTokenNotImported(); });
}

RSATokenManagementViewController::~RSATokenManagementViewController() {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(willBeDeleted_);
  center.removeObserver(refresh_);
  center.removeObserver(notImported_);
  passcodeTimerHandler.dismissTimer();
  for (auto* alert : {pinAlert_.get(), deleteAlert_.get()}) {
    if (!alert) continue;
    // The delegate is cleared before the dismissal, so that an alert still on screen cannot call
    // back into an object being destroyed.
    alert->setDelegate(nullptr);
    if (alert->isVisible()) alert->dismissWithClickedButtonIndex(-1, false);
  }
  if (pinAlert_)
    if (auto* f = pinAlert_->textFieldAtIndex(0)) f->wipeText();
}

ui::TableView& RSATokenManagementViewController::tableView() {
  // Called for its effect: table_ is set only in loadView, so the view has to be loaded before the
  // reference is taken. Code that should not force loading tests isViewLoaded() first, as
  // refreshRSAImport does.
  view();
  return *table_;
}

void RSATokenManagementViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  setView(table_);
}

void RSATokenManagementViewController::viewDidLoad() {
  setTitle(text("SettingsTokenManagementLabelKey"));
  initGeneralSettings();
}

void RSATokenManagementViewController::initGeneralSettings() {
  if (!RSASoftTokenHelper::isRSASoftTokenInstalled()) return;
  std::string serial = tokenSerialNumberText;
  uint32_t expiration = 0;
  RSASoftTokenHelper::getRSATokenInfo(serial, expiration);
  tokenSerialNumberText = serial;
  tokenExpirationText = expirationText(expiration);
}

// Uses the default locale's medium date style; an ICU failure gives an empty text.
std::string RSATokenManagementViewController::expirationText(uint32_t secondsSince1970) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
  if (!format) return {};
  icu::UnicodeString shown;
  // ICU counts milliseconds in a double, so 86,400 seconds become 86,400,000, one day after the
  // start of 1970. Converting before multiplying keeps large values from overflowing 32 bits.
  format->format(UDate(secondsSince1970) * 1000.0, shown, status);
  if (U_FAILURE(status)) return {};
  std::string out;
  shown.toUTF8String(out);
  return out;
}

ui::Size RSATokenManagementViewController::contentSizeForViewInPopoverView() {
  if (!platform::DeviceEnvironment::current().isPad()) return {320, 400};
  tableView().layoutIfNeeded();
  return {320, tableView().contentSize().height};
}

void RSATokenManagementViewController::viewWillAppear(bool) {
  if (popoverController) popoverController->setPopoverContentSize({320, 400});
  // Back on screen with a passcode shown: the one shown has gone stale.
  if (passcodeShown() && passcodePin && !passcodeTimerHandler.isRunning() && isViewLoaded()) {
    // Refreshed at once because the timer's first tick comes a full period later.
    handleCodeTimer(passcodeTimerHandler);
    passcodeTimerHandler.launchCodeTimer(this);
  }
}

void RSATokenManagementViewController::viewDidAppear(bool) {
  if (!popoverController || !platform::DeviceEnvironment::current().isPad()) return;
  ui::TableView& t = tableView();
  t.layoutIfNeeded();
  double navBar = 44;
  double limit = platform::DeviceEnvironment::current().screenBounds().size.height;
  if (auto* w = t.window()) limit = w->bounds().size.height;
  // With a content height of 500 and a window 768 high, the popover gets 544 and the table 500;
  // with 900 the popover is capped at 768 and the table gets 724, the bar's 44 being taken off
  // again below.
  double height = std::min(t.contentSize().height + navBar, limit);
  popoverController->setPopoverContentSize({320, height});
  ui::Rect frame = t.frame();
  frame.size.height = height - navBar;
  ui::Animator::animate(0.25, [&] { t.setFrame(frame); });
}

void RSATokenManagementViewController::viewWillDisappear(bool) { passcodeTimerHandler.dismissTimer(); }

int RSATokenManagementViewController::numberOfRows(ui::TableView&, int section) {
  return section == kSectionDetails ? 2 : 1;
}

double RSATokenManagementViewController::heightForRow(ui::TableView& t, ui::IndexPath ip) {
  return ip.section == kSectionDelete ? kDeleteRowHeight : t.rowHeight();
}

double RSATokenManagementViewController::heightForFooter(ui::TableView& t, int section) {
  // Must test the same condition as viewForFooter, or space is kept for a missing footer or a
  // footer gets the default height. The text is empty after a failed fetch.
  if (section == kSectionPasscode && passcodeTimer && !passcodeTimer->empty()) return kFooterHeight;
  return ui::TableViewDelegate::heightForFooter(t, section);
}

std::shared_ptr<ui::View> RSATokenManagementViewController::viewForFooter(ui::TableView& t, int section) {
  if (section != kSectionPasscode || !passcodeTimer || passcodeTimer->empty()) return nullptr;
  footerFrame = {0, 0, t.bounds().size.width, kFooterHeight};
  auto footer = std::make_shared<ui::View>(footerFrame);
  auto label = std::make_shared<ui::Label>(ui::Rect{15, 0, footerFrame.size.width - 30, kFooterHeight});
  label->setText(*passcodeTimer);
  label->setFont(ui::Font::system(14));
  label->setTextColor(kFooterColor);
  label->setTextAlignment(ui::TextAlignment::Right);
  label->setNumberOfLines(0);
  footer->addSubview(label);
  return footer;
}

std::shared_ptr<ui::TableViewCell> RSATokenManagementViewController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto cell = std::make_shared<ui::TableViewCell>();
  if (ip.section == kSectionDetails) {
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    cell->textLabel().setText(text(ip.row == 0 ? "TokenManagementSerialNumber" : "TokenManagementExpirationDate"));
    auto value = std::make_shared<ui::Label>(ui::Rect{0, 0, 120, 30});
    value->setText(ip.row == 0 ? tokenSerialNumberText : tokenExpirationText);
    value->setTextAlignment(ui::TextAlignment::Right);
    value->setTextColor(kValueColor);
    value->setAdjustsFontSizeToFitWidth(true);
    value->setMinimumScaleFactor(0.5);
    cell->setAccessoryView(value);
    return cell;
  }
  if (ip.section == kSectionPasscode) {
    cell->textLabel().setText(passcodeLabelText);
    cell->textLabel().setTextAlignment(passcodeShown() ? ui::TextAlignment::Left : ui::TextAlignment::Center);
    if (passcodeShown()) {
      cell->setSelectionStyle(ui::CellSelectionStyle::None);
      // Cells are built anew at each reload, but this label is the member that handleCodeTimer
      // writes to, so its text carries over.
      cell->setAccessoryView(passcodeLabel);
    }
    return cell;
  }
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  button->setFrame({0, 0, t.bounds().size.width, kDeleteRowHeight});
  button->setTitle(text("TokenManagementDeleteToken"));
  button->setFont(ui::Font::boldSystem(18));
  button->setTitleColor(ui::Color::red());
  bool pad = platform::DeviceEnvironment::current().isPad();
  button->setBackgroundColor(pad ? ui::Color::rgb(255, 255, 255, 128) : ui::Color::white());
  button->addTarget([this](ui::Control&) { showDeleteConfirmation(); }, ui::kEventTouchUpInside);
  cell->contentView().addSubview(button);
  return cell;
}

std::optional<ui::IndexPath> RSATokenManagementViewController::willSelectRow(ui::TableView&, ui::IndexPath ip) {
  // While a passcode is shown the row cannot be chosen, so no second PIN prompt opens over a
  // running timer.
  if (ip.section == kSectionPasscode && !passcodeShown()) return ip;
  return std::nullopt;
}

void RSATokenManagementViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  t.deselectRow(ip, true);
  if (ip.section == kSectionPasscode) showPinPrompt();
}

void RSATokenManagementViewController::showPinPrompt() {
  pinAlert_ = std::make_shared<ui::AlertView>(text("GetPasscodeTitle"), text("EnterPinTitle") + "\n", this,
                                              text("CancelButtonText"), std::vector<std::string>{text("OkButtonText")});
  pinAlert_->setAlertViewStyle(ui::AlertViewStyle::SecureTextInput);
  if (auto* f = pinAlert_->textFieldAtIndex(0)) {
    f->setKeyboardType(ui::KeyboardType::NumberPad);
    f->setPlaceholder(text("PinPlaceholderKey"));
  }
  pinAlert_->setTag(kPinPromptTag);
  pinAlert_->show();
}

void RSATokenManagementViewController::showDeleteConfirmation() {
  // Here the affirmative text takes the cancel button's place, index 0, and clickedButtonAtIndex
  // deletes on 0. Swapping the two texts alone would make the refusing button delete the token.
  deleteAlert_ = std::make_shared<ui::AlertView>(text("ConfirmDeleteTokenTitle"), text("ConfirmDeleteToken"), this,
                                                 text("YesButtonText"), std::vector<std::string>{text("NoButtonText")});
  deleteAlert_->setTag(kDeleteConfirmationTag);
  deleteAlert_->show();
}

void RSATokenManagementViewController::clickedButtonAtIndex(ui::AlertView& a, int index) {
  if (a.tag() == kPinPromptTag) {
    // The confirming button is index 1 in this prompt; another index leaves the stored PIN and the
    // screen as they are.
    if (index != 1) return;
    if (auto* f = a.textFieldAtIndex(0)) {
      passcodePin = base::SecretString(f->text());
      f->wipeText();
    }
    getOTP();
    return;
  }
  if (a.tag() == kDeleteConfirmationTag && index == 0) {
    // Stopped first, so that no tick asks for a passcode once the token is gone, which would bring
    // up an error alert.
    passcodeTimerHandler.dismissTimer();
    RSASoftTokenHelper::deleteRSAToken();
    popScreen();
  }
}

void RSATokenManagementViewController::didDismissWithButtonIndex(ui::AlertView& a, int) {
  // Compared by address, so the late dismissal of an alert that has since been replaced does not
  // release its successor.
  if (&a == pinAlert_.get()) releaseLater(pinAlert_);
  if (&a == deleteAlert_.get()) releaseLater(deleteAlert_);
}

void RSATokenManagementViewController::getOTP() {
  base::SecretString passcode{std::string(RSASoftTokenHelper::kPasscodePlaceholder)};
  uint32_t secs = 0;
  // The first fetch happens here and not on a tick. If it fails, the helper has shown the alert
  // and nothing below runs, so the row keeps its offer and no timer starts. Without a stored PIN
  // an empty one is sent.
  if (!RSASoftTokenHelper::getRSAPasscode(passcodePin.value_or(base::SecretString()), passcode, secs)) return;
  passcodeLabelText = text("PasscodePromptPassCodeKey");
  passcodeLabel = std::make_shared<ui::Label>(ui::Rect{0, 0, 160, 30});
  passcodeLabel->setTextAlignment(ui::TextAlignment::Right);
  passcodeLabel->setFont(ui::Font::boldSystem(20));
  passcodeLabel->setText(RSAPasscodeTimer::formatPasscode(passcode.reveal()));
  passcodeTimer = RSAPasscodeTimer::secondsRemainingText(secs);
  passcodeTimerHandler.launchCodeTimer(this);
  tableView().reloadData();
}

// The timer object fetches first, and its two texts are then copied. On failure these are the
// placeholder and an empty text, so the label shows dashes and the reload drops the footer.
void RSATokenManagementViewController::handleCodeTimer(RSAPasscodeTimer& timer) {
  timer.handleCodeTimer(passcodePin.value_or(base::SecretString()));
  if (passcodeLabel) passcodeLabel->setText(timer.rsaPasscode);
  passcodeTimer = timer.rsaPasscodeSecsRemaining;
  tableView().reloadData();
}

void RSATokenManagementViewController::rsaTokenWillBeDeleted() { passcodeTimerHandler.dismissTimer(); }

// Reads the token details again and forgets the PIN and passcode, so the row offers a passcode
// again and a new PIN is asked for. The timer is not touched here; rsaTokenWillBeDeleted stops it.
void RSATokenManagementViewController::refreshRSAImport() {
  initGeneralSettings();
  passcodePin.reset();
  passcodeTimer.reset();
  passcodeLabelText = text("TokenManagementGetPasscode");
  passcodeLabel.reset();
  if (isViewLoaded()) tableView().reloadData();
}

void RSATokenManagementViewController::rsaTokenNotImported() {
  passcodeTimerHandler.dismissTimer();
  popScreen();
}

void RSATokenManagementViewController::popScreen() {
  // Popping unconditionally would remove whichever screen lies on top, so this acts only when it
  // is this one; outside a navigation controller nothing happens.
  if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewController(true);
}
