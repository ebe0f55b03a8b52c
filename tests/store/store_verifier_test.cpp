// Server-type detection against the scripted test store's markers, dnsmasq
// for e-mail addresses and openssl s_server for certificate failures. The
// verifier runs on a worker thread as the store editor runs it; the test's
// main thread turns the main loop and answers the alerts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "base/format_text.h"
#include "support/discovery_peers.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "smartcard/diva/diva_errors.h"
#include "smartcard/diva_api.h"
#include "smartcard/ui/overlay_view.h"
#include "support/card_screens.h"
#include "store/discovery/resolver_helper.h"
#include "store/discovery/server_type.h"
#include "store/discovery/store_verifier.h"
#include "auth/net/async_http.h"
#include "store/store.h"
#include "store/store_links.h"
#include "platform/url_loading.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using Alert = std::pair<std::string, std::string>;  // title, message

// Expected alert texts are read from the product's string table by key, so a change of wording
// there does not break the tests.
std::string text(const char* key) { return platform::localizedString(key); }

// Fixture for the verifier tests. The test body stays on the main thread, onWorker runs the
// verifier beside it and notes its alerts, and the stores, links, name servers and trust anchors
// set on the way are undone or dropped at the end.
class StoreVerifierTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Alerts are looked for in this window by the driver, so it needs a root controller and must
    // be the key window before a verifier runs.
    window.setRootViewController(std::make_shared<platform::ui::NavigationController>(
        std::make_shared<platform::ui::ViewController>()));
    window.makeKeyAndVisible();
    // A new store is being set up: nothing is saved, no editor is asked for.
    found = storeLinks();
    // Replaced after the copy into found, so that TearDown brings the former link back.
    storeLinks().newStoreCreationInProgress = [] { return true; };
  }
  void TearDown() override {
    // Several tests put lambdas into the links that capture their locals by reference. Putting the
    // whole struct back keeps a later test from calling into locals that are gone.
    storeLinks() = found;  // the product's own links, the verifier among them
    // Static state like the links: the e-mail test points it at its own dnsmasq.
    ResolverHelper::setNameServers("");
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
    TempDirTest::TearDown();
  }

  StoreLinks found;  // as the case found them
  // Starts one more markers store and returns it. A failed start is noted with EXPECT, since
  // ASSERT cannot be used in a function that returns a value, so the test goes on after it.
  testsupport::TestStore& startStore(const std::string& root = "", bool https = false) {
    // Named by the count before the new store is added: store0, then store1, so two stores of one
    // test do not share a directory.
    auto dir = tmp.path() / ("store" + std::to_string(stores.size()));
    std::filesystem::create_directories(dir);
    testsupport::TestStoreOptions o;
    o.scenario = "markers";
    // "ds" becomes the setting "root=ds", which chooses what the store answers at its host root.
    // Without a root the setting is left out.
    if (!root.empty()) o.settings = {"root=" + root};
    if (https) {
      o.https = true;
      // The first call of pki() also makes the tests' CA a trust anchor, so an https store from
      // here passes the certificate check under the name localhost.
      o.cert = pki().serverCert;
      o.key = pki().serverKey;
    }
    stores.push_back(std::make_unique<testsupport::TestStore>());
    std::string why = stores.back()->start(o, dir);
    EXPECT_EQ(why, "");
    return *stores.back();
  }
  // Builds the certificates on first use and keeps them for the rest of the test; an empty dir
  // means that they are not built yet. Tests without https skip the work.
  const testsupport::TestPki& pki() {
    if (pki_.dir.empty()) {
      EXPECT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki_), "");
      AsyncHTTP::setExtraTrustAnchors({pki_.caCert.string()});
    }
    return pki_;
  }
  // Each log line is a JSON object. The paths come out in log order and cover the store's whole
  // life, not just the last verify, so a test that shares a store over several cases must tell the
  // new entries apart itself.
  static std::vector<std::string> loggedPaths(const testsupport::TestStore& s) {
    std::vector<std::string> out;
    for (auto& line : s.requestLog()) out.push_back(nlohmann::json::parse(line)["path"]);
    return out;
  }

  // Runs fn on a worker while the main loop turns; every alert shown
  // meanwhile is noted and answered with its first button.
  std::vector<Alert> onWorker(const std::function<void()>& fn) {
    // Written by the timer's callback on the main loop, not by the worker, so the list needs no
    // lock. The flag done is the one thing both threads touch here, and it is atomic.
    std::vector<Alert> alerts;
    std::atomic<bool> done{false};
    auto& loop = platform::MainLoop::main();
    // The callback takes one alert per turn; a second one waits for the next tick. It captures
    // locals by reference and so must be cancelled before this function returns.
    auto timer = loop.addTimer(
        20,
        [&] {
          if (auto* a = driver.visibleAlert()) {
            std::string message = a->message();
            while (!message.empty() && message.back() == '\n') message.pop_back();  // room for fields
            // Title and message are copied before the button is chosen, because the answer ends
            // the alert.
            alerts.emplace_back(a->title(), message);
            driver.chooseAlertButton(0);
          }
        },
        20);
    // done is set before the wake: the other way round the loop could wake, find the condition
    // still false and go back to waiting.
    std::thread worker([&] {
      fn();
      done = true;
      loop.wake();
    });
    // Past this limit the loop stops turning, but join still waits for fn. So fn has to come to an
    // end by itself, without an alert that is still to be answered.
    loop.runUntil([&] { return done.load(); }, 120000);
    worker.join();
    // Alerts posted at the end of the run.
    loop.runUntil([&] { return loop.pendingTasks() == 0 && !driver.visibleAlert(); }, 2000);
    // Cancelled after the second run of the loop, since an alert posted late still needs the timer
    // to be noted and dismissed.
    loop.cancelTimer(timer);
    return alerts;
  }

  // What one run of the verifier left behind. The type starts at -1 because 0 is a real type,
  // WEB_INTERFACE, and a run that set nothing must not look like it.
  struct Result {
    int32_t type = -1;
    std::optional<std::string> url, document;
    std::vector<Alert> alerts;
  };
  // One full run: the constructor settles the scheme of the entered address, the hidden name goes
  // in before validation because it becomes part of the discovery path, and url and document are
  // read afterwards. The verifier lives and dies on the worker. Its results are read after the
  // join inside onWorker, so they need no lock.
  Result verify(const std::string& entered, Store& store, const std::string& hidden = "") {
    Result r;
    r.alerts = onWorker([&] {
      StoreVerifier v(entered, store);
      v.setHiddenStoreName(hidden);
      r.type = v.validateAddressWithAsyncHttp();
      r.url = v.httpUrlString();
      r.document = v.discoveryDocument();
    });
    return r;
  }

  platform::ui::Window window{{1024, 768}};
  // Built from window, so it must stay declared after it.
  platform::ui::TestDriver driver{window};
  // Held by pointer so that the references startStore returns stay valid when the vector grows.
  std::vector<std::unique_ptr<testsupport::TestStore>> stores;
  testsupport::TestPki pki_;
};

