// Store failures as PortivoiPad shows them: each broken answer of the test
// store's demo account (its discovery or endpoints document as garbage, with
// an external entity, 500, 401, a 10 MB header, a body announced as 2 GB,
// cut off halfway; a token service that fails the sign-in; an https store
// naming its services under plain http) ends the store road with an alert
// that names its cause: never none, never an empty message, never the
// network library's "Out of memory". A session's proxy that asks for a
// password is told as such.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_run.h"
#include "platform/localized_strings.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "testhost_lib.h"

namespace {

std::string text(const char* key) { return platform::localizedString(key); }

TEST(StoreFailureTexts, EachBrokenAnswerShowsItsCause) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool https;
    std::string message;  // the alert's message, or a part of it
  } cases[] = {
      {"discovery garbage", {"broken=/discovery=garbage"}, false, "StoreDiscoveryUnreadableMessageKey"},
      {"discovery with an external entity", {"broken=/discovery=xxe"}, false, "StoreDiscoveryUnreadableMessageKey"},
      {"discovery 500", {"broken=/discovery=500"}, false, "InternalServerErrorKey"},
      {"discovery 401", {"broken=/discovery=401"}, false, "LoginFailedLabelKey"},
      {"discovery with a 10 MB header", {"broken=/discovery=bigheader"}, false, "StoreServerConnectionErrorMessageKey"},
      {"discovery announced as 2 GB", {"broken=/discovery=bigbody"}, false, "StoreReplyTooLongMessageKey"},
      {"discovery cut off", {"broken=/discovery=cut"}, false, "StoreReplyCutMessageKey"},
      {"endpoints garbage", {"broken=/endpoints=garbage"}, false, "StoreEndpointsUnreadableMessageKey"},
      {"endpoints 500", {"broken=/endpoints=500"}, false, "InternalServerErrorKey"},
      {"endpoints cut off", {"broken=/endpoints=cut"}, false, "StoreReplyCutMessageKey"},
      {"token service garbage", {"broken=/token=garbage"}, false, "StoreTokenLogonFailedMessageKey"},
      {"token service 500", {"broken=/token=500"}, false, "StoreTokenLogonFailedMessageKey"},
      {"https store naming http services", {"links_over=http"}, true, "StoreInsecureServiceAddressMessageKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::TestPki pki;
    testsupport::TestStoreOptions o;
    o.scenario = "demo";
    o.settings = c.settings;
    if (c.https) {
      ASSERT_EQ(testsupport::makeTestPki(dir.path() / "pki", "localhost", pki), "");
      o.https = true;
      o.cert = pki.serverCert;
      o.key = pki.serverKey;
    }
    testsupport::TestStore store;
    ASSERT_EQ(store.start(o, dir.path()), "");
    std::string base = c.https ? "https://localhost" + store.httpsBase().substr(store.httpsBase().rfind(':'))
                               : store.httpBase();
    if (c.https) ::setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    apptest::AppRun r = apptest::runAppIn(
        dir,
        "--store " + base + "/Orvane/Store --answers " + testsupport::sourcePath("samples/demo.answers").string() +
            " --timeout 60",
        true);
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(r.status, 8) << r.all;
    std::vector<std::string> alerts;
    for (auto& l : r.lines)
      if (l.rfind("alert: ", 0) == 0) alerts.push_back(l);
    ASSERT_FALSE(alerts.empty()) << r.all;
    std::string expected = text(c.message.c_str());
    // The formats' fixed part before the address.
    expected = expected.substr(0, expected.find("%@"));
    bool found = false;
    for (auto& a : alerts) {
      EXPECT_NE(a.back(), ' ') << "an empty message: " << a;
      EXPECT_EQ(a.find("Out of memory"), std::string::npos) << a;
      found = found || a.find(expected) != std::string::npos;
    }
    EXPECT_TRUE(found) << expected << "\n" << r.all;
  }
}

