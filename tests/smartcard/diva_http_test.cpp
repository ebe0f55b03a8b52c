// The smart-card HTTP stack against nginx that demands a client certificate
// of the test CA and logs the DN it got: routing, the pump, the read stream.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "card_fixture.h"
#include "platform/main_loop.h"
#include "platform/url_loading.h"
#include "smartcard/diva/diva_errors.h"
#include "smartcard/diva/diva_input_stream.h"
#include "smartcard/diva/diva_multi.h"
#include "smartcard/diva/diva_url_protocol.h"
#include "smartcard/diva/diva_url_protocol_rules.h"
#include "smartcard/diva_api.h"
#include "support/nginx.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

using platform::UrlRequest;

constexpr const char* kServerExtLocal =
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
    "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
constexpr const char* kCardDn = "CN=Card Holder";

struct Fetched {
  platform::UrlResponse response;
  std::string body;
  std::optional<base::Error> error;
};

class DivaHttpTest : public cardtest::CardPkiTest {
 protected:
  void SetUp() override {
    CardPkiTest::SetUp();
    if (HasFatalFailure()) return;
    PORTIVO_REQUIRE_PROGRAM("nginx");
    issue({.name = "ca", .subject = "/CN=Diva Test CA", .extensions = cardtest::kCaExt});
    issue({.name = "server", .subject = "/CN=localhost", .issuer = "ca", .key = "rsa-b", .extensions = kServerExtLocal});
    issue({.name = "card", .subject = "/CN=Card Holder", .issuer = "ca", .key = "rsa-c",
           .extensions = cardtest::kIdentityExt});
    if (HasFatalFailure()) return;
    // The stack's server check reads the default trust store.
    setenv("SSL_CERT_FILE", pki->cert("ca").c_str(), 1);
    port = testsupport::reservedLoopbackPort();
    backPort = testsupport::reservedLoopbackPort();
    base = "https://127.0.0.1:" + std::to_string(port);
    std::string d = (tmp / "nginx").string();
    {
      std::ofstream big(tmp / "big.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (int mb = 0; mb < 100; ++mb) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 31 + mb * 7) & 0xff);
        big.write(block.data(), std::streamsize(block.size()));
      }
    }
    std::string http =
        "log_format dn '$ssl_client_s_dn|$request_uri|$request_body';\n"
        "server {\n  listen 127.0.0.1:" + std::to_string(backPort) + ";\n  location / { return 200 \"ok\"; }\n}\n"
        "server {\n  listen 127.0.0.1:" + std::to_string(port) + " ssl;\n  access_log " + d + "/access.log dn;\n"
        "  ssl_certificate " + pki->cert("server").string() + ";\n  ssl_certificate_key " +
        pki->key("server").string() + ";\n  ssl_client_certificate " + pki->cert("ca").string() + ";\n"
        "  ssl_verify_client on;\n  ssl_conf_command VerifyMode Require;\n  absolute_redirect off;\n"
        "  location = /empty { return 200 \"\"; }\n"
        "  location = /cookie { add_header Set-Cookie \"sid=abc; Path=/\"; return 200 \"set\"; }\n"
        "  location = /echo-cookie { return 200 \"[$http_cookie]\"; }\n"
        "  location = /relative { return 302 /target; }\n"
        "  location = /away { return 307 https://localhost:" + std::to_string(port) + "/target; }\n"
        "  location = /target { return 200 \"target [$http_authorization] $request_method\"; }\n"
        "  location = /post { proxy_pass http://127.0.0.1:" + std::to_string(backPort) + "; }\n"
        "  location = /big.bin { root " + tmp.path().string() + "; }\n"
        "  location / { return 200 \"hello $ssl_client_s_dn\"; }\n"
        "}\n";
    ASSERT_EQ(nginx.start(tmp / "nginx", port, http), "");
  }
  void TearDown() override {
    DivaMulti::sharedInstance().reset();
    nginx.stop();
    CardPkiTest::TearDown();
  }

  DivaRequestAttributes card() {
    DivaRequestAttributes a;
    FILE* f = fopen(pki->cert("card").c_str(), "r");
    X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    f = fopen(pki->key("card").c_str(), "r");
    EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    a.certificate = X509Wrapper::initWithOpenSSLPtr(x);
    a.privateKey = PrivKeyWrapper::initWithOpenSSLPtr(k);
    X509_free(x);
    EVP_PKEY_free(k);
    return a;
  }

