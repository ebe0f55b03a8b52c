/*
 * Carries one launch from the first picture on screen to the hand-over of a launch file. Showing
 * the view animates it into a parent and, after a short delay, takes one of two routes: a given
 * file goes straight to JXAppLauncher, while a catalogue item first needs its store, perhaps a
 * logon, and a fetched file. Notifications then change the status text, hide the cancel button or
 * remove the view, and a repeating timer creeps the bar forward. ApplicationDelegate's
 * isLaunchInProgress is the shared gate: showing sets it, cancelling and removing clear it. Work
 * that runs later holds the view weakly, except the closing fade.
 */
#include "app/launch/modal_app_launch_view_controller.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "auth/dialogs/request_view_controller.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "base/log_masking.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/resource_images.h"
#include "platform/serial_queue.h"
#include "platform/ui/animation.h"
#include "platform/ui/snapshot.h"
#include "sdk/zox_sdk_settings.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/catalogue/jx_application.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"

using namespace platform::ui;
using VC = JXModalAppLaunchViewController;

namespace {

// Both values belong to the process, not to one view. finishLaunchingWithStore rewrites them for
// each launch that gets a file; a launch through launchRxpFromURLHandler leaves them as they were.
bool gMobileFlag = false;
int64_t gSavedResolution = 0;

// The static lives inside the function so that it is built on first use, whatever the order of
// static initialization. An empty function means that no replacement is set.
VC::LaunchFileFetch& launchFileFetch() {
  static VC::LaunchFileFetch fetch;
  return fetch;
}

std::optional<std::string> fetchLaunchFile(Store& store, const std::shared_ptr<MorvathAppResource>& resource) {
  auto& scripted = launchFileFetch();
  return scripted ? scripted(store, resource) : store.loadRXPFile(resource);
}

// One queue for the process, so card logons started by different views run one after the other. It
// also keeps a blocking logon off the main thread.
platform::SerialQueue& smartcardQueue() {
  static platform::SerialQueue queue("SmartcardLogon");
  return queue;
}

ApplicationDelegate* appDelegate() { return ApplicationDelegate::sharedInstance(); }

std::string text(const char* key) { return platform::localizedString(key); }

// The path's last component and what is left without it, as the tablet's
// path calls split them ("/a/b.txt" gives "b.txt" and "/a").
std::pair<std::string, std::string> splitLastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so "/a/b/" gives "b" and "/a". A file at the root, "/b.txt",
  // gives "b.txt" and "/", and a bare "b.txt" gives an empty folder.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {path, ""};
  return {path.substr(slash + 1), slash == 0 ? "/" : path.substr(0, slash)};
}

// Composes the text to Unicode NFC: an "e" followed by the combining accent U+0301 becomes the
// single character U+00E9. If ICU reports an error the text comes back unchanged, so the caller
// gets a usable name either way.
std::string precomposed(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance; it must not be deleted.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return utf8;
  icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(utf8), status);
  if (U_FAILURE(status)) return utf8;
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace

bool VC::mobileFlag() { return gMobileFlag; }
int64_t VC::savedResolution() { return gSavedResolution; }
void VC::resetMobileForTesting() {
  gMobileFlag = false;
  gSavedResolution = 0;
}

void VC::setLaunchFileFetch(LaunchFileFetch fetch) { launchFileFetch() = std::move(fetch); }

std::optional<std::string> VC::fetchLaunchFile(Store& store, const std::shared_ptr<MorvathAppResource>& resource) {
  return ::fetchLaunchFile(store, resource);
}

// --- creation

std::shared_ptr<VC> VC::initWithNibName(const std::string& nibName, const std::shared_ptr<JXApplication>& application,
                                        bool recent) {
  // The constructor is private, which rules out make_shared. The shared_ptr must own the view
  // before startProgressTimer runs, because weak_from_this gives an empty pointer until then and
  // the ticks would do nothing.
  std::shared_ptr<VC> vc(new VC());
  vc->nibName_ = nibName;
  // If the catalogue drops the item before the start, loginAndLaunchApplication finds none and the
  // launch is cancelled.
  vc->launchApplication = application;
  vc->launchAndAddToRecents = recent;
  vc->startProgressTimer();
  return vc;
}

