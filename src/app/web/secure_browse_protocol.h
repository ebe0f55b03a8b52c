#pragma once
// The secure-browse URL protocol. While a web application of a store behind
// the legacy gateway is shown from outside the company network, it claims
// the web views' requests (their User-Agent token) not yet marked
// "OrvaneSecureBrowserIOS" "YES", sends each to the gateway's rewrite form
// (<gateway>/<rewrite path>/<scheme>/<host>/<path>) with the gateway's and the
// site's cookies, and hands the answer back under the original URL. A
// redirect in rewritten form goes back to the asking session as the direct
// URL, marked "NO", and is claimed again.
//
// Class-wide state is written on the main thread by startSecureBrowse and
// read by the URL loading system's threads: it is an immutable snapshot
// replaced under a lock. One instance serves one claimed request; its
// connection's callbacks run on the state's session's network thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_loading.h"

class JXApplication;
class Store;

// The gateway's response presented under the original URL. Status and
// header fields are the gateway's.
class SBHTTPResponse {
 public:
  SBHTTPResponse(platform::UrlResponse httpResponse, std::string url);

  const std::string& url() const { return url_; }
  const std::string& MIMEType() const { return mimeType_; }
  // -1 when the gateway named no length.
  int64_t expectedContentLength() const { return expectedContentLength_; }
  const std::string& textEncodingName() const { return textEncodingName_; }
  long statusCode() const { return httpResponse_.statusCode; }
  const platform::HeaderList& allHeaderFields() const { return httpResponse_.headers; }
  // What the asking session is given.
  platform::UrlResponse urlResponse() const;

 private:
  platform::UrlResponse httpResponse_;
  std::string url_, mimeType_, textEncodingName_;
  int64_t expectedContentLength_ = -1;
};

// A cookie stored again by the protocol, with its own HTTP-only flag.
class SBHTTPCookie {
 public:
  SBHTTPCookie(const platform::Cookie& properties, bool httpOnly);
  bool isHTTPOnly() const { return bHttpOnly_; }
  const platform::Cookie& cookie() const { return cookie_; }

 private:
  platform::Cookie cookie_;
  bool bHttpOnly_;
};

class SecureBrowseProtocol : public platform::UrlProtocolLoader,
                             public platform::UrlSessionDelegate,
                             public std::enable_shared_from_this<SecureBrowseProtocol> {
 public:
  static constexpr const char* kMarkerHeader = "OrvaneSecureBrowserIOS";
  static constexpr const char* kGatewayHeader = "X-Orvane-Gateway";
  static constexpr const char* kDefaultRewritePath = "cvpn";
  static constexpr uint32_t kTimeoutMs = 30000;
  static constexpr double kRewriteModeTimeoutSeconds = 10;

  // What the protocol reads while it is registered.
  struct State {
    std::string gatewayURL;   // the store's default gateway, as written
    std::string gatewayHost;  // its host, with ":port" when it names one
    std::string gatewayName;  // its host alone, lower-cased
    std::string rewritePath = kDefaultRewritePath;
    std::string rewriteBase;  // gatewayURL "/" rewritePath
    // Of the last used store when the protocol was last switched.
    uint32_t storeType = 0;
    bool ignoreCertErrors = false;
    std::optional<std::vector<uint8_t>> certId;
    std::shared_ptr<Store> store;
    // The protocol's own session for this state's requests, so connections
    // to the gateway are kept alive; a new state gets a new one.
    std::shared_ptr<platform::UrlSession> session;
  };

  // Chooses for the application: this protocol for a VPN application of a
  // store behind the legacy gateway while outside the company network,
  // else the web-view authentication protocol. Main thread.
  static void startSecureBrowse(const JXApplication& application);
  // Unregisters both protocols.
  static void stopSecureBrowse();
  static void start();
  static void stop();
  static bool isStarted();
  // Asks the gateway for its rewrite path (blocking, on the calling
  // thread's loop) and keeps it in the class-wide state.
  static std::string secureBrowsePath();
  static bool canInitWithRequest(const platform::UrlRequest& request);
  static platform::UrlRequest canonicalRequestForRequest(const platform::UrlRequest& request) {
    return request;
  }
  static std::shared_ptr<const State> state();
  // The delegate of the state's sessions; whether the calling thread is in
  // one of its callbacks.
  static platform::UrlSessionDelegate& dispatcher();
  static bool inSessionCallback();

  // The pure steps, for tests and the fuzz target.
  // The path a rewrite-mode answer names: the second field of its first
  // "SB:" line when that is one plain path segment; none (so "cvpn") else.
  static std::optional<std::string> rewritePathFromAnswer(long statusCode, const std::string& body);
  static bool isUsableRewritePath(const std::string& path);
  // The URL text without its "http://" or "https://".
  static std::string pathFromURL(const std::string& url);
  // A text under rewriteBase "/" "http(s)" "/" as the direct URL; anything
  // else unchanged.
  static std::string deCVPNizeURL(const std::string& text, const std::string& rewriteBase);
  // Where the asking session is sent after the gateway redirected a request
  // for originalUrl to redirectedUrl with that Location.
  static std::string redirectTarget(const std::string& originalUrl, const std::string& redirectedUrl,
                                    const std::optional<std::string>& location,
                                    const std::string& rewriteBase);

  SecureBrowseProtocol(platform::UrlRequest request, std::shared_ptr<platform::UrlProtocolClient> client);
  ~SecureBrowseProtocol() override;

  void startLoading() override;
  void stopLoading() override;
  std::string deCVPNizeURL(const std::string& text) const;
  void handleCookiesForResponse(const platform::UrlResponse& response, const std::string& url) const;

  // The connection's callbacks.
  void willPerformRedirect(platform::UrlTask& task, const platform::UrlResponse& response,
                           const platform::UrlRequest& newRequest,
                           std::function<void(std::optional<platform::UrlRequest>)> decide) override;
  void didReceiveChallenge(
      platform::UrlTask& task, const platform::AuthChallenge& challenge,
      std::function<void(platform::ChallengeDisposition, platform::Credential)> decide) override;
  void didReceiveResponse(platform::UrlTask& task, const platform::UrlResponse& response) override;
  void didReceiveData(platform::UrlTask& task, const std::vector<uint8_t>& data) override;
  void didComplete(platform::UrlTask& task, const std::optional<base::Error>& error) override;

 private:
  struct Dispatcher;
  void cleanup();

  platform::UrlRequest request_;
  std::shared_ptr<platform::UrlProtocolClient> client_;
  std::shared_ptr<const State> state_;  // as it was when the request was claimed

  std::mutex mu_;
  std::shared_ptr<platform::UrlTask> connection_;
  bool done_ = false;  // the client heard the end, or the request was stopped
};
