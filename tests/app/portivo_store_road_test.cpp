// The built application on the store road: the test store's demo account
// (store services behind the token service's login form) is logged on with
// the sample answers typed into the form, its tree printed, the desktop's
// launch file fetched and its session run on the test host's desktop-shown
// scenario, as `PortivoiPad --store ADDRESS --answers samples/demo.answers
// --launch Desktop --snapshot session.png` does it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/store_road.h"
#include "desktop_host.h"
#include "platform/image.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "road_checks.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "testhost_lib.h"

namespace {

using apptest::AppRun;

AppRun runApp(const testsupport::TempDir& dir, const std::string& args) {
  return apptest::runAppIn(dir, args, false);
}

std::vector<std::string> withPrefix(const AppRun& r, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

using apptest::inOrder;
using apptest::requests;
using apptest::sessionCodes;

class PortivoStoreRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.listen()) << host.error();
    testsupport::TestStoreOptions o;
    o.scenario = "demo";
    o.settings = {"host=127.0.0.1:" + std::to_string(host.port())};
    ASSERT_EQ(store.start(o, dir.path()), "");
    address = store.httpBase() + "/Orvane/Store";
  }
  testsupport::TempDir dir;
  testhost::TestHost host;
  testsupport::TestStore store;
  std::string address;
};

TEST_F(PortivoStoreRoad, DemoStoreFormTreeAndSessionToPixels) {
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::tenvex::PlayDesktopShown(host, o);
  });
  AppRun r = runApp(dir, "--store " + address + " --answers " +
                             testsupport::sourcePath("samples/demo.answers").string() +
                             " --launch Desktop --snapshot session.png");
  if (r.status != 0) {
    // A road that never reached the host: a connection that ends at once
    // frees the host's wait.
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  peer.join();
  EXPECT_TRUE(played) << host.error() << "\n" << r.all;
  EXPECT_EQ(r.status, 0) << r.all;

  // One login form, typed as the answers say and written beside the snapshot.
  auto forms = withPrefix(r, "form ");
  ASSERT_EQ(forms.size(), 2u) << r.all;
  EXPECT_NE(forms[0].find("typed username, password"), std::string::npos) << r.all;
  EXPECT_EQ(forms[1], "form 1: written to session-form-1.png");
  EXPECT_EQ(withPrefix(r, "tree: "), (std::vector<std::string>{"tree: Desktop [Demo.Desktop]"})) << r.all;
  EXPECT_TRUE(withPrefix(r, "alert: ").empty()) << r.all;
  EXPECT_NE(r.all.find("\nstatus: connect: 0\n"), std::string::npos) << r.all;
  EXPECT_EQ(sessionCodes(r), (std::vector<int>{0, 9, 1, 11, 2, 10, 12, 7})) << r.all;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the session with 127.0.0.1:" + std::to_string(host.port()) + " ended");

  // The road on the wire: discovery, endpoints, the refused resources, the
  // token service's form and the typed answers, the device, the resources
  // with the service token, the launch file.
  auto log = requests(store);
  EXPECT_TRUE(inOrder(log, {"GET /Orvane/Store/discovery", "GET /Orvane/Store/endpoints",
                            "GET /Orvane/Store/resources", "POST /token/tokens", "POST /token/primary",
                            "POST /token/explicit/Submit", "POST /Orvane/Store/devices/Register",
                            "GET /Orvane/Store/resources", "POST /Orvane/Store/launch/desktop"}))
      << testing::PrintToString(log);
  for (const auto& body : apptest::bodiesSentTo(store, "/token/explicit/Submit")) {
    EXPECT_NE(body.find("username=user"), std::string::npos) << body;
    EXPECT_NE(body.find("password=secret"), std::string::npos) << body;
  }

  // The session's screen is the desktop; the form's shows the sheet over the
  // application (not one colour).
  EXPECT_EQ(testsupport::TempDir::read(dir / "session.png"),
            testsupport::TempDir::read(testsupport::sourcePath("tests/channels/tenvex/golden/desktop.png")));
  std::string why;
  auto form = platform::Image::load(dir / "session-form-1.png", &why);
  ASSERT_TRUE(form) << why;
  ASSERT_GT(form->width, 0);
  EXPECT_TRUE(apptest::notOneColour(*form));
}

