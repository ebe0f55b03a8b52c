// The store editor's account discovery: the stores an accounts service
// offers fetched, filtered against the store list (or for the hidden store
// named after "?"), imported alone or offered for a choice; the fall-back
// to the agent service; and the hand-off to the service-record importer once
// the editor has gone.
#include "app/store_editor/edit_accounts_discovery.h"

#include "app/controls/loading_view.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/store_editor/edit_store_log.h"
#include "app/store_editor/edit_store_services.h"
#include "app/store_editor/edit_store_text.h"
#include "auth/manager/authentication_controller.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "base/optional_text.h"
#include "platform/main_loop.h"
#include "platform/url_loading.h"
#include "platform/ui/controls.h"
#include "store/discovery/server_type.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

// The pause before the step that follows a finished discovery.
constexpr uint64_t kNextStepMs = 500;
// The pause between the editor's hand-off and the start of the import.
constexpr uint64_t kHandOffMs = 100;

// Whether two addresses name the same server: scheme, host and port.
bool sameServer(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  auto x = a ? platform::splitUrl(*a) : std::nullopt;
  auto y = b ? platform::splitUrl(*b) : std::nullopt;
  // An address that is missing or cannot be split matches nothing, not even another missing one.
  if (!x || !y) return false;
  auto port = [](const platform::UrlComponents& c) {
    const std::string scheme = base::toLowerAscii(c.scheme);
    return c.port ? *c.port : scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  };
  return base::equalsIgnoringCase(x->scheme, y->scheme) && base::equalsIgnoringCase(x->host, y->host) &&
         port(*x) == port(*y);
}

}  // namespace

void EditStoreController::handleAutoDiscoveryURL(const std::string& url) {
  EDITOR_LOG(6, "Entry. httpUrlString: %@.", url.c_str());
  // The editor's state changes on the main loop and sync waits for it, so the discovery below
  // starts with the address and state already in place.
  platform::MainLoop::main().sync([&] {
    if (!editAccountsDiscovery) editAccountsDiscovery = std::make_shared<EditAccountsDiscovery>();
    editAccountsDiscovery->accountStoresDiscoveryDetected = true;
    if (storeCopy) storeCopy->address = url;
    editAccountsDiscovery->accountsDiscoveryState = EditAccountsDiscovery::kStateSelectStore;
    initViewOnAccountDiscoveryDetection();
  });
  getAccountDiscoveryDocument();
}

void EditStoreController::initViewOnAccountDiscoveryDetection() {
  verified = true;
  restoreBarButtons();
  setTitle(text("EditStoreStoreVerifiedTitleKey"));
  // The address is locked because the discovery now rests on it. Before the table exists there is
  // no field to lock.
  if (table_) topCellForCellIdentifier(kEditStoreCellAddress).textField().setEnabled(false);
}

