// The store editor's table: the choice among the 28 configurations, the
// service-record and discovery lists, taps and switches.

#include <set>

#include "auth/clientcert/configure_certificate_controller.h"
#include "editor_fixture.h"

namespace ui = platform::ui;

namespace {

using StoreEditorTable = EditorTest;
using Rows = std::vector<std::vector<int>>;

// One state of the editor and its copy, and the configuration it must pick.
struct ConfigCase {
  const char* what;
  int expected;
  // The defaults describe a verified new store with no token and no certificate warning. The rows
  // are initialised by position, so a field added or moved here shifts the values of the rows that
  // reach it.
  bool verified = true, editMode = false, manualSetup = false, bazarra = false, softToken = false;
  // Discovery: -1 none, else the state with stores detected.
  int discoveryState = -1;
  // Separate from the state because the fall-back can be on with no stores detected: a row with -1
  // and true gets a discovery object with detection off and state 0.
  bool fallbackToKMV = false;
  std::function<void(Store&)> copy;
};

// Each row sets the editor's inputs and names the configuration index they must select. Where
// several rules apply, the row shows which is asked first: web interface together with store
// services gives 1 for a new store, but 19 in manual set-up, where store services win.
TEST_F(StoreEditorTable, TableConfigTypeReachesAll28AndTheFirstRuleWins) {
  auto web = [](Store& s) { s.useWebInterface = true; };
  auto ds = [](Store& s) { s.useDSService = true; };
  // Sets no flag: the agent service is what remains when the copy asks for nothing else.
  auto agent = [](Store&) {};
  auto gw = [](int32_t auth) {
    return [auth](Store& s) {
      s.useGateway = true;
      s.gatewayAuth = auth;
    };
  };
  // Leaves useGateway off, so its row shows that useGatewayWithKmv alone is enough for the gateway
  // layout.
  auto gwKmv = [](Store& s) {
    s.useGatewayWithKmv = true;
    s.gatewayAuth = 2;
  };
  auto withGateways = [](Store& s) {
    s.gateways = std::make_shared<std::vector<std::shared_ptr<StoreGateway>>>();
    s.gateways->push_back(gateway("One", "gw1.example.com", 3, 2, true));
  };
  auto legacy = [&](bool gateways) {
    // The returned function outlives this call, so it copies gateways and withGateways, where the
    // outer lambda captures by reference.
    return [=](Store& s) {
      s.useDSServiceViaLegacyKQEE = true;
      s.useGateway = true;
      if (gateways) withGateways(s);
    };
  };
  auto clientCert = [](Store& s) {
    s.useGateway = true;
    s.gatewayAuth = 2;
    s.requiresClientCert = true;
  };
  auto smartCard = [&](bool gateways) {
    return [=](Store& s) {
      s.useSmartcardAuth = true;
      s.useWebInterface = true;  // the smart card comes first
      if (gateways) withGateways(s);
    };
  };
  // "manual beats unverified" also has editMode on: an edited gateway store would give 13 and an
  // unverified one 0, yet manual set-up gives 17. The certificate warning ranks higher still:
  // manual with automatic configuration gives 25 by itself and 6 with the warning.
  std::vector<ConfigCase> cases = {
      {"unverified new store", 0, false},
      {"unverified, even with a gateway", 0, false, false, false, false, false, -1, false, gw(2)},
      {"new, web", 1, true, false, false, false, false, -1, false, web},
      {"new, web before store services", 1, true, false, false, false, false, -1, false,
       [&](Store& s) { web(s); ds(s); }},
      {"new, agent", 2, true, false, false, false, false, -1, false, agent},
      {"new, gateway", 3, true, false, false, false, false, -1, false, gw(2)},
      {"new, gateway with the agent", 3, true, false, false, false, false, -1, false, gwKmv},
      {"new, token", 4, true, false, false, false, false, -1, false, gw(5)},
      {"new, token, soft token makes no difference", 4, true, false, false, false, true, -1, false, gw(3)},
      {"new, store services", 5, true, false, false, false, false, -1, false, ds},
      {"discovered, not selecting", 6, true, false, false, false, false, 0},
      {"manual after a certificate warning", 6, true, true, true, true, false, -1, false,
       [](Store& s) { s.useAutoConfigure = true; }},
      {"edit, legacy with gateways", 7, true, true, false, false, false, -1, false, legacy(true)},
      {"edit, legacy without gateways", 8, true, true, false, false, false, -1, false, legacy(false)},
      {"discovered, selecting", 9, true, false, false, false, false, 1},
      {"discovered beats manual set-up", 9, false, false, true, false, false, 1},
      {"edit, token with soft token", 10, true, true, false, false, true, -1, false, gw(5)},
      {"edit, web", 11, true, true, false, false, false, -1, false, web},
      {"edit, agent", 12, true, true, false, false, false, -1, false, agent},
      {"edit, gateway", 13, true, true, false, false, false, -1, false, gw(2)},
      {"edit, token", 14, true, true, false, false, false, -1, false, gw(3)},
      {"manual, web", 15, true, false, true, false, false, -1, false, web},
      {"manual, agent", 16, true, false, true, false, false, -1, false, agent},
      {"manual, gateway", 17, true, false, true, false, false, -1, false, gw(2)},
      {"manual beats unverified", 17, false, true, true, false, false, -1, false, gw(2)},
      {"manual, token", 18, true, false, true, false, false, -1, false, gw(5)},
      {"manual, store services", 19, true, false, true, false, false, -1, false, [&](Store& s) { ds(s); web(s); }},
      {"edit, store services", 20, true, true, false, false, false, -1, false, ds},
      {"manual, token with soft token", 21, true, false, true, false, true, -1, false, gw(3)},
      {"new, client certificate", 22, true, false, false, false, false, -1, false, clientCert},
      {"edit, client certificate", 23, true, true, false, false, false, -1, false, clientCert},
      {"fallback to the agent", 24, true, false, false, false, false, -1, true},
      {"fallback beats discovered", 24, true, false, false, false, false, 1, true},
      {"manual, detect automatically", 25, true, false, true, false, false, -1, false,
       [&](Store& s) { s.useAutoConfigure = true; ds(s); }},
      {"edit, smart card with gateways", 26, true, true, false, false, false, -1, false, smartCard(true)},
      {"edit, smart card without gateways", 27, true, true, false, false, false, -1, false, smartCard(false)},
  };
  std::set<int> reached;
  // One editor serves the whole table, so each row writes every input again, even those at their
  // defaults. A discovery object or token flag left over from one row could pick the configuration
  // of the next.
  auto& e = openNew();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    e.storeCopy = std::make_shared<Store>();
    if (c.copy) c.copy(*e.storeCopy);
    e.verified = c.verified;
    e.editMode = c.editMode;
    e.manualSetup = c.manualSetup;
    e.bazarraCertWarning = c.bazarra;
    softTokenInstalled = c.softToken;
    e.editAccountsDiscovery.reset();
    // The object exists only for rows that need it. A fall-back row with state -1 stores max(0,
    // -1), which is 0, and leaves detection off.
    if (c.discoveryState >= 0 || c.fallbackToKMV) {
      e.editAccountsDiscovery = std::make_shared<EditAccountsDiscovery>();
      e.editAccountsDiscovery->accountStoresDiscoveryDetected = c.discoveryState >= 0;
      e.editAccountsDiscovery->accountsDiscoveryState = std::max(0, c.discoveryState);
      e.editAccountsDiscovery->fallbackToKMV = c.fallbackToKMV;
    }
    EXPECT_EQ(e.tableConfigType(), c.expected);
    // The reload makes the table take up the new state. Its section count must then equal that of
    // the array at the expected index, which ties the chosen number to the layout on display.
    e.tableView().reloadData();
    EXPECT_EQ(size_t(e.tableView().numberOfSections()),
              EditStoreController::createCellDataArrays()[size_t(c.expected)].size());
    reached.insert(e.tableConfigType());
  }
  // Some configurations have several rows, so the set, and not the number of rows, shows that each
  // index from 0 to 27 was reached.
  EXPECT_EQ(reached.size(), size_t(EditStoreController::kConfigurationCount));
}

