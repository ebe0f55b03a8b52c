/*
 * Shows one application tile and takes a tap on it through to a launch. The tap arrives at
 * deleteFavorite, which either asks the owner to remove the tile or calls
 * launchSessionFromAppView; that raises the sharing sheet when the application already runs in a
 * session whose view is present, and otherwise starts the launch checks. A smart-card store first
 * does its address check and card log-on on a serial queue, and both routes meet in checkAndLaunch
 * on the main thread. The application delegate holds a flag for an open sheet, which has to be
 * cleared whenever a sheet goes.
 */
#include "app/launchpad/jx_app_view_controller.h"

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/web/web_app_launcher.h"
#include "auth/manager/authentication_manager.h"
#include "base/ascii.h"
#include "base/utf.h"
#include "platform/localized_strings.h"
#include "platform/resource_images.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/ui/gestures.h"
#include "platform/url_opener.h"
#include "smartcard/diva_api.h"
#include "store/store.h"
#include "store/store_manager.h"

using namespace platform::ui;
using Op = JXAppViewControllerDelegate::Operation;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

bool isSet(const std::optional<std::string>& s) { return s && !s->empty(); }

// Names count in UTF-16 units, as the session reports them.
size_t nameLength(const std::string& name) {
  // An accented letter can take two bytes in UTF-8 but one UTF-16 unit, so it counts as 1 here;
  // text that does not convert falls back to its byte count.
  auto u = base::utf8ToUtf16(name);
  return u ? u->size() : name.size();
}

ApplicationDelegate* appDelegate() { return ApplicationDelegate::sharedInstance(); }

std::shared_ptr<ZoxSdkSession> currentSession() {
  auto* app = appDelegate();
  return app ? app->session() : nullptr;
}

std::shared_ptr<Button> badge(Rect frame, Color colour, const std::string& title = {}) {
  auto b = std::make_shared<Button>(ButtonType::Custom);
  b->setFrame(frame);
  b->setBackgroundColor(colour);
  // Half the width turns a square frame into a circle: 24 wide gets a radius of 12.
  b->setCornerRadius(frame.size.width / 2);
  if (!title.empty()) {
    b->setTitle(title);
    b->setTitleColor(Color::white());
    b->setFont(Font::system(15));
  }
  // Badges start hidden; deleteFavorite relies on this, as it reads the remove button's visibility
  // to tell a launch from a removal.
  b->setHidden(true);
  return b;
}

}  // namespace

std::shared_ptr<JXAppViewController> JXAppViewController::appView() { return std::make_shared<JXAppViewController>(); }

JXAppViewController::~JXAppViewController() {
  if (!sheet_) return;
  // The delegate goes first so that the dismissal cannot call back into a tile being destroyed.
  // That also silences didDismissWithButtonIndex, so the application-wide flag is cleared by hand
  // below; left set, it would block the sharing sheet of every tile.
  sheet_->setDelegate(nullptr);
  if (sheet_->isVisible()) {
    sheet_->dismissWithClickedButtonIndex(sheet_->cancelButtonIndex(), false);
    if (auto* app = appDelegate()) app->appActionSheetVisible = false;
  }
}

std::string JXAppViewController::friendlyName() const {
  return application ? application->friendlyAppName() : std::string();
}

