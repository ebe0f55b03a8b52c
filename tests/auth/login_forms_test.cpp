// The login-form renderer driven as a person would: forms from the parser,
// shown on the window, answered by typing, keys and taps, heard by a
// recording owner.
#include <gtest/gtest.h>

#include "auth/dialogs/dialog_host.h"
#include "auth/forms/input_ds_processor.h"
#include "auth/forms/view_metrics.h"
#include "base/format_text.h"
#include "platform/device_environment.h"
#include "platform/ui/font.h"
#include "login_form_support.h"
#include "platform/localized_strings.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/golden.h"

using namespace platform::ui;
using namespace loginform;

namespace {

std::string str(const std::string& key) { return platform::localizedString(key); }

// Turns an element into short text so that a whole list compares as one string. A label prints its
// type number and text, with a star when highlighted, as in label1:User*. A combined field calls
// this function for both halves, giving [label1:User*+text:user]. A type not handled here prints a
// question mark, which then shows up in the failed comparison.
std::string describe(const KQAuthUIElement& e) {
  if (auto* l = dynamic_cast<const KQAuthUILabelElement*>(&e))
    return "label" + std::to_string(l->labelType) + ":" + l->labelText + (l->isHighLighted() ? "*" : "");
  if (auto* t = dynamic_cast<const KQAuthUITextFieldElement*>(&e)) return "text:" + t->credentialID;
  if (auto* c = dynamic_cast<const KQAuthUIComboBoxElement*>(&e)) return "combo:" + c->credentialID;
  if (auto* b = dynamic_cast<const KQAuthUIButtonElement*>(&e)) return "button:" + b->labelString;
  if (auto* c = dynamic_cast<const KQAuthUICombinedFieldElement*>(&e))
    return "[" + describe(*c->labelFieldElement) + "+" + describe(*c->inputFieldElement) + "]";
  return "?";
}

// An empty list gives an empty string, which is what the cases expecting no elements compare with.
std::string describe(const KQElementList& list) {
  std::string s;
  for (const auto& e : list) s += (s.empty() ? "" : ", ") + describe(*e);
  return s;
}

const std::string kPlain = "plain", kNone = "none";

// Pins down how a form is split. Fields and most labels are expected in the custom group, which
// makes up the page, while buttons, errors and confirmations go to the other group. Order matters:
// a plain label followed by a button is an alert and joins the button's group, but with the button
// first the same label moves to the page.
TEST(KQAuthUIProcessor, ElementsAndAlertTable) {
  struct Case {
    const char* what;
    std::string requirements;
    bool alert;
    std::string custom, nonCustom;
  } cases[] = {
      {"plain label then a button is an alert",
       req("msg", "none", label("Your password expires soon.", kPlain)) + req("ok", "none", buttonInput("OK")), true,
       "", "label1:Your password expires soon., button:OK"},
      {"the button first is not: the label goes to the page",
       req("ok", "none", buttonInput("OK")) + req("msg", "none", label("Notice", kPlain)), false, "label1:Notice",
       "button:OK"},
      {"two plain labels are not an alert",
       req("a", "none", label("One", kPlain)) + req("b", "none", label("Two", kPlain)) +
           req("ok", "none", buttonInput("OK")),
       false, "label1:One, label1:Two", "button:OK"},
      {"an error label with a text field: a page, the error for the inline alert",
       req("err", "none", label("Wrong password", "error")) + req("password", "password", textInput("Password")),
       false, "text:password", "label5:Wrong password"},
      {"a plain label over a radio list yields nothing",
       req("dom", "none", label("Domain", kPlain) + radioInput({{"A", "a"}})), false, "", ""},
      {"a warning label is never shown, alone or with a field",
       req("w", "none", label("Careful", "warning")) + req("u", "username", label("Careful", "warning") +
                                                                        textInput("User")),
       false, "", ""},
      {"a heading ignores its input; information stays on the page, confirmation goes to the bar",
       req("h", "none", label("Welcome", "heading") + textInput("x")) + req("i", "none", label("Info", "information")) +
           req("c", "none", label("Done", "confirmation")),
       false, "label2:Welcome, label3:Info", "label6:Done"},
      {"a plain label with a field is one combined element; with a button the label is dropped",
       req("username", "username", label("User name", kPlain) + textInput("User")) +
           req("dom", "domain", label("Domain", kPlain) + comboInput({{"Corp", "corp"}})) +
           req("go", "none", label("ignored", kPlain) + buttonInput("Log On")),
       false, "[label1:User name+text:username], [label1:Domain+combo:dom]", "button:Log On"},
      {"check boxes alone give no element and no alert", req("cb", "none", checkBoxInput()), false, "", ""},
      {"highlighting matches identifiers exactly",
       req("msg", "none", label("Fix these", "information", {"user", "Pass"})) +
           req("user", "username", label("User", kPlain) + textInput("u")) +
           req("pass", "password", label("Pass", kPlain) + textInput("p", "", true)),
       false, "label3:Fix these, [label1:User*+text:user], [label1:Pass+text:pass]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The parsed object is dereferenced below, so a form that fails to parse must stop the test
    // here.
    auto r = parse(c.requirements);
    ASSERT_TRUE(r);
    std::shared_ptr<const KQAuthUIError> error;
    auto groups = KQAuthUIInputDSProcessor::generateViewElementsFromInputDS(r->authenticationRequirements(), &error);
    // The alert question is put to the requirements themselves, not to the groups built above, so
    // the two answers are checked independently.
    EXPECT_EQ(KQAuthUIInputDSProcessor::isAnAlertView(r->authenticationRequirements()), c.alert);
    EXPECT_EQ(describe(groups.custom->customViewElements), c.custom);
    EXPECT_EQ(describe(groups.nonCustom->nonCustomViewElements), c.nonCustom);
    // Elements dropped on purpose, such as a warning label or a plain label over a radio list, are
    // expected to leave no error behind.
    EXPECT_FALSE(error);
  }
}

// A bad element costs the form just that element: the sound field beside it is still expected in
// the custom group, and the error is reported separately through the out parameter. An empty Text
// element in a plain label counts as an error, while a heading with no Text element does not.
TEST(KQAuthUIProcessor, ElementErrorsKeepTheLastAndTheRest) {
  struct Case {
    const char* what;
    std::string requirements;
    int32_t code;
    std::string text, custom;
  } cases[] = {
      {"a plain label without text: binary data; its field stays",
       req("u", "username", "<Label><Text></Text><Type>plain</Type></Label>" + textInput("User")), 2,
       "Label with binary data are not supported", "text:u"},
      {"a combo box without entries",
       req("u", "username", textInput("User")) + req("d", "domain", comboInput({})), 1,
       "Invalid or incomplete Combobox field", "text:u"},
      {"a heading without text gives nothing and no error; its field stays",
       req("u", "username", "<Label><Type>heading</Type></Label>" + textInput("User")), 0, "", "text:u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse(c.requirements);
    std::shared_ptr<const KQAuthUIError> error;
    auto groups = KQAuthUIInputDSProcessor::generateViewElementsFromInputDS(r->authenticationRequirements(), &error);
    EXPECT_EQ(describe(groups.custom->customViewElements), c.custom);
    // Zero in the table stands for no error object, so the heading case passes when the pointer
    // stays null.
    EXPECT_EQ(error ? error->errorCode() : 0, c.code);
    EXPECT_EQ(error ? error->errorLog() : "", c.text);
  }
  // Identifiers are gathered label by label in form order and repeats are kept: {"u", "p"}
  // followed by {"u"} gives u, p, u. A caller that needs distinct names has to remove the
  // duplicates itself.
  auto highlights = KQAuthUIInputDSProcessor::getHighLightFieldListFromRequirements(
      parse(req("a", "none", label("x", kPlain, {"u", "p"})) + req("b", "none", label("y", "error", {"u"})))
          ->authenticationRequirements());
  EXPECT_EQ(highlights, (std::vector<std::string>{"u", "p", "u"}));
}

class KQAuthUIEngine : public LoginFormTest {};

// Covers two refusals that happen before anything is presented. In both, display returns false,
// the reason is read from lastKQAuthUIError(), and the root screen stays on top.
TEST_F(KQAuthUIEngine, RefusesWithoutADelegateOrWithAnElementError) {
  // Built without an owner, unlike the fixture's engine, so it has nobody to send answers to.
  KQAuthUIRenderingEngineController orphan;
  EXPECT_FALSE(orphan.displayAuthenticationUIForRequirements(parse(req("u", "username", textInput("User")))));
  ASSERT_TRUE(orphan.lastKQAuthUIError());
  EXPECT_EQ(orphan.lastKQAuthUIError()->errorCode(), 3);
  EXPECT_EQ(orphan.lastKQAuthUIError()->errorLog(), "UI Rendering Engine delegate is not set.");
  // Settling first gives a wrongly started presentation the time to appear before the window is
  // checked.
  settle();
  EXPECT_EQ(window.topViewController(), root.get());

  // The processor would keep the sound parts of such a form, but the engine is expected to refuse
  // the whole form once an element reports an error.
  EXPECT_FALSE(show(req("d", "domain", label("Domain", kPlain) + comboInput({}))));
  EXPECT_EQ(engine->lastKQAuthUIError()->errorCode(), 1);
  EXPECT_EQ(window.topViewController(), root.get());
  // The refusal is told by the return value and the stored error. The delegate's error callback is
  // not expected to fire for it.
  EXPECT_TRUE(owner.errors.empty());
}

// The form has to go over the screen already presented, not over the root that the host names. The
// test then runs the same cancel twice, with and without a host callback that claims the editor,
// to show who takes the sheet down in each case.
TEST_F(KQAuthUIEngine, PresentsOverTheLastScreenAndLeavesTheEditorItsOwnDismissal) {
  auto editor = std::make_shared<ViewController>();
  auto editorNav = std::make_shared<NavigationController>(editor);
  editorNav->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
  root->presentViewController(editorNav, false);
  // The third callback compares with the editor, the controller inside the navigation, although it
  // is editorNav that presents the sheet. It is what makes the engine leave the dismissal to the
  // editor.
  setDialogHost({[&]() -> ViewController* { return root.get(); }, {},
                 [&](const ViewController* vc) { return vc == editor.get(); }});
  const std::string form = req("u", "username", textInput("User")) + req("go", "none", buttonInput("Go"));
  ASSERT_TRUE(show(form, "Cancel"));
  EXPECT_EQ(engine->parentViewController(), editorNav.get());
  EXPECT_EQ(engine->uirController().modalNavController()->presentingViewController(), editorNav.get());
  EXPECT_TRUE(driver.tapItem(*barButton(false)));
  settle();
  // The owner hears of the cancel at once, even though the sheet is still up.
  EXPECT_EQ(owner.dismissed, std::vector<int32_t>{1});
  // The editor takes the sheet down itself.
  ASSERT_NE(editorNav->presentedViewController(), nullptr);
  // Dismissing from the presenting controller takes down the sheet above it and leaves editorNav
  // in place, so the second half starts from the same stack.
  editorNav->dismissViewController(false);

  // Any other screen has the sheet taken down for it.
  setDialogHost({[&]() -> ViewController* { return root.get(); }, {}, {}});
  ASSERT_TRUE(show(form, "Cancel"));
  EXPECT_TRUE(driver.tapItem(*barButton(false)));
  settle();
  EXPECT_EQ(editorNav->presentedViewController(), nullptr);
  // Just the form has gone; the editor's own sheet must survive its removal.
  EXPECT_EQ(window.topViewController(), editorNav.get());
  // The host's callback reads this fixture's root, so it must not stay installed once the test
  // object is gone.
  setDialogHost({});
}

class KQAuthUIPage : public LoginFormTest {};

// Uses kPlain, so it has to stay below that definition: objects at namespace scope in one file are
// initialised in the order they are written.
const std::string kLogonForm = req("username", "username", label("User name", kPlain) + textInput("User")) +
                               req("password", "password", label("Password", kPlain) + textInput("Password", "", true)) +
                               req("loginBtn", "none", buttonInput("Log On"));

// Follows a form through its whole life: presented as a sheet, filled in by keyboard, submitted by
// Return, frozen while connecting, and finally dismissed by the owner.
TEST_F(KQAuthUIPage, ShowsAsAFormSheetAndPostsWhatWasTyped) {
  ASSERT_TRUE(show(kLogonForm));
  auto* nav = engine->uirController().modalNavController();
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->modalPresentationStyle(), ModalPresentationStyle::FormSheet);
  EXPECT_EQ(nav->presentingViewController(), root.get());
  EXPECT_EQ(nav->topViewController(), page());
  EXPECT_EQ(page()->title(), str("StoreEnterCredentialsTitleKey"));
  EXPECT_EQ(barButtonTitle(true), "Log On");
  // The form gives neither a second button nor a cancel text, so the left side falls back to the
  // localized cancel title.
  EXPECT_EQ(barButtonTitle(false), str("CANCEL_BUTTON_TITLE"));
  // The first field has the keyboard; typing then Return moves on, Return
  // on the last field submits.
  EXPECT_EQ(window.firstResponder(), &field(0));
  EXPECT_TRUE(driver.type(&field(0), "alice"));
  EXPECT_EQ(field(0).traits().returnKeyType, ReturnKeyType::Next);
  driver.pressReturn();
  EXPECT_EQ(window.firstResponder(), &field(1));
  EXPECT_EQ(field(1).traits().returnKeyType, ReturnKeyType::Go);
  // The first Return must do no more than move the focus.
  EXPECT_TRUE(owner.submitted.empty());
  EXPECT_TRUE(driver.type(&field(1), "s3cret"));
  driver.pressReturn();
  ASSERT_EQ(owner.submitted.size(), 1u);
  // The button that sends the form is posted as an answer too, under its own identifier with its
  // title as the value. The numbers are the credential types the parser gave: 1 for username, 2
  // for password and 0 for none.
  EXPECT_EQ(owner.submitted[0], (Answers{{"username", {"alice", 1}}, {"password", {"s3cret", 2}},
                                         {"loginBtn", {"Log On", 0}}}));
  // Sent: the connecting view, and nothing more can be typed or pressed.
  EXPECT_EQ(page()->title(), str("CONNECTING_LABEL"));
  EXPECT_EQ(barButton(true), nullptr);
  ASSERT_TRUE(page()->connectingIndicator());
  EXPECT_TRUE(page()->connectingIndicator()->isAnimating());
  EXPECT_FALSE(field(0).enabled());
  EXPECT_FALSE(barButton(false)->enabled());
  // The owner dismisses the form.
  engine->dismissAuthenticationUI();
  settle();
  EXPECT_EQ(window.topViewController(), root.get());
  // A dismissal asked for by the owner is not reported back to it. The recorder gets an entry when
  // the person cancels or the time runs out.
  EXPECT_TRUE(owner.dismissed.empty());
}

// The first button goes to the right and, when there are several, the last goes to the left, ahead
// of the cancel text. With Next, Skip and Back plus the cancel text Stop, the bar shows Next and
// Back, and Stop appears nowhere.
TEST_F(KQAuthUIPage, BarButtonsFromTheFormsButtons) {
  const std::string fields = req("username", "username", textInput("User"));
  struct Case {
    const char* what;
    std::string buttons, cancel;
    std::string right, left;
  } cases[] = {
      {"two buttons: first right, second left", req("a", "none", buttonInput("Next")) +
                                                     req("b", "none", buttonInput("Back")),
       "", "Next", "Back"},
      {"three: the third is on the left, the second not shown",
       req("a", "none", buttonInput("Next")) + req("b", "none", buttonInput("Skip")) +
           req("c", "none", buttonInput("Back")),
       "Stop", "Next", "Back"},
      {"one button and a cancel text", req("a", "none", buttonInput("Next")), "Stop", "Next", "Stop"},
      {"no button: nothing on the right", "", "", "<none>", str("CANCEL_BUTTON_TITLE")},
  };
  // The forms follow each other on one engine without a dismissal between them, so each show()
  // also has to replace the bar buttons of the form before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(show(fields + c.buttons, c.cancel));
    EXPECT_EQ(barButtonTitle(true), c.right);
    EXPECT_EQ(barButtonTitle(false), c.left);
  }
  // Pressing the left-hand button of a form posts it with the answers.
  ASSERT_TRUE(show(fields + req("a", "none", buttonInput("Next")) + req("b", "none", buttonInput("Back"))));
  driver.type(&field(0), "bob");
  EXPECT_TRUE(driver.tapItem(*barButton(false)));
  ASSERT_EQ(owner.submitted.size(), 1u);
  // Of the two buttons just the pressed one is posted: b is present and a is absent.
  EXPECT_EQ(owner.submitted[0], (Answers{{"username", {"bob", 1}}, {"b", {"Back", 0}}}));
}

// A left-hand button that comes from the cancel text ends the form instead of posting it, unlike
// one that comes from a requirement.
TEST_F(KQAuthUIPage, TheCancelTextOnTheLeftSendsNoAnswers) {
  ASSERT_TRUE(show(kLogonForm, "Not now"));
  EXPECT_EQ(barButtonTitle(false), "Not now");
  driver.type(&field(0), "alice");
  // Through the navigation bar, where a person taps.
  driver.tapAt(barButton(false)->frameInWindow().center());
  settle();
  // The typed name must be dropped, not sent along with the cancel.
  EXPECT_TRUE(owner.submitted.empty());
  EXPECT_EQ(owner.dismissed, std::vector<int32_t>{1});
  EXPECT_EQ(window.topViewController(), root.get());
  // The engine also has to let go of the screen it presented over, so that a later form looks for
  // its parent afresh.
  EXPECT_EQ(engine->parentViewController(), nullptr);
}

TEST_F(KQAuthUIPage, TabAndShiftTabWrapAroundTheFields) {
  ASSERT_TRUE(show(req("a", "username", textInput("A")) + req("b", "password", textInput("B", "", true)) +
                   req("c", "domain", textInput("C")) + req("go", "none", buttonInput("Go"))));
  window.setHardwareKeyboardAttached(true);
  EXPECT_EQ(window.firstResponder(), &field(0));
  // Traced from field 0: Shift-Tab wraps back to 2, Tab wraps forward to 0, then goes on to 1 and
  // 2 and wraps to 0 again. Two more Shift-Tabs lead to 2 and then 1. Both wraps and plain moves
  // in both directions are covered.
  struct Step {
    unsigned modifiers;
    size_t focused;
  } steps[] = {{kModifierShift, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 0}, {kModifierShift, 2}, {kModifierShift, 1}};
  for (const auto& s : steps) {
    EXPECT_TRUE(window.pressKey("Tab", s.modifiers));
    EXPECT_EQ(window.firstResponder(), &field(s.focused));
  }
  // A field the person tapped is where Tab goes on from.
  driver.tap(&field(0));
  // The steps above ended on field 1, so going on from there would give 2. Landing on 1 shows that
  // the tap on field 0 reset the starting point.
  EXPECT_TRUE(window.pressKey("Tab"));
  EXPECT_EQ(window.firstResponder(), &field(1));
  EXPECT_TRUE(owner.submitted.empty());
}

// The combo box is drawn as a table section of its own with one row per entry, and a tap moves the
// check mark. Rows are addressed as {section, row}, so {1, 1} is the Lab entry.
TEST_F(KQAuthUIPage, AChoiceListPostsTheChosenValue) {
  ASSERT_TRUE(show(req("username", "username", textInput("User")) +
                   req("domain", "domain",
                       label("Domain", kPlain) + comboInput({{"Head office", "HQ"}, {"Lab", "LAB"}}, "HQ")) +
                   req("go", "none", buttonInput("Go"))));
  TableView& table = page()->tableView();
  ASSERT_EQ(table.numberOfSections(), 2);
  EXPECT_TRUE(page()->isAComboBoxSection(1));
  EXPECT_FALSE(page()->isAComboBoxSection(0));
  // The initial selection names the value HQ, not the text Head office, and it is the row with
  // that value that starts out checked.
  EXPECT_EQ(table.cellForRow({1, 0})->accessoryType(), AccessoryType::Checkmark);
  EXPECT_EQ(table.cellForRow({1, 1})->accessoryType(), AccessoryType::None);
  EXPECT_TRUE(driver.tapRow(table, {1, 1}));
  EXPECT_EQ(table.cellForRow({1, 0})->accessoryType(), AccessoryType::None);
  EXPECT_EQ(table.cellForRow({1, 1})->accessoryType(), AccessoryType::Checkmark);
  EXPECT_EQ(table.cellForRow({1, 1})->textLabel().text(), "Lab");
  // Rebuilding the rows keeps what was typed, and one controller per field.
  driver.type(&field(0), "carol");
  table.reloadData();
  // Cells are made again on reload, so a second controller for the same field would show up here
  // as a count of 2.
  EXPECT_EQ(page()->textFieldControllerList().size(), 1u);
  EXPECT_EQ(field(0).text(), "carol");
  EXPECT_TRUE(driver.tapItem(*barButton(true)));
  ASSERT_EQ(owner.submitted.size(), 1u);
  // The posted text is the value LAB, not the Lab shown on the row. The domain credential carries
  // type 5.
  EXPECT_EQ(owner.submitted[0], (Answers{{"username", {"carol", 1}}, {"domain", {"LAB", 5}}, {"go", {"Go", 0}}}));
}

// A form whose fields all arrive filled is sent without a press, but once per engine: when the
// same form comes back, sending it again by itself could go round for ever with a wrong password.
// The button must still work on that second form.
TEST_F(KQAuthUIPage, APrefilledFormSubmitsOnAppearanceOncePerAttempt) {
  // Just the password varies. An empty one makes textInput() leave its initial value out, so that
  // field starts blank.
  auto form = [](const std::string& password) {
    return req("msg", "none", label("Welcome back", kPlain)) +
           req("username", "username", textInput("User", "alice")) +
           req("password", "password", textInput("Password", password, true)) +
           req("loginBtn", "none", buttonInput("Log On"));
  };
  // One field empty: the page waits.
  ASSERT_TRUE(show(form("")));
  EXPECT_TRUE(owner.submitted.empty());
  EXPECT_EQ(field(0).text(), "alice");
  engine->dismissAuthenticationUI();
  settle();

  // All filled: sent as soon as it is shown.
  engine = std::make_unique<KQAuthUIRenderingEngineController>(&owner);
  ASSERT_TRUE(show(form("pw")));
  // Nothing was pressed: the submission has to happen while show() presents the page and settles.
  ASSERT_EQ(owner.submitted.size(), 1u);
  EXPECT_EQ(owner.submitted[0].at("password").first, "pw");
  // The server refuses and sends the same filled form back: the person
  // answers it this time.
  ASSERT_TRUE(show(form("pw")));
  // The count still stands at 1 from the first form, so showing the second one added nothing.
  EXPECT_EQ(owner.submitted.size(), 1u);
  EXPECT_TRUE(field(0).enabled());
  EXPECT_TRUE(driver.tapItem(*barButton(true)));
  EXPECT_EQ(owner.submitted.size(), 2u);
  // The old page is gone from the navigation: the new one is on the root.
  EXPECT_EQ(engine->uirController().modalNavController()->viewControllers().size(), 2u);
}

// An error label brings up an alert over the sheet before the form page is put on it. Closing that
// alert leads to the page and is not a dismissal of the form.
TEST_F(KQAuthUIPage, AnErrorLabelIsShownFirstThenThePage) {
  ASSERT_TRUE(show(req("e1", "none", label("First error", "error")) +
                   req("e2", "none", label("Wrong password", "error")) + kLogonForm));
  AlertView* alert = driver.visibleAlert();
  ASSERT_TRUE(alert);
  // Of several error labels the last one supplies the message.
  EXPECT_EQ(alert->message(), "Wrong password");
  EXPECT_EQ(alert->title(), "");
  ASSERT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), str("DISMISS_BUTTON_TITLE"));
  auto* nav = engine->uirController().modalNavController();
  // The page already exists here but is not yet on top of the navigation; closing the alert puts
  // it there.
  EXPECT_NE(nav->topViewController(), page());
  EXPECT_TRUE(driver.chooseAlertButton(str("DISMISS_BUTTON_TITLE")));
  settle();
  EXPECT_EQ(driver.visibleAlert(), nullptr);
  EXPECT_EQ(nav->topViewController(), page());
  EXPECT_TRUE(page()->isAppeared());
  EXPECT_TRUE(owner.submitted.empty());
  EXPECT_TRUE(owner.dismissed.empty());
}

