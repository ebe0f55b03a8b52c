// Where the device is: the beacon probes against python3 beacons on
// 127.0.0.1 (answering 200 of either type, 302 or 404), openssl s_server
// with a self-signed certificate, dnsmasq as the resolver and a resolver
// that never answers; the reachability monitor's fake gives the mobile network.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/discovery_peers.h"
#include "platform/main_loop.h"
#include "platform/reachability.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/discovery/resolver_helper.h"
#include "auth/net/async_http.h"
#include "store/store.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

// These are the two content types that the probes below accept as a discovery answer. A 200 with
// another type, such as text/html, does not count at the discovery address.
constexpr const char* kDiscovery = "application/vnd.orvane.discovery+xml";
constexpr const char* kConfigure = "application/vnd.orvane.portivo.configure";

// A beacon answering each path with its [status, type]; others 404. It
// prints every path it is asked for.
std::string startBeacon(testsupport::PeerProcess& peer, uint16_t* port, const nlohmann::json& routes) {
  *port = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  // With python3 -c the first extra argument is sys.argv[1], so the port and then the JSON routes
  // follow the script and need no quoting inside it. The flush matters because output to a pipe is
  // held back otherwise, and asked() would miss requests already served. A 302 points to
  // /elsewhere, so a client that followed it would leave a second GET line. The empty log_message
  // keeps the server's own request log out of the output.
  o.argv = {"python3", "-c",
            "import http.server, json, sys\n"
            "routes = json.loads(sys.argv[2])\n"
            "class H(http.server.BaseHTTPRequestHandler):\n"
            "  def do_GET(self):\n"
            "    print('GET ' + self.path, flush=True)\n"
            "    status, kind = routes.get(self.path, [404, 'text/plain'])\n"
            "    self.send_response(status)\n"
            "    self.send_header('Content-Type', kind)\n"
            "    if status == 302: self.send_header('Location', '/elsewhere')\n"
            "    self.send_header('Content-Length', '2')\n"
            "    self.end_headers()\n"
            "    self.wfile.write(b'ok')\n"
            "  def log_message(self, *a): pass\n"
            "s = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H)\n"
            "print('beacon ready', flush=True)\n"
            "s.serve_forever()\n",
            std::to_string(*port), routes.dump()};
  // The script prints this line after the server object has bound its port and is listening, so a
  // probe sent from then on can connect.
  o.readyText = "beacon ready";
  return peer.start(o);
}

// Reads the peer's whole output afresh on each call, so the result grows over a test and keeps the
// order of the requests. "GET /out" gives "/out", and the ready line is skipped. A test with
// several steps has to compare against what it had seen before.
std::vector<std::string> asked(const testsupport::PeerProcess& peer) {
  std::vector<std::string> paths;
  std::istringstream in(peer.output());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("GET ", 0) == 0) paths.push_back(line.substr(4));
  return paths;
}

std::shared_ptr<StoreBeacon> beacon(const std::string& location) {
  auto b = std::make_shared<StoreBeacon>();
  b->location = location;
  return b;
}

// The list is a pointer that may be null, and the first add creates it. A store that is never
// given a beacon keeps the list it was constructed with, which is what the cases without beacons
// rely on.
void add(Store::List<std::shared_ptr<StoreBeacon>>& list, const std::string& location) {
  if (!list) list = std::make_shared<std::vector<std::shared_ptr<StoreBeacon>>>();
  list->push_back(beacon(location));
}

// There is no slash at the end, so callers append a path themselves: local(port) + "/out".
std::string local(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

class StoreLocation : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Reachable without the kIsWWAN flag means off the mobile network, whatever network the
    // machine running the tests has.
    platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
  }
  void TearDown() override {
    // The fake flags, the name servers and the shared HTTP session are static state that outlives
    // the fixture, so each is put back here before the next test starts.
    platform::Reachability::setFakeFlagsForTesting(std::nullopt);
    ResolverHelper::setNameServers("");
    AsyncHTTP::endSharedSession();
    TempDirTest::TearDown();
  }
  // The probes answer only for a store with useDSService set;
  // GatewayStoresAndOtherKindsAreNeverInternal shows a store without it being turned away.
  static std::shared_ptr<Store> dsStore(const std::string& address) {
    auto s = std::make_shared<Store>(Store::newUUID());
    s->useDSService = true;
    s->address = address;
    return s;
  }
};

