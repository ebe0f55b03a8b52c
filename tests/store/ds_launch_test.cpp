// The store-services client's launch file, sessions, subscriptions and
// policies against the scripted test store; byte-exact checks read the raw
// bodies from its request log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "base/base64.h"
#include "ds_fixture.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/reachability.h"
#include "platform/thread.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "runtime/log/orv_log.h"
#include "store/apps/morvath_app_resource.h"
#include "store/catalogue/jx_application.h"
#include "store/mobile_app_resource.h"
#include "store/morvath_manager.h"
#include "store/orv1.h"
#include "support/hosted_session.h"
#include "support/peer.h"

namespace {

std::string text(const char* key) { return platform::localizedString(key); }

// A key window so that alerts show, and the driver that reads and answers them.
class WithAlerts : public dstest::StoreServicesFixture {
 protected:
  // The base fixture is set up first and the window after it, so the first alert already has a
  // visible key window.
  void SetUp() override {
    StoreServicesFixture::SetUp();
    window.setRootViewController(std::make_shared<platform::ui::ViewController>());
    window.makeKeyAndVisible();
  }
  // Alerts go before the base fixture does, so work queued by a dismissal still runs while that
  // fixture is set up.
  void TearDown() override {
    dismissAll();
    StoreServicesFixture::TearDown();
  }
  // The visible alert's title and message (none: ""), after pending work ran.
  std::pair<std::string, std::string> alert() {
    driver.runPending();
    auto* a = driver.visibleAlert();
    // An alert with an empty title gives the same first value as no alert; a check that must tell
    // them apart has to look at the message too.
    return a ? std::make_pair(a->title(), a->message()) : std::make_pair(std::string(), std::string());
  }
  // Answers alerts with their first button until none is visible. Pending work runs before the
  // first look and after each choice, so an alert queued behind another is also found. An alert
  // that comes back after each answer would keep this loop running.
  void dismissAll() {
    driver.runPending();
    while (driver.visibleAlert()) {
      driver.chooseAlertButton(0);
      driver.runPending();
    }
  }
  // Sets just the name and the launch URL. The name matters to the agent-store test, which looks
  // for "Desktop" in the request body and in the file it gets back.
  std::shared_ptr<MorvathAppResource> app(const std::string& launchPath) {
    auto r = std::make_shared<MorvathAppResource>();
    r->inName = "Desktop";
    r->launchRXPURL = http(launchPath);
    return r;
  }
  // Gives a connection that fails, as opposed to an error reply from the test store. Callers
  // append a path that would succeed on the real port.
  std::string closedPort() const { return "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()); }

  platform::ui::Window window{{1024, 768}};
  // Built from the window, so it has to stay declared after it.
  platform::ui::TestDriver driver{window};
};

class LaunchFile : public WithAlerts {};

TEST_F(LaunchFile, RequestIsByteExactAndTheReplyGivesTheFile) {
  auto file = ds->getRXPFile(app("/launch/rxp"), nullptr, nullptr);
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("Address=127.0.0.1:1494\r\n"), std::string::npos);
  // Four characters are the prefix "iOS_", which leaves 16 for the rest of the name.
  ASSERT_EQ(ds->myClientName().size(), 20u);
  EXPECT_EQ(ds->myClientName().rfind("iOS_", 0), 0u);
  auto sent = logged("/launch/rxp");
  // Asserted rather than expected, because the checks below index the first entry.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(header(sent[0], "Content-Type"), "application/vnd.orvane.launchparams+xml");
  // The whole body is compared as bytes, white space included: two spaces follow the root's start
  // tag without a line break, while the two children each end in one. An XML comparison would not
  // notice a change there.
  EXPECT_EQ(sent[0]["body"].get<std::string>(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<launchparams xmlns=\"http://schemas.orvane.example/storeservices/1.0/launchparams\">  <clientName>" +
                ds->myClientName() + "</clientName>\n  <clientAddress>127.0.0.1</clientAddress>\n</launchparams>");
  EXPECT_EQ(alert().first, "");
}

TEST_F(LaunchFile, EmbeddedErrorGivesTheTextTheAlertAndTheError) {
  // An identifier the tables do not know, with format characters in it.
  struct Case {
    std::string path;
    // Whether the reply carries a launch file beside the error. With a file, the caller gets the
    // file and the error together; without one, just the error.
    bool file;
  } cases[] = {{"/launch/both?error=Refused%25s%25%40%25n", true}, {"/launch/error?error=Refused%25s%25%40%25n", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<base::Error> error;
    std::optional<platform::UrlResponse> response;
    auto file = ds->getRXPFile(app(c.path), &error, &response);
    EXPECT_EQ(bool(file), c.file);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "GetRxpFileDomain");
    EXPECT_EQ(error->code, -1);
    // In the query %25 is a percent sign and %40 is @, so Refused%25s%25%40%25n reaches the client
    // as Refused%s%@%n. It has to come out unchanged: used as a format string, it would ask for
    // arguments that nobody passed.
    EXPECT_EQ(error->description(), "Refused%s%@%n");
    ASSERT_TRUE(ds->error());
    // The error is kept on the client as well as written to the caller's output.
    EXPECT_EQ(ds->error()->domain, "GetRxpFileDomain");
    ASSERT_TRUE(response);
    // The HTTP exchange itself succeeded, so the error comes from the reply's body and not from
    // its status.
    EXPECT_EQ(response->statusCode, 200);
    // The alert's message is the same text with a line break added; the error's description has
    // none.
    EXPECT_EQ(alert().second, "Refused%s%@%n\n");
    // Without this, the second case could read the first case's alert and pass on it.
    dismissAll();
  }
}

// The steps share one store and run in order, so each sets or clears the flags, token and counters
// that an earlier step may have changed.
TEST_F(LaunchFile, FailuresTakeTheirPaths) {
  // Accepted without a result: nothing, no alert. No body: the generic alert.
  EXPECT_FALSE(ds->getRXPFile(app("/launch/noresult"), nullptr, nullptr));
  EXPECT_EQ(alert().first, "");
  EXPECT_FALSE(ds->getRXPFile(app("/launch/empty"), nullptr, nullptr));
  // The dismissal that follows keeps this alert from being read by the next steps, which expect
  // none.
  EXPECT_NE(alert().first, "");
  dismissAll();
  // Unreadable launch data: an error, nothing else.
  std::optional<base::Error> error;
  EXPECT_FALSE(ds->getRXPFile(app("/launch/notxml"), &error, nullptr));
  EXPECT_TRUE(error);
  EXPECT_EQ(alert().first, "");

  // The gateway's inconsistent claims in the first logon attempt stay silent.
  store->isFirstLoginAttempt = true;
  EXPECT_FALSE(ds->getRXPFile(app("/gateway-claims"), nullptr, nullptr));
  // The flag is how this failure reaches the store when no alert is shown. Store::loadRXPFile is
  // tested further down to answer the same reply with a logout, a verification and a second fetch.
  EXPECT_TRUE(store->didReceiveErrorGatewayClaimsInconsistent);
  EXPECT_EQ(alert().first, "");

  // A network failure: the network alert.
  store->isFirstLoginAttempt = false;
  // Set by the step before; cleared so that the network failure starts from a plain state.
  store->didReceiveErrorGatewayClaimsInconsistent = false;
  auto gone = std::make_shared<MorvathAppResource>();
  // The path is one that gives a file on the test store's own port, so the port is the sole reason
  // for the failure.
  gone->launchRXPURL = closedPort() + "/launch/rxp";
  EXPECT_FALSE(ds->getRXPFile(gone, nullptr, nullptr));
  EXPECT_EQ(alert(), std::make_pair(text("ErrorKey"), text("ConnectionErrorText")));
  dismissAll();

  // A logon cancelled (or a certificate refused) behind the 401: -1012,
  // nothing shown; any other refused logon gets the generic alert.
  store->authToken.reset();  // the earlier logons' token would pass the 401
  store->logonSucceeds = false;
  store->logonErrorCode = -1012;
  // The gateway step above may have logged on already; from zero, the count below covers this
  // fetch alone.
  store->resourceLogons = 0;
  std::optional<base::Error> cancelled;
  EXPECT_FALSE(ds->getRXPFile(app("/auth/launch/rxp"), &cancelled, nullptr));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->code, -1012);
  // One logon was tried and refused, and the refusal ended the fetch instead of starting another
  // logon.
  EXPECT_EQ(store->resourceLogons, 1);
  EXPECT_EQ(alert().first, "");
  store->logonErrorCode = 7;
  EXPECT_FALSE(ds->getRXPFile(app("/auth/launch/rxp"), nullptr, nullptr));
  EXPECT_NE(alert().first, "");
}

// Fetches the same file at log level 4 and at 6: the first must leave no copy on disk, the second
// must write one.
TEST_F(LaunchFile, DebugCopyIsOwnerOnlyAndMasked) {
  // The check after the first fetch holds only if no copy is there when the test starts.
  auto copy = platform::HostPaths::privateFiles() / "RxpFile.txt";
  OrvLogSetLogLevel(4);
  ASSERT_TRUE(ds->getRXPFile(app("/launch/rxp"), nullptr, nullptr));
  EXPECT_FALSE(std::filesystem::exists(copy));
  OrvLogSetLogLevel(6);
  ASSERT_TRUE(ds->getRXPFile(app("/launch/rxp"), nullptr, nullptr));
  // Lowered before the file is examined, so a failed check below does not leave later tests at
  // level 6.
  OrvLogSetLogLevel(4);
  struct stat st {};
  // Must succeed before the mode is read, since the structure starts out zeroed and would show no
  // permissions at all.
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  // The mask drops the file-type bits; 0600 is read and write for the owner and nothing for group
  // or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(copy);
  std::stringstream all;
  all << in.rdbuf();
  std::string written = all.str();
  EXPECT_NE(written.find("Address=127.0.0.1:1494"), std::string::npos);
  EXPECT_NE(written.find("LogonTicket=..."), std::string::npos);
  // The line above shows that the ticket's entry stays with its value replaced. These two searches
  // cover the whole text, so a value that slipped through in another place would be found as well.
  EXPECT_EQ(written.find("ticket-"), std::string::npos);
  EXPECT_EQ(written.find("secret"), std::string::npos);
}

class StoreSessions : public WithAlerts {};

TEST_F(StoreSessions, RequestIsByteExactAndEachSessionsGivesItsFirstSession) {
  struct Case {
    std::string kind;
    // The session ids the client must return, in order. The "three" reply gives just s1, since one
    // session is taken from each sessions element. The "missing-id" reply gives s1 and s3 next to
    // each other, with no empty entry between them.
    std::vector<std::string> ids;
  } cases[] = {{"three", {"s1"}}, {"two", {"s1", "s2"}}, {"missing-id", {"s1", "s3"}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    store->sessionsURL = http("/sessions/" + c.kind);
    auto sessions = ds->getSessions();
    ASSERT_TRUE(sessions);
    // The loop below indexes the result by the expected ids, so the sizes have to agree first.
    ASSERT_EQ(sessions->size(), c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ((*sessions)[i]->SessionId, c.ids[i]);
      EXPECT_EQ((*sessions)[i]->clientType, "rxp30");
      EXPECT_EQ((*sessions)[i]->serverType, "win32");
      // Just the presence of a URL is checked, not its value.
      EXPECT_TRUE((*sessions)[i]->launchRXPURL);
    }
  }
  auto sent = logged("/sessions/three");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(header(sent[0], "Content-Type"), "application/vnd.orvane.sessionparams+xml");
  EXPECT_EQ(sent[0]["body"].get<std::string>(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<sessionParams xmlns=\"http://schemas.orvane.example/storeservices/1.0/sessionparams\">  <clientName>" +
                ds->myClientName() + "</clientName>\n  <includeActiveSessions>true</includeActiveSessions>\n"
                                     "</sessionParams>");
  store->sessionsURL = http("/sessions/none");
  // A reply without sessions and a failed request give the same empty result, so a caller cannot
  // tell them apart from it.
  EXPECT_FALSE(ds->getSessions());
  store->sessionsURL = http("/status/500");
  EXPECT_FALSE(ds->getSessions());
  EXPECT_EQ(alert().first, "");  // a failed sessions request never alerts
}

class Subscription : public WithAlerts {};

// Walks the reply's state, its status code and its kind through both calls. A conflict without
// code 202 counts as the wanted state already reached: subscribe goes from 3 to 2, unSubscribe
// from 2 to 3. With 202 the same conflict changes nothing. State names are matched with their
// case, so "Subscribed" leaves 3 as it was.
TEST_F(Subscription, StateTableRowByRow) {
  struct Row {
    // True calls subscribe, false calls unSubscribe.
    bool subscribe;
    std::string path;
    // In these rows 2 goes with subscribed, 1 with pending and 3 with not subscribed. Equal
    // numbers mean that the reply was accepted but did not move the state.
    int32_t before, after;
  } rows[] = {
      {true, "/subscriptions/subscribed?code=202", 3, 2},
      {true, "/subscriptions/pending?code=202", 3, 1},
      {true, "/subscriptions/bogus?code=202", 3, 3},
      {true, "/subscriptions/ConflictingSubscriptionState?code=202&kind=conflict", 3, 3},
      {true, "/subscriptions/subscribed", 3, 2},
      {true, "/subscriptions/pending", 3, 1},
      {true, "/subscriptions/ConflictingSubscriptionState?kind=conflict", 3, 2},
      {true, "/subscriptions/Subscribed", 3, 3},
      {true, "/subscriptions/bogus?kind=conflict", 3, 3},
      {false, "/subscriptions/notSubscribed?code=202", 2, 3},
      {false, "/subscriptions/notSubscribed", 2, 3},
      {false, "/subscriptions/ConflictingSubscriptionState?kind=conflict", 2, 3},
      {false, "/subscriptions/ConflictingSubscriptionState?code=202&kind=conflict", 2, 2},
      {false, "/subscriptions/subscribed", 2, 2},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.path);
    MorvathAppResource app;
    app.subscriptionURL = http(r.path);
    app.subscriptionState = r.before;
    // True even for the rows that leave the state alone, so the result tells that the request was
    // accepted, not that the subscription changed. For that a caller has to read
    // subscriptionState.
    EXPECT_TRUE(r.subscribe ? ds->subscribe(app) : ds->unSubscribe(app));
    EXPECT_EQ(app.subscriptionState, r.after);
  }
  // The query is part of the filter because other rows post to the same path without it; with it,
  // just the first row's request is left.
  auto sent = logged("/subscriptions/subscribed?code=202");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(header(sent[0], "Content-Type"), "application/vnd.orvane.subscriptionupdate+xml");
  // Unlike the launch and session bodies, this one has standalone="no" in its declaration, a
  // single empty element and no line breaks. Attribute order counts too, as the text is compared
  // whole.
  EXPECT_EQ(sent[0]["body"].get<std::string>(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><subscriptionupdate "
            "xmlns=\"http://schemas.orvane.example/storeservices/2.0/subscriptions\" updateType=\"subscribe\" "
            "updateDataMode=\"merge\"/>");
  EXPECT_EQ(alert().first, "");
}

TEST_F(Subscription, RefusedUpdates) {
  // A missing resource counts as unsubscribed; a subscribe to it fails.
  MorvathAppResource app;
  // Both calls get the same reply from this URL; what differs is how each one reads it.
  app.subscriptionURL = http("/missing/ResourceNotFound");
  app.subscriptionState = 2;
  EXPECT_TRUE(ds->unSubscribe(app));
  // The state moves from 2 to 3 although the server refused the update, and the user is still told
  // that the app was not found.
  EXPECT_EQ(app.subscriptionState, 3);
  EXPECT_EQ(alert().first, text("AppNotFoundTitleKey"));
  // Cleared before the next call, so that two alerts do not pile up.
  dismissAll();
  EXPECT_FALSE(ds->subscribe(app));
  EXPECT_EQ(app.subscriptionState, 3);
  dismissAll();
  // A network failure: the network alert, state unchanged.
  app.subscriptionURL = closedPort() + "/subscriptions/subscribed";
  EXPECT_FALSE(ds->subscribe(app));
  // Still the 3 from the unsubscribe above; a connection failure must not count as an answer about
  // the subscription.
  EXPECT_EQ(app.subscriptionState, 3);
  EXPECT_EQ(alert().first, text("ErrorKey"));
}

TEST_F(Subscription, IsAppSubscribed) {
  // A null app is allowed and counts as not subscribed.
  EXPECT_FALSE(ds->isAppSubscribed(nullptr));
  MorvathAppResource app;
  app.linkURL = http("/resource/approved");
  // State 1 makes the client ask the server at linkURL. An approved reply turns it into 2, which
  // the caller sees in the object it passed.
  app.subscriptionState = 1;
  EXPECT_TRUE(ds->isAppSubscribed(&app));
  EXPECT_EQ(app.subscriptionState, 2);
  EXPECT_EQ(alert().first, "");

  app.linkURL = http("/resource/pending");
  app.subscriptionState = 1;
  EXPECT_FALSE(ds->isAppSubscribed(&app));
  EXPECT_EQ(alert().first, text("AppPendingTitleKey"));
  dismissAll();

  app.linkURL = http("/resource/denied");
  // State 4 is answered from the resource alone: the denied alert shows and, as the log check
  // below proves, no request goes out.
  app.subscriptionState = 4;
  EXPECT_FALSE(ds->isAppSubscribed(&app));
  EXPECT_EQ(alert().first, text("AppDeniedTitleKey"));
  EXPECT_TRUE(logged("/resource/denied").empty());
  dismissAll();

  app.linkURL = http("/status/500");
  app.subscriptionState = 1;
  EXPECT_FALSE(ds->isAppSubscribed(&app));
  EXPECT_EQ(alert().first, text("ConnectionErrorAlertTitleKey"));
  // A failed query leaves the app pending, so the next call can ask again.
  EXPECT_EQ(app.subscriptionState, 1);
}

class AppPolicy : public WithAlerts {
 protected:
  void SetUp() override {
    WithAlerts::SetUp();
    // Comes after the base SetUp, which provides the store.
    store->policyServiceURL = http("/policies");
  }
};

// For "a.b.c.ok" the last dot is the one before "ok", so the URL ends in /policies/ok, the same as
// for "store.ok". An id without a dot has no policy URL.
TEST_F(AppPolicy, UrlFromTheTextAfterTheLastDot) {
  EXPECT_EQ(ds->policyURLForAppId("store.ok"), http("/policies/ok"));
  EXPECT_EQ(ds->policyURLForAppId("a.b.c.ok"), http("/policies/ok"));
  EXPECT_FALSE(ds->policyURLForAppId("nodot"));
  std::optional<std::vector<uint8_t>> data;
  // No URL means no policy to fetch, which is success without data and not a refusal: no overlay
  // is shown and no request is sent.
  EXPECT_TRUE(ds->getWebAppPolicyDataWithAppId("nodot", nullptr, &data, nullptr));
  EXPECT_FALSE(data);
  EXPECT_EQ(overlaysShown, 0);
  EXPECT_TRUE(logged("/policies").empty());
}

TEST_F(AppPolicy, WebAppFetchRefusalsAndOneLogon) {
  struct Case {
    std::string id;
    bool answer;
    // The exact counts of logons and requests for one fetch. A 401 costs one logon and one repeat,
    // hence 1 and 2 for "a.b.auth". "x.always401" has the same counts but fails, which shows that
    // a second 401 does not lead to a second logon.
    int logons, requests;
    std::string alertTitle;
  } cases[] = {
      {"x.ok", true, 0, 1, ""},
      {"x.disabled", false, 0, 1, text("MaintenenceModeTitleKey")},
      {"x.reason-ResourceNotFound", false, 0, 1, text("AppNotFoundTitleKey")},
      {"x.reason-Other", false, 0, 1, ""},
      {"a.b.auth", true, 1, 2, ""},
      {"x.always401", false, 1, 2, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.id);
    store->serviceLogons = 0;
    // Replaces the token that an earlier row's logon may have left, which could otherwise let a
    // later row pass without its 401.
    store->authToken = base::SecretString();
    // Overlay counts and the request log grow across the rows, so each row compares differences
    // rather than totals.
    int shown = overlaysShown, ended = overlaysEnded;
    // For "a.b.auth" the last dot is at index 3, so the tail starts at 4 and is "auth".
    std::string tail = c.id.substr(c.id.rfind('.') + 1);
    size_t before = logged("/policies/" + tail).size();
    std::map<std::string, std::string> headers;
    std::optional<std::vector<uint8_t>> data;
    std::optional<base::Error> error;
    EXPECT_EQ(ds->getWebAppPolicyDataWithAppId(c.id, &headers, &data, &error), c.answer);
    // A refused fetch must not hand over data, and an accepted one must not hand over an empty
    // buffer.
    EXPECT_EQ(bool(data) && !data->empty(), c.answer);
    EXPECT_EQ(store->serviceLogons, c.logons);
    EXPECT_EQ(logged("/policies/" + tail).size() - before, size_t(c.requests));
    // One overlay spans the whole fetch: rows with a logon and a repeated request still show and
    // end it just once.
    EXPECT_EQ(overlaysShown - shown, 1);
    EXPECT_EQ(overlaysEnded - ended, 1);
    EXPECT_EQ(alert().first, c.alertTitle);
    dismissAll();
  }
}

TEST_F(AppPolicy, MobileAppFetchNeverAlertsNorLogsOn) {
  store->policyServiceURL = http("/policy");
  auto data = ds->getMobileAppPolicyDataWithAppId("com.x.ok");
  ASSERT_TRUE(data);
  EXPECT_NE(std::string(data->begin(), data->end()).find("WifiOnly"), std::string::npos);
  EXPECT_FALSE(ds->getMobileAppPolicyDataWithAppId("x.disabled"));
  // A reply that asks for a logon is a plain failure here, unlike in the web-app fetch, which logs
  // on and tries again.
  EXPECT_FALSE(ds->getMobileAppPolicyDataWithAppId("x.auth"));
  EXPECT_FALSE(ds->getMobileAppPolicyDataWithAppId("nodot"));
  EXPECT_EQ(store->serviceLogons + store->resourceLogons, 0);
  EXPECT_EQ(alert().first, "");

  // An update is due when both package ids are present and differ: p1 installed against p2
  // offered. A null app, a missing installed id and equal ids all give false.
  MobileAppResource installed;
  EXPECT_FALSE(DSManager::CheckMobileAppForUpdate(nullptr));
  installed.packageID = "p2";
  EXPECT_FALSE(DSManager::CheckMobileAppForUpdate(&installed));
  installed.installedPackageID = "p1";
  EXPECT_TRUE(DSManager::CheckMobileAppForUpdate(&installed));
  installed.installedPackageID = "p2";
  EXPECT_FALSE(DSManager::CheckMobileAppForUpdate(&installed));
}

// --- the store's side ---------------------------------------------------------------------

std::shared_ptr<JXApplication> item(const std::shared_ptr<MorvathAppResource>& resource) {
  auto i = std::make_shared<JXApplication>();
  // The item shares the caller's resource, so a state changed through the store can be read from
  // the test's own pointer.
  i->resource = resource;
  return i;
}

// Replaces the store's links to the manager, the verifier and, in some tests, the password prompt,
// and records how they were used.
class StoreLaunchFile : public WithAlerts {
 protected:
  // Adds the agent service to the test store, so one server answers both kinds of store.
  std::string scenario() const override { return "store-services+agent"; }
  void SetUp() override {
    WithAlerts::SetUp();
    storeLinks().makeMorvathManager = [] { return std::make_shared<MorvathManager>(); };
    // Records the address to verify and returns a fixed step in place of a real check. It captures
    // the fixture, so it must not be called after the test has ended.
    storeLinks().storeVerifierWithUrlString = [this](const std::string& url, Store&, std::optional<base::Error>&) {
      verified.push_back(url);
      return std::function<int32_t()>([] { return 3; });
    };
  }
  // An agent-service store (type 2) at the test store.
  void makeAgentStore() {
    store->useDSService = false;
    // Dropped together with the change of flag, so that no service from the earlier setting stays
    // in use.
    store->setStoreService(nullptr);
    store->address = server.httpBase();
    store->user = "alice";
    store->domain = "CORP";
  }
  std::vector<std::string> verified;
  // Counts how often the store asked for a password.
  int asked = 0;
};

// Loads the same resource twice, first with the prompt cancelled and then answered, so the log
// must hold exactly one launch request at the end.
TEST_F(StoreLaunchFile, AgentStoreAsksForThePasswordAndSendsItAsOrv1) {
  makeAgentStore();
  auto resource = app("/unused");
  // Cancelled: no launch file and no request.
  storeLinks().requestPasswordForUser = [this](const std::string& user, bool editable) {
    ++asked;
    EXPECT_EQ(user, "alice");
    EXPECT_TRUE(editable);
    return std::optional<StoreCredentialsAnswer>();
  };
  EXPECT_FALSE(store->loadRXPFile(resource));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(logged("/agent/launch").empty());

  storeLinks().requestPasswordForUser = [this](const std::string&, bool) {
    ++asked;
    return std::optional<StoreCredentialsAnswer>(
        StoreCredentialsAnswer{{"User", base::SecretString("alice")}, {"Pass", base::SecretString("secret")}});
  };
  auto file = store->loadRXPFile(resource);
  ASSERT_TRUE(file);  // the test store answers only when it decodes "secret"
  EXPECT_NE(file->find("[Desktop]"), std::string::npos);
  EXPECT_EQ(asked, 2);
  auto sent = logged("/agent/launch");
  ASSERT_EQ(sent.size(), 1u);
  std::string body = sent[0]["body"];
  // The expected text comes from the same encoder, so the comparison needs it to give the same
  // output for the same password.
  auto encoded = orv1Encode("secret");
  ASSERT_TRUE(encoded);
  EXPECT_NE(body.find("<Password encoding=\"orv1\">" + encoded->reveal() + "</Password>"), std::string::npos);
  EXPECT_EQ(body.find(">secret<"), std::string::npos);
  EXPECT_NE(body.find("<Resource>Desktop</Resource>"), std::string::npos);
}

TEST_F(StoreLaunchFile, StoreServicesFetchWithoutAPassword) {
  // Answers like a cancelled prompt, so a store that did ask would be counted and would get no
  // password.
  storeLinks().requestPasswordForUser = [this](const std::string&, bool) {
    ++asked;
    return std::optional<StoreCredentialsAnswer>();
  };
  // Type 5 (logged on through the authentication manager: a token, no
  // password) and type 6 both launch without asking.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    store->useDSServiceViaLegacyKQEE = legacy;
    // Makes each pass start without the service that the other setting used.
    store->setStoreService(nullptr);
    auto file = store->loadRXPFile(app("/launch/rxp"));
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("Address=127.0.0.1:1494"), std::string::npos);
  }
  EXPECT_EQ(asked, 0);
  // One request for each pass of the loop.
  EXPECT_EQ(logged("/launch/rxp").size(), 2u);
}

TEST_F(StoreLaunchFile, InconsistentClaimsGiveOneLogoutOneVerificationAndOneSecondFetch) {
  // This is the address the verifier is expected to receive below.
  store->address = server.httpBase();
  // The first fetch ends with inconsistent claims; the store then logs out at the gateway,
  // verifies its address again and fetches once more. This reply never changes, so the second
  // fetch fails too and must be the last.
  EXPECT_FALSE(store->loadRXPFile(app("/gateway-claims")));
  EXPECT_EQ(gatewayLogouts, 1);
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0], server.httpBase());
  // Each fetch is the request and its retry after one logon.
  EXPECT_EQ(logged("/gateway-claims").size(), 4u);
  EXPECT_FALSE(store->isFirstLoginAttempt);
}