TEST_F(StoreEditorTable, ServiceRecordStoreShowsSoftTokenRowOnlyWithTokenAndOneRowPerGateway) {
  auto s = gatewayStore("Record");
  s->useDSServiceViaLegacyKQEE = true;
  s->gateways = std::make_shared<std::vector<std::shared_ptr<StoreGateway>>>();
  // The two numbers are the gateway's kqType and gatewayAuth, and the last flag marks it as the
  // default; a gateway built without the flag is not the default.
  s->gateways->push_back(gateway("North", "north.example.com", 3, 2, true));
  s->gateways->push_back(gateway("South", "south.example.com", 2, 5));
  s->gateways->push_back(gateway("East", "east.example.com", 1, 3));
  struct Case {
    int32_t auth;
    bool installed;
    std::vector<int> section1;
  };
  // Identifier 15 is the only difference between the lists: it needs token authentication (3 or 5)
  // together with an installed soft token. Authentication 2 with the token installed and 5 without
  // it both lack the row.
  for (auto c : {Case{2, true, {9, 10, 11, 21, 20}}, Case{5, false, {9, 10, 11, 21, 20}},
                 Case{5, true, {9, 10, 11, 21, 15, 20}}, Case{3, true, {9, 10, 11, 21, 15, 20}}}) {
    SCOPED_TRACE(c.auth * 10 + c.installed);
    s->gatewayAuth = c.auth;
    softTokenInstalled = c.installed;
    auto& e = openForEditing(s);
    ASSERT_EQ(e.tableConfigType(), 7);
    auto rows = shownRows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], c.section1);
    // The gateway rows share identifier 18, so a single gateway is told apart by its row index:
    // {2, 1} is the second in the list, South.
    EXPECT_EQ(rows[2], (std::vector<int>{18, 18, 18}));
    EXPECT_EQ(rows[3], std::vector<int>{17});
    EXPECT_EQ(e.tableView().headerTitle(2), loc("EditStoreServiceRecordGatewaysSectionTitle"));
    EXPECT_EQ(e.tableView().headerTitle(1), "");
    EXPECT_EQ(e.tableView().cellForRow({2, 1})->textLabel().text(), "South");
    EXPECT_EQ(e.tableView().cellForRow({2, 0})->accessoryType(), ui::AccessoryType::Checkmark);
    e.cancel();
    settle();
  }
}

