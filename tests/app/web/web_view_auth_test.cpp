// The web-view authentication protocol between fetching web views and real
// peers: apache2 (Basic and Digest, users made by htpasswd and htdigest), an
// NTLM server on impacket's NTLM code, a silent scripted peer and a
// self-signed openssl s_server. A person answers the prompts.
#include "app/web/web_view_auth_protocol.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "auth/dialogs/request_view_controller.h"
#include "auth/net/async_http.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_view.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/apache.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/scripted_peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace platform;
using namespace platform::ui;
namespace fs = std::filesystem;

const char* kMarker = WebViewAuthProtocol::kMarkerHeader;

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The requests apache's forensic log holds, in the order they came in, each
// as "PATH MARKER AGENT" ("-" for a header that was not sent).
std::vector<std::string> requestsIn(const fs::path& file) {
  auto decoded = [](const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '%' && i + 2 < v.size()) {
        out += char(std::stoi(v.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += v[i];
      }
    }
    return out;
  };
  std::vector<std::string> out;
  for (auto& l : lines(file)) {
    if (l[0] != '+') continue;  // "-id" closes a request
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      size_t bar = l.find('|', start);
      fields.push_back(l.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (fields.size() < 2) continue;
    std::string target = decoded(fields[1].substr(fields[1].find(' ') + 1));
    target = target.substr(0, target.find_first_of(" ?"));
    std::string marker = "-", agent = "-";
    for (size_t i = 2; i < fields.size(); ++i) {
      size_t colon = fields[i].find(':');
      if (colon == std::string::npos) continue;
      std::string name = decoded(fields[i].substr(0, colon)), value = decoded(fields[i].substr(colon + 1));
      if (strcasecmp(name.c_str(), kMarker) == 0) marker = value;
      if (strcasecmp(name.c_str(), "User-Agent") == 0) agent = value;
    }
    out.push_back(target + " " + marker + " " + agent);
  }
  return out;
}

class WebViewAuth : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("apache2");
    PORTIVO_REQUIRE_PROGRAM("htpasswd");
    PORTIVO_REQUIRE_PROGRAM("htdigest");
    setClock(&clock);
    window.setRootViewController(std::make_shared<ViewController>());
    window.makeKeyAndVisible();
    CredentialStore::setShared(nullptr);  // under this test's data root
    ASSERT_EQ(apache.start(tmp.path() / "apache"), "");
    WebViewAuthProtocol::start();
  }
  void TearDown() override {
    WebViewAuthProtocol::stop();
    web.reset();
    pump([] { return false; }, 50);
    setClock(nullptr);
    CredentialStore::setShared(nullptr);
    TempDirTest::TearDown();
  }

  // Serves the main loop (without moving the clock) until cond holds or
  // realMs have passed; counts the prompts that came up.
  bool pump(const std::function<bool()>& cond, int realMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
      MainLoop::main().runPending();
      if (AlertView* a = driver.visibleAlert(); a && a != lastAlert) {
        lastAlert = a;
        ++prompts;
      }
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
  }
  // A person's answer to the prompt on screen: user and password, or Cancel.
  bool answer(const std::optional<std::pair<std::string, std::string>>& typed) {
    if (!pump([&] { return driver.visibleAlert() != nullptr; })) return false;
    AlertView* a = driver.visibleAlert();
    EXPECT_EQ(a->title(), "Authentication Required");
    if (!typed) return driver.chooseAlertButton("Cancel");
    if (!driver.type(a->textFieldAtIndex(0), typed->first) || !driver.type(a->textFieldAtIndex(1), typed->second))
      return false;
    lastAlert = nullptr;
    return driver.chooseAlertButton("Log In");
  }

  struct Outcome {
    bool finished = false;
    long status = 0;
    std::string html, url;
    std::optional<base::Error> error;
  };
  class Events : public WebViewDelegate {
   public:
    Outcome* out = nullptr;
    void webViewDidFinishLoad(WebView& w) override {
      out->finished = true;
      out->status = w.statusCode();
      out->html = w.html();
      out->url = w.url();
    }
    void didFailLoadWithError(WebView&, const base::Error& e) override {
      out->finished = true;
      out->error = e;
    }
  };
  // Starts a web view's load; the caller answers prompts, then waits.
  Outcome& begin(const WebRequest& r) {
    outcome = Outcome();
    events.out = &outcome;
    web = std::make_shared<WebView>();
    web->setDelegate(&events);
    web->setLoadsPages(true);
    web->loadRequest(r);
    return outcome;
  }
  Outcome load(const WebRequest& r, std::vector<std::optional<std::pair<std::string, std::string>>> typed = {}) {
    prompts = 0;
    lastAlert = nullptr;
    begin(r);
    for (auto& t : typed) EXPECT_TRUE(answer(t));
    EXPECT_TRUE(pump([&] { return outcome.finished; }));
    return outcome;
  }
  static std::vector<std::string> credentialsOf(const ProtectionSpace& space) {
    std::vector<std::string> out;
    for (auto& c : CredentialStore::shared()->credentialsForProtectionSpace(space))
      out.push_back(c.user + ":" + c.password.reveal());
    return out;
  }
  ProtectionSpace basicSpace() const {
    return {"http", "127.0.0.1", apache.port(), "Basic Area", ChallengeKind::HttpBasic, false};
  }
  static Credential cred(const std::string& user, const std::string& pw) {
    Credential c;
    c.user = user;
    c.password = base::SecretString(pw);
    c.persistence = CredentialPersistence::Permanent;
    return c;
  }

  // The NTLM peer (impacket's NTLM code) and a protected page of each scheme
  // with the user who may see it.
  void startNtlm() {
    ntlmPort = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"/usr/bin/python3", testsupport::sourcePath("tests/app/web/ntlm_server.py").string(),
              std::to_string(ntlmPort), "dave", "N7lm-pw", (tmp.path() / "ntlm.log").string()};
    o.readyTcpPort = ntlmPort;
    ASSERT_EQ(ntlmServer.start(o), "");
  }
  struct SchemeCase {
    const char* scheme;
    std::string url, user, password, body;
  };
  std::vector<SchemeCase> schemes() const {
    return {{"Basic", apache.url("/basic/"), "alice", "s3cret", "basic page"},
            {"Digest", apache.url("/digest/"), "carol", "d1gest-pw", "digest page"},
            {"NTLM", "http://127.0.0.1:" + std::to_string(ntlmPort) + "/portal", "dave", "N7lm-pw", "welcome dave"}};
  }
  testsupport::PeerProcess ntlmServer;
  int ntlmPort = 0;

  ManualClock clock;
  Window window{{1024, 768}};
  TestDriver driver{window, &clock};
  testsupport::Apache apache;
  Events events;
  Outcome outcome;
  std::shared_ptr<WebView> web;
  int prompts = 0;
  AlertView* lastAlert = nullptr;
};