// The file is read only on the URL route. With fromURLHandler false, launchAppAndVerifyCompletion
// goes by launchApplication, which this overload leaves empty.
std::shared_ptr<VC> VC::initWithNibName(const std::string& nibName, bool fromURLHandler,
                                        const std::optional<std::string>& file) {
  std::shared_ptr<VC> vc(new VC());
  vc->nibName_ = nibName;
  vc->launchingFromURLHander = fromURLHandler;
  vc->rxpFile = file;
  vc->startProgressTimer();
  return vc;
}

std::shared_ptr<VC> VC::initModalAppLaunchViewControllerForRxpFileOnly(const std::optional<std::string>& file) {
  ApplicationDelegate* app = appDelegate();
  // Without an application delegate the tablet layout is taken.
  bool pad = app ? app->isDeviceiPad() : true;
  return initWithNibName(pad ? kLayoutNoIconTablet : kLayoutNoIconPhone, true, file);
}

// The timer and the observers are registered with process-wide objects that outlast the view, so
// both are withdrawn here. Their weak pointers would turn the calls into nothing, but the timer
// would go on firing.
VC::~JXModalAppLaunchViewController() {
  delegate = nullptr;
  stopProgressTimer();
  removeObservers();
}

// --- the view

void VC::loadView() {
  // The layout is read from parts of the name, so a new layout name must keep them.
  // kLayoutNoIconPhone holds both "iPhone" and "NoAppIcon" and gives a panel of 280 by 160;
  // kLayoutTablet holds neither and gives 360 by 250.
  bool pad = nibName_.find("iPhone") == std::string::npos;
  bool withIcon = nibName_.find("NoAppIcon") == std::string::npos;
  auto root = std::make_shared<View>(Rect{0, 0, 1024, 768});
  root->setBackgroundColor(Color::rgb(0, 0, 0, 128));

  double w = pad ? 360 : 280, h = withIcon ? 250 : 160;
  containerView = std::make_shared<View>(Rect{0, 0, w, h});
  containerImageView = std::make_shared<ImageView>();
  containerImageView->setFrame({0, 0, w, h});
  containerImageView->setBackgroundColor(Color::rgb(245, 245, 247));
  containerImageView->setCornerRadius(12);
  containerView->addSubview(containerImageView);

  // y is the running top edge of the next row. With an icon the title lands at 102, the status at
  // 132, the bar at 162 and the button at 180, ending at 212 of 250. Without one they land at 16,
  // 46, 76 and 94, ending at 126 of 160. A taller row needs a larger h above.
  double y = 16;
  appFrameView = std::make_shared<ImageView>();
  appIcon = std::make_shared<ImageView>();
  appIcon->setContentMode(ContentMode::ScaleAspectFit);
  if (withIcon) {
    appFrameView->setFrame({(w - 76) / 2, y, 76, 76});
    appFrameView->setBackgroundColor(Color::white());
    appFrameView->setCornerRadius(14);
    appFrameView->setBorderWidth(1);
    appFrameView->setBorderColor(Color::rgb(200, 200, 205));
    appIcon->setFrame({(w - 60) / 2, y + 8, 60, 60});
    y += 86;
  } else {
    // The icon views are made and added even when hidden, because viewDidLoad sets the icon's
    // image without looking at the layout.
    appFrameView->setHidden(true);
    appIcon->setHidden(true);
  }
  containerView->addSubview(appFrameView);
  containerView->addSubview(appIcon);

  appTitle = std::make_shared<Label>(Rect{16, y, w - 32, 26});
  appTitle->setFont(Font::boldSystem(19));
  appTitle->setTextAlignment(TextAlignment::Center);
  appTitle->setAdjustsFontSizeToFitWidth(true);
  containerView->addSubview(appTitle);
  y += 30;
  launchStatus = std::make_shared<Label>(Rect{16, y, w - 32, 22});
  launchStatus->setFont(Font::system(14));
  launchStatus->setTextColor(Color::rgb(90, 90, 95));
  launchStatus->setTextAlignment(TextAlignment::Center);
  launchStatus->setAdjustsFontSizeToFitWidth(true);
  containerView->addSubview(launchStatus);
  y += 30;
  progressView = std::make_shared<ProgressView>(Rect{24, y, w - 48, 6});
  containerView->addSubview(progressView);
  y += 18;
  cancelButton = std::make_shared<Button>();
  cancelButton->setTitle(text("CancelButtonText"));
  cancelButton->setFrame({(w - 120) / 2, y, 120, 32});
  // The view owns the button and the button owns this closure. A strong pointer here would close
  // the circle and the view would never be destroyed.
  std::weak_ptr<ViewController> weak = weak_from_this();
  cancelButton->addTarget(
      [weak](Control&) {
        if (auto self = std::static_pointer_cast<VC>(weak.lock())) self->cancelAppLaunch();
      },
      kEventTouchUpInside);
  containerView->addSubview(cancelButton);
  root->addSubview(containerView);
  setView(root);
}