// Works in three steps: gather the inputs and show the overlay on the main loop, fetch the
// accounts on the calling thread, then apply the result on the main loop again through finish.
void EditStoreController::getAccountDiscoveryDocument() {
  EDITOR_LOG(6, "Entry.");
  // On the main loop the discovery turns the loop (a logon form) and the
  // editor can be closed meanwhile: it lives until the discovery ends. Off
  // the loop its end is posted to a weak reference instead.
  std::shared_ptr<EditStoreController> keep;
  if (platform::MainLoop::main().isLoopThread()) keep = self();
  struct Ask {
    std::shared_ptr<Store> store;
    int32_t type = kServerTypeUnknown;
    bool ignoreCertErrors = false, smartCard = false, hidden = false;
  } ask;
  // The set-up is on screen before the network work starts.
  platform::MainLoop::main().sync([&] {
    if (verifySaveButton_) {
      verifySaveButton_->setTitle(text("SaveButtonText"));
      // The button reads Save but runs the discovery's own action, so actionIsSave_ stays false.
      actionIsSave_ = false;
      verifySaveButton_->setAction([this](ui::BarButtonItem&) { saveAccountsDiscoveryStore(); });
    }
    showLoadingOverlay();
    // No bar buttons while the overlay is up; the epilogue puts them back.
    navigationItem().leftBarButtonItems.clear();
    navigationItem().rightBarButtonItems.clear();
    // Collected on the main loop for the fetch, which may run on another thread.
    ask.store = storeCopy;
    ask.type = editAccountsDiscovery ? editAccountsDiscovery->accountsDiscoveryServerType : kServerTypeUnknown;
    ask.ignoreCertErrors = storeCopy && storeCopy->ignoreCertErrors;
    ask.smartCard = doesLastUsedStoreUseSmartCardAuthentication();
    ask.hidden = !hiddenStorename.empty();
  });

  // If no fetch is made, both stay empty. The epilogue then sees no stores and code 0, and the
  // user ends up with the message that no store was found.
  std::optional<base::Error> error;
  std::optional<std::vector<AccountDiscoveryData>> found;
  auto& getAccounts = storeEditorServices().getAccounts;
  if (ask.store && getAccounts && !verificationCancelled_)
    found = getAccounts(ask.store, ask.type, ask.ignoreCertErrors, &error, ask.smartCard, ask.hidden);

  // Takes the editor as a parameter and owns its results, because it may run later, after this
  // call has returned.
  auto finish = [found = std::move(found), error](EditStoreController& e) {
    // Cancelled during the fetch: the overlay comes down and the results are dropped.
    if (e.verificationCancelled_) {
      e.removeLoadingOverlay();
      return;
    }
    EDITOR_LOG(6, "Copy original store fields to the account stores.");
    bool smartCard = e.doesLastUsedStoreUseSmartCardAuthentication();
    bool touchID = e.isCurrentUseTouchIDSwitchSettingOn();
    const Store* copy = e.storeCopy.get();
    std::vector<AccountDiscoveryData> stores = found.value_or(std::vector<AccountDiscoveryData>{});
    for (auto& entry : stores) {
      if (!entry.store || !copy) continue;
      Store& s = *entry.store;
      s.isOriginallyConnectingViaQn = copy->isOriginallyConnectingViaQn;
      // Only ever switched on here: a store that already asks for a smart card keeps that setting.
      if (smartCard) s.useSmartcardAuth = true;
      if (touchID) {
        s.useTouchIDAuth = true;
        s.setUpgradePassword(copy->upgradePassword());
        s.user = copy->user;
      }
      // The certificate the user accepted for the server is accepted for
      // the accounts found there, without asking again; elsewhere theirs
      // are judged anew.
      if (copy->ignoreCertErrors && sameServer(s.address, copy->address)) {
        s.ignoreCertErrors = true;
        AsyncHTTP::pinQuestionedCertificate(&s, s.address.value_or(""));
      }
      // Unlike the flags above, these four are copied whatever their value, so they replace what
      // the discovered store brought.
      s.certId = copy->certId;
      s.certName = copy->certName;
      s.requiresClientCert = copy->requiresClientCert;
      s.isDomainFromClientCert = copy->isDomainFromClientCert;
    }
    // Stored before the epilogue runs, since it chooses its path by whether this list is empty.
    if (e.editAccountsDiscovery) e.editAccountsDiscovery->accountsStores = std::move(stores);
    e.getAccountDiscoveryDocumentEpilogWithError(error);
  };
  if (platform::MainLoop::main().isLoopThread()) {
    finish(*this);
    return;
  }
  std::weak_ptr<EditStoreController> weak = self();
  platform::MainLoop::main().post([weak, finish = std::move(finish)]() mutable {
    if (auto e = weak.lock()) finish(*e);
  });
}