TEST_F(StoreEditorTable, TappedThirdGatewayBecomesTheOnlyDefault) {
  auto s = gatewayStore("Record");
  s->useDSServiceViaLegacyKQEE = true;
  s->defaultGateway = "north.example.com";
  s->gateways = std::make_shared<std::vector<std::shared_ptr<StoreGateway>>>();
  s->gateways->push_back(gateway("North", "north.example.com", 3, 2, true));
  // South is marked as default too, although the store's defaultGateway names North. With two
  // marks the test shows that the tap clears every other gateway and not just the first marked
  // one.
  s->gateways->push_back(gateway("South", "south.example.com", 2, 5, true));
  s->gateways->push_back(gateway("East", "east.example.com", 1, 3));
  auto& e = openForEditing(s);
  ASSERT_TRUE(driver.tapRow(e.tableView(), {2, 2}));
  auto& g = *e.storeCopy->gateways;
  EXPECT_FALSE(g[0]->isDefaultGateway());
  EXPECT_FALSE(g[1]->isDefaultGateway());
  EXPECT_TRUE(g[2]->isDefaultGateway());
  EXPECT_EQ(e.storeCopy->defaultGateway, "east.example.com");
  // The copy takes the type and authentication along with the address: East was built with type 1
  // and authentication 3.
  EXPECT_EQ(e.storeCopy->gatewayAuth, 3);
  EXPECT_EQ(e.storeCopy->kqType, 1);
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(e.tableView().cellForRow({2, r})->accessoryType(),
              r == 2 ? ui::AccessoryType::Checkmark : ui::AccessoryType::None);
  // The handed-over store keeps its choice until a save.
  EXPECT_EQ(s->defaultGateway, "north.example.com");
  // The edited service record's gateway choice, as a save hands it back.
  e.saveBazarraDefaultGatewayChanges();
  EXPECT_EQ(s->defaultGateway, "east.example.com");
  EXPECT_EQ(s->gatewayAuth, 3);
  EXPECT_EQ(s->kqType, 1);
}

