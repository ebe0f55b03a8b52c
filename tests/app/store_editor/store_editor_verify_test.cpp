// The store editor's address verification: what each server type makes of
// the working copy and the screen, the unknown-server alert, the default
// name and domain, the "address?Store Name" split, and the smart-card path
// on the verification thread. The verifier and the card log-on are scripted.

#include <atomic>
#include <chrono>
#include <thread>

#include "app/store_editor/edit_store_address.h"
#include "editor_fixture.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "store/discovery/server_type.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

using EditorVerify = EditorTest;

// A new-store editor with the address typed in.
EditStoreController& typed(EditStoreController& e, const std::string& address) {
  // Sets the field's text directly and hands the same editor back, so a call can wrap openNew()
  // and still bind the result. Nothing is verified until the test calls validate() itself.
  auto& f = e.topCellForCellIdentifier(kEditStoreCellAddress).textField();
  f.setText(address);
  return e;
}

// The editor is presented on root, so an empty presentedViewController means it has closed. The
// loops also use this as a guard, since some rows close the editor themselves and others leave it
// open.
bool dismissed(const std::shared_ptr<ui::NavigationController>& root) { return !root->presentedViewController(); }

// Runs one fresh editor per server type with the same typed address, so any difference between
// rows comes from the scripted type alone. The shared checks cover the working copy; the switch
// then checks what is particular to the row's outcome.
TEST_F(EditorVerify, ServerTypesSetTheCopyAndTheNextState) {
  // Names the outcome a row must reach and selects the branch of the switch below. Two server
  // types can share an outcome: 14 and 15 both end in Discovery.
  enum Next { Verified, Unknown, Failed, Import, Discovery };
  struct Case {
    int32_t type;
    bool web, desktop, fundamentals, gateway;
    // Compared just for gateway rows; the 0 in the other rows is filler and is not checked.
    int32_t kqType, gatewayAuth;
    bool manual;
    std::string name;  // localised name afterwards
    Next next;
  };
  const std::string derived = "Example Apps";  // from "store.example.com"
  // Reading the rows: types 3, 4 and 5 are the gateway ones and give kqType 1, 2 and 3, with
  // gatewayAuth 2. Types 6, 8 and 16 switch to manual set-up and leave the name empty. Types 1 and
  // 10 take the fixed desktop name instead of one derived from the address. Type 7 sets no flag at
  // all and still counts as verified.
  std::vector<Case> cases = {
      {0, true, false, false, false, 0, 0, false, derived, Verified},
      {1, true, true, false, false, 0, 0, false, loc("EditStoreServerTypeQuorDesktop"), Verified},
      {2, true, false, false, false, 0, 0, false, derived, Verified},
      {3, false, false, false, true, 1, 2, false, derived, Verified},
      {4, false, false, false, true, 2, 2, false, derived, Verified},
      {5, false, false, false, true, 3, 2, false, derived, Verified},
      {6, true, false, false, false, 0, 0, true, "", Verified},
      {7, false, false, false, false, 0, 0, false, derived, Verified},
      {8, true, false, false, false, 0, 0, true, "", Unknown},
      {9, false, false, false, false, 0, 0, false, "", Failed},
      {10, false, true, false, false, 0, 0, false, loc("EditStoreServerTypeQuorDesktop"), Verified},
      {11, true, false, false, false, 0, 0, false, derived, Verified},
      {12, false, false, true, false, 0, 0, false, derived, Verified},
      {13, false, false, false, false, 0, 0, false, "", Import},
      {14, false, false, false, false, 0, 0, false, "", Discovery},
      {15, false, false, false, false, 0, 0, false, "", Discovery},
      {16, true, false, false, false, 0, 0, true, "", Verified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The recorders belong to the fixture and outlive a row. Without these resets the exact
    // comparisons below, such as one URL in verification.urls or one entry in serviceRecordStarts,
    // would also see the previous rows' entries.
    verification = {};
    verification.type = c.type;
    verification.httpUrl = "https://store.example.com/";
    verification.document = "<discovery/>";
    accounts = {};
    gcrFiles.clear();
    serviceRecordStarts.clear();
    auto& e = typed(openNew(), "store.example.com");
    e.validate();
    driver.runPending();
    auto& s = *e.storeCopy;
    // Comparing the whole vector shows two things: one verifier was made for this attempt, and it
    // was given the text as typed, with no scheme added beforehand.
    EXPECT_EQ(verification.urls, std::vector<std::string>{"store.example.com"});
    EXPECT_EQ(s.useWebInterface, c.web);
    EXPECT_EQ(s.useQuorDesktop, c.desktop);
    EXPECT_EQ(s.useQuorAppFundamentals, c.fundamentals);
    EXPECT_EQ(s.useGateway, c.gateway);
    EXPECT_EQ(s.kqType, c.kqType);
    if (c.gateway) { EXPECT_EQ(s.gatewayAuth, c.gatewayAuth); }
    EXPECT_EQ(e.manualSetup, c.manual);
    // value_or makes an unset name and an empty one equal, so rows with "" accept either.
    EXPECT_EQ(s.name.value_or(""), c.name);
    EXPECT_EQ(e.unknownServerAlert() != nullptr, c.next == Unknown);
    switch (c.next) {
      case Verified:
        EXPECT_TRUE(e.verified);
        EXPECT_EQ(e.title(), loc("EditStoreStoreVerifiedTitleKey"));
        EXPECT_TRUE(e.actionIsSave());
        EXPECT_EQ(s.address, "https://store.example.com/");  // the verifier's URL
        ASSERT_EQ(e.navigationItem().rightBarButtonItems.size(), 1u);
        EXPECT_EQ(e.navigationItem().rightBarButtonItems[0].get(), e.verifySaveButton());
        EXPECT_EQ(e.cancelButton()->customView(), nullptr);
        // The options button went with the verification.
        EXPECT_TRUE(e.toolbarItems().empty());
        break;
      case Unknown:
        EXPECT_FALSE(e.verified);
        EXPECT_EQ(alertTitle(), loc("EditStoreErrorTitleKey"));
        EXPECT_EQ(alertMessage(), loc("EditStoreErrorCouldNotVerifyServer") + "store.example.com");
        break;
      case Failed:
        EXPECT_FALSE(e.verified);
        // A failure does not restore the screen at once: after the pending tasks have run, the
        // title still says verifying, and it changes back once the driver's clock has moved on by
        // 500. The address also stays as typed, without https, unlike in the verified rows.
        EXPECT_EQ(e.title(), loc("EditStoreActivityVerifying"));
        driver.advance(500);
        EXPECT_EQ(e.title(), loc("EditStoreNewStoreTitleKey"));
        EXPECT_EQ(s.address, "store.example.com");
        break;
      case Import:
        // The order matters here: the document has already reached the import before settle(),
        // while the closed editor and the service-record start are checked after it.
        EXPECT_EQ(gcrFiles, std::vector<std::optional<std::string>>{"<discovery/>"});
        settle();
        EXPECT_TRUE(dismissed(root));
        EXPECT_EQ(serviceRecordStarts.size(), 1u);
        break;
      case Discovery:
        EXPECT_EQ(accounts.calls, 1);
        EXPECT_EQ(accounts.type, c.type);
        // The type is checked in both places, the accounts call and the discovery object the
        // editor keeps, because 14 and 15 share this branch and differ in nothing else.
        EXPECT_EQ(e.editAccountsDiscovery->accountsDiscoveryServerType, c.type);
        EXPECT_EQ(s.address, "https://store.example.com/");
        break;
    }
    while (driver.visibleAlert()) driver.chooseAlertButton(0);
    settle();
    if (!dismissed(root)) root->dismissViewController(false);
    settle();
    // Goes past the delay of 500 seen in the Failed row, so that delayed work left by this editor
    // does not run during the next row.
    driver.advance(1000);
  }
}

TEST_F(EditorVerify, UnknownServerAlertButtons) {
  // A listed store makes "open in the browser" dismiss the editor.
  auto listed = gatewayStore("Listed");
  // Added once, before the loop, so it is listed for all three buttons; the button 1 pass depends
  // on it to close the editor.
  StoreManager::sharedStoreManager().addStore(*listed);
  for (int button : {0, 1, 2}) {
    SCOPED_TRACE(button);
    verification = {};
    verification.type = kServerTypeUnknown;
    auto& e = typed(openNew(), "odd.example.com");
    // Gives the copy a config URL to lose. Without it, the nullopt check for button 2 would pass
    // even if that button cleared nothing.
    e.storeCopy->setConfigURL(std::string("https://odd.example.com/config.xml"));
    e.validate();
    driver.runPending();
    auto* alert = driver.visibleAlert();
    // Asserted rather than expected, because the lines below dereference the alert and choose
    // buttons by index.
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(alert->numberOfButtons(), 3);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), loc("DismissButtonText"));
    EXPECT_EQ(alert->buttonTitleAtIndex(1), loc("EditStoreErrorOpenInSafariButtonKey"));
    EXPECT_EQ(alert->buttonTitleAtIndex(2), loc("EditStoreErrorManualModeButtonKey"));
    ASSERT_TRUE(driver.chooseAlertButton(button));
    driver.runPending();
    // Whichever button: a web-interface store set up by hand.
    EXPECT_TRUE(e.storeCopy->useWebInterface);
    EXPECT_TRUE(e.manualSetup);
    switch (button) {
      case 0:
        EXPECT_EQ(e.title(), loc("EditStoreNewStoreTitleKey"));
        EXPECT_EQ(e.navigationItem().rightBarButtonItems[0].get(), e.verifySaveButton());
        EXPECT_TRUE(EditStoreController::optionsButton()->enabled());
        EXPECT_FALSE(dismissed(root));
        break;
      case 1:
        EXPECT_EQ(openedURLs, std::vector<std::string>{"https://store.example.com"});
        EXPECT_TRUE(dismissed(root));
        break;
      case 2:
        EXPECT_TRUE(e.storeCopy->addressNotValidated);
        EXPECT_EQ(e.storeCopy->configURL(), std::nullopt);
        EXPECT_TRUE(e.actionIsSave());
        EXPECT_EQ(e.title(), loc("EditStoreNewStoreTitleKey"));
        break;
    }
    // Button 1 has already closed the editor, so just the other two passes need closing here
    // before the next openNew().
    if (!dismissed(root)) root->dismissViewController(false);
    settle();
  }
}