// The tile's layout: the frame image behind the icon, the title under it,
// the badges on the corners and the cancel button over the icon.
void JXAppViewController::loadView() {
  auto v = std::make_shared<View>(Rect{0, 0, kTileWidth, kTileHeight});
  appFrameView = std::make_shared<ImageView>();
  // The frame is centred across the tile, (120 - 84) / 2 = 18, and the 64-point icon sits 10
  // points inside it on each side, at 28 and 16.
  appFrameView->setFrame({18, 6, 84, 84});
  appFrameView->setBackgroundColor(Color::white());
  appFrameView->setBorderWidth(1);
  appFrameView->setBorderColor(Color::rgb(200, 200, 206));
  appFrameView->setCornerRadius(18);
  appIcon = std::make_shared<ImageView>();
  appIcon->setFrame({28, 16, 64, 64});
  appIcon->setContentMode(ContentMode::ScaleAspectFit);
  appTitle = std::make_shared<Label>(Rect{0, 94, kTileWidth, 20});
  appTitle->setFont(Font::system(13));
  appTitle->setTextAlignment(TextAlignment::Center);
  dataProgress = std::make_shared<View>(Rect{28, 84, 64, 3});
  dataProgress->setHidden(true);
  activityIndicator = std::make_shared<ActivityIndicatorView>(Rect{48, 36, 24, 24});
  activityIndicator->setHidesWhenStopped(true);
  activityIndicator->stopAnimating();
  appRunningButton = badge({88, 0, 24, 24}, Color::green());
  updateAvailableButton = badge({88, 66, 24, 24}, Color::tint(), "!");
  pendingInstallButton = badge({8, 66, 24, 24}, Color::rgb(255, 149, 0));
  deleteFavoriteButton = badge({6, 0, 26, 26}, Color::red(), "x");
  cancelButton = badge({42, 30, 36, 36}, Color::rgb(60, 60, 67), "x");
  // The tile is one big button under the badges: a tap on it launches, or
  // in edit mode removes, as the remove button does.
  auto tileButton = std::make_shared<Button>(ButtonType::Custom);
  tileButton->setFrame(v->bounds());
  tileButton->addTarget([this](Control&) { deleteFavorite(); }, kEventTouchUpInside);
  // The order is back to front: the tile button covers the icon and title, while the remove and
  // cancel buttons come after it so that they get their own taps.
  for (std::shared_ptr<View> sub : std::initializer_list<std::shared_ptr<View>>{
           appFrameView, appIcon, appTitle, dataProgress, tileButton, activityIndicator, appRunningButton,
           updateAvailableButton, pendingInstallButton, deleteFavoriteButton, cancelButton})
    v->addSubview(sub);
  deleteFavoriteButton->addTarget([this](Control&) { deleteFavorite(); }, kEventTouchUpInside);
  cancelButton->addTarget([this](Control&) { cancelButtonPressed(); }, kEventTouchUpInside);
  setView(v);
}

void JXAppViewController::viewDidLoad() {
  isWiggling_ = false;
  // An icon that could not be fetched shows the default one, never nothing.
  if (auto icon = application ? application->image() : std::nullopt)
    appIcon->setImage(std::make_shared<const platform::Image>(std::move(*icon)));
  else
    appIcon->setImage(platform::resourceImage(platform::kDefaultAppIconImage));
  appTitle->setText(friendlyName());
  // The label must shrink to its text before it is centred, because centerLabel works from the
  // current width.
  appTitle->sizeToFit();
  centerLabel(*appTitle);
  // A long press goes on reporting states while the finger stays down; only Began counts, so one
  // press sends one request for edit mode.
  view().addGestureRecognizer(
      std::make_shared<LongPressGestureRecognizer>([this](GestureRecognizer& g) {
        if (g.state() == GestureState::Began) iconsWillStartAnimating();
      }));
  removeActivity();
}

void JXAppViewController::centerLabel(Label& label) {
  View* parent = label.superview();
  if (!parent) return;
  Rect f = label.frame();
  // In a parent 120 wide, a label of 80 goes to 60 - 40 = 20; one of 140 goes to -10 and overhangs
  // both sides equally.
  f.origin.x = parent->bounds().size.width / 2 - f.size.width / 2;
  label.setFrame(f);
}

void JXAppViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  updateAppRunningState();
}

// After this the outlets are null while the tile lives on, which is why the badge methods test
// each pointer before using it.
void JXAppViewController::viewDidUnload() {
  activityIndicator.reset();
  cancelButton.reset();
  deleteFavoriteButton.reset();
  appFrameView.reset();
  appRunningButton.reset();
  appIcon.reset();
  appTitle.reset();
  dataProgress.reset();
  updateAvailableButton.reset();
  pendingInstallButton.reset();
}

