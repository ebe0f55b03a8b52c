// The store HTTP exchange against the scripted test store, openssl s_server
// and a silent scripted peer.
#include <gtest/gtest.h>

#include <any>
#include <fstream>
#include <thread>

#include "auth/keychain/jx_keychain_interface.h"
#include "auth/net/async_http.h"
#include "base/log_masking.h"
#include "platform/identity_store.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/store.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

platform::UrlRequest get(const std::string& url, uint32_t timeoutMs = 20000) {
  platform::UrlRequest r;
  r.url = url;
  r.timeoutMs = timeoutMs;
  return r;
}

class AsyncHttp : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
    AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
  }
  void TearDown() override {
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
    TempDirTest::TearDown();
  }
  std::string startStore(bool https = false) {
    testsupport::TestStoreOptions o;
    o.https = https;
    o.cert = pki.serverCert;
    o.key = pki.serverKey;
    return store.start(o, tmp.path());
  }
  testsupport::TestPki pki;
  testsupport::TestStore store;
};

TEST_F(AsyncHttp, StatusesAndRedirects) {
  ASSERT_EQ(startStore(), "");
  struct Case {
    std::string path;
    bool redirect;
    long status;
    std::string body, location;
  } cases[] = {
      {"/status/404", true, 404, "status 404", ""},
      {"/redirect/302?to=/final", false, 302, "moved", "/final"},
      {"/redirect/302?to=/final", true, 200, "final", ""},
      {"/redirect/301?to=/final", false, 200, "final", ""},
      {"/redirect/307?to=/final", false, 200, "final", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto http = AsyncHTTP::asyncHTTPWithRedirect(c.redirect, nullptr);
    auto body = http->issueRequest(get(store.httpBase() + c.path), false);
    ASSERT_TRUE(body);
    EXPECT_EQ(http->statusCode(), c.status);
    EXPECT_EQ(http->dataAsString(), c.body);
    EXPECT_EQ(http->responseLocation(), c.location);
    EXPECT_FALSE(http->error());
  }
  // checkResponse keeps a 200 body and drops any other.
  auto http = AsyncHTTP::asyncHTTP();
  http->issueRequest(get(store.httpBase() + "/status/500"), false);
  EXPECT_EQ(http->checkResponse(), "internal server error");
  EXPECT_TRUE(http->data().empty());
}

TEST_F(AsyncHttp, UserAgentAndCookies) {
  ASSERT_EQ(startStore(), "");
  auto http = AsyncHTTP::asyncHTTP();
  http->issueRequest(get(store.httpBase() + "/echo-agent"), false);
  EXPECT_EQ(http->dataAsString(), AsyncHTTP::buildUserAgentString());
  auto own = get(store.httpBase() + "/echo-agent");
  own.headers.emplace_back("User-Agent", "mine");
  http->issueRequest(own, false);
  EXPECT_EQ(http->dataAsString(), "mine");

  http->issueRequest(get(store.httpBase() + "/cookie?sid=abc&lang=de"), false);
  EXPECT_EQ(http->cookieKeys(), (std::vector<std::string>{"sid", "lang"}));
  EXPECT_EQ(http->cookieValueForKey("sid"), "abc");
  EXPECT_FALSE(http->cookieExists("none"));
  // The shared cookie store sends them on.
  http->issueRequest(get(store.httpBase() + "/echo-cookie"), false);
  EXPECT_NE(http->dataAsString().find("sid=abc"), std::string::npos);
  EXPECT_TRUE(http->cookies().empty());

  auto c = AsyncHTTP::createCookieWithKey("k", "v", "https://host.example:8443/path/x");
  EXPECT_EQ(c.domain, "host.example:8443");
  EXPECT_EQ(AsyncHTTP::createCookieWithKey("k", "v", "").domain, "");
}

TEST_F(AsyncHttp, SilentPeerTimesOut) {
  testsupport::ScriptedPeer silent([](int fd) {
    char b[4096];
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
  });
  auto http = AsyncHTTP::asyncHTTP();
  auto body = http->issueRequest(get("http://" + silent.address() + "/", 30000), false, 0.5);
  EXPECT_FALSE(body);
  ASSERT_TRUE(http->error());
  EXPECT_EQ(http->error()->code, platform::kUrlErrorTimedOut);
}

TEST_F(AsyncHttp, CancelNotification) {
  ASSERT_EQ(startStore(), "");
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    auto http = AsyncHTTP::asyncHTTP();
    if (disable) http->disableCancelAsyncHTTP();
    std::thread poster([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTP);
    });
    auto body = http->issueRequest(get(store.httpBase() + "/delay?ms=1500"), false);
    poster.join();
    if (disable) {
      EXPECT_EQ(http->statusCode(), 200);
      EXPECT_EQ(http->dataAsString(), "late");
    } else {
      EXPECT_FALSE(body);
      EXPECT_EQ(http->statusCode(), kAsyncHttpCancelledStatus);
      EXPECT_TRUE(http->data().empty());
    }
  }
  // By URL, whatever the flag.
  auto http = AsyncHTTP::asyncHTTP();
  http->disableCancelAsyncHTTP();
  std::string url = store.httpBase() + "/delay?ms=1500";
  std::thread poster([url] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTPForUrl, nullptr,
                                                       {{"url", std::string(url + "x")}});
    platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTPForUrl, nullptr, {{"url", url}});
  });
  http->issueRequest(get(url), false);
  poster.join();
  EXPECT_EQ(http->statusCode(), kAsyncHttpCancelledStatus);
}