class StoreLaunchFileSession : public StoreLaunchFile {
 protected:
  void SetUp() override {
    // The host has to listen before the base SetUp runs, because settings() puts its port into the
    // scripted store's settings.
    ASSERT_TRUE(host.listen()) << host.error();
    StoreLaunchFile::SetUp();
  }
  std::vector<std::string> settings() const override {
    return {"host=127.0.0.1:" + std::to_string(host.port())};
  }
  testhost::TestHost host;
};

TEST_F(StoreLaunchFileSession, FetchedFileRunsASessionOnTheTestHost) {
  auto file = store->loadRXPFile(app("/launch/rxp"));
  ASSERT_TRUE(file);
  dstest::expectLaunchFileRunsASession(host, *file);
}

class StoreSubscription : public StoreLaunchFile {};

TEST_F(StoreSubscription, AgentStoresMarkTheResource) {
  makeAgentStore();
  auto resource = app("/unused");
  auto i = item(resource);
  store->setLoggedIn(true);
  EXPECT_TRUE(store->subscribe(*i));
  EXPECT_EQ(resource->subscriptionState, 2);
  // For an agent store the mark on the resource does not make this true, even with state 2.
  EXPECT_FALSE(store->isAppSubscribed(*i));
  EXPECT_TRUE(store->unSubscribe(*i));
  EXPECT_EQ(resource->subscriptionState, 3);
  // The log is checked whole, not by path: marking the resource must not contact the server at
  // all.
  EXPECT_EQ(server.requestLog().size(), 0u);
}