void EditStoreController::getAccountDiscoveryDocumentEpilogWithError(const std::optional<base::Error>& error) {
  removeLoadingOverlay();
  navigationItem().setLeftBarButtonItem(cancelButton_);
  navigationItem().setRightBarButtonItem(verifySaveButton_);
  if (auto* nav = navigationController()) nav->layoutContent();
  if (!editAccountsDiscovery || !storeCopy) return;
  std::weak_ptr<EditStoreController> weak = self();
  // Runs the given method after the pause. The weak reference makes the timer do nothing if the
  // editor has gone by then.
  auto later = [weak](void (EditStoreController::*step)()) {
    platform::MainLoop::main().addTimer(kNextStepMs, [weak, step] {
      if (auto e = weak.lock()) ((*e).*step)();
    });
  };
  const long code = error ? error->code : 0;
  // Applies only when nothing was found and the service gave this code. A rewrite mode other than
  // 1 or 2 goes on to the ordinary path below.
  if (editAccountsDiscovery->accountsStores.empty() && code == kAccountDiscoverNoAccountsService) {
    auto invalidGateway = [this] {
      std::string message = text("AccountDiscoveryInvalidGatewaySetting");
      EDITOR_LOG(2, "Display alert. message: %@.", message.c_str());
      showAlert(text("AccountDiscoveryAddAccountErrorTitle"), message, text("OkButtonText"));
      cancel();
    };
    const int32_t mode = storeCopy->kqeeRewriteMode;
    if (mode == 2) {
      invalidGateway();
      return;
    }
    if (mode == 1) {
      // Read before the configuration URL is cleared further down. The early return leaves it in
      // place for fallbackToKMV.
      const auto& config = storeCopy->configURL();
      if (base::nonEmpty(config)) {
        EDITOR_LOG(6, "Schedule fallbackToKMV.");
        later(&EditStoreController::fallbackToKMV);
      } else {
        invalidGateway();
      }
      return;
    }
  }
  EDITOR_LOG(6, "Set storeCopy configURL nil.");
  storeCopy->setConfigURL(std::nullopt);
  if (code == kAccountDiscoverDismissedCode) {
    EDITOR_LOG(6, "User canceled.  Close.");
    later(&EditStoreController::dismissEditStoreController);
    return;
  }
  EDITOR_LOG(6, "Schedule updateAccountDiscoveryDocument.");
  later(&EditStoreController::updateAccountDiscoveryDocument);
}

// Filters the stores found and acts on how many remain. With three found and two already listed,
// the last is taken without asking; with three new ones, the table offers the choice.
void EditStoreController::updateAccountDiscoveryDocument() {
  EDITOR_LOG(6, "Entry.");
  if (!editAccountsDiscovery) return;
  auto& d = *editAccountsDiscovery;
  if (d.accountsStores.empty()) {
    accountsDiscoveryDisplayMessage(text("AccountDiscoveryDocumentNoStore"));
    return;
  }
  // Emptied first, so that a repeated run does not add to earlier candidates.
  d.selectAccountsStores.clear();
  auto& manager = StoreManager::sharedStoreManager();
  for (const auto& entry : d.accountsStores) {
    if (!hiddenStorename.empty()) {
      // The named store is taken even when it is listed already.
      if (base::equalsIgnoringCase(entry.name, hiddenStorename)) {
        d.selectAccountsStores.push_back(entry);
        // The list was cleared above and takes nothing else in this mode, so index 0 is the entry
        // just added.
        accountDiscoveryStoreSelected(0);
        return;
      }
    } else if (!manager.storeForUUID(entry.storeId)) {
      d.selectAccountsStores.push_back(entry);
    }
  }
  // Reached with a hidden name only when no entry matched it.
  if (!hiddenStorename.empty()) {
    accountsDiscoveryDisplayMessage(text("AccountDiscoveryDocumentNoHiddenStoreSpecified") + hiddenStorename);
    return;
  }
  switch (d.selectAccountsStores.size()) {
    case 0: accountsDiscoveryDisplayMessage(text("AccountDiscoveryDocumentNoNewStores")); break;
    case 1: accountDiscoveryStoreSelected(0); break;
    default:
      // The first store is preselected, so Save has a valid index before the user picks one.
      d.selectedStoreIndex = 0;
      d.accountStoresDiscoveryDetected = true;
      reloadTable();
      break;
  }
}

void EditStoreController::accountsDiscoveryDisplayMessage(const std::string& message) {
  EDITOR_LOG(2, "Display alert: message: %@.", message.c_str());
  showAlert(text("AccountDiscoveryAddAccountErrorTitle"), message, text("DismissButtonText"));
  dismissEditStoreController();
}

void EditStoreController::saveAccountsDiscoveryStore() {
  if (!editAccountsDiscovery) return;
  accountDiscoveryStoreSelected(editAccountsDiscovery->selectedStoreIndex);
}

