// Service records: parsing (.jx records and discovery documents), the
// import with its certificate probe against openssl s_server, the store
// editor's answers as the editor gives them, clashes and merges.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "auth/net/async_http.h"
#include "base/format_text.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/discovery/account_discovery_manager.h"
#include "store/discovery/accounts_document.h"
#include "store/discovery/service_record_manager.h"
#include "store/discovery/ssl_certificate_setup.h"
#include "store_manager_fixture.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/test_store.h"

namespace {

// Feeds service records to the parser, the merge and the import, and checks the stores that come
// out. The parse and merge tests call static functions on text or hand-built stores. The import
// tests go through a window, a test driver and a real TLS peer: importServiceRecord starts the
// work, runImport waits until a store is announced, an editor is asked for or an alert shows, and
// the test then answers as the user would. The lists of completed stores, editors and overlays
// gather across imports, so a test with a second import must clear what would end the wait early.
std::string text(const char* key) { return platform::localizedString(key); }

const char* kSrNs = "http://schemas.orvane.example/ServiceRecord";

struct Gw {
  std::string name, location, attrs;  // attrs: extra attributes as written
};

// Values are written in without escaping, so callers pass text that is already valid XML. Each
// record gets one internal and two external beacons, which the counts in the tests rely on. The
// discovery flag changes the root element and namespace, and with them whether the beacons count
// as confirmed.
std::string record(const std::string& id, const std::string& name, const std::string& address,
                   const std::vector<Gw>& gateways, bool discovery = false) {
  std::ostringstream s;
  s << "<Service><SRID>" << id << "</SRID><Name>" << name << "</Name><Address>" << address
    << "</Address><Gateways>";
  for (auto& g : gateways)
    s << "<Gateway Name=\"" << g.name << "\" " << g.attrs << "><Location>" << g.location << "</Location></Gateway>";
  s << "</Gateways><Beacons><Internal><Beacon>http://in.test</Beacon></Internal>"
       "<External><Beacon>http://out1.test</Beacon><Beacon>http://out2.test</Beacon></External></Beacons></Service>";
  if (discovery)
    return "<?xml version=\"1.0\"?><Discovery xmlns=\"urn:disc\"><Services>" + s.str() + "</Services></Discovery>";
  return std::string("<?xml version=\"1.0\"?><Services xmlns=\"") + kSrNs + "\">" + s.str() + "</Services>";
}

// A file that cannot be opened gives an empty string and no error.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ServiceRecordParse, GatewaysAuthAndBeacons) {
  auto jx = record("id1", "Corp", "https://corp.test/Orvane/Store/discovery",
                   {{"A", " \n https://a.test/ \n", R"(Edition="enterprise" Auth="RSA" Default="TRUE" RewriteMode="cvpn")"},
                    {"B", "https://b.test", R"(Edition="Standard" Auth="GatewayKnows" Default="true")"},
                    {"C", "https://c.test", R"(Auth="whatever")"}});
  for (bool smartCard : {false, true}) {
    SCOPED_TRACE(smartCard);
    std::optional<base::Error> error;
    auto s = ServiceRecordManager::parseServiceRecord(jx, std::string("corp.jx"), &error, smartCard);
    ASSERT_TRUE(s);
    EXPECT_FALSE(error);
    EXPECT_EQ(s->storeUUID, "id1");
    EXPECT_EQ(s->name, "Corp");
    EXPECT_FALSE(s->useDSService);
    EXPECT_TRUE(s->useDSServiceViaLegacyKQEE);
    ASSERT_EQ(s->gateways->size(), 3u);
    auto& a = *(*s->gateways)[0];
    EXPECT_EQ(a.location, "https://a.test");
    EXPECT_EQ(a.gatewayType, 3);
    EXPECT_EQ(a.gatewayAuthType, 3);
    EXPECT_EQ(a.rewriteMode, "cvpn");
    EXPECT_TRUE(a.defaultGateway);
    // The later default wins for the store.
    EXPECT_EQ(s->defaultGateway, "https://b.test");
    EXPECT_EQ(s->kqType, 0);
    // The store takes its auth kind from B, the default that won: GatewayKnows gives 2, or 10 with
    // a smart card. A's RSA would have given 3.
    EXPECT_EQ(s->gatewayAuth, smartCard ? 10 : 2);
    EXPECT_EQ(s->useSmartcardAuth, smartCard);
    EXPECT_FALSE((*s->gateways)[2]->defaultGateway);
    // An unknown Auth value falls back to 2, the number Domain has.
    EXPECT_EQ((*s->gateways)[2]->gatewayAuthType, 2);
    ASSERT_EQ(s->internalBeacons->size(), 1u);
    ASSERT_EQ(s->externalBeacons->size(), 2u);
    EXPECT_FALSE((*s->externalBeacons)[1]->dsConfirmed);  // a provisioning file's
  }
  // The same beacons count as confirmed when the record comes from a discovery document. The call
  // also shows that a caller may pass no error object.
  auto fromDiscovery = ServiceRecordManager::readServiceRecord(
      record("id2", "Disc", "https://d.test", {}, true), nullptr, false);
  ASSERT_TRUE(fromDiscovery);
  EXPECT_TRUE((*fromDiscovery->internalBeacons)[0]->dsConfirmed);
  EXPECT_TRUE((*fromDiscovery->externalBeacons)[1]->dsConfirmed);
}