// A suite name of its own lets a test filter pick out or leave out the cases that bind ports 80
// and 443.
class StoreDowngradeTest : public StoreVerifierTest {
 protected:
  // tools/teststore/tls_breaker.py on address:443 in the given mode.
  static std::string startBreaker(testsupport::PeerProcess& peer, const std::string& address, const std::string& mode) {
    testsupport::PeerOptions o;
    o.argv = {"python3", testsupport::sourcePath("tools/teststore/tls_breaker.py").string(), "--bind", address,
              "--port", "443", "--mode", mode};
    // The peer counts as started once it prints this text, so a case does not run ahead of the
    // listener.
    o.readyText = "tls_breaker listening on";
    return peer.start(o);
  }
};

// One store serves all paths, and the path alone decides which markers the verifier finds. The
// address must come back as entered, even where it points deep into a site as the config.xml case
// does.
TEST_F(StoreVerifierTest, MarkersGiveTheirTypes) {
  auto& server = startStore();
  struct Case {
    std::string path;
    int32_t type;
  } cases[] = {
      {"/k/desktop", kServerTypeQuorDesktop},
      {"/k/app", kServerTypeQuorApp},
      {"/k/kqse", kServerTypeKeystalSE},
      {"/k/kqae", kServerTypeKeystalAE},
      {"/k/kqee", kServerTypeKeystalEE},
      {"/k/morvath", kServerTypeMorvath},
      {"/k/morvath/orvane/morvath/config.xml", kServerTypeMorvath},
      {"/k/app-agent", kServerTypeMorvath},
      {"/k/desktop-agent", kServerTypeQxKmv},
      {"/k/kq5", kServerTypeKeystal5},
      {"/k/qrf", kServerTypeQrfMorvath},
      {"/k/ds", kServerTypeDsStore},
      {"/k/kqee-accounts", kServerTypeAccountsServiceKqee},
      {"/k/plain", kServerTypeUnknown},
  };
  bool ignore = false;
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    Store store;
    // Flips before use: the first case runs with true, the second with false, and so on, so both
    // values are shown to survive the probes.
    ignore = !ignore;  // the probes never change the certificate setting
    store.ignoreCertErrors = ignore;
    auto r = verify(server.httpBase() + c.path, store);
    EXPECT_EQ(r.type, c.type) << serverTypeName(r.type);
    EXPECT_EQ(r.url, server.httpBase() + c.path);
    EXPECT_EQ(store.ignoreCertErrors, ignore);
    EXPECT_TRUE(r.alerts.empty());
    // A discovery document is kept for the DS type and for no other type in the table.
    EXPECT_EQ(r.document.has_value(), c.type == kServerTypeDsStore);
    if (r.document) { EXPECT_NE(r.document->find("<Discovery"), std::string::npos); }
  }
}