TEST_F(AsyncHttp, WorkerThreadTurnsItsOwnLoop) {
  ASSERT_EQ(startStore(), "");
  std::string got;
  std::thread worker([&] {
    auto http = AsyncHTTP::asyncHTTP();
    http->issueRequest(get(store.httpBase() + "/final"), false);
    got = http->dataAsString();
  });
  worker.join();
  EXPECT_EQ(got, "final");
}

TEST_F(AsyncHttp, MetaRefreshPages) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  struct Case {
    std::string body;
    std::optional<std::string> target;
  } cases[] = {
      {R"(<META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/a">)", "/a"},
      {R"(<meta http-equiv="refresh" content="0; url=http://h/x">)", "http://h/x"},
      {R"X(<body class=x onload="go()" >)X", "go()"},
      {R"(<body onload="window.location='/x'">)", "window.location='/x'"},
      {R"(<META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/a"><META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/b">)",
       std::nullopt},
      {std::string(1000, ' ') + R"(<META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/a">)", std::nullopt},
      {std::string(999, ' ') + "\xc3\xa4", std::nullopt},  // cut inside a character
      {"", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    EXPECT_EQ(metaRefreshTarget(bytes(c.body)), c.target);
  }
  EXPECT_EQ(metaRefreshUrl("https://h.example:8443/a/b", "next"), "https://h.example/next");
  EXPECT_EQ(metaRefreshUrl("http://h.example/a", "/n"), "http://h.example/n");
  EXPECT_EQ(metaRefreshUrl("http://h.example/a", "https://o/x"), "https://o/x");

  ASSERT_EQ(startStore(), "");
  for (std::string page : {"/refresh/meta", "/refresh/relative"}) {
    auto http = AsyncHTTP::asyncHTTP();
    http->issueRequest(get(store.httpBase() + page), false);
    // The port is not carried over, so point the follow-up back at the store.
    if (page == "/refresh/meta") {
      auto target = metaRefreshTarget(http->data());
      ASSERT_EQ(target, "/final");
    }
  }
  auto http = AsyncHTTP::asyncHTTP();
  http->issueRequest(get(store.httpBase() + "/refresh/twice"), false);
  EXPECT_FALSE(http->tryMetaRefreshRedirect());
}

TEST_F(AsyncHttp, LoggedBodiesAreMasked) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  struct Case {
    std::string in, out;
  } cases[] = {
      {"login=bob&passwd=s3cret", "login=***&passwd=***"},
      {"user=bob&domain=corp", "user=***&domain=***"},
      {"<a><Password>s3cret</Password><User>bob</User></a>", "<a><Password>***</Password><User>bob</User></a>"},
      {R"(<x ns:Token="abc" name="n"/>)", R"(<x ns:Token="***" name="n"/>)"},
      {R"({"passcode": "123456", "user": "bob"})", R"({"passcode": "***", "user": "bob"})"},
      {"plain text", "plain text"},
      {std::string("\xff\xfe", 2), "Removed."},
      {"a[b]=1&flag&c=two words&", "a[b]=***&flag&c=***&"},
      {"<Credential><ID>bob</ID><Value>s3cret</Value></Credential><Label>x</Label>",
       "<Credential><ID>***</ID><Value>***</Value></Credential><Label>x</Label>"},
      {"<LogonTicket a=\"1\" >T1</LogonTicket ><Token/>", "<LogonTicket a=\"1\" >***</LogonTicket ><Token/>"},
      {R"({"pin": 1234, "answer": "x\"y", "n": 5})", R"({"pin": "***", "answer": "***", "n": 5})"},
  };
  for (auto& c : cases) EXPECT_EQ(maskedBodyForLog(bytes(c.in)), c.out) << c.in;
  // A long body is masked whole.
  std::string longBody = "<a Key=\"k\">" + std::string(1 << 20, 'x') + "</a><Pin>1</Pin>";
  std::string logged = maskedBodyForLog(bytes(longBody));
  EXPECT_EQ(logged.size(), longBody.size() + 3 - 1 + 3 - 1);
  EXPECT_EQ(logged.rfind("<a Key=\"***\">", 0), 0u);
  EXPECT_NE(logged.find("<Pin>***</Pin>"), std::string::npos);
}

