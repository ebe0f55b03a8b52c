// Signing in with the card through the built application, as
// `PortivoiPad --add-account --drive samples/smartcard.drive` does it: the
// test store's demo account behind nginx that demands a client certificate
// from the card's CA, the card a vicc in pcscd's virtual reader whose key
// and certificate are on a SoftHSM2 token. nginx logs the client's DN for
// every request.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/road_checks.h"
#include "card_fixture.h"
#include "platform/image.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "support/nginx.h"
#include "support/pcsc_peers.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/test_store.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool varied(const std::filesystem::path& p) {
  std::string why;
  auto image = platform::Image::load(p, &why);
  return image && image->width > 0 && apptest::notOneColour(*image);
}

class SmartCardSignIn : public cardtest::SoftTokenTest {
 protected:
  void SetUp() override {
    SoftTokenTest::SetUp();
    if (HasFatalFailure()) return;
    PORTIVO_REQUIRE_PROGRAM("nginx");
    makeIdentityCard();
    issue({"server", "/CN=127.0.0.1", "ca", "rsa-c", cardtest::kServerExt});
    if (HasFatalFailure()) return;
    // The application trusts the server through the system's trust file.
    setenv("SSL_CERT_FILE", pki->cert("ca").c_str(), 1);

    testsupport::TestStoreOptions o;
    o.scenario = scenario;
    // The desktop's session host: a port nothing listens on.
    o.settings = {"host=127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort())};
    std::filesystem::create_directories(tmp / "store");
    ASSERT_EQ(store.start(o, tmp / "store"), "");
    const std::string upstream = store.httpBase();

    uint16_t port = testsupport::reservedLoopbackPort();
    address = "https://127.0.0.1:" + std::to_string(port) + "/";
    std::string d = (tmp / "nginx").string();
    std::string http =
        "log_format dn '$ssl_client_s_dn|$request_method $request_uri';\nserver {\n  listen 127.0.0.1:" +
        std::to_string(port) + " ssl;\n  access_log " + d + "/access.log dn;\n  ssl_certificate " +
        pki->cert("server").string() + ";\n  ssl_certificate_key " + pki->key("server").string() +
        ";\n  ssl_client_certificate " + pki->cert("ca").string() +
        ";\n  ssl_verify_client on;\n  ssl_conf_command VerifyMode Require;\n"
        "  location / {\n    proxy_pass " + upstream + ";\n    proxy_set_header Host $http_host;\n"
        "    proxy_set_header X-Forwarded-Proto https;\n  }\n}\n";
    ASSERT_EQ(nginx.start(tmp / "nginx", port, http), "");
    ASSERT_EQ(pcscd.start(), "");
    ASSERT_EQ(vicc.start(pcscd.readerPort()), "");

    // The application's card module: the test's SoftHSM2 (SOFTHSM2_CONF is
    // inherited).
    std::filesystem::create_directories(run / "home" / "Library" / "Preferences");
    run.write("home/Library/Preferences/com.orvane.portivo.json",
              std::string("{\"") + kSmartCardModuleSetting + "\": \"" + cardtest::kSoftHsmModule +
                  "\", \"settings_log_maxLogLevel\": 6}");
    std::filesystem::create_directories(run / "shots");
  }
  void TearDown() override {
    vicc.stop();
    pcscd.stop();
    nginx.stop();
    store.stop();
    SoftTokenTest::TearDown();
  }
  // A sample drive with the test's address (and path) and PIN.
  std::string drive(const char* sample = "samples/smartcard.drive", const std::string& path = "") {
    std::string script = testsupport::TempDir::read(testsupport::sourcePath(sample));
    for (auto [from, to] : {std::pair<std::string, std::string>{"\"STORE_URL\"", "\"" + address + path + "\""},
                            {"\"PIN\"", std::string("\"") + cardtest::kPin + "\""}}) {
      auto at = script.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) script.replace(at, from.size(), to);
    }
    return script;
  }
  // The application's log lines about the card and the probe, for a failure.
  std::string appLog() {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(run / "home" / "Library" / "Private" / "OrvaneLogs", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file())
        for (const auto& l : lines(testsupport::TempDir::read(it->path())))
          if (l.find("ERROR") != std::string::npos || l.find("Probe") != std::string::npos ||
              l.find("mart") != std::string::npos || l.find("Diva") != std::string::npos ||
              l.find("Display alert") != std::string::npos)
            out += l + "\n";
    return out;
  }
  std::vector<std::string> accessLog() {
    nginx.settle();
    return lines(testsupport::TempDir::read(tmp / "nginx" / "access.log"));
  }

