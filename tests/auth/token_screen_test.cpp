// The token management screen: details, the live passcode for a PIN with
// its seconds left on the manual clock, deletion, and how imports reach it.
#include <gtest/gtest.h>

#include "auth/softtoken/rsa_import_token_service.h"
#include "auth/softtoken/rsa_passcode_timer.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/softtoken/rsa_token_management_view_controller.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "soft_token_support.h"
#include "support/golden.h"

using namespace platform::ui;
using Screen = RSATokenManagementViewController;

namespace {

std::string str(const std::string& key) { return platform::localizedString(key); }
base::SecretString secret(const std::string& s) { return base::SecretString(s); }
std::string secondsLeft(int n) { return fillPlaceholder(str("RSASecsRemaining"), std::to_string(n)); }

}  // namespace

class TokenScreen : public SoftTokenTest {
 protected:
  void install(const std::string& serial, const std::string& death = "2031/06/15") {
    file = issue(serial, {.serial = serial, .death = death});
    ASSERT_EQ(RSASoftTokenHelper::importRSATokenFile(secret(read(file)), std::nullopt), kSecurIDSuccess);
  }
  std::shared_ptr<Screen> open() {
    auto vc = Screen::initWithNibName();
    root->pushViewController(vc, true);
    settle();
    return vc;
  }
  void at(int64_t when) { setWallSeconds(when); }
  // Taps the passcode row; answers whether the PIN prompt came.
  bool askPasscode(Screen& vc) {
    driver.tapRow(vc.tableView(), {Screen::kSectionPasscode, 0});
    return driver.visibleAlert() && driver.visibleAlert()->tag() == Screen::kPinPromptTag;
  }
  void enterPin(Screen& vc, const std::string& pin) {
    ASSERT_TRUE(askPasscode(vc));
    AlertView* prompt = driver.visibleAlert();
    EXPECT_EQ(prompt->title(), str("GetPasscodeTitle"));
    EXPECT_EQ(prompt->message(), str("EnterPinTitle") + "\n");
    TextField* field = prompt->textFieldAtIndex(0);
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->secureTextEntry());
    EXPECT_EQ(field->traits().keyboardType, KeyboardType::NumberPad);
    EXPECT_EQ(field->placeholder(), str("PinPlaceholderKey"));
    ASSERT_TRUE(driver.type(field, pin));
    ASSERT_TRUE(driver.chooseAlertButton(str("OkButtonText")));
  }
  std::string caption(Screen& vc) {
    auto* cell = vc.tableView().cellForRow({Screen::kSectionPasscode, 0});
    return cell ? cell->textLabel().text() : "";
  }
  std::string footer(Screen& vc) {
    View* f = vc.tableView().footerViewForSection(Screen::kSectionPasscode);
    if (!f || f->subviews().empty()) return "";
    auto* label = dynamic_cast<Label*>(f->subviews().front().get());
    return label ? label->text() : "";
  }
  std::string shownPasscode(Screen& vc) { return vc.passcodeLabel ? vc.passcodeLabel->text() : ""; }

  std::string file;
};

