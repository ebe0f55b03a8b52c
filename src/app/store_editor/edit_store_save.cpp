// The store editor's Save and Cancel: the field, certificate and name checks,
// the store list, and the first logon of the saved store (directly, with the
// smart card on the work queue, or by handing a web-interface store to the
// web view). Cancel undoes a save whose logon is still running.
#include <algorithm>

#include "app/application_delegate.h"
#include "app/settings.h"
#include "app/store_editor/edit_store_address.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/store_editor/edit_store_log.h"
#include "app/store_editor/edit_store_services.h"
#include "app/store_editor/edit_store_text.h"
#include "auth/dialogs/galert_view.h"
#include "auth/manager/auth_manager_client.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "base/optional_text.h"
#include "platform/main_loop.h"
#include "store/discovery/ssl_certificate_setup.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

bool sameName(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return base::equalsIgnoringCase(a.value_or(""), b.value_or(""));
}

void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

constexpr uint64_t kActiveStoreNoticeMs = 500;
constexpr uint64_t kLoggedInNoticeMs = 1000;
constexpr uint64_t kFirstTimeUseMs = 500;
constexpr int32_t kGatewayAuthDomain = 2;

}  // namespace

void EditStoreController::save() {
  EDITOR_LOG(6, "Entry. Clicked Save.");
  // The first logon runs here, and a form it shows (a new password) takes
  // the editor's place on the screen: the editor lives until its save ends.
  auto keep = self();
  auto& creating = storeLinks().setNewStoreCreationInProgress;
  if (storeLinked(creating, "ApplicationDelegate setNewStoreCreationInProgress")) creating(newStore);
  setActionButtonToDisabled();
  if (!storeCopy) {
    setActionButtonToEnabled();
    return;
  }
  copyRemainingValuesToStoreCopy();
  Store& copy = *storeCopy;

  bool complete;
  if (copy.useAutoConfigure || copy.useWebInterface || copy.useDSService || copy.useDSServiceViaLegacyKQEE) {
    complete = base::nonEmpty(copy.name) && base::nonEmpty(copy.address);
  } else {
    if (doesLastUsedStoreUseSmartCardAuthentication())
      complete = base::nonEmpty(copy.address);
    else
      complete = base::nonEmpty(copy.name) && base::nonEmpty(copy.address) && base::nonEmpty(copy.user) &&
                 base::nonEmpty(copy.domain);
    if (copy.gatewayAuth == 0) copy.gatewayAuth = kGatewayAuthDomain;
  }
  if (!complete) {
    std::string message = text("RequiredFieldErrorMessageKey");
    EDITOR_LOG(2, "Display alert. message: %@.", message.c_str());
    showAlert(text("RequiredFieldErrorTitleKey"), message, text("RequiredFieldErrorButtonTitleKey"));
    setActionButtonToEnabled();
    return;
  }

  const bool acceptsIgnoring = copy.ignoreCertErrors && !(store && store->ignoreCertErrors);
  if (acceptsIgnoring) {
    std::string message = text("IgnoreCertificateErrorsMessage");
    EDITOR_LOG(6, "ignoreCertErrors settings different. Show alert. message: %@.", message.c_str());
    GAlertView question("", message, GAlertView::Fields{}, text("CancelButtonText"), text("OkButtonText"));
    question.display();
    if (question.didCancel()) {
      setActionButtonToEnabled();
      return;
    }
  }

  if (bazarraCertWarning) {
    validateBazarraCertificateSetup();
    setActionButtonToEnabled();
    return;
  }

  std::string keptAddress;
  if (manualSetup) {
    EDITOR_LOG(6, "manualSetup YES.");
    setCertificateChooserPending();
    if (base::nonEmpty(copy.address)) {
      EDITOR_LOG(6, "manualSetup YES && have address.");
      keptAddress = trimmedStoreAddress(*copy.address);
      std::optional<base::Error> error;
      auto& make = storeEditorServices().makeVerifier;
      auto verifier = make ? make(keptAddress, copy, &error) : nullptr;
      auto& cancelling = storeLinks().isCancelAsyncInProgress;
      bool cancelled = cancelling && cancelling();
      if (verifier && !cancelled) {
        copy.address = verifier->httpUrlString();
        EDITOR_LOG(6, "Replace address with %@.", copy.address.value_or("").c_str());
      }
    }
  }

  auto& manager = StoreManager::sharedStoreManager();
  if (auto listed = manager.storeForName(copy.name.value_or(""))) {
    bool ownName = store && sameName(copy.name, store->name) && !addFromUrlMode;
    if (!ownName) {
      std::string message = text("ProfilenameErrorMessageKey");
      EDITOR_LOG(2, "ERROR. Profile name error. Show alert. message: %@.", message.c_str());
      showAlert(text("ProfilenameErrorTitleKey"), message, text("ProfilenameErrorButtonTitleKey"));
      setActionButtonToEnabled();
      return;
    }
  }

  copy.allowSavePasswordUser = copy.upgradePassword() && !copy.upgradePassword()->empty();

  if (editMode) {
    EDITOR_LOG(6, "isEditMode YES.");
    if (store && store->isLoggedIn()) {
      EDITOR_LOG(6, "isLoggedIn.  Logout first.");
      auto& logout = storeEditorServices().logoutSingleStore;
      if (logout) logout(store);
      if (store->isLoggedIn()) {
        EDITOR_LOG(6, "Still logged in.");
        dismissEditStoreController();
        return;
      }
    }
    if (copy.useDSServiceViaLegacyKQEE) saveBazarraDefaultGatewayChanges();
    if (store) manager.updateStore(storeCopy, *store);
  }

  if (copy.useAutoConfigure && !keptAddress.empty()) {
    EDITOR_LOG(6, "useAutoConfigure and have URL.  Call validateWithUrl.");
    validateWithUrl(keptAddress);
    setActionButtonToEnabled();
    return;
  }

  EDITOR_LOG(6, "Not useAutoConfigure OR no URL.");
  bool loggedIn = false;
  if (!editMode) manager.addStore(copy);
  // The certificate the user was asked about is the one accepted for the
  // saved store's server, whichever of its exchanges meets it first.
  if (acceptsIgnoring)
    if (auto saved = editMode ? store : manager.storeForName(copy.name.value_or("")))
      if (AsyncHTTP::pinQuestionedCertificate(saved.get(), copy.address.value_or("")))
        EDITOR_LOG(4, "The certificate accepted for the store's server is pinned.");
  loginInProgress = true;
  if (activeField_) activeField_->resignFirstResponder();
  if (manager.storeCount() > 0) {
    EDITOR_LOG(6, "Have stores.");
    auto saved = manager.storeForName(copy.name.value_or(""));
    if (!saved) {
      EDITOR_LOG(6, "No lastStoreAdded.  Set loggedIn YES.");
      loggedIn = true;
    } else if (saved->useWebInterface) {
      EDITOR_LOG(6, "Last store used WI.");
      loggedIn = true;
      manager.setLastUsedStore(saved);
      post("LaunchWIStoreNotification");
      std::weak_ptr<EditStoreController> weak = self();
      platform::MainLoop::main().addTimer(kFirstTimeUseMs, [weak] {
        if (auto e = weak.lock()) e->removeFirstTimeUseView();
      });
    } else {
      if (editAccountsDiscovery && !editAccountsDiscovery->accountStoresDiscoveryDetected &&
          editAccountsDiscovery->fallbackToKMV) {
        EDITOR_LOG(6, "Call readAndParseConfigXMLForStore.");
        if (auto service = saved->storeService()) service->readAndParseConfigXMLForStore(*saved);
      }
      if (saved->useSmartcardAuth) {
        EDITOR_LOG(6, "Last store useSmartcardAuth.");
        // The save ends when the card logon does; until then Cancel stays
        // live and undoes it.
        smartCardLogonOfSavedStore(saved);
        return;
      }
      EDITOR_LOG(6, "Last store did not useSmartcardAuth.");
      loggedIn = loginBlock(saved);
    }
  }
  saveLoginDone(loggedIn);
}

