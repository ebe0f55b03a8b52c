/*
 * Drives the URL loading layer against live local peers: a Python HTTP server, openssl s_server,
 * and protocol handlers that answer inside the process. Session callbacks arrive on a serial queue
 * and land in a Recorder, which the test thread waits on and then inspects. The usual round is to
 * set the Recorder's hooks, clear its results, resume a task, wait for completion and compare what
 * was recorded. Fixtures own the peer, the queue, the Recorder and the session, and end the
 * session before the peer stops. Tests of URL splitting and cookie parsing need no peer and run
 * from tables of inputs and expected results.
 */
#include "platform/url_loading.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/credential_store.h"
#include "platform/serial_queue.h"
#include "platform/thread.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "support/pki.h"

namespace {

using namespace platform;

// Falls back to the working directory, so without the variable the tests must be started from the
// top of the source tree for the server script to be found.
std::string sourceDir() {
  const char* s = std::getenv("PORTIVO_SOURCE_DIR");
  return s ? s : ".";
}

// Records what the session tells it; decisions are set per test.
class Recorder : public UrlSessionDelegate {
 public:
  // Both hooks run with mu held, so a hook must not call reset() or wait() on the same Recorder:
  // the mutex is not recursive. An empty hook means the redirect is followed as proposed, or the
  // challenge gets default handling.
  std::function<std::optional<UrlRequest>(const UrlResponse&, const UrlRequest&)> onRedirect;
  std::function<std::pair<ChallengeDisposition, Credential>(const AuthChallenge&)> onChallenge;

  // Here decide is called with mu still held, unlike in didReceiveChallenge. It must therefore not
  // lead back into this Recorder on the same thread.
  void willPerformRedirect(UrlTask&, const UrlResponse& r, const UrlRequest& next,
                           std::function<void(std::optional<UrlRequest>)> decide) override {
    std::lock_guard lk(mu);
    redirects.push_back(next.url);
    threadNames.push_back(currentThreadName());
    decide(onRedirect ? onRedirect(r, next) : std::optional<UrlRequest>(next));
  }
  void didReceiveChallenge(UrlTask&, const AuthChallenge& ch,
                           std::function<void(ChallengeDisposition, Credential)> decide) override {
    std::pair<ChallengeDisposition, Credential> answer{ChallengeDisposition::PerformDefaultHandling, {}};
    {
      // The lock covers the record and the hook but ends before decide runs, so whatever the
      // answer sets off can enter the Recorder again.
      std::lock_guard lk(mu);
      challenges.push_back(ch);
      if (onChallenge) answer = onChallenge(ch);
    }
    decide(answer.first, answer.second);
  }
  void didReceiveResponse(UrlTask&, const UrlResponse& r) override {
    std::lock_guard lk(mu);
    responses.push_back(r);
  }
  // Appends, because a body may arrive in several pieces; the whole text is there once done is
  // set.
  void didReceiveData(UrlTask&, const std::vector<uint8_t>& d) override {
    std::lock_guard lk(mu);
    body.append(d.begin(), d.end());
  }
  // The error is stored before done is set, both under mu. A test that has returned from wait()
  // can therefore read the results without locking, as long as no other request is running.
  void didComplete(UrlTask&, const std::optional<base::Error>& e) override {
    std::lock_guard lk(mu);
    error = e;
    threadNames.push_back(currentThreadName());
    done = true;
    cv.notify_all();
  }
  // Returns false if no completion came in time. The predicate also covers a completion that came
  // before the wait began, where the notification alone would have been missed.
  bool wait(int ms = 15000) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return done; });
  }
  // Must run before the next request starts: a done left over from the last one would make wait()
  // return at once with old results. The hooks and threadNames are kept, so a hook stays in force
  // until a test replaces it.
  void reset() {
    std::lock_guard lk(mu);
    done = false;
    responses.clear();
    body.clear();
    error.reset();
    challenges.clear();
    redirects.clear();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<UrlResponse> responses;
  std::string body;
  std::optional<base::Error> error;
  std::vector<AuthChallenge> challenges;
  std::vector<std::string> redirects;
  std::vector<std::string> threadNames;
};

// The scheme keeps its case while the host is lowered and loses the brackets of an IPv6 address. A
// trailing slash is dropped, so "/A/B/" gives "/A/B" and a bare "/" gives an empty path, the same
// as no path.
TEST(UrlSplit, ComponentsAsTheApplicationComparesThem) {
  struct Case {
    const char* url;
    bool ok;
    const char *scheme, *host, *path;
    // Set only when the URL spells a port out: https without one gives nullopt, not 443.
    std::optional<int> port;
  } cases[] = {
      {"HTTPS://Host.Example/A/B/", true, "HTTPS", "host.example", "/A/B", std::nullopt},
      {"https://h.example", true, "https", "h.example", "", std::nullopt},
      {"https://h.example/", true, "https", "h.example", "", std::nullopt},
      {"https://h.example:443/x?q=1", true, "https", "h.example", "/x", 443},
      {"Custom://h:8443", true, "Custom", "h", "", 8443},
      {"http://[::1]:8080/v6", true, "http", "::1", "/v6", 8080},
      {"h.example/path", false, "", "", "", std::nullopt},
      {"https://exa mple/", false, "", "", "", std::nullopt},
      {"", false, "", "", "", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = platform::splitUrl(c.url);
    ASSERT_EQ(parts.has_value(), c.ok);
    // For a refused URL the other columns are placeholders and are not compared.
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->port, c.port);
  }
}

