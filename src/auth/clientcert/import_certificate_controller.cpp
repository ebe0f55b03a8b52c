#include "auth/clientcert/import_certificate_controller.h"

#include <algorithm>
#include <cctype>

#include "auth/clientcert/import_certificate_info_controller.h"
#include "auth/dialogs/login_dialog_helpers.h"
#include "auth/net/async_http.h"
#include "base/secure.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

#define PAGE_LOG(level, ...) \
  OrvLog("ImportCertificateController", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

std::string loc(const std::string& key) { return platform::localizedString(key); }

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

ImportCertificateController::ImportCertificateController() = default;

ImportCertificateController::~ImportCertificateController() {
  if (webView_) webView_->setDelegate(nullptr);
  base::secureWipe(download_);
}

std::string ImportCertificateController::importFailureMessageKey(int32_t code) {
  switch (code) {
    case -26275:
      return "CertificateFormatNotSupportedErrorKey";
    case -25299:
      return "CertificateExistsErrorKey";
    case -25293:
      return "WrongPasswordErrorKey";
    default:
      return "ImportCertificateFailedMessage";
  }
}

bool ImportCertificateController::isHtmlAnswer(const std::string& contentType, const std::vector<uint8_t>& body) {
  std::string type = lower(contentType);
  size_t b = type.find_first_not_of(" \t");
  type = b == std::string::npos ? std::string() : type.substr(b);
  if (!type.empty()) return startsWith(type, "text/html") || startsWith(type, "application/xhtml+xml");
  // No type given: a page says so in its first bytes.
  std::string head(body.begin(), body.begin() + std::min<size_t>(body.size(), 512));
  head = lower(head);
  size_t start = head.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return false;
  head = head.substr(start);
  return startsWith(head, "<!doctype html") || startsWith(head, "<html");
}

ui::WebView& ImportCertificateController::webView() {
  view();
  return *webView_;
}

ui::ActivityIndicatorView& ImportCertificateController::activityIndicator() {
  view();
  return *activity_;
}

void ImportCertificateController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 416});
  root->setBackgroundColor(ui::Color::white());
  webView_ = std::make_shared<ui::WebView>();
  webView_->setFrame(root->bounds());
  webView_->scalesPageToFit = true;
  // Every answer comes through the fetch below first; the engine draws the pages.
  webView_->setDrawsGivenPages(true);
  webView_->setDelegate(this);
  root->addSubview(webView_);
  activity_ = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{0, 0, 37, 37});
  activity_->setColor(ui::Color::gray());
  root->addSubview(activity_);
  setView(root);
}

void ImportCertificateController::viewDidLayoutSubviews() {
  ui::Rect b = view().bounds();
  webView_->setFrame(b);
  activity_->setFrame({b.size.width / 2 - 18.5, b.size.height / 2 - 18.5, 37, 37});
}

void ImportCertificateController::viewDidLoad() {
  setTitle(loc("CertificateKey"));
  webView_->loadRequest({address});
}

bool ImportCertificateController::shouldStartLoadWithRequest(ui::WebView&, const ui::WebRequest& r,
                                                             ui::NavigationType) {
  if (showingPage_) return true;
  uint64_t load = ++load_;
  std::weak_ptr<ImportCertificateController> weak =
      std::static_pointer_cast<ImportCertificateController>(shared_from_this());
  // The web view starts the load first; the fetch runs once that returned.
  platform::MainLoop::main().post([weak, load, url = r.url] {
    if (auto self = weak.lock()) self->fetch(load, url);
  });
  return true;
}

void ImportCertificateController::webViewDidStartLoad(ui::WebView&) {
  if (!showingPage_) activity_->startAnimating();
}

void ImportCertificateController::webViewDidFinishLoad(ui::WebView&) { activity_->stopAnimating(); }