using Typed = std::optional<std::pair<std::string, std::string>>;

TEST_F(WebViewAuth, CredentialDecisionTable) {
  using D = WebViewAuthProtocol::CredentialDecision;
  struct Rule {
    uint32_t failures;
    size_t stored;
    D decision;
  } rules[] = {{0, 1, D::UseStored}, {1, 1, D::UseStored}, {2, 1, D::Ask}, {0, 0, D::Ask},  {0, 2, D::Ask},
               {5, 2, D::Ask},       {3, 0, D::Ask},       {4, 0, D::Cancel}, {4, 1, D::Cancel}, {9, 1, D::Cancel}};
  for (auto& r : rules)
    EXPECT_EQ(WebViewAuthProtocol::credentialDecision(r.failures, r.stored), r.decision)
        << r.failures << " failures, " << r.stored << " stored";

  // The same rules against apache's Basic area.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;
    std::vector<Typed> typed;  // one per prompt expected
    long status;               // 0: the load fails with failure
    long failure;
    std::vector<std::string> keptAfter;
  } cases[] = {
      {"one stored, first challenge: no prompt", {{"alice", "s3cret"}}, {}, 200, 0, {"alice:s3cret"}},
      {"one stored and wrong: used twice, then removed and asked",
       {{"alice", "wrong"}},
       {Typed{{"alice", "s3cret"}}},
       200,
       0,
       {"alice:s3cret"}},
      {"two stored: both removed, asked",
       {{"alice", "s3cret"}, {"bob", "hunter2"}},
       {Typed{{"bob", "hunter2"}}},
       200,
       0,
       {"bob:hunter2"}},
      {"four failures with none stored: cancelled",
       {},
       {Typed{{"alice", "no1"}}, Typed{{"alice", "no2"}}, Typed{{"alice", "no3"}}, Typed{{"alice", "no4"}}},
       0,
       kUrlErrorUserCancelledAuthentication,
       {}},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialStore::setShared(std::make_shared<CredentialStore>(tmp.path() / ("keychain-" + std::to_string(n++))));
    for (auto& [u, p] : c.stored) CredentialStore::shared()->setCredential(cred(u, p), basicSpace());
    Outcome o = load({apache.url("/basic/")}, c.typed);
    EXPECT_EQ(prompts, int(c.typed.size()));
    if (c.status) {
      EXPECT_FALSE(o.error) << o.error->description();
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.html, "basic page");
    } else {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->code, c.failure);
    }
    EXPECT_EQ(credentialsOf(basicSpace()), c.keptAfter);
  }
}

