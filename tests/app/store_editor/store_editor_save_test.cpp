// The store editor's Save and Cancel: the required-field and name checks,
// the certificate question, the store list after a first logon that
// succeeds, fails or is cancelled, the web-interface store saved without a
// logon, and the card logon of a saved store. The verifier, the card logon
// and the store manager's activation are scripted.

#include <atomic>
#include <chrono>
#include <thread>

#include "editor_fixture.h"
#include "platform/main_loop.h"
#include "store/discovery/server_type.h"
#include "auth/net/async_http.h"
#include "store/store_service.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

// Runs the editor against the manager's one shared store list and records four notifications by
// name. Because the list is shared, the tests that loop over rows call clearList() and reset the
// scripted activation at the top of each row, so a row starts with no stores and no counted calls.
class EditorSave : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {"LaunchWIStoreNotification", "StoreManagerActiveStoreDidChangeNotification",
                             "StoreManagerStoreLoggedIn", kCancelAsyncHTTP})
      tokens.push_back(center.addObserver(name, [this](const platform::Notification& n) { posted.push_back(n.name); }));
  }
  // The observers capture this fixture, so they are removed before it goes away, and ahead of the
  // base tear-down so that nothing posted there is recorded.
  void TearDown() override {
    for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    EditorTest::TearDown();
  }

  StoreManager& manager() { return StoreManager::sharedStoreManager(); }
  void clearList() {
    while (manager().storeCount() > 0) manager().removeStore(*manager().storeAtIndex(0));
  }
  // A listed store, as the list keeps it.
  std::shared_ptr<Store> list(const std::shared_ptr<Store>& s) {
    // Looks the store up by name once it is added, so callers hold the pointer the manager gives
    // out. Tests compare it later to tell an untouched entry from one replaced under the same
    // name.
    manager().addStore(*s);
    return manager().storeForName(s->name.value_or(""));
  }
  // A new store verified as an agent-service store, with its fields typed.
  EditStoreController& verifiedNew(const std::string& name, const std::string& user = "alice",
                                   const std::string& domain = "corp") {
    verification = {};
    verification.type = kServerTypeMorvath;
    verification.httpUrl = "https://store.example.com";
    auto& e = openNew();
    field(kEditStoreCellAddress).setText("store.example.com");
    e.validate();
    driver.runPending();
    EXPECT_TRUE(e.verified);
    EXPECT_TRUE(e.actionIsSave());
    field(kEditStoreCellDescription).setText(name);
    // The user, domain and password cells depend on the layout the verified type brings up, so
    // each is typed into only when present. An argument whose cell is absent is dropped; a test
    // that needs the value whatever the layout writes it to storeCopy itself.
    if (e.isCellActiveForCellIdentifier(kEditStoreCellUsername)) field(kEditStoreCellUsername).setText(user);
    if (e.isCellActiveForCellIdentifier(kEditStoreCellDomain)) field(kEditStoreCellDomain).setText(domain);
    if (e.isCellActiveForCellIdentifier(kEditStoreCellPassword)) field(kEditStoreCellPassword).setText("secret");
    return e;
  }
  bool shown() const { return root->presentedViewController() != nullptr; }
  // Both enabled is the sign of a save that has ended and left the editor open. During a card
  // logon Cancel is enabled and Save is not, so this gives false.
  bool buttonsEnabled() const {
    return editor->verifySaveButton()->enabled() && editor->cancelButton()->enabled();
  }
  int count(const std::string& name) const { return int(std::count(posted.begin(), posted.end(), name)); }

  std::vector<std::string> posted;
  std::vector<platform::NotificationCenter::Token> tokens;
};