void EditStoreController::handleServiceRecord(const std::optional<std::string>& document) {
  auto& set = storeEditorServices().setGCRFile;
  if (storeLinked(set, "ApplicationDelegate setGCRFile")) set(document);
  // Made on demand, because a service record can arrive before any discovery has begun. The state
  // set here makes handOffDiscovery take its service-record branch.
  if (!editAccountsDiscovery) editAccountsDiscovery = std::make_shared<EditAccountsDiscovery>();
  editAccountsDiscovery->accountsDiscoveryState = EditAccountsDiscovery::kStateServiceRecord;
}

void EditStoreController::fallbackToKMV() {
  EDITOR_LOG(6, "Entry.");
  if (!editAccountsDiscovery || !storeCopy) return;
  // With this flag off, handOffDiscovery returns at once and the editor carries on as an ordinary
  // store set-up.
  editAccountsDiscovery->accountStoresDiscoveryDetected = false;
  editAccountsDiscovery->fallbackToKMV = true;
  // Kept across validationHasFinishedWithServer and put back after it, so the value from before
  // the call stands.
  const int32_t auth = storeCopy->gatewayAuth;
  storeCopy->useDSServiceViaLegacyKQEE = false;
  storeCopy->useGateway = true;
  storeCopy->setStoreService(nullptr);
  validationHasFinishedWithServer(kServerTypeKeystalEE);
  storeCopy->gatewayAuth = auth;
  // Replaces the discovery action that getAccountDiscoveryDocument gave the button.
  setActionButtonToSave();
  reloadTable();
}

void EditStoreController::initOverlay(std::shared_ptr<ui::View> overlay) {
  // The previous overlay is taken out first, so at most one is in the view; passing null only
  // removes it.
  if (discoveryOverlay_) discoveryOverlay_->removeFromSuperview();
  discoveryOverlay_ = std::move(overlay);
  if (!discoveryOverlay_) return;
  discoveryOverlay_->setBackgroundColor(ui::Color::black());
  discoveryOverlay_->setAlpha(0.75);
  view().addSubview(discoveryOverlay_);
}

void EditStoreController::showLoadingOverlay() {
  // Reaches 100,000 points from the origin in each direction, so it covers the view at any size or
  // rotation without being laid out again.
  initOverlay(std::make_shared<ui::View>(ui::Rect{-1e5, -1e5, 2e5, 2e5}));
  loadingView_ = LoadingView::initLoadingViewInView(&view(), text("EditStoreLoadingStoreKey"));
}

void EditStoreController::removeLoadingOverlay() {
  // Can be called when nothing is showing, and a second call does nothing.
  if (loadingView_) loadingView_->removeFromSuperview();
  if (discoveryOverlay_) discoveryOverlay_->removeFromSuperview();
  loadingView_.reset();
  discoveryOverlay_.reset();
}

void EditStoreController::handOffDiscovery() {
  if (!editAccountsDiscovery || !editAccountsDiscovery->accountStoresDiscoveryDetected) return;
  auto& d = *editAccountsDiscovery;
  auto& services = storeEditorServices();
  // A service record goes straight to its own importer; the checks for a chosen store below do not
  // apply to it.
  if (d.accountsDiscoveryState == EditAccountsDiscovery::kStateServiceRecord) {
    auto& start = services.startServiceRecordProcess;
    if (storeLinked(start, "ApplicationDelegate startServiceRecordProcess"))
      start(doesLastUsedStoreUseSmartCardAuthentication(), isCurrentUseTouchIDSwitchSettingOn());
    return;
  }
  if (d.accountsDiscoveryState != EditAccountsDiscovery::kStateImport || !d.accountsDiscoveryStore) return;
  auto chosen = d.accountsDiscoveryStore;
  // In a manual set-up, a name the user has given replaces the discovered one; an empty name
  // leaves it as it was.
  if (manualSetup && storeCopy && base::nonEmpty(storeCopy->name)) chosen->name = storeCopy->name;
  // The timer captures the chosen store and not the editor, so the import does not depend on the
  // editor still being there. The hook is looked up when the timer fires.
  platform::MainLoop::main().addTimer(kHandOffMs, [chosen] {
    auto& import = storeEditorServices().startAccountDiscoveryStoreImport;
    if (storeLinked(import, "ApplicationDelegate startAccountDiscoveryStoreImport")) import(chosen);
  });
}