TEST_F(WebViewAuth, TypedCredentialsAnswerTheNextRequestUnaskedAfterARestartToo) {
  ASSERT_NO_FATAL_FAILURE(startNtlm());
  for (auto& c : schemes()) {
    SCOPED_TRACE(c.scheme);
    Outcome first = load({c.url}, {Typed{{c.user, c.password}}});
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.html, c.body);

    Outcome second = load({c.url});
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(second.html, c.body);

    // A restart: the protocol registered anew, the credential store reopened.
    WebViewAuthProtocol::stop();
    CredentialStore::setShared(nullptr);
    WebViewAuthProtocol::start();
    Outcome third = load({c.url});
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(third.status, 200);
    EXPECT_EQ(third.html, c.body);
  }
  // Nothing typed reached a log of the peer's or ours in clear.
  for (auto& l : lines(tmp.path() / "ntlm.log")) EXPECT_EQ(l.find("N7lm-pw"), std::string::npos);
}

TEST_F(WebViewAuth, MarkersUserAgentsAndStoreLayerRequests) {
  CredentialStore::shared()->setCredential(cred("alice", "s3cret"), basicSpace());
  // Marked "YES": left to the web view's own session, which takes the 401.
  WebRequest marked{apache.url("/basic/index.html")};
  marked.headers = {{kMarker, "YES"}};
  Outcome o = load(marked);
  EXPECT_EQ(o.status, 401);
  EXPECT_EQ(prompts, 0);

  // A redirect comes back marked "NO" and is claimed again (the stored
  // credential answers the protected target).
  o = load({apache.url("/moved")});
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.html, "basic page");
  EXPECT_EQ(o.url, apache.url("/basic/index.html"));

  // A web view's request keeps its own User-Agent; one without gets the store layer's.
  o = load({apache.url("/open/page.html")});
  EXPECT_EQ(o.html, "open page");
  UrlSession plain(UrlSessionConfiguration{}, nullptr);
  UrlRequest bare;
  bare.url = apache.url("/open/page.html?bare=1");
  bare.properties[kWebViewRequestProperty] = "YES";
  std::atomic<bool> bareDone{false};
  plain.dataTask(bare, [&](const UrlResponse&, const std::vector<uint8_t>&, const std::optional<base::Error>&) {
         bareDone = true;
       })->resume();
  ASSERT_TRUE(pump([&] { return bareDone.load(); }));

  // The store layer's requests are not claimed.
  auto http = AsyncHTTP::asyncHTTP();
  UrlRequest storeRequest;
  storeRequest.url = apache.url("/open/page.html");
  auto body = http->issueRequest(storeRequest, false);
  ASSERT_TRUE(body);
  AsyncHTTP::endSharedSession();

  const std::string ua = WebView::userAgent(), storeUa = AsyncHTTP::buildUserAgentString();
  // Each request went out after the answer to the one before it.
  EXPECT_EQ(requestsIn(apache.log()),
            (std::vector<std::string>{
                "/basic/index.html YES " + ua,     // not claimed: the request's own marker
                "/moved YES " + ua,                // claimed and marked
                "/basic/index.html YES " + ua,     // the redirect's "NO" request, claimed again
                "/basic/index.html YES " + ua,     //   and answered with the stored credential
                "/open/page.html YES " + ua,       // its own User-Agent kept
                "/open/page.html YES " + storeUa,  // none of its own: the store layer's
                "/open/page.html - " + storeUa,    // the store layer's own request
            }));
}