// An accounts document's record handed out alone: an attribute in the
// record's namespace that loses its prefix there meets a plain one of the
// same name; the first, as read in the document, stays and the record parses.
TEST(ServiceRecordParse, AccountsRecordWithPrefixedAndPlainAttributes) {
  std::string doc = std::string("<?xml version=\"1.0\"?><accounts xmlns=\"") + kAccountsNamespace +
                    "\" xmlns:sr=\"" + kSrNs +
                    "\"><account><details><annotatedServices><annotatedService>"
                    "<sr:Service type=\"store\" sr:type=\"other\"><sr:SRID>id1</sr:SRID><sr:Name>Corp</sr:Name>"
                    "<sr:Address>https://corp.test/discovery</sr:Address><sr:Gateways>"
                    "<sr:Gateway Name=\"Plain\" sr:Name=\"Prefixed\"><sr:Location>https://a.test</sr:Location></sr:Gateway>"
                    "<sr:Gateway sr:Name=\"First\" Name=\"Second\" Auth=\"Domain\" sr:Auth=\"RSA\">"
                    "<sr:Location>https://b.test</sr:Location></sr:Gateway>"
                    "</sr:Gateways></sr:Service></annotatedService></annotatedServices></details></account></accounts>";
  auto read = readAccountsDocument(doc);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->accounts.size(), 1u);
  ASSERT_EQ(read->accounts[0].services.size(), 1u);
  ASSERT_EQ(read->accounts[0].services[0].records.size(), 1u);
  auto& record = read->accounts[0].services[0].records[0];
  // The plain type attribute says "store" and the prefixed one after it says "other"; the first
  // decides.
  EXPECT_TRUE(record.isStore);
  std::optional<base::Error> error;
  // The record is parsed from the text handed out alone, where both attributes of a pair have the
  // same name. A document that kept both would not be well-formed and would fail here.
  auto s = ServiceRecordManager::readServiceRecord(record.recordDocument, &error, false);
  ASSERT_TRUE(s) << record.recordDocument << (error ? error->description() : "");
  ASSERT_EQ(s->gateways->size(), 2u);
  EXPECT_EQ((*s->gateways)[0]->name, "Plain");
  EXPECT_EQ((*s->gateways)[1]->name, "First");
  // Domain is 2 and RSA would be 3, so the first of the two Auth attributes counted as well.
  EXPECT_EQ((*s->gateways)[1]->gatewayAuthType, 2);
}

TEST(ServiceRecordParse, AuthKinds) {
  // Each kind is tried without and with a smart card, and GatewayKnows is the one kind where that
  // matters, 2 against 10. Letter case is ignored, and an unknown or empty text gives 2.
  struct Case {
    const char* auth;
    int32_t plain, smartCard;
  } cases[] = {
      {"RSA", 3, 3}, {"domain", 2, 2}, {"DomainAndRSA", 5, 5}, {"SMS", 4, 4}, {"Cert", 6, 6},
      {"CertAndDomain", 7, 7}, {"CERTANDRSA", 8, 8}, {"GatewayKnows", 2, 10}, {"None", 1, 1},
      {"Kerberos", 2, 2}, {"", 2, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.auth);
    EXPECT_EQ(serviceRecordGatewayAuthType(c.auth, false), c.plain);
    EXPECT_EQ(serviceRecordGatewayAuthType(c.auth, true), c.smartCard);
  }
}

// --- the import ------------------------------------------------------------------------------

