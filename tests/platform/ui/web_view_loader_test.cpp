// The web view's page loader against the scripted test store, a refused
// port and a registered protocol; its own session's challenges and
// connections against the store over https with a self-signed certificate.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "platform/main_loop.h"
#include "platform/ui/web_view.h"
#include "platform/url_loading.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using namespace platform;
using namespace platform::ui;

class Events : public WebViewDelegate {
 public:
  bool shouldStartLoadWithRequest(WebView&, const WebRequest& r, NavigationType) override {
    lines.push_back("should " + r.url);
    return true;
  }
  void webViewDidStartLoad(WebView& w) override { lines.push_back("start " + w.url()); }
  void webViewDidFinishLoad(WebView& w) override { lines.push_back("finish " + w.url()); }
  void didFailLoadWithError(WebView&, const base::Error& e) override {
    lines.push_back("fail " + e.domain + " " + std::to_string(e.code));
  }
  std::vector<std::string> lines;
};

class WebViewLoader : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("python3");
    ASSERT_EQ(store.start({}, tmp.path()), "");
    web = std::make_shared<WebView>();
    web->setDelegate(&events);
    web->setLoadsPages(true);
  }
  void TearDown() override {
    web.reset();
    store.stop();
    TempDirTest::TearDown();
  }
  bool load(const std::string& url) {
    events.lines.clear();
    if (!web->loadRequest({url})) return false;
    return MainLoop::main().runUntil([&] { return !web->isLoading(); }, 20000);
  }

  testsupport::TestStore store;
  Events events;
  std::shared_ptr<WebView> web;
};

TEST_F(WebViewLoader, TestStorePageFinishesWithFinalUrlAndBody) {
  const std::string start = store.httpBase() + "/redirect/302?to=/final";
  ASSERT_TRUE(load(start));
  EXPECT_EQ(events.lines, (std::vector<std::string>{"should " + start, "start " + start,
                                                    "finish " + store.httpBase() + "/final"}));
  EXPECT_EQ(web->url(), store.httpBase() + "/final");
  EXPECT_EQ(web->html(), "final");
  EXPECT_EQ(web->statusCode(), 200);

  // Our own User-Agent goes out, and a status other than 200 is still a page.
  ASSERT_TRUE(load(store.httpBase() + "/echo-agent"));
  EXPECT_EQ(web->html(), WebView::userAgent());
  EXPECT_NE(web->html().find(kWebViewUserAgentToken), std::string::npos);
  ASSERT_TRUE(load(store.httpBase() + "/status/404"));
  EXPECT_EQ(web->statusCode(), 404);
  EXPECT_EQ(web->html(), "status 404");
  EXPECT_EQ(events.lines.back(), "finish " + store.httpBase() + "/status/404");

  // Cookies the page set are the shared store's.
  ASSERT_TRUE(load(store.httpBase() + "/cookie?webview=1"));
  EXPECT_EQ(CookieStore::headerValue(CookieStore::shared()->cookiesForUrl(store.httpBase() + "/")), "webview=1");
  ASSERT_TRUE(load(store.httpBase() + "/echo-cookie"));
  EXPECT_EQ(web->html(), "webview=1");
}

TEST_F(WebViewLoader, RefusedConnectionFailsTheLoad) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/";
  ASSERT_TRUE(load(url));
  EXPECT_EQ(events.lines.back(), "fail " + std::string(kUrlErrorDomain) + " " + std::to_string(kUrlErrorCannotConnectToHost));
  EXPECT_EQ(web->statusCode(), 0);
  EXPECT_EQ(web->html(), "");

  // Stopped by hand: cancelled, and the late answer is not heard.
  events.lines.clear();
  web->loadRequest({store.httpBase() + "/delay?ms=500"});
  web->stopLoading();
  MainLoop::main().runUntil([] { return false; }, 1000);
  EXPECT_EQ(events.lines.back(), "fail " + std::string(kWebViewErrorDomain) + " -999");
  EXPECT_EQ(web->html(), "");
}