// ------------------------------------------------------------------ the tap

void JXAppViewController::launchSessionFromAppView() {
  APP_LOG(6, "Entry.");
  if (isWiggling_) return;
  // An owner that does not answer AppClicked gets no launch of any kind from a tap, not even the
  // web and store-page kinds that never send appClicked.
  if (!answers(Op::AppClicked)) return;
  auto session = currentSession();
  // The sheet is only for an application already running in a session whose view is present; any
  // gap in that chain means a plain launch.
  if (!session || !session->isSessionViewPresent() || !application || !application->isRunning()) {
    informDelegateApplicationLaunchInitiated();
    return;
  }
  auto* app = appDelegate();
  // The application delegate is not null here, since currentSession returned a session through it.
  // Both flags are application-wide, so a second tile cannot raise a sheet over the first.
  if (app->isLaunchInProgress || app->appActionSheetVisible) return;
  showSessionSharingSheet();
}

void JXAppViewController::showSessionSharingSheet() {
  auto* app = appDelegate();
  // The caller has already checked that there is a session.
  bool shareable = currentSession()->canCurrentAppShareSession();
  sheet_ = std::make_shared<ActionSheet>(friendlyName(), this);
  sheet_->setTag(shareable ? kSheetCanShareSession : kSheetCannotShareSession);
  // The order of adding fixes the indexes that didDismissWithButtonIndex decodes. Shareable:
  // existing 0, new instance 1, disconnect 2, cancel 3. Not shareable: existing 0, disconnect 1,
  // cancel 2.
  sheet_->addButtonWithTitle(text("NewAppInstanceActionSheetButtonLabelKey1"));
  if (shareable) sheet_->addButtonWithTitle(text("NewAppInstanceActionSheetButtonLabelKey2"));
  sheet_->setDestructiveButtonIndex(sheet_->addButtonWithTitle(text("NewAppInstanceActionSheetButtonLabelKey3")));
  // This is the index the cancel button gets when it is added next on the phone; on the iPad no
  // such button is added and the index names none.
  sheet_->setCancelButtonIndex(sheet_->destructiveButtonIndex() + 1);
  if (ApplicationDelegate::isDeviceiPad()) {
    // Over the upper half of the tile.
    Rect r = view().bounds();
    // At its layout size of 120 by 120 the tile gives an anchor of 120 by 60.
    r.size.height /= 2;
    sheet_->showFromRect(r, &view(), true);
  } else {
    sheet_->addButtonWithTitle(text("CancelButtonText"));
    auto nav = app->nav();
    sheet_->showInView(nav ? &nav->view() : nullptr);
  }
  app->appActionSheetVisible = true;
}

void JXAppViewController::didDismissWithButtonIndex(ActionSheet& sheet, int index) {
  auto* app = appDelegate();
  // Cleared before the index is looked at, so that cancelling frees the next sheet just as a
  // choice does.
  if (app) app->appActionSheetVisible = false;
  auto session = currentSession();
  // Asked again because the application may have ended while the sheet was open; showExisting then
  // does nothing but log.
  bool running = application && application->isRunning();
  auto showExisting = [&](const char* what, bool bringToFront) {
    APP_LOG(5, "%s", what);
    if (!running) {
      APP_LOG(3, "WARN: Skipping showsession notification as application not running");
      return;
    }
    platform::NotificationCenter::defaultCenter().post("ShowSessionView");
    if (bringToFront && session) session->bringToFrontApplicationWithName(friendlyName());
  };
  // The tag tells which set of buttons was shown: index 1 is a new instance on one sheet and
  // disconnect on the other.
  int tag = sheet.tag();
  if (index != sheet.cancelButtonIndex()) {
    if (tag == kSheetCanShareSession && index == 0) {
      showExisting("Clicked Existing button.  Show existing session view.", true);
    } else if (tag == kSheetCanShareSession && index == 1) {
      APP_LOG(5, "Clicked New Instance button.  Launch new app instance.");
      // A new instance is a launch too: a locked or wiped account may not.
      auto store = StoreManager::sharedStoreManager().activeStore();
      if (store && !StoreManager::sharedStoreManager().checkForDeviceState(*store)) {
        APP_LOG(2, "ERROR: Store locked (new instance).");
      } else if (delegate) {
        delegate->appClicked(*this);
      }
    } else if ((tag == kSheetCanShareSession && index == 2) || (tag == kSheetCannotShareSession && index == 1)) {
      APP_LOG(5, tag == kSheetCanShareSession ? "Clicked Disconnect button. Disconnect existing session."
                                              : "Clicked Disconnect button.  Disconnect existing session (2).");
      if (session) session->disconnect();
    } else if (tag == kSheetCannotShareSession && index == 0) {
      showExisting("Clicked Existing Instance button.  Show existing session view (2).", false);
    }
  }
  // The sheet goes once its delegate call is over.
  if (&sheet == sheet_.get()) platform::MainLoop::main().post([keep = std::move(sheet_)] {});
}