// Five credential types are sent in one form, but just password and newpassword may reach the hook
// that derives the offline key. The PIN, the passcode and the user name must not.
TEST_F(KQAuthUIPage, OnlyPasswordsAreKeptForOfflineUse) {
  auto store = std::make_shared<Store>();
  store->storeUUID = "store-1";
  // The hook receives the identifier of the active store along with the password, so a store has
  // to be active before the form is sent.
  StoreManager::sharedStoreManager().setActiveStore(store);
  std::vector<std::pair<std::string, std::string>> kept;
  // The lambda writes to a local vector by reference, so it has to be removed before this test
  // returns.
  storeLinks().generateAndStorePasswordKey = [&](const base::SecretString& p, const std::string& id) {
    kept.emplace_back(p.reveal(), id);
  };
  ASSERT_TRUE(show(req("password", "password", textInput("Password", "", true)) +
                   req("newpassword", "newpassword", textInput("New", "", true)) +
                   req("pin", "pin", textInput("PIN", "", true)) +
                   req("passcode", "RSApasscode", textInput("Passcode", "", true)) +
                   req("user", "username", textInput("User")) + req("go", "none", buttonInput("Go"))));
  // Each field gets its own index as text, so the kept values tell which fields they came from: v0
  // is the password and v1 the new password.
  for (size_t i = 0; i < 5; ++i) driver.type(&field(i), "v" + std::to_string(i));
  EXPECT_TRUE(kept.empty());  // nothing until the form is sent
  driver.tapItem(*barButton(true));
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{{"v0", "store-1"}, {"v1", "store-1"}}));
  storeLinks().generateAndStorePasswordKey = nullptr;
  // The store manager and the hook are shared by the whole process, so both are cleared for the
  // tests that follow.
  StoreManager::sharedStoreManager().setActiveStore(nullptr);
}