// Without answers the form goes back empty; the token service refuses it and
// the person gives up after a few forms: no tree, no session, status 8.
TEST_F(PortivoStoreRoad, UnansweredFormsEndTheRoadWithEight) {
  AppRun r = runApp(dir, "--store " + address + " --launch Desktop --timeout 120");
  EXPECT_EQ(r.status, 8) << r.all;
  EXPECT_TRUE(withPrefix(r, "tree: ").empty()) << r.all;
  EXPECT_TRUE(withPrefix(r, "session: ").empty()) << r.all;
  auto forms = withPrefix(r, "form ");
  ASSERT_FALSE(forms.empty()) << r.all;
  EXPECT_NE(forms.back().find("cancelled"), std::string::npos) << r.all;
  auto log = requests(store);
  EXPECT_EQ(std::count(log.begin(), log.end(), "POST /token/explicit/Submit"), 5) << testing::PrintToString(log);
  EXPECT_EQ(std::count(log.begin(), log.end(), "POST /Orvane/Store/launch/desktop"), 0);
}

// A wrong password: the store sends its login form again under its error,
// which the person reads (an alert before the form) on every refused form.
TEST_F(PortivoStoreRoad, AWrongPasswordIsToldWithTheStoresText) {
  auto answers = dir.write("wrong.json", "{\"username\": \"user\", \"password\": \"wrong\"}");
  AppRun r = runApp(dir, "--store " + address + " --answers " + answers.string() + " --timeout 120");
  EXPECT_EQ(r.status, 8) << r.all;
  auto alerts = withPrefix(r, "alert: ");
  ASSERT_FALSE(alerts.empty()) << r.all;
  for (const auto& a : alerts) EXPECT_EQ(a, "alert: : Incorrect user name or password.") << r.all;
  auto forms = withPrefix(r, "form ");
  ASSERT_GE(forms.size(), 2u) << r.all;
  EXPECT_NE(forms[1].find("typed username, password"), std::string::npos) << r.all;
  EXPECT_TRUE(withPrefix(r, "tree: ").empty()) << r.all;
}

// Nothing listens at the address: the network alert is told, no form is
// shown, status 8.
TEST_F(PortivoStoreRoad, AStoreThatIsNotThereEndsWithEightAndTheNetworkAlert) {
  std::string gone = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/Orvane/Store";
  AppRun r = runApp(dir, "--store " + gone + " --launch Desktop");
  EXPECT_EQ(r.status, 8) << r.all;
  EXPECT_EQ(withPrefix(r, "alert: ").size(), 1u) << r.all;
  EXPECT_TRUE(withPrefix(r, "form ").empty()) << r.all;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the logon to " + gone + " failed");
}

