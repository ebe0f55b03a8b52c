/*
 * Builds the surroundings a store-editor test runs in. SetUp replaces the editor's service hooks
 * with lambdas that record what was asked in the fixture's members and answer from them, so a test
 * sets an answer first and reads the record afterwards. open() then creates an editor from an
 * Opening, shows it on root and steps the manual clock until its transition has ended. The row
 * helpers read the identifiers the table shows at the moment of the call, so they follow a reload.
 * TearDown closes the editor while the scripted services are still in place and only then takes
 * them away.
 */
#include "editor_fixture.h"

#include <chrono>

#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/localized_strings.h"
#include "platform/ui/alert.h"
#include "sdk/device_details.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

std::string loc(const std::string& key) { return platform::localizedString(key); }

namespace {

// Holds a reference to the fixture's script, not a copy: an answer is read when the editor asks,
// so a test may change it after the verifier was made.
class ScriptedVerifier : public EditStoreVerifier {
 public:
  explicit ScriptedVerifier(ScriptedVerification& v) : v_(v) {}
  void setHiddenStoreName(const std::optional<std::string>& name) override { v_.hiddenNames.push_back(name); }
  int32_t validateAddressWithAsyncHttp() override {
    ++v_.runs;
    // Kept so that a test can compare the thread of the check with its own.
    v_.runThread = std::this_thread::get_id();
    return v_.type;
  }
  std::optional<std::string> httpUrlString() const override { return v_.httpUrl; }
  std::optional<std::string> discoveryDocument() const override { return v_.document; }
  std::shared_ptr<OrvaneAuthChallenge> challenge() const override { return nullptr; }

 private:
  ScriptedVerification& v_;
};

}  // namespace

AccountDiscoveryData EditorTest::discovered(const std::string& name, const std::string& storeId) {
  auto s = std::make_shared<Store>(storeId);
  s->name = name;
  s->address = "https://" + storeId + ".example.com";
  s->useDSService = true;
  AccountDiscoveryData d;
  d.name = name;
  d.store = s;
  d.storeId = storeId;
  d.isPublished = true;
  return d;
}