TEST_F(StoreSubscription, StoreServicesSubscribeThroughTheServer) {
  auto resource = app("/unused");
  resource->subscriptionURL = http("/subscriptions/subscribed?code=202");
  auto i = item(resource);
  store->setLoggedIn(true);
  EXPECT_TRUE(store->subscribe(*i));
  EXPECT_EQ(resource->subscriptionState, 2);
  EXPECT_TRUE(store->isAppSubscribed(*i));
  resource->subscriptionURL = http("/subscriptions/notSubscribed");
  EXPECT_TRUE(store->unSubscribe(*i));
  EXPECT_EQ(resource->subscriptionState, 3);
  // One request for subscribe and one for unSubscribe; the isAppSubscribed call between them adds
  // none here.
  EXPECT_EQ(logged("/subscriptions/").size(), 2u);
}

// The counters are atomic because the logon writes them from a background thread while the test
// thread reads them.
TEST_F(StoreSubscription, SmartCardStoreAnswersAtOnceAndSubscribesAfterABackgroundLogon) {
  std::atomic<int> logons{0};
  // Starts as true, so the final check passes only if the logon ran and found itself off the main
  // thread.
  std::atomic<bool> onMain{true};
  storeLinks().storeLogin = [&](Store& s) {
    onMain = platform::isMainThread();
    ++logons;
    s.setLoggedIn(true);
    return true;
  };
  store->useSmartcardAuth = true;
  auto resource = app("/unused");
  resource->subscriptionURL = http("/subscriptions/subscribed");
  auto i = item(resource);
  // True comes back before the subscription is made; the outcome shows up later in the resource's
  // state.
  EXPECT_TRUE(store->subscribe(*i));
  // Keeps the main loop turning while it waits, so work that the background logon posts there can
  // run.
  ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return resource->subscriptionState == 2; }, 10000));
  EXPECT_EQ(logons, 1);
  EXPECT_FALSE(onMain);
  EXPECT_EQ(logged("/subscriptions/").size(), 1u);
}

