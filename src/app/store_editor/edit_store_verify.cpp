// The store editor's address verification: the "?" split, the verifier run
// (on the verification thread when the smart-card switch is on), the card
// log-on, and what each server type makes of the working copy.
#include <algorithm>

#include "app/application_delegate.h"
#include "app/store_editor/edit_store_address.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/store_editor/edit_store_log.h"
#include "app/store_editor/edit_store_services.h"
#include "app/store_editor/edit_store_text.h"
#include "base/optional_text.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "platform/ui/controls.h"
#include "sdk/portivo_utils.h"
#include "store/discovery/server_type.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

constexpr uint64_t kFailedRestoreMs = 500;

}  // namespace

// The smart-card path's thread: one verification or card logon at a time, in
// order.
platform::SerialQueue& EditStoreController::workQueue() {
  static platform::SerialQueue queue("EditStoreVerify");
  return queue;
}

struct EditStoreController::Verification {
  // Declared first so the verifier, which probes it, goes before it.
  std::shared_ptr<Store> store;
  std::unique_ptr<EditStoreVerifier> verifier;
  std::string hiddenStorename;
};

void EditStoreController::validate() {
  ++validateCount_;
  if (!table_ || !storeCopy) return;
  auto* cell = dynamic_cast<EditStoreAttributeCell*>(table_->cellForRow({0, 0}));
  if (!cell) return;
  auto& field = cell->textField();
  if (field.text().empty()) {
    std::string message = text("EditStoreEnterValidWebAddressMessageKey");
    EDITOR_LOG(2, "Display alert. message: %@.", message.c_str());
    showAlert(text("EditStoreEnterValidWebAddressTitleKey"), message, text("DismissButtonText"));
    return;
  }
  field.resignFirstResponder();
  auto entry = splitStoreAddressEntry(field.text());
  // A name from an earlier entry must not carry over to this one.
  hiddenStorename = entry.hiddenStoreName;
  if (!hiddenStorename.empty()) storeCopy->name = hiddenStorename;
  storeCopy->address = entry.address;
  if (auto options = optionsButton()) options->setEnabled(false);
  auto& context = storeLinks().setContextForStore;
  if (storeLinked(context, "AuthenticationManager setContextForStore")) context(storeCopy.get());
  validateWithUrl(entry.address);
}

void EditStoreController::validateWithUrl(const std::string& urlString) {
  EDITOR_LOG(6, "EditStoreController:validateWithUrl: Entry. urlString: %@.", urlString.c_str());
  auto& creating = storeLinks().setNewStoreCreationInProgress;
  if (storeLinked(creating, "ApplicationDelegate setNewStoreCreationInProgress")) creating(newStore);
  setCertificateChooserPending();
  saveOriginalAddress();
  if (urlString.empty()) {
    std::string message = text("EditStoreEnterValidWebAddressMessageKey");
    EDITOR_LOG(2, "Display alert. message: %@.", message.c_str());
    showAlert(text("EditStoreEnterValidWebAddressTitleKey"), message, text("DismissButtonText"));
    return;
  }
  if (!storeCopy) return;
  verificationCancelled_ = false;
  validationHasBegun();

  auto v = std::make_shared<Verification>();
  v->store = storeCopy;
  v->hiddenStorename = hiddenStorename;
  std::optional<base::Error> error;
  auto& make = storeEditorServices().makeVerifier;
  if (make) v->verifier = make(urlString, *v->store, &error);
  if (!v->verifier) {
    EDITOR_LOG(2, "ERROR: no store verifier.");
    handleValidationFailed();
    return;
  }
  if (!hiddenStorename.empty()) v->verifier->setHiddenStoreName(hiddenStorename);
  if (error && error->code == Store::kErrorUserCancelledAuthentication) {
    handleValidationFailed();
    return;
  }

  editAccountsDiscovery = std::make_shared<EditAccountsDiscovery>();
  auto& show = storeLinks().showOverlay;
  if (storeLinked(show, "ApplicationDelegate showOverlay")) show(text("EditStoreActivityVerifying"));

  verifying_ = true;
  if (doesLastUsedStoreUseSmartCardAuthentication()) {
    if (auto* app = ApplicationDelegate::sharedInstance())
      if (auto session = app->session()) session->startingSmartCardAuthentication();
    workQueue().async([keep = self(), v]() mutable {
      keep->verificationStep(v, true);
      // The editor is released on the main thread, never here.
      platform::MainLoop::main().post([last = std::move(keep)] {});
    });
    return;
  }
  verificationStep(v, false);
}

void EditStoreController::cardLogonEnded(bool async) {
  std::weak_ptr<EditStoreController> weak = self();
  auto ended = [weak] {
    auto e = weak.lock();
    if (!e) return;
    e->loginInProgress = false;
    // A Cancel during the card log-on closes the editor once it has ended.
    if (e->verificationCancelled_) {
      e->verifying_ = false;
      e->dismissEditStoreController();
    }
  };
  if (async)
    platform::MainLoop::main().post(ended);
  else
    ended();
}