// ------------------------------------------------------------ launch checks

std::string JXAppViewController::smartcardServerForStore(const Store& store) {
  // All three conditions must hold for the gateway to be used; otherwise the store's own address
  // serves, or an empty string when it has none.
  if (store.gatewayAuth == 10 && isSet(store.defaultGateway) && store.isOriginallyConnectingViaQn)
    return *store.defaultGateway;
  return store.address.value_or("");
}

platform::SerialQueue& JXAppViewController::smartcardQueue() {
  // Made on first use and never deleted, so no destructor runs at exit while a log-on is still
  // waiting. All tiles share it, and being serial it runs one card log-on at a time.
  static platform::SerialQueue* queue = new platform::SerialQueue("JXAppTileCard");  // lives for the process
  return *queue;
}

bool JXAppViewController::validateStoreAddress(Store& store) {
  // A cancelled check and a failed one stop the launch alike and differ only in the log. The
  // method is static and touches no tile state, as it also runs on the smart-card queue.
  switch (store.verifyStoreAddress()) {
    case Store::AddressCheck::Valid:
      return true;
    case Store::AddressCheck::Cancelled:
      APP_LOG(5, "User cancelled.");
      return false;
    case Store::AddressCheck::Failed:
      APP_LOG(5, "ERROR: Validation failed.");
      return false;
  }
  return false;
}

void JXAppViewController::informDelegateApplicationLaunchInitiated() {
  APP_LOG(6, "Entry.");
  std::shared_ptr<Store> store = StoreManager::sharedStoreManager().activeStore();
  if (!store) {
    APP_LOG(2, "ERROR: No active store to launch from.");
    return;
  }
  // Set before the two routes part, so that the address check and the card log-on both come after
  // it.
  AuthenticationManager::sharedAuthenticationManager().setContextForStore(store);
  if (!store->useSmartcardAuth) {
    if (validateStoreAddress(*store))
      checkAndLaunch(store);
    else
      APP_LOG(5, "ERROR: From validateStoreAddress (2).");
    return;
  }

  // The card log-on may wait for the user's PIN: off the main thread. The
  // block keeps the tile until the launch is handed over.
  auto self = std::static_pointer_cast<JXAppViewController>(weak_from_this().lock());
  // The lock yields nothing when no shared_ptr owns the tile; the queued block could not keep such
  // a tile alive, so the launch stops here.
  if (!self) {
    APP_LOG(2, "ERROR: A smart-card launch needs a tile someone holds.");
    return;
  }
  if (auto session = currentSession()) session->startingSmartCardAuthentication();
  smartcardQueue().async([self, store] {
    if (!validateStoreAddress(*store)) {
      APP_LOG(5, "ERROR: ValidateStoreAddress failed.");
      return;
    }
    // The log-on fills a copy, which is stored only on success; a failed log-on leaves the store's
    // earlier attributes as they were.
    Store::Dictionary attributes = store->smartcardCertificateInfo;
    auto error = DivaApi::sharedInstance().logOnSmartcardAndGetCertificateAttributes(
        &attributes, smartcardServerForStore(*store), true);
    if (error) {
      APP_LOG(5, "ERROR: From logonSmartcardAndGetCertificateAttributes. error: %s.", error->description().c_str());
      return;
    }
    store->smartcardCertificateInfo = attributes;
    // The checks and the hand-over call the delegate and touch views, so they go back to the main
    // thread; the block holds both tile and store until then.
    platform::MainLoop::main().post([self, store] { self->checkAndLaunch(store); });
  });
}