// The rows show that a gateway store needs a name, user and domain, a web-interface store a name,
// and a smart-card store an address but no name, user or domain.
TEST_F(EditorSave, RequiredFields) {
  struct Case {
    const char* what;
    bool webInterface, smartCard;
    std::string name, address, user, domain;
    bool alert;
  };
  const Case cases[] = {
      {"gateway store complete", false, false, "Work", "https://w.example.com", "alice", "corp", false},
      {"gateway store without a domain", false, false, "Work", "https://w.example.com", "alice", "", true},
      {"gateway store without a user", false, false, "Work", "https://w.example.com", "", "corp", true},
      {"gateway store without a name", false, false, "", "https://w.example.com", "alice", "corp", true},
      {"smart card: only the address", false, true, "", "https://w.example.com", "", "", false},
      {"smart card without an address", false, true, "Work", "", "alice", "corp", true},
      {"web interface: name and address", true, false, "Web", "https://w.example.com", "", "", false},
      {"web interface without a name", true, false, "", "https://w.example.com", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearList();
    activation = {};
    cardLogon = {};
    auto s = gatewayStore("Work");
    s->gatewayAuth = 0;
    s->useWebInterface = c.webInterface;
    if (c.webInterface) s->useGateway = false;
    auto listed = list(s);
    // The card switch is offered while a new store's address is entered.
    auto& e = c.smartCard ? openNew() : openForEditing(listed);
    // Tapping the card switch sets gatewayAuth to 10, so the 0 written just before is gone by the
    // time save() runs.
    if (c.smartCard) {
      e.storeCopy->useGateway = true;
      e.storeCopy->gatewayAuth = 0;
      auto* sw = switchOf(kEditStoreCellUseSmartCard);
      ASSERT_NE(sw, nullptr);
      ASSERT_TRUE(driver.tap(sw));
    }
    // Types into the field when its cell is shown, because save() takes a shown field's text;
    // otherwise it writes the value to the copy. An address without a cell is dropped, as the
    // switch has no case for it.
    auto set = [&](int id, const std::string& v) {
      if (e.isCellActiveForCellIdentifier(id)) {
        field(id).setText(v);
        return;
      }
      switch (id) {
        case kEditStoreCellDescription: e.storeCopy->name = v; break;
        case kEditStoreCellUsername: e.storeCopy->user = v; break;
        case kEditStoreCellDomain: e.storeCopy->domain = v; break;
        default: break;
      }
    };
    set(kEditStoreCellAddress, c.address);
    set(kEditStoreCellDescription, c.name);
    set(kEditStoreCellUsername, c.user);
    set(kEditStoreCellDomain, c.domain);
    if (!c.webInterface && !c.smartCard) {
      // Domain and user are asked for by the layout of a gateway store.
      ASSERT_TRUE(e.isCellActiveForCellIdentifier(kEditStoreCellDomain));
      ASSERT_TRUE(e.isCellActiveForCellIdentifier(kEditStoreCellUsername));
    }
    e.save();
    if (c.alert) {
      EXPECT_EQ(alertTitle(), loc("RequiredFieldErrorTitleKey"));
      EXPECT_EQ(alertMessage(), loc("RequiredFieldErrorMessageKey"));
      EXPECT_TRUE(driver.chooseAlertButton(loc("RequiredFieldErrorButtonTitleKey")));
      EXPECT_EQ(activation.calls, 0);
      EXPECT_TRUE(buttonsEnabled());
      EXPECT_TRUE(shown());
      // The listed store is as it was.
      if (!c.smartCard) { EXPECT_EQ(manager().storeForName("Work"), listed); }
    } else {
      EXPECT_EQ(driver.visibleAlert(), nullptr);
      // The card logon runs on the work queue, so the row waits for loginInProgress to drop before
      // counting calls. The activation comes after a successful card logon, so a failed card
      // leaves it at 0.
      if (c.smartCard) {
        // A card store logs on with the card (scripted to fail here).
        ASSERT_TRUE(waitFor([&] { return !e.loginInProgress; }));
        EXPECT_EQ(cardLogon.calls, 1);
        EXPECT_EQ(activation.calls, 0);
      } else {
        EXPECT_EQ(activation.calls, c.webInterface ? 0 : 1);
      }
    }
    // Authentication 0 becomes domain authentication outside the checked
    // kinds, whether the check passes or not (the card switch set its own).
    EXPECT_EQ(e.storeCopy->gatewayAuth, c.webInterface ? 0 : c.smartCard ? 10 : 2);
    // A row that saved may already have closed the editor, so it is dismissed only while still
    // shown. settle() finishes that before the next row opens another.
    if (shown()) root->dismissViewController(false);
    settle();
  }
}

// The name comparison ignores case and leaves out the edited store's own entry: "WORK" is accepted
// for the listed "Work", while "other" collides with "Other". A store from a URL has no entry of
// its own, so "work" collides.
TEST_F(EditorSave, StoreNames) {
  struct Case {
    const char* what;
    bool edit, fromUrl;
    std::string newName;
    bool conflict;
  };
  const Case cases[] = {
      {"edited store keeps its name", true, false, "Work", false},
      {"edited store keeps its name in other case", true, false, "WORK", false},
      {"edited store renamed to another store", true, false, "other", true},
      {"edited store renamed to a free name", true, false, "Fresh", false},
      {"from a URL: an existing store's name", false, true, "work", true},
      {"from a URL: a free name", false, true, "Fresh", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearList();
    activation = {};
    auto work = list(gatewayStore("Work"));
    list(gatewayStore("Other"));
    EditStoreController* e;
    if (c.edit) {
      e = &openForEditing(work);
    } else {
      auto fromUrl = gatewayStore("Work");
      e = &open({.store = fromUrl, .newStore = true, .addFromUrlMode = true, .title = "AddProfileScreenTitleKey"});
    }
    field(kEditStoreCellDescription).setText(c.newName);
    field(kEditStoreCellPassword).setText("secret");
    e->save();
    if (c.conflict) {
      EXPECT_EQ(alertTitle(), loc("ProfilenameErrorTitleKey"));
      EXPECT_EQ(alertMessage(), loc("ProfilenameErrorMessageKey"));
      EXPECT_TRUE(driver.chooseAlertButton(loc("ProfilenameErrorButtonTitleKey")));
      EXPECT_EQ(activation.calls, 0);
      EXPECT_TRUE(buttonsEnabled());
      EXPECT_EQ(manager().storeCount(), 2u);
    } else {
      EXPECT_EQ(driver.visibleAlert(), nullptr);
      ASSERT_EQ(activation.calls, 1);
      EXPECT_EQ(activation.names[0], c.newName);
      EXPECT_NE(manager().storeForName(c.newName), nullptr);
      // An edit takes the place of the old entry, so the count stays at 2; a store from a URL is
      // added and makes it 3.
      EXPECT_EQ(manager().storeCount(), c.edit ? 2u : 3u);
      EXPECT_TRUE(e->savedSucessfully);
    }
    if (shown()) root->dismissViewController(false);
    settle();
  }
}

TEST_F(EditorSave, IgnoringCertificateErrorsIsAskedOncePerSave) {
  auto listed = list(gatewayStore("Work"));
  auto& e = openForEditing(listed);
  e.storeCopy->ignoreCertErrors = true;
  int asked = 0;
  // save() asks its question and waits while the main loop turns, so the answer has to be queued
  // before save() is called. button is captured by value because the posted call runs after
  // answer() has returned; asked lives in the test body, so a reference will do.
  auto answer = [&](const std::string& button) {
    platform::MainLoop::main().post([&, button] {
      if (alertMessage() == loc("IgnoreCertificateErrorsMessage")) ++asked;
      EXPECT_TRUE(driver.chooseAlertButton(button));
    });
  };
  answer(loc("CancelButtonText"));
  e.save();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(activation.calls, 0);
  EXPECT_TRUE(buttonsEnabled());
  EXPECT_TRUE(shown());
  EXPECT_FALSE(manager().storeForName("Work")->ignoreCertErrors);

  answer(loc("OkButtonText"));
  e.save();
  // The first answer is not remembered, so the second save asks again and asked goes from 1 to 2.
  // OK lets that same save go on to one logon.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(activation.calls, 1);
  EXPECT_TRUE(manager().storeForName("Work")->ignoreCertErrors);
  EXPECT_EQ(driver.visibleAlert(), nullptr);
}

TEST_F(EditorSave, NewStoreIsListedLoggedOnAndTheEditorCloses) {
  auto& e = verifiedNew("Agent");
  e.save();
  ASSERT_EQ(activation.calls, 1);
  EXPECT_EQ(activation.names[0], "Agent");
  auto saved = manager().storeForName("Agent");
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(saved->isLoggedIn());
  // The listed address is the URL the verifier gave, not the "store.example.com" that was typed.
  EXPECT_EQ(saved->address, "https://store.example.com");
  EXPECT_TRUE(saved->allowSavePasswordUser);
  EXPECT_TRUE(e.savedSucessfully);
  EXPECT_FALSE(e.loginInProgress);
  // The active-store notice comes half a second later.
  EXPECT_EQ(count("StoreManagerActiveStoreDidChangeNotification"), 0);
  // 499 ms and then 1 ms pin the delay to 500 ms: nothing is posted at 499, one notice at 500.
  driver.advance(499);
  EXPECT_EQ(count("StoreManagerActiveStoreDidChangeNotification"), 0);
  driver.advance(1);
  EXPECT_EQ(count("StoreManagerActiveStoreDidChangeNotification"), 1);
  settle();
  EXPECT_FALSE(shown());
  EXPECT_EQ(count("StoreManagerStoreLoggedIn"), 0);
}

TEST_F(EditorSave, AFailedLogonUndoesTheSaveAndClearsThePasswords) {
  // The edited store is also renamed, so the undo has to bring back the name as well as the entry.
  // Undoing a new store means taking it off the list.
  for (bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "edited store" : "new store");
    clearList();
    activation = {};
    activation.result = false;
    EditStoreController* e;
    std::shared_ptr<Store> before;
    if (edit) {
      before = list(gatewayStore("Work"));
      e = &openForEditing(before);
      field(kEditStoreCellDescription).setText("Renamed");
      field(kEditStoreCellPassword).setText("secret");
    } else {
      e = &verifiedNew("Agent");
    }
    e->save();
    EXPECT_EQ(activation.calls, 1);
    EXPECT_FALSE(e->storeCopy->upgradePassword());
    EXPECT_FALSE(e->storeCopy->password());
    EXPECT_FALSE(e->loginInProgress);
    EXPECT_FALSE(e->savedSucessfully);
    EXPECT_TRUE(buttonsEnabled());
    settle();
    EXPECT_TRUE(shown());
    if (edit) {
      ASSERT_EQ(manager().storeCount(), 1u);
      EXPECT_EQ(manager().storeForName("Renamed"), nullptr);
      // Compares pointers: "Work" must be the very object listed before the save, not a new store
      // with the same values.
      EXPECT_EQ(manager().storeForName("Work"), before);
    } else {
      EXPECT_EQ(manager().storeCount(), 0u);
    }
    root->dismissViewController(false);
    settle();
  }
}

TEST_F(EditorSave, CancelDuringTheLogonRemovesTheStoreAndClosesWhenItReturns) {
  auto& e = verifiedNew("Agent");
  bool openDuring = false, listedDuring = false;
  activation.result = false;
  // The script calls this in the middle of the logon, inside save(), which is what lets the test
  // tap Cancel at that moment. The logon then returns as failed, and the flags are checked after
  // save() has returned.
  activation.during = [&](const std::shared_ptr<Store>&) {
    listedDuring = manager().storeForName("Agent") != nullptr;
    // The user taps Cancel while the logon turns the loop.
    EXPECT_TRUE(e.cancelButton()->enabled());
    driver.tapItem(*e.cancelButton());
    // Cancel does not close the editor at once: it is still shown here and closes after the logon
    // has returned and the pending work has run.
    openDuring = shown();
  };
  e.save();
  EXPECT_TRUE(listedDuring);
  EXPECT_TRUE(openDuring);
  EXPECT_EQ(count(kCancelAsyncHTTP), 1);
  // The clock has not been advanced, so this notice comes with the cancel and not from the
  // half-second delay that follows a successful logon.
  EXPECT_EQ(count("StoreManagerActiveStoreDidChangeNotification"), 1);
  EXPECT_EQ(manager().storeForName("Agent"), nullptr);
  EXPECT_TRUE(e.cancelInProgress);
  EXPECT_FALSE(e.savedSucessfully);
  settle();
  EXPECT_FALSE(shown());
}

TEST_F(EditorSave, WebInterfaceStoreIsSavedWithoutALogon) {
  verification = {};
  verification.type = kServerTypeWebInterface;
  verification.httpUrl = "https://web.example.com";
  auto& e = openNew();
  field(kEditStoreCellAddress).setText("web.example.com");
  e.validate();
  driver.runPending();
  ASSERT_TRUE(e.storeCopy->useWebInterface);
  field(kEditStoreCellDescription).setText("Web");
  e.save();
  EXPECT_EQ(activation.calls, 0);
  EXPECT_EQ(count("LaunchWIStoreNotification"), 1);
  auto saved = manager().storeForName("Web");
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(manager().lastUsedStoreName(), "Web");
  EXPECT_TRUE(e.savedSucessfully);
  settle();
  EXPECT_FALSE(shown());
}

TEST_F(EditorSave, AnEditedStoreThatStaysLoggedOnClosesWithoutSaving) {
  auto listed = list(gatewayStore("Work"));
  listed->setLoggedIn(true);
  activation.logoutKeepsLoggedOn = true;  // its sessions keep it
  auto& e = openForEditing(listed);
  field(kEditStoreCellDescription).setText("Renamed");
  // A logged-on store is logged out before its changes are saved. When the logout leaves it logged
  // on, save() gives up: no activation, the old object stays listed as "Work", and the typed name
  // is lost with the closing editor.
  e.save();
  EXPECT_EQ(activation.logouts, 1);
  EXPECT_EQ(activation.calls, 0);
  EXPECT_EQ(manager().storeForName("Work"), listed);
  EXPECT_EQ(manager().storeForName("Renamed"), nullptr);
  settle();
  EXPECT_FALSE(shown());
}

TEST_F(EditorSave, AutoConfigureInManualSetupVerifiesFirst) {
  auto& e = open({.newStore = true, .manualSetup = true, .title = "AddProfileScreenTitleKey"});
  e.storeCopy->useAutoConfigure = true;
  field(kEditStoreCellAddress).setText("  auto.example.com \n");
  field(kEditStoreCellDescription).setText("Auto");
  verification.type = kServerTypeMorvath;
  verification.httpUrl = "https://auto.example.com";
  e.save();
  // One verifier for the address, one verification of it.
  ASSERT_EQ(verification.urls.size(), 2u);
  EXPECT_EQ(verification.urls[0], "auto.example.com");
  EXPECT_EQ(verification.urls[1], "auto.example.com");
  // With automatic configuration save() begins with the verification, so it has neither logged on
  // nor listed anything by the time it returns.
  EXPECT_EQ(activation.calls, 0);
  EXPECT_EQ(manager().storeForName("Auto"), nullptr);
}

// Counts the configuration reads of the agent service's client.
class CountingAgentService : public StoreService {
 public:
  // Keeps a reference, so the counter must outlive each client that is made with it.
  explicit CountingAgentService(int& reads) : reads_(reads) {}
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool) override {
    return host;
  }
  bool readAndParseConfigXMLForStore(Store&) override {
    ++reads_;
    return true;
  }
  Tree retrieveAppTree(Store&, bool) override { return nullptr; }
  Store* store() const override { return store_; }
  void setStore(Store* s) override { store_ = s; }
  std::optional<base::Error> error() const override { return std::nullopt; }
  void setError(std::optional<base::Error>) override {}

 private:
  int& reads_;
  Store* store_ = nullptr;
};