// Serves web views' requests of its scheme from memory and keeps what it saw.
class PageProtocol : public UrlProtocolHandler {
 public:
  bool canHandle(const UrlRequest& r) override { return r.url.rfind("pages:", 0) == 0; }
  void startLoading(const UrlRequest& r, std::shared_ptr<UrlProtocolClient> client) override {
    {
      std::lock_guard lk(mu);
      seen.push_back(r);
    }
    UrlResponse resp;
    resp.url = r.url;
    resp.statusCode = 200;
    client->didReceiveResponse(resp);
    std::string page = "<html>" + r.url + "</html>";
    client->didLoadData(std::vector<uint8_t>(page.begin(), page.end()));
    client->didFinish();
  }
  std::mutex mu;
  std::vector<UrlRequest> seen;
};

TEST_F(WebViewLoader, RegisteredProtocolServesTheLoad) {
  auto protocol = std::make_shared<PageProtocol>();
  UrlSession::registerProtocol(protocol);
  WebRequest r{"pages://app/home"};
  r.headers = {{"User-Agent", "Own Agent/2"}, {"X-Page", "1"}};
  events.lines.clear();
  ASSERT_TRUE(web->loadRequest(r));
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return !web->isLoading(); }, 20000));
  UrlSession::unregisterProtocol(protocol);
  EXPECT_EQ(web->html(), "<html>pages://app/home</html>");
  EXPECT_EQ(events.lines.back(), "finish pages://app/home");
  ASSERT_EQ(protocol->seen.size(), 1u);
  EXPECT_EQ(protocol->seen[0].properties.at(kWebViewRequestProperty), "YES");
  EXPECT_EQ(findHeader(protocol->seen[0].headers, "User-Agent"), "Own Agent/2");  // a request's own is kept
  EXPECT_EQ(findHeader(protocol->seen[0].headers, "X-Page"), "1");

  // An HTML string is no fetch: it ends by itself.
  events.lines.clear();
  web->loadHTMLString("<p>here</p>", "pages://app/string");
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return !web->isLoading(); }, 5000));
  EXPECT_EQ(web->html(), "<p>here</p>");
  EXPECT_EQ(events.lines.back(), "finish pages://app/string");
  EXPECT_EQ(protocol->seen.size(), 1u);
}

TEST_F(WebViewLoader, ItsOwnSessionsChallengesAndConnections) {
  auto cert = testsupport::makeSelfSigned(tmp.path(), "server");
  testsupport::TestStore tls;
  testsupport::TestStoreOptions o;
  o.https = true;
  o.cert = cert.cert;
  o.key = cert.key;
  std::filesystem::create_directories(tmp.path() / "tls");
  ASSERT_EQ(tls.start(o, tmp.path() / "tls"), "");
  const std::string page = tls.httpsBase() + "/final";
  // Untrusted and not accepted: the connection fails as a load does.
  std::vector<std::string> asked;
  bool accept = false;
  web->setChallengeHandler([&](const AuthChallenge& ch, std::function<void(ChallengeDisposition, Credential)> decide) {
    asked.push_back(ch.host);
    Credential c;
    c.trustServer = true;
    decide(accept ? ChallengeDisposition::UseCredential : ChallengeDisposition::PerformDefaultHandling, c);
  });
  struct Answer {
    bool done = false;
    long status = 0;
    std::optional<base::Error> error;
  };
  auto connect = [&] {
    auto a = std::make_shared<Answer>();
    web->openConnection({page}, [a](const UrlResponse* r, const std::optional<base::Error>& e) {
      a->done = true;
      a->status = r ? r->statusCode : 0;
      a->error = e;
    });
    EXPECT_TRUE(MainLoop::main().runUntil([&] { return a->done; }, 20000));
    return a;
  };
  auto refused = connect();
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->code, kUrlErrorServerCertificateUntrusted);
  EXPECT_EQ(asked.size(), 1u);
  // Accepted: the first response answers, outside the page's history.
  accept = true;
  auto answered = connect();
  EXPECT_FALSE(answered->error);
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(web->history().empty());
  // The session keeps what was accepted: the page loads without asking.
  accept = false;
  ASSERT_TRUE(load(page));
  EXPECT_EQ(web->statusCode(), 200);
  EXPECT_EQ(asked.size(), 2u);
  // A connection cancelled before its answer says nothing.
  bool heard = false;
  auto task = web->openConnection({tls.httpsBase() + "/delay?ms=2000"},
                                  [&](const UrlResponse*, const std::optional<base::Error>&) { heard = true; });
  task->cancel();
  MainLoop::main().runUntil([] { return false; }, 300);
  EXPECT_FALSE(heard);
}

}  // namespace