// The same form is laid out under both device idioms. On a tablet the label column takes the width
// of the longest label; on a phone it stops at 105 and the label's font shrinks instead.
TEST_F(KQAuthUIPage, TheLabelColumnGrowsOnATabletAndIsCappedOnAPhone) {
  const std::string longLabel = "Organisation directory name";
  const std::string form = req("u", "username", label("User", kPlain) + textInput("u")) +
                           req("o", "none", label(longLabel, kPlain) + textInput("o", "", false, true)) +
                           req("go", "none", buttonInput("Go"));
  double wide = textWidth(longLabel, KQAuthUIViewMetrics::PlainLabelFont());
  // The label must be wider than the phone limit, or the cap would never come into play and the
  // phone case would prove nothing.
  ASSERT_GT(wide, KQAuthUIViewMetrics::kPhoneLabelColumnMax);
  auto& device = platform::DeviceEnvironment::current();
  struct Case {
    platform::UserInterfaceIdiom idiom;
    double column;
    // The left edge of the text field is the column plus two spacings: 20 and 10 on the tablet, 5
    // and 5 on the phone. The phone field therefore starts at 105 + 5 + 5 = 115.
    double fieldX;
  } cases[] = {
      {platform::UserInterfaceIdiom::Pad, wide, wide + 20 + 10},
      {platform::UserInterfaceIdiom::Phone, 105, 105 + 5 + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.idiom));
    // The idiom has to be set before show(), because the page is laid out for the device it finds
    // then.
    device.setIdiom(c.idiom);
    ASSERT_TRUE(show(form, "Cancel"));
    EXPECT_EQ(page()->labelFieldWidth(), c.column);
    EXPECT_EQ(field(1).frame().minX(), c.fieldX);
    EXPECT_EQ(field(1).frame().size.width, KQAuthUIViewMetrics::TextFieldWidth());
    // The read-only field's label is grey and squeezed into the column.
    auto* row = page()->tableView().cellForRow({0, 1});
    Label* l = nullptr;
    // A std::function rather than a plain lambda, since the search calls itself for each subview.
    // It is held by name and captured by reference.
    std::function<void(View*)> find = [&](View* x) {
      if (auto* lab = dynamic_cast<Label*>(x); lab && lab->text() == longLabel) l = lab;
      for (auto& sub : x->subviews()) find(sub.get());
    };
    find(row);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->textColor(), Color::gray());
    EXPECT_FALSE(field(1).enabled());
    // The label's font is 15 points and may shrink to half, so the displayed size must lie between
    // 7.5 and 15.
    EXPECT_GE(l->displayedFont().size, 15 * 0.5);
    EXPECT_LE(l->displayedFont().size, 15.0);
    // Each pass takes its form down so that the next one is built anew under the other idiom.
    engine->dismissAuthenticationUI();
    settle();
  }
  // The device environment is shared and the loop ends on the phone, so the tablet idiom is set
  // again for later tests.
  device.setIdiom(platform::UserInterfaceIdiom::Pad);
}