  std::string accessLog() {
    nginx.settle();
    return testsupport::TempDir::read(tmp / "nginx" / "access.log");
  }

  static Fetched fetch(platform::UrlSession& session, const UrlRequest& r) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Fetched out;
    auto task = session.dataTask(r, [&](const platform::UrlResponse& resp, const std::vector<uint8_t>& body,
                                        const std::optional<base::Error>& error) {
      std::lock_guard lk(m);
      out = {resp, std::string(body.begin(), body.end()), error};
      done = true;
      cv.notify_all();
    });
    task->resume();
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done; });
    return out;
  }

  UrlRequest marked(const std::string& path) {
    UrlRequest r;
    r.url = base + path;
    r.properties[kDivaUseStackProperty] = "1";
    return r;
  }

  uint16_t port = 0, backPort = 0;
  std::string base;
  testsupport::Nginx nginx;
};

platform::UrlSessionConfiguration sharedCookies() {
  platform::UrlSessionConfiguration c;
  c.cookieStore = platform::CookieStore::shared();
  return c;
}

// Every request through the stack: any HTTP or HTTPS server is carried, and
// stays so when the server rules go; nothing else is.
TEST(DivaRouting, AllRequestsOutlastTheServerRules) {
  auto& api = DivaApi::sharedInstance();
  auto& rules = DivaURLProtocolRules::sharedInstance();
  EXPECT_FALSE(api.isLoggedOn());
  api.useDivaStackForServer("https://store.example/");
  EXPECT_FALSE(api.usesDivaStackForServer("https://other.example/"));
  api.useDivaStackForAllRequests();
  for (const char* url : {"https://other.example/", "http://plain.example:8080/x"})
    EXPECT_TRUE(api.usesDivaStackForServer(url)) << url;
  EXPECT_FALSE(api.usesDivaStackForServer("ftp://files.example/"));
  EXPECT_FALSE(api.usesDivaStackForServer("not a url"));
  api.dontUseDivaStackForAnyServer();
  EXPECT_TRUE(rules.alwaysUseDiva());
  EXPECT_FALSE(rules.empty());
  EXPECT_TRUE(api.usesDivaStackForServer("https://store.example/"));
}

TEST(DivaRouting, TheRulesAndTheMarkClaimRequests) {
  auto& rules = DivaURLProtocolRules::sharedInstance();
  rules.clear();
  rules.addServer("https://Store.Example:8443/apps/path");
  rules.addServer("https://gw.example/");
  struct Case {
    std::string url;
    std::map<std::string, std::string> properties;
    bool claimed;
  } cases[] = {
      {"https://store.example:8443/other", {}, true},
      {"https://STORE.example:8443", {}, true},
      {"https://store.example/", {}, false},       // another port
      {"http://store.example:8443/", {}, false},   // another scheme
      {"https://gw.example:443/x", {}, true},       // the scheme's port written out
      {"https://gw.example.evil/", {}, false},
      {"not a url", {}, false},
      {"https://elsewhere/", {{kDivaUseStackProperty, "1"}}, true},
      {"https://elsewhere/", {{kDivaUseStackProperty, "0"}}, false},
      {"https://elsewhere/", {{"OtherMark", "1"}}, false},
  };
  for (const auto& c : cases) {
    UrlRequest r;
    r.url = c.url;
    r.properties = c.properties;
    EXPECT_EQ(DivaURLProtocol::canInitWithRequest(r), c.claimed) << c.url;
  }
  rules.removeServer("https://store.example:8443");
  EXPECT_FALSE(rules.isDivaUsedForServer("https://store.example:8443/other"));
  rules.clear();
  EXPECT_TRUE(rules.empty());
}