// Calls fillStorePartsFromUrl on a bare Store, with no editor or verifier involved, so a failure
// here points at the name derivation itself.
TEST_F(EditorVerify, DefaultNameAndDomainFromTheAddress) {
  struct Case {
    const char* text;
    std::optional<std::string> name;  // before
    bool desktop;
    std::string expected;
  };
  // The name comes from the label before the public suffix: "a.company.co.uk" gives "Company", not
  // "Co", and "MY-shop.example.org" gives "Example". Scheme and path are ignored, and a single
  // label such as "intranet" is used as it is. An IP address or an empty text falls back to the
  // default name. A name already present wins, and a desktop store takes its fixed name.
  std::vector<Case> cases = {
      {"a.company.co.uk", std::nullopt, false, "Company Apps"},
      {"https://store.corp.com/Apps/Store", std::nullopt, false, "Corp Apps"},
      {"MY-shop.example.org", std::nullopt, false, "Example Apps"},
      {"https://10.1.2.3/store", std::nullopt, false, loc("EditStoreAppStoreDefaultNameKey")},
      {"intranet", std::nullopt, false, "Intranet Apps"},
      {"shop.com", std::nullopt, false, "Shop Apps"},
      {"store.example.com", std::string("Mine"), false, "Mine"},
      {"desk.example.com", std::nullopt, true, loc("EditStoreServerTypeQuorDesktop")},
      {"", std::nullopt, false, loc("EditStoreAppStoreDefaultNameKey")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Store s;
    s.name = c.name;
    s.useQuorDesktop = c.desktop;
    // A marker value: it tells a domain that was left alone from one that was cleared or
    // overwritten.
    s.domain = "before";
    fillStorePartsFromUrl(std::string(c.text), s, StoreSpecialDomains{});
    EXPECT_EQ(s.name, c.expected);
    // No special domain is set: nothing matches, the domain stays.
    EXPECT_EQ(s.domain, "before");
  }
}

TEST_F(EditorVerify, SpecialDomainsAreSettingsAndEmptyOnesMatchNothing) {
  auto& prefs = platform::HostPrefs::standard();
  prefs.setString(StoreSpecialDomains::kCorporateDomainKey, "orvane.example");
  prefs.setString(StoreSpecialDomains::kInternalWindowsDomainKey, "ORVCORP");
  prefs.setString(StoreSpecialDomains::kCloudServiceDomainKey, "cloud.example");
  auto d = StoreSpecialDomains::fromSettings();
  // This setting is not written above, and an unset one reads as an empty string. It then has to
  // match nothing, rather than being found in whatever address is entered.
  EXPECT_EQ(d.internalNetworkName, "");
  struct Case {
    // nullopt stands for no address at all, which is treated differently from an address that
    // matches no special domain.
    std::optional<std::string> text;
    std::optional<std::string> name;
    std::string domain, expectedName;
  };
  // The corporate domain matches without regard to case and stores the Windows domain, so
  // "apps.ORVANE.example" yields "ORVCORP". The cloud domain stores itself, and a missing address
  // is handled like a cloud one. The "Kept" row shows that an existing name survives while the
  // domain is still replaced. The last row matches nothing: its domain stays and its name is
  // derived as usual.
  std::vector<Case> cases = {
      {"apps.ORVANE.example", std::nullopt, "ORVCORP", kInternalStoreName},
      {"apps.orvane.example", std::string("Kept"), "ORVCORP", "Kept"},
      {"x.cloud.example", std::nullopt, "cloud.example", loc("EditStoreDemoStoreNameKey")},
      {std::nullopt, std::nullopt, "cloud.example", loc("EditStoreDemoStoreNameKey")},
      {"other.example.net", std::nullopt, "before", "Example Apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    Store s;
    s.name = c.name;
    s.domain = "before";
    fillStorePartsFromUrl(c.text, s, d);
    EXPECT_EQ(s.domain, c.domain);
    EXPECT_EQ(s.name, c.expectedName);
  }
  // Empty settings (the build's default): an address that holds anything
  // at all is left alone.
  Store s;
  s.domain = "before";
  fillStorePartsFromUrl(std::string("apps.orvane.example"), s, StoreSpecialDomains{});
  EXPECT_EQ(s.domain, "before");
  // The same host that gave the internal store name above now gets an ordinary derived name, so
  // the special treatment comes from the settings and not from the host.
  EXPECT_EQ(s.name, "Orvane Apps");
  // The editor reads the settings.
  verification.type = kServerTypeWebInterface;
  // Repeats the first match through the whole editor, which is handed no StoreSpecialDomains here,
  // so "ORVCORP" can only have come from the preferences written above.
  auto& e = typed(openNew(), "apps.orvane.example");
  e.validate();
  driver.runPending();
  EXPECT_EQ(e.storeCopy->domain, "ORVCORP");
  EXPECT_EQ(e.storeCopy->name, kInternalStoreName);
}

TEST_F(EditorVerify, StoreNameAfterQuestionMarkIsTheHiddenName) {
  struct Case {
    const char* entered;
    std::string address, hidden;
  };
  // Surrounding blanks and the newline are trimmed, and one question mark splits the entry. With
  // two, as in "store.example.com?Sales?More", the address is still cut at the first mark but the
  // name is dropped altogether, not taken as "Sales".
  std::vector<Case> cases = {
      {"  store.example.com?Sales \n", "store.example.com", "Sales"},
      {"store.example.com?", "store.example.com", ""},
      {"store.example.com?Sales?More", "store.example.com", ""},
      {"store.example.com", "store.example.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entered);
    auto entry = splitStoreAddressEntry(c.entered);
    EXPECT_EQ(entry.address, c.address);
    EXPECT_EQ(entry.hiddenStoreName, c.hidden);

    verification = {};
    verification.type = kServerTypeWebInterface;
    auto& e = typed(openNew(), c.entered);
    e.validate();
    driver.runPending();
    // The verifier sees the trimmed address without the question mark or the name; the name
    // travels separately through setHiddenStoreName.
    EXPECT_EQ(verification.urls, std::vector<std::string>{c.address});
    EXPECT_EQ(e.hiddenStorename, c.hidden);
    if (c.hidden.empty()) {
      // An empty hidden name is not passed on at all, so the recorder stays empty instead of
      // holding an empty string. Name and address then come from the normal derivation and the
      // verifier.
      EXPECT_TRUE(verification.hiddenNames.empty());
      EXPECT_EQ(e.storeCopy->name, "Example Apps");
      EXPECT_EQ(e.storeCopy->address, "https://store.example.com");
    } else {
      EXPECT_EQ(verification.hiddenNames, std::vector<std::optional<std::string>>{c.hidden});
      // The given name is kept, and so is the entered address.
      EXPECT_EQ(e.storeCopy->name, c.hidden);
      EXPECT_EQ(e.storeCopy->address, c.address);
    }
    root->dismissViewController(false);
    settle();
  }
}

TEST_F(EditorVerify, EmptyAddressAndCancelledAuthenticationStopQuietly) {
  auto& e = openNew();
  e.validate();
  driver.runPending();
  EXPECT_EQ(alertTitle(), loc("EditStoreEnterValidWebAddressTitleKey"));
  // No verifier was even created: the empty address is refused before that step.
  EXPECT_TRUE(verification.urls.empty());
  // This alert has to be closed before the second half, which expects no visible alert and uses
  // the same editor again.
  driver.chooseAlertButton(0);

  // -1012: the user cancelled the authentication; no alert, not verified.
  verification.createError = base::Error("NSURLErrorDomain", -1012, "cancelled");
  typed(e, "store.example.com");
  e.validate();
  driver.runPending();
  // One URL but no run: the verifier was created and reported the error at creation, so validation
  // stopped before the verifier was executed.
  EXPECT_EQ(verification.urls.size(), 1u);
  EXPECT_EQ(verification.runs, 0);
  EXPECT_EQ(driver.visibleAlert(), nullptr);
  EXPECT_FALSE(e.verified);
  EXPECT_EQ(e.title(), loc("EditStoreNewStoreTitleKey"));
  EXPECT_TRUE(e.verifySaveButton()->enabled());
  EXPECT_TRUE(EditStoreController::optionsButton()->enabled());
  EXPECT_EQ(e.cancelButton()->customView(), nullptr);
}

// With the smart-card switch on, verification runs on its own thread and a card log-on may follow
// it. The rows combine server types that ask for the card with one that does not, and a failing
// log-on with a succeeding one.
TEST_F(EditorVerify, SmartCardPathRunsOffTheMainThreadAndAFailedCardLogonImportsNothing) {
  struct Case {
    int32_t type;
    bool cardOk;
  };
  for (auto c : {Case{kServerTypeDsStore, false}, Case{kServerTypeDsStore, true},
                 Case{kServerTypeAccountsServiceBazarra, false}, Case{kServerTypeWebInterface, false}}) {
    SCOPED_TRACE(testing::Message() << c.type << " card " << c.cardOk);
    verification = {};
    verification.type = c.type;
    verification.document = "<discovery/>";
    cardLogon = {};
    // The default scripted result is an error; clearing it makes the log-on succeed.
    if (c.cardOk) cardLogon.result.reset();
    accounts = {};
    gcrFiles.clear();
    serviceRecordStarts.clear();
    auto& e = typed(openNew(), "store.example.com");
    auto* sw = switchOf(kEditStoreCellUseSmartCard);
    ASSERT_NE(sw, nullptr);
    ASSERT_TRUE(driver.tap(sw));
    ASSERT_TRUE(e.doesLastUsedStoreUseSmartCardAuthentication());
    e.validate();
    // Running the main loop's pending tasks is not enough here, because the result comes from
    // another thread. The test waits for verification to end, then drains what is still queued.
    ASSERT_TRUE(waitFor([&] { return !e.isVerifying(); }));
    driver.runPending();
    EXPECT_EQ(verification.runs, 1);
    EXPECT_NE(verification.runThread, std::this_thread::get_id());
    // The web-interface row has the switch on as well, yet no card is asked for: the server type
    // decides, not the switch alone.
    bool cardAsked = c.type == kServerTypeDsStore || c.type == kServerTypeAccountsServiceBazarra;
    EXPECT_EQ(cardLogon.calls, cardAsked ? 1 : 0);
    if (cardAsked) { EXPECT_EQ(cardLogon.server, "https://store.example.com"); }
    EXPECT_FALSE(e.loginInProgress);
    if (cardAsked && !c.cardOk) {
      EXPECT_TRUE(gcrFiles.empty());
      EXPECT_EQ(accounts.calls, 0);
      EXPECT_FALSE(e.verified);
      EXPECT_EQ(e.title(), loc("EditStoreNewStoreTitleKey"));
      settle();
      // After a failed log-on the editor stays open with its normal title, so the user can try
      // again.
      EXPECT_FALSE(dismissed(root));
      EXPECT_TRUE(serviceRecordStarts.empty());
    } else if (c.type == kServerTypeDsStore) {
      EXPECT_EQ(gcrFiles.size(), 1u);
      EXPECT_TRUE(e.storeCopy->smartcardCertificateInfo != nullptr);
      settle();
      EXPECT_TRUE(dismissed(root));
      ASSERT_EQ(serviceRecordStarts.size(), 1u);
      EXPECT_TRUE(serviceRecordStarts[0].first);
    } else {
      // Reached by the web-interface row alone, since the Bazarra row fails its log-on and is
      // handled in the first branch. A scripted card failure does not matter when the card is not
      // asked.
      EXPECT_TRUE(e.verified);
    }
    if (!dismissed(root)) root->dismissViewController(false);
    settle();
  }
}

TEST_F(EditorVerify, CancelDuringTheCardLogonClosesOnceItEndsAndImportsNothing) {
  verification.type = kServerTypeDsStore;
  verification.document = "<discovery/>";
  // Atomic because the test thread and the log-on's thread both use them. The lambda below holds
  // them by reference, so the log-on must have returned before this test ends.
  std::atomic<bool> release{false}, entered{false};
  // The scripted log-on is kept and called from the wrapper, so the wrapper adds just the wait and
  // the outcome still comes from cardLogon.
  auto scripted = storeEditorServices().logOnSmartcard;
  storeEditorServices().logOnSmartcard = [&](DivaApi::Dictionary* attributes, const std::string& server, bool cancel) {
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return scripted(attributes, server, cancel);
  };
  // With a successful log-on, the empty import records at the end can be put down to the cancel
  // and not to a card failure.
  cardLogon.result.reset();  // the card log-on itself succeeds
  auto& e = typed(openNew(), "store.example.com");
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseSmartCard)));
  e.validate();
  // Waits for both signs: the log-on has really been entered, and the editor knows that it is in
  // progress. Cancelling earlier would exercise the case of the next test instead.
  ASSERT_TRUE(waitFor([&] { return entered.load() && e.loginInProgress; }));
  e.cancel();
  settle();
  // The card log-on still runs: the editor waits for it.
  EXPECT_FALSE(dismissed(root));
  release = true;
  // Both flags have to drop before the editor may close; checking for the dismissal straight after
  // the release would race with the other thread.
  ASSERT_TRUE(waitFor([&] { return !e.isVerifying() && !e.loginInProgress; }));
  settle();
  EXPECT_TRUE(dismissed(root));
  EXPECT_TRUE(gcrFiles.empty());
  EXPECT_TRUE(serviceRecordStarts.empty());
}

