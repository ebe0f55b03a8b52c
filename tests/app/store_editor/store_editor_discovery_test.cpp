// The store editor's account discovery, after a verification found an
// accounts service: the stores filtered against the list (or for the hidden
// store), imported alone or offered for a choice, the gateway errors by
// rewrite mode with the fall-back to the agent service, the user's
// dismissal, the hand-offs when the editor goes, and the smart-card path's
// set-up before the fetch. Verifier and accounts service are scripted.

#include "editor_fixture.h"
#include "auth/manager/authentication_controller.h"
#include "platform/main_loop.h"
#include "store/discovery/server_type.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

bool dismissed(const std::shared_ptr<ui::NavigationController>& root) { return !root->presentedViewController(); }

class EditorDiscovery : public EditorTest {
 protected:
  // Opens a new-store editor, enters the text and lets discovery run to its
  // outcome (the 0.5 s steps and the editor's dismissal included).
  EditStoreController& discover(const std::string& entered, int32_t type = kServerTypeAccountsServiceBazarra) {
    verification.type = type;
    verification.httpUrl = "https://accounts.example.com/Orvane/Roaming/Accounts";
    auto& e = openNew();
    e.topCellForCellIdentifier(kEditStoreCellAddress).textField().setText(entered);
    e.validate();
    driver.runPending();
    return e;
  }
  void finish() {
    driver.advance(500);
    settle();
    driver.advance(100);
  }
  void addListed(const std::string& name, const std::string& id) {
    Store s(id);
    s.name = name;
    s.address = "https://" + id + ".example.com";
    ASSERT_TRUE(StoreManager::sharedStoreManager().addStore(s));
  }
};

TEST_F(EditorDiscovery, WhatIsImportedOrSaid) {
  struct Case {
    const char* what;
    std::string entered;
    std::vector<std::pair<std::string, std::string>> published;  // name, id
    std::string imported;  // id, or "" for none
    std::string message;   // alert message, or "" for none
  };
  std::vector<Case> cases = {
      {"no stores", "accounts.example.com", {}, "", loc("AccountDiscoveryDocumentNoStore")},
      {"three, two present", "accounts.example.com", {{"One", "s1"}, {"Two", "s2"}, {"Three", "s3"}}, "s3", ""},
      {"all present", "accounts.example.com", {{"One", "s1"}, {"Two", "s2"}}, "",
       loc("AccountDiscoveryDocumentNoNewStores")},
      {"hidden name in other case, present", "accounts.example.com?ONE", {{"One", "s1"}, {"Three", "s3"}}, "s1", ""},
      {"hidden name missing", "accounts.example.com?Four", {{"One", "s1"}, {"Three", "s3"}}, "",
       loc("AccountDiscoveryDocumentNoHiddenStoreSpecified") + "Four"},
  };
  addListed("One", "s1");
  addListed("Two", "s2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    accounts = {};
    accountImports.clear();
    std::vector<AccountDiscoveryData> published;
    for (auto& [name, id] : c.published) published.push_back(discovered(name, id));
    accounts.stores = published;
    auto& e = discover(c.entered);
    EXPECT_EQ(accounts.calls, 1);
    EXPECT_EQ(accounts.hidden, c.entered.find('?') != std::string::npos);
    // The fetch ran with the editor in its discovery look, and it is gone.
    EXPECT_EQ(e.discoveryOverlay(), nullptr);
    EXPECT_EQ(e.storeCopy->address, "https://accounts.example.com/Orvane/Roaming/Accounts");
    finish();
    EXPECT_TRUE(dismissed(root));
    EXPECT_EQ(alertMessage(), c.message);
    if (c.imported.empty()) {
      EXPECT_TRUE(accountImports.empty());
    } else {
      ASSERT_EQ(accountImports.size(), 1u);
      EXPECT_EQ(accountImports[0]->storeUUID, c.imported);
    }
    while (driver.visibleAlert()) driver.chooseAlertButton(0);
    settle();
  }
}

