// The store editor's certificate chooser and certificate-warning mode, and
// snapshots of five of its configurations.

#include <any>

#include "auth/clientcert/configure_certificate_controller.h"
#include "auth/net/async_http.h"
#include "editor_fixture.h"
#include "platform/url_loading.h"
#include "store/discovery/ssl_certificate_setup.h"
#include "store/store_manager.h"
#include "support/golden.h"

namespace ui = platform::ui;

namespace {

using Chooser = ConfigureCertificateController;

// Plays the HTTP exchange for the editor: ask() sends the request for a certificate, and completes
// gathers the answers in the order they come, so a test can check both the screen and what the
// exchange is told.
class StoreEditorCertificate : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        kConfigureCertificateComplete, [this](const platform::Notification& n) {
          // any_cast succeeds only for the exact type stored and at() only for a present key;
          // otherwise they throw and the test fails.
          completes.push_back(std::any_cast<AuthChallengeResponse>(n.userInfo.at("response")));
        });
  }
  void TearDown() override {
    // Removed before the base class closes the editor, so a chooser still open at the end cannot
    // add to completes.
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
    EditorTest::TearDown();
  }
  // What the HTTP exchange posts for a client-certificate challenge.
  std::shared_ptr<const platform::AuthChallenge> ask(Store* store) {
    auto ch = std::make_shared<const platform::AuthChallenge>();
    // The map holds the challenge as a shared pointer and the store as a plain pointer. std::any
    // gives a value back only under its exact type, so these types are part of the notification's
    // contract.
    platform::NotificationCenter::defaultCenter().post(kConfigureCertificate, ch.get(),
                                                       {{"challenge", ch}, {"store", store}});
    // Lets the chooser finish sliding in, so that callers can look at the stack at once.
    settle();
    return ch;
  }
  // Null when another screen, such as the editor itself, is on top. It needs an open editor with a
  // navigation controller.
  Chooser* chooserOnTop() { return dynamic_cast<Chooser*>(editorNav()->topViewController()); }

  std::vector<AuthChallengeResponse> completes;

 private:
  platform::NotificationCenter::Token token_ = 0;
};

// Goes through three requests on one editor for a new store: backed out of, refused without a
// chooser, and answered with a certificate. The rounds build on each other, as the size of
// completes shows.
TEST_F(StoreEditorCertificate, CompletionPendingChosenAndAbandoned) {
  auto& e = openNew();
  // Old values are put in first, so that the clearing after the back button can be seen.
  e.storeCopy->certId = std::vector<uint8_t>{7};
  e.storeCopy->user = "old";

  // Backing out clears the certificate and the user of the store.
  auto first = ask(e.storeCopy.get());
  Chooser* c = chooserOnTop();
  ASSERT_TRUE(c);
  EXPECT_TRUE(e.certificateViewControllerVisible);
  EXPECT_EQ(c->challenge, first);
  EXPECT_EQ(c->store(), e.storeCopy.get());
  ASSERT_TRUE(driver.tapItem(*c->backButton()));
  settle();
  EXPECT_EQ(editorNav()->topViewController(), &e);
  EXPECT_FALSE(e.certificateViewControllerVisible);
  EXPECT_EQ(e.certificateViewController->completion(), Chooser::kHandledByEditor);
  EXPECT_FALSE(e.storeCopy->certId);
  // The user becomes an empty string, while the certificate id loses its value altogether.
  EXPECT_EQ(e.storeCopy->user, "");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_TRUE(completes[0].shouldCancelAuthChallenge);

  // A second request during the same attempt opens nothing; the exchange
  // hears the same answer at once.
  auto second = ask(e.storeCopy.get());
  EXPECT_EQ(editorNav()->topViewController(), &e);
  ASSERT_EQ(completes.size(), 2u);
  // The answer carries the new challenge, not the one that was cancelled, so the exchange can
  // match it to its request.
  EXPECT_EQ(completes[1].challenge, second);
  EXPECT_TRUE(completes[1].shouldCancelAuthChallenge);

  // A new attempt allows it again; choosing keeps the certificate.
  e.setCertificateChooserPending();
  auto third = ask(e.storeCopy.get());
  c = chooserOnTop();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->challenge, third);
  c->setCertInfo({{4, 2}, "Work laptop", std::string("Alice"), std::string("alice@corp.example")});
  ASSERT_TRUE(driver.tapItem(*c->nextButton()));
  settle();
  EXPECT_EQ(editorNav()->topViewController(), &e);
  EXPECT_EQ(e.certificateViewController->completion(), Chooser::kClosedWithNext);
  EXPECT_EQ(e.storeCopy->certId, (std::vector<uint8_t>{4, 2}));
  // The chooser was given "Alice"; the store's user comes out in lower case.
  EXPECT_EQ(e.storeCopy->user, "alice");
  ASSERT_EQ(completes.size(), 3u);
  EXPECT_FALSE(completes[2].shouldCancelAuthChallenge);
  // After a choice a further request opens a new chooser.
  ask(e.storeCopy.get());
  ASSERT_TRUE(chooserOnTop());
  EXPECT_NE(chooserOnTop(), c);
}