TEST_F(EditorVerify, CancelWhileVerifyingDropsTheResult) {
  // The verifier blocks on the verification thread until released.
  verification.type = kServerTypeAccountsServiceBazarra;
  std::atomic<bool> release{false}, entered{false};
  auto scripted = storeEditorServices().makeVerifier;
  // Wraps the scripted verifier and forwards each call to it, adding a wait in
  // validateAddressWithAsyncHttp alone. The two pointers refer to the test's own flags, which
  // therefore have to outlive the run.
  struct Blocking : EditStoreVerifier {
    std::unique_ptr<EditStoreVerifier> inner;
    std::atomic<bool>*release, *entered;
    void setHiddenStoreName(const std::optional<std::string>& n) override { inner->setHiddenStoreName(n); }
    int32_t validateAddressWithAsyncHttp() override {
      *entered = true;
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return inner->validateAddressWithAsyncHttp();
    }
    std::optional<std::string> httpUrlString() const override { return inner->httpUrlString(); }
    std::optional<std::string> discoveryDocument() const override { return inner->discoveryDocument(); }
    std::shared_ptr<OrvaneAuthChallenge> challenge() const override { return inner->challenge(); }
  };
  storeEditorServices().makeVerifier = [&](const std::string& url, Store& s, std::optional<base::Error>* error) {
    auto b = std::make_unique<Blocking>();
    // The caller's error pointer is passed through, so a failure while creating the inner verifier
    // would be reported in the same way as without the wrapper.
    b->inner = scripted(url, s, error);
    b->release = &release;
    b->entered = &entered;
    return std::unique_ptr<EditStoreVerifier>(std::move(b));
  };
  auto& e = typed(openNew(), "store.example.com");
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseSmartCard)));
  // A log-on would succeed if it were asked for, so the zero calls at the end come from the
  // cancel.
  cardLogon.result.reset();
  e.validate();
  ASSERT_TRUE(waitFor([&] { return entered.load(); }));
  e.cancel();
  settle();
  // Unlike a cancel during the card log-on, this one closes the editor at once, while the verifier
  // is still blocked.
  EXPECT_TRUE(dismissed(root));
  release = true;
  // Lets the blocked thread finish before the final checks, so that a late call would be counted,
  // and before the flags it reads go out of scope.
  ASSERT_TRUE(waitFor([&] { return !e.isVerifying(); }));
  settle();
  // Neither the accounts service nor the card was asked for the gone editor.
  EXPECT_EQ(cardLogon.calls, 0);
  EXPECT_EQ(accounts.calls, 0);
  EXPECT_EQ(e.discoveryOverlay(), nullptr);
}

}  // namespace