TEST_F(WebViewAuth, SilentPeerFailsAfterThirtySecondsAlsoAfterAChallenge) {
  // The first request meets silence; on the second connection a Basic
  // challenge, then silence after the answer.
  std::atomic<int> served{0};
  testsupport::ScriptedPeer silent([&](int fd) {
    char buf[4096];
    int n = ++served;
    if (n == 2) {
      ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return;
      const std::string challenge =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Quiet\"\r\nContent-Length: 0\r\n\r\n";
      testsupport::ScriptedPeer::writeAll(fd, challenge.data(), challenge.size());
    }
    while (!silent.stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(silent.port());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "silent from the start" : "silent after a challenge");
    if (round == 1)
      CredentialStore::shared()->setCredential(
          cred("erin", "quiet-pw"), {"http", "127.0.0.1", silent.port(), "Quiet", ChallengeKind::HttpBasic, false});
    prompts = 0;
    begin({base + "/wait"});
    ASSERT_TRUE(pump([&] { return served.load() == round + 1; }));
    pump([] { return false; }, 300);  // the challenge, when there is one, answered
    clock.advanceMs(29000);
    pump([] { return false; }, 100);
    EXPECT_FALSE(outcome.finished);
    clock.advanceMs(1500);
    ASSERT_TRUE(pump([&] { return outcome.finished; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kUrlErrorDomain);
    EXPECT_EQ(outcome.error->code, kUrlErrorTimedOut);
    EXPECT_EQ(prompts, 0);
  }
}

TEST_F(WebViewAuth, TrustChallengeStopsTheWatchdogWithoutAPrompt) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  auto server = testsupport::makeSelfSigned(tmp.path(), "server");
  testsupport::PeerProcess tls;
  int port = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert", server.cert.string(), "-key", server.key.string()};
  o.readyTcpPort = port;
  ASSERT_EQ(tls.start(o), "");
  Outcome out = load({"https://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, kUrlErrorServerCertificateUntrusted);
  EXPECT_EQ(prompts, 0);
  pump([] { return false; }, 100);
  EXPECT_EQ(MainLoop::main().activeTimers(), 0u);
}

// A self-signed store that ignores certificate errors: its first exchange
// pins the certificate, and after a restart (a new session, the protocol
// registered anew) a web view's page at that server opens through the
// protocol with it; another certificate there, or a store that checks
// certificates, is refused.
TEST_F(WebViewAuth, AStoresAcceptedCertificateOpensItsWebViewsAfterARestart) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  auto accepted = testsupport::makeSelfSigned(tmp.path(), "accepted");
  auto other = testsupport::makeSelfSigned(tmp.path(), "other");
  auto serve = [&](testsupport::PeerProcess& p, const testsupport::CertFiles& cert, int port) {
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
              "-cert", cert.cert.string(), "-key", cert.key.string()};
    o.readyText = "ACCEPT";
    return p.start(o);
  };
  testsupport::PeerProcess tls;
  ASSERT_EQ(serve(tls, accepted, 0), "");
  const std::string said = tls.output();
  const auto colon = said.find(':', said.find("ACCEPT"));
  ASSERT_NE(colon, std::string::npos) << said;
  const int port = std::atoi(said.c_str() + colon + 1);
  ASSERT_GT(port, 0) << said;
  const std::string site = "https://127.0.0.1:" + std::to_string(port) + "/";

  auto& manager = StoreManager::sharedStoreManager();
  struct Case {
    const char* name;
    bool ignore;
  } stores[] = {{"Accepting", true}, {"Checking", false}};
  for (auto& c : stores) {
    Store s(Store::newUUID());
    s.name = c.name;
    s.address = site;
    s.ignoreCertErrors = c.ignore;
    ASSERT_TRUE(manager.addStore(s));
  }
  // The store layer's first exchange with the accepting store pins it.
  AsyncHTTP::endSharedSession();
  UrlRequest first;
  first.url = site;
  EXPECT_TRUE(AsyncHTTP::asyncHTTPWithRedirect(false, manager.storeForName("Accepting").get())->issueRequest(first, true));
  // A restart.
  AsyncHTTP::endSharedSession();
  WebViewAuthProtocol::stop();
  WebViewAuthProtocol::start();
  Outcome opened = load({site});
  EXPECT_FALSE(opened.error) << opened.error->description();
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(prompts, 0);
  // Only the accepting store's pin counts: without it the page is refused.
  manager.removeStore(*manager.storeForName("Accepting"));
  Outcome checking = load({site});
  ASSERT_TRUE(checking.error);
  EXPECT_EQ(checking.error->code, kUrlErrorServerCertificateUntrusted);
  Store again(Store::newUUID());
  again.name = "Accepting";
  again.address = site;
  again.ignoreCertErrors = true;
  ASSERT_TRUE(manager.addStore(again));
  AsyncHTTP::endSharedSession();
  EXPECT_TRUE(AsyncHTTP::asyncHTTPWithRedirect(false, manager.storeForName("Accepting").get())->issueRequest(first, true));
  EXPECT_FALSE(load({site}).error);
  // Another certificate at the same server is refused.
  tls.stop();
  testsupport::PeerProcess impostor;
  ASSERT_EQ(serve(impostor, other, port), "");
  Outcome refused = load({site});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, kUrlErrorServerCertificateUntrusted);
  for (const char* name : {"Accepting", "Checking"})
    if (auto st = manager.storeForName(name)) manager.removeStore(*st);
  AsyncHTTP::endSharedSession();
}

TEST_F(WebViewAuth, CancelInThePromptCancelsTheRequest) {
  Outcome o = load({apache.url("/digest/")}, {Typed{}});
  EXPECT_EQ(prompts, 1);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, kUrlErrorUserCancelledAuthentication);
  EXPECT_TRUE(credentialsOf({"http", "127.0.0.1", apache.port(), "Digest Area", ChallengeKind::HttpDigest, false}).empty());
  EXPECT_EQ(driver.visibleAlert(), nullptr);
}