// Unlike splitUrl, this keeps what is needed to write the URL again: the case of the host, the
// IPv6 brackets and a lone "/" path. The path is percent-decoded, "/a%20b/c" to "/a b/c", while
// query and fragment stay encoded. A "#" with nothing after it counts as no fragment.
TEST(UrlSplit, PiecesForRebuildingAUrl) {
  struct Case {
    const char* url;
    const char *scheme, *host, *path;
    std::optional<int> port;
    std::optional<std::string> query, fragment;
  } cases[] = {
      {"HTTPS://Store.Example:8443/a%20b/c?x=%20&y#f%20g", "HTTPS", "Store.Example", "/a b/c", 8443, "x=%20&y",
       "f%20g"},
      {"https://h.example?q", "https", "h.example", "", std::nullopt, "q", std::nullopt},
      {"https://h.example/", "https", "h.example", "/", std::nullopt, std::nullopt, std::nullopt},
      {"https://h.example#", "https", "h.example", "", std::nullopt, std::nullopt, std::nullopt},
      {"http://[::1]:8080/v6", "http", "[::1]", "/v6", 8080, std::nullopt, std::nullopt},
      {"http://h/%00x", "http", "h", "/%00x", std::nullopt, std::nullopt, std::nullopt},  // kept as written
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = platform::urlPieces(c.url);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, c.scheme);
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->path, c.path);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->query, c.query);
    EXPECT_EQ(p->fragment, c.fragment);
  }
  // A space in the host or a missing scheme gives no result at all, rather than partly filled
  // pieces.
  EXPECT_FALSE(platform::urlPieces("https://exa mple/"));
  EXPECT_FALSE(platform::urlPieces("no url"));
}

class UrlLoadingTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("python3");
    // The port is chosen here and handed to the script, so the same number serves for the ready
    // check and for url().
    port = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"python3", sourceDir() + "/tests/platform/http_test_server.py", std::to_string(port)};
    o.readyTcpPort = port;
    o.readyTimeout = std::chrono::milliseconds(30000);  // slow when CI is busy
    // start() reports failure as text, so an empty string means the server is up. A fatal failure
    // here keeps the test body from running, but TearDown is still called.
    ASSERT_EQ(http.start(o), "");
    UrlSessionConfiguration cfg;
    cfg.delegateQueue = &queue;
    session = std::make_unique<UrlSession>(cfg, &rec);
  }
  // The session goes first, while the server, the queue and the Recorder it was given are still
  // there.
  void TearDown() override {
    session.reset();
    http.stop();
    TempDirTest::TearDown();
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Clears the Recorder, then starts the request and blocks until it completes. The ASSERT leaves
  // only this helper: after a timeout the calling test goes on and its own checks fail too.
  void run(UrlRequest r) {
    rec.reset();
    auto t = session->dataTask(r);
    t->resume();
    ASSERT_TRUE(rec.wait());
  }
  void get(const std::string& path) {
    UrlRequest r;
    r.url = url(path);
    run(r);
  }
  // Gives 0 when no response was delivered, so a failed request shows up as a wrong status instead
  // of a read from an empty vector.
  long status() { return rec.responses.empty() ? 0 : rec.responses.back().statusCode; }

  // queue and rec are declared before session because members are destroyed in reverse order, and
  // the session was given pointers to both.
  SerialQueue queue{"url-test-deleg"};
  Recorder rec;
  testsupport::PeerProcess http;
  uint16_t port = 0;
  std::unique_ptr<UrlSession> session;
};

TEST_F(UrlLoadingTest, GetAndPostOnTheCallersQueue) {
  get("/hello");
  EXPECT_FALSE(rec.error);
  EXPECT_EQ(status(), 200);
  EXPECT_EQ(rec.body, "hello world");
  EXPECT_EQ(rec.responses.back().header("x-test").value_or(""), "yes");
  // The last name is the one didComplete added. Linux keeps at most 15 characters of a thread
  // name; this one has 14, so it can be compared whole.
  EXPECT_EQ(rec.threadNames.back(), "url-test-deleg");

  struct Case {
    const char* method;
    std::string body;
    std::string expected;
  } cases[] = {
      {"POST", "a=1&b=2", "POST tag\na=1&b=2"},
      {"PUT", std::string("bin\0ary", 7), std::string("PUT tag\nbin\0ary", 15)},
      {"DELETE", "", "DELETE tag\n"},
      {"POST", "", "POST tag\n"},
  };
  for (auto& c : cases) {
    UrlRequest r;
    r.url = url("/echo");
    r.method = c.method;
    r.headers = {{"X-Custom", "tag"}};
    // Copied by iterator range, so a zero byte inside the body is sent like the others.
    r.body.assign(c.body.begin(), c.body.end());
    run(r);
    EXPECT_FALSE(rec.error) << c.method;
    EXPECT_EQ(rec.body, c.expected) << c.method;
  }
}

TEST_F(UrlLoadingTest, CompletionHandlerGetsWholeBody) {
  // Carries the result from the handler to the test thread. A promise takes one value and throws
  // on a second, so the handler has to run exactly once.
  std::promise<std::tuple<long, std::string, bool>> p;
  UrlRequest r;
  r.url = url("/hello");
  auto t = session->dataTask(r, [&](const UrlResponse& resp, const std::vector<uint8_t>& body,
                                    const std::optional<base::Error>& e) {
    p.set_value({resp.statusCode, std::string(body.begin(), body.end()), bool(e)});
  });
  t->resume();
  // Taking the future after resume() loses nothing: a value set earlier stays in the shared state.
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  auto [code, body, failed] = f.get();
  EXPECT_EQ(code, 200);
  EXPECT_EQ(body, "hello world");
  EXPECT_FALSE(failed);
  // The delegate's data callbacks are not used for such a task.
  EXPECT_TRUE(rec.body.empty());
}