bool EditStoreController::smartCardLogon(Verification& v) {
  if (verificationCancelled_) return false;
  DivaApi::Dictionary attributes;
  std::optional<base::Error> error = logOnSmartcard(&attributes, v.verifier->httpUrlString().value_or(""));
  if (error) {
    EDITOR_LOG(2, "Error: log on smart card error: %@", error->description().c_str());
    return false;
  }
  v.store->smartcardCertificateInfo = attributes;
  return true;
}

void EditStoreController::verificationStep(const std::shared_ptr<Verification>& v, bool async) {
  std::weak_ptr<EditStoreController> weak = self();
  // Screen work: at once on the main thread, else in order on the main loop.
  // A verification the user cancelled changes nothing more on screen.
  auto onMain = [async, weak](std::function<void(EditStoreController&)> work) {
    auto run = [weak, work = std::move(work)] {
      auto editor = weak.lock();
      if (!editor) return;
      if (editor->verificationCancelled_) {
        editor->verifying_ = false;
        return;
      }
      work(*editor);
    };
    if (async)
      platform::MainLoop::main().post(run);
    else
      run();
  };
  auto done = [](EditStoreController& e) { e.verifying_ = false; };

  int32_t type = v->verifier->validateAddressWithAsyncHttp();
  std::optional<std::string> httpUrl = v->verifier->httpUrlString();
  onMain([v, type](EditStoreController&) {
    v->store->setIsOriginallyConnectingViaQnFromServerType(type);
    auto& end = storeLinks().endOverlay;
    if (storeLinked(end, "ApplicationDelegate endOverlay")) end();
  });

  auto failLater = [weak] {
    platform::MainLoop::main().addTimer(kFailedRestoreMs, [weak] {
      if (auto editor = weak.lock()) editor->handleValidationFailed();
    });
  };

  // The card log-on before the discovery or the import (the smart-card path);
  // a failure ends the verification.
  auto cardLogon = [&] {
    onMain([](EditStoreController& e) { e.loginInProgress = true; });
    bool ok = smartCardLogon(*v);
    cardLogonEnded(async);
    if (!ok)
      onMain([done](EditStoreController& e) {
        done(e);
        e.handleValidationFailed();
      });
    return ok;
  };

  switch (type) {
    case kServerTypeFailed:
      EDITOR_LOG(6, "serverType is FAILED.");
      onMain([failLater, done](EditStoreController& e) {
        done(e);
        failLater();
      });
      return;
    case kServerTypeAccountsServiceKqee:
    case kServerTypeAccountsServiceBazarra: {
      if (async && type == kServerTypeAccountsServiceBazarra && !cardLogon()) {
        EDITOR_LOG(2, "ERROR: Smart card connection failed.");
        return;
      }
      // The discovery state is the main thread's; the fetch itself runs here.
      platform::MainLoop::main().sync([&] {
        if (auto e = weak.lock(); e && e->editAccountsDiscovery)
          e->editAccountsDiscovery->accountsDiscoveryServerType = type;
      });
      handleAutoDiscoveryURL(httpUrl.value_or(""));
      onMain(done);
      return;
    }
    case kServerTypeDsStore: {
      auto import = [v, done](EditStoreController& e) {
        done(e);
        e.handleServiceRecord(v->verifier->discoveryDocument());
        if (e.editAccountsDiscovery) e.editAccountsDiscovery->accountStoresDiscoveryDetected = true;
        e.dismissEditStoreController();
      };
      if (async && !cardLogon()) return;
      onMain(import);
      return;
    }
    default:
      onMain([v, type, done](EditStoreController& e) {
        done(e);
        if (v->hiddenStorename.empty()) v->store->address = v->verifier->httpUrlString();
        e.validationHasFinishedWithServer(type);
        v->store->challenge = v->verifier->challenge();
      });
      return;
  }
}

void EditStoreController::validationHasBegun() {
  navigationItem().rightBarButtonItems.clear();
  auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{0, 0, 20, 20});
  spinner->setColor(platform::DeviceEnvironment::current().isPad() ? ui::Color::gray() : ui::Color::white());
  spinner->startAnimating();
  if (cancelButton_) cancelButton_->setCustomView(spinner);
  setTitle(text("EditStoreActivityVerifying"));
}

