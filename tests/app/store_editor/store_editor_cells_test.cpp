// The store editor's rows: enable and text rules of the text fields, the
// certificate row, the fingerprint row, and the frames per device and
// orientation.

#include "app/store_editor/edit_store_layouts.h"
#include "editor_fixture.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "sdk/device_details.h"

namespace ui = platform::ui;

namespace {

using StoreEditorCells = EditorTest;

// The expectations are independent of each other: a field can be disabled without being grey, as
// the "password not kept" case shows.
struct FieldCase {
  const char* what;
  // Called when the case runs, not when the table is built, so each case gets a store of its own.
  std::function<Opening()> opening;
  // An empty function skips both the change and the reload.
  std::function<void(EditStoreController&)> after;  // changes made once open, then a reload
  int field;
  bool enabled;
  bool grey;
  std::string text;
  std::string placeholder;  // localisation key; empty: not checked
};

TEST_F(StoreEditorCells, EnableAndTextRules) {
  // The argument is optional: an empty function tests false and the plain gateway store is
  // returned.
  auto listed = [](std::function<void(Store&)> f = {}) {
    auto s = gatewayStore();
    if (f) f(*s);
    return s;
  };
  // The id is what makes the certificate a chosen one. With requiresClientCert alone, as in the
  // case "user without a chosen certificate", the user name stays editable.
  auto withCert = [](Store& s) {
    s.requiresClientCert = true;
    s.certId = std::vector<uint8_t>{1, 2, 3};
    s.certName = "Work laptop";
  };
  // The lambdas refer to listed and withCert by reference, so both have to be declared before this
  // table and live as long as it.
  std::vector<FieldCase> cases = {
      {"new store: the address takes the keyboard", [] { return Opening{.newStore = true}; }, {},
       kEditStoreCellAddress, true, false, "", "EditStoreCellAddressPlaceholderKey"},
      {"edit: address grey", [&] { return Opening{.store = listed(), .editMode = true}; }, {}, kEditStoreCellAddress,
       false, true, "https://store.example.com", ""},
      {"duplicate: address grey", [&] { return Opening{.store = listed(), .duplicateMode = true}; }, {},
       kEditStoreCellAddress, false, true, "https://store.example.com", ""},
      {"warning: address grey", [&] {
         // The grey address is the same as in the other modes, but the placeholder expected here
         // has a key of its own.
         return Opening{.store = listed(), .editMode = true, .manualSetup = true, .bazarraCertWarning = true};
       }, {}, kEditStoreCellAddress, false, true, "https://store.example.com", "AddressFieldPlaceholderKey"},
      {"description", [&] { return Opening{.store = listed(), .editMode = true}; }, {}, kEditStoreCellDescription,
       true, false, "Work", "EditStoreCellDescriptionPlaceholderKey"},
      {"password not kept", [&] { return Opening{.store = listed(), .editMode = true}; },
       [](EditStoreController& e) { e.storeCopy->setUpgradePassword(base::SecretString("typed")); },
       kEditStoreCellPassword, false, false, "", "DisabledSavePasswordTextFieldKey"},
      {"password kept", [&] {
         // The same typed password as in the case before. There the field stayed empty although
         // the copy held it; with saving allowed the field shows it and takes input.
         return Opening{.store = listed([](Store& s) { s.allowSavePassword = true; }), .editMode = true};
       }, [](EditStoreController& e) { e.storeCopy->setUpgradePassword(base::SecretString("typed")); },
       kEditStoreCellPassword, true, false, "typed", "EditStoreCellPasswordPlaceholderKey"},
      {"password with fingerprint", [&] {
         // Saving is left as in "password not kept", so the fingerprint option alone opens the
         // field. It needs the usable reader scripted below, as the editor drops the choice
         // without one.
         return Opening{.store = listed([](Store& s) { s.useTouchIDAuth = true; }), .editMode = true};
       }, [](EditStoreController& e) { e.storeCopy->setUpgradePassword(base::SecretString("typed")); },
       kEditStoreCellPassword, true, false, "typed", ""},
      {"user greyed by the certificate", [&] { return Opening{.store = listed(withCert), .editMode = true}; }, {},
       kEditStoreCellUsername, false, true, "alice", "EditStoreCellUsernamePlaceholderKey"},
      {"user without a chosen certificate", [&] {
         return Opening{.store = listed([](Store& s) { s.requiresClientCert = true; }), .editMode = true};
       }, {}, kEditStoreCellUsername, true, false, "alice", ""},
      {"domain greyed by the certificate", [&] {
         // This flag on top of the certificate is what greys the domain; the last case has the
         // same certificate without the flag and keeps the domain editable.
         return Opening{.store = listed([&](Store& s) {
                          withCert(s);
                          s.isDomainFromClientCert = true;
                        }),
                        .editMode = true};
       }, {}, kEditStoreCellDomain, false, true, "corp", "EditStoreCellDomainPlaceholderKey"},
      {"domain kept when the certificate does not give it", [&] {
         return Opening{.store = listed(withCert), .editMode = true};
       }, {}, kEditStoreCellDomain, true, false, "corp", ""},
  };
  // A usable reader keeps the fingerprint choice of the stores.
  scriptFingerprint(true);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& e = open(c.opening());
    // The change goes to the open editor's own copy of the store, and the reload brings it into
    // the cells. The field is fetched only after that, so that no cell from before the reload is
    // examined.
    if (c.after) {
      c.after(e);
      e.tableView().reloadData();
    }
    auto& f = field(c.field);
    EXPECT_EQ(f.enabled(), c.enabled);
    if (c.grey) { EXPECT_EQ(f.textColor(), EditStoreController::kDisabledTextColor); }
    if (!c.grey) { EXPECT_EQ(f.textColor(), ui::Color::black()); }
    EXPECT_EQ(f.text(), c.text);
    EXPECT_EQ(f.tag(), c.field);
    if (!c.placeholder.empty()) { EXPECT_EQ(f.placeholder(), loc(c.placeholder)); }
    // A disabled password field has nothing to hide: its text is empty and only the placeholder
    // shows, so secure entry is expected to be off.
    if (c.field == kEditStoreCellPassword) { EXPECT_EQ(f.secureTextEntry(), c.enabled); }
    if (c.field == kEditStoreCellAddress) {
      // The new store is the only case with an enabled address, so it is also the only one where
      // the keyboard is expected to be there already.
      EXPECT_EQ(f.isFirstResponder(), c.enabled);
      EXPECT_EQ(f.traits().keyboardType, ui::KeyboardType::URL);
    }
    // A user who cannot edit cannot type either.
    if (!c.enabled) { EXPECT_FALSE(driver.type(&f, "z")); }
    // Closes this editor before the next case presents its own on the same root.
    e.cancel();
    settle();
  }
}