  // The test store's accounts (the constructor of a case's fixture may pick others).
  std::string scenario = "demo";
  testsupport::TempDir run;
  testsupport::TestStore store;
  testsupport::Nginx nginx;
  testsupport::PcscDaemon pcscd;
  testsupport::VirtualCard vicc;
  std::string address;
};

TEST_F(SmartCardSignIn, TheEditorAsksForTheCardAndTheAccountSignsInWithIt) {
  run.write("smartcard.drive", drive());
  auto r = apptest::runAppIn(run, "--add-account --drive smartcard.drive --screens shots --timeout 150", true);
  EXPECT_EQ(r.status, 0) << r.all << appLog();
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the drive ran 25 steps") << r.all;
  for (const char* shot : {"pin.png", "wrong-pin.png", "launchpad.png"})
    EXPECT_TRUE(varied(run / "shots" / shot)) << shot;

  // Every request nginx let through came with the card.
  auto log = accessLog();
  ASSERT_FALSE(log.empty());
  for (const auto& line : log) EXPECT_EQ(line.rfind("CN=Card Holder|", 0), 0u) << line;
  bool resources = false;
  for (const auto& line : log) resources = resources || line.find("/Orvane/Store/resources") != std::string::npos;
  EXPECT_TRUE(resources) << testing::PrintToString(log);
  // The ordinary stack's probe met nginx's demand first.
  EXPECT_NE(appLog().find("ORVSecurity_ClientCertRequired"), std::string::npos) << appLog();
  // The logout logged the card off, and the logged-off alert (which the
  // drive waited for) came only after that.
  std::string card = appLog();
  auto cardLines = lines(card);
  auto at = [&](const char* a, const char* b) {
    for (size_t i = 0; i < cardLines.size(); ++i)
      if (cardLines[i].find(a) != std::string::npos && cardLines[i].find(b) != std::string::npos) return i;
    return cardLines.size();
  };
  size_t loggedOff = at("-[DivaApi logOffSmartcard]", "complete");
  size_t alerted = at("Display alert. message: ", "You have been logged off from all accounts.");
  ASSERT_LT(loggedOff, cardLines.size()) << card;
  ASSERT_LT(alerted, cardLines.size()) << card;
  EXPECT_LT(loggedOff, alerted) << card;
  EXPECT_EQ(card.find("Not logged on.  Return."), std::string::npos) << card;

  // Started again, the launch pad shows the account's desktop; launching it
  // checks the store, which asks for the card again (the PIN screen over the
  // launch pad), and the launch goes on through the store's logon, every
  // request with the card.
  size_t before = log.size();
  run.write("restart.drive", std::string("wait Desktop 10\ntap Desktop\nwait \"Enter Smart Card PIN\" 30\n"
                                         "type \"Smart card PIN\" ") +
                                 cardtest::kPin +
                                 "\ntap OK\nwait \"User name\" 30\ntype \"User name\" user\n"
                                 "type Password secret\ntap \"Log On\"\nsession 0 30\n");
  auto again = apptest::runAppIn(run, "--drive restart.drive --timeout 150", true);
  EXPECT_EQ(again.status, 0) << again.all;
  // The session then fails to reach its host (none here) after the drive.
  EXPECT_NE(again.all.find("\nPortivoiPad: the drive ran 10 steps\n"), std::string::npos) << again.all;
  log = accessLog();
  ASSERT_GT(log.size(), before);
  bool launched = false;
  for (size_t i = before; i < log.size(); ++i) {
    EXPECT_EQ(log[i].rfind("CN=Card Holder|", 0), 0u) << log[i];
    launched = launched || log[i].find("POST /Orvane/Store/launch/desktop") != std::string::npos;
  }
  EXPECT_TRUE(launched) << testing::PrintToString(log);
}