void JXAppViewController::checkAndLaunch(const std::shared_ptr<Store>& launchStore) {
  auto& manager = StoreManager::sharedStoreManager();
  // The checks concern the active store as it is now.
  std::shared_ptr<Store> store = manager.activeStore() ? manager.activeStore() : launchStore;
  auto resource = application ? application->resource : nullptr;
  Kind kind = kindOf(resource.get());
  // Both tables are indexed by the kind's number, so the kinds must run from 0 to 3 with Remote
  // last. The policy table has three entries because Remote never reaches it. A new kind needs an
  // entry here as well as a case below.
  static const char* const kLocked[] = {"ERROR: Store locked.", "ERROR: Store locked (2).",
                                        "ERROR: Store locked (3).", "ERROR: Store locked (4)."};
  static const char* const kPolicies[] = {"ERROR: Failed app policies.", "ERROR: Failed app policies (2).",
                                          "ERROR: Failed app policies (3)."};
  if (!manager.checkForDeviceState(*store)) {
    APP_LOG(2, "%s", kLocked[int(kind)]);
    return;
  }
  // Remote applications skip this policy check; for the other kinds a tile without an application
  // fails it.
  if (kind != Kind::Remote && !(application && store->checkAppPolicies(*application))) {
    APP_LOG(2, "%s", kPolicies[int(kind)]);
    return;
  }
  switch (kind) {
    case Kind::AppStore:
      openAppStoreURL(resource->appStoreURL);
      break;
    case Kind::SaaS:
    case Kind::Web:
      startWebSession(kind, store);
      break;
    case Kind::Remote:
      // For a remote application the launch itself is the owner's work in appClicked; the
      // notification is posted after that call returns, whether or not there is a delegate.
      if (delegate) delegate->appClicked(*this);
      platform::NotificationCenter::defaultCenter().post(WebAppLauncher::kWillLaunchNotification);
      break;
  }
}

// The leading :: picks the free function; without it the method would call itself without end.
void JXAppViewController::openAppStoreURL(const std::optional<std::string>& url) { ::openAppStoreURL(url); }

void JXAppViewController::startWebSession(Kind kind, const std::shared_ptr<Store>& activeStore) {
  // The web launcher works synchronously; the owner ignores touches meanwhile.
  std::shared_ptr<Store> store = StoreManager::sharedStoreManager().lastUsedStore();
  if (!store) store = activeStore;
  if (!store) {
    APP_LOG(2, "ERROR: No last used store for the web launch.");
    return;
  }
  // A tile used without being shown may have no indicator, hence the test here and again after the
  // launch.
  if (activityIndicator) activityIndicator->startAnimating();
  // Pairs with enableView below: a return added between the two would leave the owner's view
  // ignoring touches.
  if (answers(Op::DisableView)) delegate->disableView();
  auto& launcher = WebAppLauncher::sharedWebAppLauncher();
  if (kind == Kind::SaaS)
    launcher.startWebSessionforSaaSApp(application, *store);
  else
    launcher.startWebSessionforApp(application, *store);
  if (activityIndicator) activityIndicator->stopAnimating();
  if (answers(Op::EnableView)) delegate->enableView();
}

void JXAppViewController::cancelButtonPressed() {
  APP_LOG(5, "User cancelled login.");
  if (answers(Op::CancelLogin)) delegate->cancelLogin();
}

// ------------------------------------------------------- edit mode, badges