class ServiceRecordImport : public storetest::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // The probes run in real time: waits for them are bounded by it.
    platform::setClock(nullptr);
    PORTIVO_REQUIRE_PROGRAM("openssl");
    // The importer's alerts need a window with a root controller to come up in, and the driver
    // finds and answers them there.
    root = std::make_shared<platform::ui::NavigationController>(std::make_shared<platform::ui::ViewController>());
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    auto& l = storeLinks();
    // The overlay messages are kept because they show whether an import got as far as a probe: the
    // tests that need none expect this list to be empty.
    l.showOverlay = [this](const std::string& m) { overlays.push_back(m); };
    l.endOverlay = [] {};
    // Each finished import is recorded here. The store travels in the notification as a shared
    // pointer and must be the same object as the sender.
    token = platform::NotificationCenter::defaultCenter().addObserver(
        kServiceRecordImportCompleteNotification, [this](const platform::Notification& n) {
          auto it = n.userInfo.find("store");
          ASSERT_NE(it, n.userInfo.end());
          completed.push_back(std::any_cast<std::shared_ptr<Store>>(it->second));
          EXPECT_EQ(n.sender, completed.back().get());
        });
  }
  void TearDown() override {
    // The observer captures this fixture, so it is removed before anything is torn down. The extra
    // trust anchors are static state of AsyncHTTP and are emptied so that the next test does not
    // trust this CA.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    peer.stop();
    AsyncHTTP::setExtraTrustAnchors({});
    ManagerTest::TearDown();
  }
  const testsupport::TestPki& pki() {
    // The certificates are made at the first call, so tests without TLS do not pay for them; an
    // empty directory means not made yet. The CA becomes a trust anchor in the same step, which is
    // what makes serve(true) trusted.
    if (pki_.dir.empty()) {
      EXPECT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki_), "");
      AsyncHTTP::setExtraTrustAnchors({pki_.caCert.string()});
    }
    return pki_;
  }
  // s_server on a free port; answers "https://localhost:PORT".
  std::string serve(bool trusted) {
    uint16_t port = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    auto& p = pki();
    o.argv = {"openssl", "s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
              "-cert", (trusted ? p.serverCert : p.selfSignedCert).string(),
              "-key", (trusted ? p.serverKey : p.selfSignedKey).string()};
    o.readyTcpPort = port;
    EXPECT_EQ(peer.start(o), "");
    // Kept for the pin checks, since a pin belongs to a store, host and port.
    peerPort = port;
    return "https://localhost:" + std::to_string(port);
  }
  // Lets the probe end and the alerts come up.
  void settle(const std::function<bool()>& until) {
    // Waits up to thirty seconds and does not report a timeout; the assertions after it show
    // whether the import got anywhere. The driver then runs what is still queued for the screen.
    platform::MainLoop::main().runUntil(until, 30000);
    driver.runPending();
  }
  // Runs until the import ended: a notification, an editor or an alert.
  void runImport() {
    // An entry left from an earlier import, or an alert still open, ends this wait at once.
    settle([&] { return !completed.empty() || !editors.empty() || driver.visibleAlert(); });
  }
  std::string alertMessage() {
    auto* a = driver.visibleAlert();
    // A missing alert gives a text of its own, so a failed comparison prints something telling and
    // no null pointer is followed.
    std::string message = a ? a->message() : std::string("(no alert)");
    while (!message.empty() && message.back() == '\n') message.pop_back();  // room for fields
    return message;
  }
  std::string alertTitle() {
    auto* a = driver.visibleAlert();
    return a ? a->title() : std::string("(no alert)");
  }

  platform::ui::Window window{{1024, 768}};
  // Refers to the window, so it is declared after it: built later and destroyed earlier.
  platform::ui::TestDriver driver{window};
  std::shared_ptr<platform::ui::NavigationController> root;
  testsupport::TestPki pki_;
  testsupport::PeerProcess peer;
  uint16_t peerPort = 0;
  // The importer under test, not to be mixed up with manager(), the fixture's list of stores.
  ServiceRecordManager manager_;
  std::vector<std::string> overlays;
  std::vector<std::shared_ptr<Store>> completed;
  platform::NotificationCenter::Token token = 0;
};