TEST_F(UrlLoadingTest, RedirectsFollowedChangedOrRefused) {
  get("/redirect?code=302&to=/hello");
  EXPECT_EQ(status(), 200);
  EXPECT_EQ(rec.body, "hello world");
  // The hook is not set yet, so the Recorder accepted the proposed request unchanged. The relative
  // target "/hello" reaches the delegate as a full URL.
  ASSERT_EQ(rec.redirects.size(), 1u);
  EXPECT_EQ(rec.redirects[0], url("/hello"));
  EXPECT_EQ(rec.responses.size(), 1u);  // the 302 itself is not delivered

  // Refused: the redirect response is the answer.
  rec.onRedirect = [](const UrlResponse&, const UrlRequest&) { return std::nullopt; };
  get("/redirect?code=301&to=/hello");
  EXPECT_FALSE(rec.error);
  EXPECT_EQ(status(), 301);
  EXPECT_EQ(rec.body, "moved");

  // Changed by the delegate.
  rec.onRedirect = [&](const UrlResponse&, const UrlRequest& next) {
    // Works on a copy of the proposed request, so everything but the URL stays as the session
    // prepared it.
    UrlRequest r = next;
    r.url = url("/echo");
    return std::optional<UrlRequest>(r);
  };
  get("/redirect?to=/hello");
  // The echo gives the method, a space, the X-Custom value, a newline and the body. This request
  // has no such header and no body, which leaves "GET " and the newline, and shows that /echo was
  // loaded instead of /hello.
  EXPECT_EQ(rec.body, "GET \n");

  // 303 after a POST turns into a GET without the body; 307 keeps both.
  rec.onRedirect = nullptr;
  for (auto [code, expected] : {std::pair{"303", "GET \n"}, {"307", "POST \npayload"}}) {
    UrlRequest r;
    r.url = url(std::string("/redirect?code=") + code + "&to=/echo");
    r.method = "POST";
    std::string b = "payload";
    r.body.assign(b.begin(), b.end());
    run(r);
    EXPECT_EQ(rec.body, expected) << code;
  }

  get("/loop");
  // The default hook accepts each hop, so it is the session's own limit that ends the loop, with
  // an error and not a last response.
  ASSERT_TRUE(rec.error);
  EXPECT_EQ(rec.error->code, kUrlErrorTooManyRedirects);
}

TEST_F(UrlLoadingTest, BasicChallengeAnsweredDeclinedOrCancelled) {
  // Picks the password by the failure count: the first question has count 0 and gets "wrong", the
  // second has count 1 and gets the right one. Hence two challenges for one request.
  rec.onChallenge = [](const AuthChallenge& ch) {
    Credential c;
    c.user = "alice";
    c.password = base::SecretString(ch.previousFailureCount == 0 ? "wrong" : "s3cret");
    return std::pair{ChallengeDisposition::UseCredential, c};
  };
  get("/basic");
  EXPECT_FALSE(rec.error);
  EXPECT_EQ(status(), 200);
  EXPECT_EQ(rec.body, "welcome alice");
  ASSERT_EQ(rec.challenges.size(), 2u);
  EXPECT_EQ(rec.challenges[0].kind, ChallengeKind::HttpBasic);
  EXPECT_EQ(rec.challenges[0].realm, "test realm");
  EXPECT_EQ(rec.challenges[0].host, "127.0.0.1");
  EXPECT_EQ(rec.challenges[1].previousFailureCount, 1u);
  // The 401 that led to the second question is not delivered; the delegate sees just the final
  // 200.
  EXPECT_EQ(rec.responses.size(), 1u);

  rec.onChallenge = nullptr;  // default handling: the 401 is delivered
  get("/basic");
  EXPECT_FALSE(rec.error);
  EXPECT_EQ(status(), 401);
  EXPECT_EQ(rec.body, "denied");

  rec.onChallenge = [](const AuthChallenge&) { return std::pair{ChallengeDisposition::CancelAuthenticationChallenge, Credential{}}; };
  get("/basic");
  ASSERT_TRUE(rec.error);
  EXPECT_EQ(rec.error->code, kUrlErrorUserCancelledAuthentication);
}

TEST_F(UrlLoadingTest, CookiesReturnedAndDeletableByUrl) {
  get("/setcookie");
  EXPECT_EQ(status(), 200);
  get("/cookies");
  EXPECT_NE(rec.body.find("session=abc123"), std::string::npos);
  EXPECT_NE(rec.body.find("theme=dark"), std::string::npos);

  // Any path on the host will do, as neither cookie is tied to a narrower one.
  auto cookies = session->cookies().cookiesForUrl(url("/any"));
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(session->cookies().cookiesForUrl("http://other.example/").empty());
  std::string header = CookieStore::headerValue(cookies);
  EXPECT_NE(header.find("session=abc123"), std::string::npos);

  // A request that does not handle cookies sends none.
  UrlRequest r;
  r.url = url("/cookies");
  r.handleCookies = false;
  run(r);
  EXPECT_EQ(rec.body, "");

  // Returns how many cookies were removed, here the two that /setcookie left.
  EXPECT_EQ(session->cookies().deleteCookiesForUrl(url("/")), 2u);
  EXPECT_TRUE(session->cookies().cookiesForUrl(url("/")).empty());
  get("/cookies");
  EXPECT_EQ(rec.body, "");

  // Set by hand, restricted by path and by secure.
  Cookie c;
  c.name = "k";
  c.value = "v";
  c.domain = "127.0.0.1";
  c.path = "/app";
  // The same Cookie object is changed and stored again below, so the jar has to keep its own copy
  // of what it was given. The domain carries over to the second cookie.
  session->cookies().setCookie(c);
  c.name = "s";
  c.secure = true;
  c.path = "/";
  session->cookies().setCookie(c);
  // "k" matches since /app/x lies below /app; "s" is secure and is left out for plain http.
  EXPECT_EQ(session->cookies().cookiesForUrl(url("/app/x")).size(), 1u);
  // A path matches at a slash boundary, not by its letters alone: /application starts with /app
  // but is not below it.
  EXPECT_EQ(session->cookies().cookiesForUrl(url("/application")).size(), 0u);
  // Over https both match, "s" by its path "/" and "k" by an exact path.
  EXPECT_EQ(session->cookies().cookiesForUrl("https://127.0.0.1/app").size(), 2u);
  session->cookies().storeFromResponse(url("/"), {"late=1; Path=/"});
  // Just "late" remains for "/" over http: "k" needs /app and "s" needs https.
  EXPECT_EQ(session->cookies().cookiesForUrl(url("/")).size(), 1u);
}