TEST_F(StoreEditorTable, SmartCardStoreShowsOneGatewayRow) {
  auto s = gatewayStore("Card");
  s->useSmartcardAuth = true;
  s->gateways = std::make_shared<std::vector<std::shared_ptr<StoreGateway>>>();
  s->gateways->push_back(gateway("North", "north.example.com", 3, 10, true));
  s->gateways->push_back(gateway("South", "south.example.com", 3, 10));
  auto& e = openForEditing(s);
  ASSERT_EQ(e.tableConfigType(), 26);
  // Two gateways, yet a single row 18, unlike the service-record layout with its row for each. The
  // row names North, which is both the first in the list and the default.
  EXPECT_EQ(shownRows(), (Rows{{0, 1}, {20}, {18}, {16}}));
  EXPECT_EQ(e.tableView().cellForRow({2, 0})->textLabel().text(), "North");
}

TEST_F(StoreEditorTable, TapsChangeTheCopyAndTheConfiguration) {
  struct Case {
    int row;
    std::function<void(const Store&)> check;
    int config;
  };
  auto& e = open({.newStore = true, .manualSetup = true});
  // The rows run in order on one editor, so each starts from the state the previous tap left. The
  // type taps need the gateway that the first Keystal tap turns on, and the last Keystal tap
  // brings that state back for the check marks below.
  std::vector<Case> cases = {
      {kEditStoreCellKeystalCheck,
       [](const Store& s) {
         EXPECT_TRUE(s.useGateway);
         // The tap supplies a starting type of 1 and authentication 2, and turns the other kinds
         // of store off, as they exclude each other.
         EXPECT_EQ(s.kqType, 1);
         EXPECT_EQ(s.gatewayAuth, 2);
         EXPECT_FALSE(s.useAutoConfigure || s.useWebInterface || s.useDSService);
       },
       17},
      {kEditStoreCellKqTypeEnterpriseCheck, [](const Store& s) { EXPECT_EQ(s.kqType, 3); }, 17},
      {kEditStoreCellKqTypeAdvancedCheck, [](const Store& s) { EXPECT_EQ(s.kqType, 2); }, 17},
      {kEditStoreCellKqTypeStandardCheck, [](const Store& s) { EXPECT_EQ(s.kqType, 1); }, 17},
      {kEditStoreCellSecurityTokenSwitch, [](const Store& s) { EXPECT_EQ(s.gatewayAuth, 2); }, 17},  // a row tap: no switch
      {kEditStoreCellAutoConfigureCheck,
       [](const Store& s) {
         EXPECT_TRUE(s.useAutoConfigure);
         EXPECT_FALSE(s.useGateway);
         // Leaving the gateway resets its type and authentication to 0, so an earlier gateway
         // choice is not carried along.
         EXPECT_EQ(s.kqType, 0);
         EXPECT_EQ(s.gatewayAuth, 0);
       },
       25},
      {kEditStoreCellWebInterfaceCheck,
       [](const Store& s) {
         EXPECT_TRUE(s.useWebInterface);
         EXPECT_FALSE(s.useAutoConfigure);
       },
       15},
      {kEditStoreCellQuorAppServicesCheck,
       [](const Store& s) { EXPECT_FALSE(s.useWebInterface || s.useAutoConfigure || s.useGateway); }, 16},
      {kEditStoreCellKeystalCheck, [](const Store&) {}, 17},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.row);
    ASSERT_TRUE(tapRow(c.row));
    c.check(*e.storeCopy);
    EXPECT_EQ(e.tableConfigType(), c.config);
  }
  // The check marks follow the copy.
  EXPECT_EQ(cellOf(kEditStoreCellKeystalCheck)->accessoryType(), ui::AccessoryType::Checkmark);
  EXPECT_EQ(cellOf(kEditStoreCellWebInterfaceCheck)->accessoryType(), ui::AccessoryType::None);
  EXPECT_EQ(cellOf(kEditStoreCellKqTypeStandardCheck)->accessoryType(), ui::AccessoryType::Checkmark);

  // Token authentication, and the texts typed so far go into the copy first.
  e.storeCopy->gatewayAuth = 5;
  // The copy was changed without a tap, so the table has to be reloaded before the rows of token
  // layout 18 can be found.
  e.tableView().reloadData();
  ASSERT_EQ(e.tableConfigType(), 18);
  field(kEditStoreCellDescription).setText("Typed name");
  ASSERT_TRUE(tapRow(kEditStoreCellSecurityTokenOnlyCheck));
  EXPECT_EQ(e.storeCopy->gatewayAuth, 3);
  EXPECT_EQ(e.storeCopy->name, "Typed name");
  ASSERT_TRUE(tapRow(kEditStoreCellDomainAndSecurityTokenCheck));
  EXPECT_EQ(e.storeCopy->gatewayAuth, 5);
  EXPECT_EQ(cellOf(kEditStoreCellDomainAndSecurityTokenCheck)->accessoryType(), ui::AccessoryType::Checkmark);
  EXPECT_EQ(cellOf(kEditStoreCellSecurityTokenOnlyCheck)->accessoryType(), ui::AccessoryType::None);
  softTokenInstalled = true;
  e.tableView().reloadData();
  // The authentication is still 5; the installed soft token alone moves the choice from 18 to 21.
  EXPECT_EQ(e.tableConfigType(), 21);
}