TEST_F(WebViewAuth, OlderSystemsAskThroughTheRequestDialog) {
  auto& env = DeviceEnvironment::current();
  const std::string version = env.systemVersion();
  env.setSystemVersion("4.3");
  // The dialog blocks the main thread in a nested loop: the person acts from
  // tasks that loop serves.
  auto shown = [&]() -> RequestViewController* {
    auto* nav = dynamic_cast<NavigationController*>(window.topViewController());
    auto* d = nav ? dynamic_cast<RequestViewController*>(nav->topViewController()) : nullptr;
    return d && d->completion() == RequestViewController::kOpen ? d : nullptr;
  };
  bool answered = false, asked = false;
  int rounds = 0;
  std::function<void()> person = [&] {
    clock.advanceMs(10);
    if (RequestViewController* d = shown(); d && !answered) {
      asked = true;
      driver.advance(kTransitionMs + kKeyboardAnimationMs);
      auto* user = driver.findByTagAs<TextField>(RequestViewController::kFieldTagBase + 0);
      auto* pass = driver.findByTagAs<TextField>(RequestViewController::kFieldTagBase + 1);
      if (user && user->text().empty()) driver.type(user, "carol");
      if (pass && pass->text().empty()) driver.type(pass, "d1gest-pw");
      driver.tapItem(*d->okButton());
      answered = d->completion() != RequestViewController::kOpen;
    }
    if (answered && window.topViewController() == window.rootViewController()) return;
    if (++rounds < 5000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      MainLoop::main().post(person);
    }
  };
  MainLoop::main().post(person);
  Outcome o = load({apache.url("/digest/")});
  env.setSystemVersion(version);
  EXPECT_TRUE(asked);
  EXPECT_EQ(prompts, 0);  // no alert
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.html, "digest page");
  EXPECT_EQ(credentialsOf({"http", "127.0.0.1", apache.port(), "Digest Area", ChallengeKind::HttpDigest, false}),
            std::vector<std::string>{"carol:d1gest-pw"});
}