// What a response may set for its URL: the jar's parse, the domain rules.
// Cookies given outside a transfer, far more than the 50 lines libcurl
// takes on one handle, one at a time and in one call: every one is kept,
// and the shared store's handle takes more afterwards too.
TEST(CookieRules, EveryCookieGivenOutsideATransferIsKept) {
  platform::CookieStore store;
  // The names run from one0 to one119. They have to differ, because a cookie with the same name,
  // domain and path replaces the earlier one.
  for (int i = 0; i < 120; ++i) store.storeFromResponse("http://a.example/", {"one" + std::to_string(i) + "=1"});
  std::vector<std::string> many;
  for (int i = 0; i < 120; ++i) many.push_back("many" + std::to_string(i) + "=2; Path=/");
  store.storeFromResponse("http://b.example/", many);
  EXPECT_EQ(store.cookiesForUrl("http://a.example/").size(), 120u);
  EXPECT_EQ(store.cookiesForUrl("http://b.example/").size(), 120u);
  // The static parse returns the cookies and stores none, so the limit on one handle must not show
  // here either.
  EXPECT_EQ(platform::CookieStore::cookiesFromResponse("http://c.example/", many).size(), 120u);
}

// Without a Domain field the cookie belongs to the exact host. With one, the host must equal that
// domain or lie below it at a dot, so notexample.test may not set example.test, and a lone
// top-level name is refused. An IP address has no parent, so 2.3 is refused, while naming the full
// address is allowed but covers no subdomains. Secure is refused over plain http.
TEST(CookieRules, CookiesFromResponseKeepTheDomainRulesAndTheirOwnFlags) {
  struct Case {
    const char* url;
    const char* setCookie;
    bool kept;
    const char* domain;
    bool subdomains, secure, httpOnly;
  } cases[] = {
      {"https://a.example.test/x", "n=1; Path=/", true, "a.example.test", false, false, false},
      {"https://a.example.test/x", "n=1; Domain=.example.test", true, "example.test", true, false, false},
      {"https://a.example.test/x", "n=1; Domain=a.example.test", true, "a.example.test", true, false, false},
      {"https://A.Example.Test/x", "n=1; Domain=EXAMPLE.test", true, "example.test", true, false, false},
      {"https://a.example.test/x", "n=1; Domain=other.test", false, "", false, false, false},
      {"https://a.example.test/x", "n=1; Domain=b.a.example.test", false, "", false, false, false},
      {"https://a.example.test/x", "n=1; Domain=test", false, "", false, false, false},
      {"https://notexample.test/x", "n=1; Domain=example.test", false, "", false, false, false},
      {"http://10.1.2.3/x", "n=1; Domain=2.3", false, "", false, false, false},
      {"http://10.1.2.3/x", "n=1; Domain=10.1.2.3", true, "10.1.2.3", false, false, false},
      {"https://a.example.test/x", "n=1; Secure; HttpOnly", true, "a.example.test", false, true, true},
      {"http://a.example.test/x", "n=1; Secure", false, "", false, false, false},
      {"http://a.example.test/x", "n=1; HttpOnly", true, "a.example.test", false, false, true},
      {"https://a.example.test/x", "no-equals-sign-here", false, "", false, false, false},
      {"https://a.example.test/x", "n=1\r\nX: y", false, "", false, false, false},
      {"not a url", "n=1", false, "", false, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.setCookie);
    auto got = CookieStore::cookiesFromResponse(c.url, {c.setCookie});
    // One header goes in, so the result holds one cookie or none. A refused field is left out
    // without any error.
    ASSERT_EQ(got.size(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    EXPECT_EQ(got[0].name, "n");
    EXPECT_EQ(got[0].value, "1");
    EXPECT_EQ(got[0].domain, c.domain);
    EXPECT_EQ(got[0].includeSubdomains, c.subdomains);
    EXPECT_EQ(got[0].secure, c.secure);
    EXPECT_EQ(got[0].httpOnly, c.httpOnly);
  }
  // Several at once; nothing lands in the shared jar.
  auto before = CookieStore::shared()->all().size();
  // "a" and "c" are kept; "b" names a domain that h.test does not belong to. One refused field
  // does not spoil its neighbours.
  EXPECT_EQ(CookieStore::cookiesFromResponse("https://h.test/", {"a=1", "b=2; Domain=x.test", "c=3"}).size(),
            2u);
  EXPECT_EQ(CookieStore::shared()->all().size(), before);

  CookieStore jar;
  for (auto& c :
       CookieStore::cookiesFromResponse("https://a.h.test/", {"a=1", "b=2", "c=3; Domain=h.test", "d=4"}))
    jar.setCookie(c);
  // Relies on "a" coming first in the returned list. The fields below end "b" and "c", so the last
  // check finds "d" alone only if it was "a" that went here.
  jar.deleteCookie(jar.cookiesForUrl("https://a.h.test/")[0]);
  EXPECT_EQ(jar.cookiesForUrl("https://a.h.test/").size(), 3u);
  // Fields that end cookies, of the host and of its domain; one of another
  // domain ends nothing.
  auto ends = CookieStore::cookiesFromResponse(
      "https://a.h.test/", {"b=; Max-Age=0", "c=; Domain=.h.test; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                            "d=; Domain=other.test; Max-Age=0"});
  // Fields that have already expired are still returned, as the caller needs them to delete by.
  // The one for other.test is dropped by the domain rule.
  ASSERT_EQ(ends.size(), 2u);
  // Storing an expired cookie removes the stored one of the same name, domain and path. "c" was
  // set with Domain=h.test and ends through .h.test, since the leading dot does not count.
  for (auto& c : ends) jar.setCookie(c);
  auto left = jar.cookiesForUrl("https://a.h.test/");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "d");
}

TEST_F(UrlLoadingTest, CancelEndsARunningRequestAtOnce) {
  UrlRequest r;
  r.url = url("/slow?s=20");
  rec.reset();
  auto t = session->dataTask(r);
  t->resume();
  // Gives the request time to get under way, so that a running transfer is cancelled and not one
  // still waiting to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  t->cancel();
  // The server would take 20 seconds, so a completion within 5 can only come from the cancel.
  ASSERT_TRUE(rec.wait(5000));
  ASSERT_TRUE(rec.error);
  EXPECT_EQ(rec.error->code, kUrlErrorCancelled);
  EXPECT_TRUE(t->finished());

  // Cancelled before it started.
  rec.reset();
  // Never resumed, yet it must still report completion; otherwise a caller waiting for the
  // delegate would hang.
  auto t2 = session->dataTask(r);
  t2->cancel();
  ASSERT_TRUE(rec.wait(5000));
  EXPECT_EQ(rec.error->code, kUrlErrorCancelled);
}

// The process's threads now.
int threadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(UrlLoadingTest, TheProgramsEndStopsEveryNetworkThread) {
  // Two sessions, one in the middle of a slow answer: at the end both
  // network threads are joined, and a session made afterwards starts none,
  // so no request can still be in the TLS library while the process tears
  // it down.
  Recorder other;
  UrlSessionConfiguration cfg;
  cfg.delegateQueue = &queue;
  auto second = std::make_unique<UrlSession>(cfg, &other);
  UrlRequest r;
  r.url = url("/slow?s=20");
  rec.reset();
  auto slow = session->dataTask(r);
  slow->resume();
  // Counted once both sessions exist and the slow request has been resumed, so the two network
  // threads are in the number that is compared below.
  const int running = threadCount();
  UrlSession::endAllForExit();
  EXPECT_EQ(threadCount(), running - 2);
  auto late = std::make_unique<UrlSession>(cfg, &other);
  r.url = url("/hello");
  late->dataTask(r)->resume();
  // Resuming a task on the late session is accepted but starts no thread, so the count stays where
  // it was.
  EXPECT_EQ(threadCount(), running - 2);
  // The sessions still go away as usual.
  late.reset();
  second.reset();
  session.reset();
  // The slow task never reported completion, neither when its thread was ended nor when its
  // session was destroyed.
  EXPECT_FALSE(rec.done);
}

// The first URL uses a reserved port on which nothing listens, so the connection is refused. The
// last asks for an answer after 5 seconds but allows 300 ms, so the timeout comes first.
TEST_F(UrlLoadingTest, ErrorsAreReported) {
  struct Case {
    std::string url;
    uint32_t timeoutMs;
    long code;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/", 5000, kUrlErrorCannotConnectToHost},
      {"ftp://127.0.0.1/x", 5000, kUrlErrorUnsupportedUrl},
      {"not a url", 5000, kUrlErrorBadUrl},
      {url("/slow?s=5"), 300, kUrlErrorTimedOut},
  };
  for (auto& c : cases) {
    UrlRequest r;
    r.url = c.url;
    r.timeoutMs = c.timeoutMs;
    // run() waits up to 15 seconds, longer than any timeout in the table, so the session's own
    // error arrives before the test gives up.
    run(r);
    ASSERT_TRUE(rec.error) << c.url;
    EXPECT_EQ(rec.error->code, c.code) << c.url << " " << rec.error->description();
    EXPECT_EQ(rec.error->domain, kUrlErrorDomain);
  }
}

// Answers within startLoading itself: response, data and finish are reported in that order before
// it returns. The session has to cope with a request that is over before the call that started it
// comes back.
class EchoHandler : public UrlProtocolHandler {
 public:
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  bool canHandle(const UrlRequest& r) override { return r.url.rfind("securebrowse:", 0) == 0; }
  void startLoading(const UrlRequest& r, std::shared_ptr<UrlProtocolClient> client) override {
    UrlResponse resp;
    resp.url = r.url;
    resp.statusCode = 200;
    client->didReceiveResponse(resp);
    std::string text = "served " + r.url;
    client->didLoadData(std::vector<uint8_t>(text.begin(), text.end()));
    client->didFinish();
  }
};

TEST_F(UrlLoadingTest, RegisteredProtocolHandlerServesItsRequests) {
  auto h = std::make_shared<EchoHandler>();
  UrlSession::registerProtocol(h);
  UrlRequest r;
  r.url = "securebrowse://x/y";
  run(r);
  EXPECT_FALSE(rec.error);
  EXPECT_EQ(rec.body, "served securebrowse://x/y");
  get("/hello");  // others still go over HTTP
  EXPECT_EQ(rec.body, "hello world");
  // Registration is static and reaches beyond this fixture's session, so it is undone here. The
  // same URL then fails as an unsupported scheme, which shows that the handler alone had served
  // it.
  UrlSession::unregisterProtocol(h);
  run(r);
  ASSERT_TRUE(rec.error);
  EXPECT_EQ(rec.error->code, kUrlErrorUnsupportedUrl);
}

// Loaders that keep their own request and answer only when told.
class HeldLoaders : public UrlProtocolHandler {
 public:
  // Points back to its handler with a plain pointer, so the handler must outlive the calls made on
  // its loaders.
  struct Loader : UrlProtocolLoader {
    HeldLoaders* owner = nullptr;
    UrlRequest request;
    std::shared_ptr<UrlProtocolClient> client;
    // Atomic because they are raised without mu, from whichever thread calls the loader, while the
    // test thread reads them.
    std::atomic<int> starts{0}, stops{0};
    void startLoading() override {
      ++starts;
      owner->notify();
    }
    void stopLoading() override {
      ++stops;
      owner->notify();
    }
    // Called by the test, from its own thread and whenever it likes, even after stopLoading().
    // Dropping an answer that comes too late is left to the client.
    void answer(const std::string& text) {
      UrlResponse resp;
      resp.url = request.url;
      resp.statusCode = 200;
      client->didReceiveResponse(resp);
      client->didLoadData(std::vector<uint8_t>(text.begin(), text.end()));
      client->didFinish();
    }
  };

  bool canHandle(const UrlRequest& r) override { return r.url.rfind("held:", 0) == 0; }
  std::shared_ptr<UrlProtocolLoader> makeLoader(const UrlRequest& r, std::shared_ptr<UrlProtocolClient> c) override {
    auto l = std::make_shared<Loader>();
    l->owner = this;
    l->request = r;
    l->client = std::move(c);
    // The loader is filled in before it enters the list, so another thread that finds it there
    // sees its request and client complete.
    std::lock_guard lk(mu);
    loaders.push_back(l);
    return l;
  }
  // The counters change outside mu, so taking it here matters: a waiter has either yet to check
  // its condition and will see the new count, or is already asleep and gets woken.
  void notify() {
    std::lock_guard lk(mu);
    cv.notify_all();
  }
  // cond runs with mu held, so it may read loaders directly but must not lock mu itself. Returns
  // false if it does not hold within 10 seconds.
  bool waitFor(const std::function<bool()>& cond) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), cond);
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Loader>> loaders;
};

TEST(UrlProtocolLoader, TwoClaimedRequestsStoppedOneAtATime) {
  auto handler = std::make_shared<HeldLoaders>();
  UrlSession::registerProtocol(handler);
  // Recorders and queues come before the sessions so that they are destroyed after them.
  Recorder first, second;
  SerialQueue q1{"url-loader-1"}, q2{"url-loader-2"};
  UrlSessionConfiguration c1, c2;
  c1.delegateQueue = &q1;
  c2.delegateQueue = &q2;
  UrlSession s1(c1, &first), s2(c2, &second);
  UrlRequest r;
  r.url = "held://one";
  auto t1 = s1.dataTask(r);
  r.url = "held://two";
  auto t2 = s2.dataTask(r);
  t1->resume();
  t2->resume();
  ASSERT_TRUE(handler->waitFor([&] { return handler->loaders.size() == 2 && handler->loaders[0]->starts &&
                                            handler->loaders[1]->starts; }));
  // Looks the loader up by URL because two sessions start them independently and their order in
  // the list is not fixed. It locks mu, so it cannot be used inside a waitFor condition.
  auto byUrl = [&](const std::string& url) {
    std::lock_guard lk(handler->mu);
    for (auto& l : handler->loaders)
      if (l->request.url == url) return l;
    return std::shared_ptr<HeldLoaders::Loader>();
  };
  auto one = byUrl("held://one"), two = byUrl("held://two");
  ASSERT_TRUE(one && two);

  // Cancelling the first stops its loader only; what it says later is not heard.
  t1->cancel();
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(first.error->code, kUrlErrorCancelled);
  // Waits instead of checking at once, since the stop may come a little after the delegate has
  // heard of the cancel.
  ASSERT_TRUE(handler->waitFor([&] { return one->stops == 1; }));
  EXPECT_EQ(two->stops, 0);
  // Sent before the second answer, so there is time for it to go astray before the first body is
  // checked at the end.
  one->answer("too late");

  two->answer("served two");
  ASSERT_TRUE(second.wait());
  EXPECT_FALSE(second.error);
  EXPECT_EQ(second.body, "served two");
  ASSERT_TRUE(handler->waitFor([&] { return two->stops == 1; }));  // stopped once it finished, too
  EXPECT_EQ(one->starts, 1);
  EXPECT_EQ(one->stops, 1);
  EXPECT_TRUE(first.body.empty());
  UrlSession::unregisterProtocol(handler);
}

TEST_F(UrlLoadingTest, SharedCookieStoreSentByAnotherSession) {
  auto shared = std::make_shared<CookieStore>();
  UrlSessionConfiguration cfg;
  cfg.delegateQueue = &queue;
  cfg.cookieStore = shared;
  // Replaces the fixture's session; the old one is destroyed once the new one has been made.
  session = std::make_unique<UrlSession>(cfg, &rec);
  get("/setcookie");
  EXPECT_EQ(shared->cookiesForUrl(url("/")).size(), 2u);

  Recorder other;
  UrlSession second(cfg, &other);
  UrlRequest r;
  r.url = url("/cookies");
  second.dataTask(r)->resume();
  ASSERT_TRUE(other.wait());
  EXPECT_NE(other.body.find("session=abc123"), std::string::npos);
  EXPECT_EQ(&second.cookies(), shared.get());

  // A session without it keeps a store of its own.
  UrlSessionConfiguration own;
  own.delegateQueue = &queue;
  Recorder third;
  UrlSession alone(own, &third);
  alone.dataTask(r)->resume();
  ASSERT_TRUE(third.wait());
  // The same request finds no cookies here, although the server has set some for two other
  // sessions.
  EXPECT_EQ(third.body, "");
  EXPECT_EQ(CookieStore::shared(), CookieStore::shared());
}

TEST_F(UrlLoadingTest, CredentialStoreKeepsWhatTheServerTook) {
  auto store = std::make_shared<CredentialStore>();
  UrlSessionConfiguration cfg;
  cfg.delegateQueue = &queue;
  cfg.credentialStore = store;
  session = std::make_unique<UrlSession>(cfg, &rec);
  // A wrong password first, then the right one, each as another user.
  rec.onChallenge = [](const AuthChallenge& ch) {
    Credential c;
    // Different users show which attempt was kept: the refused one must leave no entry, so the
    // list holds alice alone.
    c.user = ch.previousFailureCount == 0 ? "mallory" : "alice";
    c.password = base::SecretString(ch.previousFailureCount == 0 ? "wrong" : "s3cret");
    c.persistence = CredentialPersistence::Permanent;
    return std::pair{ChallengeDisposition::UseCredential, c};
  };
  get("/basic");
  EXPECT_EQ(rec.body, "welcome alice");
  ASSERT_EQ(rec.challenges.size(), 2u);
  ProtectionSpace space = rec.challenges[0].protectionSpace();
  // The port and realm are part of the space, so a credential kept for one server is not offered
  // to another on the same host.
  EXPECT_EQ(space, (ProtectionSpace{"http", "127.0.0.1", port, "test realm", ChallengeKind::HttpBasic, false}));
  auto kept = store->credentialsForProtectionSpace(space);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].user, "alice");
  EXPECT_EQ(kept[0].password.reveal(), "s3cret");
  EXPECT_EQ(kept[0].persistence, CredentialPersistence::Permanent);

  // Without persistence nothing is kept.
  store->removeCredential(kept[0], space);
  rec.onChallenge = [](const AuthChallenge&) {
    // persistence is left at its default, which must not lead to storing even though the server
    // accepts the password.
    Credential c;
    c.user = "alice";
    c.password = base::SecretString("s3cret");
    return std::pair{ChallengeDisposition::UseCredential, c};
  };
  get("/basic");
  EXPECT_EQ(rec.body, "welcome alice");
  EXPECT_TRUE(store->credentialsForProtectionSpace(space).empty());
}