void EditStoreController::validationHasFinishedWithServer(int32_t serverType) {
  EDITOR_LOG(6, "Entry. serverType: %ld.", long(serverType));
  // The options button (and untitled items) go once the server is known.
  const std::string options = text("SettingsOptionsLabelKey");
  auto& items = toolbarItems();
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const std::shared_ptr<ui::BarButtonItem>& i) {
                               return !i || i->title().empty() || i->title() == options;
                             }),
              items.end());
  if (auto* nav = navigationController()) nav->toolbar().setItems(items);
  if (!storeCopy) return;
  Store& s = *storeCopy;
  bool derive = true;
  auto gatewayEdition = [&s](int32_t kqType) {
    s.useWebInterface = false;
    s.kqType = kqType;
    s.useGateway = true;
    s.gatewayAuth = 2;
  };
  switch (serverType) {
    case kServerTypeWebInterface:
    case kServerTypeQuorApp:
    case kServerTypeKeystal5: s.useWebInterface = true; break;
    case kServerTypeQuorDesktop:
      s.useWebInterface = true;
      s.useQuorDesktop = true;
      if (!base::nonEmpty(s.name)) s.name = text("EditStoreServerTypeQuorDesktop");
      derive = false;
      break;
    case kServerTypeKeystalSE: gatewayEdition(1); break;
    case kServerTypeKeystalAE: gatewayEdition(2); break;
    case kServerTypeKeystalEE: gatewayEdition(3); break;
    case kServerTypeMorvath: s.useWebInterface = false; break;
    case kServerTypeQxKmv:
      s.useWebInterface = false;
      s.useQuorDesktop = true;
      break;
    case kServerTypeQrfMorvath:
      s.useWebInterface = false;
      s.useQuorAppFundamentals = true;
      break;
    case kServerTypeUnknown: {
      s.useWebInterface = true;
      manualSetup = true;
      std::string message = text("EditStoreErrorCouldNotVerifyServer") + (activeField_ ? activeField_->text() : "");
      unknownServerAlert_ = std::make_shared<ui::AlertView>(
          text("EditStoreErrorTitleKey"), message, this, text("DismissButtonText"),
          std::vector<std::string>{text("EditStoreErrorOpenInSafariButtonKey"), text("EditStoreErrorManualModeButtonKey")});
      EDITOR_LOG(2, "ERROR. Unknown server. Show alert. message: %@.", message.c_str());
      unknownServerAlert_->show();
      return;
    }
    case kServerTypeFailed: handleValidationFailed(); return;
    case kServerTypeDsStore:
    case kServerTypeAccountsServiceKqee:
    case kServerTypeAccountsServiceBazarra: return;  // their own steps handle them
    default:
      s.useWebInterface = true;
      manualSetup = true;
      derive = false;
      break;
  }
  if (derive) {
    std::optional<std::string> typed;
    if (activeField_)
      typed = activeField_->text();
    else if (table_)
      typed = topCellForCellIdentifier(kEditStoreCellAddress).textField().text();
    fillStorePartsFromUrl(typed);
  }
  restoreBarButtons();
  swapActionButton();
  setTitle(text("EditStoreStoreVerifiedTitleKey"));
  verified = true;
  reloadTable();
}

void EditStoreController::clickedButtonAtIndex(ui::AlertView& alert, int index) {
  if (&alert != unknownServerAlert_.get()) return;
  EDITOR_LOG(5, "Clicked %@ button.", alert.buttonTitleAtIndex(index).c_str());
  // The alert goes once its own call has returned.
  platform::MainLoop::main().post([keep = std::move(unknownServerAlert_)] {});
  switch (index) {
    case 0: validationFailedWithError(); break;
    case 1: {
      auto& open = storeEditorServices().openURL;
      if (open && storeCopy) open(storeCopy->address.value_or(""));
      if (StoreManager::sharedStoreManager().storeCount() > 0) {
        dismissNavigation(false);
      } else if (auto* nav = navigationController()) {
        nav->popViewController(false);
      }
      break;
    }
    case 2:
      restoreBarButtons();
      swapActionButton();
      setTitle(text("EditStoreNewStoreTitleKey"));
      if (storeCopy) {
        storeCopy->addressNotValidated = true;
        storeCopy->setConfigURL(std::nullopt);
      }
      reloadTable();
      break;
    default: break;
  }
}

void EditStoreController::restoreBarButtons() {
  navigationItem().setRightBarButtonItem(verifySaveButton_);
  if (cancelButton_) cancelButton_->setCustomView(nullptr);
  navigationItem().setLeftBarButtonItem(cancelButton_);
  // The bar takes its items when it is laid out: without this the button
  // stays off it until something else lays it out.
  if (auto* nav = navigationController()) nav->layoutContent();
}

void EditStoreController::validationFailedWithError() {
  setTitle(text("EditStoreNewStoreTitleKey"));
  restoreBarButtons();
  if (auto options = optionsButton()) options->setEnabled(true);
}

void EditStoreController::handleValidationFailed() {
  auto& end = storeLinks().endOverlay;
  if (storeLinked(end, "ApplicationDelegate endOverlay")) end();
  setActionButtonToEnabled();
  validationFailedWithError();
}

void EditStoreController::fillStorePartsFromUrl(const std::optional<std::string>& typed) {
  if (storeCopy) ::fillStorePartsFromUrl(typed, *storeCopy, StoreSpecialDomains::fromSettings());
}

void EditStoreController::saveOriginalAddress() {
  Store* s = store ? store.get() : storeCopy.get();
  if (!s) return;
  s->origAddress = PortivoUtils::stripUrlInfoFromAddress(s->address);
  auto& flags = storeLinks().updateFeatureFlagsClient;
  if (storeLinked(flags, "PortivoUtils updateFeatureFlagsClient")) flags(s->origAddress.value_or(""));
}
