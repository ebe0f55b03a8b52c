// The refresh half of the store's application list: the pull-to-refresh
// header, the logon a refresh may need, the catalogue update on a thread of
// its own, the icon wait of a store-services store behind the legacy
// gateway, and the failure alert.

#include <thread>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/settings.h"
#include "app/store_editor/edit_store_services.h"
#include "app/stores/jx_app_store_view_controller.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "platform/thread.h"
#include "platform/ui/animation.h"
#include "sdk/zox_sdk_session.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

void JXAppStoreViewController::addRefreshHeaderToTableView() {
  refreshHeaderView = std::make_shared<RefreshTableHeaderView>(ApplicationDelegate::isDeviceiPad());
  storeTableView->addSubview(refreshHeaderView);
}

void JXAppStoreViewController::scrollViewDidScroll(ui::ScrollView& s) {
  // A folder's list has no refresh header, and the search results table shares this delegate, so
  // both have to be turned away here.
  if (!rootStoreView || !refreshHeaderView || refreshHeaderView->hidden() || &s != storeTableView.get()) return;
  if (!s.isDragging() || reloading) return;
  // Pulling the list down makes the offset negative. The header arms below kPullThreshold and
  // disarms between it and 0; exactly on the threshold neither test holds and the state stays as
  // it was.
  double y = s.contentOffset().y;
  if (refreshHeaderView->state() == RefreshTableHeaderView::kPulling && y > stores::kPullThreshold && y < 0)
    refreshHeaderView->setState(RefreshTableHeaderView::kNormal);
  else if (refreshHeaderView->state() == RefreshTableHeaderView::kNormal && y < stores::kPullThreshold)
    refreshHeaderView->setState(RefreshTableHeaderView::kPulling);
}

void JXAppStoreViewController::scrollViewDidEndDragging(ui::ScrollView& s, bool) {
  if (!rootStoreView || !refreshHeaderView || refreshHeaderView->hidden() || &s != storeTableView.get()) return;
  // Letting go exactly on the threshold does start a refresh, since just the offsets above it are
  // refused.
  if (reloading || s.contentOffset().y > stores::kPullThreshold) return;
  APP_LOG(5, "Refresh of the application list.");
  // Blocks a second pull, and further header changes while dragging, until
  // cleanUpUIAfterDataSourceLoad clears it. A path that ends a refresh without getting there would
  // leave the header loading.
  reloading = true;
  refreshHeaderView->setState(RefreshTableHeaderView::kLoading);
  auto table = storeTableView;
  ui::Animator::animate(stores::kLoadingInsetS, [table] {
    table->setContentInset({stores::kLoadingInsetTop, 0, stores::kBottomInset, 0});
  });
  std::weak_ptr<JXAppStoreViewController> weak = self();
  // The zero timer lets the drag callback return before refreshApps, which may log on and block.
  // The weak pointer drops the refresh if the screen has gone by then.
  platform::MainLoop::main().addTimer(0, [weak] {
    if (auto k = weak.lock()) k->refreshApps();
  });
}