// A routed server gets the card in TLS; once the card is gone the handshake
// fails and nginx logs no DN.
TEST_F(DivaHttpTest, DivaRoutingARoutedServerSeesTheCardAndNoneAfterItsRemoval) {
  DivaURLProtocol::startRouting();
  DivaURLProtocolRules::sharedInstance().addServer(base);
  DivaURLProtocol::setAttributes(card());
  platform::UrlSession session(sharedCookies(), nullptr);
  UrlRequest r;
  r.url = base + "/who";
  auto got = fetch(session, r);
  ASSERT_FALSE(got.error) << got.error->description();
  EXPECT_EQ(got.response.statusCode, 200);
  EXPECT_EQ(got.body, std::string("hello ") + kCardDn);

  DivaURLProtocol::setAttributes({});
  r.url = base + "/after";
  got = fetch(session, r);
  ASSERT_TRUE(got.error);
  auto log = accessLog();
  EXPECT_NE(log.find(std::string(kCardDn) + "|/who|"), std::string::npos) << log;
  EXPECT_EQ(log.find("/after"), std::string::npos) << log;
  DivaURLProtocolRules::sharedInstance().clear();
  DivaURLProtocol::stopRouting();
}

// The stack judges the server by its own check of the chain against the
// host's trust store (curl loads no bundle of its own) and curl's check of
// the name: a server of an unknown issuer, or one named otherwise, is refused.
TEST_F(DivaHttpTest, DivaPumpRefusesServersTheTrustStoreOrTheNameDoesNotVouchFor) {
  issue({.name = "stranger-ca", .subject = "/CN=Stranger CA", .extensions = cardtest::kCaExt});
  issue({.name = "stranger", .subject = "/CN=localhost", .issuer = "stranger-ca", .key = "rsa-b",
         .extensions = kServerExtLocal});
  issue({.name = "elsewhere", .subject = "/CN=elsewhere.test", .issuer = "ca", .key = "rsa-b",
         .extensions = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                       "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:elsewhere.test\n"});
  issue({.name = "trusted", .subject = "/CN=localhost", .issuer = "ca", .key = "rsa-b",
         .extensions = kServerExtLocal});
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* cert;
    bool served;
  } cases[] = {{"trusted", true}, {"stranger", false}, {"elsewhere", false}};
  platform::UrlSession session(sharedCookies(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    testsupport::PeerProcess server;
    uint16_t p = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(p), "-cert",
              pki->cert(c.cert).string(), "-key", pki->key(c.cert).string(), "-www"};
    o.readyTcpPort = p;
    ASSERT_EQ(server.start(o), "");
    UrlRequest r;
    r.url = "https://localhost:" + std::to_string(p) + "/";
    r.properties[kDivaUseStackProperty] = "1";
    auto got = fetch(session, r);
    EXPECT_EQ(!got.error, c.served) << (got.error ? got.error->description() : got.body);
    if (c.served) { EXPECT_EQ(got.response.statusCode, 200); }
    server.stop();
  }
}

TEST_F(DivaHttpTest, DivaPumpExchangesOfEveryShape) {
  DivaURLProtocol::startRouting();
  DivaURLProtocol::setAttributes(card());
  // The other host of the redirect is routed too, so it is served; what it
  // must not get is the first host's credentials.
  DivaURLProtocolRules::sharedInstance().addServer("https://localhost:" + std::to_string(port));
  platform::UrlSession session(sharedCookies(), nullptr);

  struct Case {
    const char* what;
    UrlRequest request;
    long status;
    std::string body;
  };
  UrlRequest empty = marked("/empty");
  UrlRequest chunked = marked("/post");
  chunked.method = "POST";
  chunked.headers = {{"Transfer-Encoding", "chunked"}};
  chunked.body.assign(std::begin("chunkedbody1234"), std::end("chunkedbody1234") - 1);
  UrlRequest emptyPost = marked("/post");
  emptyPost.method = "POST";
  UrlRequest relative = marked("/relative");
  relative.headers = {{"Authorization", "Basic c2FtZTpob3N0"}};
  UrlRequest away = marked("/away");
  away.method = "POST";
  away.headers = {{"Authorization", "Basic b3RoZXI6aG9zdA=="}};
  Case cases[] = {
      {"Content-Length 0", empty, 200, ""},
      {"chunked POST", chunked, 200, "ok"},
      {"empty POST", emptyPost, 200, "ok"},
      {"relative 302 keeps credentials on the host", relative, 200, "target [Basic c2FtZTpob3N0] GET"},
      {"307 to another host drops them and keeps the method", away, 200, "target [] POST"},
  };
  for (const auto& c : cases) {
    auto got = fetch(session, c.request);
    ASSERT_FALSE(got.error) << c.what << ": " << got.error->description();
    EXPECT_EQ(got.response.statusCode, c.status) << c.what;
    EXPECT_EQ(got.body, c.body) << c.what;
  }
  auto log = accessLog();
  EXPECT_NE(log.find("|/post|chunkedbody1234"), std::string::npos) << log;

  auto set = fetch(session, marked("/cookie"));
  ASSERT_FALSE(set.error);
  auto sent = fetch(session, marked("/echo-cookie"));
  ASSERT_FALSE(sent.error);
  EXPECT_EQ(sent.body, "[sid=abc]");
  DivaURLProtocolRules::sharedInstance().clear();
}

