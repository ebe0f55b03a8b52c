#pragma once
// A web view as an interface: it records what it was asked to load and
// reports navigation through its delegate; pages are not rendered and no
// script runs. Tests (or the driver) finish or fail a load.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/ui/view.h"

namespace platform::ui {

class WebView;

inline constexpr const char* kWebViewErrorDomain = "WebViewErrorDomain";

enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct WebRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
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
  bool scalesPageToFit = false;

  // What the page's side does, driven by tests.
  void finishLoad();
  void failLoad(const base::Error& e);
  bool clickLink(const std::string& url) { return loadRequest({url}, NavigationType::LinkClicked); }
  void draw(Painter& p) const override;

 private:
  WebViewDelegate* delegate_ = nullptr;
  std::optional<WebRequest> current_;
  std::string html_;
  bool loading_ = false;
  std::vector<WebRequest> back_, forward_, loaded_;
  std::vector<std::string> scripts_;
  std::function<std::string(const std::string&)> responder_;
};

}  // namespace platform::ui