// An agent-service address: verified as the editor does it, the account
// taken from the answers (no form), the tree read from the enumeration and
// the desktop's launch file run on the test host; a wrong password ends in
// the service's refusal, no tree and status 8.
TEST(PortivoAgentStoreRoad, AnAgentAddressLogsOnFromTheAnswersAndLaunches) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testsupport::TestStore store;
  testsupport::TestStoreOptions o;
  o.scenario = "markers+agent";
  o.settings = {"root=morvath", "host=127.0.0.1:" + std::to_string(host.port())};
  ASSERT_EQ(store.start(o, dir.path()), "");
  auto good = dir.write("good.json", "{\"username\": \"alice\", \"password\": \"secret\", \"domain\": \"corp\"}");
  auto bad = dir.write("bad.json", "{\"username\": \"alice\", \"password\": \"wrong\"}");

  AppRun refused = runApp(dir, "--store " + store.httpBase() + " --answers " + bad.string() + " --timeout 120");
  EXPECT_EQ(refused.status, 8) << refused.all;
  EXPECT_TRUE(withPrefix(refused, "tree: ").empty()) << refused.all;
  EXPECT_EQ(withPrefix(refused, "alert: ").size(), 1u) << refused.all;
  EXPECT_TRUE(withPrefix(refused, "form ").empty()) << refused.all;

  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 30000;
    played = host.accept(ho) && testhost::tenvex::PlayDesktopShown(host, ho);
  });
  // The store listed by the refused run is the one logged on now.
  AppRun r = runApp(dir, "--store " + store.httpBase() + " --answers " + good.string() + " --launch Desktop");
  if (r.status != 0) {
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  peer.join();
  EXPECT_TRUE(played) << host.error() << "\n" << r.all;
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(withPrefix(r, "tree: "), (std::vector<std::string>{"tree: Desktop [Desktop]", "tree: Notepad [Notepad]",
                                                                "tree: Tools/", "tree:   Paint [Paint]"}))
      << r.all;
  EXPECT_TRUE(withPrefix(r, "alert: ").empty()) << r.all;
  EXPECT_EQ(sessionCodes(r), (std::vector<int>{0, 9, 1, 11, 2, 10, 12, 7})) << r.all;

  auto log = requests(store);
  EXPECT_TRUE(inOrder(log, {"GET /qrfservices/config.xml", "POST /agent/enum", "POST /agent/launch"}))
      << testing::PrintToString(log);
  // The password goes masked, never as typed.
  auto bodies = apptest::bodiesSentTo(store, "/agent/enum");
  ASSERT_FALSE(bodies.empty());
  for (const auto& body : bodies) {
    EXPECT_NE(body.find("<UserName>alice</UserName>"), std::string::npos) << body;
    EXPECT_NE(body.find("encoding=\"orv1\""), std::string::npos) << body;
    EXPECT_EQ(body.find("secret"), std::string::npos) << body;
  }
  EXPECT_NE(bodies.back().find("<Domain type=\"NT\">corp</Domain>"), std::string::npos) << bodies.back();
}

