// What other applications, pages, files and the widget hand to the
// application: recognised on arrival, parked in the delegate's pending
// fields and dispatched on the next activation (tokens, then a service
// record, then a launch file). Main thread.
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "app/launch/custom_url.h"
#include "app/launch/modal_app_launch_view_controller.h"
#include "auth/softtoken/rsa_import_token_service.h"
#include "base/ascii.h"
#include "base/percent.h"
#include "engine/core/ncs.h"
#include "ipc/ipc_client_lib.h"
#include "ipc/orv_single_sign_on.h"
#include "platform/clock.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/url_loading.h"
#include "platform/url_opener.h"
#include "sdk/zox_sdk_manager.h"
#include "store/discovery/service_record_manager.h"
#include "store/store_manager.h"

namespace fs = std::filesystem;

namespace {

std::string L(const char* key) { return platform::localizedString(key); }

}  // namespace

std::string ApplicationDelegate::maskedUrlForLog(const std::string& url) {
  size_t q = url.find('?');
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q + 1);
  size_t at = q + 1;
  while (at <= url.size()) {
    size_t amp = url.find('&', at);
    std::string pair = url.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    size_t eq = pair.find('=');
    out += eq == std::string::npos ? pair : pair.substr(0, eq) + "=***";
    if (amp == std::string::npos) break;
    out += '&';
    at = amp + 1;
  }
  return out;
}

namespace {

std::string pathExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

std::string lastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The reconnect question's clicks go to the delegate's alert handling.
struct ReconnectAlertDelegate : platform::ui::AlertViewDelegate {
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override {
    if (ApplicationDelegate* d = ApplicationDelegate::sharedInstance()) d->alertViewClickedButtonAtIndex(a.tag(), index);
  }
};

// The launch view tells that it went; it is let go after its own call.
struct HandOverLaunchViewGone : JXModalAppLaunchViewControllerDelegate {
  void appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController&) override {
    platform::MainLoop::main().post([] {
      if (ApplicationDelegate* d = ApplicationDelegate::sharedInstance()) d->appLaunchControllerViewDidRemoveView();
    });
  }
};

ReconnectAlertDelegate& reconnectAlertDelegate() {
  static ReconnectAlertDelegate d;
  return d;
}

}  // namespace

bool ApplicationDelegate::compareDocumentType(const std::optional<std::string>& a, const std::string& b) {
  return a && base::equalsIgnoringCase(*a, b);
}