TEST_F(ServiceRecordImport, BadRecordsChangeNothing) {
  add("Existing");
  manager_.jxFileName = "broken.jx";
  // All the broken records must end in this one message with the file name filled in, whichever
  // part of the record is wrong.
  std::string message = base::fillFormat(text("SRParseError"), {"broken.jx"});
  const std::string cases[] = {
      "not xml at all",
      "<Services xmlns=\"urn:x\"><Service><SRID>1</SRID></Service>",             // not well-formed
      std::string("<Services xmlns=\"") + kSrNs + "\"/>",                            // no service
      record("", "Name", "https://a.test", {}),                                      // no identifier
      record("id", "", "https://a.test", {}),                                        // no name
      record("id", "Name", "", {}),                                                  // no address
      "<!DOCTYPE x [<!ENTITY e \"boom\">]><Services xmlns=\"urn:x\"><Service/></Services>",
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c);
    manager_.importServiceRecord(c, false, false);
    driver.runPending();
    EXPECT_EQ(alertMessage(), message);
    // The alert is closed before the next record, or its text would be read again as the answer to
    // that one.
    driver.chooseAlertButton(0);
    driver.runPending();
  }
  // The list still holds just "Existing", no overlay was shown, and the importer keeps no
  // half-read store behind.
  EXPECT_EQ(manager().storeCount(), 1u);
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(overlays.empty());
  EXPECT_FALSE(manager_.srStore());
}

TEST_F(ServiceRecordImport, PlainStoreWithoutGatewaysNeedsNoProbe) {
  // With no gateway and a plain http address there is no certificate to look at, so running the
  // pending work is enough and no wait is needed. The two trailing flags end up on the store as
  // smart card and Touch ID use.
  manager_.importServiceRecord(record("plain1", "Plain", "http://plain.test/x", {}), true, true);
  driver.runPending();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]->name, "Plain");
  EXPECT_TRUE(completed[0]->useSmartcardAuth);
  EXPECT_TRUE(completed[0]->useTouchIDAuth);
  EXPECT_EQ(manager().storeForUUID("plain1"), completed[0]);
  EXPECT_TRUE(overlays.empty());
  EXPECT_FALSE(manager_.sslValidation());
  EXPECT_FALSE(manager_.srStore());
}

TEST_F(ServiceRecordImport, NameClashGetsSuffixes) {
  add("Corp");
  // The identifiers differ, so the names alone clash. For "n1" the name "Corp" is taken and
  // "Corp1" is free; for "n2" both are taken and "Corp2" is next.
  for (auto [id, name] : {std::pair{"n1", "Corp1"}, std::pair{"n2", "Corp2"}}) {
    manager_.importServiceRecord(record(id, "Corp", "http://corp.test", {}), false, false);
    driver.runPending();
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(completed.back()->name, name);
  }
  EXPECT_EQ(manager().storeCount(), 3u);
}

TEST_F(ServiceRecordImport, UuidClashAsksAndMerges) {
  auto listed = std::make_shared<Store>("same-id");
  listed->name = "Mine";
  listed->address = "http://corp.test";
  ASSERT_TRUE(manager().addStore(*listed));
  auto existing = manager().storeForUUID("same-id");
  // Gives the listed store a gateway "Old" and the standard beacons through a merge, so the import
  // below has something to match against.
  ServiceRecordManager::unmanagedMergeStore(
      *existing, *ServiceRecordManager::readServiceRecord(
                     record("x", "x", "x", {{"Old", "https://old.test", R"(Auth="Domain")"}}), nullptr, false));
  // "old" differs from the listed "Old" in letter case, location and auth kind, while "New" has no
  // match.
  auto incoming = record("same-id", "Theirs", "http://corp.test",
                         {{"old", "https://other.test", R"(Auth="RSA")"}, {"New", "https://new.test", R"(Auth="RSA")"}});
  // "No" leaves the list alone.
  manager_.importServiceRecord(incoming, false, false);
  driver.runPending();
  EXPECT_EQ(alertTitle(), text("SROverwriteStore"));
  EXPECT_EQ(alertMessage(), base::fillFormat(text("SRConfirmOverwriteStore"), {"Mine"}));
  ASSERT_TRUE(driver.chooseAlertButton(text("NoButtonText")));
  driver.runPending();
  EXPECT_TRUE(completed.empty());
  EXPECT_FALSE(manager_.srStore());
  EXPECT_EQ(existing->gateways->size(), 1u);

  // The first answer left nothing behind, so the same record can be imported again and asks again.
  manager_.importServiceRecord(incoming, false, false);
  driver.runPending();
  ASSERT_TRUE(driver.chooseAlertButton(text("YesButtonText")));
  driver.runPending();
  ASSERT_EQ(completed.size(), 1u);
  // The merge changes the listed store itself: the same object is announced, and it keeps its name
  // "Mine" over the incoming "Theirs".
  EXPECT_EQ(completed[0], existing);
  EXPECT_EQ(existing->name, "Mine");
  ASSERT_EQ(existing->gateways->size(), 2u);  // "old" matched "Old" by name
  // A matched gateway keeps the location it had, and the unmatched one is added after it.
  EXPECT_EQ((*existing->gateways)[0]->location, "https://old.test");
  EXPECT_EQ((*existing->gateways)[1]->name, "New");
  // Both records brought the same two external beacons, and the merge must not double them.
  EXPECT_EQ(existing->externalBeacons->size(), 2u);
  EXPECT_EQ(manager().storeCount(), 1u);
}