TEST_F(StoreLocation, DecisionsBeforeAnyProbe) {
  testsupport::PeerProcess peer;
  uint16_t port = 0;
  ASSERT_EQ(startBeacon(peer, &port, {{"/discovery", {200, kDiscovery}}, {"/out", {200, "text/plain"}}}), "");
  // The columns are the network, which beacon lists are filled, and the expected answer. The
  // mobile network wins even with both lists filled. Off it, internal beacons alone mean inside,
  // and a store without internal beacons is outside.
  struct Case {
    const char* what;
    bool mobile, internal, external;
    bool inside;
  } cases[] = {
      {"mobile network", true, true, true, false},
      {"no beacons", false, false, false, false},
      {"no external beacons", false, true, false, true},
      {"no internal beacons", false, false, true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable |
                                                   (c.mobile ? platform::reach::kIsWWAN : 0));
    auto s = dsStore(local(port));
    // Set beforehand so that the check below proves the decision clears the mark in every case,
    // including those settled without a probe.
    s->isOriginallyConnectingViaQn = true;
    if (c.internal) add(s->internalBeacons, local(port) + "/");
    if (c.external) add(s->externalBeacons, local(port) + "/out");
    EXPECT_EQ(s->isDeviceCurrentlyInInsideNetwork(), c.inside);
    EXPECT_FALSE(s->isOriginallyConnectingViaQn);
  }
  // The beacon would have answered both paths, so an empty list shows that the answers came from
  // the flags and the lists alone.
  EXPECT_TRUE(asked(peer).empty());  // none of them needs a probe
}

TEST_F(StoreLocation, ProbesOfTheInternalAddress) {
  testsupport::PeerProcess peer;
  uint16_t port = 0;
  ASSERT_EQ(startBeacon(peer, &port,
                        {{"/ds/discovery", {200, std::string(kDiscovery) + "; charset=utf-8"}},
                         {"/cfg/discovery", {200, kConfigure}},
                         {"/html/discovery", {200, "text/html"}},
                         {"/beacon/", {200, "text/html"}}}),
            "");
  std::string at = local(port), named = "http://localhost:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string address, beacon;
    bool internal;
    std::string configURL;
    std::vector<std::string> paths;
  } cases[] = {
      // The beacon's scheme, host and port with the discovery path.
      {"200 discovery type", "otherhost.invalid/ds", at + "/", true, at + "/ds/discovery", {"/ds/discovery"}},
      {"200 configure type", named + "/cfg", "", true, named + "/cfg/discovery", {"/cfg/discovery"}},
      {"200 of another type: no second probe", named + "/html", at + "/beacon/", false, "", {"/html/discovery"}},
      // The first probe 404s; the beacon answering stands for the discovery address.
      {"404 then the beacon", named + "/none", at + "/beacon/", true, named + "/none/discovery",
       {"/none/discovery", "/beacon/"}},
      {"404 and no beacon", named + "/none", "", false, "", {"/none/discovery"}},
  };
  // Counts the paths seen in earlier cases, as the one beacon serves them all. After the first two
  // cases seen is 2, so the third compares only the entry from index 2 on, "/html/discovery". The
  // std::min keeps the start iterator within the vector.
  size_t seen = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = dsStore(c.address);
    if (!c.beacon.empty()) add(s->internalBeacons, c.beacon);
    // Filled in beforehand so that a successful probe has to clear it; an error that started empty
    // would prove nothing.
    std::optional<base::Error> error = base::Error("Before", 1, "kept");
    EXPECT_EQ(s->isPortivoInternal(&error), c.internal);
    if (c.internal) {
      EXPECT_EQ(s->getConfigURL().value_or(""), c.configURL);
      EXPECT_FALSE(error);
    }
    auto paths = asked(peer);
    EXPECT_EQ(std::vector<std::string>(paths.begin() + std::min(seen, paths.size()), paths.end()), c.paths);
    seen = paths.size();
  }
}