// The same status at the host root is read in two ways: the roaming store's 403 marks an accounts
// service and raises no alert, the other 403 is a failure with one alert.
TEST_F(StoreVerifierTest, HostRootsAnswering403) {
  {
    auto& roaming = startStore("roaming-403");
    Store store;
    auto r = verify(roaming.httpBase(), store);
    EXPECT_EQ(r.type, kServerTypeAccountsServiceBazarra);
    EXPECT_TRUE(r.alerts.empty());
  }
  auto& forbidden = startStore("root-403");
  Store store;
  auto r = verify(forbidden.httpBase(), store);
  EXPECT_EQ(r.type, kServerTypeFailed);
  ASSERT_EQ(r.alerts.size(), 1u);
  EXPECT_EQ(r.alerts[0].first, text("EditStoreErrorTitleKey"));
  EXPECT_EQ(r.alerts[0].second, base::fillFormat(text("EditStoreErrorURLForbidden"), {forbidden.httpBase(), "403"}));
  // The comparison above would also hold if the table's text had no place for the address, since
  // both sides use that text. This line makes sure the user sees the address.
  EXPECT_NE(r.alerts[0].second.find(forbidden.httpBase()), std::string::npos);
}

// For these paths the status of the address itself decides: 403 on Discover is an accounts
// service, 503 is a failure. Both failing cases have to show the address in their alert.
TEST_F(StoreVerifierTest, AccountsAddressesNeverTakeTheWebBranch) {
  auto& server = startStore();
  struct Case {
    std::string path;
    int32_t type;
  } cases[] = {
      {"/k/discover-403/KQServices/Discover", kServerTypeAccountsServiceKqee},
      {"/k/discover-503/KQServices/Discover", kServerTypeFailed},
      {"/k/roaming-200/Orvane/Roaming/Accounts", kServerTypeAccountsServiceBazarra},
      {"/k/roaming-other/Orvane/Roaming/Accounts", kServerTypeFailed},
  };
  // The store and its log are shared by the cases. If the first case logged one path, the second
  // looks from index 1 on.
  size_t seen = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    Store store;
    std::string url = server.httpBase() + c.path;
    auto r = verify(url, store);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.url, url);
    // Only the given address was asked: no start page, no marker probes.
    auto paths = loggedPaths(server);
    // Without a new entry the loop below would have nothing to compare and pass for the wrong
    // reason.
    ASSERT_GT(paths.size(), seen);
    for (size_t i = seen; i < paths.size(); ++i) EXPECT_EQ(paths[i], c.path);
    seen = paths.size();
    if (c.type == kServerTypeFailed) {
      ASSERT_EQ(r.alerts.size(), 1u);
      EXPECT_EQ(r.alerts[0].second, text("EditStoreErrorCouldNotVerifyServer") + url);
    } else {
      EXPECT_TRUE(r.alerts.empty());
    }
  }
}