// An agent-service account: its logons go through the store's own logon,
// whose credentials step asks the card through the store links.
class SmartCardAgentSignIn : public SmartCardSignIn {
 protected:
  SmartCardAgentSignIn() { scenario = "demo+agent"; }
};

TEST_F(SmartCardAgentSignIn, TheStoresLogonAsksTheCardThroughTheStoreLinks) {
  const std::string config = address + "orvane/morvath/config.xml";
  run.write("agent.drive", drive("samples/smartcard-agent.drive", "orvane/morvath/config.xml"));
  auto r = apptest::runAppIn(run, "--add-account --drive agent.drive --screens shots --timeout 150", true);
  EXPECT_EQ(r.status, 0) << r.all << appLog();
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the drive ran 17 steps") << r.all << appLog();
  EXPECT_TRUE(varied(run / "shots" / "agent-apps.png"));
  // Save's logon found the server served by the card (the editor had logged
  // it on): the applications came through it.
  auto log = accessLog();
  bool listed = false;
  for (const auto& line : log) {
    EXPECT_EQ(line.rfind("CN=Card Holder|", 0), 0u) << line;
    listed = listed || line.find("POST /agent/enum") != std::string::npos;
  }
  EXPECT_TRUE(listed) << testing::PrintToString(log);
  EXPECT_EQ(appLog().find("cannot run on the main thread"), std::string::npos) << appLog();

  // Started again, the desktop's launch logs on to the store, off the main
  // thread: its credentials step logs the card on through the store link
  // (the PIN screen over the launch pad) for the store's own server. The
  // launch file then comes with the card, and the session fails to reach
  // its host (none here).
  size_t before = accessLog().size();
  run.write("restart.drive", std::string("wait Accounts 30\nsettle 3\ntap \"\u2630\"\nwait Desktop 10\ntap Desktop\n"
                                         "wait \"Enter Smart Card PIN\" 30\nsnapshot launch-pin.png\n"
                                         "type \"Smart card PIN\" ") +
                                 cardtest::kPin +
                                 "\ntap OK\nwait \"Unable to launch application\" 30\nalert OK\n");
  auto again = apptest::runAppIn(run, "--drive restart.drive --screens shots --timeout 150", true);
  EXPECT_NE(again.all.find("\nPortivoiPad: the drive ran 11 steps\n"), std::string::npos) << again.all << appLog();
  EXPECT_TRUE(varied(run / "shots" / "launch-pin.png"));
  auto cardLines = lines(appLog());
  size_t asked = cardLines.size(), loggedOn = cardLines.size();
  for (size_t i = 0; i < cardLines.size(); ++i) {
    if (asked == cardLines.size() && cardLines[i].find("Smart-card logon for " + config + ".") != std::string::npos)
      asked = i;
    if (asked < i && cardLines[i].find("-[DivaApi logOnSmartcardAndGetCertificateAttributes") != std::string::npos &&
        cardLines[i].find("logged on for " + config) != std::string::npos) {
      loggedOn = i;
      break;
    }
  }
  ASSERT_LT(asked, cardLines.size()) << appLog();
  EXPECT_LT(loggedOn, cardLines.size()) << appLog();
  auto log2 = accessLog();
  bool launched = false;
  for (size_t i = before; i < log2.size(); ++i) {
    EXPECT_EQ(log2[i].rfind("CN=Card Holder|", 0), 0u) << log2[i];
    launched = launched || log2[i].find("POST /agent/launch") != std::string::npos;
  }
  EXPECT_TRUE(launched) << testing::PrintToString(log2);
}

}  // namespace