void VC::viewDidLoad() {
  launchStatus->setText(text("AuthenticatingKey"));
  // The timer may have raised progress already, since it starts when the view is created. The bar
  // still begins at 0 and shows the running total from the next tick or status message.
  progressView->setProgress(0);
  // A view made for a given file has no item, so its title stays empty until
  // launchAppAndVerifyCompletion sets it.
  if (auto item = launchApplication.lock()) {
    // An icon that could not be fetched shows the default one, never nothing.
    if (auto image = item->image())
      appIcon->setImage(std::make_shared<platform::Image>(std::move(*image)));
    else
      appIcon->setImage(platform::resourceImage(platform::kDefaultAppIconImage));
    appTitle->setText(item->friendlyAppName());
    if (ApplicationDelegate* app = appDelegate()) app->friendlyAppName = item->friendlyAppName();
  }
  addNotificationObservers();
}

void VC::addNotificationObservers() {
  // Dropping the old registrations first keeps a second call from doubling them; otherwise one
  // status message would move the bar by 0.4 instead of 0.2.
  removeObservers();
  auto& nc = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Serves the notifications whose content is not needed. The action is called through the locked
  // weak pointer, so a registration does not keep the view alive.
  auto on = [&](const char* name, void (VC::*action)(), platform::MainLoop* loop = nullptr) {
    observers_.push_back(nc.addObserver(
        name,
        [weak, action](const platform::Notification&) {
          if (auto self = std::static_pointer_cast<VC>(weak.lock())) ((*self).*action)();
        },
        nullptr, loop));
  };
  // Registered apart from the others because its handler needs the notification itself, for the
  // message in it.
  observers_.push_back(nc.addObserver("JXUpdateLaunchStatus", [weak](const platform::Notification& n) {
    if (auto self = std::static_pointer_cast<VC>(weak.lock())) self->updateLaunchStatusLabel(n);
  }));
  on("RXPEngineBridgeHostErrorNotification", &VC::removeLaunchingView);
  on("JXAppLauncherConnectionDidFailNotification", &VC::removeLaunchingView);
  on("SessionViewControllerDidFailToLaunchNotification", &VC::removeLaunchingView);
  on("ApplicationDelegateDidPassCancelPointNotification", &VC::hideCancelButton);
  on("SessionViewControllerLaunchError", &VC::removeLaunchingView);
  // Whatever thread the session starts on, the view goes on the main thread.
  on("JXAppLauncherDidStartSessionNotification", &VC::removeLaunchingView, &platform::MainLoop::main());
}