// --- TLS against openssl s_server ------------------------------------------

class UrlTlsTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("openssl");
    server = testsupport::makeSelfSigned(tmp.path(), "server");
    UrlSessionConfiguration cfg;
    cfg.delegateQueue = &queue;
    session = std::make_unique<UrlSession>(cfg, &rec);
  }
  // Called by the tests and not by SetUp, because the server's options differ between them. It
  // must come before fetch(), which builds its URL from the port chosen here.
  void startServer(std::vector<std::string> extra) {
    port = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
              "-cert", server.cert.string(), "-key", server.key.string()};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.readyTcpPort = port;
    o.readyTimeout = std::chrono::milliseconds(30000);  // slow when CI is busy
    ASSERT_EQ(peer.start(o), "");
  }
  void TearDown() override {
    session.reset();
    peer.stop();
    TempDirTest::TearDown();
  }
  void fetch() {
    rec.reset();
    UrlRequest r;
    r.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    // The task handle is dropped at once, so the session has to keep the running task alive until
    // it completes.
    session->dataTask(r)->resume();
    ASSERT_TRUE(rec.wait());
  }
  SerialQueue queue{"url-tls-deleg"};
  Recorder rec;
  testsupport::PeerProcess peer;
  testsupport::CertFiles server;
  uint16_t port = 0;
  std::unique_ptr<UrlSession> session;
};