// A store reached over https never follows a redirect into plain http: the
// exchange fails with its own error and text, and the plain side is never
// asked. Within https, and from http, redirects are followed.
using StoreRedirectScheme = AsyncHttp;

TEST_F(StoreRedirectScheme, HttpsNeverRedirectsToHttp) {
  ASSERT_EQ(startStore(true), "");
  std::string https = store.httpsBase();
  https.replace(8, 9, "localhost");  // the name its certificate carries
  const std::string plainFinal = store.httpBase() + "/final";
  struct Case {
    std::string url;
    bool refused;
  } cases[] = {
      {https + "/redirect/302?to=" + plainFinal, true},
      {https + "/redirect/301?to=" + plainFinal, true},
      {https + "/redirect/307?to=" + plainFinal, true},
      {https + "/redirect/302?to=/final", false},
      {store.httpBase() + "/redirect/302?to=" + plainFinal, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    size_t before = store.requestLog().size();
    auto http = AsyncHTTP::asyncHTTPWithRedirect(true, nullptr);
    http->issueRequest(get(c.url), false);
    auto log = store.requestLog();
    if (c.refused) {
      ASSERT_TRUE(http->error());
      EXPECT_EQ(http->error()->code, platform::kUrlErrorSecureConnectionRequired);
      EXPECT_NE(http->error()->description().find(plainFinal), std::string::npos) << http->error()->description();
      EXPECT_NE(http->error()->description().find("never followed to plain http"), std::string::npos);
      EXPECT_NE(http->dataAsString(), "final");
      EXPECT_EQ(log.size(), before + 1) << "only the https request went out";
    } else {
      EXPECT_FALSE(http->error()) << http->error()->description();
      EXPECT_EQ(http->statusCode(), 200);
      EXPECT_EQ(http->dataAsString(), "final");
    }
  }
}

// The scripted store itself: both schemes, one JSON line per request.
using TestStorePeer = AsyncHttp;

TEST_F(TestStorePeer, ServesHttpAndHttpsAndLogsEachRequest) {
  ASSERT_EQ(startStore(true), "");
  std::string https = store.httpsBase();
  ASSERT_EQ(https.rfind("https://127.0.0.1:", 0), 0u) << https;
  https.replace(8, 9, "localhost");  // the name its certificate carries
  auto http = AsyncHTTP::asyncHTTP();
  EXPECT_TRUE(http->issueRequest(get(https + "/final"), false));
  EXPECT_EQ(http->dataAsString(), "final");
  auto post = get(store.httpBase() + "/status/201");
  post.method = "POST";
  post.body = {'a', '=', '1'};
  http->issueRequest(post, false);
  EXPECT_EQ(http->statusCode(), 201);
  auto log = store.requestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(R"("scheme": "https")"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(R"("path": "/final")"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(R"("method": "POST")"), std::string::npos) << log[1];
  EXPECT_NE(log[1].find(R"("body": "a=1")"), std::string::npos) << log[1];
}

// Exchanges in turn over https reuse what the session keeps between them;
// each request still goes out as its own: its method, body and header
// fields, none of the one before.
TEST_F(TestStorePeer, RequestsInTurnCarryOnlyTheirOwnFields) {
  ASSERT_EQ(startStore(true), "");
  std::string https = store.httpsBase();
  https.replace(8, 9, "localhost");  // the name its certificate carries
  struct Case {
    const char* method;
    const char* path;
    const char* probe;  // the value of an extra header field, or none
    long status;
  } cases[] = {
      {"GET", "/final", "one", 200},
      {"GET", "/final", nullptr, 200},
      {"GET", "/status/404", "two", 404},
      {"POST", "/status/201", nullptr, 201},
      {"GET", "/final", nullptr, 200},
      {"GET", "/final", "three", 200},
  };
  auto http = AsyncHTTP::asyncHTTP();
  for (const Case& c : cases) {
    auto r = get(https + c.path);
    r.method = c.method;
    if (std::string(c.method) == "POST") r.body = {'a', '=', '1'};
    if (c.probe) r.headers.emplace_back("X-Probe", c.probe);
    http->issueRequest(r, false);
    EXPECT_EQ(http->statusCode(), c.status) << c.method << " " << c.path;
  }
  auto log = store.requestLog();
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(log[i]);
    EXPECT_NE(log[i].find(std::string(R"("method": ")") + cases[i].method + "\""), std::string::npos);
    EXPECT_NE(log[i].find(std::string(R"("path": ")") + cases[i].path + "\""), std::string::npos);
    EXPECT_EQ(log[i].find("X-Probe") != std::string::npos, cases[i].probe != nullptr);
    if (cases[i].probe) {
      EXPECT_NE(log[i].find(std::string(R"("X-Probe": ")") + cases[i].probe + "\""), std::string::npos);
    }
    EXPECT_EQ(log[i].find(R"("body": "a=1")") != std::string::npos, std::string(cases[i].method) == "POST");
  }
}

class AsyncHttpTls : public AsyncHttp {
 protected:
  // openssl s_server with the given certificate, answering with a page.
  std::string startServer(testsupport::PeerProcess& peer, const std::filesystem::path& cert,
                          const std::filesystem::path& key, std::vector<std::string> extra = {}) {
    port = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert.string(), "-key",
              key.string(), "-www", "-naccept", "20"};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.readyTcpPort = port;
    return peer.start(o);
  }
  std::string url() const { return "https://localhost:" + std::to_string(port) + "/"; }
  // The certificate and key as a PKCS#12 file with the password "pw".
  std::vector<uint8_t> exportPkcs12(const testsupport::CertFiles& files) {
    std::string p12 = (tmp.path() / (files.cert.stem().string() + ".p12")).string();
    if (testsupport::runCommand("openssl pkcs12 -export -in " + files.cert.string() + " -inkey " + files.key.string() +
                                " -passout pass:pw -out " + p12) != 0)
      return {};
    std::ifstream in(p12, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  }
  uint16_t port = 0;
};

TEST_F(AsyncHttpTls, TrustedServerMarksTheStore) {
  testsupport::PeerProcess peer;
  ASSERT_EQ(startServer(peer, pki.serverCert, pki.serverKey), "");
  Store s("store-1");
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &s);
  EXPECT_TRUE(http->issueRequest(get(url()), false));
  EXPECT_EQ(http->statusCode(), 200);
  EXPECT_TRUE(s.hadTrustedCert);
}