// The condition is tested before the first step, so one that already holds costs no time. Each
// pass steps the manual clock by 10 and sleeps a real millisecond, which lets worker threads get
// on. The limit is taken from steady_clock because the manual clock runs far ahead of real time
// here.
bool EditorTest::waitFor(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    driver.advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void EditorTest::SetUp() {
  TempDirTest::SetUp();
  auto& services = storeEditorServices();
  services.makeVerifier = [this](const std::string& url, Store&, std::optional<base::Error>* error) {
    verification.urls.push_back(url);
    // The error comes beside a verifier, not instead of one: the caller gets an object in both
    // cases. With no createError the assignment also empties whatever the caller's variable held.
    if (error) *error = verification.createError;
    return std::unique_ptr<EditStoreVerifier>(new ScriptedVerifier(verification));
  };
  services.getAccounts = [this](const std::shared_ptr<Store>&, int32_t type, bool, std::optional<base::Error>* error,
                                bool smartCard, bool hidden) {
    ++accounts.calls;
    accounts.type = type;
    accounts.smartCard = smartCard;
    accounts.hidden = hidden;
    accounts.thread = std::this_thread::get_id();
    if (error) *error = accounts.error;
    return accounts.stores;
  };
  services.logOnSmartcard = [this](DivaApi::Dictionary* attributes, const std::string& server, bool) {
    ++cardLogon.calls;
    cardLogon.server = server;
    // An empty result means a successful log-on, and only then is the caller's dictionary
    // replaced, by an empty one. With the default "no card" error it is left as it was.
    if (!cardLogon.result && attributes) {
      *attributes = std::make_shared<platform::ArchiveDictionary>();
    }
    return cardLogon.result;
  };
  services.setGCRFile = [this](const std::optional<std::string>& d) { gcrFiles.push_back(d); };
  services.startServiceRecordProcess = [this](bool card, bool touch) { serviceRecordStarts.push_back({card, touch}); };
  services.startAccountDiscoveryStoreImport = [this](const std::shared_ptr<Store>& s) { accountImports.push_back(s); };
  services.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
  services.loadAndSetActiveStore = [this](const std::shared_ptr<Store>& s) {
    ++activation.calls;
    // A null store is recorded as an empty name, so names keeps one entry for each call.
    activation.names.push_back(s ? s->name.value_or("") : "");
    // Runs before the result is read, so the callback can still change activation.result. The
    // store is marked logged in afterwards, and only on a true answer.
    if (activation.during) activation.during(s);
    if (activation.result && s) s->setLoggedIn(true);
    return activation.result;
  };
  services.logoutSingleStore = [this](const std::shared_ptr<Store>& s) {
    ++activation.logouts;
    if (s && !activation.logoutKeepsLoggedOn) s->setLoggedIn(false);
  };
  platform::setClock(&clock);
  auto& env = platform::DeviceEnvironment::current();
  env.setIdiom(platform::UserInterfaceIdiom::Pad);
  env.setSystemVersion("12.4");
  ZoxSdkDevice::setTouchIDCapability(nullptr);
  Store::registerArchiveClasses();
  StoreManager::sharedStoreManager().readStores();
  // The link in place is kept for TearDown to put back. The replacement reads softTokenInstalled
  // when it is called, so a test can flip the flag at any point.
  savedSoftTokenLink_ = storeLinks().isRSASoftTokenInstalled;
  storeLinks().isRSASoftTokenInstalled = [this] { return softTokenInstalled; };
  auto home = std::make_shared<ui::ViewController>();
  home->setTitle("Accounts");
  root = std::make_shared<ui::NavigationController>(home);
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  auto& center = platform::NotificationCenter::defaultCenter();
  // One list takes all three names, so notes also shows their order relative to each other.
  for (const char* name : {kEditStoreControllerWillAppearNotification, kDismissEditStore, kEditStoreControllerDidDismiss})
    tokens_.push_back(center.addObserver(name, [this](const platform::Notification& n) { notes.push_back(n.name); }));
}

// The observers go first, so closing the editor adds nothing to notes. Screens are then removed
// without animation, open alerts are answered with their first button, and settle() runs before
// and after the editor is released. The services are reset after that, because their lambdas use
// this fixture.
void EditorTest::TearDown() {
  auto& center = platform::NotificationCenter::defaultCenter();
  for (auto t : tokens_) center.removeObserver(t);
  if (root->presentedViewController()) root->dismissViewController(false);
  root->popToRootViewController(false);
  while (driver.visibleAlert()) driver.chooseAlertButton(0);
  settle();
  editor.reset();
  settle();
  storeLinks().isRSASoftTokenInstalled = savedSoftTokenLink_;
  resetStoreEditorServices();
  ZoxSdkDevice::setTouchIDCapability(nullptr);
  auto& env = platform::DeviceEnvironment::current();
  env.setIdiom(platform::UserInterfaceIdiom::Pad);
  env.setSystemVersion("12.4");
  platform::setClock(nullptr);
  TempDirTest::TearDown();
}

// Call it before open(), which reads the device when it chooses between form sheet and full
// screen.
void EditorTest::usePhone() {
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  window.setFrame({0, 0, 375, 667});
  root->view().setFrame(window.bounds());
  window.layoutPass();
}

// The two durations are added, so one step is long enough even when the animations follow each
// other.
void EditorTest::settle() { driver.advance(ui::kTransitionMs + ui::kKeyboardAnimationMs); }

// The reference returned is to the object that editor owns. Opening again or resetting editor can
// end its life, so don't use an older reference afterwards.
EditStoreController& EditorTest::open(const Opening& o) {
  editor = EditStoreController::initWithPresentationStyle(o.style);
  editor->store = o.store;
  editor->newStore = o.newStore;
  editor->editMode = o.editMode;
  editor->duplicateMode = o.duplicateMode;
  editor->addFromUrlMode = o.addFromUrlMode;
  editor->manualSetup = o.manualSetup;
  editor->bazarraCertWarning = o.bazarraCertWarning;
  if (!o.title.empty()) editor->setTitle(loc(o.title));
  // The delegate belongs to the fixture, so its calls add up over several editors until a test
  // clears them.
  if (o.withDelegate) editor->delegate = &delegate;
  if (o.style == 0) {
    auto nav = std::make_shared<ui::NavigationController>(editor);
    // A phone shows a form sheet over the whole screen.
    nav->setModalPresentationStyle(platform::DeviceEnvironment::current().isPad() ? ui::ModalPresentationStyle::FormSheet
                                                                                 : ui::ModalPresentationStyle::FullScreen);
    root->presentViewController(nav, true);
  } else {
    root->pushViewController(editor, true);
  }
  settle();
  return *editor;
}

EditStoreController& EditorTest::openForEditing(const std::shared_ptr<Store>& s) {
  // Fields not named here keep the defaults of Opening: presented in its own navigation
  // controller, with the delegate set.
  return open({.store = s, .editMode = true, .title = s->name.value_or("")});
}

EditStoreController& EditorTest::openNew() { return open({.newStore = true, .title = "AddProfileScreenTitleKey"}); }

std::vector<std::vector<int>> EditorTest::shownRows() {
  auto& t = editor->tableView();
  // Sized by section first, so a section without rows keeps an empty entry and the indexes match
  // the table's own.
  std::vector<std::vector<int>> rows(size_t(t.numberOfSections()));
  for (int s = 0; s < t.numberOfSections(); ++s)
    for (int r = 0; r < t.numberOfRows(s); ++r) rows[size_t(s)].push_back(editor->cellIdentifierForIndexPath({s, r}));
  return rows;
}

// ADD_FAILURE does not stop the test, so the callers have to cope with {-1, -1}: cellOf() turns it
// into nullptr and tapRow() into false.
ui::IndexPath EditorTest::rowOf(int identifier) {
  auto rows = shownRows();
  for (size_t s = 0; s < rows.size(); ++s)
    for (size_t r = 0; r < rows[s].size(); ++r)
      if (rows[s][r] == identifier) return {int(s), int(r)};
  ADD_FAILURE() << "no row shows identifier " << identifier;
  return {-1, -1};
}

ui::TableViewCell* EditorTest::cellOf(int identifier) {
  auto ip = rowOf(identifier);
  return ip.section < 0 ? nullptr : editor->tableView().cellForRow(ip);
}

// A null result has three causes: no such row (which also fails the test), a row without an
// accessory, or an accessory that is not a switch.
ui::Switch* EditorTest::switchOf(int identifier) {
  auto* cell = cellOf(identifier);
  return cell ? dynamic_cast<ui::Switch*>(cell->accessoryView().get()) : nullptr;
}

// Asks the editor for the cell instead of searching the shown rows, so it doesn't go through the
// failure report of rowOf().
ui::TextField& EditorTest::field(int identifier) { return editor->topCellForCellIdentifier(identifier).textField(); }

bool EditorTest::tapRow(int identifier) {
  auto ip = rowOf(identifier);
  return ip.section >= 0 && driver.tapRow(editor->tableView(), ip);
}

ui::NavigationController* EditorTest::editorNav() { return editor ? editor->navigationController() : nullptr; }

std::string EditorTest::alertTitle() const {
  auto* a = driver.visibleAlert();
  return a ? a->title() : std::string();
}

std::string EditorTest::alertMessage() const {
  auto* a = driver.visibleAlert();
  if (!a) return {};
  // Newlines at the end are cut so that a test can compare with the bare localised text:
  // "Text\n\n" becomes "Text".
  std::string m = a->message();
  while (!m.empty() && m.back() == '\n') m.pop_back();
  return m;
}

// Tests compare fields with these very values ("alice", "corp", the address), so a change here has
// to be made there too. No certificate, smart-card, fingerprint or save-password option is set; a
// test switches on what it needs.
std::shared_ptr<Store> EditorTest::gatewayStore(const std::string& name) {
  auto s = std::make_shared<Store>();
  s->name = name;
  s->address = "https://store.example.com";
  s->useGateway = true;
  s->kqType = 2;
  s->gatewayAuth = 2;
  s->user = "alice";
  s->domain = "corp";
  return s;
}

std::shared_ptr<StoreGateway> EditorTest::gateway(const std::string& name, const std::string& location, int32_t type,
                                                  int32_t auth, bool isDefault) {
  auto g = std::make_shared<StoreGateway>();
  g->name = name;
  g->location = location;
  g->gatewayType = type;
  g->gatewayAuthType = auth;
  g->defaultGateway = isDefault;
  return g;
}

void EditorTest::scriptFingerprint(bool capable, const std::optional<base::Error>& error) {
  // Both answers are captured by copy, since the script is called long after the arguments are
  // gone. It stays in force until it is replaced or TearDown removes it.
  ZoxSdkDevice::setTouchIDCapability([capable, error](base::Error* e) {
    if (error && e) *e = *error;
    return capable;
  });
}