TEST_F(StoreEditorTable, CertificateRowTapOpensTheChooserOnlyWhenEditing) {
  for (bool editing : {false, true}) {
    SCOPED_TRACE(editing);
    auto s = gatewayStore();
    s->requiresClientCert = true;
    auto& e = editing ? openForEditing(s) : open({.store = s, .duplicateMode = false});
    // Set by hand, because an unverified new store would stay at configuration 0 whatever its copy
    // says.
    e.verified = true;
    e.tableView().reloadData();
    ASSERT_EQ(e.tableConfigType(), editing ? 23 : 22);
    auto* cert = cellOf(kEditStoreCellCertificate);
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->accessoryType(), editing ? ui::AccessoryType::DisclosureIndicator : ui::AccessoryType::None);
    // The row accepts the tap in both modes. The difference lies in what follows: the chooser is
    // pushed when editing, and nothing opens for a new store.
    ASSERT_TRUE(tapRow(kEditStoreCellCertificate));
    settle();
    EXPECT_EQ(e.certificateViewControllerVisible, editing);
    EXPECT_EQ(editorNav()->topViewController() != &e, editing);
    EXPECT_EQ(e.storeCopy->defaultGateway, s->defaultGateway);
    if (editing) {
      // The chooser points at the working copy, so a choice made there belongs to this edit and
      // not to the handed-over store.
      EXPECT_EQ(e.certificateViewController->store(), e.storeCopy.get());
      EXPECT_FALSE(e.certificateViewController->challenge);
      editorNav()->popViewController(false);
      settle();
    }
    e.cancel();
    settle();
  }
}

TEST_F(StoreEditorTable, SwitchesActOnTheCopy) {
  struct Token {
    int32_t from, to;
  };
  auto s = gatewayStore();
  auto& e = openForEditing(s);
  // The switch knows two results: on gives 5 and off gives 2. So 1 turned on becomes 5, and 3
  // turned off becomes 2, whatever the value was earlier. Authentication 10 is left alone, and its
  // switch reads off again after the tap.
  for (auto t : {Token{1, 5}, Token{2, 5}, Token{3, 2}, Token{5, 2}, Token{10, 10}}) {
    SCOPED_TRACE(t.from);
    e.storeCopy->gatewayAuth = t.from;
    e.tableView().reloadData();
    auto* sw = switchOf(kEditStoreCellSecurityTokenSwitch);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->isOn(), t.from == 3 || t.from == 5);
    ASSERT_TRUE(driver.tap(sw));
    EXPECT_EQ(e.storeCopy->gatewayAuth, t.to);
    EXPECT_EQ(switchOf(kEditStoreCellSecurityTokenSwitch)->isOn(), t.to == 3 || t.to == 5);
  }
  EXPECT_EQ(s->gatewayAuth, 2);

  // Ignore certificate errors, in edit mode.
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellIgnoreCertErrorsCheck)));
  EXPECT_TRUE(e.storeCopy->ignoreCertErrors);
  EXPECT_FALSE(s->ignoreCertErrors);
}

