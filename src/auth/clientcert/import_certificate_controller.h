#pragma once
// The import page: opens the certificate address in its web view. The web
// view fetches nothing itself: every load it starts (a link tapped on the
// page too) is fetched through AsyncHTTP: an HTML answer is given to the web
// view, which draws it, any other answer is the file, reported as the web
// view reports a download it does not display (code 102 with the failing
// URL). The file's password is asked with the password dialog and
// the identity imported under the name the user gave; on success the
// chooser gets it as the store's certificate. Only https addresses whose
// server certificate verifies are fetched. Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/clientcert/configure_certificate_controller.h"
#include "platform/ui/controls.h"
#include "platform/ui/controllers.h"
#include "platform/ui/web_view.h"

class ImportCertificateController : public platform::ui::ViewController, public platform::ui::WebViewDelegate {
 public:
  static constexpr long kFrameLoadInterrupted = 102;
  static constexpr long kCancelled = -999;
  static constexpr const char* kFailingUrlKey = "NSErrorFailingURLKey";
  static constexpr uint32_t kLoadTimeoutMs = 120000;
  static constexpr uint64_t kLeaveDelayMs = 500;

  ImportCertificateController();
  ~ImportCertificateController() override;

  std::string address;    // the URL to open
  std::string certLabel;  // the name the user gave
  std::optional<CertificateInfo> certInfo;  // the imported identity
  std::weak_ptr<ImportCertificateDelegate> delegate;

  platform::ui::WebView& webView();
  platform::ui::ActivityIndicatorView& activityIndicator();

  // The message key of a failed import's alert.
  static std::string importFailureMessageKey(int32_t code);
  // Whether an answer is a page to show rather than a file.
  static bool isHtmlAnswer(const std::string& contentType, const std::vector<uint8_t>& body);

  // Platform callbacks.
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  bool shouldStartLoadWithRequest(platform::ui::WebView& w, const platform::ui::WebRequest& r,
                                  platform::ui::NavigationType type) override;
  void webViewDidStartLoad(platform::ui::WebView& w) override;
  void webViewDidFinishLoad(platform::ui::WebView& w) override;
  void didFailLoadWithError(platform::ui::WebView& w, const base::Error& e) override;

 private:
  void fetch(uint64_t load, const std::string& url);
  void importFile(std::vector<uint8_t> data);
  // Waits for an alert with one button.
  int alert(const std::string& titleKey, const std::string& message, const std::string& buttonKey);
  void leaveSoon();
  void returnToDelegateSoon();
  bool inNavigation() const { return navigationController() != nullptr; }

  std::shared_ptr<platform::ui::WebView> webView_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> activity_;
  uint64_t load_ = 0;        // counts the loads the web view started
  bool showingPage_ = false;  // set while an answer's HTML goes into the web view
  std::string downloadUrl_;
  std::vector<uint8_t> download_;
};