TEST_F(UrlTlsTest, SelfSignedRefusedThenAcceptedByTrustDecision) {
  startServer({});
  fetch();  // default handling refuses
  ASSERT_TRUE(rec.error);
  EXPECT_EQ(rec.error->code, kUrlErrorServerCertificateUntrusted);
  ASSERT_EQ(rec.challenges.size(), 1u);
  EXPECT_EQ(rec.challenges[0].kind, ChallengeKind::ServerTrust);
  // A self-signed certificate is its own issuer, so the chain has a single entry, and it must
  // equal the server's file byte for byte.
  ASSERT_EQ(rec.challenges[0].certificateChainPem.size(), 1u);
  EXPECT_EQ(rec.challenges[0].certificateChainPem[0], testsupport::TempDir::read(server.cert));
  EXPECT_FALSE(rec.challenges[0].trustFailure.empty());

  rec.onChallenge = [](const AuthChallenge& ch) {
    Credential c;
    c.trustServer = ch.kind == ChallengeKind::ServerTrust;
    return std::pair{ChallengeDisposition::UseCredential, c};
  };
  fetch();
  // The streamed text is evaluated only when the check fails, that is, when error holds a value;
  // on success the empty optional is not touched.
  EXPECT_FALSE(rec.error) << rec.error->description();
  EXPECT_EQ(rec.responses.back().statusCode, 200);
  EXPECT_NE(rec.body.find("s_server"), std::string::npos);
  EXPECT_EQ(rec.challenges.size(), 1u);

  // The decision is remembered for this server: no second question.
  rec.onChallenge = nullptr;
  // Default handling refused this certificate at the start, so success with no hook set can only
  // come from the remembered decision.
  fetch();
  EXPECT_FALSE(rec.error);
  EXPECT_TRUE(rec.challenges.empty());
}