void VC::removeObservers() {
  for (auto t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  // Clearing the tokens makes a second call do nothing; both addNotificationObservers and the
  // destructor rely on this.
  observers_.clear();
}

// --- progress

void VC::startProgressTimer() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The first tick comes after 2 seconds and then one every 2 seconds, each worth 0.01. The ticks
  // alone would need 100 steps, about 200 seconds, to fill the bar.
  timer_ = platform::MainLoop::main().addTimer(
      kProgressTickMs,
      [weak] {
        if (auto self = std::static_pointer_cast<VC>(weak.lock())) self->increaseProgress();
      },
      kProgressTickMs);
}

// Zero stands for no timer, which is what isProgressTimerRunning tests. It also lets this be
// called again after the timer has stopped.
void VC::stopProgressTimer() {
  if (timer_) platform::MainLoop::main().cancelTimer(timer_);
  timer_ = 0;
}

// Ticks can come before loadView has made the bar, hence the check; progress grows all the same.
// It is not capped, so once the total passes 1 each tick writes the log line again.
void VC::increaseProgress() {
  progress += kProgressTick;
  if (progressView) progressView->setProgress(progress);
  if (progress >= 1.0f) APP_LOG(4, "Progress is over 100.");
}

// The message must be stored as a std::string. A missing entry or another type, such as a char
// pointer, leaves the text empty and so clears the label, while the bar still moves on by 0.2.
void VC::updateLaunchStatusLabel(const platform::Notification& n) {
  std::string message;
  if (auto it = n.userInfo.find("message"); it != n.userInfo.end())
    if (auto* s = std::any_cast<std::string>(&it->second)) message = *s;
  // Called for its effect: it loads the view if need be, so that the label and the bar exist.
  view();
  launchStatus->setText(message);
  progress += kStatusStep;
  progressView->setProgress(progress);
}

void VC::hideCancelButton() {
  view();
  cancelButton->setHidden(true);
}

void VC::requestCredentailsWithViewController(const platform::Notification& n) {
  auto it = n.userInfo.find("viewController");
  if (it == n.userInfo.end()) return;
  // any_cast matches the exact type. A shared_ptr to a derived controller gives null here and is
  // ignored, so the sender must store a shared_ptr<RequestViewController>.
  auto* vc = std::any_cast<std::shared_ptr<RequestViewController>>(&it->second);
  if (!vc || !*vc) return;
  // Remembered so that cancelAppLaunch can press the prompt's own cancel button. It is held
  // weakly, so a prompt that has closed is simply not found.
  requestController = *vc;
  presentViewController(*vc, true);
}

// --- showing and starting

void VC::showSessionLaunchingViewFromRect(const Rect& rect, View* parent) {
  ApplicationDelegate* app = appDelegate();
  if (!app || !parent) return;
  // One launch at a time: a second request, or one made while the action sheet is up, is dropped
  // without a message. launchedFromWorkloft overrides both conditions.
  if ((app->isLaunchInProgress || app->appActionSheetVisible) && !app->launchedFromWorkloft) return;
  app->isLaunchInProgress = true;

  View& root = view();
  // The root must have the parent's size before the panel is centred, as the sums below use the
  // root's bounds.
  parent->addSubview(viewPtr());
  root.setFrame(parent->bounds());
  // Rounding down keeps the panel on whole points: a phone panel of 280 in a width of 375 starts
  // at 47, not 47.5.
  Rect panel = {std::floor((root.bounds().size.width - containerView->frame().size.width) / 2),
                std::floor((root.bounds().size.height - containerView->frame().size.height) / 2),
                containerView->frame().size.width, containerView->frame().size.height};
  containerView->setFrame(panel);

  // The panel grows from the rectangle as a picture, then is put back.
  auto picture = std::make_shared<ImageView>(std::make_shared<platform::Image>(renderSnapshot(*containerView)));
  // The panel leaves the tree while its picture grows; containerView keeps it alive and the
  // completion below adds it again.
  containerView->removeFromSuperview();
  picture->setFrame(rect);
  root.addSubview(picture);
  root.setAlpha(0);
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The first closure captures locals by reference and so has to run inside this call. The
  // completion captures by value because it runs after this function has returned.
  Animator::animate(
      kShowAnimationS,
      [&] {
        root.setAlpha(1);
        picture->setFrame(panel);
      },
      [weak, picture](bool) {
        picture->removeFromSuperview();
        auto self = std::static_pointer_cast<VC>(weak.lock());
        if (!self) return;
        self->view().addSubview(self->containerView);
        // The work starts roughly 0.63 seconds after the request: 0.33 of growth and 300 ms of
        // delay.
        platform::MainLoop::main().addTimer(kStartDelayMs, [weak] {
          // A view cancelled while it grew starts nothing.
          if (auto s = std::static_pointer_cast<VC>(weak.lock()); s && s->isShown()) s->launchAppAndVerifyCompletion();
        });
      });
}