void EditStoreController::smartCardLogonOfSavedStore(const std::shared_ptr<Store>& saved) {
  std::string server = saved->address.value_or("");
  EDITOR_LOG(6, "server URL to use: %@.", server.c_str());
  if (base::nonEmpty(saved->defaultGateway)) {
    EDITOR_LOG(6, "Last store has defaultGateway.");
    if (!saved->isPortivoInternal(nullptr)) {
      server = *saved->defaultGateway;
      EDITOR_LOG(6, "Changed server URL to use: %@.", server.c_str());
    }
  }
  if (auto* app = ApplicationDelegate::sharedInstance())
    if (auto session = app->session()) session->startingSmartCardAuthentication();
  cardLogonRunning_ = true;
  if (cancelButton_) cancelButton_->setEnabled(true);
  workQueue().async([keep = self(), saved, server]() mutable {
    EDITOR_LOG(6, "Smart card login dispatched.");
    platform::MainLoop::main().sync([&] { StoreManager::sharedStoreManager().setInProgressStore(saved); });
    DivaApi::Dictionary attributes;
    std::optional<base::Error> error = logOnSmartcard(&attributes, server);
    if (error) {
      EDITOR_LOG(2, "ERROR: from logOnSmartcardAndGetCertificateAttributes: %@.", error->description().c_str());
      platform::MainLoop::main().post([keep] {
        keep->cardLogonRunning_ = false;
        // A Cancel has already taken the store off the list.
        if (!keep->cancelInProgress) keep->undoSave();
        keep->saveLoginDone(false);
      });
    } else {
      EDITOR_LOG(6, "Success from logOnSmartcardAndGetCertificateAttributes.  Logon to store.");
      platform::MainLoop::main().sync([&] {
        keep->cardLogonRunning_ = false;
        if (keep->cancelInProgress) {
          keep->saveLoginDone(false);
          return;
        }
        saved->smartcardCertificateInfo = attributes;
        StoreManager::sharedStoreManager().setLastUsedStore(saved);
        keep->loginBlockFromMain();
      });
    }
    // The editor is released on the main thread, never here.
    platform::MainLoop::main().post([last = std::move(keep)] {});
  });
}