class StorePolicy : public WithAlerts {
 protected:
  void TearDown() override {
    // The faked flags outlive a single test's objects, so they are taken back before other tests
    // ask for the network state.
    platform::Reachability::setFakeFlagsForTesting(std::nullopt);
    WithAlerts::TearDown();
  }
};

// A store whose inside/outside answer is scripted.
class PlacedStore : public Store {
 public:
  PlacedStore() : Store(Store::newUUID()) {}
  bool inside = false;
  bool isPortivoInternal(std::optional<base::Error>*) override { return inside; }
};

// Each row sets the device check, the network and the place, and expects one answer and at most
// one alert. The first row breaks two rules at once, a blocked device and Wi-Fi only on a mobile
// network, and must show just the device alert.
TEST_F(StorePolicy, PoliciesAsATable) {
  struct Case {
    const char* what;
    StoreLinks::Policies policies;
    // These script, in order, a failed device check, a mobile connection, being inside the
    // internal network and being on one of the listed Wi-Fi networks.
    bool blocked, mobile, inside, onListed;
    bool answer;
    std::string alertTitle;
  } cases[] = {
      {"blocked device: its alert only", {{"WifiOnly", "true"}}, true, true, false, false, false,
       text("JailBrokenAlertTitle")},
      {"Wi-Fi only on a mobile network", {{"WifiOnly", "true"}}, false, true, false, false, false,
       text("WifiRequiredAlertTitle")},
      {"Wi-Fi only on Wi-Fi", {{"WifiOnly", "true"}}, false, false, false, false, true, ""},
      {"internal network required while outside", {{"RequireInternalNetwork", "true"}}, false, false, false, false,
       false, text("RequireInternalNetworkAlertTitle")},
      {"internal network required while inside", {{"RequireInternalNetwork", "true"}}, false, false, true, true,
       true, ""},
      {"names while outside", {{"InternalWifiNetworks", " , Lab Net ,, "}}, false, false, false, false, true, ""},
      {"inside, not on a listed network", {{"InternalWifiNetworks", " , Lab Net ,, "}}, false, false, true, false,
       false, text("InternalWifiRequiredAlertTitle")},
      {"inside on a listed network", {{"InternalWifiNetworks", " , Lab Net ,, "}}, false, false, true, true, true,
       ""},
      {"no rules", {}, false, true, false, false, true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    // A reference, so the assignments below replace the links in use. The functions capture this
    // iteration's locals and are replaced in the next one.
    auto& l = storeLinks();
    l.policiesFromBase64String = [&](const std::string& b64) {
      EXPECT_EQ(b64, "cG9saWNpZXM=");
      return std::optional<StoreLinks::Policies>(c.policies);
    };
    // The link returns true when the device may go on, hence the negation.
    l.CheckJailBrokenPolicy = [&](const StoreLinks::Policies&) { return !c.blocked; };
    l.CheckPermittedNetworks = [&](const std::vector<std::string>& names) {
      asked = names;
      return c.onListed;
    };
    platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable |
                                                   (c.mobile ? platform::reach::kIsWWAN : 0));
    auto s = std::make_shared<PlacedStore>();
    s->inside = c.inside;
    auto resource = std::make_shared<MorvathAppResource>();
    resource->inName = "Web.App";
    resource->mobileAppPolicies = "cG9saWNpZXM=";
    auto i = item(resource);
    EXPECT_EQ(s->checkAppPolicies(*i), c.answer);
    auto shown = alert();
    EXPECT_EQ(shown.first, c.alertTitle);
    if (c.alertTitle == text("InternalWifiRequiredAlertTitle")) {
      EXPECT_NE(shown.second.find("\nLab Net"), std::string::npos);
      // Splitting " , Lab Net ,, " at its commas gives three blank parts and one name. The blanks
      // are dropped and the outer spaces trimmed, while the space inside "Lab Net" stays.
      EXPECT_EQ(asked, std::vector<std::string>{"Lab Net"});
    }
    dismissAll();
  }
}