void JXAppStoreViewController::refreshApps() {
  auto s = store;
  if (!s) {
    // Even with no store the pull has begun, so the header and inset still have to be put back.
    cleanUpUIAfterDataSourceLoad();
    return;
  }
  // No card is needed when the store doesn't use one or is already logged on. Otherwise the check
  // and logon below run on the card queue, and refreshAfterLogon follows on the main loop.
  if (!s->useSmartcardAuth || s->isLoggedIn()) {
    refreshAfterLogon();
    return;
  }
  if (auto* app = ApplicationDelegate::sharedInstance(); app && app->session())
    app->session()->startingSmartCardAuthentication();
  // A strong reference keeps the screen alive until the queued job has posted its result.
  auto keep = self();
  smartcardQueue().async([keep, s] {
    keep->startOverlay();
    // Outside the internal network the default gateway is the address to verify, if there is one;
    // in other cases it is the store's own address.
    std::string address = s->address.value_or("");
    if (!s->isDeviceCurrentlyInInsideNetwork() && s->defaultGateway && !s->defaultGateway->empty())
      address = *s->defaultGateway;
    std::optional<base::Error> error;
    auto verifier = storeEditorServices().makeVerifier(address, *s, &error);
    int32_t type = Store::kServerTypeFailed;
    // A cancel while the verifier is being made skips the validation and ends the refresh without
    // an alert.
    bool cancelled = error && error->code == Store::kErrorUserCancelledAuthentication;
    if (verifier && !cancelled) type = verifier->validateAddressWithAsyncHttp();
    if (cancelled || type == Store::kServerTypeFailed) {
      APP_LOG(4, cancelled ? "The card check was cancelled." : "The store's address could not be verified.");
      keep->endOverlay();
      platform::MainLoop::main().post([keep] { keep->cleanUpUIAfterDataSourceLoad(); });
      return;
    }
    s->setIsOriginallyConnectingViaQnFromServerType(type);
    keep->endOverlay();
    // Waits for the main loop, so the store is registered as in progress before the logon below
    // starts.
    platform::MainLoop::main().sync([s] { StoreManager::sharedStoreManager().setInProgressStore(s); });
    bool ok;
    // Through a gateway the store's own login does the work; directly, the card logs on to the
    // store's address and its attributes are kept if the store holds none yet.
    if (s->isOriginallyConnectingViaQn && s->defaultGateway && !s->defaultGateway->empty()) {
      ok = s->login();
    } else {
      Store::Dictionary attributes;
      auto cardError = logOnSmartcard(&attributes, s->address.value_or(""));
      ok = !cardError;
      if (cardError) APP_LOG(2, "ERROR: Smart-card logon failed: %s.", cardError->description().c_str());
      if (ok && !s->smartcardCertificateInfo) s->smartcardCertificateInfo = attributes;
    }
    platform::MainLoop::main().post([keep, ok] {
      if (ok) {
        keep->refreshAfterLogon();
      } else {
        keep->cleanUpUIAfterDataSourceLoad();
        keep->displayUpdateApplistDidFailAlert();
      }
    });
  });
}

void JXAppStoreViewController::refreshAfterLogon() {
  auto s = store;
  if (!s) return cleanUpUIAfterDataSourceLoad();
  // This kind of store skips login() and needs just the device state check before its update.
  // Others log on here, on the calling thread, and show the overlay once that has succeeded.
  if (!s->requiresClientCert && s->useDSServiceViaLegacyKQEE) {
    startOverlay();
    if (StoreManager::sharedStoreManager().checkForDeviceState(*s)) {
      startUpdateThread();
    } else {
      endOverlay();
      cleanUpUIAfterDataSourceLoad();
    }
    return;
  }
  if (s->login()) {
    startOverlay();
    startUpdateThread();
  } else {
    cleanUpUIAfterDataSourceLoad();
    displayUpdateApplistDidFailAlert();
  }
}

void JXAppStoreViewController::startUpdateThread() {
  // Set before the thread exists, so a started update is never seen as idle.
  updating_ = true;
  auto keep = self();
  std::thread([keep]() mutable {
    platform::setCurrentThreadName("JXAppListUpdate");
    keep->updateAppList();
    keep->updating_ = false;
    // The screen is let go on the main thread, where screens end.
    platform::MainLoop::main().post([k = std::move(keep)] {});
  }).detach();
}