void EditStoreController::loginBlockFromMain() {
  bool loggedIn = loginBlock(StoreManager::sharedStoreManager().lastUsedStore());
  saveLoginDone(loggedIn);
}

bool EditStoreController::loginBlock(const std::shared_ptr<Store>& s) {
  EDITOR_LOG(6, "Entry.");
  if (!s) return false;
  bool ok = loginToStore(s);
  if (ok) {
    EDITOR_LOG(6, "Logged in.");
    // Posted by the loop, not by the editor, which may be gone by then.
    platform::MainLoop::main().addTimer(kActiveStoreNoticeMs, [] { post("StoreManagerActiveStoreDidChangeNotification"); });
    if (Settings().reconnectLogon) {
      EDITOR_LOG(6, "reconnectLogon YES.");
      platform::MainLoop::main().addTimer(kLoggedInNoticeMs, [] { post("StoreManagerStoreLoggedIn"); });
    }
  }
  return ok;
}

bool EditStoreController::loginToStore(const std::shared_ptr<Store>& s) {
  showLoadingOverlay();
  // The overlay covers the table, not the bar: Cancel stays live.
  if (cancelButton_) cancelButton_->setEnabled(true);

  auto& activate = storeEditorServices().loadAndSetActiveStore;
  bool ok = activate && activate(s);
  if (loadingView_) loadingView_->removeFromSuperview();
  loadingView_.reset();
  if (ok) {
    dismissNavigation(true);
    return true;
  }
  if (storeCopy) {
    storeCopy->setPassword(std::nullopt);
    storeCopy->setUpgradePassword(std::nullopt);
  }
  removeLoadingOverlay();
  undoSave();
  return false;
}