TEST_F(StoreEditorCells, AddressReturnKeyIsGoWhenTheTableHasOneSection) {
  auto s = gatewayStore();
  // Dropping the gateway and switching the web interface on leads to configuration 1, the one the
  // return key is tested with.
  s->useGateway = false;
  s->useWebInterface = true;
  auto& e = open({.store = s, .title = "Web"});
  ASSERT_EQ(e.tableConfigType(), 1);
  EXPECT_EQ(field(kEditStoreCellAddress).traits().returnKeyType, ui::ReturnKeyType::Go);
  EXPECT_EQ(field(kEditStoreCellDescription).traits().autocapitalization, ui::AutocapitalizationType::Words);
  // Clearing one option in the copy and reloading has to be enough to turn Go into Next; the
  // editor is not opened again.
  e.storeCopy->useWebInterface = false;
  e.tableView().reloadData();
  EXPECT_EQ(field(kEditStoreCellAddress).traits().returnKeyType, ui::ReturnKeyType::Next);
}

TEST_F(StoreEditorCells, CertificateRowShowsTheChosenCertificateOrNone) {
  auto s = gatewayStore();
  s->requiresClientCert = true;
  auto& e = openForEditing(s);
  // Looks the cell up at each call because the table is reloaded in between. Labels without text
  // are left out, and the order is that of the subviews: title first, then value.
  auto valueOf = [&] {
    auto* cell = cellOf(kEditStoreCellCertificate);
    std::vector<std::string> texts;
    for (auto& v : cell->contentView().subviews())
      if (auto* l = dynamic_cast<ui::Label*>(v.get()); l && !l->text().empty()) texts.push_back(l->text());
    return texts;
  };
  EXPECT_EQ(valueOf(), (std::vector<std::string>{loc("EditStoreCellIdentifierCertificate"),
                                                 loc("EditStoreCertificateNotSelectedKey")}));
  // The row shows the name, not the id, so both are set: the id as the choice, the name as the
  // text expected below.
  e.storeCopy->certId = std::vector<uint8_t>{9};
  e.storeCopy->certName = "Work laptop";
  e.tableView().reloadData();
  EXPECT_EQ(valueOf(), (std::vector<std::string>{loc("EditStoreCellIdentifierCertificate"), "Work laptop"}));
}