// The URL route returns nothing, so its failures reach the view through notifications. The
// catalogue route returns false on failure and is cancelled here.
void VC::launchAppAndVerifyCompletion() {
  if (isLaunchingFromURLHandler()) {
    view();
    appTitle->setText(text("LaunchingKey"));
    launchRxpFromURLHandler();
    return;
  }
  if (!loginAndLaunchApplication()) {
    ApplicationDelegate* app = appDelegate();
    // The flag is already down if finishLaunchingWithStore has removed the view itself. Testing it
    // keeps the view from being taken away twice.
    if (app && app->isLaunchInProgress) cancelAppLaunch();
  }
}

// Can turn a wish for sharing down but never turns a refusal into consent. If the last successful
// launch came from one store and another is active now, the answer is false whatever was asked.
bool VC::sessionSharingAllowed(bool sharing) const {
  auto& stores = StoreManager::sharedStoreManager();
  const auto& last = stores.lastStoreSuccessfullyLaunched();
  if (last && last != stores.activeStore()) return false;
  return sharing;
}

void VC::launchRxpFromURLHandler() {
  JXAppLauncher& launcher = JXAppLauncher::sharedJXAppLauncher();
  auto item = launchApplication.lock();
  // Setting none matters as much as setting a value: the launcher is shared, and the UUID of an
  // earlier launch would otherwise stay.
  launcher.setAppUUID(item ? std::optional<std::string>(item->appUUID) : std::nullopt);
  // The name of an earlier launch is not reused.
  if (launcher.appName()) launcher.setAppName(std::nullopt);
  bool sharing = sessionSharingAllowed(ZoxSdkSettings::sharedInstance().sessionSharing());
  // Set before the call, so that code the launcher runs during it already sees the hand-over.
  handedOver_ = true;
  launcher.launchRXPSessionWithRXPfile(rxpFile, std::nullopt, sharing);
}

// isViewLoaded comes first because view() would load the view just to answer the question.
bool VC::isShown() { return isViewLoaded() && view().superview() && !removing_; }

bool VC::logOn(Store& store) {
  auto& scripted = storeLinks().storeLogin;
  return scripted ? scripted(store) : store.login();
}