class KQAuthUIAlertForm : public LoginFormTest {};

// One plain label followed by nothing but buttons is the shape that is shown as an alert instead
// of a page.
const std::string kExpiryForm = req("msg", "none", label("Your password expires in 3 days.", kPlain)) +
                                req("continueBtn", "none", buttonInput("Continue")) +
                                req("changeBtn", "none", buttonInput("Change"));

// With a cancel text the alert has one more button than the form, so the form's buttons start at
// index 1. The test checks that this shift does not mix up the identifiers: Continue must post
// continueBtn and Change must post changeBtn.
TEST_F(KQAuthUIAlertForm, ButtonsAfterTheCancelButtonPostTheirTitle) {
  for (const char* pressed : {"Continue", "Change"}) {
    SCOPED_TRACE(pressed);
    // The fixture's owner lives through both passes, so the first answer is cleared to let each
    // pass expect exactly one.
    owner.submitted.clear();
    ASSERT_TRUE(show(kExpiryForm, "Cancel"));
    AlertView* alert = driver.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Your password expires in 3 days.");
    ASSERT_EQ(alert->numberOfButtons(), 3);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Continue");
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "Change");
    EXPECT_EQ(page(), nullptr);  // no form page
    EXPECT_TRUE(driver.chooseAlertButton(pressed));
    settle();
    ASSERT_EQ(owner.submitted.size(), 1u);
    std::string id = std::string(pressed) == "Change" ? "changeBtn" : "continueBtn";
    // An alert has no fields, so the pressed button is the whole answer.
    EXPECT_EQ(owner.submitted[0], (Answers{{id, {pressed, 0}}}));
    EXPECT_EQ(driver.visibleAlert(), nullptr);
  }
  // Cancel dismisses the form.
  ASSERT_TRUE(show(kExpiryForm, "Cancel"));
  EXPECT_TRUE(driver.chooseAlertButton("Cancel"));
  settle();
  // The single entry comes from this cancel, which also shows that the two presses in the loop
  // were not reported as dismissals.
  EXPECT_EQ(owner.dismissed, std::vector<int32_t>{1});
  EXPECT_EQ(window.topViewController(), root.get());
}

