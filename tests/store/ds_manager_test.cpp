// The store-services request path: discovery URL, reply classes, the plain
// and the authorised request against the scripted test store, device-state
// commands and the XML helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ds_fixture.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/ds/ds_namespaces.h"

namespace {

using dstest::StoreServicesFixture;
using Text = DSManager::Text;

// Each host is turned into the discovery URL by three rules, which the rows combine: add a scheme
// if there is none, raise http to https on request, and append /discovery unless the path already
// ends in it. No host gives no URL, while an empty one still gives a URL.
TEST(DSManager, DiscoveryUrlTable) {
  DSManager ds;
  struct Case {
    Text host;
    bool https;
    Text url;
  } cases[] = {
      {"store.example", false, "http://store.example/discovery"},
      {"store.example", true, "https://store.example/discovery"},
      {"https://store.example", false, "https://store.example/discovery"},
      {"HTTPS://store.example", false, "https://store.example/discovery"},
      {"http://store.example", true, "https://store.example/discovery"},
      {"Http://store.example:8080/Portivo", false, "http://store.example:8080/Portivo/discovery"},
      {"store.example/", false, "http://store.example//discovery"},
      {"store.example/DisCovery", false, "http://store.example/DisCovery"},
      {"", false, "http:///discovery"},
      {std::nullopt, true, std::nullopt},
  };
  // The host is printed with a failure, since the loop alone would not tell which row it was.
  for (auto& c : cases) EXPECT_EQ(ds.createConfigUriFromHost(c.host, c.https), c.url) << c.host.value_or("(none)");
}

TEST(DSManager, CreationNamesTheClientAndTheQueue) {
  DSManager ds;
  EXPECT_EQ(ds.myClientName().size(), 20u);
  EXPECT_EQ(ds.myClientName().rfind("iOS_", 0), 0u);
  EXPECT_EQ(DSManager().myClientName(), ds.myClientName());  // one identity per installation
  EXPECT_EQ(ds.myClientHostName(), "127.0.0.1");
  // The client's own prefix table binds _def_ns to the resources namespace; the XML helper test
  // below depends on that.
  EXPECT_EQ(ds.namespaceDict().at("_def_ns"), dsns::kResources);
  EXPECT_EQ(ds.namespaceDict().at("sub"), dsns::kSubscriptions);
  EXPECT_EQ(ds.iconQueue().name(), "dsmanager_icon_download_queue");
  EXPECT_EQ(ds.iconQueue().maxConcurrentOperationCount(), 6);
  EXPECT_TRUE(ds.readAndParseConfigXMLForStore(*std::make_shared<Store>()));
}

TEST(DSManager, StatusClasses) {
  // Builds a reply that carries nothing but a status.
  auto with = [](long status) {
    platform::UrlResponse r;
    r.statusCode = status;
    return std::optional<platform::UrlResponse>(r);
  };
  // Without a reply the class is 4, the same as for a server error, even when a text is passed.
  EXPECT_EQ(DSManager::checkResponseStringForStatus(std::nullopt, "x"), 4);
  // Of these statuses just 200 and 202 count as accepted, class 5. A 204 falls into class 4 with
  // 500 and 900, while 401 and 404 have classes of their own, 2 and 3, so that callers can log on
  // or look at the reason.
  for (auto [status, cls] : {std::pair{200, 5}, {202, 5}, {204, 4}, {401, 2}, {404, 3}, {500, 4}, {900, 4}})
    EXPECT_EQ(DSManager::checkResponseStringForStatus(with(status), std::nullopt), cls) << status;
}

TEST(DSManager, ParseVersion) {
  struct Case {
    Text text;
    bool ok;
    int major, minor, build;
  } cases[] = {
      {"3.1.7", true, 3, 1, 7},   {"2", true, 2, -1, -1},        {"1.2.3.4", true, 1, 2, 3},
      {"1.x.3", false, 1, -1, -1}, {"1..2", false, 1, -1, -1},   {std::nullopt, false, -1, -1, -1},
      {"99999999999.1", true, 2147483647, 1, -1},               {"", false, -1, -1, -1},
  };
  for (auto& c : cases) {
    // Starting at -1 shows which parts the call left untouched; "2" sets major and leaves the
    // other two.
    int a = -1, b = -1, d = -1;
    EXPECT_EQ(DSManager::ParseVersion(c.text, &a, &b, &d), c.ok) << c.text.value_or("(none)");
    EXPECT_EQ(std::tie(a, b, d), std::tie(c.major, c.minor, c.build)) << c.text.value_or("(none)");
  }
}

// Uses one document with two namespaces to show what _def_ns means: without a table it stands for
// the default namespace of the node given, with a table for whatever the table binds it to.
TEST(DSManager, XmlHelpersBindTheDefaultNamespaceOfTheStartingNode) {
  std::string xml = std::string("<discovery xmlns='urn:disc'><service><url>u1</url><url>u2</url></service>") +
                    "<r:resources xmlns:r='" + dsns::kResources + "'><r:resource><r:id> one </r:id></r:resource>" +
                    "</r:resources></discovery>";
  auto doc = dsxml::Document::parse(std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
  ASSERT_TRUE(doc);
  xmlNode* root = doc->root();
  // No table is passed, so _def_ns is urn:disc, the root's default, and the first of the two
  // matching elements is returned.
  EXPECT_EQ(DSManager::getStringValue(root, "_def_ns:service/_def_ns:url", nullptr), "u1");
  EXPECT_EQ(DSManager::getStringValueArray(root, "//_def_ns:url", nullptr), (std::vector<std::string>{"u1", "u2"}));
  // No match gives no value at all, not an empty list.
  EXPECT_EQ(DSManager::getStringValueArray(root, "_def_ns:nothing", nullptr), std::nullopt);
  DSManager ds;
  // With the client's table _def_ns is the resources namespace, so the r: elements match although
  // their prefix differs. The spaces around the text are kept.
  EXPECT_EQ(DSManager::getStringValue(root, "//_def_ns:resource/_def_ns:id", &ds.namespaceDict()), " one ");
  // The service element is in urn:disc, which the table does not bind to _def_ns, so the same kind
  // of path that matched above finds nothing.
  EXPECT_EQ(DSManager::getStringValue(root, "_def_ns:service", &ds.namespaceDict()), std::nullopt);
  // A path that cannot be parsed reads like one without a match.
  EXPECT_EQ(DSManager::getStringValue(root, "][ not a path", nullptr), std::nullopt);
  xmlNode* service = DSManager::elementWithName("service", root);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(DSManager::elementContentWithName("url", service), "u1");
  EXPECT_EQ(DSManager::elementContentWithName("none", service), std::nullopt);
}

// A document type is refused as such: the first and last inputs are otherwise well formed. In the
// first, the entity b would expand to four times eight characters. Empty input takes the same path
// as broken XML.
TEST(DSManager, DocumentsWithADocumentTypeOrNoXmlAreRefused) {
  for (std::string bad : {std::string("<!DOCTYPE r [<!ENTITY a 'aaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]><r>&b;</r>"),
                          std::string("<r><unclosed></r>"), std::string("not xml"), std::string(),
                          std::string("<!DOCTYPE r SYSTEM 'file:///etc/passwd'><r/>")}) {
    // Each refusal has to give a reason, so the string is new for every input.
    std::string why;
    EXPECT_FALSE(dsxml::Document::parse(std::span(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()), &why))
        << bad;
    EXPECT_FALSE(why.empty());
  }
}

class StoreServices : public StoreServicesFixture {
 protected:
  // Collects the outputs of one request, so that a test can check which were set and which left
  // empty.
  struct Answer {
    bool ok = false;
    std::optional<base::Error> error;
    std::optional<platform::UrlResponse> response;
    std::optional<DSManager::Bytes> body;
  };
  // Sends one request without the logon step. Null types accept a reply of any media type.
  Answer plain(const std::string& url, const DSManager::Types* types = nullptr, DSManager::Headers* headers = nullptr) {
    Answer a;
    a.ok = ds->issueHTTPRequest(url, url, std::nullopt, std::nullopt, std::nullopt, headers, 20, &a.error, &a.response,
                                &a.body, types);
    return a;
  }
  // Sends through the path that may log on and repeat the request. serviceURL chooses the
  // service-URL logon in place of the resource logon, and ipc rules a logon out.
  Answer authorised(const std::string& url, bool serviceURL = false, bool ipc = false,
                    const DSManager::Types* types = &kTypes) {
    Answer a;
    DSManager::Headers headers;
    a.ok = ds->issueRequestToServer(url, url, std::nullopt, std::nullopt, std::nullopt, &headers, 20, &a.error,
                                    &a.response, &a.body, types, serviceURL, ipc);
    return a;
  }
  static inline const DSManager::Types kTypes{DSManager::kResourcesType};
};

// Shows that the result and the body are separate: a reply of the wrong media type is refused when
// types are given, yet its body is still handed over. Without types the same reply is accepted.
TEST_F(StoreServices, AcceptedRepliesAndMediaTypes) {
  struct Case {
    std::string path;
    bool withTypes;
    bool ok;
    bool body;
  } cases[] = {
      {"/status/200", true, true, true},  {"/status/202", true, true, true}, {"/status/204", true, false, false},
      {"/status/500", true, false, false}, {"/wrongtype", true, false, true}, {"/wrongtype", false, true, true},
      {"/missing/x", false, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = plain(http(c.path), c.withTypes ? &kTypes : nullptr);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.body.has_value(), c.body);
    ASSERT_TRUE(a.response);
  }
}

TEST_F(StoreServices, PlainRequestHeaders) {
  store->authToken = base::SecretString("OrvaneAuth stored");
  plain(http("/status/200?case=stored"));
  // The lower-case name shows that header names are compared without case: the caller's
  // authorization must keep the stored token from being added. The device id goes the other way,
  // and the caller's value is replaced.
  DSManager::Headers own{{"authorization", "OrvaneAuth mine"}, {"X-Orvane-Device-ID", "other"}};
  plain(http("/status/200?case=own"), nullptr, &own);
  auto stored = logged("/status/200?case=stored");
  auto mine = logged("/status/200?case=own");
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(header(stored[0], "Authorization"), "OrvaneAuth stored");
  EXPECT_EQ(header(mine[0], "Authorization"), "OrvaneAuth mine");  // the caller's stays
  EXPECT_EQ(header(stored[0], "X-Orvane-Device-ID"), "device-7");
  EXPECT_EQ(header(mine[0], "X-Orvane-Device-ID"), "device-7");  // always the store's
}

// A reply of the wrong media type is treated like an expired logon: the store is marked logged
// off, its tunnel closed, one logon made and the request sent again. The second refusal is final,
// hence two requests.
TEST_F(StoreServices, RefusedMediaTypeLogsOnOnceAndRetriesOnce) {
  // Both flags start set, so the checks at the end prove that the request cleared them.
  store->setLoggedIn(true);
  store->kqTunnelOpen = true;
  auto a = authorised(http("/wrongtype"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(store->resourceLogons, 1);
  EXPECT_EQ(logged("/wrongtype").size(), 2u);
  EXPECT_FALSE(store->isLoggedIn());
  EXPECT_FALSE(store->kqTunnelOpen);
}

TEST_F(StoreServices, UnauthorisedUntilTheLogonsHeaderThenAccepted) {
  auto a = authorised(http("/auth/resources/resources"));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(store->resourceLogons, 1);
  auto requests = logged("/auth/resources/resources");
  ASSERT_EQ(requests.size(), 2u);
  // The first request goes out without a token, which is what brings the 401 and the logon.
  EXPECT_EQ(header(requests[0], "Authorization"), std::nullopt);
  EXPECT_EQ(header(requests[1], "Authorization"), "OrvaneAuth good-token");
  // A service URL logs on through the service-URL logon.
  store->authToken.reset();
  // The token was reset above, since otherwise the first request would pass and no logon would be
  // needed.
  EXPECT_TRUE(authorised(http("/auth/resources/none"), true).ok);
  EXPECT_EQ(store->serviceLogons, 1);
  EXPECT_EQ(store->resourceLogons, 1);
}

TEST_F(StoreServices, FailedLogonOrIpcRequestEndsLoggedOff) {
  store->logonSucceeds = false;
  store->setLoggedIn(true);
  auto a = authorised(http("/auth/resources/resources"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(store->resourceLogons, 1);
  EXPECT_FALSE(store->isLoggedIn());
  // A failed logon ends the exchange, so the request is not repeated.
  EXPECT_EQ(logged("/auth/resources").size(), 1u);

  store->logonSucceeds = true;
  store->setLoggedIn(true);
  // The last argument marks an IPC request. The logon would succeed now, so the unchanged count
  // below shows that it was not tried.
  auto ipc = authorised(http("/auth/resources/resources"), false, true);
  EXPECT_FALSE(ipc.ok);
  EXPECT_FALSE(ipc.error);  // cleared before the logon step
  EXPECT_EQ(store->resourceLogons, 1);  // never for an IPC request
  EXPECT_FALSE(store->isLoggedIn());
}

class StoreServicesHttps : public StoreServices {
 protected:
  bool servesHttps() const override { return true; }
};

TEST_F(StoreServicesHttps, CancelAndRefusedCertificateNeverLogOn) {
  // A server whose certificate no trusted issuer signed.
  testsupport::TestStore untrusted;
  testsupport::TestStoreOptions o;
  o.scenario = "store-services";
  o.https = true;
  o.http = false;
  o.cert = pki.selfSignedCert;
  o.key = pki.selfSignedKey;
  // The second server gets a directory of its own, apart from the fixture's store.
  std::filesystem::create_directories(tmp.path() / "untrusted");
  ASSERT_EQ(untrusted.start(o, tmp.path() / "untrusted"), "");
  store->hadTrustedCert = true;  // a known store: refused without asking
  std::string base = untrusted.httpsBase();
  // The last colon of the base URL is the one before the port, so this keeps the port and puts
  // localhost in front of it.
  auto refused = authorised("https://localhost" + base.substr(base.rfind(':')) + "/status/200");
  EXPECT_FALSE(refused.ok);
  // The exchange refuses it with the alert's cancel of running work.
  bool stopped = (refused.error && refused.error->code == -1012) ||
                 (refused.response && refused.response->statusCode == 900);
  // The refusal may show as error -1012 or as status 900, depending on which ends the request
  // first; both count as stopped.
  EXPECT_TRUE(stopped);
  EXPECT_EQ(store->resourceLogons, 0);

  // The user's cancel: status 900.
  std::thread canceller([] {
    // Gives the slow request time to start, since the cancel is meant for one that is already
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTP);
  });
  auto cancelled = authorised(http("/icons/slow/x"), false, false, nullptr);
  // Joined before the checks, because a failed assertion returns from the test and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  EXPECT_FALSE(cancelled.ok);
  ASSERT_TRUE(cancelled.response);
  EXPECT_EQ(cancelled.response->statusCode, 900);
  EXPECT_EQ(store->resourceLogons, 0);
  EXPECT_EQ(store->serviceLogons, 0);
}

// Over https a wipe or lock reply logs the store off and withholds the body, and a lock also sets
// isStoreLocked. The same replies over plain http are ordinary ones with their body. The command
// is matched without case, as LOCK shows.
TEST_F(StoreServicesHttps, DeviceStateCommandsOnlyFromAuthenticatedHttps) {
  struct Case {
    std::string name, url;
    bool wiped, locked, body;
  } cases[] = {
      {"https wipe", https("/state/wipe"), true, false, false},
      {"https Lock", https("/state/LOCK"), true, true, false},
      {"http wipe", http("/state/wipe"), false, false, true},
      {"http Lock", http("/state/Lock"), false, false, true},
      {"https other", https("/state/Fine"), false, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Token, logon and lock are set again for each row, since a wipe or lock in an earlier row
    // changes them.
    store->authToken = base::SecretString("OrvaneAuth t");
    store->setLoggedIn(true);
    store->isStoreLocked = false;
    int logoutsBefore = gatewayLogouts;
    auto a = plain(c.url, &kTypes);
    // True even for a command, so the missing body is how a caller sees that there is nothing to
    // process.
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.body.has_value(), c.body);
    EXPECT_EQ(!store->isLoggedIn(), c.wiped);
    EXPECT_EQ(gatewayLogouts > logoutsBefore, c.wiped);
    EXPECT_EQ(store->isStoreLocked, c.locked);
  }
}

TEST_F(StoreServices, GatewayClaimsInconsistentSetsTheStoresFlag) {
  EXPECT_FALSE(authorised(http("/gateway-claims")).ok);
  EXPECT_EQ(store->resourceLogons, 1);
  EXPECT_TRUE(store->didReceiveErrorGatewayClaimsInconsistent);
  // Another reason leaves it alone.
  store->didReceiveErrorGatewayClaimsInconsistent = false;
  store->logonSucceeds = true;
  // The logon succeeds but gives a token the server does not take, so the repeated request fails
  // for a reason other than the claims.
  store->token = "OrvaneAuth wrong";
  store->authToken.reset();
  EXPECT_FALSE(authorised(http("/auth/resources/resources")).ok);
  EXPECT_FALSE(store->didReceiveErrorGatewayClaimsInconsistent);
}

// Two reasons are handled here with an alert and are matched without case. For any other reason,
// no reason at all or no reply, the call returns false and leaves the failure to its caller.
TEST_F(StoreServices, NotFoundReasonsTable) {
  struct Case {
    std::string reason;
    bool alerted;
  } cases[] = {{"ResourceDisabled", true}, {"resourcenotfound", true}, {"Maintenance", false}};
  for (auto& c : cases) {
    auto a = plain(http("/missing/" + c.reason));
    ASSERT_TRUE(a.response);
    EXPECT_EQ(a.response->statusCode, 404);
    EXPECT_EQ(ds->handle404ErrorCase(a.response), c.alerted) << c.reason;
  }
  EXPECT_FALSE(ds->handle404ErrorCase(plain(http("/status/404")).response));
  EXPECT_FALSE(ds->handle404ErrorCase(std::nullopt));
}

TEST_F(StoreServices, GenericErrorPreparesTheSharedAlert) {
  EXPECT_FALSE(ds->checkForGenericError(true));
  auto a = plain(http("/status/500"));
  // checkForGenericError reads the reply and error kept on the client, so both are stored before
  // the call.
  ds->setUrlResponse(a.response);
  ds->setError(a.error);
  EXPECT_TRUE(ds->checkForGenericError(false));
  EXPECT_FALSE(AlertMessageWrapper::sharedInstance().alertMessage().empty());
  ds->setUrlResponse(plain(http("/status/200")).response);
  // A stored reply with status 200 does not turn this into success: with false passed, the shared
  // alert is still prepared, now with the connection-error title.
  EXPECT_TRUE(ds->checkForGenericError(false));
  EXPECT_EQ(AlertMessageWrapper::sharedInstance().alertPrompt(),
            platform::localizedString("StoreServerConnectionErrorTitleKey"));
}

}  // namespace