TEST_F(UrlTlsTest, TrustedThroughExtraAnchorWithoutAsking) {
  startServer({});
  UrlSessionConfiguration cfg;
  cfg.delegateQueue = &queue;
  // The self-signed certificate serves as its own root, so the chain ends at a known anchor and no
  // trust question arises.
  cfg.extraCaFiles = {server.cert.string()};
  session = std::make_unique<UrlSession>(cfg, &rec);
  fetch();
  EXPECT_FALSE(rec.error);
  EXPECT_TRUE(rec.challenges.empty());
}

// The roots are read once and shared between connections: an anchor file
// written again in place is read again, by the next session as by a fresh
// process.
TEST_F(UrlTlsTest, AnAnchorFileWrittenAgainIsReadAgain) {
  startServer({});
  auto other = testsupport::makeSelfSigned(tmp.path(), "other");
  const auto anchors = tmp.path() / "anchors.pem";
  UrlSessionConfiguration cfg;
  cfg.delegateQueue = &queue;
  cfg.extraCaFiles = {anchors.string()};
  struct Step {
    const char* name;
    std::filesystem::path anchor;
    bool trusted;
  } steps[] = {{"the server's", server.cert, true}, {"another", other.cert, false}, {"the server's again", server.cert, true}};
  for (auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The path stays the same and just the contents change, so roots remembered by file name alone
    // would fail the second step by accepting the old certificate and the third by refusing the
    // new one.
    tmp.write("anchors.pem", testsupport::TempDir::read(step.anchor));
    session = std::make_unique<UrlSession>(cfg, &rec);
    fetch();
    if (step.trusted) {
      EXPECT_FALSE(rec.error) << rec.error->description();
      EXPECT_TRUE(rec.challenges.empty());
    } else {
      ASSERT_TRUE(rec.error);
      EXPECT_EQ(rec.error->code, kUrlErrorServerCertificateUntrusted);
    }
  }
}

