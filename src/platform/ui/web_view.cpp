#include "platform/ui/web_view.h"

#include "platform/ui/font.h"

namespace platform::ui {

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
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  return true;
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseUrl) {
  if (loadRequest({baseUrl.empty() ? "about:blank" : baseUrl})) html_ = html;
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
