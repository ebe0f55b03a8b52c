// The new-PIN dialog: both rows filled and equal, or it stays open.
#include <gtest/gtest.h>

#include "auth/dialogs/new_pin_view_controller.h"
#include "dialog_fixture.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "support/golden.h"

using namespace platform::ui;
using Fields = RequestViewController::Fields;

namespace {

std::string str(const std::string& key) { return platform::localizedString(key); }

Fields pinRows() {
  Fields rows;
  for (const char* name : {NewPinViewController::kNewPinField, NewPinViewController::kVerifyPinField}) {
    auto f = RequestField::fieldDefault();
    f->name = name;
    f->placeHolder = std::string(name) == "NewPIN" ? "New PIN" : "Confirm PIN";
    f->secureEntry = true;
    rows.push_back(f);
  }
  return rows;
}

class NewPin : public DialogTest {
 protected:
  std::shared_ptr<NewPinViewController> request() {
    auto vc = NewPinViewController::requestNewPinWithTitle("New PIN", "Choose a new PIN for your token", pinRows(),
                                                           "Cancel", "OK");
    settle();
    return vc;
  }
  TextField* field(int i) { return driver.findByTagAs<TextField>(RequestViewController::kFieldTagBase + i); }
  // Types both PINs and presses OK; answers the alert's message, or "" when none came.
  std::string enter(NewPinViewController& vc, const std::string& pin, const std::string& again) {
    if (!pin.empty()) {
      EXPECT_TRUE(driver.type(field(0), pin));
    }
    if (!again.empty()) {
      EXPECT_TRUE(driver.type(field(1), again));
    }
    EXPECT_TRUE(driver.tapItem(*vc.okButton()));
    AlertView* alert = driver.visibleAlert();
    if (!alert) return "";
    EXPECT_EQ(alert->title(), str("ProfilenameErrorTitleKey"));
    std::string message = alert->message();
    // The alert keeps a line under the message for fields it may carry.
    while (!message.empty() && message.back() == '\n') message.pop_back();
    EXPECT_TRUE(driver.chooseAlertButton(str("RequiredFieldErrorButtonTitleKey")));
    return message;
  }
};

TEST_F(NewPin, RefusesAnEmptyRowBeforeComparing) {
  auto vc = request();
  EXPECT_EQ(window.firstResponder(), field(0));
  EXPECT_EQ(enter(*vc, "4711", ""), str("RequiredFieldAlertMessageKey"));
  EXPECT_EQ(vc->completion(), RequestViewController::kOpen);
  EXPECT_EQ(field(0)->text(), "4711");
  EXPECT_TRUE(vc->isAppeared());
}

TEST_F(NewPin, ATrailingBlankIsAMismatchAndTheTextsStay) {
  auto vc = request();
  EXPECT_EQ(enter(*vc, "4711", "4711 "), str("NextTokenPINsNotMatch"));
  EXPECT_EQ(vc->completion(), RequestViewController::kOpen);
  EXPECT_FALSE(vc->matchPin());
  EXPECT_EQ(vc->getTextFieldValue("VerPIN"), "4711 ");
  EXPECT_EQ(vc->getTextFieldValue("Nobody"), std::nullopt);
  // Corrected, it is accepted.
  EXPECT_TRUE(driver.deleteBackward());
  EXPECT_EQ(enter(*vc, "", ""), "");
  EXPECT_EQ(vc->completion(), RequestViewController::kAccepted);
}

TEST_F(NewPin, EqualPinsOfAnyCharactersAreAccepted) {
  for (std::string pin : {std::string("0"), std::string("pass phrase with blanks"), std::string("\xc3\xa4\xe2\x98\x83%d"),
                          std::string(200, '9')}) {
    SCOPED_TRACE(pin);
    auto vc = request();
    platform::MainLoop::main().post([&] {
      EXPECT_EQ(enter(*vc, pin, pin), "");
      settle();
    });
    EXPECT_EQ(vc->display(), RequestViewController::kAccepted);
    EXPECT_FALSE(vc->didCancel());
    EXPECT_EQ(vc->fieldValueForName("NewPIN"), pin);
    EXPECT_EQ(vc->fieldValueForName("VerPIN"), pin);
    EXPECT_EQ(window.topViewController(), root.get());
  }
  // Cancel stays what the base makes of it.
  auto vc = request();
  EXPECT_TRUE(driver.tapItem(*vc->cancelBarButton()));
  EXPECT_TRUE(vc->didCancel());
}

TEST_F(NewPin, Snapshot) {
  auto vc = request();
  driver.type(field(0), "4711");
  driver.type(field(1), "47");
  settle();
  testsupport::expectSnapshotMatchesGolden(window, "tests/auth/golden/new_pin_dialog.png");
  driver.tapItem(*vc->cancelBarButton());
}

}  // namespace