TEST_F(AsyncHttpTls, IgnoreCertErrorsPassesOnlyTheAcceptedCertificate) {
  Store s("store-2");
  {
    testsupport::PeerProcess peer;
    ASSERT_EQ(startServer(peer, pki.selfSignedCert, pki.selfSignedKey), "");
    auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &s);
    EXPECT_TRUE(http->issueRequest(get(url()), true));
    EXPECT_EQ(http->statusCode(), 200);
    EXPECT_FALSE(s.hadTrustedCert);
    auto kept = JXKeychainInterface::keychainInterface()->passwordForAccount(
        AsyncHTTP::acceptedCertificateAccount(&s, "localhost", port), false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->reveal().size(), 64u);
  }
  // Another untrusted certificate at the same place is refused after an alert.
  uint16_t first = port;
  testsupport::PeerProcess other;
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(first), "-cert",
            pki.expiredCert.string(), "-key", pki.expiredKey.string(), "-www"};
  o.readyTcpPort = first;
  ASSERT_EQ(other.start(o), "");
  platform::ui::Window window{{1024, 768}};
  window.setRootViewController(std::make_shared<platform::ui::NavigationController>(
      std::make_shared<platform::ui::ViewController>()));
  window.makeKeyAndVisible();
  platform::ui::TestDriver driver{window};
  bool alerted = false;
  std::function<void()> answer = [&] {
    if (driver.visibleAlert()) {
      alerted = true;
      driver.chooseAlertButton(0);
      return;
    }
    platform::MainLoop::main().addTimer(50, answer);
  };
  platform::MainLoop::main().addTimer(50, answer);
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &s);
  EXPECT_FALSE(http->issueRequest(get(url()), true));
  EXPECT_TRUE(alerted);
  EXPECT_NE(http->statusCode(), 200);
}