TEST_F(StoreLocation, GatewayStoresAndOtherKindsAreNeverInternal) {
  testsupport::PeerProcess peer;
  uint16_t port = 0;
  ASSERT_EQ(startBeacon(peer, &port, {{"/discovery", {200, kDiscovery}}, {"/out", {404, "text/plain"}}}), "");
  auto s = dsStore(local(port));
  add(s->internalBeacons, local(port) + "/");
  // The external beacon is needed for the second half: with internal beacons alone the store is
  // inside without a probe, and "/discovery" would never be asked.
  add(s->externalBeacons, local(port) + "/out");
  s->setIsOriginallyConnectingViaQnFromServerType(3);
  EXPECT_FALSE(s->isPortivoInternal(nullptr));
  EXPECT_TRUE(asked(peer).empty());
  // The decision clears the gateway mark and probes.
  EXPECT_TRUE(s->isDeviceCurrentlyInInsideNetwork());
  // "/out" is absent, so an internal probe that succeeds settles the decision before any external
  // beacon is tried.
  EXPECT_EQ(asked(peer), std::vector<std::string>{"/discovery"});

  auto agent = std::make_shared<Store>(Store::newUUID());
  agent->address = local(port);
  add(agent->internalBeacons, local(port) + "/");
  EXPECT_FALSE(agent->isPortivoInternal(nullptr));
  // Still the one request from the store above, so this store was turned away without a probe.
  EXPECT_EQ(asked(peer).size(), 1u);
}

TEST_F(StoreLocation, ExternalBeacons) {
  testsupport::PeerProcess peer;
  uint16_t port = 0;
  ASSERT_EQ(startBeacon(peer, &port, {{"/moved", {302, "text/plain"}}, {"/ok", {200, "text/plain"}}}), "");
  // Nothing in this test listens on this port, so a probe of it fails to connect. Placed first in
  // a list, it shows that a failed beacon does not end the search.
  std::string closed = local(testsupport::reservedLoopbackPort()) + "/";
  struct Case {
    std::vector<std::string> beacons;
    bool external;
  } cases[] = {
      {{closed, local(port) + "/moved"}, true},  // a 302 counts, the redirect is not followed
      {{local(port) + "/ok"}, true},
      {{local(port) + "/gone", closed}, false},
      {{}, false},
  };
  for (auto& c : cases) {
    auto s = dsStore(local(port));
    for (auto& b : c.beacons) add(s->externalBeacons, b);
    EXPECT_EQ(s->isPortivoExternal(), c.external) << testing::PrintToString(c.beacons);
  }
  auto paths = asked(peer);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/elsewhere"), 0);
}

TEST_F(StoreLocation, InsideWhenTheInternalProbeAnswersOutsideWhenItFails) {
  testsupport::PeerProcess peer;
  uint16_t port = 0;
  ASSERT_EQ(startBeacon(peer, &port, {{"/in/discovery", {200, kDiscovery}}, {"/out", {200, "text/plain"}}}), "");
  for (bool answers : {true, false}) {
    // Only the path differs between the two rounds. "/in/discovery" answers 200. "/none/discovery"
    // gets a 404, and so does the internal beacon's "/", which has no route, so the second store
    // is outside.
    auto s = dsStore(local(port) + (answers ? "/in" : "/none"));
    add(s->internalBeacons, local(port) + "/");
    add(s->externalBeacons, local(port) + "/out");
    EXPECT_EQ(s->isDeviceCurrentlyInInsideNetwork(), answers);
  }
}

TEST_F(StoreLocation, SelfSignedCertificateIsOutside) {
  testsupport::TestPki pki;
  ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
  // The anchor is the test CA, but the server presents the self-signed certificate, which that CA
  // does not vouch for. The setting is static, so the end of the test empties it again.
  AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
  testsupport::PeerProcess server;
  uint16_t tlsPort = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(tlsPort), "-cert",
            pki.selfSignedCert.string(), "-key", pki.selfSignedKey.string(), "-www"};
  o.readyTcpPort = tlsPort;
  ASSERT_EQ(server.start(o), "");

  platform::ui::Window window{{1024, 768}};
  window.setRootViewController(std::make_shared<platform::ui::NavigationController>(
      std::make_shared<platform::ui::ViewController>()));
  window.makeKeyAndVisible();
  platform::ui::TestDriver driver{window};
  int alerts = 0;
  // The probe does not return until its alert is answered, so the answer has to come from the main
  // loop, which keeps turning meanwhile. The counter shows that an alert really appeared.
  auto timer = platform::MainLoop::main().addTimer(
      20,
      [&] {
        if (driver.visibleAlert()) ++alerts, driver.chooseAlertButton(0);  // cancel
      },
      20);
  std::string tls = "https://localhost:" + std::to_string(tlsPort);
  auto s = dsStore(tls);
  add(s->internalBeacons, tls + "/");
  add(s->externalBeacons, local(testsupport::reservedLoopbackPort()) + "/");
  // First contact: the person turns the certificate down.
  EXPECT_FALSE(s->isPortivoInternal(nullptr));
  EXPECT_GE(alerts, 1);
  EXPECT_FALSE(s->isDeviceCurrentlyInInsideNetwork());
  // A store that met a trusted certificate before refuses this one outright;
  // an impostor's certificate must not send the client past the gateway.
  s->hadTrustedCert = true;
  // The count runs on from the first contact, so only a rise above this value shows that the later
  // probes raised an alert of their own.
  int before = alerts;
  EXPECT_FALSE(s->isPortivoInternal(nullptr));
  EXPECT_FALSE(s->isDeviceCurrentlyInInsideNetwork());
  EXPECT_GT(alerts, before);
  // The callback holds references to driver and alerts, so the timer has to go before they leave
  // scope.
  platform::MainLoop::main().cancelTimer(timer);
  AsyncHTTP::setExtraTrustAnchors({});
}