TEST_F(StoreEditorCells, FingerprintRowFollowsTheReader) {
  // A hidden row is still in the table, so shown is about the cell's visibility and height and not
  // about whether the row can be found.
  struct Case {
    const char* what;
    std::function<void()> script;
    bool shown;
    bool enabled;
    std::string reason;  // red detail text, also on a hidden row
  };
  // Two errors with different outcomes: without an enrolled finger (-7) the row stays visible but
  // switched off, as the user can still enrol one; without hardware (-6) it is hidden. Both hand
  // their message to the detail text.
  std::vector<Case> cases = {
      {"no framework", [] { ZoxSdkDevice::setTouchIDCapability(nullptr); }, false, false,
       platform::localizedString("TouchIDCouldNotBeDetected", "ZoxSdk_Localizable")},
      {"usable reader", [] { scriptFingerprint(true); }, true, true, ""},
      {"no finger enrolled", [] { scriptFingerprint(false, base::Error("LAErrorDomain", -7, "No finger is enrolled.")); },
       true, false, "No finger is enrolled."},
      {"no hardware", [] { scriptFingerprint(false, base::Error("LAErrorDomain", -6, "No reader.")); }, false, false,
       "No reader."},
      {"older system", [] {
         // The reader answers as usable here, so the system version alone has to hide the row, and
         // no reason is expected.
         scriptFingerprint(true);
         platform::DeviceEnvironment::current().setSystemVersion("8.4");
       }, false, false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    auto s = gatewayStore();
    // Each case starts from a store that wants the fingerprint. A switch that is off, and a false
    // value in storeCopy, therefore show that the editor itself dropped the choice.
    s->useTouchIDAuth = true;
    s->allowSavePassword = true;
    auto& e = openForEditing(s);
    // The same configuration is expected with and without a usable reader: the difference lies in
    // the cell, not in the choice of rows.
    ASSERT_EQ(e.tableConfigType(), 13);
    auto ip = rowOf(kEditStoreCellUseTouchID);
    auto* cell = e.tableView().cellForRow(ip);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->tag(), kEditStoreCellUseTouchID);
    EXPECT_EQ(cell->hidden(), !c.shown);
    // A hidden row has to give up its height too, or a blank gap would stay in the table.
    EXPECT_EQ(cell->frame().size.height, c.shown ? e.tableView().rowHeight() : 0);
    auto* sw = switchOf(kEditStoreCellUseTouchID);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->enabled(), c.enabled);
    EXPECT_EQ(sw->isOn(), c.enabled);
    EXPECT_EQ(e.storeCopy->useTouchIDAuth, c.enabled);
    EXPECT_EQ(cell->detailTextLabel().text(), c.reason);
    if (!c.reason.empty()) { EXPECT_EQ(cell->detailTextLabel().textColor(), ui::Color::red()); }
    e.cancel();
    settle();
    // Put back within the loop so that a case added after "older system" does not inherit 8.4.
    platform::DeviceEnvironment::current().setSystemVersion("12.4");
  }
}

// The switch shows what the listed store uses but takes no change, hence on and disabled together.
// The usable reader is scripted although the test looks at the card row only.
TEST_F(StoreEditorCells, SmartCardSwitchIsFixedInEditMode) {
  scriptFingerprint(true);
  auto s = gatewayStore();
  s->useSmartcardAuth = true;
  auto& e = openForEditing(s);
  ASSERT_EQ(e.tableConfigType(), 27);
  auto* card = switchOf(kEditStoreCellUseSmartCard);
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->isOn());
  EXPECT_FALSE(card->enabled());
  EXPECT_EQ(cellOf(kEditStoreCellUseSmartCard)->tag(), kEditStoreCellUseSmartCard);
}