// A file's text, held to the launch-file cap; none when it cannot be read.
std::optional<std::string> ApplicationDelegate::fileText(const std::string& url, const char* what) {
  auto pieces = platform::urlPieces(url);
  if (!pieces || !base::equalsIgnoringCase(pieces->scheme, "file") || pieces->path.empty()) {
    APP_LOG(2, "The %s is not a local file.", what);
    return std::nullopt;
  }
  std::error_code ec;
  fs::path path = pieces->path;
  auto size = fs::file_size(path, ec);
  if (ec || size > kNcsMaxLaunchFileBytes) {
    APP_LOG(2, "The %s cannot be read (%s).", what, ec ? ec.message().c_str() : "over 8 MiB");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    APP_LOG(2, "The %s cannot be opened.", what);
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ApplicationDelegate::handleOpenURL(const std::optional<std::string>& urlIn) {
  launchedFromWorkloft = false;
  if (!urlIn || urlIn->empty()) return false;
  const std::string& url = *urlIn;
  auto pieces = platform::urlPieces(url);
  std::string scheme = platform::UrlOpener::schemeOf(url);
  std::string host = pieces ? pieces->host : std::string();
  std::string ext = pieces ? pathExtension(pieces->path) : std::string();

  if (!host.empty() && base::equalsIgnoringCase(host, kCompanionLaunchHost)) {
    companionLaunch(url);
    return false;
  }
  if (compareDocumentType(ext, kLaunchFileExtension)) {
    gRxpFile_ = fileText(url, "launch file");
    gRxpInitialProgram_ = gRxpFile_ ? ZoxSdkManager::getInitialProgramFromRxpFile(*gRxpFile_) : std::nullopt;
    prepareForSessionInvocation();
    APP_LOG(4, "handleOpenURL: a launch file arrived (%s).", gRxpFile_ ? "read" : "unreadable");
    return false;
  }
  if (compareDocumentType(ext, "sdtid") || compareDocumentType(ext, "xml")) {
    gSdtIdFile_ = fileText(url, "token file");
    APP_LOG(4, "handleOpenURL: a token file arrived (%s).", gSdtIdFile_ ? "read" : "unreadable");
    return false;
  }
  if (scheme.size() >= std::strlen(kSoftTokenLinkScheme) &&
      base::equalsIgnoringCase(scheme.substr(0, std::strlen(kSoftTokenLinkScheme)), kSoftTokenLinkScheme)) {
    APP_LOG(4, "We have received an RSA CTF Data link.");
    gCTFData_ = url;
    return false;
  }
  if (compareDocumentType(ext, "jx")) {
    jxFileName_ = lastPathComponent(pieces->path);
    gcrFile_ = fileText(url, "service record");
    APP_LOG(4, "handleOpenURL: service record %s.", jxFileName_->c_str());
    return false;
  }
  if (base::equalsIgnoringCase(scheme, ipc::kRequestScheme) && base::equalsIgnoringCase(host, kWidgetRequestHost) &&
      (pieces->path.empty() || pieces->path == "/")) {
    widgetRelaunch(url);
    return false;
  }
  // Only our own scheme is claimed by the application: the system hands no
  // other to it, so nothing else is a command.
  if (!base::equalsIgnoringCase(scheme, ipc::kRequestScheme)) {
    APP_LOG(3, "handleOpenURL: the scheme %s is not the application's.", scheme.c_str());
    return false;
  }
  return handleCommandUrl(url);
}

void ApplicationDelegate::companionLaunch(const std::string& url) {
  // The application identifier: the first query parameter's value.
  std::optional<std::string> appId;
  if (auto pieces = platform::urlPieces(url); pieces && pieces->query) {
    std::string first = pieces->query->substr(0, pieces->query->find('&'));
    size_t eq = first.find('=');
    if (eq != std::string::npos) {
      std::string value = first.substr(eq + 1);
      value = value.substr(0, value.find('='));
      appId = base::percentDecodeUtf8(value);
    }
  }
  gWorkloftRXPFile_.reset();
  ipc::IPCClientLib* client = ipc::IPCClientLib::sharedIPCClientLib();
  if (client && appId) {
    std::optional<std::string> file;
    if (client->GetRXPFile(file, *appId) != 0) {
      ipc::IPCClientLib::ReleaseMe();
      APP_LOG(4, "Disconnecting and resetting session and trying again");
      file.reset();
      client = ipc::IPCClientLib::sharedIPCClientLib();
      if (!client || client->GetRXPFile(file, *appId) != 0) {
        APP_LOG(2, "ERROR: IPC communication failed for second time too giving up.");
        file.reset();
      }
    }
    gWorkloftRXPFile_ = std::move(file);
  }
  if (!gWorkloftRXPFile_) return;
  gWorkloftRXPInitialProgram_ = ZoxSdkManager::getInitialProgramFromRxpFile(*gWorkloftRXPFile_);
  launchedFromWorkloft = true;
  prepareForSessionInvocation();
}

// The widget's relaunch of the last application: only a request the
// widget itself just made (its nonce, at most a minute old) counts, so a
// page cannot start the last application by opening the URL.
bool ApplicationDelegate::widgetRelaunch(const std::string& url) {
  platform::HostPrefs& suite = platform::HostPrefs::suite("group." + getGroupId());
  std::optional<std::string> nonce = CustomUrl(url).getParameterByKey("nonce");
  int64_t command = suite.integer("launchCommand", 0);
  std::string expected = suite.string("launchNonce");
  double setAt = suite.real("launchTime", 0);
  double now = std::chrono::duration<double>(platform::clock().wallTime().time_since_epoch()).count();
  bool fresh = now - setAt <= kWidgetRequestMaxAgeSeconds && now >= setAt;
  auto clear = [&suite] {
    platform::HostPrefs::Batch batch(suite);
    suite.setInteger("launchCommand", 0);
    suite.remove("launchNonce");
    suite.remove("launchTime");
  };
  if (command == 0) {
    APP_LOG(3, "handleOpenURLFromExtension: no widget request is waiting.");
    return false;
  }
  if (!fresh) {
    APP_LOG(3, "handleOpenURLFromExtension: the widget's request is stale; it is dropped.");
    clear();
    return false;
  }
  if (!nonce || nonce->empty() || expected.empty() || *nonce != expected) {
    APP_LOG(3, "handleOpenURLFromExtension: the request does not carry the widget's nonce.");
    return false;
  }
  std::string appName = suite.string("appName");
  clear();
  ++widgetRelaunchesTaken_;
  APP_LOG(4, "handleOpenURLFromExtension: Call launchFromUrl: paramUrl: %s.", maskedUrlForLog(url).c_str());
  platform::MainLoop::main().post([this, appName, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    if (appLaunchDelegate_) appLaunchDelegate_->lauchAppWithAppName(appName);
  });
  return true;
}

void ApplicationDelegate::prepareForSessionInvocation() {
  if (session_) session_->keepSessionActiveWhenSessionViewDisappearsWithOption(true);
  if (nav_ && nav_->presentedViewController()) nav_->dismissViewController(false);
}

void ApplicationDelegate::dispatchPendingHandOvers() {
  if (gCTFData_ || gSdtIdFile_) {
    handleRSAImportTokenAction();
    return;
  }
  if (gcrFile_) {
    handleServiceRecord();
    return;
  }
  platform::MainLoop::main().addTimer(kDispatchDelayMs, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) disconnectAndRelaunchSessionIfRequired();
  });
  if (StoreManager::sharedStoreManager().activeStore())
    platform::NotificationCenter::defaultCenter().post("StoreDidAddRecentApplication");
}