void ImportCertificateController::fetch(uint64_t load, const std::string& url) {
  if (load != load_ || !inNavigation()) return;  // a later load took over, or the page went
  if (!isSecureCertificateAddress(url)) {
    PAGE_LOG(2, "Refused to fetch a certificate over an address that is not https.");
    webView_->stopLoading();
    if (alert("ImportCertificateFailedTitle", loc("ImportCertificateInsecureAddressMessage"), "OkButtonText") >= 0)
      leaveSoon();
    return;
  }
  auto http = AsyncHTTP::asyncHTTP();
  // A server certificate that does not verify ends the fetch after its alert,
  // with no store set-up offered.
  http->accountDiscoveryURLCheck = true;
  http->httpsRedirectsOnly = true;
  platform::UrlRequest request;
  request.url = url;
  request.timeoutMs = kLoadTimeoutMs;
  auto body = http->issueRequest(request, false);
  if (load != load_ || !inNavigation()) return;
  if (http->didCancel() || http->statusCode() == kAsyncHttpCancelledStatus) {
    PAGE_LOG(3, "The certificate fetch was cancelled.");
    webView_->stopLoading();
    leaveSoon();
    return;
  }
  if (!http->response() && http->error()) {
    webView_->failLoad(*http->error());
    return;
  }
  // A redirect away from https is not followed.
  const std::string finalUrl = http->response() && !http->response()->url.empty() ? http->response()->url : url;
  long status = http->statusCode();
  std::string location = status >= 300 && status < 400 ? http->responseLocation() : std::string();
  if (!isSecureCertificateAddress(finalUrl) || (!location.empty() && lower(location).rfind("http:", 0) == 0)) {
    PAGE_LOG(2, "The certificate address leads away from https; not followed.");
    if (body) base::secureWipe(*body);
    webView_->stopLoading();
    if (alert("ImportCertificateFailedTitle", loc("ImportCertificateInsecureAddressMessage"), "OkButtonText") >= 0)
      leaveSoon();
    return;
  }
  std::vector<uint8_t> data = body.value_or(std::vector<uint8_t>{});
  if (body) base::secureWipe(*body);
  if (isHtmlAnswer(http->valueForHeaderKey("Content-Type"), data)) {
    showingPage_ = true;
    webView_->loadHTMLString(std::string(data.begin(), data.end()), finalUrl);
    showingPage_ = false;
    webView_->finishLoad();
    return;
  }
  if (http->error() || http->statusCode() != 200) {
    std::string text = http->error() ? http->error()->description() : http->checkResponse();
    base::secureWipe(data);
    webView_->failLoad(base::Error("NSURLErrorDomain", http->statusCode(), text));
    return;
  }
  download_ = std::move(data);
  downloadUrl_ = finalUrl;
  base::Error interrupted(ui::kWebViewErrorDomain, kFrameLoadInterrupted, "Frame load interrupted");
  interrupted.userInfo[kFailingUrlKey] = finalUrl;
  webView_->failLoad(interrupted);
}

void ImportCertificateController::didFailLoadWithError(ui::WebView&, const base::Error& e) {
  activity_->stopAnimating();
  if (e.code == kCancelled) return;
  if (e.domain == ui::kWebViewErrorDomain && e.code == kFrameLoadInterrupted) {
    std::string failing;
    if (auto it = e.userInfo.find(kFailingUrlKey); it != e.userInfo.end())
      if (auto* s = std::any_cast<std::string>(&it->second)) failing = *s;
    std::vector<uint8_t> data;
    if (!failing.empty() && failing == downloadUrl_) data.swap(download_);
    base::secureWipe(download_);
    downloadUrl_.clear();
    importFile(std::move(data));
    return;
  }
  if (alert("WebViewCannotOpenPageTitle", e.description(), "CancelButtonText") == 0) leaveSoon();
}

void ImportCertificateController::importFile(std::vector<uint8_t> data) {
  if (data.empty()) {
    alert("ImportCertificateFailedTitle", loc("ImportCertificateFailedNoDataMessage"), "OkButtonText");
    leaveSoon();
    return;
  }
  auto dialog = LoginDialogHelpers::requestPassword();
  if (!dialog || dialog->didCancel() || !inNavigation()) {
    base::secureWipe(data);
    leaveSoon();
    return;
  }
  base::SecretString password(dialog->fieldValueForName("Pass"));
  auto keychain = JXKeychainInterface::keychainInterface();
  int32_t code = keychain->addCertificate(data, certLabel, password);
  base::secureWipe(data);
  if (code == 0) {
    certInfo = keychain->certInfoforCertLabel(certLabel);
    if (auto d = delegate.lock(); d && certInfo) {
      d->addCert(*certInfo);
      d->setCertInfo(*certInfo);
    }
    returnToDelegateSoon();
    return;
  }
  PAGE_LOG(2, "Importing the certificate failed: %d, %@.", int(code), keychain->errorText(code).c_str());
  if (alert("ImportCertificateFailedTitle", loc(importFailureMessageKey(code)), "CancelButtonText") == 0) leaveSoon();
}

int ImportCertificateController::alert(const std::string& titleKey, const std::string& message,
                                       const std::string& buttonKey) {
  auto a = std::make_shared<GAlertView>(loc(titleKey), message, GAlertView::Fields{}, loc(buttonKey), std::string());
  return a->display();
}

void ImportCertificateController::leaveSoon() {
  std::weak_ptr<ImportCertificateController> weak =
      std::static_pointer_cast<ImportCertificateController>(shared_from_this());
  platform::MainLoop::main().addTimer(kLeaveDelayMs, [weak] {
    auto self = weak.lock();
    auto* nav = self ? self->navigationController() : nullptr;
    if (nav && nav->topViewController() == self.get()) nav->popViewController(true);
  });
}

void ImportCertificateController::returnToDelegateSoon() {
  std::weak_ptr<ImportCertificateController> weak =
      std::static_pointer_cast<ImportCertificateController>(shared_from_this());
  std::weak_ptr<ImportCertificateDelegate> target = delegate;
  platform::MainLoop::main().addTimer(kLeaveDelayMs, [weak, target] {
    auto self = weak.lock();
    auto* nav = self ? self->navigationController() : nullptr;
    if (!nav) return;
    auto d = target.lock();
    ui::ViewController* screen = d ? d->importReturnScreen() : nullptr;
    for (auto& vc : nav->viewControllers()) {
      if (vc.get() == screen) {
        nav->popToViewController(screen, true);
        return;
      }
    }
    if (nav->topViewController() == self.get()) nav->popViewController(true);
  });
}
