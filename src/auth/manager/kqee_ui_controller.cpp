#include "auth/manager/kqee_ui_controller.h"

#include "auth/dialogs/dialog_host.h"
#include "auth/store_access.h"
#include "platform/notification_center.h"
#include "runtime/log/orv_log.h"

#define KQEE_LOG(level, ...) OrvLog("KQEEUIController.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

KQEEUIController::KQEEUIController(KQAuthUIEngineRenderingDelegateProtocol* delegate)
    : KQEEUIController(delegate, lastUsedStoreOfManager()) {}

KQEEUIController::KQEEUIController(KQAuthUIEngineRenderingDelegateProtocol* delegate,
                                   const std::shared_ptr<Store>& store)
    : store_(store) {
  if (delegate) delegate_ = delegate;
}

bool KQEEUIController::displayAuthenticationUIForRequirements(
    std::shared_ptr<const KQAuthUIRequirements> requirements) {
  KQEE_LOG(6, "Entry.");
  auto store = store_.lock();
  if (!requirements) {
    KQEE_LOG(6, "No auth requirements.");
    KQEE_LOG(4, "Display static UI - requested by Auth manager");
    bool ok = store && storeAccess().login && storeAccess().login(*store);
    KQEE_LOG(4, "Ending the overlay");
    platform::NotificationCenter::defaultCenter().post(kSREndOverlay);
    if (!ok) {
      KQEE_LOG(2, "ERROR: Login unsuccessful.");
      lastError_ = KQAuthUIError::initWithErrorType(kKQEELoginFailedCode, kKQEELoginFailedText);
      if (delegate_) delegate_->authenticationUIErrorEncountered(lastError_);
      KQEE_LOG(6, "Result YES.");
      return true;
    }
  }
  auto data = KQAuthUIAuthenticationData::initWithAuthData({});
  if (!requirements && store) {
    if (auto response = storeFacts(*store, StoreAccess::kUrlResponse).urlResponse) data->setUrlResponse(response);
  }
  KQEE_LOG(6, "Set result YES.");
  if (delegate_) delegate_->authenticationDataSubmited(data);
  KQEE_LOG(6, "Result YES.");
  return true;
}

void KQEEUIController::dismissAuthenticationUI() {
  KQEE_LOG(4, "Authentication UI dismissed by Auth Manager");
}