void ApplicationDelegate::handleRSAImportTokenAction() {
  if (!gSdtIdFile_ && !gCTFData_) return;
  std::shared_ptr<RSAImportTokenService> service =
      gSdtIdFile_ ? RSAImportTokenService::initWithTokenLink(base::SecretString(*gSdtIdFile_),
                                                             RSAImportTokenService::kFormatTokenFile)
                  : RSAImportTokenService::initWithTokenLink(base::SecretString(*gCTFData_),
                                                             RSAImportTokenService::kFormatTokenLink);
  gSdtIdFile_.reset();
  gCTFData_.reset();
  service->startImport();
}

void ApplicationDelegate::handleServiceRecord() {
  if (!didEnterForeground_) return;  // the launch pad's next appearance does it
  APP_LOG(4, "application did enter foreground, so process service record directly.");
  startServiceRecordProcess(false, false);
}

void ApplicationDelegate::serviceRecordNotification() {
  platform::MainLoop::main().addTimer(5000, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) startServiceRecordProcess(false, false);
  });
}

void ApplicationDelegate::disconnectAndRelaunchSessionIfRequired() {
  if (!gRxpFile_ && !gWorkloftRXPFile_) return;
  anotherRXPLaunchInProgress_ = true;
  const std::string& file = gWorkloftRXPFile_ ? *gWorkloftRXPFile_ : *gRxpFile_;
  std::optional<std::string> program = gWorkloftRXPInitialProgram_ ? gWorkloftRXPInitialProgram_ : gRxpInitialProgram_;
  bool seamless = ZoxSdkManager::isSeamlessModeSupportedInRxpFile(file);
  std::optional<std::string> key = ZoxSdkManager::getSessionSharingKeyFromRxpFile(file);
  bool present = session_ && session_->isSessionViewPresent();
  bool tokensMatch = present && key && base::equalsIgnoringCase(session_->getCurrentSessionSharingToken(), *key);
  if (present && !(seamless && session_->canCurrentAppShareSession())) {
    APP_LOG(4, "We can't share the session.");
    session_->invalidateShowSessionTimer();
    // The program on screen: the one shown last, else the one the session launched.
    std::string current = currentRXPInitialProgram.value_or(session_->getCurrentInitialProgramName());
    if (tokensMatch && program && base::equalsIgnoringCase(*program, current)) {
      APP_LOG(4, "We will share session. Call showExistingSession.");
      showExistingSession();
    } else {
      APP_LOG(4, "We will not share session.");
      session_->disconnect();
    }
    return;
  }
  APP_LOG(4, "Session sharing is possible.");
  if (present && tokensMatch && program) {
    APP_LOG(4, "The session sharing token is the same.");
    if (auto processes = session_->getApplicationHostProcessIDs()) {
      for (const auto& [id, info] : *processes) {
        if (base::equalsIgnoringCase(info.processName, *program) && !info.activeWindows.empty()) {
          APP_LOG(4, "Call disambiguateReconnect.");
          disambiguateReconnect();
          return;
        }
      }
    }
  }
  APP_LOG(4, "Call launchRXPSession.");
  launchRXPSession();
}