TEST_F(StorePolicy, FetchFailingOnTheNetworkShowsTheNetworkAlert) {
  store->supportsPolicyService = true;
  store->policyServiceURL = closedPort() + "/policies";
  auto resource = std::make_shared<MorvathAppResource>();
  // The part after the dot picks the policy, so the second fetch below goes to /policies/ok.
  resource->inName = "store.ok";
  auto i = item(resource);
  EXPECT_FALSE(store->checkAppPolicies(*i));
  EXPECT_EQ(alert().first, text("ErrorKey"));
  dismissAll();
  // Fetched: the policies are kept with the resource.
  store->policyServiceURL = http("/policies");
  storeLinks().policiesFromBase64String = [](const std::string&) { return std::optional<StoreLinks::Policies>(); };
  storeLinks().CheckJailBrokenPolicy = [](const StoreLinks::Policies&) { return true; };
  // The decoder set above returns no policies, which leaves no rule to break, so the app may run.
  EXPECT_TRUE(store->checkAppPolicies(*i));
  ASSERT_TRUE(resource->mobileAppPolicies);
  // The policies are kept base64-encoded, so they are decoded before the text is searched.
  auto decoded = base::base64Decode(*resource->mobileAppPolicies);
  ASSERT_TRUE(decoded);
  EXPECT_NE(std::string(decoded->begin(), decoded->end()).find("WifiOnly"), std::string::npos);
}

}  // namespace