// Headings become the alert's title and the plain label its message. The check-box form yields no
// elements and is not an alert to isAnAlertView(), yet the engine still has to put one up, with a
// cancel button so that the person can leave.
TEST_F(KQAuthUIAlertForm, TitlesMessagesAndButtonsTable) {
  struct Case {
    const char* what;
    std::string requirements, cancel;
    std::string title, message;
    std::vector<std::string> buttons;
  } cases[] = {
      {"a second heading replaces the first",
       req("h1", "none", label("Notice", "heading")) + req("m", "none", label("Read this", kPlain)) +
           req("h2", "none", label("Important", "heading")) + req("ok", "none", buttonInput("OK")),
       "", "Important", "Read this", {"OK"}},
      {"no cancel text: no cancel button", kExpiryForm, "", "", "Your password expires in 3 days.",
       {"Continue", "Change"}},
      {"nothing to press at all: a cancel button to leave by", req("cb", "none", checkBoxInput()), "", "", "",
       {str("CANCEL_BUTTON_TITLE")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(show(c.requirements, c.cancel));
    AlertView* alert = driver.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), c.title);
    EXPECT_EQ(alert->message(), c.message);
    std::vector<std::string> buttons;
    // Titles are collected in index order, so the comparison checks the order of the buttons as
    // well as their number.
    for (int i = 0; i < alert->numberOfButtons(); ++i) buttons.push_back(alert->buttonTitleAtIndex(i));
    EXPECT_EQ(buttons, c.buttons);
    engine->dismissAuthenticationUI();
    settle();
    EXPECT_EQ(driver.visibleAlert(), nullptr);
  }
  // These alerts were closed by the engine's owner, so neither an answer nor a dismissal may have
  // been recorded.
  EXPECT_TRUE(owner.submitted.empty());
  EXPECT_TRUE(owner.dismissed.empty());
}