TEST_F(DivaHttpTest, DivaPumpAHundredAtOnceOnOneMultiAndAResetEndsThoseInFlight) {
  DivaURLProtocol::startRouting();
  DivaURLProtocol::setAttributes(card());
  platform::UrlSession session(sharedCookies(), nullptr);
  std::mutex m;
  std::condition_variable cv;
  int done = 0, good = 0;
  std::vector<std::shared_ptr<platform::UrlTask>> tasks;
  for (int i = 0; i < 100; ++i) {
    auto t = session.dataTask(marked("/n" + std::to_string(i)),
                              [&](const platform::UrlResponse& resp, const std::vector<uint8_t>& body,
                                  const std::optional<base::Error>& error) {
                                std::lock_guard lk(m);
                                if (!error && resp.statusCode == 200 &&
                                    std::string(body.begin(), body.end()) == std::string("hello ") + kCardDn)
                                  ++good;
                                ++done;
                                cv.notify_all();
                              });
    tasks.push_back(t);
  }
  for (auto& t : tasks) t->resume();
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done == 100; });
  }
  EXPECT_EQ(good, 100);

  // A peer that takes connections and never answers: the exchanges stay in
  // flight until the reset.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(silent, 64), 0);
  socklen_t len = sizeof a;
  getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  std::string silentUrl = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/hang";
  std::vector<std::optional<base::Error>> errors(10);
  int ended = 0;
  tasks.clear();
  for (int i = 0; i < 10; ++i) {
    UrlRequest r;
    r.url = silentUrl;
    r.timeoutMs = 0;  // only the stack's own limits
    r.properties[kDivaUseStackProperty] = "1";
    auto t = session.dataTask(r, [&, i](const platform::UrlResponse&, const std::vector<uint8_t>&,
                                        const std::optional<base::Error>& error) {
      std::lock_guard lk(m);
      errors[size_t(i)] = error;
      ++ended;
      cv.notify_all();
    });
    tasks.push_back(t);
    t->resume();
  }
  // The stack has them all before the reset.
  while (DivaMulti::sharedInstance().inFlight() < 10) usleep(1000);
  EXPECT_TRUE(DivaMulti::sharedInstance().reset());
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return ended == 10; });
  }
  for (auto& e : errors) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain, kDivaStatusErrorDomain) << e->description();
    EXPECT_EQ(e->code, DIVA_REQUEST_CANCELLED) << e->description();
  }
  close(silent);
}

TEST_F(DivaHttpTest, DivaStreamAHundredMegabytesThroughTheReadStream) {
  DivaURLProtocol::setAttributes(card());
  auto s = DivaInputStream::open(marked("/big.bin"));
  auto head = s->response();
  ASSERT_TRUE(head) << (s->error() ? s->error()->description() : "");
  EXPECT_EQ(head->statusCode, 200);
  std::vector<uint8_t> buf(256 * 1024);
  size_t total = 0;
  bool same = true;
  for (;;) {
    size_t n = s->read(buf.data(), buf.size());
    if (!n) break;
    for (size_t i = 0; i < n && same; ++i) {
      size_t at = total + i, mb = at >> 20, off = at & ((1 << 20) - 1);
      same = buf[i] == uint8_t((off * 31 + mb * 7) & 0xff);
    }
    total += n;
  }
  EXPECT_FALSE(s->error());
  EXPECT_EQ(total, size_t(100) << 20);
  EXPECT_TRUE(same);
}