TEST(ServiceRecordMerge, ManagedAndUnmanaged) {
  // Builds a store from names and flags. The flag means serverTrusted on a gateway and dsConfirmed
  // on a beacon, the marks a managed merge uses to tell the server's entries from those added by
  // hand.
  auto make = [](std::vector<std::pair<std::string, bool>> gateways, std::vector<std::pair<std::string, bool>> beacons) {
    auto s = std::make_shared<Store>("m");
    s->gateways = std::make_shared<std::vector<std::shared_ptr<StoreGateway>>>();
    for (auto& [name, server] : gateways) {
      auto g = std::make_shared<StoreGateway>();
      g->name = name;
      g->serverTrusted = server;
      s->gateways->push_back(g);
    }
    s->internalBeacons = std::make_shared<std::vector<std::shared_ptr<StoreBeacon>>>();
    for (auto& [location, confirmed] : beacons) {
      auto b = std::make_shared<StoreBeacon>();
      b->location = location;
      b->dsConfirmed = confirmed;
      s->internalBeacons->push_back(b);
    }
    return s;
  };
  // Writes gateways and then beacons in list order, with a star for a set flag, so one text
  // comparison covers names, flags and order.
  auto names = [](const Store& s) {
    std::string out;
    for (auto& g : *s.gateways) out += g->name.value_or("") + (g->serverTrusted ? "*" : "") + " ";
    for (auto& b : *s.internalBeacons) out += b->location.value_or("") + (b->dsConfirmed ? "*" : "") + " ";
    return out;
  };
  struct Case {
    bool managed;
    std::string merged;
  } cases[] = {
      // The server's "Gone" and its confirmed beacon are dropped; the hand-added survive.
      {true, "Hand Kept* New* http://hand http://kept* http://new* "},
      {false, "Hand Gone* Kept* New http://hand http://gone* http://kept* http://new "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.managed);
    // Built anew for each case because the merge changes the first store in place.
    auto existing = make({{"Hand", false}, {"Gone", true}, {"Kept", true}},
                         {{"http://hand", false}, {"http://gone", true}, {"http://kept", true}});
    auto fresh = make({{"KEPT", false}, {"New", false}}, {{"http://KEPT", false}, {"http://new", false}});
    // "KEPT" matches "Kept" without regard to letter case, and the old spelling stays. With
    // managed set, flagged entries the fresh store lacks are dropped and new ones get the flag, so
    // "New" becomes "New*". Without it nothing is dropped and "New" stays unmarked.
    ServiceRecordManager::mergeStores(*existing, *fresh, c.managed);
    EXPECT_EQ(names(*existing), c.merged);
  }
}

TEST_F(ServiceRecordImport, TrustedGatewayIsAdded) {
  std::string gateway = serve(true);
  manager_.importServiceRecord(
      record("t1", "Trusted", "http://corp.test", {{"G", gateway + "/", R"(Auth="Domain" Default="true")"}}), false,
      false);
  runImport();
  ASSERT_EQ(completed.size(), 1u) << alertMessage();
  // A certificate that passes the normal check needs no exception, so none may be stored and no
  // editor may open. The single overlay shows that one probe was started.
  EXPECT_FALSE(completed[0]->ignoreCertErrors);
  EXPECT_EQ(overlays, std::vector<std::string>{"EditStoreLoadingStoreKey"});
  EXPECT_TRUE(editors.empty());
}

