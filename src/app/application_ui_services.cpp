// The application delegate's services for screens: the counted busy
// overlay, its alert clicks, the help links and the search index.

#include <cmath>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/controls/loading_view.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/search_index.h"
#include "platform/thread.h"
#include "platform/url_opener.h"
#include "sdk/device_details.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace {
constexpr const char* kSearchDomain = "com.orvane.portivo";
}

void ApplicationDelegate::onMain(std::function<void()> task) {
  if (platform::isMainThread()) {
    task();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  platform::MainLoop::main().post([alive, task = std::move(task)] {
    if (alive.lock()) task();
  });
}

void ApplicationDelegate::showOverlay(const std::string& messageKey) {
  onMain([this, messageKey] { showOverlayOnMain(messageKey); });
}

void ApplicationDelegate::endOverlay() {
  onMain([this] { endOverlayOnMain(); });
}

void ApplicationDelegate::showOverlayOnMain(const std::string& messageKey) {
  if (!loadingViewArray_) loadingViewArray_.emplace();
  platform::ui::ViewController* visible = nav_ ? nav_->visibleViewController() : nullptr;
  if (previousVisibleViewController_ && previousVisibleViewController_ == visible) {
    // The overlay already up covers this screen.
    loadingViewArray_->push_back(nullptr);
    return;
  }
  previousVisibleViewController_ = visible;
  platform::ui::ViewController* top = nav_ ? nav_->topViewController() : nullptr;
  loadingView_ = LoadingView::initLoadingViewInView(top ? &top->view() : nullptr,
                                                   platform::localizedString(messageKey));
  loadingView_->setBackgroundColor(platform::ui::Color::rgb(0, 0, 0, 128));
  loadingViewArray_->push_back(loadingView_);
}

void ApplicationDelegate::endOverlayOnMain() {
  if (!loadingViewArray_ || loadingViewArray_->empty()) {
    APP_LOG(2, "We should not come here, error in coding logic. Missing ShowOverlay call for EndOverlay");
    return;
  }
  if (auto& top = loadingViewArray_->back()) top->removeView();
  loadingViewArray_->pop_back();
  if (loadingViewArray_->empty()) {
    previousVisibleViewController_ = nullptr;
    loadingViewArray_.reset();
    loadingView_.reset();
  }
}

void ApplicationDelegate::alertViewClickedButtonAtIndex(int tag, int buttonIndex) {
  if (tag != kReconnectAlertTag) return;
  const std::function<void()>* answers[] = {&abortInvocation, &showExistingSession, &launchNewWorkloftWindow};
  if (buttonIndex < 0 || buttonIndex > 2) {
    APP_LOG(2, "Invalid button click index from disambiguateReconnect alert.");
    return;
  }
  if (*answers[buttonIndex]) (*answers[buttonIndex])();
}

namespace {
void openLocalizedURL(const char* key) {
  std::string url = platform::localizedString(key);
  APP_LOG(4, "Opening %s", url.c_str());
  platform::UrlOpener::shared().openURL(url);
}
}  // namespace

void ApplicationDelegate::openHelp() { openLocalizedURL("HelpURL"); }
void ApplicationDelegate::openPrivacy() { openLocalizedURL("PrivacyURL"); }
void ApplicationDelegate::openLicenses() { openLocalizedURL("3rdParthNoticesURL"); }

void ApplicationDelegate::setupSearch() {
  auto& index = platform::SearchIndex::defaultSearchableIndex();
  if (auto error = index.deleteAllSearchableItems()) {
    APP_LOG(2, "Search index not cleared: %s", error->description().c_str());
    return;
  }
  auto store = StoreManager::sharedStoreManager().lastUsedStore();
  auto catalogue = store ? std::dynamic_pointer_cast<JXApplicationServices>(store->applicationServices) : nullptr;
  if (!catalogue) return;
  for (auto& app : catalogue->fullApps().value_or(JXApplication::List{})) {
    if (!app->isRecent()) continue;
    platform::SearchableItem item;
    item.uniqueIdentifier = app->friendlyAppName();
    item.domainIdentifier = kSearchDomain;
    item.contentType = platform::SearchIndex::kContentTypeImage;
    item.title = app->friendlyAppName();
    item.contentDescription = app->shortDescription;
    item.keywords = {app->friendlyAppName()};
    if (auto image = app->image()) item.thumbnailData = image->encodePng();
    if (auto error = index.indexSearchableItems({item}))
      APP_LOG(2, "Search item not indexed: %s", error->description().c_str());
    else
      APP_LOG(6, "App Indexed");
  }
}

void ApplicationDelegate::dismissAppDelegateModalView() {
  if (isDeviceiPad() && nav_) nav_->dismissViewController(true);
}

double ApplicationDelegate::widthForCurrentOrientation() const {
  bool pro = ZoxSdkDevice::isDeviceiPadPro();
  if (platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation())) return pro ? 1366 : 1024;
  return pro ? 1024 : 768;
}

platform::ui::Rect ApplicationDelegate::getLegacyRectForRect(const platform::ui::Rect& r) {
  if (ZoxSdkDevice::isIos8OrLater() &&
      platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation()))
    return {r.origin, {r.size.height, r.size.width}};
  return r;
}