TEST_F(TokenScreen, PinShowsThePasscodeAndTheSecondsTickOnTheClock) {
  install("110000000001");
  at(kNow + 20);
  auto vc = open();
  EXPECT_EQ(vc->title(), str("SettingsTokenManagementLabelKey"));
  EXPECT_TRUE(shows("110000000001"));
  EXPECT_NE(vc->tokenExpirationText.find("2031"), std::string::npos) << vc->tokenExpirationText;
  EXPECT_TRUE(shows(vc->tokenExpirationText));
  EXPECT_EQ(caption(*vc), str("TokenManagementGetPasscode"));
  EXPECT_EQ(footer(*vc), "");

  enterPin(*vc, "1234");
  std::string code = tokencode(file, kNow + 20, "1234");
  ASSERT_EQ(code.size(), 8u);
  EXPECT_EQ(shownPasscode(*vc), code.substr(0, 4) + " " + code.substr(4));
  EXPECT_TRUE(shows(shownPasscode(*vc)));
  EXPECT_EQ(caption(*vc), str("PasscodePromptPassCodeKey"));
  EXPECT_EQ(footer(*vc), secondsLeft(40));
  EXPECT_TRUE(shows(secondsLeft(40)));

  driver.advance(1000);
  EXPECT_EQ(footer(*vc), secondsLeft(39));
  EXPECT_EQ(shownPasscode(*vc), code.substr(0, 4) + " " + code.substr(4));
  // Into the next minute: the next passcode, a full minute left.
  driver.advance(39'000);
  std::string next = tokencode(file, kNow + 60, "1234");
  EXPECT_EQ(shownPasscode(*vc), next.substr(0, 4) + " " + next.substr(4));
  EXPECT_EQ(footer(*vc), secondsLeft(60));
  // The row no longer asks for a PIN.
  EXPECT_FALSE(askPasscode(*vc));
  EXPECT_FALSE(driver.visibleAlert());
}

TEST_F(TokenScreen, WithoutATokenTheDetailsAreEmptyAndAskingShowsNotFound) {
  auto vc = open();
  EXPECT_EQ(vc->tokenSerialNumberText, "");
  EXPECT_EQ(vc->tokenExpirationText, "");
  enterPin(*vc, "1234");
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), str("RSAPasscodeKey"));
  EXPECT_EQ(alertMessage(), str("RSATokenNotFoundError"));
  driver.chooseAlertButton(0);
  EXPECT_EQ(caption(*vc), str("TokenManagementGetPasscode"));
  EXPECT_FALSE(vc->passcodeLabel);
  EXPECT_FALSE(vc->passcodeTimerHandler.isRunning());
  EXPECT_EQ(footer(*vc), "");
  // Every tap asks again.
  EXPECT_TRUE(askPasscode(*vc));
  driver.chooseAlertButton(str("CancelButtonText"));
  EXPECT_FALSE(driver.visibleAlert());
}

TEST_F(TokenScreen, AnImportResetsThePasscodeRowAndTheDetails) {
  install("120000000001");
  auto vc = open();
  enterPin(*vc, "1234");
  ASSERT_TRUE(vc->passcodeTimerHandler.isRunning());

  std::string other = issue("other", {.serial = "120000000002", .death = "2032/03/01"});
  RSAImportTokenService::initWithTokenLink(secret(read(other)), RSAImportTokenService::kFormatTokenFile)
      ->startImport();
  ASSERT_EQ(driver.visibleAlert()->tag(), RSAImportTokenService::kTagSuccess);
  driver.chooseAlertButton(0);
  EXPECT_FALSE(vc->passcodeTimerHandler.isRunning());
  EXPECT_EQ(caption(*vc), str("TokenManagementGetPasscode"));
  EXPECT_FALSE(vc->passcodeLabel);
  EXPECT_FALSE(vc->passcodePin);
  EXPECT_EQ(footer(*vc), "");
  EXPECT_TRUE(shows("120000000002"));
  EXPECT_NE(vc->tokenExpirationText.find("2032"), std::string::npos);
  driver.advance(3000);
  EXPECT_FALSE(driver.visibleAlert());
  EXPECT_TRUE(askPasscode(*vc));
}

TEST_F(TokenScreen, DeletingAsksThenPopsAfterTheResultAlerts) {
  install("130000000001");
  auto vc = open();
  auto* button = dynamic_cast<Button*>(driver.findByLabel(str("TokenManagementDeleteToken")));
  ASSERT_TRUE(button);
  ASSERT_TRUE(driver.tap(button));
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->tag(), Screen::kDeleteConfirmationTag);
  EXPECT_EQ(alertMessage(), str("ConfirmDeleteToken"));
  driver.chooseAlertButton(str("NoButtonText"));
  settle();
  EXPECT_EQ(root->topViewController(), vc.get());
  EXPECT_TRUE(RSASoftTokenHelper::isRSASoftTokenInstalled());

  ASSERT_TRUE(driver.tap(button));
  driver.chooseAlertButton(str("YesButtonText"));
  settle();
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), str("ConfirmDeleteTokenTitle"));
  EXPECT_EQ(alertMessage(), fillPlaceholder(str("RSATokenDeletionSuccess"), "130000000001"));
  EXPECT_NE(root->topViewController(), vc.get());
  EXPECT_FALSE(RSASoftTokenHelper::isRSASoftTokenInstalled());
  EXPECT_EQ(counterValues, std::vector<int32_t>{0});
  driver.chooseAlertButton(0);
  EXPECT_FALSE(driver.visibleAlert());
}