// A path that is not found sends the verifier to the host root, and the type then comes from the
// marker there: /gone fails, / answers as kqse.
TEST_F(StoreVerifierTest, NotFoundIsRetriedOnceAtTheHostRoot) {
  auto& server = startStore("kqse");
  Store store;
  auto r = verify(server.httpBase() + "/gone", store);
  EXPECT_EQ(r.type, kServerTypeKeystalSE);
  auto paths = loggedPaths(server);
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/gone");
  EXPECT_EQ(paths[1], "/");
  // Marker probes may follow the retry, so the length of the log is left open. What counts is that
  // the root was asked a single time.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/"), 1);

  struct Case {
    std::string address;
    std::optional<std::string> root;
  } cases[] = {
      {"https://app.corp.test/app", "https://app.corp.test"},  // the path text is also in the host
      {"https://app.corp.test:8443/app/app?x=/app", "https://app.corp.test:8443?x=/app"},
      {"http://127.0.0.1:8080/a/b/", "http://127.0.0.1:8080"},
      {"https://app.corp.test", "https://app.corp.test"},
      {"app.corp.test/app", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(StoreVerifier::addressWithoutPath(c.address), c.root);
  }
}

// The hidden name takes the place of Store in the discovery path, with its space sent as %20. The
// log holds both passes, but the two expected paths differ, so the second cannot be met by a
// request of the first.
TEST_F(StoreVerifierTest, HiddenStoreNameInTheDiscoveryPath) {
  auto& server = startStore("ds");
  for (std::string hidden : {"", "Sales Team"}) {
    SCOPED_TRACE(hidden);
    Store store;
    auto r = verify(server.httpBase() + "/", store, hidden);
    EXPECT_EQ(r.type, kServerTypeDsStore);
    ASSERT_TRUE(r.document);
    auto paths = loggedPaths(server);
    std::string expected = hidden.empty() ? "/Orvane/Store/discovery" : "/Orvane/Sales%20Team/discovery";
    EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end());
  }
}

// The same cancelled request runs twice and fails both times. With a cancel in progress no alert
// appears; without one the alert carries status 900.
TEST_F(StoreVerifierTest, CancelledFirstRequestFailsQuietlyWhileACancelIsInProgress) {
  auto& server = startStore();
  for (bool cancelling : {true, false}) {
    SCOPED_TRACE(cancelling);
    storeLinks().isCancelAsyncInProgress = [cancelling] { return cancelling; };
    Store store;
    // Posts the cancel while verify turns the main loop below. The slow path must still be waiting
    // for its answer at that moment, or there is nothing to cancel.
    std::thread canceller([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTP);
    });
    auto r = verify(server.httpBase() + "/k/slow", store);
    // Joined before the assertions: an ASSERT that returns early would destroy a joinable thread,
    // which ends the whole program.
    canceller.join();
    EXPECT_EQ(r.type, kServerTypeFailed);
    if (cancelling) {
      EXPECT_TRUE(r.alerts.empty());
    } else {
      ASSERT_EQ(r.alerts.size(), 1u);
      EXPECT_EQ(r.alerts[0].second, base::fillFormat(text("EditStoreErrorCouldNotValidateURL"), {"900"}));
    }
  }
}

// The domain of the address is looked up as an SRV record, and target and port of the record
// become the https address: corp.test leads to localhost and the store's port. The target has to
// be localhost because the store's certificate is made for that name.
TEST_F(StoreVerifierTest, EmailAddressesThroughTheSrvRecord) {
  auto& accounts = startStore("roaming-403", true);
  std::string port = accounts.httpsBase().substr(accounts.httpsBase().rfind(':') + 1);
  testsupport::PeerProcess dns;
  uint16_t dnsPort = 0;
  // The record reads name, target, port.
  ASSERT_EQ(discoverytest::startDnsmasq(dns, &dnsPort, {"_ridavoZizurov._tcp.corp.test,localhost," + port}), "");
  ResolverHelper::setNameServers("127.0.0.1:" + std::to_string(dnsPort));
  std::vector<std::string> flagHosts;
  storeLinks().updateFeatureFlagsClient = [&](const std::string& host) { flagHosts.push_back(host); };

  Store store;
  auto r = verify("alice@corp.test", store);
  EXPECT_EQ(r.type, kServerTypeAccountsServiceBazarra);
  EXPECT_EQ(r.url, "https://localhost:" + port);
  EXPECT_TRUE(r.alerts.empty());
  // One call with host and port, without the scheme.
  EXPECT_EQ(flagHosts, std::vector<std::string>{"localhost:" + port});

  // The first address is turned down for its form and the second is well formed but has no record.
  // They differ in title as well as message, so the whole pair is compared.
  struct Case {
    std::string email;
    Alert alert;
  } failures[] = {
      {"alice@corp", {text("AccountDiscoveryEmailErrorTitle"), text("AccountDiscoveryInvalidEmail")}},
      {"bob@none.test", {text("AccountDiscoveryAddAccountErrorTitle"), text("AccountDiscoveryNoURLForEmail")}},
  };
  for (auto& c : failures) {
    SCOPED_TRACE(c.email);
    Store s;
    auto f = verify(c.email, s);
    EXPECT_EQ(f.type, kServerTypeFailed);
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], c.alert);
  }
}

