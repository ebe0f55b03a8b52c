// The launcher's commands from URLs of our own scheme: launch an application
// with a temporary or a listed account, offer a new account, change session
// settings, log off or disconnect, and the managed apps' single-sign-on
// requests. Any app or web page can open such a URL, so whatever could hurt
// the user (settings, a logon to an address they never listed) is asked first,
// and single-sign-on answers go only to the app the request names.
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "app/launch/custom_url.h"
#include "app/launch/modal_app_launch_view_controller.h"
#include "app/store_editor/edit_store_controller.h"
#include "auth/dialogs/galert_view.h"
#include "base/ascii.h"
#include "ipc/offline_challenge.h"
#include "ipc/orv_single_sign_on.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/url_loading.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "store/catalogue/jx_application.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"

namespace {

std::string text(const char* key) { return platform::localizedString(key); }

// The platform string's conversions the commands read numbers and booleans
// with: leading blanks, an optional sign, digits; anything else reads 0.
int64_t leadingInteger(const std::optional<std::string>& v, int64_t lo, int64_t hi) {
  // A missing value and a text without leading digits both read 0, while " 5abc" reads 5. A caller
  // that must tell a missing value from 0 checks the optional itself, as extractInfoFromUrl does
  // for "gwt".
  if (!v) return 0;
  size_t i = 0;
  while (i < v->size() && ((*v)[i] == ' ' || (*v)[i] == '\t' || (*v)[i] == '\n')) ++i;
  bool negative = false;
  if (i < v->size() && ((*v)[i] == '+' || (*v)[i] == '-')) negative = (*v)[i++] == '-';
  int64_t n = 0;
  for (; i < v->size() && (*v)[i] >= '0' && (*v)[i] <= '9'; ++i) {
    int d = (*v)[i] - '0';
    // Tested before the multiplication, so that n cannot pass the limit. With hi 2147483647 and n
    // 214748364, a next digit 7 still fits exactly, while 8 returns hi.
    if (!negative && n > (hi - d) / 10) return hi;
    if (negative && -n < (lo + d) / 10) return lo;
    n = n * 10 + d;
  }
  return negative ? -n : n;
}
// The limits are those of int, so the cast loses nothing: "3000000000" reads 2147483647.
int32_t intValue(const std::optional<std::string>& v) { return int32_t(leadingInteger(v, INT_MIN, INT_MAX)); }
int64_t longLongValue(const std::optional<std::string>& v) { return leadingInteger(v, INT64_MIN, INT64_MAX); }
// Skips blanks, one sign and leading zeros, and lets the next character decide. "YES", "true", "1"
// and "007" are true; "0", "no" and an empty text are false, and so is "on".
bool boolValue(const std::optional<std::string>& v) {
  if (!v) return false;
  size_t i = 0;
  while (i < v->size() && ((*v)[i] == ' ' || (*v)[i] == '\t' || (*v)[i] == '\n')) ++i;
  if (i < v->size() && ((*v)[i] == '+' || (*v)[i] == '-')) ++i;
  while (i < v->size() && (*v)[i] == '0') ++i;
  if (i >= v->size()) return false;
  char c = (*v)[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// A mask is a whole number of bits the SDK keeps as a real: digits only,
// no larger than a real holds exactly. "1e400" would read as 1.
bool wholeMask(const std::optional<std::string>& v) {
  // The largest accepted value, 9007199254740992, has 16 digits. The length limit therefore turns
  // away only larger numbers or padded ones, and it keeps stoull below from throwing on overflow.
  if (!v || v->empty() || v->size() > 16) return false;
  for (char c : *v)
    if (c < '0' || c > '9') return false;
  // 2 to the power 53 is the end of the range in which a double holds every whole number;
  // 9007199254740993 would already be rounded.
  return std::stoull(*v) <= (uint64_t(1) << 53);
}

// The settings a URL may change: parameter, settings key, what the
// confirmation calls it, and its kind.
enum class Kind { Integer, Boolean, Mask };
// phoneOnly holds back only the write to the preferences on a tablet. The setting is still listed
// in the question and applied to the running settings there.
struct UrlSetting {
  const char* parameter;
  const char* key;
  const char* label;
  Kind kind;
  bool phoneOnly;
};
// applySetting and writeSetting pick their branch by the parameter's name. A new row needs a
// branch in both, or the user is asked about a setting that then does nothing.
constexpr UrlSetting kUrlSettings[] = {
    {"sesres", "settings_resolution", "UrlSettingResolution", Kind::Integer, false},
    {"externaldisplay", "settings_external_display", "UrlSettingExternalDisplay", Kind::Boolean, true},
    {"presentationmode", "settings_presentation_mode", "UrlSettingPresentationMode", Kind::Boolean, true},
    {"hidestatus", "settings_hide_status_bar", "UrlSettingHideStatusBar", Kind::Boolean, false},
    {"multitouchmode", "settings_multitouch_on", "UrlSettingMultitouch", Kind::Boolean, false},
    {"sessionsharing", "settings_session_sharing", "UrlSettingSessionSharing", Kind::Boolean, false},
    {"askexit", "settings_confirm_exit", "UrlSettingConfirmExit", Kind::Boolean, false},
    {"audio", "settings_audio_stream", "UrlSettingAudio", Kind::Boolean, false},
    {"awake", "settings_stay_awake", "UrlSettingStayAwake", Kind::Boolean, false},
    {"ko", "settings_keyboard_options", "UrlSettingKeyboardOptions", Kind::Mask, false},
    {"cdm", "settings_client_drive", "UrlSettingClientDrive", Kind::Boolean, false},
};

// The value the command may take: a mask that is not one is refused.
bool takenValue(const UrlSetting& u, const std::optional<std::string>& v) {
  // Only masks can be refused, since the other kinds turn any text into some value. One refused
  // mask does not stop the URL's other settings.
  if (u.kind != Kind::Mask || wholeMask(v)) return true;
  APP_LOG(2, "ERROR: modifySettings: %s=%s is no whole number; refused.", u.parameter, v ? v->c_str() : "");
  return false;
}

void applySetting(ZoxSdkSettings& s, const UrlSetting& u, const std::optional<std::string>& v) {
  const std::string p = u.parameter;
  if (p == "sesres") s.setResolution(uint32_t(intValue(v)));
  else if (p == "externaldisplay") s.setExtDisplay(boolValue(v));
  else if (p == "presentationmode") s.setPresentationMode(boolValue(v));
  else if (p == "hidestatus") s.setHideStatusBar(boolValue(v));
  else if (p == "multitouchmode") s.setMultitouchOn(boolValue(v));
  else if (p == "sessionsharing") s.setSessionSharing(boolValue(v));
  else if (p == "askexit") s.setConfirmExit(boolValue(v));
  else if (p == "audio") s.setAudioStream(boolValue(v));
  else if (p == "awake") s.setStayAwake(boolValue(v));
  else if (p == "ko") s.setKeyboardOptions(uint64_t(longLongValue(v)));
  else if (p == "cdm") s.setClientDrive(boolValue(v));
}

// The value comes from the settings object, not from the URL, so it can also store settings that
// the URL did not name.
void writeSetting(platform::HostPrefs& prefs, const ZoxSdkSettings& s, const UrlSetting& u) {
  const std::string p = u.parameter;
  if (p == "sesres") prefs.setInteger(u.key, int64_t(s.resolution()));
  else if (p == "ko") prefs.setReal(u.key, double(s.keyboardOptions()));  // the SDK keeps the mask as a real
  else if (p == "externaldisplay") prefs.setBool(u.key, s.extDisplay());
  else if (p == "presentationmode") prefs.setBool(u.key, s.presentationMode());
  else if (p == "hidestatus") prefs.setBool(u.key, s.hideStatusBar());
  else if (p == "multitouchmode") prefs.setBool(u.key, s.multitouchOn());
  else if (p == "sessionsharing") prefs.setBool(u.key, s.sessionSharing());
  else if (p == "askexit") prefs.setBool(u.key, s.confirmExit());
  else if (p == "audio") prefs.setBool(u.key, s.audioStream());
  else if (p == "awake") prefs.setBool(u.key, s.stayAwake());
  else if (p == "cdm") prefs.setBool(u.key, s.clientDrive());
}

// Uses the same conversions as applySetting, so the question shows what will be set and not what
// was typed: "audio=abc" is shown with the text for off.
std::string shownValue(const UrlSetting& u, const std::optional<std::string>& v) {
  switch (u.kind) {
    case Kind::Integer: return std::to_string(intValue(v));
    case Kind::Mask: return std::to_string(uint64_t(longLongValue(v)));
    case Kind::Boolean: return text(boolValue(v) ? "UrlSettingOn" : "UrlSettingOff");
  }
  return {};
}

// A question's message: the app's text, or the page's naming its host
// (the page's text puts the host at its first "%@").
std::string askedBy(const std::string& pageHost, const char* appKey, const char* pageKey) {
  // An empty host stands for a URL that came without a page, and the choice of wording rests on
  // that alone.
  if (pageHost.empty()) return text(appKey);
  std::string message = text(pageKey);
  // Only the first "%@" is filled. Page texts may hold another one for the caller, which depends
  // on this order.
  if (auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, pageHost);
  return message;
}

// The blocking question of a command; true on the OK button.
bool confirm(const std::string& title, const std::string& message, const std::string& ok, int tag) {
  auto alert = std::make_shared<GAlertView>(title, message, GAlertView::Fields{}, text("PromptCancelButtonTitleKey"), ok);
  alert->alertView().setTag(tag);
  alert->display();
  // Both conditions are needed: an alert that ended without any button, with a negative index,
  // counts as a refusal.
  return !alert->didCancel() && alert->clickedButtonIndex() >= 0;
}

// The store manager's key exchange shows its overlay through this.
class OverlayOfDelegate : public ManagedAppRequestDelegate {
 public:
  // The delegate is not owned and may be null, in which case the overlay calls do nothing.
  explicit OverlayOfDelegate(ApplicationDelegate* d) : d_(d) {}
  void showOverlay(const std::string& key) override {
    if (d_) d_->showOverlay(key);
  }
  void endOverlay() override {
    if (d_) d_->endOverlay();
  }

 private:
  ApplicationDelegate* d_;
};

// The launch view tells the launcher it left.
class LaunchViewGone : public JXModalAppLaunchViewControllerDelegate {
 public:
  void appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController&) override {
    APP_LOG(6, "appLaunchControllerViewDidRemoveView: Entry.");
  }
};
LaunchViewGone& launchViewGone() {
  // Static because the launch view keeps a raw pointer to its delegate and lives on after
  // launchApplication has returned.
  static LaunchViewGone gone;
  return gone;
}

// The answer of a request goes only to the scheme of the app it names.
bool schemeIsOfApp(const std::optional<std::string>& scheme, const std::optional<std::string>& appId,
                   const char* who) {
  // Every gap ends in a refusal: no scheme, a scheme no managed app has registered, an app without
  // an ID, no ID in the request, or two IDs that differ. After true, scheme and appId both hold a
  // value, and the callers dereference them without a check.
  auto app = scheme ? StoreManager::sharedStoreManager().mobileAppForUrlScheme(*scheme) : nullptr;
  if (app && app->appID && appId && *app->appID == *appId) return true;
  APP_LOG(2, "ERROR: %s: the scheme %s is not the one registered for app %s; no answer.", who,
          scheme ? scheme->c_str() : "(none)", appId ? appId->c_str() : "(none)");
  return false;
}

}  // namespace

// --- parsing and dispatch

void JXAppLauncher::launchFromUrl(const std::string& url, const std::string& fromPage) {
  CustomUrl parsed(url);
  auto& launcher = sharedJXAppLauncher();
  auto pieces = fromPage.empty() ? std::nullopt : platform::urlPieces(fromPage);
  // A page with no host of its own (a file, a blank page) is still a page.
  std::string host = fromPage.empty() ? std::string() : pieces && !pieces->host.empty() ? pieces->host : fromPage;
  // The host is swapped in for the length of one command and put back afterwards. If another URL
  // is handled while a command waits on its question, each question still names its own page.
  std::string before = std::exchange(launcher.commandPageHost_, host);
  launcher.launchFromUrlInternal(parsed);
  launcher.commandPageHost_ = std::move(before);
}

void JXAppLauncher::launchFromUrlInternal(const CustomUrl& url) {
  ApplicationDelegate* d = appDelegate();
  const std::string& command = url.command();
  auto openDisconnectUrl = [d] {
    if (d) d->sendDisconnectUrlTo3rdPartyApp();
  };
  // A URL without a command is treated as a normal start, but the disconnect URL is still opened
  // so that a waiting app hears back.
  if (command.empty()) {
    APP_LOG(2, "ERROR: Begin, no commmand in URL, normal start up.");
    if (onUrlCommand) onUrlCommand("no command");
    openDisconnectUrl();
    return;
  }
  APP_LOG(4, "launchFromUrlInternal: command %s.", command.c_str());
  if (command == "auth" || command == "launchprofile") {
    APP_LOG(6, "launchFromUrlInternal: %s does nothing.", command.c_str());
  } else if (command == "createprofile") {
    createProfileFromUrl(url);
  } else if (command == "launchapp") {
    // Set before launchAppFromUrl, which reads the member at its end. A URL without "appname"
    // clears the name of an earlier one.
    appName_ = url.getParameterByKey("appname");
    if (auto line = url.getParameterByKey("lcmdline")) {
      std::string cut = cutLongCommandLine(*line);
      // cutLongCommandLine returns at most kMaxLongCommandLineBytes, so the buffer needs one byte
      // more than that for the closing zero.
      std::memcpy(gLongCommandLine, cut.data(), cut.size());
      gLongCommandLine[cut.size()] = '\0';
    }
    launchAppFromUrl(url);
  } else if (command == "modifysettings") {
    modifySettings(url);
  } else if (command == "logoff") {
    logoff(url);
  } else if (command == "disconnect") {
    disconnect(url);
  } else if (command == "keyrequest") {
    mobileAppKeyExchange(url);
  } else if (command == "logonrequest") {
    mobileAppLogonToStore(url);
  } else if (command == "offlinechallengerequest") {
    mobileOfflineChallenge(url);
  } else if (command == "launchrequest") {
    mobileAppLaunchRequest(url);
  } else {
    APP_LOG(2, "ERROR: Unknown command from URL");
    if (onUrlCommand) onUrlCommand("unknown command " + command);
    openDisconnectUrl();
  }
}

// Shortens by bytes without splitting a UTF-8 character. If the limit falls between the two bytes
// of an "é", the byte at the limit is a continuation byte, so end steps back to the first byte and
// the whole character is dropped.
std::string JXAppLauncher::cutLongCommandLine(const std::string& text) {
  if (text.size() <= kMaxLongCommandLineBytes) return text;
  size_t end = kMaxLongCommandLineBytes;
  // Back to the start of the character the limit falls in, unless the
  // byte at the limit begins one.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// --- "launchapp"

void JXAppLauncher::launchAppFromUrl(const CustomUrl& url) {
  ApplicationDelegate* d = appDelegate();
  // Ends the command on failure: it logs the reason and lets the app behind "durl" know. It
  // returns nothing, which is why the calls below can stand in a return statement.
  auto fail = [d](const char* message) {
    APP_LOG(2, "%s", message);
    if (d) d->sendDisconnectUrlTo3rdPartyApp();
  };
  // The failures below tell the app that sent this URL, not an earlier one.
  if (d) d->setDisconnectUrl(url.getParameterByKey("durl"));
  auto address = url.getParameterByKey("s");
  if (!address) return fail("ERROR: No server address provided.");
  if (d) d->setCustomLaunch(true);

  auto& manager = StoreManager::sharedStoreManager();
  std::shared_ptr<Store> store;
  // The "u" parameter alone decides the route. With it a temporary store is built, which needs a
  // non-empty address and domain; without it the address must belong to a listed store.
  if (url.getParameterByKey("u")) {
    if (!present(address) || !present(url.getParameterByKey("d")))
      return fail("ERROR: Missing information from custom URL to launch a single app with a temporary profile");
    // A logon to an address the user never listed is theirs to allow.
    if (!manager.storeForAddress(address)) {
      std::string message = askedBy(commandPageHost_, "UrlUnknownAddressMsg", "UrlUnknownAddressPageMsg");
      // askedBy has already used up the first "%@" of a page's text for the host, so the next one
      // takes the address. In the app's text, which names no host, the first one does.
      if (auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, *address);
      if (!confirm(text("UrlUnknownAddressTitle"), message, text("UrlUnknownAddressOK"), kUnknownAddressAlertTag))
        return fail("ERROR: The user refused the logon to an address of no listed store.");
    }
    // The store is not added to the store manager here. urlLaunchStore_ keeps it alive, and
    // through it a later "logoff" finds it.
    store = std::make_shared<Store>(Store::newUUID());
    store->name = text("ProfilenameFieldDefaultKey");
    // The URL's credentials may be taken because the address is listed or the user has just agreed
    // to it. The result is not used: someone who refuses the URL's settings still gets the launch.
    extractInfoFromUrl(url, *store, true);
  } else {
    store = manager.storeForAddress(address);
    if (!store) return fail("ERROR: Missing information from custom URL to launch a single app from internal profile");
    // The listed store keeps its account; the URL's settings still apply.
    modifySettings(url);
  }
  // Kept before the logon, so that a "logoff" command reaches this store even if the launch gets
  // no further.
  urlLaunchStore_ = store;

  const uint32_t type = store->storeType();
  // The two store-services types go on without a logon here. For the others the overlay is ended
  // before the result is tested, so a failure does not leave it on screen.
  if (type != kStoreTypeStoreServices && type != kStoreTypeStoreServicesViaLegacyGateway) {
    if (d) d->showOverlay("LoginLabel");
    bool loggedOn = store->login();
    if (d) d->endOverlay();
    if (!loggedOn) return fail("ERROR: Cannot login into the store.");
    if (onUrlCommand) onUrlCommand("launchapp: " + store->name.value_or("") + " logged on");
  }
  launchApplication(appName_, store);
}

bool JXAppLauncher::extractInfoFromUrl(const CustomUrl& url, Store& store, bool acceptUserCredential) {
  store.address = url.getParameterByKey("s");
  // A user name and password from a URL are taken only when the caller vouches for them or the
  // address is the demo host. Otherwise the store keeps what it had.
  if (acceptUserCredential || isAllowUserCredentails(store.address)) {
    store.user = url.getParameterByKey("u");
    if (auto p = url.getParameterByKey("p"))
      store.setUpgradePassword(base::SecretString(*p));
    else
      store.setUpgradePassword(std::nullopt);
  }
  store.domain = url.getParameterByKey("d");
  // The presence of "gw" is enough to set the type and auth fields, even when its value switches
  // the gateway off. Without "gw" those two fields stay untouched.
  if (auto gw = url.getParameterByKey("gw")) {
    store.useGateway = CustomUrl::isYes(gw);
    auto gwt = url.getParameterByKey("gwt");
    auto gwa = url.getParameterByKey("gwa");
    // The numbers are stored as they come, or as 1 and 2 when missing. storeFromCreateProfileUrl
    // maps the same parameters differently: "gwt=1" gives kqType 1 here and 2 there.
    store.kqType = gwt ? intValue(gwt) : 1;
    store.gatewayAuth = gwa ? intValue(gwa) : 2;
  } else {
    store.useGateway = false;
  }
  // False tells the caller that the user refused the settings; the account fields above are
  // already filled in by then.
  return modifySettings(url);
}

void JXAppLauncher::launchApplication(const std::optional<std::string>& appName, const std::shared_ptr<Store>& store) {
  if (!store) return;
  auto resource = appResourceForAppName(appName, *store);
  // The file is fetched before any view exists, so a failure shows no launch view and leaves only
  // the log line.
  auto file = JXModalAppLaunchViewController::fetchLaunchFile(*store, resource);
  if (!file) {
    APP_LOG(2, "ERROR: No launch file for %s.", appName ? appName->c_str() : "(none)");
    return;
  }
  ApplicationDelegate* d = appDelegate();
  const char* layout = ApplicationDelegate::isDeviceiPad() ? JXModalAppLaunchViewController::kLayoutTablet
                                                           : JXModalAppLaunchViewController::kLayoutPhone;
  // Passing true marks the URL route: the view hands this file over as it is and does not log on
  // again. The assignment also lets go of the view of an earlier launch.
  modalLaunchView_ = JXModalAppLaunchViewController::initWithNibName(layout, true, file);
  if (!modalLaunchView_) return;
  modalLaunchView_->delegate = &launchViewGone();
  auto nav = d ? d->nav() : nullptr;
  // The launch view goes into the navigation controller's own view, where a presented controller
  // would cover it. It is dismissed without animation so that it is out of the way first.
  if (nav && nav->presentedViewController()) nav->dismissViewController(false);
  // The empty rectangle makes the panel grow from a point in the top left corner. Without a
  // navigation controller the parent is null and the view does not show itself.
  modalLaunchView_->showSessionLaunchingViewFromRect({}, nav ? &nav->view() : nullptr);
}

std::shared_ptr<MorvathAppResource> JXAppLauncher::appResourceForAppName(const std::optional<std::string>& appName,
                                                                        Store& store) {
  if (appName && store.applicationServices)
    for (auto& app : store.applicationServices->fullAppList())
      if (app && app->uniqueAppName() == *appName) {
        if (auto r = app->appResource()) return r;
        // The first application of that name decides. If it has no resource, the search ends and
        // the bare one below is used.
        break;
      }
  // The caller gets a resource in every case, here one that carries just the requested name, which
  // may itself be missing.
  auto r = std::make_shared<MorvathAppResource>();
  r->inName = appName;
  return r;
}

// The comparison is exact, including case. An unset preference matches nothing, not even an empty
// address, so no address then counts as the demo host.
bool JXAppLauncher::isOrvanePublicDemoUrl(const std::optional<std::string>& address) {
  auto demo = platform::HostPrefs::standard().string(kPublicDemoHostKey);
  return !demo.empty() && address && *address == demo;
}

bool JXAppLauncher::isAllowUserCredentails(const std::optional<std::string>& address) {
  return isOrvanePublicDemoUrl(address);
}

// --- "createprofile"

std::shared_ptr<Store> JXAppLauncher::storeFromCreateProfileUrl(const CustomUrl& url) {
  auto store = std::make_shared<Store>(Store::newUUID());
  store->name = url.getParameterByKey("pname").value_or(text("ProfilenameFieldDefaultKey"));
  store->address = url.getParameterByKey("s");
  // For any address but the demo host, the user name and password in the URL are left out and the
  // user has to supply them.
  if (isAllowUserCredentails(store->address)) {
    store->user = url.getParameterByKey("u");
    if (auto p = url.getParameterByKey("p")) store->setPassword(base::SecretString(*p));
  }
  store->domain = url.getParameterByKey("d");
  // Three outcomes: without "wi" the web interface is off, "1" turns it on, and any other value
  // keeps what a new Store starts with.
  auto wi = url.getParameterByKey("wi");
  if (!wi)
    store->useWebInterface = false;
  else if (*wi == "1")
    store->useWebInterface = true;
  if (CustomUrl::isYes(url.getParameterByKey("gw"))) {
    store->useGateway = true;
    store->gatewayAuth = 2;
    auto gwt = url.getParameterByKey("gwt");
    // The URL counts from 0 and the store from 1, so 0, 1 and 2 become 1, 2 and 3. A missing or
    // unreadable number counts as 0, and a larger one leaves the field as a new Store has it.
    switch (gwt ? intValue(gwt) : 0) {
      case 0: store->kqType = 1; break;
      case 1: store->kqType = 2; break;
      case 2: store->kqType = 3; break;
      default: break;
    }
    auto gwa = url.getParameterByKey("gwa");
    // Auth 0 takes the gateway back out and the web interface with it, and a missing or unreadable
    // "gwa" counts as 0. So "gw" set to yes on its own ends with useGateway false. 2 becomes 3, 3
    // becomes 5, and the rest become 2.
    switch (gwa ? intValue(gwa) : 0) {
      case 0:
        store->useGateway = false;
        store->useWebInterface = false;
        store->gatewayAuth = 1;
        break;
      case 2: store->gatewayAuth = 3; break;
      case 3: store->gatewayAuth = 5; break;
      default: store->gatewayAuth = 2; break;
    }
  }
  if (CustomUrl::isYes(url.getParameterByKey("ds"))) store->useDSService = true;
  return store;
}

void JXAppLauncher::createProfileFromUrl(const CustomUrl& url) {
  auto store = storeFromCreateProfileUrl(url);
  // The timer below holds a bare pointer to the launcher. This token expires with the launcher, so
  // the callback can tell whether the pointer still holds.
  std::weak_ptr<bool> alive = alive_;
  // The host is copied because launchFromUrl has put back the earlier value by the time the timer
  // fires, and the question would name the wrong page.
  platform::MainLoop::main().addTimer(100, [this, alive, store, host = commandPageHost_] {
    if (!alive.lock()) return;
    std::string before = std::exchange(commandPageHost_, host);
    presentCreateStoreFromUrlAlert(store);
    // The question blocks, and the launcher may have gone while it was open, so the token is
    // tested again before the member is written.
    if (alive.lock()) commandPageHost_ = std::move(before);
  });
}

void JXAppLauncher::presentCreateStoreFromUrlAlert(const std::shared_ptr<Store>& store) {
  // Nothing is built or stored until the user agrees; a refusal lets the new store go with its
  // last reference.
  if (!confirm(text("AddProfileFromUrlWarningTitle"),
               askedBy(commandPageHost_, "AddProfileFromUrlWarningMsg", "AddProfileFromUrlWarningPageMsg"),
               text("AddProfileFromUrlWarningTitle"), kCreateStoreFromUrlAlertTag)) {
    APP_LOG(6, "presentCreateStoreFromUrlAlert: cancelled.");
    return;
  }
  auto editor = EditStoreController::initWithPresentationStyle(0);
  if (!editor) return;
  editor->store = store;
  editor->addFromUrlMode = true;
  editor->manualSetup = true;
  store->applyAllowSavePassword(true);
  editor->setTitle(store->name.value_or(""));
  editor->tableView().reloadData();
  if (editor->storeCopy) editor->storeCopy->name = store->name;
  ApplicationDelegate* d = appDelegate();
  // The sheet needs a navigation controller and at least one listed store. With an empty list the
  // first-use screens are expected to be showing, so they are told instead.
  if (!StoreManager::sharedStoreManager().storeList().empty() && d && d->nav()) {
    // Whatever is already presented goes first, without animation, so that the editor's sheet can
    // take its place at once.
    if (d->nav()->presentedViewController()) d->nav()->dismissViewController(false);
    auto nav = std::make_shared<platform::ui::NavigationController>(editor);
    nav->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FormSheet);
    // The toolkit slides every sheet up from below: the cover transition.
    d->nav()->presentViewController(nav, true);
  } else {
    // The first-use screens present it (they take it shared again).
    keepEditor_ = editor;
    // The notification carries a bare pointer. keepEditor_ owns the editor, which would otherwise
    // be destroyed on return if no observer had taken a share of it.
    platform::NotificationCenter::defaultCenter().post("JXCreateStoreFromURL", editor.get());
  }
}

// --- "modifysettings"

bool JXAppLauncher::modifySettings(const CustomUrl& url) {
  // Any page could switch on client drives, audio or sharing: the user sees
  // the list and decides.
  std::string list;
  // Lists just the settings that would be applied: with "audio=1" and "ko=abc" the user sees the
  // audio line alone, since the mask is refused.
  for (const auto& u : kUrlSettings)
    if (auto v = url.getParameterByKey(u.parameter); v && takenValue(u, v))
      list += "\n" + text(u.label) + ": " + shownValue(u, v);
  // A URL that names no usable setting raises no question and counts as accepted.
  if (!list.empty() &&
      !confirm(text("UrlSettingsWarningTitle"),
               askedBy(commandPageHost_, "UrlSettingsWarningMsg", "UrlSettingsWarningPageMsg") + list,
               text("UrlSettingsWarningOK"),
               kUrlSettingsAlertTag)) {
    APP_LOG(3, "modifySettings: the user refused the settings of the URL.");
    return false;
  }
  auto& settings = ZoxSdkSettings::sharedInstance();
  // Runs only after consent and with the same filter as the list, so nothing is set that the user
  // was not shown.
  for (const auto& u : kUrlSettings)
    if (auto v = url.getParameterByKey(u.parameter); v && takenValue(u, v)) applySetting(settings, u, v);
  auto& prefs = platform::HostPrefs::standard();
  const bool tablet = ApplicationDelegate::isDeviceiPad();
  // Writes the whole table from the running settings, not just what the URL named, so the
  // preferences follow the state in memory. On a tablet the phone-only rows are left out.
  for (const auto& u : kUrlSettings)
    if (!(u.phoneOnly && tablet)) writeSetting(prefs, settings, u);
  return true;
}

// --- "logoff" and "disconnect"

void JXAppLauncher::logoff(const CustomUrl&) {
  auto& manager = StoreManager::sharedStoreManager();
  // The store of the last "launchapp" command comes before the last used one. It may be a
  // temporary store that is in no list.
  auto store = urlLaunchStore_ ? urlLaunchStore_ : manager.lastUsedStore();
  ApplicationDelegate* d = appDelegate();
  auto session = d ? d->session() : nullptr;
  // The store manager asks about a session of a listed store it can see;
  // otherwise the session goes with its store here.
  const bool asked = store && manager.doesStoreHaveRunningApps(store.get());
  // asked is worked out before this call, because logging out can end the very applications it
  // looks for.
  if (store) manager.logoutSingleStore(store);
  if (!asked && session && session->isSessionViewPresent()) manager.logOutStoreSession();
  if (store && onUrlCommand)
    onUrlCommand("logoff: " + store->name.value_or("") + (store->isLoggedIn() ? " still logged on" : " logged off"));
  // Forgotten whether or not the logout succeeded, so the next "logoff" turns to the last used
  // store.
  if (store && store == urlLaunchStore_) urlLaunchStore_.reset();
}

void JXAppLauncher::disconnect(const CustomUrl&) { StoreManager::sharedStoreManager().disconnectStoreSession(); }

// --- single-sign-on requests

void JXAppLauncher::mobileAppKeyExchange(const CustomUrl& url) {
  auto scheme = url.getParameterByKey("urlscheme");
  auto appId = url.getParameterByKey("appid");
  if (!schemeIsOfApp(scheme, appId, "mobileAppKeyExchange")) return;
  OverlayOfDelegate overlay(appDelegate());
  std::optional<std::string> key, storeId;
  uint16_t result = StoreManager::sharedStoreManager().ProcessKey(key, storeId, appId, false, &overlay);
  // The answer is sent for every result, with the result code in it, so the requesting app also
  // learns of a failure. The nonce goes back as it came, or empty if there was none.
  ipc::OrvSingleSignOn::sharedOrvSingleSignOn().sendKeyExchangeResponse(
      *scheme, storeId, key, url.getParameterByKey("nonce").value_or(""), result, *appId);
  // Freeing a string leaves its bytes in memory, so the key is overwritten, but only after the
  // response has been built from it.
  if (key) base::secureWipe(*key);
}

void JXAppLauncher::mobileAppLogonToStore(const CustomUrl& url) {
  auto& nc = platform::NotificationCenter::defaultCenter();
  auto& manager = StoreManager::sharedStoreManager();
  auto storeText = url.getParameterByKey("store").value_or("");
  auto scheme = url.getParameterByKey("urlscheme");
  // From here on every way out has to post "SREndOverlay", or the overlay stays up; a new early
  // return needs it too.
  nc.post("SRStartOverlay");
  // Only a known store can fail this check, and then no answer is sent. An unknown ID passes on to
  // RefreshStore.
  if (auto store = manager.storeForUUID(storeText); store && !manager.checkForDeviceState(*store)) {
    nc.post("SREndOverlay");
    return;
  }
  std::optional<std::string> appId;
  // A request without a scheme is allowed: the store is refreshed for no particular app, and no
  // answer is sent at the end.
  if (scheme) {
    auto app = manager.mobileAppForUrlScheme(*scheme);
    if (!app || !app->appID) {
      // No app is registered for that scheme: nothing is logged on for it.
      APP_LOG(2, "ERROR: mobileAppLogonToStore: no managed app has the scheme %s; no answer.", scheme->c_str());
      nc.post("SREndOverlay");
      return;
    }
    appId = app->appID;
  }
  uint16_t result = manager.RefreshStore(storeText, appId, boolValue(url.getParameterByKey("reauth")), false);
  nc.post("SREndOverlay");
  if (ApplicationDelegate* d = appDelegate(); d && d->session()) d->session()->userContext = nullptr;
  if (!scheme) return;
  // With result 5 the response leaves out the store ID. Any other result returns the ID from the
  // request, which is an empty text if the request had none.
  ipc::OrvSingleSignOn::sharedOrvSingleSignOn().sendLogonResponse(
      *scheme, result, url.getParameterByKey("nonce").value_or(""),
      result == 5 ? std::nullopt : std::optional<std::string>(storeText));
}

void JXAppLauncher::mobileOfflineChallenge(const CustomUrl& url) {
  auto scheme = url.getParameterByKey("urlscheme");
  auto appId = url.getParameterByKey("appid");
  if (!schemeIsOfApp(scheme, appId, "mobileOfflineChallenge")) return;
  auto storeText = url.getParameterByKey("store").value_or("");
  // The result goes into the response unchanged, whatever it is; a missing store ID is passed on
  // as an empty text.
  int32_t result = ipc::OfflineChallenge::sharedInstance().doOfflineChallengeForStoreId(storeText, *appId);
  ipc::OrvSingleSignOn::sharedOrvSingleSignOn().sendOfflineChallengeResponse(
      *scheme, result, url.getParameterByKey("nonce").value_or(""), storeText, *appId);
}

void JXAppLauncher::mobileAppLaunchRequest(const CustomUrl& url) {
  auto& manager = StoreManager::sharedStoreManager();
  // The logon is tried only when the request asks for it, the app's store is known and it is not
  // logged on yet. The app is started afterwards in any case, as long as the request names a
  // scheme.
  if (boolValue(url.getParameterByKey("logonifrequired"))) {
    if (auto store = manager.storeForMobileAppById(url.getParameterByKey("appid")); store && !store->isLoggedIn())
      manager.loadAndSetActiveStore(store);
  }
  if (auto scheme = url.getParameterByKey("urlscheme"))
    ipc::OrvSingleSignOn::sharedOrvSingleSignOn().sendAppLaunch(*scheme);
}