// Differs from a new store in two ways: the chooser opens again in the second round without
// setCertificateChooserPending(), and backing out leaves certificate and user as they were.
TEST_F(StoreEditorCertificate, EditModeOpensAnewAndKeepsTheCertificate) {
  auto s = gatewayStore();
  s->requiresClientCert = true;
  s->certId = std::vector<uint8_t>{5};
  auto& e = openForEditing(s);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ask(e.storeCopy.get());
    auto* c = chooserOnTop();
    ASSERT_TRUE(c);
    ASSERT_TRUE(driver.tapItem(*c->backButton()));
    settle();
    EXPECT_EQ(e.certificateViewController->completion(), Chooser::kHandledByEditor);
    EXPECT_EQ(e.storeCopy->certId, std::vector<uint8_t>{5});
    EXPECT_EQ(e.storeCopy->user, "alice");
  }
  // While the chooser is on screen the editor's disappearance is no dismissal.
  ask(e.storeCopy.get());
  EXPECT_TRUE(delegate.calls.empty());
}

// A repeated request must not stack a second chooser: the count of 2 is the editor and the one
// chooser. Nothing is completed yet, because the user has not answered.
TEST_F(StoreEditorCertificate, ChooserOnTopOnlyTakesTheChallenge) {
  auto& e = openNew();
  ask(e.storeCopy.get());
  auto* c = chooserOnTop();
  ASSERT_TRUE(c);
  auto again = ask(e.storeCopy.get());
  EXPECT_EQ(chooserOnTop(), c);
  EXPECT_EQ(editorNav()->viewControllers().size(), 2u);
  EXPECT_EQ(c->challenge, again);
  EXPECT_TRUE(completes.empty());
}

TEST_F(StoreEditorCertificate, ManualSetUpConfiguresTheSavedStoreOfTheName) {
  auto& manager = StoreManager::sharedStoreManager();
  Store saved;
  saved.name = "Saved";
  saved.address = "https://saved.example.com";
  ASSERT_TRUE(manager.addStore(saved));
  auto& e = open({.newStore = true, .manualSetup = true});
  // Differs from the saved name in case only, so the lookup has to ignore case to find it.
  e.storeCopy->name = "saved";
  ask(e.storeCopy.get());
  ASSERT_TRUE(chooserOnTop());
  // Compares addresses: the chooser has to work on the manager's own store, not on the editor's
  // copy.
  EXPECT_EQ(chooserOnTop()->store(), manager.storeForName("Saved").get());
}

// Both passes share one fixture, so the delegate's calls are cleared at the start of each. The
// tablet comes first because usePhone() is not undone before TearDown.
TEST_F(StoreEditorCertificate, WarningSaveWithAndWithoutIgnoringErrors) {
  for (bool phone : {false, true}) {
    SCOPED_TRACE(phone);
    if (phone) usePhone();
    delegate.calls.clear();
    auto s = gatewayStore("Imported");
    auto& e = open({.store = s, .editMode = true, .manualSetup = true, .bazarraCertWarning = true,
                    .title = "StoreAddStore"});
    ASSERT_EQ(e.tableConfigType(), 6);
    // Typing adds to the text already there: "Imported" becomes "Imported Office", the name
    // expected after the save.
    ASSERT_TRUE(driver.type(&field(kEditStoreCellDescription), " Office"));
    // Takes the typed text into storeCopy. The test calls the validation directly instead of
    // tapping a button, so it has to do this step itself.
    e.copyRemainingValuesToStoreCopy();
    // Without ignoring certificate errors the store cannot be kept.
    e.validateBazarraCertificateSetup();
    // Runs the work waiting on the main loop, after which the alert is expected to be visible.
    driver.runPending();
    EXPECT_EQ(alertTitle(), loc("ASyncHTTPInvalidSSLCert"));
    EXPECT_EQ(alertMessage(), loc("SSLChainNotEvaluated"));
    ASSERT_TRUE(driver.chooseAlertButton(loc("OkButtonText")));
    settle();
    EXPECT_TRUE(e.isAppeared());
    EXPECT_TRUE(delegate.calls.empty());
    // The new name is in the copy only; a refused save must leave the opener's store untouched.
    EXPECT_EQ(s->name, "Imported");
    // Switched on, the store takes the name and goes to the import.
    ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellIgnoreCertErrorsCheck)));
    e.validateBazarraCertificateSetup();
    settle();
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(s->name, "Imported Office");
    EXPECT_FALSE(s->ignoreCertErrors);  // the import sets it
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_TRUE(delegate.calls[0].saved);
    EXPECT_EQ(delegate.calls[0].store, s);
    // Ends this pass's editor, so e must not be used from here on.
    editor.reset();
  }
}