// False means that the launch has failed and the caller should cancel. True means that the file
// was handed over or that a card logon is still waiting in the queue, whose result arrives later.
bool VC::loginAndLaunchApplication() {
  auto item = launchApplication.lock();
  if (!item || item->storeName.empty()) {
    APP_LOG(2, "ERROR: store not found.");
    return false;
  }
  auto& stores = StoreManager::sharedStoreManager();
  auto store = stores.storeForName(item->storeName);
  if (!store) return false;
  stores.setInProgressStore(store);
  if (store->isLoggedIn()) return finishLaunchingWithStore(store, true);

  uint32_t type = store->storeType();
  if (store->useSmartcardAuth) {
    // With a card, the two store-services types skip the logon, except a legacy gateway store
    // first reached via Qn. A skipped logon counts as a success. gatewayAuth plays no part here,
    // unlike in the choice further down.
    bool needsLogon = type != kStoreTypeStoreServices &&
                      (type != kStoreTypeStoreServicesViaLegacyGateway || store->isOriginallyConnectingViaQn);
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The store is held strongly so that it lives through the logon even if the view goes
    // meanwhile. The queue is used even when no logon is needed, so finishing comes after this
    // method has returned true.
    smartcardQueue().async([weak, store, needsLogon] {
      bool loggedIn = needsLogon ? logOn(*store) : true;
      // Finishing touches views and the launcher, so it goes back to the main thread.
      platform::MainLoop::main().post([weak, store, loggedIn] {
        auto self = std::static_pointer_cast<VC>(weak.lock());
        if (!self) return;
        // A failed card logon ends the launch like any failed logon.
        if (!self->finishLaunchingWithStore(store, loggedIn)) {
          ApplicationDelegate* app = appDelegate();
          if (app && app->isLaunchInProgress) self->cancelAppLaunch();
        }
      });
    });
    return true;
  }

  // A client certificate forces a logon whatever the type. Otherwise store services need none, and
  // a legacy gateway store needs one only with gatewayAuth 10 and a first connection via Qn. With
  // gatewayAuth 2, for instance, it goes on as logged on without a logon call.
  bool needsLogon;
  if (store->requiresClientCert)
    needsLogon = true;
  else if (type == kStoreTypeStoreServices)
    needsLogon = false;
  else if (type == kStoreTypeStoreServicesViaLegacyGateway)
    needsLogon = store->gatewayAuth == 10 && store->isOriginallyConnectingViaQn;
  else
    needsLogon = true;
  bool loggedIn = needsLogon ? logOn(*store) : true;
  return finishLaunchingWithStore(store, loggedIn);
}

// The common end of all logon routes. It returns true only after the launcher has been given the
// file.
bool VC::finishLaunchingWithStore(const std::shared_ptr<Store>& store, bool loggedIn) {
  if (!loggedIn || !store) return false;
  store->setLoggedIn(true);
  // The view's own observer receives this, so the text and the 0.2 step of the bar take the same
  // path as messages from elsewhere.
  platform::NotificationCenter::defaultCenter().post("JXUpdateLaunchStatus", nullptr,
                                                     {{"message", text("StoreRequestingConnectionKey")}});
  ApplicationDelegate* app = appDelegate();
  auto item = launchApplication.lock();
  std::optional<std::string> file;
  if (item) file = fetchLaunchFile(*store, item->resource);
  // The rewrite can return none for a document path it refuses; the check below then treats the
  // launch as having no file.
  if (file && doxLaunch) file = updateRXPfile(*file);
  // A vanished item also ends here, because the file is fetched only when the item exists. The
  // code below relies on that and uses item without a check.
  if (!file || file->empty()) {
    if (app && app->isLaunchInProgress) removeLaunchingView();
    if (AlertMessageWrapper::sharedInstance().isCredentialsError())
      platform::NotificationCenter::defaultCenter().post("LogoutCurrentStore");
    return false;
  }
  APP_LOG(6, "Launch file: %s", LoggingUtilities::fixString(std::string_view(*file)).c_str());

  // Each launch takes the mobile values from its own keyword.
  auto& prefs = platform::HostPrefs::standard();
  // The test ignores case and looks anywhere in the keyword, so "Mobile" and "my-MOBILE-app" both
  // count.
  if (!item->keyword.empty() && base::toLowerAscii(item->keyword).find("mobile") != std::string::npos) {
    // Read before it is overwritten: with 3 stored, 3 travels to the launcher as
    // previousSettingsResolution while the preference becomes 1.
    gSavedResolution = prefs.integer(kResolutionKey);
    prefs.setInteger(kResolutionKey, 1);
    gMobileFlag = true;
  } else {
    gMobileFlag = false;
    gSavedResolution = 0;
  }

  JXAppLauncher& launcher = JXAppLauncher::sharedJXAppLauncher();
  launcher.setAppName(item->uniqueAppName());
  launcher.setAppUUID(item->appUUID);

  ZoxSdkAppProperties properties;
  properties.friendlyAppName = item->friendlyAppName();
  properties.uniqueAppName = item->uniqueAppName();
  properties.appUUID = item->appUUID;
  properties.longCommandLine = std::string();
  properties.keyword_mobile = gMobileFlag;
  properties.previousSettingsResolution = int32_t(gSavedResolution);
  if (auto image = item->image()) properties.appIcon = image->encodePng();

  // Mobile and document launches do not ask for sharing; for the others sessionSharingAllowed has
  // the last word.
  bool sharing = sessionSharingAllowed(!gMobileFlag && !doxLaunch);
  handedOver_ = true;
  launcher.launchRXPSessionWithRXPfile(file, properties, sharing);
  return true;
}

