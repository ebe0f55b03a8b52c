/*
 * Sends scripted operations through the connection layer to the loopback service and checks three
 * things: the response, the request as the service logged it, and the delegate calls. A test
 * typically builds an OpRequest whose op name picks the reply, gives it a logged-on user and calls
 * the fixture's run(), which turns the main loop until the report. Tests about cancelling,
 * timeouts or refused requests call the connection factory themselves. Framework settings and
 * reachability flags are process-wide, so a change to them lasts until a test or the fixture puts
 * it back.
 */
#include <gtest/gtest.h>

#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_utils.h"
#include "qz_fixture.h"

namespace {

using namespace qztest;
using qz::QZAPIResponse;

class QZConnectionTest : public QZServiceTest {};

// One reply and the outcome it must give. code is matched against the response's errorCode and
// type against the error object's own code. For example fault-124text must end with errorCode 124,
// error code 0 and a reason containing "expired". With code 0 the last two fields are not read.
struct EnvelopeCase {
  const char* op;
  long code;     // 0: success expected
  long type;
  const char* reasonPart;
};

TEST_F(QZConnectionTest, EnvelopeTable) {
  const EnvelopeCase cases[] = {
      {"fault-empty", 301, 1, "(02)"},
      {"fault-array", 301, 1, "unknown format"},
      {"fault-badutf8", 301, 1, "could not be read"},
      {"fault-124text", 124, 0, "expired"},
      {"fault-textplain", 0, 0, ""},
      {"fault-gzip", 0, 0, ""},
      {"fault-302", 0, 0, ""},
      {"fault-401", 202, 1, "asked for a sign-in"},
  };
  for (const auto& c : cases) {
    auto req = std::make_shared<OpRequest>(c.op);
    req->user = loggedOnUser();
    auto r = run(req);
    if (c.code == 0) {
      ASSERT_FALSE(r.error) << c.op << " " << r.reason();
      // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
      // result type fails with the op's name.
      auto* value = std::any_cast<nlohmann::json>(&r.result);
      ASSERT_TRUE(value) << c.op;
      EXPECT_TRUE(value->is_object()) << c.op;
    } else {
      ASSERT_TRUE(r.error) << c.op;
      EXPECT_EQ(r.error->domain, qz::kQZErrorDomain);
      EXPECT_EQ(r.errorCode, c.code) << c.op;
      EXPECT_EQ(r.error->code, c.type) << c.op;
      EXPECT_NE(r.reason().find(c.reasonPart), std::string::npos) << c.op << ": " << r.reason();
    }
  }
}

TEST_F(QZConnectionTest, CompressedAndRedirectedRepliesAreRead) {
  auto req = std::make_shared<OpRequest>("fault-gzip");
  req->user = loggedOnUser();
  auto r = run(req);
  ASSERT_FALSE(r.error) << r.reason();
  EXPECT_EQ(std::any_cast<nlohmann::json>(r.result), nlohmann::json::parse(R"({"zipped":true})"));
  // The 302's own body never mixes into the reply that follows it.
  auto moved = std::make_shared<OpRequest>("fault-302");
  moved->user = loggedOnUser();
  r = run(moved);
  ASSERT_FALSE(r.error) << r.reason();
  EXPECT_EQ(std::any_cast<nlohmann::json>(r.result), nlohmann::json::parse(R"({"moved":true})"));
}

TEST_F(QZConnectionTest, UntrustedCertificateFailsWith202) {
  // Trust in the service's certificate comes from this list, which startService filled. Emptying
  // it makes verification fail; the next startService assigns the list again.
  qz::QZAPIFramework::sharedFramework().extraCaFiles.clear();
  auto req = std::make_shared<OpRequest>("fault-gzip");
  req->user = loggedOnUser();
  auto r = run(req);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.errorCode, 202);
  EXPECT_EQ(r.error->code, 1);
  // An empty log shows that the failure came before the service received a request.
  EXPECT_TRUE(service.requestLog().empty());
}

TEST_F(QZConnectionTest, NoRouteFailsWith201AndSendsNothing) {
  platform::Reachability::setFakeFlagsForTesting(0);
  auto req = std::make_shared<OpRequest>("fault-gzip");
  req->user = loggedOnUser();
  auto r = run(req);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.errorCode, 201);
  EXPECT_EQ(r.reason(), "No network connection is available.");
  EXPECT_TRUE(service.requestLog().empty());
}