TEST_F(ServiceRecordImport, UntrustedGatewayAcceptedInTheEditorIsPinned) {
  std::string gateway = serve(false);
  auto jx = record("u1", "Untrusted", "http://corp.test", {{"G", gateway, R"(Auth="Domain" Default="true")"}});
  // Cancelled: nothing is added.
  manager_.importServiceRecord(jx, false, false);
  runImport();
  // The failed check does not add the store. It opens the editor in its certificate warning form,
  // with the alert on top of it.
  ASSERT_EQ(editors.size(), 1u);
  EXPECT_TRUE(editors[0].bazarraCertWarning);
  EXPECT_TRUE(editors[0].manualSetup);
  EXPECT_EQ(editors[0].title, text("StoreAddStore"));
  EXPECT_EQ(alertTitle(), text("ASyncHTTPInvalidSSLCert"));
  EXPECT_EQ(alertMessage(), text("SSLChainNotEvaluated"));
  driver.chooseAlertButton(0);
  // The warning's own cancel answers with its set-up.
  SRSSLCertificateSetup cancelled;
  platform::NotificationCenter::defaultCenter().post("EditStoreControllerBazarraCertWarning", &cancelled);
  driver.runPending();
  EXPECT_TRUE(completed.empty());
  EXPECT_FALSE(manager().storeForUUID("u1"));

  // Saved: the certificate seen is pinned for this store, nothing else.
  manager_.importServiceRecord(jx, false, false);
  // Drops the first import's editor, which would otherwise end the wait before this probe has
  // answered.
  editors.clear();
  runImport();
  ASSERT_EQ(editors.size(), 1u);
  driver.chooseAlertButton(0);
  // Calls the delegate as the editor does on saving, with the store the editor was given. That
  // answer, not the failed probe, is what adds the store.
  editors[0].delegate->EditStoreControllerStoreSaved(nullptr, editors[0].store);
  driver.runPending();
  ASSERT_EQ(completed.size(), 1u);
  auto& s = *completed[0];
  EXPECT_TRUE(s.ignoreCertErrors);
  EXPECT_TRUE((*s.gateways)[0]->userTrusted);
  // Two certificates for one address: the one the peer showed and another it never sent. The pin
  // must hold for the first and not for the second, so accepting one certificate does not open the
  // address to others.
  std::string seen = readFile(pki().selfSignedCert), other = readFile(pki().expiredCert);
  EXPECT_TRUE(AsyncHTTP::isPinnedCertificate(&s, "localhost", peerPort, seen));
  EXPECT_FALSE(AsyncHTTP::isPinnedCertificate(&s, "localhost", peerPort, other));
  // One dismissal for two editors: the first was answered by the posted notification, which does
  // not count here.
  EXPECT_EQ(dismissed, 1);  // the delegate answer dismisses the editor
}

TEST_F(ServiceRecordImport, TrustThroughAnotherStoreNeedsItsPin) {
  std::string gateway = serve(false);
  std::string seen = readFile(pki().selfSignedCert), other = readFile(pki().expiredCert);
  auto listed = add("Listed");
  auto g = std::make_shared<StoreGateway>();
  g->location = gateway;
  g->userTrusted = true;
  // The listed store already trusts this very location by the user's word. The test shows that
  // this flag alone is not enough without a matching pin.
  listed->gateways = std::make_shared<std::vector<std::shared_ptr<StoreGateway>>>(1, g);
  auto jx = [&](const std::string& id) {
    return record(id, "New" + id, "http://corp.test", {{"G", gateway, R"(Auth="Domain" Default="true")"}});
  };

  // Trusted there for another certificate: the user is asked.
  ASSERT_TRUE(AsyncHTTP::pinAcceptedCertificate(listed.get(), "localhost", peerPort, other));
  manager_.importServiceRecord(jx("a"), false, false);
  runImport();
  EXPECT_EQ(editors.size(), 1u);
  EXPECT_TRUE(completed.empty());
  // The alert and the editor are both closed before the second import, so neither can be taken for
  // its outcome.
  driver.chooseAlertButton(0);
  editors[0].delegate->EditStoreControllerEditStoreCancelled(nullptr, editors[0].store);

  // The very certificate pinned there: added, and pinned for the new store too.
  ASSERT_TRUE(AsyncHTTP::pinAcceptedCertificate(listed.get(), "localhost", peerPort, seen));
  manager_.importServiceRecord(jx("b"), false, false);
  editors.clear();
  runImport();
  EXPECT_TRUE(editors.empty());
  ASSERT_EQ(completed.size(), 1u);
  // The new store gets its own exception and its own pin; it does not lean on the listed store's.
  EXPECT_TRUE(completed[0]->ignoreCertErrors);
  EXPECT_TRUE((*completed[0]->gateways)[0]->userTrusted);
  EXPECT_TRUE(AsyncHTTP::isPinnedCertificate(completed[0].get(), "localhost", peerPort, seen));
}