TEST_F(StoreEditorTable, SmartCardAndFingerprintSwitchesExcludeEachOther) {
  scriptFingerprint(true);
  auto& e = openNew();
  ASSERT_EQ(e.tableConfigType(), 0);
  // Values the card switch has to overwrite further down: the soft token goes off and the
  // authentication moves from 5 to 10.
  e.storeCopy->rsaSoftTokenEnabled = true;
  e.storeCopy->gatewayAuth = 5;
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseTouchID)));
  EXPECT_TRUE(e.storeCopy->useTouchIDAuth);
  EXPECT_TRUE(e.isCurrentUseTouchIDSwitchSettingOn());
  // The smart card is not offered while the fingerprint is on.
  EXPECT_FALSE(switchOf(kEditStoreCellUseSmartCard)->enabled());
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseTouchID)));
  EXPECT_FALSE(e.storeCopy->useTouchIDAuth);
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseSmartCard)));
  EXPECT_TRUE(e.storeCopy->useSmartcardAuth);
  EXPECT_EQ(e.storeCopy->gatewayAuth, 10);
  EXPECT_FALSE(e.storeCopy->rsaSoftTokenEnabled);
  EXPECT_FALSE(e.storeCopy->useTouchIDAuth);
  EXPECT_TRUE(e.doesLastUsedStoreUseSmartCardAuthentication());
  EXPECT_FALSE(switchOf(kEditStoreCellUseTouchID)->enabled());
  EXPECT_FALSE(switchOf(kEditStoreCellUseTouchID)->isOn());
  // Fingerprint on again (as from a reader answer) turns the smart card off.
  auto* fp = switchOf(kEditStoreCellUseTouchID);
  // The fingerprint switch is disabled at this point, so the test flips it and calls its handler
  // itself instead of tapping.
  fp->setOn(true);
  e.toggleTouchID(*fp);
  EXPECT_FALSE(e.storeCopy->useSmartcardAuth);
  EXPECT_FALSE(e.doesLastUsedStoreUseSmartCardAuthentication());
  // Turning the smart card off leaves the authentication as it was.
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseTouchID)));
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseSmartCard)));
  ASSERT_TRUE(driver.tap(switchOf(kEditStoreCellUseSmartCard)));
  EXPECT_FALSE(e.storeCopy->useSmartcardAuth);
  // Stays at 10: the 5 from the start of the test is not restored when the card goes off.
  EXPECT_EQ(e.storeCopy->gatewayAuth, 10);
}

TEST_F(StoreEditorTable, LayoutWithoutTheSwitchCellsReadsOff) {
  auto s = gatewayStore();
  s->useSmartcardAuth = true;
  s->useTouchIDAuth = true;
  auto& e = openForEditing(s);
  s->useWebInterface = true;
  // The smart-card flag has to go, since it is asked before the web interface and would keep
  // layout 26 or 27 in place of 11.
  e.storeCopy->useSmartcardAuth = false;
  e.storeCopy->useWebInterface = true;
  e.tableView().reloadData();
  ASSERT_EQ(e.tableConfigType(), 11);
  EXPECT_FALSE(e.doesLastUsedStoreUseSmartCardAuthentication());
  EXPECT_FALSE(e.isCurrentUseTouchIDSwitchSettingOn());
}

TEST_F(StoreEditorTable, SoftTokenSwitchChangesOnlyTheWorkingCopy) {
  softTokenInstalled = true;
  auto s = gatewayStore();
  s->gatewayAuth = 5;
  s->rsaSoftTokenEnabled = false;
  auto& e = openForEditing(s);
  ASSERT_EQ(e.tableConfigType(), 10);
  // Both 3 and 5 are token authentications, so layout 10 stays. The 3 also makes a leak visible:
  // after the cancel the handed-over store must still have 5.
  e.storeCopy->gatewayAuth = 3;
  e.tableView().reloadData();
  auto* sw = switchOf(kEditStoreCellSecuritySoftTokenCheck);
  ASSERT_TRUE(sw);
  EXPECT_FALSE(sw->isOn());
  ASSERT_TRUE(driver.tap(sw));
  EXPECT_TRUE(e.storeCopy->rsaSoftTokenEnabled);
  EXPECT_TRUE(switchOf(kEditStoreCellSecuritySoftTokenCheck)->isOn());
  // A cancelled edit leaves the handed-over store as it was.
  e.cancel();
  settle();
  EXPECT_EQ(s->gatewayAuth, 5);
  EXPECT_FALSE(s->rsaSoftTokenEnabled);
  ASSERT_EQ(delegate.calls.size(), 1u);
  EXPECT_FALSE(delegate.calls[0].saved);
}