// The gateway editions in front of an agent service, over https with the
// test CA trusted through SSL_CERT_FILE: the editor finds the edition, Save
// logs on to the gateway, and the agent service behind it (which refuses
// requests without the gateway's session cookie) gives the launch pad its
// applications.
TEST(PortivoAgentStoreRoad, TheGatewayEditionsInFrontOfAnAgentServiceAddTheAccount) {
  struct Case {
    const char* scenario;
    std::vector<std::string> settings;
    std::vector<std::string> road;
  } cases[] = {
      {"gateway-se+agent",
       {"gateway_cookie=lume6_user_session"},
       {"GET /vpn_logo.gif", "POST /", "GET /Orvane/morvath/config.xml", "POST /agent/enum"}},
      {"gateway-ae+agent",
       {"gateway_cookie=OrvGwyTicket", "domain=corp"},
       {"GET /OrvaneLogonPoint/", "POST /OrvaneLogonPoint/iPhone/Login.aspx", "GET /OrvaneSessionInit/NUI.aspx",
        "GET /Orvane/morvath/config.xml", "POST /agent/enum"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    testsupport::TempDir dir;
    testsupport::TestPki pki;
    ASSERT_EQ(testsupport::makeTestPki(dir.path() / "pki", "localhost", pki), "");
    testsupport::TestStore store;
    testsupport::TestStoreOptions o;
    o.scenario = c.scenario;
    o.http = false;
    o.https = true;
    o.cert = pki.serverCert;
    o.key = pki.serverKey;
    o.settings = c.settings;
    ASSERT_EQ(store.start(o, dir.path()), "");
    // The test CA names the server "localhost".
    std::string address = "https://localhost" + store.httpsBase().substr(store.httpsBase().rfind(':'));
    dir.write("add.drive", "wait Address 10\ntype Address \"" + address +
                               "\"\ntap Next\nwait \"User Name\" 30\ntype \"User Name\" alice\n"
                               "type Password secret\ntype Domain corp\ntap Save\nwait Accounts 30\nsettle 3\n"
                               "tap \"\u2630\"\nwait Notepad 10\nsnapshot apps.png\n");
    ::setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    AppRun r = runApp(dir, "--add-account --drive add.drive --screens . --timeout 90");
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(r.status, 0) << r.all;
    EXPECT_TRUE(std::filesystem::exists(dir / "apps.png")) << r.all;
    auto log = requests(store);
    EXPECT_TRUE(inOrder(log, c.road)) << testing::PrintToString(log);
  }
}

// An expired password met on the first logon from the editor: the form for
// a new one takes the editor's place, the change is posted, and the second
// enumeration fills the launch pad.
TEST(PortivoAgentStoreRoad, AnExpiredPasswordIsChangedInTheFormOfTheFirstLogon) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  testsupport::TestStoreOptions o;
  o.scenario = "markers+agent";
  o.settings = {"root=morvath", "must_change=1"};
  ASSERT_EQ(store.start(o, dir.path()), "");
  dir.write("add.drive", "wait Address 10\ntype Address \"" + store.httpBase() +
                             "\"\ntap Next\nwait \"User Name\" 30\ntype \"User Name\" alice\n"
                             "type Password secret\ntype Domain corp\ntap Save\nwait \"Old password\" 30\nsnapshot form.png\n"
                             "type \"Old password\" secret\ntype \"New password\" n3w\ntype Confirm n3w\ntap OK\n"
                             "wait Accounts 30\nsettle 3\ntap \"\u2630\"\nwait Notepad 10\n");
  AppRun r = runApp(dir, "--add-account --drive add.drive --screens . --timeout 90");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(std::filesystem::exists(dir / "form.png")) << r.all;
  auto log = requests(store);
  EXPECT_TRUE(inOrder(log, {"POST /agent/enum", "POST /agent/chgpass", "POST /agent/enum"}))
      << testing::PrintToString(log);
}

TEST(PortivoStoreRoadFiles, AnswersAndFormFileNames) {
  testsupport::TempDir dir;
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"{\"username\": \"user\", \"password\": \"p\\u00e4ss\"}", true},
               {"{}", true},
               {"[\"user\"]", false},
               {"{\"pin\": 1234}", false},
               {"{\"username\": ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = dir.write("answers.json", c.text);
    std::string why;
    auto answers = StoreRoad_readAnswers(file.string(), &why);
    EXPECT_EQ(bool(answers), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
  std::string why;
  auto answers = StoreRoad_readAnswers(dir.write("a.json", "{\"password\": \"p\\u00e4ss\"}").string(), &why);
  ASSERT_TRUE(answers);
  EXPECT_EQ(answers->at("password").reveal(), "p\xC3\xA4ss");
  EXPECT_FALSE(StoreRoad_readAnswers((dir / "missing.json").string(), &why));

  EXPECT_EQ(StoreRoad_formSnapshotPath("session.png", 1), "session-form-1.png");
  EXPECT_EQ(StoreRoad_formSnapshotPath("/tmp/out/run.png", 12), "/tmp/out/run-form-12.png");
  EXPECT_EQ(StoreRoad_formSnapshotPath("shot", 2), "shot-form-2.png");
}

}  // namespace

// Two stores on one host, told apart only by their ports: each --store run
// reaches the store it names, also after a run against a port where nothing
// listened left that address's store in the list.
TEST(StoreSelection, StoresOnOneHostAreMatchedByTheirWholeAddress) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  testsupport::TestStore a, b;
  testsupport::TestStoreOptions o;
  o.scenario = "demo";
  ASSERT_EQ(a.start(o, dir / "a"), "");
  ASSERT_EQ(b.start(o, dir / "b"), "");
  const std::string answers = " --answers " + testsupport::sourcePath("samples/demo.answers").string();
  const std::string addressA = a.httpBase() + "/Orvane/Store", addressB = b.httpBase() + "/Orvane/Store";
  ASSERT_NE(addressA, addressB);

  const std::string gone = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/Orvane/Store";
  AppRun down = runApp(dir, "--store " + gone);
  EXPECT_EQ(down.status, 8) << down.all;

  AppRun first = runApp(dir, "--store " + addressA + answers);
  EXPECT_EQ(first.status, 0) << first.all;
  EXPECT_EQ(withPrefix(first, "tree: "), (std::vector<std::string>{"tree: Desktop [Demo.Desktop]"})) << first.all;
  auto logA = requests(a);
  EXPECT_TRUE(inOrder(logA, {"GET /Orvane/Store/discovery", "POST /token/explicit/Submit",
                             "GET /Orvane/Store/resources"}))
      << testing::PrintToString(logA);
  EXPECT_TRUE(requests(b).empty()) << testing::PrintToString(requests(b));

  AppRun second = runApp(dir, "--store " + addressB + answers);
  EXPECT_EQ(second.status, 0) << second.all;
  EXPECT_EQ(withPrefix(second, "tree: "), (std::vector<std::string>{"tree: Desktop [Demo.Desktop]"})) << second.all;
  auto logB = requests(b);
  EXPECT_TRUE(inOrder(logB, {"GET /Orvane/Store/discovery", "POST /token/explicit/Submit",
                             "GET /Orvane/Store/resources"}))
      << testing::PrintToString(logB);
  EXPECT_EQ(requests(a), logA) << "the second run reached the first store";

  // All three addresses are listed, each under its own name.
  AppRun stores = runApp(dir, "--stores");
  for (const auto& address : {gone, addressA, addressB})
    EXPECT_NE(stores.all.find("address: " + address + "\n"), std::string::npos) << address << "\n" << stores.all;
}