// The answer is found by the button's title, not by its position, so two buttons named Go both
// post the identifier of the later one. A form that needs to tell its buttons apart has to give
// them different titles.
TEST_F(KQAuthUIAlertForm, TwoEqualTitlesPostTheLaterIdentifier) {
  ASSERT_TRUE(show(req("m", "none", label("Choose", kPlain)) + req("first", "none", buttonInput("Go")) +
                   req("second", "none", buttonInput("Go"))));
  // There is no cancel text, so index 0 is the first Go and index 1 the second. Both passes expect
  // the identifier second.
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    // The first pass uses the alert shown above the loop. Its press closed that alert, so the
    // second pass has to show the form again.
    if (index) {
      ASSERT_TRUE(show(req("m", "none", label("Choose", kPlain)) + req("first", "none", buttonInput("Go")) +
                       req("second", "none", buttonInput("Go"))));
    }
    AlertView* alert = driver.visibleAlert();
    ASSERT_TRUE(alert);
    driver.chooseAlertButton(index);
    settle();
    // Submissions are not cleared between passes, so the count is one after index 0 and two after
    // index 1.
    ASSERT_EQ(owner.submitted.size(), size_t(index + 1));
    EXPECT_EQ(owner.submitted.back(), (Answers{{"second", {"Go", 0}}}));
  }
}

