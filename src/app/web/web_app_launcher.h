#pragma once
// Opens a store's web and SaaS applications: no launch file and no session
// engine. It checks (or makes) the subscription, asks the store's single
// sign-on URL for the application's address (renewing a lapsed gateway logon
// once, fetching tokens once when the server asks for them), and opens the
// result in the secure browser app when its scheme can be opened, else in
// the web session view. Main thread; one launch at a time, whose requests
// turn the main loop until they end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class AuthManagerClient;
class JXApplication;
class Store;

// Form encoding of UTF-8 text: ASCII letters, digits, "-", ".", "_" and "~"
// stay, a space becomes "+", every other byte "%" and two lower-case hex
// digits. None for text that is not UTF-8.
std::optional<std::string> URLEncodedString(std::string_view text);

class WebAppLauncher {
 public:
  static constexpr const char* kSecureBrowserScheme = "orvmobilebrowser";
  static constexpr const char* kSecureBrowserSecureScheme = "orvmobilebrowsers";
  static constexpr const char* kErrorReasonHeader = "X-Orvane-Error-Reason";
  static constexpr const char* kOverlayKey = "StoreItemPleaseWait";
  static constexpr const char* kWillLaunchNotification = "JXApplicationWillLaunchAppNotification";
  static constexpr double kSsoTimeoutSeconds = 60;

  // Subscription states of a resource.
  enum : int32_t { kPending = 1, kSubscribed = 2, kNotSubscribed = 3, kDenied = 4 };

  static WebAppLauncher& sharedWebAppLauncher();

  // A web application (a content URL only).
  void startWebSessionforApp(const std::shared_ptr<JXApplication>& app, Store& store);
  // A SaaS application (an SSO URL and a content URL).
  void startWebSessionforSaaSApp(const std::shared_ptr<JXApplication>& app, Store& store);
  // Opens the URL in the secure browser app or the web session view.
  void startWebSessionforURL(const std::string& url, const std::string& appName,
                             const std::shared_ptr<JXApplication>& app);
  bool isAppSubscribed(JXApplication* app);
  static void showAlertForAppStatus(int32_t subscriptionState);

  // The URL in the secure browser app's scheme; none when it is no http or
  // https URL. Only the URL's own leading scheme changes.
  static std::optional<std::string> prepareGlimmetURL(const std::string& url);
  // The direct form of a URL under the last used store's default gateway
  // and "/cvpn"; anything else unchanged.
  static std::string deCVPNizeURL(const std::string& text);
  static std::string deCVPNizeURL(const std::string& text, const std::string& gateway);

  void startOverlay();
  void endOverlay();

  Store* store() const { return store_; }
  void setStore(Store* store) { store_ = store; }
  const std::shared_ptr<AuthManagerClient>& authClient() const { return authClient_; }
  void setAuthClient(std::shared_ptr<AuthManagerClient> client) { authClient_ = std::move(client); }

 private:
  WebAppLauncher() = default;
  void runSaaSSteps(const std::shared_ptr<JXApplication>& app, Store& store);

  Store* store_ = nullptr;
  std::shared_ptr<AuthManagerClient> authClient_;
  bool launching_ = false;
};