void ApplicationDelegate::disambiguateReconnect() {
  std::string program = (launchedFromWorkloft ? gWorkloftRXPInitialProgram_ : gRxpInitialProgram_).value_or("");
  std::string format = L("DisambiguateReconnectTitleFormat");
  std::string title = format;
  if (size_t at = format.find("%@"); at != std::string::npos) title = format.substr(0, at) + program + format.substr(at + 2);
  auto alert = std::make_shared<platform::ui::AlertView>(
      title, L("DisambiguateReconnectMessage"), &reconnectAlertDelegate(), L("DisambiguateReconnectCancel"),
      std::vector<std::string>{L("DisambiguateReconnectOpen"), L("DisambiguateReconnectNewWindow")});
  alert->setTag(kReconnectAlertTag);
  platform::ui::AlertView::showUntilDismissed(alert);
}

void ApplicationDelegate::showExistingSessionNow() {
  std::optional<std::string> program = launchedFromWorkloft ? gWorkloftRXPInitialProgram_ : gRxpInitialProgram_;
  if (!program) {
    APP_LOG(2, "foreground program is nil.");
    return;
  }
  currentRXPInitialProgram = program;
  if (session_) session_->showSessionView();
  disposeRXPFile();
}

void ApplicationDelegate::abortInvocationNow() {
  if (launchedFromWorkloft) switchToWorkloft();
  disposeRXPFile();
}

void ApplicationDelegate::disposeRXPFile() {
  gRxpFile_.reset();
  gRxpInitialProgram_.reset();
  gWorkloftRXPFile_.reset();
  gWorkloftRXPInitialProgram_.reset();
  anotherRXPLaunchInProgress_ = false;
}

void ApplicationDelegate::switchToWorkloft() {
  launchedFromWorkloft = false;
  anotherRXPLaunchInProgress_ = false;
  platform::UrlOpener::shared().openURL(kCompanionLaunchPadUrl);
}

void ApplicationDelegate::launchRXPSession() {
  std::optional<std::string> file = gWorkloftRXPFile_ && !gWorkloftRXPFile_->empty() ? gWorkloftRXPFile_ : gRxpFile_;
  const char* layout = isDeviceiPad() ? JXModalAppLaunchViewController::kLayoutTablet
                                      : JXModalAppLaunchViewController::kLayoutPhone;
  // The new session names its own program.
  currentRXPInitialProgram.reset();
  modalAppLaunchView_ = JXModalAppLaunchViewController::initWithNibName(layout, true, file);
  platform::ui::View* from = nullptr;
  if (nav_ && !nav_->presentedViewController()) from = &nav_->view();
  APP_LOG(6, "ApplicationDelegate:launchRxpSession: Show session launching view.");
  static HandOverLaunchViewGone gone;
  if (modalAppLaunchView_) {
    modalAppLaunchView_->delegate = &gone;
    modalAppLaunchView_->showSessionLaunchingViewFromRect({}, from);
  }
  disposeRXPFile();
}

void ApplicationDelegate::cleanUpSessionViewControllerAfterDisconnect() {
  APP_LOG(4, "cleanUpSessionViewControllerAfterDisconnect: Entry.");
  if (gRxpFile_ || gWorkloftRXPFile_) {
    // The main loop goes on while the disconnect settles; the launch follows.
    if (relaunchTimer_) platform::MainLoop::main().cancelTimer(relaunchTimer_);
    relaunchTimer_ = platform::MainLoop::main().addTimer(kRelaunchAfterDisconnectMs,
                                                        [this, alive = std::weak_ptr<bool>(alive_)] {
                                                          if (!alive.lock()) return;
                                                          relaunchTimer_ = 0;
                                                          if (gRxpFile_ || gWorkloftRXPFile_) launchRXPSession();
                                                        });
    return;
  }
  if (platform::Application::shared().applicationState() == platform::ApplicationState::Background)
    sendLocalNotificationForSessionTermination();
}