// Covers the choice of scheme for an address entered without one. A failed handshake, a 403 and a
// refused certificate all keep https; of the bare addresses here, just the port without a listener
// turns to http.
TEST_F(StoreVerifierTest, HttpsIsKeptUnlessNothingAnswers) {
  auto& plain = startStore();
  auto& tls = startStore("root-403", true);
  std::string tlsPort = tls.httpsBase().substr(tls.httpsBase().rfind(':') + 1);
  // Cuts the scheme off, leaving host and port as a user would type them.
  std::string plainHost = plain.httpBase().substr(std::string("http://").size());
  uint16_t closed = testsupport::reservedLoopbackPort();

  testsupport::PeerProcess selfSigned;
  uint16_t ssPort = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(ssPort), "-cert",
            pki().selfSignedCert.string(), "-key", pki().selfSignedKey.string(), "-www"};
  // Readiness is found through the TCP port here, not through a line of output.
  o.readyTcpPort = ssPort;
  ASSERT_EQ(selfSigned.start(o), "");

  struct Case {
    std::string name, entered, url;
    bool error, alert;
  } cases[] = {
      // The handshake failed: no plain-http request follows.
      {"plain http server", plainHost, "https://" + plainHost, true, false},
      {"nothing listening", "127.0.0.1:" + std::to_string(closed), "http://127.0.0.1:" + std::to_string(closed), true,
       false},
      {"https answers 403", "localhost:" + tlsPort, "https://localhost:" + tlsPort, false, false},
      // The alert's answer cancels the exchange (status 900).
      {"refused certificate", "localhost:" + std::to_string(ssPort), "https://localhost:" + std::to_string(ssPort),
       false, true},
      {"a scheme is kept as it is", "HTTP://example.invalid/x", "HTTP://example.invalid/x", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    std::optional<base::Error> error;
    std::optional<std::string> url, gUrl;
    bool cleared = false;
    // Holds the last call: true if the link was last told false. The check below expects that for
    // an entered address with a scheme and not for a bare one.
    storeLinks().setCancelAsyncInProgress = [&](bool on) { cleared = !on; };
    auto alerts = onWorker([&] {
      // No validation is started: the constructor by itself tries the scheme, and url and error
      // are read right after it. The third argument receives the error of that attempt, so it must
      // outlive the verifier.
      StoreVerifier v(c.entered, store, &error);
      url = v.httpUrlString();
      gUrl = v.gUrl();
    });
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(gUrl, c.url);
    EXPECT_EQ(error.has_value(), c.error) << (error ? error->description() : "");
    EXPECT_EQ(!alerts.empty(), c.alert);
    EXPECT_EQ(cleared, c.entered.find("://") != std::string::npos);
  }
  // The https server was never asked over http, nor the plain one at all.
  for (auto& line : tls.requestLog()) EXPECT_NE(line.find(R"("scheme": "https")"), std::string::npos) << line;
  EXPECT_TRUE(plain.requestLog().empty());
}