// The prompt on the drawn road: a page behind apache's Basic area asks, the
// person's answer goes with the page's request, and the page is drawn.
class WebViewRoadsLogon : public WebViewAuth {
 protected:
  void SetUp() override {
    PORTIVO_REQUIRE_PROGRAM("Xvfb");
    ASSERT_EQ(display.startAsProcessDisplay(), "");
    WebViewAuth::SetUp();
  }
  void TearDown() override {
    WebViewAuth::TearDown();
    display.stop();
  }
  testsupport::XvfbDisplay display;
};

// Each scheme's prompt answered by the person, then its page drawn.
TEST_F(WebViewRoadsLogon, APromptAnsweredShowsThePage) {
  ASSERT_TRUE(WebView::rendersPages());
  ASSERT_NO_FATAL_FAILURE(startNtlm());
  for (auto& c : schemes()) {
    SCOPED_TRACE(c.scheme);
    // This apache names no content types: the engine takes a page for HTML
    // by its name.
    begin({c.url.back() == '/' ? c.url + "index.html" : c.url});
    window.rootViewController()->view().addSubview(web);
    web->setFrame({0, 0, 400, 200});
    EXPECT_TRUE(answer(Typed{{c.user, c.password}}));
    ASSERT_TRUE(pump([&] { return outcome.finished; }));
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status, 200);
    ASSERT_TRUE(pump([&] { return web->evaluateScript("document.body.textContent") == c.body; }))
        << web->evaluateScript("document.documentElement.outerHTML");
    // The text drawn: dark, opaque pixels (one nothing was painted on yet is
    // transparent black) where the first line is, an HTML body's or a plain
    // text's (the NTLM peer's, a margin lower).
    ASSERT_TRUE(pump([&] {
      const Image& s = web->pageSnapshot();
      if (s.width < 120 || s.height < 40) return false;
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
          if (s.pixel(x, y)[0] < 100 && s.pixel(x, y)[3] > 200) return true;
      return false;
    }));
    if (const char* dir = std::getenv("PORTIVO_SNAPSHOT_DIR")) {
      // The view alone: the frozen clock of this fixture never ends a
      // dismissed dialog's animation over the window.
      EXPECT_EQ(writeSnapshot(*web, std::filesystem::path(dir) / ("web-view-logon-" + std::string(c.scheme) + ".png")),
                "");
    }
    web->removeFromSuperview();
  }
}

}  // namespace

namespace {

using namespace platform;
using namespace platform::ui;

// A page whose every answer redirects to a new address, "/r?n" to
// "/r?n+1", one connection a request: each hop comes back through the
// protocol, and the chain still ends at the session's bound.
class WebViewBadPagesUnderAuth : public testsupport::TempDirTest {};

TEST_F(WebViewBadPagesUnderAuth, ARedirectChainEndsInTooManyRedirects) {
  std::atomic<int> requests{0};
  testsupport::ScriptedPeer peer([&](int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
    auto q = head.find("/r?");
    if (q == std::string::npos) return;
    ++requests;
    const int n = std::atoi(head.c_str() + q + 3);
    const std::string reply = "HTTP/1.1 302 Found\r\nLocation: /r?" + std::to_string(n + 1) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    testsupport::ScriptedPeer::writeAll(fd, reply.data(), reply.size());
  });
  WebViewAuthProtocol::start();
  struct Ended : WebViewDelegate {
    bool finished = false;
    std::optional<base::Error> error;
    void webViewDidFinishLoad(WebView&) override { finished = true; }
    void didFailLoadWithError(WebView&, const base::Error& e) override {
      finished = true;
      error = e;
    }
  } ended;
  auto web = std::make_shared<WebView>();
  web->setDelegate(&ended);
  web->setLoadsPages(true);
  web->loadRequest({"http://" + peer.address() + "/r?0"});
  EXPECT_TRUE(MainLoop::main().runUntil([&] { return ended.finished; }, 30'000));
  WebViewAuthProtocol::stop();
  ASSERT_TRUE(ended.error) << "the chain ended in a page";
  EXPECT_EQ(ended.error->code, kUrlErrorTooManyRedirects) << ended.error->description();
  EXPECT_LE(requests.load(), 17);
  web->setDelegate(nullptr);
}

}  // namespace