std::optional<std::string> VC::updateRXPfile(const std::string& file) const {
  return rewriteForDocument(file, commandLineParameter.value_or(""));
}

// Points the file's longcommandline entry at the document. With "/docs/a.txt",
// "LongCommandLine=old" becomes "LongCommandLine=\\Client\C$\a.txt" followed by a new line
// "MountPoint=/docs". An empty path gives a bare "\\Client\C$\" and an empty MountPoint.
std::optional<std::string> VC::rewriteForDocument(const std::string& file, const std::string& path) {
  if (path.find_first_of("\r\n") != std::string::npos) {
    APP_LOG(2, "ERROR: document path with a line break refused.");
    return std::nullopt;
  }
  auto [name, folder] = splitLastComponent(path);
  std::string value = "\\\\Client\\C$\\" + precomposed(name) + "\nMountPoint=" + folder;

  static const std::string key = "longcommandline=";
  // The search runs on a lower-case copy, but the cuts are made in the file as given. ASCII
  // lowering changes no lengths, so the offsets fit both and the key keeps its spelling. Only the
  // first match counts, and a file without the key comes back unchanged.
  size_t at = base::toLowerAscii(file).find(key);
  if (at == std::string::npos) return file;
  size_t start = at + key.size();
  // The cut stops before the line break, which stays as the end of the new MountPoint line. A key
  // on a last line without a break runs to the end of the file.
  size_t end = file.find_first_of("\r\n", start);
  if (end == std::string::npos) end = file.size();
  return file.substr(0, start) + value + file.substr(end);
}

// --- leaving

void VC::cancelAppLaunch() {
  if (ApplicationDelegate* app = appDelegate()) {
    // Lowered before anything is cancelled, so that a logon or fetch failing because of the cancel
    // finds no launch in progress and does not cancel again.
    app->isLaunchInProgress = false;
    platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTP);
    if (auto prompt = requestController.lock()) prompt->cancelButton();
    if (auto nav = app->nav()) nav->dismissViewController(true);
  } else {
    platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTP);
  }
  // For a view that is not on screen the removal is skipped, and with it the delegate's call.
  if (isViewLoaded() && view().superview()) removeLaunchingView();
}

// Several notifications can arrive for one launch. The first call starts the fade; one that comes
// during it only stops the timer. Each call lowers the flag and tells the delegate at once, so a
// delegate must accept repeated calls and a view that is still fading.
void VC::removeLaunchingView() {
  ApplicationDelegate* app = appDelegate();
  if (isViewLoaded() && view().superview() && !removing_) {
    removing_ = true;
    // The view keeps itself until its fade ends.
    auto self = std::static_pointer_cast<VC>(shared_from_this());
    Animator::animate(
        kShowAnimationS, [&] { view().setAlpha(0); },
        [self](bool) {
          self->view().removeFromSuperview();
          self->stopProgressTimer();
          self->removing_ = false;
        });
  } else {
    stopProgressTimer();
  }
  if (app) app->isLaunchInProgress = false;
  if (delegate) delegate->appLaunchControllerViewDidRemoveView(*this);
}