TEST_F(StoreLocation, RefusedCertificateErrorIsOutside) {
  // A probe that fails with the cancelled-authentication code of a refused certificate.
  struct Refused : Store {
    using Store::Store;
    // Stands in for the network probe, so the decision sees exactly this error and code. Both
    // beacon lists are filled below, as otherwise the decision would be made without calling it.
    bool isPortivoInternal(std::optional<base::Error>* error) override {
      if (error) *error = base::Error(platform::kUrlErrorDomain, kErrorUserCancelledAuthentication, "refused");
      return false;
    }
  };
  auto s = std::make_shared<Refused>(Store::newUUID());
  s->useDSService = true;
  add(s->internalBeacons, "https://inside.test/");
  add(s->externalBeacons, "https://outside.test/");
  EXPECT_FALSE(s->isDeviceCurrentlyInInsideNetwork());
}

TEST_F(StoreLocation, NamesResolveThroughTheConfiguredServer) {
  testsupport::PeerProcess dns, peer;
  uint16_t dnsPort = 0, port = 0;
  ASSERT_EQ(discoverytest::startDnsmasq(dns, &dnsPort, {}, {"/inside.test/127.0.0.1"}), "");
  ASSERT_EQ(startBeacon(peer, &port, {{"/discovery", {200, kDiscovery}}}), "");
  ResolverHelper::setNameServers("127.0.0.1:" + std::to_string(dnsPort));
  EXPECT_EQ(Store::resolveAddressByHost("store.inside.test"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Store::resolveAddressByHost("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Store::resolveAddressByHost("gone.outside.test"), std::nullopt);
  EXPECT_EQ(Store::resolveAddressByHost(""), std::nullopt);

  // An internal host that does not resolve: not internal, nothing asked, the error left as it was.
  auto s = dsStore("http://gone.outside.test:" + std::to_string(port));
  // The port belongs to the running beacon, so only the unresolved name keeps the probe from it.
  // Code 7 is a marker: a successful probe clears the error, whereas this one must leave it in
  // place.
  std::optional<base::Error> error = base::Error("Before", 7, "kept");
  EXPECT_FALSE(s->isPortivoInternal(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 7);
  EXPECT_TRUE(asked(peer).empty());
}

TEST_F(StoreLocation, DeadResolverGivesNoAddresses) {
  testsupport::PeerProcess dns;
  uint16_t dnsPort = 0;
  ASSERT_EQ(discoverytest::startSilentDns(dns, &dnsPort), "");
  ResolverHelper::setNameServers("127.0.0.1:" + std::to_string(dnsPort));
  int ticks = 0;
  // The timer runs on the main loop, so it can tick during the lookup only if the waiting call
  // lets that loop run. It is cancelled before the count is checked, so later calls add nothing.
  auto timer = platform::MainLoop::main().addTimer(50, [&] { ++ticks; }, 50);
  EXPECT_EQ(Store::resolveAddressByHost("store.inside.test"), std::nullopt);
  platform::MainLoop::main().cancelTimer(timer);
  EXPECT_GT(ticks, 0);  // the caller's loop kept turning meanwhile
  // Addresses answer themselves: the dead server is never asked.
  EXPECT_EQ(Store::resolveAddressByHost("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Store::resolveAddressByHost("::1"), std::vector<std::string>{"::1"});
}

}  // namespace
