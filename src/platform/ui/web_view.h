#pragma once
// A web view as an interface: it records what it was asked to load and
// reports navigation through its delegate; pages are not rendered and no
// script runs. With its page loader on, an allowed main-document request is
// fetched through a UrlSession (shared cookies, registered protocols) and the
// load finishes or fails with what came back; otherwise tests (or the
// driver) finish or fail a load by hand.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/ui/view.h"
#include "platform/url_loading.h"

namespace platform::ui {

class WebView;

inline constexpr const char* kWebViewErrorDomain = "WebViewErrorDomain";

// What marks a request as a web view's: the User-Agent token of our web
// view, and a request property (UrlRequest::properties) set to "YES".
inline constexpr const char* kWebViewUserAgentToken = "PortivoWebView";
inline constexpr const char* kWebViewRequestProperty = "PortivoWebViewRequest";

enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct WebRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  uint32_t timeoutMs = 0;  // 0: the loader's default
};

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool shouldStartLoadWithRequest(WebView& w, const WebRequest& r, NavigationType type) { return true; }
  virtual void webViewDidStartLoad(WebView& w) {}
  virtual void webViewDidFinishLoad(WebView& w) {}
  virtual void didFailLoadWithError(WebView& w, const base::Error& e) {}
};

class WebView : public View {
 public:
  WebView();
  ~WebView() override;

  // The User-Agent the page loader sends (with kWebViewUserAgentToken).
  static std::string userAgent();

  WebViewDelegate* delegate() const { return delegate_; }
  void setDelegate(WebViewDelegate* d) { delegate_ = d; }
  // Asks should-start; when allowed the request becomes current and
  // did-start is told. False when the delegate refused.
  bool loadRequest(const WebRequest& r, NavigationType type = NavigationType::Other);
  void loadHTMLString(const std::string& html, const std::string& baseUrl);
  const std::optional<WebRequest>& request() const { return current_; }
  std::string url() const { return current_ ? current_->url : std::string(); }
  const std::string& html() const { return html_; }
  bool isLoading() const { return loading_; }
  bool canGoBack() const { return back_.size() > 0; }
  bool canGoForward() const { return forward_.size() > 0; }
  bool goBack();
  bool goForward();
  bool reload();
  // Stops a running load: did-fail with kWebViewErrorDomain, code -999
  // (cancelled).
  void stopLoading();
  // Every request the delegate allowed, in order.
  const std::vector<WebRequest>& history() const { return loaded_; }
  // Scripts asked for are recorded; with no engine the answer is empty
  // unless a test installed a responder.
  std::string evaluateScript(const std::string& script);
  const std::vector<std::string>& scripts() const { return scripts_; }
  void setScriptResponder(std::function<std::string(const std::string&)> r) { responder_ = std::move(r); }
  // Off: no script runs (evaluateScript answers empty and records nothing).
  bool javaScriptEnabled = true;
  // Confines file access: with a file URL set here, no other "file:" URL
  // may load, whoever asks (a page that shows a local file reaches no
  // other file); empty: no confinement.
  std::string onlyFileUrl;
  bool scalesPageToFit = false;
  // Whether a page may raise the keyboard only after a user's touch.
  bool keyboardDisplayRequiresUserAction = true;

  // The page loader (off by default). On, every allowed request but
  // "about:blank" is fetched with userAgent() when it names none, the web
  // view's request property, and the shared cookie store; the load then
  // finishes with the final URL as url(), the body as html() and the status
  // as statusCode(), or fails with the loading error. Main thread only.
  void setLoadsPages(bool on) { loadsPages_ = on; }
  bool loadsPages() const { return loadsPages_; }
  long statusCode() const { return status_; }

  // Decides the authentication challenges of this view's own session (its
  // page loads and its connections); none: the platform's default handling.
  using ChallengeHandler =
      std::function<void(const AuthChallenge&, std::function<void(ChallengeDisposition, Credential)>)>;
  void setChallengeHandler(ChallengeHandler h);
  // Sends a request on this view's own session, outside the page's history:
  // onResponse runs once, on the main loop, with the first response or the
  // failure. Cancelling the task (or the view going) ends it silently.
  using ConnectionHandler = std::function<void(const UrlResponse*, const std::optional<base::Error>&)>;
  std::shared_ptr<UrlTask> openConnection(const WebRequest& r, ConnectionHandler onResponse);

  // What the page's side does, driven by tests.
  void finishLoad();
  void failLoad(const base::Error& e);
  bool clickLink(const std::string& url) { return loadRequest({url}, NavigationType::LinkClicked); }
  void draw(Painter& p) const override;

  // The loader's state; named here for the session's delegate alone.
  struct PageLoader;

 private:
  PageLoader& pageLoader();
  UrlSession& session();
  UrlRequest urlRequest(const WebRequest& r) const;
  void fetch(const WebRequest& r);
  void cancelFetch();

  WebViewDelegate* delegate_ = nullptr;
  std::optional<WebRequest> current_;
  std::string html_;
  bool loading_ = false;
  std::vector<WebRequest> back_, forward_, loaded_;
  std::vector<std::string> scripts_;
  std::function<std::string(const std::string&)> responder_;
  bool loadsPages_ = false;
  bool fetchSuppressed_ = false;
  long status_ = 0;
  std::shared_ptr<PageLoader> pages_;
  std::shared_ptr<UrlSessionDelegate> relay_;
};

}  // namespace platform::ui