TEST_F(UrlTlsTest, ClientCertificateSentOnRequest) {
  auto ca = testsupport::makeCa(tmp.path(), "clientca");
  auto client = testsupport::makeSignedClient(tmp.path(), "client", ca, "alice-device");
  // -Verify with a capital V makes the client certificate mandatory. With TLS 1.2 the server
  // judges it before the handshake ends; in 1.3 the client may finish its side first and learn of
  // a refusal later.
  startServer({"-Verify", "1", "-CAfile", ca.cert.string(), "-tls1_2"});
  rec.onChallenge = [&](const AuthChallenge& ch) {
    Credential c;
    // Two questions come up in one connection: the self-signed server needs a trust decision, and
    // the server asks for the client's identity.
    if (ch.kind == ChallengeKind::ServerTrust) c.trustServer = true;
    if (ch.kind == ChallengeKind::ClientCertificate)
      c.identity = ClientIdentity{testsupport::TempDir::read(client.cert), base::SecretString(testsupport::TempDir::read(client.key))};
    return std::pair{ChallengeDisposition::UseCredential, c};
  };
  fetch();
  ASSERT_FALSE(rec.error) << rec.error->description();
  EXPECT_EQ(rec.responses.back().statusCode, 200);
  bool askedForCert = false;
  for (auto& ch : rec.challenges)
    if (ch.kind == ChallengeKind::ClientCertificate) {
      askedForCert = true;
      // The CA file given to the server holds one certificate, so one issuer name is announced.
      ASSERT_EQ(ch.acceptableIssuers.size(), 1u);
      EXPECT_NE(ch.acceptableIssuers[0].find("clientca"), std::string::npos);
    }
  EXPECT_TRUE(askedForCert);
  // s_server -www shows the client certificate it received.
  EXPECT_NE(rec.body.find("alice-device"), std::string::npos) << rec.body;
}

TEST_F(UrlTlsTest, RequiredClientCertificateDeclinedFails) {
  auto ca = testsupport::makeCa(tmp.path(), "clientca");
  startServer({"-Verify", "1", "-CAfile", ca.cert.string(), "-tls1_2"});
  rec.onChallenge = [&](const AuthChallenge& ch) {
    Credential c;
    c.trustServer = true;
    // Declining does not cancel the request: the handshake goes on without a certificate and it is
    // the server that ends it. The server's own certificate is still accepted below, so the
    // failure cannot come from trust.
    if (ch.kind == ChallengeKind::ClientCertificate) return std::pair{ChallengeDisposition::PerformDefaultHandling, c};
    return std::pair{ChallengeDisposition::UseCredential, c};
  };
  fetch();
  ASSERT_TRUE(rec.error);
  // The server's alert after a request without a certificate names the cause.
  EXPECT_EQ(rec.error->code, kUrlErrorClientCertificateRequired) << rec.error->description();
}

}  // namespace