TEST_F(ServiceRecordImport, GatewaysThatCannotBeProbed) {
  std::string https = serve(true);
  // Nothing listens on this port, so a connection to it fails without a certificate to judge.
  std::string closed = "https://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort());
  struct Case {
    const char* name;
    std::string address, gateway;
    bool added;
  } cases[] = {
      // A plain gateway is judged at the store's https address.
      {"plain gateway, https address", https + "/Orvane/x", "http://gw.test", true},
      {"plain gateway, plain address", "http://corp.test", "http://gw.test", false},
      // An unreachable gateway falls back to the address.
      {"unreachable gateway, plain address", "http://corp.test", closed, true},
      {"unreachable gateway, https address", https, closed, true},
      {"unreachable gateway and address", closed + "/x", closed, false},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result of the case before would end the next wait at once.
    completed.clear();
    // A new identifier and name for each case keep the clash handling out of the way.
    std::string id = "p" + std::to_string(n++);
    manager_.importServiceRecord(
        record(id, "Store" + id, c.address, {{"G", c.gateway, R"(Auth="Domain" Default="true")"}}), false, false);
    runImport();
    // The announcement and the list must agree: a store is either announced and listed, or
    // neither.
    EXPECT_EQ(!completed.empty(), c.added) << alertMessage();
    EXPECT_EQ(bool(manager().storeForUUID(id)), c.added);
    if (!c.added) {
      EXPECT_EQ(alertMessage(), text("SRConfigurationError"));
      // An alert left open would end the wait of the next case before its probe is done.
      driver.chooseAlertButton(0);
      driver.runPending();
    }
  }
  // A gateway that cannot be judged leads to an error message or to the address, never to the
  // certificate editor.
  EXPECT_TRUE(editors.empty());
}

TEST_F(ServiceRecordImport, RecordsServedByTheTestStore) {
  testsupport::TestStore server;
  testsupport::TestStoreOptions o;
  o.scenario = "accounts";
  ASSERT_EQ(server.start(o, tmp.path()), "");
  for (auto [path, confirmed] : {std::pair{"/records/jx", false}, std::pair{"/records/discovery", true}}) {
    SCOPED_TRACE(path);
    std::optional<base::Error> error;
    Store probe;
    // The record is fetched as a client would fetch it, and its text then goes to the same import
    // as a file's. The two paths serve the two document forms, which differ in whether the beacons
    // count as confirmed.
    auto http = AccountDiscoveryManager::getURLResponse(server.httpBase() + path, std::nullopt, 10, false, true,
                                                        &error, &probe);
    completed.clear();
    manager_.importServiceRecord(http->dataAsString(), false, false);
    // Nothing answers at the gateway: the store's plain address is used.
    runImport();
    ASSERT_EQ(completed.size(), 1u) << alertMessage();
    // The gateway stays the store's default although nothing answered there; the fallback decides
    // whether to add the store, not which gateway it keeps.
    EXPECT_EQ(completed[0]->defaultGateway, "https://127.0.0.1:1");
    EXPECT_EQ((*completed[0]->internalBeacons)[0]->dsConfirmed, confirmed);
    // Taken out again so that the second record meets an empty list and no question about a clash.
    ASSERT_TRUE(manager().removeStore(*completed[0]));
  }
}

TEST_F(ServiceRecordImport, DiscoveredStores) {
  // Trusted during discovery: added at once.
  auto s = ServiceRecordManager::readServiceRecord(
      record("d1", "Found", "http://corp.test", {{"G", "https://nowhere.test", R"(Default="true")"}}, true), nullptr,
      false);
  // Set by hand in the place of a discovery that met a trusted certificate. It lets the import
  // skip the probe of a gateway that does not exist, so running the pending work is enough and no
  // overlay is shown.
  s->hadTrustedCert = true;
  manager_.importAccountsDiscoveryStore(s);
  driver.runPending();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_TRUE(overlays.empty());
}

}  // namespace
