#include "platform/ui/web_view.h"

#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/ui/font.h"
#include "platform/url_loading.h"

namespace platform::ui {

// The session of one web view's page loads. Completions come on the main
// loop and find the view through here, so a view that is gone gets nothing.
struct WebView::PageLoader {
  WebView* view = nullptr;
  std::unique_ptr<UrlSession> session;
  std::shared_ptr<UrlTask> task;
  uint64_t generation = 0;  // of the load whose answer is awaited
};

WebView::PageLoader& WebView::pageLoader() {
  if (!pages_) {
    pages_ = std::make_shared<PageLoader>();
    pages_->view = this;
  }
  return *pages_;
}

WebView::WebView() = default;

WebView::~WebView() {
  if (pages_) {
    cancelFetch();
    pages_->view = nullptr;
    pages_->session.reset();
  }
}

std::string WebView::userAgent() {
  return std::string(kWebViewUserAgentToken) + "/" + DeviceEnvironment::current().shortVersion() + " (" +
         DeviceEnvironment::current().systemName() + " " + DeviceEnvironment::current().systemVersion() + ")";
}

void WebView::cancelFetch() {
  if (!pages_) return;
  ++pages_->generation;
  if (auto t = std::move(pages_->task)) t->cancel();
}

void WebView::fetch(const WebRequest& r) {
  if (!pageLoader().session) {
    UrlSessionConfiguration cfg;
    cfg.delegateLoop = &MainLoop::main();
    cfg.cookieStore = CookieStore::shared();
    cfg.userAgent = userAgent();
    pages_->session = std::make_unique<UrlSession>(cfg, nullptr);
  }
  UrlRequest req;
  req.url = r.url;
  req.method = r.method.empty() ? "GET" : r.method;
  req.headers = r.headers;
  req.body.assign(r.body.begin(), r.body.end());
  if (!findHeader(req.headers, "User-Agent")) req.headers.emplace_back("User-Agent", userAgent());
  req.properties[kWebViewRequestProperty] = "YES";
  uint64_t gen = ++pages_->generation;
  std::weak_ptr<PageLoader> weak = pages_;
  pages_->task = pages_->session->dataTask(
      req, [weak, gen](const UrlResponse& resp, const std::vector<uint8_t>& body, const std::optional<base::Error>& error) {
        auto loader = weak.lock();
        if (!loader || !loader->view || loader->generation != gen) return;
        WebView& w = *loader->view;
        loader->task.reset();
        if (error) {
          w.status_ = 0;
          w.failLoad(*error);
          return;
        }
        w.status_ = resp.statusCode;
        if (w.current_ && !resp.url.empty()) w.current_->url = resp.url;
        w.html_.assign(body.begin(), body.end());
        w.finishLoad();
      });
  pages_->task->resume();
}

bool WebView::loadRequest(const WebRequest& r, NavigationType type) {
  if (delegate_ && !delegate_->shouldStartLoadWithRequest(*this, r, type)) return false;
  if (current_ && type != NavigationType::BackForward && type != NavigationType::Reload) {
    back_.push_back(*current_);
    forward_.clear();
  }
  current_ = r;
  html_.clear();
  loaded_.push_back(r);
  loading_ = true;
  status_ = 0;
  cancelFetch();
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  if (loadsPages_ && !fetchSuppressed_ && r.url.rfind("about:", 0) != 0) fetch(r);
  return true;
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseUrl) {
  fetchSuppressed_ = true;
  bool started = loadRequest({baseUrl.empty() ? "about:blank" : baseUrl});
  fetchSuppressed_ = false;
  if (!started) return;
  html_ = html;
  // The page is here already: with the loader on, the load ends on the next turn.
  if (loadsPages_) {
    uint64_t gen = ++pageLoader().generation;
    std::weak_ptr<PageLoader> weak = pages_;
    MainLoop::main().post([weak, gen] {
      auto loader = weak.lock();
      if (loader && loader->view && loader->generation == gen) loader->view->finishLoad();
    });
  }
}

bool WebView::goBack() {
  if (back_.empty()) return false;
  WebRequest r = back_.back();
  if (delegate_ && !delegate_->shouldStartLoadWithRequest(*this, r, NavigationType::BackForward)) return false;
  back_.pop_back();
  if (current_) forward_.push_back(*current_);
  auto d = delegate_;
  delegate_ = nullptr;  // asked above already
  loadRequest(r, NavigationType::BackForward);
  delegate_ = d;
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  return true;
}

bool WebView::goForward() {
  if (forward_.empty()) return false;
  WebRequest r = forward_.back();
  if (delegate_ && !delegate_->shouldStartLoadWithRequest(*this, r, NavigationType::BackForward)) return false;
  forward_.pop_back();
  if (current_) back_.push_back(*current_);
  auto d = delegate_;
  delegate_ = nullptr;
  loadRequest(r, NavigationType::BackForward);
  delegate_ = d;
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  return true;
}

bool WebView::reload() { return current_ && loadRequest(*current_, NavigationType::Reload); }

void WebView::stopLoading() {
  if (!loading_) return;
  cancelFetch();
  loading_ = false;
  if (delegate_) delegate_->didFailLoadWithError(*this, base::Error(kWebViewErrorDomain, -999, "cancelled"));
}

std::string WebView::evaluateScript(const std::string& script) {
  scripts_.push_back(script);
  return responder_ ? responder_(script) : std::string();
}

void WebView::finishLoad() {
  if (!loading_) return;
  loading_ = false;
  if (delegate_) delegate_->webViewDidFinishLoad(*this);
}

void WebView::failLoad(const base::Error& e) {
  if (!loading_) return;
  loading_ = false;
  if (delegate_) delegate_->didFailLoadWithError(*this, e);
}

void WebView::draw(Painter& p) const {
  p.fillRect(bounds(), Color::white());
  p.drawText({8, 8, bounds().size.width - 16, 20}, url(), Font::system(12), Color::gray(), TextAlignment::Left);
}

}  // namespace platform::ui