TEST_F(EditorDiscovery, TwoNewStoresAreListedAndSaveImportsTheChosenOne) {
  accounts.stores = std::vector<AccountDiscoveryData>{discovered("One", "s1"), discovered("Two", "s2")};
  auto& e = discover("accounts.example.com");
  driver.advance(500);
  EXPECT_FALSE(dismissed(root));
  auto& d = *e.editAccountsDiscovery;
  EXPECT_TRUE(d.accountStoresDiscoveryDetected);
  EXPECT_EQ(d.accountsDiscoveryState, EditAccountsDiscovery::kStateSelectStore);
  ASSERT_EQ(d.selectAccountsStores.size(), 2u);
  EXPECT_EQ(d.selectedStoreIndex, 0);
  EXPECT_EQ(e.tableConfigType(), 9);
  EXPECT_EQ(e.title(), loc("EditStoreStoreVerifiedTitleKey"));
  EXPECT_FALSE(e.topCellForCellIdentifier(kEditStoreCellAddress).textField().enabled());
  ASSERT_EQ(e.navigationItem().rightBarButtonItems.size(), 1u);
  auto* save = e.navigationItem().rightBarButtonItems[0].get();
  EXPECT_EQ(save->title(), loc("SaveButtonText"));
  ASSERT_TRUE(driver.tapItem(*save));
  settle();
  driver.advance(100);
  EXPECT_TRUE(dismissed(root));
  ASSERT_EQ(accountImports.size(), 1u);
  EXPECT_EQ(accountImports[0]->storeUUID, "s1");
}

TEST_F(EditorDiscovery, GatewayWithoutStoreServerByRewriteMode) {
  struct Case {
    int32_t mode;
    std::optional<std::string> configURL;
    bool fallback;
  };
  for (auto c : {Case{2, std::string("https://gw.example.com/config.xml"), false}, Case{1, std::nullopt, false},
                 Case{1, std::string("https://gw.example.com/config.xml"), true}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " config " << c.configURL.has_value());
    accounts = {};
    accounts.error = base::Error(kAccountDiscoverErrorDomain, kAccountDiscoverNoAccountsService, "no store server");
    verification.type = kServerTypeAccountsServiceKqee;
    auto& e = openNew();
    e.storeCopy->kqeeRewriteMode = c.mode;
    e.storeCopy->setConfigURL(c.configURL);
    e.topCellForCellIdentifier(kEditStoreCellAddress).textField().setText("gw.example.com");
    e.validate();
    driver.runPending();
    EXPECT_EQ(accounts.type, kServerTypeAccountsServiceKqee);
    if (!c.fallback) {
      EXPECT_EQ(alertTitle(), loc("AccountDiscoveryAddAccountErrorTitle"));
      EXPECT_EQ(alertMessage(), loc("AccountDiscoveryInvalidGatewaySetting"));
      settle();
      EXPECT_TRUE(dismissed(root));
      while (driver.visibleAlert()) driver.chooseAlertButton(0);
      settle();
      continue;
    }
    EXPECT_EQ(driver.visibleAlert(), nullptr);
    e.storeCopy->gatewayAuth = 5;
    driver.advance(500);
    auto& d = *e.editAccountsDiscovery;
    EXPECT_TRUE(d.fallbackToKMV);
    EXPECT_FALSE(d.accountStoresDiscoveryDetected);
    // An enterprise-gateway store, verified, its own authentication kept.
    EXPECT_TRUE(e.storeCopy->useGateway);
    EXPECT_FALSE(e.storeCopy->useWebInterface);
    EXPECT_FALSE(e.storeCopy->useDSServiceViaLegacyKQEE);
    EXPECT_EQ(e.storeCopy->kqType, 3);
    EXPECT_EQ(e.storeCopy->gatewayAuth, 5);
    EXPECT_TRUE(e.verified);
    EXPECT_EQ(e.tableConfigType(), 24);
    EXPECT_TRUE(e.actionIsSave());
    EXPECT_EQ(e.verifySaveButton()->title(), loc("SaveButtonText"));
    EXPECT_FALSE(dismissed(root));
    root->dismissViewController(false);
    settle();
  }
}

TEST_F(EditorDiscovery, DismissedLogonClosesSilently) {
  accounts.error = base::Error(kAccountDiscoverErrorDomain, kAccountDiscoverDismissedCode, "dismissed");
  auto& e = discover("accounts.example.com");
  e.storeCopy->setConfigURL(std::string("https://x.example.com"));
  driver.advance(499);
  EXPECT_FALSE(dismissed(root));
  driver.advance(1);
  settle();
  EXPECT_TRUE(dismissed(root));
  EXPECT_EQ(driver.visibleAlert(), nullptr);
  EXPECT_TRUE(accountImports.empty());
}