// Runs a 30-second limit to its end on the test driver's clock. The message is rewritten each
// second, and running out is reported to the owner with the same flag as a press on Cancel.
TEST_F(KQAuthUIAlertForm, CountsTheTimeOutDownThenCancels) {
  // The server's own percent signs are shown as they are.
  ASSERT_TRUE(show(req("msg", "none", label("Expires: 100%d sure", kPlain)) +
                       req("continueBtn", "none", buttonInput("Continue")),
                   "Cancel", 30));
  // show() let the screens settle: the clock has moved less than a second.
  auto message = [&](int seconds) {
    // Just the localized time-out text goes through the formatter. The label is joined on
    // unformatted, so its %d must come out as two plain characters.
    return "Expires: 100%d sure\n\n" + base::fillFormat(str("TIMEOUT_MESSAGE_FORMAT"), {std::to_string(seconds)});
  };
  AlertView* alert = driver.visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), message(30));
  // show() has already used up the transition and keyboard animation times, so this advances by
  // the rest of the first second and lands on the first tick.
  driver.advance(1000 - (kTransitionMs + kKeyboardAnimationMs));
  EXPECT_EQ(alert->message(), message(29));
  driver.advance(1000);
  EXPECT_EQ(alert->message(), message(28));
  // 26 ticks take the count from 28 to 2 in one advance.
  driver.advance(26000);
  EXPECT_EQ(alert->message(), message(2));
  driver.advance(1000);
  EXPECT_EQ(alert->message(), message(1));
  EXPECT_TRUE(owner.dismissed.empty());
  // The last second goes from 1 to the end: the alert closes and no message with a zero is looked
  // for.
  driver.advance(1000);
  settle();
  EXPECT_EQ(driver.visibleAlert(), nullptr);
  EXPECT_EQ(owner.dismissed, std::vector<int32_t>{1});
  EXPECT_TRUE(owner.submitted.empty());
  EXPECT_EQ(window.topViewController(), root.get());
  // A count-down timer still running after the form has gone would be counted here.
  EXPECT_EQ(platform::MainLoop::main().activeTimers(), 0u);
}