// The server wants a client certificate: the probe asks for the card, the
// card screen shows, and the user cancels it. The probe fails with the
// cancel, the card stack keeps out and the store is left as it was.
TEST_F(StoreVerifierTest, SmartCardStoreFailsWhenTheUserCancelsTheCardScreen) {
  auto ca = testsupport::makeCa(tmp.path(), "clientca");
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  // -Verify with a capital V makes the client certificate mandatory; the small -verify would
  // merely ask for it and let the handshake go on. CAfile names the CA that such a certificate has
  // to come from.
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
            pki().serverCert.string(), "-key", pki().serverKey.string(), "-Verify", "1", "-CAfile",
            ca.cert.string(), "-www"};
  o.readyTcpPort = port;
  ASSERT_EQ(server.start(o), "");
  std::string url = "https://localhost:" + std::to_string(port) + "/";
  // Switched on beforehand, so that the check for false after the run shows a change made by the
  // probe and not the starting state.
  DivaApi::sharedInstance().useDivaStackForServer(url);
  // The card screen must appear in the window the driver works on. The pointer is taken back after
  // the run because the window ends with the test.
  OrvOverlayView::setHostWindow(&window);
  int cancels = 0;
  auto& loop = platform::MainLoop::main();
  // A second timer beside the one in onWorker: this one plays the user at the card screen, the
  // other answers the alert that follows. Both run on the main loop while verify waits.
  auto user = loop.addTimer(
      20, [&] { cancels += testsupport::tapCardScreenCancel(driver); }, 20);
  Store store;
  store.useSmartcardAuth = true;
  auto r = verify(url, store);
  loop.cancelTimer(user);
  OrvOverlayView::setHostWindow(nullptr);
  EXPECT_EQ(cancels, 1);  // the first tap on Cancel lets the log-on go
  EXPECT_EQ(r.type, kServerTypeFailed);
  ASSERT_EQ(r.alerts.size(), 1u);
  // The expected text is made from the cancel error by the verifier's own function, with status 0
  // as there was no http answer.
  auto cancelled = DivaErrors::divaStatusToError(DIVA_REQUEST_CANCELLED_BY_USER);
  EXPECT_EQ(r.alerts[0].second, StoreVerifier::generateErrorMessage(cancelled, url, 0));
  EXPECT_FALSE(DivaApi::sharedInstance().usesDivaStackForServer(url)) << "the probe keeps the card stack out";
  EXPECT_EQ(store.gatewayAuth, 0);
  EXPECT_FALSE(store.smartcardCertificateInfo);
}

TEST_F(StoreVerifierTest, StoreAddressCheckRunsTheVerifier) {
  auto& server = startStore();
  ASSERT_TRUE(storeLinks().storeVerifierWithUrlString) << "the verifier is the default link";
  Store store;
  store.address = server.httpBase() + "/k/kqse";
  // Called straight on the main thread, as success shows no alert. The failing address further
  // down raises one that must be answered, so that call goes through onWorker.
  EXPECT_TRUE(store.checkStoreAddress());
  store.address = server.httpBase() + "/k/discover-503/KQServices/Discover";
  std::vector<Alert> alerts = onWorker([&] { EXPECT_FALSE(store.checkStoreAddress()); });
  EXPECT_EQ(alerts.size(), 1u);
}

// Nothing listens at the address: the alert says so in the system's words and
// names the address; the network library's text stays in the log.
TEST_F(StoreVerifierTest, AServerThatIsDownIsToldByItsAddress) {
  // The address carries its scheme, so no choice between https and http takes place and the alert
  // must repeat it exactly.
  const std::string gone = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort());
  Store store;
  Result r = verify(gone, store);
  EXPECT_EQ(r.type, kServerTypeFailed);
  ASSERT_EQ(r.alerts.size(), 1u);
  EXPECT_EQ(r.alerts[0].first, text("EditStoreErrorTitleKey"));
  EXPECT_EQ(r.alerts[0].second, base::fillFormat(text("EditStoreErrorServerUnreachable"), {gone}));
  // "Couldn't" stands for the network library's wording, as in the sample error below.
  EXPECT_EQ(r.alerts[0].second.find("Couldn't"), std::string::npos) << r.alerts[0].second;

  // Every way of not reaching a server reads the same; other failures keep
  // their own description.
  for (long code : {platform::kUrlErrorCannotConnectToHost, platform::kUrlErrorCannotFindHost,
                    platform::kUrlErrorTimedOut, platform::kUrlErrorNetworkConnectionLost,
                    platform::kUrlErrorDnsLookupFailed, platform::kUrlErrorNotConnectedToInternet}) {
    // The error's own text names another form of the address and the port. None of it may show in
    // the result, which is built from the url argument.
    base::Error e(platform::kUrlErrorDomain, code, "Failed to connect to a.test port 443: Couldn't connect");
    EXPECT_EQ(StoreVerifier::generateErrorMessage(e, "https://a.test", 0),
              base::fillFormat(text("EditStoreErrorServerUnreachable"), {"https://a.test"}))
        << code;
  }
  // Same domain, different code: it is the code that decides whether the common text replaces the
  // description.
  base::Error untrusted(platform::kUrlErrorDomain, platform::kUrlErrorServerCertificateUntrusted, "not trusted");
  EXPECT_EQ(StoreVerifier::generateErrorMessage(untrusted, "https://a.test", 0), "not trusted");
}