// A second account added within one run from the account switcher's "+":
// its logon must end on its own launch pad, not under the switcher that
// added it (which covered the launch pad, so the run looked hung). Both
// roads: the agent service's editor save and the accounts service's import
// after the token service's form.
TEST(PortivoSecondAccount, AnAccountAddedFromTheSwitcherEndsOnItsLaunchPad) {
  const std::string demoAdd = "wait \"User name\" 30\ntype \"User name\" user\ntype Password secret\ntap \"Log On\"\n";
  const std::string agentAdd =
      "wait \"User Name\" 30\ntype \"User Name\" alice\ntype Password secret\ntype Domain corp\ntap Save\n";
  struct Case {
    const char* name;
    bool agentFirst;
    // What only the second store's launch pad shows, once it is uncovered.
    std::string done;
    std::vector<std::string> secondRoad;
  } cases[] = {
      {"demo, then the agent service", false, "wait Accounts 30\ntap \"\u2630\"\nwait Notepad 30\n",
       {"POST /agent/enum"}},
      {"the agent service, then demo", true, "wait Accounts 30\ntap \"\u2630\"\nwait Desktop 30\n",
       {"POST /token/explicit/Submit", "GET /Orvane/Store/resources"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "demo");
    std::filesystem::create_directories(dir / "agent");
    testsupport::TestStore demo, agent;
    testsupport::TestStoreOptions o;
    o.scenario = "demo";
    o.settings = {"host=127.0.0.1:9"};
    ASSERT_EQ(demo.start(o, dir / "demo"), "");
    o.scenario = "markers+agent";
    o.settings = {"root=morvath", "host=127.0.0.1:9"};
    ASSERT_EQ(agent.start(o, dir / "agent"), "");
    const std::string& first = c.agentFirst ? agent.httpBase() : demo.httpBase();
    const std::string& second = c.agentFirst ? demo.httpBase() : agent.httpBase();
    // The agent store first comes from --add-account, the demo store from the welcome.
    std::string drive = c.agentFirst ? "" : "wait \"Add Account\" 10\ntap \"Add Account\"\n";
    drive += "wait Address 10\ntype Address \"" + first + "\"\ntap Next\n";
    drive += c.agentFirst ? agentAdd + "wait Accounts 30\nsettle 3\n" : demoAdd + "wait Desktop 30\nsettle 3\n";
    drive += "tap Accounts\nwait + 10\ntap +\nwait Address 10\ntype Address \"" + second + "\"\ntap Next\n";
    drive += (c.agentFirst ? demoAdd : agentAdd) + c.done + "snapshot second.png\n";
    dir.write("second.drive", drive);
    AppRun r = runApp(dir, std::string(c.agentFirst ? "--add-account " : "") +
                               "--drive second.drive --screens . --timeout 150");
    EXPECT_EQ(r.status, 0) << r.all;
    EXPECT_TRUE(std::filesystem::exists(dir / "second.png")) << r.all;
    auto log = requests(c.agentFirst ? demo : agent);
    EXPECT_TRUE(inOrder(log, c.secondRoad)) << testing::PrintToString(log);
    AppRun stores = runApp(dir, "--stores");
    EXPECT_NE(stores.all.find("name:    My Apps\n"), std::string::npos) << stores.all;
    EXPECT_NE(stores.all.find("name:    Demo\n"), std::string::npos) << stores.all;
  }
}