// An https store whose certificate fails: the alert says on what (another
// name, an expired certificate, an issuer not trusted), not one text for all.
TEST(StoreFailureTexts, EachCertificateFailureShowsItsCause) {
  struct Case {
    const char* name;
    const char* pkiHost;  // the name the test PKI issues for
    std::filesystem::path testsupport::TestPki::*cert;
    std::filesystem::path testsupport::TestPki::*key;
    const char* message;
  } cases[] = {
      {"wrong name", "elsewhere.test", &testsupport::TestPki::serverCert, &testsupport::TestPki::serverKey,
       "ASyncHTTPCertificateForAnotherNameWithContactHelpdesk"},
      {"expired leaf", "localhost", &testsupport::TestPki::expiredCert, &testsupport::TestPki::expiredKey,
       "ASyncHTTPCertificateExpiredWithContactHelpdesk"},
      {"unknown root", "localhost", &testsupport::TestPki::selfSignedCert, &testsupport::TestPki::selfSignedKey,
       "ASyncHTTPCertificateUnknownIssuerWithContactHelpdesk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::TestPki pki;
    ASSERT_EQ(testsupport::makeTestPki(dir.path() / "pki", c.pkiHost, pki), "");
    testsupport::TestStoreOptions o;
    o.scenario = "demo";
    o.https = true;
    o.cert = pki.*c.cert;
    o.key = pki.*c.key;
    testsupport::TestStore store;
    ASSERT_EQ(store.start(o, dir.path()), "");
    std::string base = "https://localhost" + store.httpsBase().substr(store.httpsBase().rfind(':'));
    apptest::AppRun r = apptest::runAppIn(
        dir,
        "--store " + base + "/Orvane/Store --answers " + testsupport::sourcePath("samples/demo.answers").string() +
            " --timeout 60",
        true, "SSL_CERT_FILE='" + pki.caCert.string() + "' SSL_CERT_DIR= ");
    EXPECT_NE(r.status, 0) << r.all;
    // The cause, between the address and the action the variants differ in.
    std::string expected = text(c.message);
    expected = expected.substr(expected.find("%@") + 2);
    expected = expected.substr(0, expected.find(". "));
    bool found = false;
    for (auto& l : r.lines) found = found || (l.rfind("alert: ", 0) == 0 && l.find(expected) != std::string::npos);
    EXPECT_TRUE(found) << expected << "\n" << r.all;
  }
}

// A session through an HTTP proxy (tinyproxy) that asks for a password: the
// alert says so in our words, with or without credentials in the launch
// file, never as an engine that could not be loaded.
TEST(StoreFailureTexts, AProxyAskingForAPasswordIsToldAsSuch) {
  PORTIVO_REQUIRE_PROGRAM("tinyproxy");
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  const uint16_t proxyPort = testsupport::reservedLoopbackPort();
  auto conf = dir.write("tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                                              "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Info\n"
                                              "BasicAuth corp s3cret\nConnectPort " + std::to_string(host.port()) + "\n");
  testsupport::PeerProcess proxy;
  testsupport::PeerOptions po;
  po.argv = {"tinyproxy", "-d", "-c", conf.string()};
  po.readyTcpPort = proxyPort;
  ASSERT_EQ(proxy.start(po), "");
  const std::string shown = platform::localizedString("ProxyAuthenticationFailedKey", "ZoxSdk_Localizable");
  struct Case {
    const char* what;
    std::string credentials;
  } cases[] = {{"no credentials", ""}, {"credentials refused", "ProxyUsername=corp\r\nProxyPassword=wrong\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = dir.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                                             std::to_string(host.port()) +
                                             "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
                                             "[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\nProxyType=Secure\r\n"
                                             "ProxyHost=127.0.0.1:" + std::to_string(proxyPort) + "\r\n" + c.credentials);
    apptest::AppRun r = apptest::runAppIn(dir, file.string() + " --timeout 60", true);
    EXPECT_EQ(r.status, 4) << r.all;
    std::vector<std::string> alerts;
    for (auto& l : r.lines)
      if (l.rfind("alert: ", 0) == 0) alerts.push_back(l);
    ASSERT_FALSE(alerts.empty()) << r.all;
    EXPECT_NE(alerts.front().find(shown), std::string::npos) << r.all;
    EXPECT_EQ(r.all.find(platform::localizedString("EngineWasNotLoadedKey", "ZoxSdk_Localizable")), std::string::npos)
        << r.all;
  }
}

}  // namespace