TEST_F(KQAuthUIAlertForm, APressStopsTheCountDown) {
  ASSERT_TRUE(show(kExpiryForm, "Cancel", 5));
  // Two of the five seconds pass, so the count-down is running when the button is pressed.
  driver.advance(2000);
  EXPECT_TRUE(driver.chooseAlertButton("Continue"));
  // This goes well beyond the remaining three seconds. A timer left running would add a dismissal
  // after the answer had been sent.
  driver.advance(10000);
  EXPECT_EQ(owner.submitted.size(), 1u);
  EXPECT_TRUE(owner.dismissed.empty());
}

class LoginFormSnapshot : public LoginFormTest {};

// Draws a heading, a message, two labelled fields and a choice list on one page. The fields turn
// the plain message into page text instead of an alert.
TEST_F(LoginFormSnapshot, PageWithHeadingFieldsAndAChoiceList) {
  ASSERT_TRUE(show(req("h", "none", label("Corporate Sign-In", "heading")) +
                   req("msg", "none", label("Enter your network account.", kPlain)) +
                   req("username", "username", label("User name", kPlain) + textInput("user@example.com")) +
                   req("password", "password", label("Password", kPlain) + textInput("Required", "", true)) +
                   req("domain", "domain",
                       label("Domain", kPlain) + comboInput({{"Head office", "HQ"}, {"Laboratory", "LAB"}}, "HQ")) +
                   req("loginBtn", "none", buttonInput("Log On")),
                   "Cancel"));
  driver.type(&field(0), "alice");
  driver.type(&field(1), "s3cret");
  // Giving up the focus and settling keeps the caret and a moving keyboard from deciding what the
  // picture looks like.
  field(1).resignFirstResponder();
  settle();
  testsupport::expectSnapshotMatchesGolden(window, "tests/auth/golden/login_form_page.png");
}

TEST_F(LoginFormSnapshot, AlertFormCountingDown) {
  ASSERT_TRUE(show(req("h", "none", label("Password Expiry", "heading")) + kExpiryForm, "Cancel", 30));
  // Stops on the first tick, so the picture has a fixed count of 29 seconds.
  driver.advance(1000 - (kTransitionMs + kKeyboardAnimationMs));
  testsupport::expectSnapshotMatchesGolden(window, "tests/auth/golden/login_form_alert_countdown.png");
}

// The picture is taken while the error alert is open, before the form page is on the sheet, so the
// fields of the logon form must not appear in it.
TEST_F(LoginFormSnapshot, InlineErrorAlertOverTheEmptySheet) {
  ASSERT_TRUE(show(req("e", "none", label("The user name or password is incorrect.", "error")) + kLogonForm));
  testsupport::expectSnapshotMatchesGolden(window, "tests/auth/golden/login_form_inline_error.png");
}

}  // namespace