// A body that comes in small pieces, each sent only once the reader has
// the one before: a reader woken only by a full buffer or the end would
// wait for ever here.
TEST(DivaStream, EachPieceReachesTheReaderBeforeTheNextIsSent) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(server, 4), 0);
  socklen_t len = sizeof a;
  getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);

  const std::vector<std::string> pieces = {"first", "second piece", "3"};
  std::mutex mu;
  std::condition_variable cv;
  size_t readPieces = 0;  // under mu
  std::thread peer([&] {
    int c = accept(server, nullptr, nullptr);
    if (c < 0) return;
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    size_t total = 0;
    for (auto& p : pieces) total += p.size();
    std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return readPieces >= i; });
      }
      out += pieces[i];
      ssize_t sent = send(c, out.data(), out.size(), MSG_NOSIGNAL);
      if (sent != ssize_t(out.size())) break;
      out.clear();
    }
    close(c);
  });

  UrlRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/pieces";
  r.properties[kDivaUseStackProperty] = "1";
  auto s = DivaInputStream::open(r);
  std::string got;
  size_t expected = 0;
  bool ended = false;
  for (size_t i = 0; i < pieces.size() && !ended; ++i) {
    expected += pieces[i].size();
    while (got.size() < expected) {
      uint8_t buf[64];
      size_t n = s->read(buf, sizeof buf);
      if (!n) {
        ended = true;
        break;
      }
      got.append(reinterpret_cast<const char*>(buf), n);
    }
    std::lock_guard lk(mu);
    // An early end lets the peer go on and close.
    readPieces = ended ? pieces.size() : i + 1;
    cv.notify_all();
  }
  uint8_t tail[8];
  EXPECT_EQ(s->read(tail, sizeof tail), 0u);
  EXPECT_FALSE(s->error()) << s->error()->description();
  EXPECT_EQ(got, "firstsecond piece3");
  peer.join();
  close(server);
}

TEST(DivaStream, TheRingKeepsOrderAcrossWrapAndGrowth) {
  DivaRingBuffer ring;
  std::vector<uint8_t> in, out;
  uint8_t next = 0;
  // Uneven appends and takes wrap the ring many times and grow it twice.
  for (size_t round = 0; round < 2000; ++round) {
    std::vector<uint8_t> chunk((round * 977) % 70000 + 1);
    for (auto& b : chunk) b = next++;
    ring.append(chunk.data(), chunk.size());
    in.insert(in.end(), chunk.begin(), chunk.end());
    std::vector<uint8_t> got((round * 613) % 90000 + 1);
    got.resize(ring.take(got.data(), got.size()));
    out.insert(out.end(), got.begin(), got.end());
  }
  std::vector<uint8_t> rest(ring.size());
  ring.take(rest.data(), rest.size());
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, in);
}

// What a read stream's caller saw: the events in order and the body it read
// when told bytes were there.
struct StreamReader : DivaStreamDelegate {
  std::vector<unsigned> events;
  std::string body;
  void take(DivaInputStream& s, unsigned event) {
    events.push_back(event);
    if (event != kDivaStreamHasBytesAvailable) return;
    uint8_t buf[7];  // small reads: what is left is told again
    size_t n = s.read(buf, sizeof buf);
    body.append(reinterpret_cast<char*>(buf), n);
  }
  void streamHandleEvent(DivaInputStream& s, unsigned event) override { take(s, event); }
  bool ended() const {
    return std::any_of(events.begin(), events.end(), [](unsigned e) {
      return e == kDivaStreamEndEncountered || e == kDivaStreamErrorOccurred;
    });
  }
  // The events without repeats of the bytes-available one.
  std::vector<unsigned> kinds() const {
    std::vector<unsigned> k;
    for (unsigned e : events)
      if (k.empty() || k.back() != e) k.push_back(e);
    return k;
  }
};