TEST_F(StoreEditorCertificate, WarningCancelPostsTheOutcomeWithAction0) {
  std::vector<SRSSLCertificateSetup> posted;
  // The lambda writes to a local vector, so the observer has to be removed before the test
  // returns.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kEditStoreControllerBazarraCertWarning, [&](const platform::Notification& n) {
        posted.push_back(std::any_cast<SRSSLCertificateSetup>(n.userInfo.at("setup")));
      });
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    delegate.calls.clear();
    auto s = gatewayStore("Imported");
    auto& e = open({.store = s, .editMode = true, .manualSetup = true, .bazarraCertWarning = true});
    // Set in the editor's copy and not in the store, and the posted trustCertificate has to follow
    // it.
    e.storeCopy->ignoreCertErrors = ignore;
    ASSERT_TRUE(driver.tapItem(*e.cancelButton()));
    settle();
    EXPECT_FALSE(root->presentedViewController());
    ASSERT_EQ(delegate.calls.size(), 1u);
    // Cancelling is reported on both ways: the delegate hears of it and the notification is
    // posted.
    EXPECT_FALSE(delegate.calls[0].saved);
  }
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(posted.size(), 2u);
  // The entries are in the order of the loop: first without ignoring errors, then with it.
  EXPECT_FALSE(posted[0].trustCertificate);
  EXPECT_TRUE(posted[1].trustCertificate);
  for (auto& p : posted) EXPECT_EQ(p.sslCertificateSetupAction, 0);
}

// What a person sees in five configurations; the PNGs are also written
// beside the test as NAME.actual.png.
TEST_F(StoreEditorCertificate, SnapshotsOfFiveConfigurations) {
  // 0: a new store before verification (no fingerprint reader here).
  openNew();
  // The configuration is checked ahead of each picture, so a wrong one stops the test with its
  // number instead of a difference between images.
  ASSERT_EQ(editor->tableConfigType(), 0);
  ASSERT_TRUE(driver.type(&field(kEditStoreCellAddress), "store.example.com"));
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_editor_conf0_new.png");
  // Each part cancels its editor, so the next one starts with nothing presented on the root.
  editor->cancel();
  settle();

  // 3: a new store through the gateway as verification leaves it, with a
  // usable reader.
  scriptFingerprint(true);
  openNew();
  ASSERT_TRUE(driver.type(&field(kEditStoreCellAddress), "store.example.com"));
  // Ends the editing before the copy is filled by hand, so that the address typed above cannot
  // arrive later than the values below.
  window.endEditing(true);
  editor->storeCopy->address = "https://store.example.com";
  editor->storeCopy->name = "Work";
  editor->storeCopy->useGateway = true;
  editor->storeCopy->kqType = 3;
  editor->storeCopy->gatewayAuth = 2;
  // No verifier runs here: the flag, the button and the copy are set separately, and the reload
  // makes the table take them up.
  editor->verified = true;
  editor->setActionButtonToSave();
  editor->tableView().reloadData();
  ASSERT_TRUE(driver.type(&field(kEditStoreCellUsername), "alice"));
  // Sends the keyboard away, and settle() covers its animation, so the picture shows a screen at
  // rest.
  window.endEditing(true);
  settle();
  ASSERT_EQ(editor->tableConfigType(), 3);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_editor_conf3_gateway.png");
  editor->cancel();
  settle();

  // 17: manual set-up through the gateway, enterprise edition.
  openNew();
  ASSERT_TRUE(driver.tapItem(*EditStoreController::optionsButton()));
  ASSERT_TRUE(driver.chooseActionSheetButton(loc("EditStoreErrorManualModeButtonKey")));
  settle();
  // Each tap looks its row up afresh, so the second can reach a row that the first has brought in
  // or moved.
  ASSERT_TRUE(tapRow(kEditStoreCellKeystalCheck));
  ASSERT_TRUE(tapRow(kEditStoreCellKqTypeEnterpriseCheck));
  ASSERT_EQ(editor->tableConfigType(), 17);
  window.endEditing(true);
  settle();
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_editor_conf17_manual.png");
  editor->cancel();
  settle();

  // 9: discovered stores to pick from.
  openNew();
  auto d = std::make_shared<EditAccountsDiscovery>();
  d->accountStoresDiscoveryDetected = true;
  d->accountsDiscoveryState = EditAccountsDiscovery::kStateSelectStore;
  // The entries have no Store object; the name serves as the id as well.
  for (const char* name : {"Sales", "Engineering", "Support"}) d->selectAccountsStores.push_back({name, nullptr, name, true});
  // Both lists are filled, with the same three entries.
  d->accountsStores = d->selectAccountsStores;
  d->selectedStoreIndex = 1;
  editor->editAccountsDiscovery = d;
  // An e-mail address in the address field, the kind of input that goes with discovered accounts.
  editor->storeCopy->address = "alice@corp.example";
  editor->tableView().reloadData();
  window.endEditing(true);
  settle();
  ASSERT_EQ(editor->tableConfigType(), 9);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_editor_conf9_discovered.png");
  editor->cancel();
  settle();

  // 6: the certificate warning of a service-record import.
  open({.store = gatewayStore("Imported"), .editMode = true, .manualSetup = true, .bazarraCertWarning = true,
        .title = "StoreAddStore"});
  // The last part is not cancelled here; TearDown dismisses it.
  ASSERT_EQ(editor->tableConfigType(), 6);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_editor_conf6_warning.png");
}

}  // namespace