TEST_F(EditorSave, TheAgentServiceFallBackReadsTheConfigurationAtTheFirstLogon) {
  struct Case {
    bool fallback, discoveryUnderWay;
    int reads;
  };
  // The replacement factory refers to the local counter reads, so the former factory is kept here
  // and put back at the end.
  auto saved = storeLinks().makeMorvathManager;
  int reads = 0;
  storeLinks().makeMorvathManager = [&] { return std::make_shared<CountingAgentService>(reads); };
  // The configuration is read once with the fall-back on and no discovery under way. Either change
  // brings the reads to 0, while the logon still runs once in all three rows.
  for (auto c : {Case{true, false, 1}, Case{true, true, 0}, Case{false, false, 0}}) {
    SCOPED_TRACE(testing::Message() << c.fallback << c.discoveryUnderWay);
    clearList();
    activation = {};
    reads = 0;
    auto& e = verifiedNew("Agent");
    ASSERT_NE(e.editAccountsDiscovery, nullptr);
    e.editAccountsDiscovery->fallbackToKMV = c.fallback;
    e.editAccountsDiscovery->accountStoresDiscoveryDetected = c.discoveryUnderWay;
    e.storeCopy->user = "alice";
    e.storeCopy->domain = "corp";
    e.save();
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(activation.calls, 1);
    if (shown()) root->dismissViewController(false);
    settle();
  }
  storeLinks().makeMorvathManager = saved;
}

