// The client-certificate chooser the editor opens, the certificate-warning
// mode of a service-record import, and the readers of the smart-card and
// fingerprint switches.

#include "app/store_editor/edit_store_controller.h"
#include "app/store_editor/edit_store_log.h"
#include "auth/clientcert/configure_certificate_controller.h"
#include "auth/clientcert/import_certificate_info_controller.h"
#include "auth/net/async_http.h"
#include "platform/localized_strings.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

using Chooser = ConfigureCertificateController;

std::shared_ptr<const platform::AuthChallenge> challengeOf(const platform::Notification* n) {
  if (!n) return nullptr;
  auto it = n->userInfo.find("challenge");
  if (it == n->userInfo.end()) return nullptr;
  // The pointer form of any_cast gives null for another type instead of throwing, and the type
  // must match exactly, const included. A wrong entry is thus treated like a missing one.
  if (auto* c = std::any_cast<std::shared_ptr<const platform::AuthChallenge>>(&it->second)) return *c;
  return nullptr;
}

}  // namespace

// Answers a request for a client certificate in one of three ways: it passes the challenge to a
// chooser already on screen, replies at once if the chooser was left during this attempt, or
// pushes a new chooser.
void EditStoreController::configureCertificate(const platform::Notification* notification) {
  auto challenge = challengeOf(notification);
  auto* nav = navigationController();
  ui::ViewController* top = nav ? nav->topViewController() : nullptr;
  // The certificate import screen counts as well, so a repeated request does not push a second
  // chooser over it.
  if (dynamic_cast<Chooser*>(top) || dynamic_cast<ImportCertificateInfoController*>(top)) {
    if (certificateViewController) certificateViewController->challenge = challenge;
    return;
  }
  // settleCertificateChooser sets this state and setCertificateChooserPending takes it back. In
  // edit mode the test fails on purpose of its last term, and a new chooser opens.
  if (certificateViewController && certificateViewController->completion() == Chooser::kHandledByEditor &&
      !editMode) {
    EDITOR_LOG(4, "The certificate chooser was left during this attempt; the request is not shown again.");
    // The exchange waiting for this challenge hears the same answer as when
    // the user backed out, instead of waiting for a chooser that never comes.
    if (challenge)
      platform::NotificationCenter::defaultCenter().post(kConfigureCertificateComplete, nullptr,
                                                         {{"response", AuthChallengeResponse{challenge, true}}});
    return;
  }
  if (!nav) return;
  auto chooser = std::make_shared<Chooser>();
  certificateViewController = chooser;
  certificateViewControllerVisible = true;
  nav->pushViewController(chooser, true);
  chooser->challenge = challenge;
  Store* configured = storeCopy.get();
  if (manualSetup && storeCopy) {
    // The store saved under this name is the one the exchange logs on with.
    if (auto saved = StoreManager::sharedStoreManager().storeForName(storeCopy->name.value_or("")))
      configured = saved.get();
  }
  chooser->configureCertificateforStore(configured);
}

// Acts only on a chooser marked kClosedWithoutNext and marks it handled at the end, so a second
// call changes nothing. Outside edit mode the certificate and user name are dropped from the
// chooser's store; in edit mode both stay.
void EditStoreController::settleCertificateChooser() {
  if (!certificateViewController || certificateViewController->completion() != Chooser::kClosedWithoutNext) return;
  if (!editMode) {
    if (Store* s = certificateViewController->store()) {
      s->certId.reset();
      s->user = "";
    }
  }
  certificateViewController->setCompletion(Chooser::kHandledByEditor);
}

// Brings the chooser back to the state settleCertificateChooser acts on, so configureCertificate
// no longer takes it for one already dealt with.
void EditStoreController::setCertificateChooserPending() {
  if (certificateViewController) certificateViewController->setCompletion(Chooser::kClosedWithoutNext);
}

void EditStoreController::validateBazarraCertificateSetup() {
  if (!storeCopy) return;
  // Accepting certificate errors ends the warning and closes the editor as saved. While discovered
  // stores are being chosen, only the name is copied and the editor stays open.
  if (storeCopy->ignoreCertErrors) {
    if (store) store->name = storeCopy->name;
    if (editAccountsDiscovery && editAccountsDiscovery->accountStoresDiscoveryDetected) return;
    savedSucessfully = true;
    dismissEditStoreController();
    return;
  }
  std::string message = platform::localizedString("SSLChainNotEvaluated");
  EDITOR_LOG(2, "ERROR. SSL Cert warning. Show alert. message: %@.", message.c_str());
  showAlert(platform::localizedString("ASyncHTTPInvalidSSLCert"), message, platform::localizedString("OkButtonText"));
}

void EditStoreController::saveBazarraDefaultGatewayChanges() {
  if (!store || !storeCopy) return;
  // Only these three gateway fields reach the store; other changes stay in the working copy.
  store->defaultGateway = storeCopy->defaultGateway;
  store->gatewayAuth = storeCopy->gatewayAuth;
  store->kqType = storeCopy->kqType;
}

ui::Switch* EditStoreController::switchInTableWithTag(int tag) {
  if (!table_) return nullptr;
  // Text fields carry row identifiers as tags too, so the casts make sure that a cell with a
  // switch was found. Otherwise the result is null, which both readers below report as off.
  auto* cell = dynamic_cast<ui::TableViewCell*>(table_->viewWithTag(tag));
  return cell ? dynamic_cast<ui::Switch*>(cell->accessoryView().get()) : nullptr;
}

// Reads the switch in the table, not the store's useSmartcardAuth, so the answer is false when the
// row is not there.
bool EditStoreController::doesLastUsedStoreUseSmartCardAuthentication() {
  auto* sw = switchInTableWithTag(kEditStoreCellUseSmartCard);
  return sw && sw->isOn();
}

bool EditStoreController::isCurrentUseTouchIDSwitchSettingOn() {
  auto* sw = switchInTableWithTag(kEditStoreCellUseTouchID);
  return sw && sw->isOn();
}