// The facade's read stream on the main loop: its events, the response head
// as a property and the body, read a little at each event. A redirect is
// the stream's response (not followed); a callback hears only the events of
// its mask; an unscheduled stream tells nothing but still fills; a server
// that is not there gives one error event and nothing after it.
TEST_F(DivaHttpTest, DivaReadStreamEventsHeaderAndBody) {
  DivaURLProtocol::setAttributes(card());
  auto& loop = platform::MainLoop::main();
  const std::vector<unsigned> whole{kDivaStreamOpenCompleted, kDivaStreamHasBytesAvailable, kDivaStreamEndEncountered};

  auto delegated = [&](const std::string& url, StreamReader& reader) {
    auto s = DivaApi::newReadStreamRef(UrlRequest{.url = url});
    EXPECT_EQ(s->streamStatus(), kDivaStreamNotOpen);
    auto keep = std::shared_ptr<StreamReader>(&reader, [](StreamReader*) {});
    s->setDelegate(keep);
    s->scheduleInRunLoop(loop);
    s->open();
    EXPECT_TRUE(loop.runUntil([&] { return reader.ended(); }, 20000));
    loop.runPending();
    return s;
  };
  {
    SCOPED_TRACE("a body");
    StreamReader r;
    auto s = delegated(base + "/who", r);
    EXPECT_EQ(r.kinds(), whole);
    EXPECT_EQ(r.body, std::string("hello ") + kCardDn);
    EXPECT_GT(std::count(r.events.begin(), r.events.end(), kDivaStreamHasBytesAvailable), 2);
    auto head = s->responseHeader();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->statusCode, 200);
    EXPECT_EQ(s->streamStatus(), kDivaStreamAtEnd);
    EXPECT_FALSE(s->streamError());
    uint8_t b;
    EXPECT_EQ(s->read(&b, 1), 0u);  // also after the end
    s->close();
    EXPECT_EQ(s->streamStatus(), kDivaStreamClosed);
  }
  {
    SCOPED_TRACE("a redirect");
    StreamReader r;
    auto s = delegated(base + "/relative", r);
    auto head = s->responseHeader();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->statusCode, 302);
    EXPECT_EQ(head->header("Location").value_or(""), "/target");
    EXPECT_EQ(r.events.back(), kDivaStreamEndEncountered);
    EXPECT_EQ(r.body.find("target"), std::string::npos);
  }
  {
    SCOPED_TRACE("a callback for the bytes only");
    StreamReader r;
    auto s = DivaApi::newReadStreamRef(UrlRequest{.url = base + "/who"});
    int info = 0;
    void* seen = nullptr;
    EXPECT_TRUE(s->setClient(kDivaStreamHasBytesAvailable, [&](DivaInputStream& st, unsigned e, void* i) {
      seen = i;
      r.take(st, e);
    }, &info));
    s->scheduleInRunLoop(loop);
    s->open();
    EXPECT_TRUE(loop.runUntil([&] { return s->streamStatus() == kDivaStreamAtEnd && !s->hasBytesAvailable(); }, 20000));
    loop.runPending();
    EXPECT_EQ(r.kinds(), std::vector<unsigned>{kDivaStreamHasBytesAvailable});
    EXPECT_EQ(r.body, std::string("hello ") + kCardDn);
    EXPECT_EQ(seen, &info);
  }
  {
    SCOPED_TRACE("never scheduled");
    StreamReader r;
    auto s = DivaApi::newReadStreamRef(UrlRequest{.url = base + "/who"});
    s->setDelegate(std::shared_ptr<StreamReader>(&r, [](StreamReader*) {}));
    s->open();
    EXPECT_TRUE(loop.runUntil([&] { return s->streamStatus() == kDivaStreamAtEnd; }, 20000));
    loop.runPending();
    EXPECT_TRUE(r.events.empty());
    char buf[64];
    size_t n = s->read(reinterpret_cast<uint8_t*>(buf), sizeof buf);
    EXPECT_EQ(std::string(buf, n), std::string("hello ") + kCardDn);
  }
  {
    SCOPED_TRACE("no server");
    StreamReader r;
    auto s = delegated("https://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/", r);
    EXPECT_EQ(r.kinds(), (std::vector<unsigned>{kDivaStreamOpenCompleted, kDivaStreamErrorOccurred}));
    EXPECT_EQ(s->streamStatus(), kDivaStreamError);
    EXPECT_TRUE(s->streamError());
  }
  EXPECT_STREQ(DivaStreamEventName(kDivaStreamEndEncountered), "NSStreamEventEndEncountered");
  EXPECT_STREQ(DivaStreamEventName(3), "unknown");
}

}  // namespace