TEST_F(StoreEditorTable, DiscoveredStoresAreListedAndAnIndexPastTheListImportsNothing) {
  auto& e = openNew();
  auto d = std::make_shared<EditAccountsDiscovery>();
  d->accountStoresDiscoveryDetected = true;
  d->accountsDiscoveryState = EditAccountsDiscovery::kStateSelectStore;
  for (const char* name : {"Sales", "Engineering"}) {
    auto s = std::make_shared<Store>();
    s->name = name;
    d->selectAccountsStores.push_back({name, s, name, true});
  }
  d->accountsStores = d->selectAccountsStores;
  e.editAccountsDiscovery = d;
  e.tableView().reloadData();
  ASSERT_EQ(e.tableConfigType(), 9);
  EXPECT_EQ(shownRows(), (Rows{{0}, {19, 19}}));
  EXPECT_EQ(e.tableView().headerTitle(1), loc("SelectAccountDiscoveryStore"));
  ASSERT_TRUE(driver.tapRow(e.tableView(), {1, 1}));
  // A tap records the zero-based index and moves the check mark. It does not start an import: the
  // state is still kStateSelectStore further down.
  EXPECT_EQ(d->selectedStoreIndex, 1);
  EXPECT_EQ(e.tableView().cellForRow({1, 1})->accessoryType(), ui::AccessoryType::Checkmark);
  EXPECT_EQ(e.tableView().cellForRow({1, 0})->textLabel().text(), "Sales");

  // With two stores the valid indexes are 0 and 1, so 2 is the first past the end. The editor
  // closes, but no store is taken and the state stays at selecting.
  e.accountDiscoveryStoreSelected(2);
  settle();
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_FALSE(d->accountsDiscoveryStore);
  EXPECT_EQ(d->accountsDiscoveryState, EditAccountsDiscovery::kStateSelectStore);

  // The first editor has closed, so a new one is given the same discovery object. Index 1 makes
  // Engineering the chosen store and moves the state on to the import.
  auto& again = openNew();
  again.editAccountsDiscovery = d;
  again.hiddenStoreSelected(1);
  settle();
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_EQ(d->accountsDiscoveryStore, d->selectAccountsStores[1].store);
  EXPECT_EQ(d->accountsDiscoveryState, EditAccountsDiscovery::kStateImport);
}

TEST_F(StoreEditorTable, TheOneDiscoveredStoreTakesDownTheLogonSheetOverTheEditorAndIsImported) {
  auto& e = openNew();
  auto d = std::make_shared<EditAccountsDiscovery>();
  d->accountStoresDiscoveryDetected = true;
  d->accountsDiscoveryState = EditAccountsDiscovery::kStateSelectStore;
  auto found = std::make_shared<Store>();
  found->name = "Demo";
  // With a single entry there is nothing to choose, so the update below goes straight to the
  // import.
  d->accountsStores.push_back({"Demo", found, "Demo", true});
  e.editAccountsDiscovery = d;
  // The logon form sheet the accounts service's logon left over the editor
  // for the editor to take down.
  auto sheet = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  sheet->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  editorNav()->presentViewController(sheet, false);
  settle();
  ASSERT_EQ(editorNav()->presentedViewController(), sheet.get());

  // This one call has to clear both layers: the sheet lies over the editor, and root presents
  // nothing only once the editor is gone as well.
  e.updateAccountDiscoveryDocument();
  settle();
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_FALSE(sheet->presentingViewController());
  EXPECT_EQ(d->accountsDiscoveryState, EditAccountsDiscovery::kStateImport);
  // The state already says import, but the import itself is looked for only after the scripted
  // clock has moved on by 200 ms.
  clock.advanceMs(200);
  settle();
  ASSERT_EQ(accountImports.size(), 1u);
  EXPECT_EQ(accountImports[0], found);
}

}  // namespace