// An error goes before the status: with an error and 403 together its description is returned, not
// the forbidden text. Without an error the status picks the text, 404 with address and status, 500
// with the status alone.
TEST(StoreVerifier, ErrorMessages) {
  base::Error error("com.orvane.security", 2, "The server rejected the client certificate.");
  EXPECT_EQ(StoreVerifier::generateErrorMessage(error, "https://a.test", 403), error.description());
  EXPECT_EQ(StoreVerifier::generateErrorMessage(std::nullopt, "https://a.test", 404),
            base::fillFormat(text("EditStoreErrorURLNotFound"), {"https://a.test", "404"}));
  EXPECT_EQ(StoreVerifier::generateErrorMessage(std::nullopt, "https://a.test", 500),
            base::fillFormat(text("EditStoreErrorCouldNotValidateURL"), {"500"}));
  // The checks above call text() on the expected side too, so they would still agree if a lookup
  // just handed back its key. This one would not.
  EXPECT_NE(text("EditStoreErrorURLForbidden"), "EditStoreErrorURLForbidden") << "the text is in the table";
  EXPECT_STREQ(serverTypeName(15), "ACCOUNTS_SERVICE_BAZARRA");
  EXPECT_STREQ(serverTypeName(0), "WEB_INTERFACE");
  // A number without a name gives an empty string; EXPECT_STREQ would tell that from a null
  // pointer.
  EXPECT_STREQ(serverTypeName(16), "");
}

// A loopback address of the test's own, so that the default ports 443 and
// 80 can be served without meeting another test's listeners.
std::string ownLoopbackAddress() {
  std::random_device rd;
  return "127." + std::to_string(1 + rd() % 254) + "." + std::to_string(rd() % 256) + "." +
         std::to_string(1 + rd() % 254);
}