TEST_F(AsyncHttpTls, UntrustedServerAlertsAndPostsEditCurrentStore) {
  testsupport::PeerProcess peer;
  ASSERT_EQ(startServer(peer, pki.selfSignedCert, pki.selfSignedKey), "");
  platform::ui::Window window{{1024, 768}};
  window.setRootViewController(std::make_shared<platform::ui::NavigationController>(
      std::make_shared<platform::ui::ViewController>()));
  window.makeKeyAndVisible();
  platform::ui::TestDriver driver{window};
  Store s("store-3");
  const void* edited = nullptr;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kEditCurrentStore, [&](const platform::Notification& n) { edited = n.sender; });
  std::function<void()> answer = [&] {
    if (driver.visibleAlert()) {
      driver.chooseAlertButton(1);  // set up
      return;
    }
    platform::MainLoop::main().addTimer(50, answer);
  };
  platform::MainLoop::main().addTimer(50, answer);
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &s);
  EXPECT_FALSE(http->issueRequest(get(url()), false));
  EXPECT_EQ(edited, &s);
  EXPECT_EQ(http->statusCode(), kAsyncHttpCancelledStatus);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace

namespace {

TEST_F(AsyncHttpTls, StoreIdentityIsSentToVerifyingServer) {
  auto ca = testsupport::makeCa(tmp.path(), "clientca");
  auto client = testsupport::makeSignedClient(tmp.path(), "client", ca, "user1");
  auto bytes = exportPkcs12(client);
  ASSERT_FALSE(bytes.empty());
  std::string serialHex;
  ASSERT_EQ(testsupport::runCommand("openssl x509 -noout -serial -in " + client.cert.string(), &serialHex), 0);
  serialHex = serialHex.substr(serialHex.find('=') + 1);
  std::vector<uint8_t> serial;
  for (size_t i = 0; i + 1 < serialHex.size() && std::isxdigit(static_cast<unsigned char>(serialHex[i])); i += 2)
    serial.push_back(uint8_t(std::stoi(serialHex.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(platform::IdentityStore().importPkcs12("client", bytes, "pw"), platform::SecStatus::Success);

  testsupport::PeerProcess peer;
  ASSERT_EQ(startServer(peer, pki.serverCert, pki.serverKey, {"-Verify", "1", "-CAfile", ca.cert.string()}), "");
  Store s("store-4");
  s.certId = serial;
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &s);
  EXPECT_TRUE(http->issueRequest(get(url()), false));
  EXPECT_EQ(http->statusCode(), 200);
  EXPECT_TRUE(s.requiresClientCert);
  EXPECT_TRUE(http->requiresClientCertificate);
  // s_server -www echoes the session, with the client's certificate subject.
  EXPECT_NE(http->dataAsString().find("user1"), std::string::npos) << http->dataAsString().substr(0, 2000);
}

TEST_F(AsyncHttpTls, ClientCertificateChallengeWaitsForConfiguration) {
  auto ca = testsupport::makeCa(tmp.path(), "waitca");
  auto client = testsupport::makeSignedClient(tmp.path(), "client", ca, "user3");
  auto kc = JXKeychainInterface::keychainInterface();
  ASSERT_EQ(kc->addCertificate(exportPkcs12(client), "client", base::SecretString("pw")), 0);
  auto certId = kc->certInfoforCertLabel("client")->certId;

  struct Case {
    const char* what;
    bool chooseCertificate, cancel;
    long status, securityCode;
  } cases[] = {
      {"chosen", true, false, 200, 0},
      {"back", false, true, 0, kOrvSecurityClientCertRequired},
      {"closed without a choice", false, false, 0, kOrvSecurityClientCertRequired},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PeerProcess peer;
    ASSERT_EQ(startServer(peer, pki.serverCert, pki.serverKey, {"-Verify", "1", "-CAfile", ca.cert.string()}), "");
    Store s(std::string("store-wait-") + c.what);
    int asked = 0;
    // The store editor's part, played without screens: a chooser opened for
    // no challenge ends first (it must not answer this one), then the
    // chooser for the challenge.
    auto& nc = platform::NotificationCenter::defaultCenter();
    auto token = nc.addObserver(kConfigureCertificate, [&](const platform::Notification& n) {
      ++asked;
      auto ch = std::any_cast<std::shared_ptr<const platform::AuthChallenge>>(n.userInfo.at("challenge"));
      EXPECT_EQ(n.sender, ch.get());
      EXPECT_EQ(std::any_cast<Store*>(n.userInfo.at("store")), &s);
      platform::MainLoop::main().post([&, ch] {
        nc.post(kConfigureCertificateComplete, nullptr, {{"response", AuthChallengeResponse{nullptr, false}}});
        if (c.chooseCertificate) s.certId = certId;
        nc.post(kConfigureCertificateComplete, nullptr, {{"response", AuthChallengeResponse{ch, c.cancel}}});
      });
    });
    auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &s);
    http->issueRequest(get(url()), false);
    nc.removeObserver(token);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(http->statusCode(), c.status);
    if (c.status == 200) {
      EXPECT_NE(http->dataAsString().find("user3"), std::string::npos) << http->dataAsString().substr(0, 2000);
    } else {
      ASSERT_TRUE(http->error());
      EXPECT_EQ(http->error()->domain, kOrvSecurityErrorDomain);
      EXPECT_EQ(http->error()->code, c.securityCode);
    }
  }
}

TEST_F(AsyncHttpTls, RefusedOrMissingClientCertificateMapsToSecurityCodes) {
  auto ca = testsupport::makeCa(tmp.path(), "otherca");
  auto client = testsupport::makeSignedClient(tmp.path(), "client", ca, "user2");
  auto bytes = exportPkcs12(client);
  auto kc = JXKeychainInterface::keychainInterface();
  ASSERT_EQ(kc->addCertificate(bytes, "client", base::SecretString("pw")), 0);
  auto info = kc->certInfoforCertLabel("client");
  ASSERT_TRUE(info);
  ASSERT_TRUE(AsyncHTTP::certificateforCertId(info->certId));
  EXPECT_FALSE(AsyncHTTP::certificateforCertId({0x7f, 0x7e}));

  struct Case {
    const char* what;
    bool withIdentity;
    long platformCode, securityCode;
  } cases[] = {
      // The server trusts only its own CA, so it refuses the store's identity.
      {"rejected", true, platform::kUrlErrorClientCertificateRejected, kOrvSecurityClientCertRejected},
      {"required", false, platform::kUrlErrorClientCertificateRequired, kOrvSecurityClientCertRequired},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PeerProcess peer;
    ASSERT_EQ(startServer(peer, pki.serverCert, pki.serverKey,
                          {"-Verify", "1", "-verify_return_error", "-CAfile", pki.caCert.string()}),
              "");
    Store s(std::string("store-") + c.what);
    if (c.withIdentity) s.certId = info->certId;
    auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &s);
    EXPECT_FALSE(http->issueRequest(get(url()), false));
    ASSERT_TRUE(http->error());
    EXPECT_EQ(http->error()->domain, kOrvSecurityErrorDomain);
    EXPECT_EQ(http->error()->code, c.securityCode);
    auto cause = http->error()->userInfo.find("NSURLError");
    ASSERT_NE(cause, http->error()->userInfo.end());
    EXPECT_EQ(std::any_cast<base::Error>(cause->second).code, c.platformCode);
  }
}

}  // namespace