void JXAppViewController::iconsWillStartAnimating() {
  // Only passes the request to the owner; the tile's own state changes in startWiggleAnimation. A
  // long press during edit mode sends nothing.
  if (!isWiggling_ && answers(Op::StartWiggleAnimation)) delegate->startWiggleAnimationForAppViewRemoval();
}

void JXAppViewController::startWiggleAnimation() {
  if (isWiggling_) return;
  // The result is dropped: the call is for its effect of loading the view, as in UIKit, so that
  // the button exists before it is shown.
  view();
  if (deleteFavoriteButton) deleteFavoriteButton->setHidden(false);
  // The flag and the remove button's visibility must change together: launchSessionFromAppView
  // reads the flag, deleteFavorite the button.
  isWiggling_ = true;
}

void JXAppViewController::stopWiggleAnimation() {
  view();
  if (deleteFavoriteButton) deleteFavoriteButton->setHidden(true);
  isWiggling_ = false;
}

void JXAppViewController::deleteFavorite() {
  // The tile button and the remove button both end here. A hidden or absent remove button means
  // the tile is not in edit mode, so the tap is a launch.
  if (!deleteFavoriteButton || deleteFavoriteButton->hidden()) {
    launchSessionFromAppView();
    return;
  }
  // After the touch has finished.
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The weak pointer lets the owner drop the tile before the timer fires, in which case nothing
  // happens. The smart-card launch, by contrast, holds its tile strongly.
  platform::MainLoop::main().addTimer(0, [weak] {
    auto self = std::static_pointer_cast<JXAppViewController>(weak.lock());
    if (self && self->answers(Op::DeleteFavorite)) self->delegate->deleteFavoriteForAppViewController(*self);
  });
}

void JXAppViewController::startActivity() {
  view();
  // What shows here is the cancel button; the spinner is run by startWebSession alone.
  if (cancelButton) cancelButton->setHidden(false);
}

void JXAppViewController::removeActivity() {
  view();
  if (cancelButton) cancelButton->setHidden(true);
}

void JXAppViewController::updateAppRunningState() {
  bool running = false;
  auto* app = appDelegate();
  auto session = currentSession();
  std::string name = friendlyName();
  // A session that has ended counts as none, and the tile is then marked as not running.
  if (session && !session->hasEnded()) {
    std::string last = app->friendlyAppName.value_or("");
    // The name last noted by the application delegate is tried first, and the session's processes
    // are fetched only if it does not match. The minimum of two units also stops an empty last
    // name from equalling the empty name of a tile without an application.
    if (nameLength(last) >= 2 && base::equalsIgnoringCase(last, name)) {
      running = true;
    } else if (auto processes = session->getApplicationHostProcessIDs()) {
      std::string unique = application ? application->uniqueAppName() : std::string();
      for (auto& [pid, process] : *processes) {
        const std::string& p = process.processName;
        // An empty process name would be found in every unique name, as find returns 0 for it, and
        // would mark each tile as running.
        if (nameLength(p) < 2) continue;
        // The friendly name must match whole but in any case, the unique name need only contain
        // the process name in exact case: "Notes" is found in "Farm.Notes", "notes" is not.
        bool named = base::equalsIgnoringCase(p, name) || unique.find(p) != std::string::npos;
        // A process without an active window does not count, so the search goes on to the next
        // one.
        if (named && !process.activeWindows.empty()) {
          running = true;
          break;
        }
      }
    }
  }
  // The result is stored on the application as well as shown, so it outlasts this tile's view.
  if (application) application->running = running;
  view();
  if (appRunningButton) appRunningButton->setHidden(!running);
  view().setNeedsLayout();
}

void JXAppViewController::appInstalled() {
  view();
  if (appIcon) appIcon->setAlpha(1.0);
  if (pendingInstallButton) pendingInstallButton->setHidden(true);
  // An installation settles a waiting update too, so both badges go.
  if (updateAvailableButton) updateAvailableButton->setHidden(true);
}

void JXAppViewController::updateAvailable() {
  view();
  // The badge stays until appInstalled hides it; no other method of the tile does.
  if (updateAvailableButton) updateAvailableButton->setHidden(false);
}