// Runs on the update thread and hands screen work to the main loop. An ordinary store reloads its
// list here; a store behind the legacy gateway leaves that to iconsRefreshed. Missing application
// services count as a failed update.
void JXAppStoreViewController::updateAppList() {
  auto s = store;
  auto services = s ? std::dynamic_pointer_cast<JXApplicationServices>(s->applicationServices) : nullptr;
  bool type6 = s && s->storeType() == kStoreTypeStoreServicesViaLegacyGateway;
  std::weak_ptr<JXAppStoreViewController> weak = self();
  if (type6) {
    // The observer is registered before the update starts, so a report that arrives during it is
    // not missed. The lock keeps iconsRefreshed from reading the store before its token is in
    // place.
    s->setIconsRefreshed(false);
    std::lock_guard lock(iconWaitMu_);
    iconWaitStore_ = s;
    iconWaitToken_ = s->addIconsRefreshedObserver([weak](Store& st) {
      if (auto k = weak.lock()) k->iconsRefreshed(st);
    });
  }
  bool ok = services && services->updateAppList();
  auto& main = platform::MainLoop::main();
  if (ok) {
    if (!type6) {
      // One visit to the main loop: what follows the reload is queued there
      // before the refresh is seen to end.
      const void* sender = this;
      main.sync([weak, sender, &main] {
        auto k = weak.lock();
        if (!k) return;
        k->updateStoreApps();
        if (Settings().reconnectRefresh)
          main.post([weak] {
            if (auto k = weak.lock()) k->postStoreManagerStoreLoggedIn();
          });
        main.post(
            [sender] { platform::NotificationCenter::defaultCenter().post("StoreDidAddRecentApplication", sender); });
      });
    }
  } else {
    // No icon report is to be acted on after a failed update, so the wait is withdrawn before the
    // failure is shown.
    if (type6) stopIconWait();
    auto service = s ? s->storeService() : nullptr;
    std::optional<base::Error> error = service ? service->error() : std::nullopt;
    main.post([weak, error] {
      auto k = weak.lock();
      if (!k) return;
      // The general alert puts the header back when its button 0 is pressed, in
      // clickedButtonAtIndex. The cancelled and network cases don't use that alert, so they clean
      // up themselves.
      if (!error) {
        k->displayUpdateApplistDidFailAlert();
      } else if (error->code == Store::kErrorUserCancelledAuthentication) {
        APP_LOG(4, "The catalogue update was cancelled.");
        k->cleanUpUIAfterDataSourceLoad();
      } else if (Store::isNetworkError(error)) {
        Store::showNetworkErrorAlert();
        k->cleanUpUIAfterDataSourceLoad();
      } else {
        k->displayUpdateApplistDidFailAlert();
      }
    });
  }
  // Closes the overlay refreshAfterLogon opened. For an ordinary store the sync above has already
  // reloaded the list by now.
  endOverlay();
}

void JXAppStoreViewController::stopIconWait() {
  // Clearing the store makes a repeated call harmless, which matters because the destructor calls
  // this too.
  std::lock_guard lock(iconWaitMu_);
  if (iconWaitStore_) iconWaitStore_->removeIconsRefreshedObserver(iconWaitToken_);
  iconWaitStore_.reset();
}

void JXAppStoreViewController::iconsRefreshed(Store& s) {
  {
    std::lock_guard lock(iconWaitMu_);
    // Only the first report after the update ends the wait.
    if (iconWaitStore_.get() != &s) return;
    s.removeIconsRefreshedObserver(iconWaitToken_);
    iconWaitStore_.reset();
  }
  std::weak_ptr<JXAppStoreViewController> weak = self();
  auto& main = platform::MainLoop::main();
  main.sync([weak, &main] {
    auto k = weak.lock();
    if (!k) return;
    // The member is read again on the main loop, since the active store may have changed while the
    // icons loaded.
    if (k->store) StoreManager::sharedStoreManager().updateSSOsharedData(*k->store, k->store->isLoggedIn());
    main.post([] { platform::NotificationCenter::defaultCenter().post("StoreDidAddRecentApplication"); });
    k->updateStoreApps();
    if (Settings().reconnectRefresh)
      main.post([weak] {
        if (auto k = weak.lock()) k->postStoreManagerStoreLoggedIn();
      });
  });
  // The update has ended the refresh's overlay already: one end per show.
}

void JXAppStoreViewController::cleanUpUIAfterDataSourceLoad() {
  // updateStoreApps also comes here when no refresh is running, and for a list without a visible
  // header nothing is touched.
  if (!refreshHeaderView || refreshHeaderView->hidden()) return;
  reloading = false;
  auto table = storeTableView;
  ui::Animator::animate(stores::kEndRefreshS, [table] {
    table->setContentInset({0, 0, stores::kBottomInset, 0});
    table->setContentOffset({0, stores::kSearchHiddenOffset});
  });
  refreshHeaderView->setState(RefreshTableHeaderView::kNormal);
  refreshHeaderView->refreshLastUpdatedDate();
  storeTableView->setUserInteractionEnabled(true);
}

void JXAppStoreViewController::displayUpdateApplistDidFailAlert() {
  // The tag tells clickedButtonAtIndex which alert answered. The alert is kept in a member so that
  // the destructor can detach this object from it.
  alert = Store::showAlertViewWithTitle(platform::localizedString("UnableToUpdateApplistTitleKey"),
                                        platform::localizedString("UnableToUpdateApplistMessageKey"),
                                        stores::kRefreshFailedAlertTag, this);
}

void JXAppStoreViewController::postStoreManagerStoreLoggedIn() {
  platform::NotificationCenter::defaultCenter().post(stores::kStoreLoggedIn);
}