// Cells are built directly, without an editor or a window, from nothing but the environment set
// for each case.
TEST_F(StoreEditorCells, FramesPerDeviceSystemAndOrientation) {
  using O = platform::InterfaceOrientation;
  struct Case {
    const char* what;
    bool pad;
    const char* version;
    O orientation;
    ui::Rect label, field;
  };
  // Rectangles are x, y, width, height. Orientation counts on the phone only: portrait narrows the
  // label from 100 to 88 and the field from 310 to 200. The older system moves just the label to
  // the left, from 15 to 10 on the tablet and from 15 to 9 on the phone.
  std::vector<Case> cases = {
      {"tablet", true, "12.4", O::Portrait, {15, 12, 102, 20}, {118, 14, 350, 20}},
      {"tablet, landscape", true, "12.4", O::LandscapeLeft, {15, 12, 102, 20}, {118, 14, 350, 20}},
      {"tablet, older system", true, "6.1", O::LandscapeRight, {10, 12, 102, 20}, {118, 14, 350, 20}},
      {"phone, landscape", false, "12.4", O::LandscapeLeft, {15, 10, 100, 20}, {115, 12, 310, 20}},
      {"phone, landscape right, older", false, "6.1", O::LandscapeRight, {9, 10, 100, 20}, {115, 12, 310, 20}},
      {"phone, portrait", false, "12.4", O::Portrait, {15, 10, 88, 20}, {115, 12, 200, 20}},
      {"phone, upside down, older", false, "6.1", O::PortraitUpsideDown, {9, 10, 88, 20}, {115, 12, 200, 20}},
  };
  auto& env = platform::DeviceEnvironment::current();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Device, version and orientation are all set before the cell is made, so none is carried over
    // from the case before.
    env.setIdiom(c.pad ? platform::UserInterfaceIdiom::Pad : platform::UserInterfaceIdiom::Phone);
    env.setSystemVersion(c.version);
    env.setStatusBarOrientation(c.orientation);
    EditStoreAttributeCell cell("Cell");
    // The same size in every case, so differences come from the environment. On the tablet the
    // field ends at 118 + 350 = 468, past the cell's 320: the frames are fixed and not fitted to
    // the cell.
    cell.setFrame({0, 0, 320, 44});
    // Called by hand, as no window is there to run a layout pass.
    cell.layoutSubviews();
    EXPECT_EQ(cell.cellDescription().frame(), c.label);
    EXPECT_EQ(cell.textField().frame(), c.field);
    EXPECT_EQ(cell.cellDescription().font(), ui::Font::boldSystem(15));
    EXPECT_EQ(cell.textField().font(), ui::Font::system(15));
    EXPECT_EQ(cell.textField().clearButtonMode(), ui::ViewMode::WhileEditing);
  }
  // The certificate row's labels.
  for (bool pad : {true, false}) {
    // Version 6.1 and the upside-down orientation of the last case above are still set here, so a
    // case added at the end of that table changes the conditions of these checks.
    SCOPED_TRACE(pad);
    env.setIdiom(pad ? platform::UserInterfaceIdiom::Pad : platform::UserInterfaceIdiom::Phone);
    ui::Label title, value;
    // The views are matched by position, title before value. The name comes without a device
    // suffix, and the idiom set above decides between the two sets of frames.
    ASSERT_TRUE(applyEditStoreLayout("EditStoreCertificateCell", {&title, &value}));
    EXPECT_EQ(title.frame(), pad ? ui::Rect(10, 12, 140, 20) : ui::Rect(9, 10, 120, 20));
    EXPECT_EQ(value.frame(), pad ? ui::Rect(155, 12, 290, 20) : ui::Rect(135, 10, 140, 20));
  }
  // A name without a layout has to give an empty result.
  EXPECT_FALSE(editStoreLayout("EditStoreUnknownCell_iPad"));
}

}  // namespace