void EditStoreController::undoSave() {
  if (!storeCopy) return;
  auto& manager = StoreManager::sharedStoreManager();
  if (editMode) {
    if (store) manager.updateStore(store, *storeCopy);
  } else {
    manager.removeStore(*storeCopy);
  }
}

void EditStoreController::saveLoginDone(bool loggedIn) {
  EDITOR_LOG(6, "Entry. loggedIn: %d.", int(loggedIn));
  if (loggedIn || cancelInProgress) {
    EDITOR_LOG(6, "loggedIn OR isCancelInProgress.");
    savedSucessfully = loggedIn;
    if (!storeCopy || !storeCopy->useDSService || editMode) {
      EDITOR_LOG(6, "Dismiss the top view controller.");
      dismissNavigation(true);
      auto& creating = storeLinks().setNewStoreCreationInProgress;
      if (storeLinked(creating, "ApplicationDelegate setNewStoreCreationInProgress")) creating(false);
    }
  }
  if (loginInProgress) {
    EDITOR_LOG(6, "loginInProgress is YES.  Set it to NO.");
    loginInProgress = false;
  }
  EDITOR_LOG(6, "Enable action button.");
  setActionButtonToEnabled();
}

void EditStoreController::cancel() {
  if (!editMode && storeCopy && storeCopy->isLoggedIn()) storeCopy->logout();
  if (bazarraCertWarning) {
    SRSSLCertificateSetup setup;
    setup.trustCertificate = storeCopy && storeCopy->ignoreCertErrors;
    setup.sslCertificateSetupAction = 0;
    platform::NotificationCenter::defaultCenter().post(kEditStoreControllerBazarraCertWarning, &setup,
                                                       {{"setup", setup}});
    dismissEditStoreController();
    return;
  }
  auto& creating = storeLinks().setNewStoreCreationInProgress;
  if (storeLinked(creating, "ApplicationDelegate setNewStoreCreationInProgress")) creating(false);
  if (verifying_) {
    // The verification's results are dropped; a card log-on is waited for.
    verificationCancelled_ = true;
    auto& end = storeLinks().endOverlay;
    if (storeLinked(end, "ApplicationDelegate endOverlay")) end();
    if (loginInProgress) return;
  }
  if (!loginInProgress) {
    dismissEditStoreController();
    return;
  }
  // A running logon: it stops at its next step, the saved store goes, and
  // saveLoginDone closes the editor when the logon returns.
  post(kCancelAsyncHTTP);
  cancelInProgress = true;
  if (cardLogonRunning_) {
    auto& stop = storeEditorServices().cancelSmartcardLogon;
    if (stop) stop();
  }
  if (!storeCopy) return;
  auto& manager = StoreManager::sharedStoreManager();
  auto saved = manager.storeForName(storeCopy->name.value_or(""));
  if (saved && sameName(storeCopy->name, manager.lastUsedStoreName())) {
    auto& logout = storeEditorServices().logoutSingleStore;
    if (logout) logout(saved);
  }
  if (saved) {
    if (saved->authClient) saved->authClient->setIsAuthenticationDone(true);
    manager.removeStore(*saved);
    EDITOR_LOG(6, "Notify: StoreManagerActiveStoreDidChangeNotification.");
    post("StoreManagerActiveStoreDidChangeNotification");
  }
}

void EditStoreController::removeFirstTimeUseView() {
  auto* app = ApplicationDelegate::sharedInstance();
  auto nav = app ? app->nav() : nullptr;
  auto& isFirstUse = storeEditorServices().isFirstTimeUseScreen;
  if (!nav || !isFirstUse) return;
  if (isFirstUse(nav->topViewController())) nav->popViewController(true);
}

void EditStoreController::postStoreManagerActiveStoreDidChangeNotification() {
  post("StoreManagerActiveStoreDidChangeNotification");
}

void EditStoreController::postStoreManagerStoreLoggedIn() { post("StoreManagerStoreLoggedIn"); }