// The card logon of a saved store runs on the work queue; until it ends the
// save is under way and Cancel ends it and takes the store off the list.
TEST_F(EditorSave, CardLogonOfASavedStore) {
  enum Outcome { kLoggedOn, kFailed, kCancelled };
  for (Outcome outcome : {kLoggedOn, kFailed, kCancelled}) {
    SCOPED_TRACE(int(outcome));
    clearList();
    activation = {};
    cardLogon = {};
    // The scripted result starts out as an error; clearing it makes the card logon succeed.
    if (outcome == kLoggedOn) cardLogon.result.reset();
    std::atomic<bool> release{false}, entered{false};
    // These two need not be atomic: the work thread writes them before it sets entered, and the
    // test reads them after it has seen entered true.
    std::thread::id cardThread;
    std::string cardServer;
    auto scripted = storeEditorServices().logOnSmartcard;
    storeEditorServices().logOnSmartcard = [&, scripted](DivaApi::Dictionary* a, const std::string& server, bool c) {
      cardThread = std::this_thread::get_id();
      cardServer = server;
      entered = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return scripted(a, server, c);
    };
    int cancels = 0;
    // The result has to be written before release is set, since the blocked logon goes on to use
    // it once let go.
    storeEditorServices().cancelSmartcardLogon = [&] {
      ++cancels;
      cardLogon.result = base::Error("com.orvane.diva", -1012, "cancelled");
      release = true;
    };
    auto& e = verifiedNew("Card");
    e.storeCopy->useSmartcardAuth = true;
    e.save();
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));
    EXPECT_NE(cardThread, std::this_thread::get_id());
    EXPECT_EQ(cardServer, "https://store.example.com");
    // Still saving: the logon is in progress and Cancel is live.
    EXPECT_TRUE(e.loginInProgress);
    EXPECT_TRUE(e.cancelButton()->enabled());
    EXPECT_FALSE(e.verifySaveButton()->enabled());
    // The store is on the list while the card logon still runs, so a failure or a cancel has to
    // take it off again.
    EXPECT_NE(manager().storeForName("Card"), nullptr);
    if (outcome == kCancelled)
      driver.tapItem(*e.cancelButton());
    else
      release = true;
    // The work on the queue can end before the save has dealt with its result, so the wait covers
    // both.
    ASSERT_TRUE(waitFor([&] { return !e.isCardLogonRunning() && !e.loginInProgress; }));
    settle();
    switch (outcome) {
      case kLoggedOn:
        EXPECT_EQ(activation.calls, 1);
        ASSERT_NE(manager().storeForName("Card"), nullptr);
        EXPECT_NE(manager().storeForName("Card")->smartcardCertificateInfo, nullptr);
        EXPECT_EQ(manager().lastUsedStoreName(), "Card");
        EXPECT_TRUE(e.savedSucessfully);
        EXPECT_FALSE(shown());
        break;
      case kFailed:
        EXPECT_EQ(activation.calls, 0);
        EXPECT_EQ(manager().storeForName("Card"), nullptr);
        EXPECT_TRUE(shown());
        EXPECT_TRUE(buttonsEnabled());
        break;
      case kCancelled:
        // Cancel reaches the card service once. The store leaves the list as after a failure, but
        // here the editor closes too.
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(activation.calls, 0);
        EXPECT_EQ(manager().storeForName("Card"), nullptr);
        EXPECT_FALSE(shown());
        break;
    }
    if (shown()) root->dismissViewController(false);
    settle();
    // Put back before the next row copies the hook. Otherwise that row would wrap this row's
    // lambda, whose references to release and the other locals end with this iteration.
    storeEditorServices().logOnSmartcard = scripted;
  }
}

}  // namespace