TEST_F(TokenScreen, AnImportThatNeedsAPasswordClosesTheScreen) {
  install("140000000001");
  auto vc = open();
  enterPin(*vc, "1234");
  std::string locked = issue("locked", {.serial = "140000000002", .password = "pw"});
  RSAImportTokenService::initWithTokenLink(secret(read(locked)), RSAImportTokenService::kFormatTokenFile)
      ->startImport();
  settle();
  EXPECT_FALSE(vc->passcodeTimerHandler.isRunning());
  EXPECT_NE(root->topViewController(), vc.get());
  EXPECT_EQ(driver.visibleAlert()->tag(), RSAImportTokenService::kTagPasswordPrompt);
  driver.chooseAlertButton(str("CancelButtonText"));
  driver.chooseAlertButton(str("YesButtonText"));
}

TEST_F(TokenScreen, LeavingStopsTheTimerAndComingBackShowsACurrentPasscode) {
  install("150000000001");
  auto vc = open();
  enterPin(*vc, "1234");
  root->pushViewController(std::make_shared<ViewController>(), true);
  settle();
  EXPECT_FALSE(vc->passcodeTimerHandler.isRunning());
  driver.advance(120'000);
  root->popViewController(true);
  settle();
  // Not the passcode of two minutes ago: the one of now, kept fresh again.
  std::string code = tokencode(file, kNow + 120, "1234");
  EXPECT_EQ(shownPasscode(*vc), code.substr(0, 4) + " " + code.substr(4));
  EXPECT_EQ(caption(*vc), str("PasscodePromptPassCodeKey"));
  EXPECT_TRUE(vc->passcodeTimerHandler.isRunning());
}

TEST_F(TokenScreen, PopoverSizes) {
  install("160000000001");
  auto vc = Screen::initWithNibName();
  auto nav = std::make_shared<NavigationController>(vc);
  PopoverController popover(nav);
  vc->popoverController = &popover;
  EXPECT_EQ(vc->contentSizeForViewInPopoverView().width, 320);
  popover.presentFromRect({500, 10, 10, 10}, &root->view(), kArrowUp, false);
  settle();
  double fitted = vc->tableView().contentSize().height + 44;
  EXPECT_EQ(popover.popoverContentSize().width, 320);
  EXPECT_EQ(popover.popoverContentSize().height, fitted);
  EXPECT_EQ(vc->contentSizeForViewInPopoverView().height, vc->tableView().contentSize().height);
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  EXPECT_EQ(vc->contentSizeForViewInPopoverView().height, 400);
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
  popover.dismiss(false);
}

TEST(TokenScreenFormat, PasscodesShowInGroups) {
  EXPECT_EQ(RSAPasscodeTimer::formatPasscode("12345678"), "1234 5678");
  EXPECT_EQ(RSAPasscodeTimer::formatPasscode("123456"), "1234 56");
  EXPECT_EQ(RSAPasscodeTimer::formatPasscode("1234"), "1234");
  EXPECT_EQ(RSAPasscodeTimer::formatPasscode("123"), "123");
}

TEST_F(TokenScreen, SnapshotWithAPasscode) {
  install("170000000001");
  at(kNow + 23);
  auto vc = open();
  enterPin(*vc, "1234");
  settle();
  ASSERT_FALSE(driver.visibleAlert());
  // The passcode differs per issued token and the date per locale: fixed
  // texts for the picture.
  vc->passcodeLabel->setText("1234 5678");
  vc->tokenExpirationText = "Jun 15, 2031";
  vc->tableView().reloadData();
  testsupport::expectSnapshotMatchesGolden(window, "tests/auth/golden/token_screen_passcode.png");
}