TEST_F(EditorDiscovery, HandOffsWhenTheEditorGoes) {
  // State 3 in manual set-up: the discovered store takes the typed name.
  accounts.stores = std::vector<AccountDiscoveryData>{discovered("One", "s1")};
  auto& e = discover("accounts.example.com");
  e.manualSetup = true;
  e.storeCopy->name = "Typed Name";
  driver.advance(500);
  EXPECT_EQ(e.editAccountsDiscovery->accountsDiscoveryState, EditAccountsDiscovery::kStateImport);
  // Handed off once the editor has gone.
  EXPECT_TRUE(accountImports.empty());
  settle();
  driver.advance(100);
  ASSERT_EQ(accountImports.size(), 1u);
  EXPECT_EQ(accountImports[0]->name, "Typed Name");
  EXPECT_TRUE(serviceRecordStarts.empty());

  // State 2: the pending document goes to the service-record import.
  verification.document = "<discovery/>";
  auto& f = discover("ds.example.com", kServerTypeDsStore);
  EXPECT_EQ(f.editAccountsDiscovery->accountsDiscoveryState, EditAccountsDiscovery::kStateServiceRecord);
  settle();
  ASSERT_EQ(serviceRecordStarts.size(), 1u);
  EXPECT_EQ(serviceRecordStarts[0], std::make_pair(false, false));
  EXPECT_EQ(accountImports.size(), 1u);

  // Nothing detected: nothing handed off.
  auto& g = openNew();
  g.editAccountsDiscovery = std::make_shared<EditAccountsDiscovery>();
  g.editAccountsDiscovery->accountsDiscoveryState = EditAccountsDiscovery::kStateServiceRecord;
  root->dismissViewController(false);
  settle();
  EXPECT_EQ(serviceRecordStarts.size(), 1u);
}

// The account switcher's Done can close the editor while its discovery
// runs (a logon form up, the loop turning): the discovery's end must not
// reach the freed editor.
TEST_F(EditorDiscovery, AnEditorClosedWhileItsDiscoveryRunsIsNotReachedAfterwards) {
  accounts.stores = std::vector<AccountDiscoveryData>{discovered("One", "s1")};
  auto scripted = storeEditorServices().getAccounts;
  bool closed = false;
  storeEditorServices().getAccounts = [&](const std::shared_ptr<Store>& s, int32_t type, bool cert,
                                          std::optional<base::Error>* error, bool card, bool hidden) {
    root->dismissViewController(false);
    editor.reset();
    closed = true;
    return scripted(s, type, cert, error, card, hidden);
  };
  discover("accounts.example.com");
  ASSERT_TRUE(waitFor([&] { return closed; }));
  finish();
  EXPECT_EQ(accounts.calls, 1);
  EXPECT_TRUE(accountImports.empty());
}

TEST_F(EditorDiscovery, SmartCardPathSetsUpOnScreenBeforeFetchingOnTheVerificationThread) {
  cardLogon.result.reset();
  bool overlayUpDuringFetch = false, barsGoneDuringFetch = false;
  auto scripted = storeEditorServices().getAccounts;
  storeEditorServices().getAccounts = [&](const std::shared_ptr<Store>& s, int32_t type, bool cert,
                                          std::optional<base::Error>* error, bool card, bool hidden) {
    // The main thread's set-up has run (and is waited for) before this.
    overlayUpDuringFetch = editor->discoveryOverlay() != nullptr && editor->loadingView() != nullptr;
    barsGoneDuringFetch = editor->navigationItem().rightBarButtonItems.empty();
    return scripted(s, type, cert, error, card, hidden);
  };
  accounts.stores = std::vector<AccountDiscoveryData>{discovered("One", "s1"), discovered("Two", "s2")};
  verification.type = kServerTypeAccountsServiceBazarra;
  auto& e = openNew();
  e.topCellForCellIdentifier(kEditStoreCellAddress).textField().setText("accounts.example.com");
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseSmartCard)));
  e.validate();
  ASSERT_TRUE(waitFor([&] { return !e.isVerifying(); }));
  driver.runPending();
  EXPECT_EQ(cardLogon.calls, 1);
  EXPECT_EQ(accounts.calls, 1);
  EXPECT_TRUE(accounts.smartCard);
  EXPECT_NE(accounts.thread, std::this_thread::get_id());
  EXPECT_TRUE(overlayUpDuringFetch);
  EXPECT_TRUE(barsGoneDuringFetch);
  driver.advance(500);
  auto& d = *e.editAccountsDiscovery;
  ASSERT_EQ(d.selectAccountsStores.size(), 2u);
  // The discovered stores take the card setting.
  EXPECT_TRUE(d.selectAccountsStores[0].store->useSmartcardAuth);
  EXPECT_EQ(e.discoveryOverlay(), nullptr);
}

}  // namespace