// Without a default route a request still goes to a service on this host
// (its name or its address); another host without a route gets 201.
TEST_F(QZConnectionTest, ALoopbackServiceNeedsNoDefaultRoute) {
  // Takes away the fixture's fake flags, so the host's own state is judged. These URLs must pass
  // whether or not the machine has a default route.
  platform::Reachability::setFakeFlagsForTesting(std::nullopt);
  struct {
    std::string url;
    bool reached;
  } cases[] = {
      {"https://acme.localhost:1/x", true},
      {"https://localhost/x", true},
      {"https://127.0.0.1:8443/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::QZUtils::connectedToNetwork(c.url), c.reached) << c.url;
  // No route anywhere: nothing goes out, and a request naming no host is
  // judged by the default route alone.
  platform::Reachability::setFakeFlagsForTesting(0);
  // The same URLs must now all be refused, so the reached column is not consulted.
  for (const auto& c : cases) EXPECT_FALSE(qz::QZUtils::connectedToNetwork(c.url)) << c.url;
  EXPECT_FALSE(qz::QZUtils::connectedToNetwork(""));
}

class CountingDelegate : public qz::QZAPIConnectionDelegate {
 public:
  void finishedWithResponse(qz::QZAPIConnection*, const qz::QZAPIResponse&) override { ++reports; }
  int reports = 0;
};

TEST_F(QZConnectionTest, NoReportAfterCancel) {
  startService({{"slow=0.3"}});
  // Declared before the connection, so it is destroyed after it and the raw delegate pointer stays
  // valid throughout.
  CountingDelegate cancelled;
  auto req = std::make_shared<OpRequest>("fault-slow");
  req->user = loggedOnUser();
  auto c = qz::QZAPIConnection::getQZAPIConnectionWithRequest(req, &cancelled);
  ASSERT_TRUE(c);
  c->start();
  // Waits until the service has logged the request, so cancel() hits an exchange under way and not
  // one that never left.
  ASSERT_TRUE(platform::MainLoop::current().runUntil([&] { return !service.requestLog().empty(); }, 30000));
  c->cancel();
  // A second slow request started later ends after the first one's reply came.
  auto later = std::make_shared<OpRequest>("fault-slow");
  later->user = loggedOnUser();
  auto r = run(later);
  EXPECT_FALSE(r.error) << r.reason();
  // The condition is never true, so the loop runs for its whole limit and a late report would
  // still be delivered and counted.
  platform::MainLoop::current().runUntil([] { return false; }, 200);
  EXPECT_EQ(cancelled.reports, 0);
}

TEST_F(QZConnectionTest, ParametersGoAsHeadersAndQueryButNeverThePasswordInTheUrl) {
  // Setting 0 leaves the query empty. Settings 1 and 2 add op and username to it, while the
  // headers go on carrying op and password.
  for (int setting : {0, 1, 2}) {
    qz::QZAPIFramework::sharedFramework().parameterLocationSetting = setting;
    auto logon = std::make_shared<qz::QZGetAuthidRequest>();
    logon->user = loggedOnUser();
    auto r = run(logon);
    ASSERT_FALSE(r.error) << r.reason();
    auto log = service.requestLog();
    ASSERT_FALSE(log.empty());
    const auto& e = log.back();
    EXPECT_EQ(e["headers"].value("op", ""), "login");
    EXPECT_EQ(e["headers"].value("password", ""), qz::urlEncoded(kPassword));
    std::string query = e.value("query", "");
    EXPECT_EQ(query.find("password"), std::string::npos) << query;
    // This part of the password is letters and digits, which percent-encoding leaves alone, so the
    // search finds a raw or an encoded password.
    EXPECT_EQ(query.find("s3cret"), std::string::npos) << query;
    EXPECT_EQ(query.find("authid"), std::string::npos) << query;
    if (setting == 0) {
      EXPECT_EQ(query, "");
    } else {
      EXPECT_NE(query.find("op=login"), std::string::npos) << query;
      EXPECT_NE(query.find("username="), std::string::npos) << query;
    }
    // An authenticated request's authid stays out of the URL too.
    auto op = std::make_shared<OpRequest>("fault-gzip");
    op->user = loggedOnUser("A-1");
    run(op);
    std::string q2 = service.requestLog().back().value("query", "");
    EXPECT_EQ(q2.find("A-1"), std::string::npos) << q2;
  }
  qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 0;
}

TEST_F(QZConnectionTest, LineBreaksInAParameterMakeTheRequestInvalid) {
  // The last value needs its explicit length of 3: built from the literal alone the string would
  // end at the NUL and be a plain "x".
  const std::vector<std::string> bads = {"x\r\nX-Injected: 1", "x\ny", std::string("x\0y", 3)};
  for (const auto& bad : bads) {
    auto req = std::make_shared<OpRequest>("fault-gzip");
    req->user = loggedOnUser();
    req->extra.set("name", bad);
    bool reported = false;
    qz::QZAPIResponse got;
    auto c = qz::QZAPIConnection::getQZAPIConnectionWithRequest(req, [&](qz::QZAPIConnection* conn, const QZAPIResponse& r) {
      EXPECT_EQ(conn, nullptr);
      got = r;
      reported = true;
    });
    EXPECT_FALSE(c);
    ASSERT_TRUE(reported);  // synchronously, before the factory returned
    ASSERT_TRUE(got.error);
    // any_cast by value needs the exact stored type; a code stored as int would throw here.
    EXPECT_EQ(std::any_cast<long>(got.error->userInfo.at(qz::kQZAPIConnection_ErrorCodeKey)), 101);
  }
  EXPECT_TRUE(service.requestLog().empty());
}

class SlowDelegate : public qz::QZAPIConnectionDelegate {
 public:
  void finishedWithResponse(qz::QZAPIConnection*, const qz::QZAPIResponse& r) override {
    ++reports;
    last = r;
  }
  void exceededExpectedTimeoutInterval(qz::QZAPIConnection*, qz::QZAPIRequest&, double seconds) override {
    ++slow;
    told = seconds;
  }
  int reports = 0, slow = 0;
  double told = 0;
  qz::QZAPIResponse last;
};

TEST_F(QZConnectionTest, ExpectedTimeoutIsToldButTheExchangeGoesOn) {
  startService({{"slow=1"}});
  SlowDelegate d;
  auto req = std::make_shared<OpRequest>("fault-slow");
  req->user = loggedOnUser();
  auto c = qz::QZAPIConnection::getQZAPIConnectionWithRequest(req, &d);
  ASSERT_TRUE(c);
  // An expected time of 5 with a second value of 1 is refused, while 0.1 with 30 is taken.
  EXPECT_FALSE(c->setExpectedTimeout(5, 1));
  ASSERT_TRUE(c->setExpectedTimeout(0.1, 30));
  c->start();
  ASSERT_TRUE(platform::MainLoop::current().runUntil([&] { return d.reports == 1; }, 60000));
  EXPECT_FALSE(d.last.error) << d.last.reason();
  // The notice comes once, at 0.1, and the slow reply still ends without an error.
  EXPECT_EQ(d.slow, 1);
  EXPECT_DOUBLE_EQ(d.told, 0.1);
}

TEST_F(QZConnectionTest, NoSecretInAnyLogLineWithDebuggingOn) {
  qz::QZAPIFramework::sharedFramework().shouldDebugToConsole = true;
  // Setting 1 puts parameters into the URL, and the URL is logged, so this is where a secret would
  // show.
  qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 1;
  testing::internal::CaptureStderr();
  auto req = std::make_shared<OpRequest>("list");  // 124, logon, resend
  req->user = loggedOnUser("STALE-AUTHID");
  auto r = run(req);
  auto idp = std::make_shared<OpRequest>("fault-empty");
  // Uses the authid that the first request's new logon left in its user.
  idp->user = loggedOnUser(*req->user->authid);
  run(idp);
  std::string err = testing::internal::GetCapturedStderr();
  // Both settings go back before the first assertion that can end the test.
  qz::QZAPIFramework::sharedFramework().shouldDebugToConsole = false;
  qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 0;
  ASSERT_FALSE(r.error) << r.reason();
  // Proves that debug lines were captured; with an empty capture the searches below would pass
  // without testing anything.
  EXPECT_NE(err.find("APICONNECTION URL: https://acme."), std::string::npos) << err;
  for (const std::string& secret : {std::string(kPassword), qz::urlEncoded(kPassword), std::string("STALE-AUTHID"),
                                   std::string("AUTH-1")})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in " << err;
}

TEST_F(QZConnectionTest, InvalidRequestYieldsNoConnection) {
  CountingDelegate d;
  auto req = std::make_shared<OpRequest>("fault-gzip");  // no user
  EXPECT_FALSE(qz::QZAPIConnection::getQZAPIConnectionWithRequest(req, &d));
  // The report has already arrived although no loop ran: the factory delivers it before returning
  // null.
  EXPECT_EQ(d.reports, 1);
}

}  // namespace