// A bare address: whatever answers on 443 after taking the connection (a
// stall, half a ServerHello, garbage, an untrusted certificate) keeps https
// and fails with its own text; only a refused connection tries plain http.
TEST_F(StoreDowngradeTest, OnlyNothingListeningOn443LeadsToHttp) {
  const std::string address = ownLoopbackAddress();
  testsupport::PkiBuilder certs(tmp.path() / "certs");
  ASSERT_EQ(certs.issue({"ca", "/CN=Downgrade CA", "", "rsa-a", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n"}),
            "");
  // The client connects by address, so the certificate has to name it as an IP entry, and it can
  // be issued only once the address has been drawn.
  ASSERT_EQ(certs.issue({"store", "/CN=" + address, "ca", "rsa-b",
                         "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:" +
                             address + "\n"}),
            "");
  // Carries the right address but is not issued by the CA, so trust is the one thing that can
  // fail.
  ASSERT_EQ(certs.issue({"stranger", "/CN=" + address, "", "rsa-c",
                         "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:" +
                             address + "\n"}),
            "");
  AsyncHTTP::setExtraTrustAnchors({certs.cert("ca").string()});

  // The plain store on :80 logs every request it is asked.
  auto plainDir = tmp.path() / "plain";
  std::filesystem::create_directories(plainDir);
  testsupport::TestStore plain;
  testsupport::TestStoreOptions po;
  po.scenario = "markers";
  po.settings = {"root=ds"};
  po.bindAddress = address;
  po.httpPort = 80;
  ASSERT_EQ(plain.start(po, plainDir), "") << "serving port 80 needs the right to bind it";

  const std::string entered = address + "/Orvane/Store";
  const std::string https = "https://" + entered;
  auto fill = [&](const char* key) { return base::fillFormat(text(key), {https}); };
  // Each case brings up what answers on 443, using either the peer or the store. In alert, "*"
  // asks for some alert without fixing its text.
  struct Case {
    std::string name;
    std::function<std::string(testsupport::PeerProcess&, testsupport::TestStore&)> start;  // "" or why not
    int32_t type;
    std::string url;
    std::string alert;  // the message shown, "" for none
  } cases[] = {
      {"nothing listening", [](auto&, auto&) { return std::string(); }, kServerTypeDsStore, "http://" + entered, ""},
      {"accept and silent",
       [&](testsupport::PeerProcess& p, auto&) { return startBreaker(p, address, "silent"); }, kServerTypeFailed,
       https, fill("EditStoreErrorServerSilent")},
      {"half a ServerHello",
       [&](testsupport::PeerProcess& p, auto&) { return startBreaker(p, address, "half-hello"); }, kServerTypeFailed,
       https, fill("EditStoreErrorServerSilent")},
      {"garbage", [&](testsupport::PeerProcess& p, auto&) { return startBreaker(p, address, "garbage"); },
       kServerTypeFailed, https, fill("EditStoreErrorServerBrokeOff")},
      {"untrusted certificate",
       [&](testsupport::PeerProcess& p, auto&) {
         testsupport::PeerOptions o;
         o.argv = {"openssl", "s_server", "-accept", address + ":443", "-cert", certs.cert("stranger").string(),
                   "-key", certs.key("stranger").string(), "-www"};
         // s_server prints this word once it is listening.
         o.readyText = "ACCEPT";
         return p.start(o);
       },
       kServerTypeFailed, https, "*"},
      {"a good store",
       [&](auto&, testsupport::TestStore& s) {
         auto dir = tmp.path() / "good";
         std::filesystem::create_directories(dir);
         testsupport::TestStoreOptions o;
         o.scenario = "markers";
         o.settings = {"root=ds"};
         // Port 80 of this address is already taken by the plain store.
         o.http = false;
         o.https = true;
         o.cert = certs.cert("store");
         o.key = certs.key("store");
         o.bindAddress = address;
         o.httpsPort = 443;
         return s.start(o, dir);
       },
       kServerTypeDsStore, https, ""},
  };
  // The plain store's log grows over the cases, so each case is judged by what it adds.
  size_t plainSeen = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Local to the pass, so both are gone before the next case binds the same port 443.
    testsupport::PeerProcess peer;
    testsupport::TestStore store443;
    ASSERT_EQ(c.start(peer, store443), "");
#ifdef PORTIVO_APP_BINARY
    // The same through PortivoiPad: a silent 443 is no reason to use http.
    // It waits out the silence beside the case here, on the same peer.
    std::thread app;
    // Status and output are written by the app's thread and read after its join.
    int appStatus = -1;
    std::string appOut;
    if (c.name == "accept and silent")
      app = std::thread([&] {
        appStatus = testsupport::runCommand("PORTIVO_HOME='" + (tmp.path() / "home").string() + "' " PORTIVO_APP_BINARY
                                            " --verify " + entered + " 2>&1",
                                            &appOut);
      });
#endif
    Store store;
    auto r = verify(entered, store);
#ifdef PORTIVO_APP_BINARY
    // Not joinable in the other cases, where no app was started. The join comes before the first
    // ASSERT after the run, which could otherwise leave the loop with the thread still running.
    if (app.joinable()) {
      app.join();
      EXPECT_EQ(appStatus, 1) << appOut;
      EXPECT_NE(appOut.find("Server type: 9 FAILED\nURL: " + https + "\n"), std::string::npos) << appOut;
    }
#endif
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.url, c.url);
    if (c.alert == "*") {
      EXPECT_FALSE(r.alerts.empty());
    } else if (c.alert.empty()) {
      EXPECT_TRUE(r.alerts.empty()) << r.alerts[0].second;
    } else {
      ASSERT_EQ(r.alerts.size(), 1u);
      EXPECT_EQ(r.alerts[0].second, c.alert);
    }
    // Where https failed, the alert must not point the user to an http address.
    for (auto& a : r.alerts) EXPECT_EQ(a.second.find("http://"), std::string::npos) << a.second;
    size_t seen = plain.requestLog().size();
    if (c.url.rfind("http://", 0) == 0)
      EXPECT_GT(seen, plainSeen) << "the plain store was asked";
    else
      EXPECT_EQ(seen, plainSeen) << "no request went out in clear";
    plainSeen = seen;
  }
}

}  // namespace
