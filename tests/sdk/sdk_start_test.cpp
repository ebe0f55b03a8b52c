// The engine start through the bridge against real peers on loopback: the
// scripted test host for a whole session, a refused port, a TLS server
// whose certificate is not trusted, and UDP transport that cannot be had.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/core/driver_sections.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/ncs.h"
#include "engine/core/request_layer.h"
#include "platform/main_loop.h"
#include "recording_screen.h"
#include "runtime/module.h"
#include "sdk/engine_bridge.h"
#include "sdk/zox_sdk_manager.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

// Feeds a generated launch text to the bridge, starts the engine on it and checks what comes out:
// the posted notifications, the state of the recording screen and the engine's last load status.
// The fixture's observer collects the posts under a lock, and its helpers pick out those about the
// connection. Every test makes a screen, calls start() and then compares; the full session also
// runs the main loop, since the end is noticed by a timer there. Extra launch lines go into both
// the server section and the client section.
std::string launchFile(uint16_t port, const std::string& extra = "") {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" + extra +
         "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n" + extra;
}

// The optional keeps a post without text apart from one with an empty text.
struct Posted {
  std::string name;
  std::optional<std::string> object;
};

class SdkBridgeStart : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();
    token_ = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      // rfind with position 0 is a prefix test: names that do not begin with ZOXNot_ are dropped.
      if (n.name.rfind("ZOXNot_", 0) != 0) return;
      // Posts may come from another thread than the one reading the list, so both sides take mu_.
      std::lock_guard<std::mutex> lk(mu_);
      posted_.push_back({n.name, ZoxNot_objectText(n)});
    });
  }
  void TearDown() override {
    // The observer's lambda captures this fixture, so it goes first. The bridge and the engine
    // then let go of the screen, which belongs to one test body and must not carry over to the
    // next.
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
    RXPEngineBridge::releaseSessionController();
    Engine_setSessionController(nullptr);
    TempDirTest::TearDown();
  }
  // The start as the session screen makes it.
  void start(RecordingScreen& screen, const std::string& text) {
    RXPEngineBridge::setSessionController(&screen);
    // A failed ASSERT returns from this helper only; the test body goes on with its own checks.
    ASSERT_EQ(rxp_lines_to_c_strings(text), 0);
    // The engine needs its screen before the start call below, just as the bridge got it before
    // the text was converted.
    Engine_setSessionController(&screen);
    Mac_StartRXPClient(&screen);
  }
  std::vector<Posted> posted() {
    std::lock_guard<std::mutex> lk(mu_);
    // Returns a copy made under the lock, so the caller can walk it while further posts arrive.
    return posted_;
  }
  std::vector<Posted> connectionPosts() {
    std::vector<Posted> out;
    // Success is kept along with both failures, so a start that first reports success and then
    // fails does not pass as a plain failure.
    for (const auto& p : posted())
      if (p.name == ZOXNot_ZoxSdkRxpClientStartedSuccessfully || p.name == ZOXNot_SessionFailedToConnect ||
          p.name == ZOXNot_JXAppLauncherConnectionDidFailNotification)
        out.push_back(p);
    return out;
  }
  // The connection's notifications in order (the engine's own error
  // dialogs may post others beside them).
  void expectFailure(RecordingScreen& screen, const std::vector<std::string>& names) {
    std::vector<std::string> got;
    for (const auto& x : connectionPosts()) got.push_back(x.name);
    // Whole lists are compared, so a repeated notification fails the test too.
    EXPECT_EQ(got, names);
    EXPECT_EQ(screen.disconnects, 1);
    EXPECT_TRUE(screen.ended);
  }

 private:
  platform::NotificationCenter::Token token_ = 0;
  std::mutex mu_;
  std::vector<Posted> posted_;
};

TEST_F(SdkBridgeStart, ASessionStartsAndEndsThroughThePoll) {
  testhost::TestHost host;
  // Listening comes first: the launch text needs the port, and a connect before it would be
  // refused.
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  bool served = false;
  // The host serves on its own thread because start() runs the client side on this one. served is
  // read only after the join.
  std::thread peer([&] { served = host.serve(testhost::StandardSession(options), options); });
  RecordingScreen screen;
  start(screen, launchFile(host.port()));
  auto p = posted();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].name, ZOXNot_ZoxSdkRxpClientStartedSuccessfully);
  EXPECT_EQ(screen.exitCode(), 0);
  EXPECT_NE(screen.virtualPlatform(), nullptr);
  ASSERT_NE(screen.timer, nullptr);

  // The host terminates; the engine marks the end, the one-second poll sees it.
  EXPECT_TRUE(platform::MainLoop::main().runUntil([&] { return screen.detectedEnd.load() == 1; }, 20000));
  EXPECT_TRUE(screen.timerDeleted);
  peer.join();
  EXPECT_TRUE(served) << host.error();
  screen.disconnectSession();
  EXPECT_EQ(screen.virtualPlatform(), nullptr);
  EXPECT_EQ(NCS_state().lastLoadStatus.load(), 0);
}

TEST_F(SdkBridgeStart, ARefusedPortPostsTheFailureAndDisconnects) {
  RecordingScreen screen;
  // Nothing listens on the reserved port, so the connect itself fails.
  start(screen, launchFile(testsupport::reservedLoopbackPort()));
  expectFailure(screen, {ZOXNot_SessionFailedToConnect});
  ASSERT_EQ(connectionPosts().size(), 1u);
  EXPECT_EQ(connectionPosts()[0].object, std::string(""));  // no TLS error: the last TLS error text is empty
  EXPECT_NE(NCS_state().lastLoadStatus.load(), 0);
}

TEST_F(SdkBridgeStart, AnUntrustedCertificatePostsTheTlsErrorText) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::TempDir dir;
  testsupport::TestPki trusted;
  ASSERT_EQ(testsupport::makeTestPki(dir.path() / "trusted", "127.0.0.1", trusted), "");
  // OpenSSL takes its default trust from these variables. The file names only the test authority,
  // while the server presents a self-signed certificate that it did not issue, so verification
  // must fail.
  setenv("SSL_CERT_FILE", trusted.caCert.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  uint16_t port = testsupport::reservedLoopbackPort();
  testsupport::PeerProcess server;
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", trusted.selfSignedCert.string(),
            "-key", trusted.selfSignedKey.string(), "-tls1_2"};
  o.readyTcpPort = port;
  ASSERT_EQ(server.start(o), "");

  RecordingScreen screen;
  start(screen, launchFile(port, "SSLEnable=On\r\nBrowserProtocol=HTTPonTCP\r\nSSLProxyHost=*:" +
                                     std::to_string(port) + "\r\n"));
  expectFailure(screen, {ZOXNot_SessionFailedToConnect});
  ASSERT_EQ(connectionPosts().size(), 1u);
  ASSERT_TRUE(connectionPosts()[0].object);
  // Only the presence of a text is checked, not its wording.
  EXPECT_NE(*connectionPosts()[0].object, "") << "the last TLS error text";
}

// The connect answer 213 (UDP transport required by the administrator but
// not to be had) from a winstation driver that answers it.
int32_t okProc(void*, void*, void*) { return 0; }
// Fills in the channel limit in the caller's open block, the one result this driver gives besides
// return codes.
int32_t wdOpen(void*, void* block, void*) {
  static_cast<WdOpenBlock*>(block)->maxVirtualChannels = 16;
  return 0;
}
// Only information class 3 gets 213; the other classes succeed, so the start gets as far as that
// call before it fails.
int32_t wdSetInfo(void*, void* block, void*) { return static_cast<WdInformation*>(block)->infoClass == 3 ? 213 : 0; }
// The index is the procedure number: 2 is the open and 7 the set-information call. ProcCount in
// the load functions must match the array lengths, 8 here and 9 below.
DllProc gWdProcs[8] = {okProc, okProc, wdOpen, okProc, okProc, okProc, okProc, wdSetInfo};
DllProc gPdProcs[9] = {okProc, okProc, okProc, okProc, okProc, okProc, okProc, okProc, okProc};
int32_t wdLoad(DllLink* link, void*) {
  link->ProcCount = 8;
  link->pProcedures = gWdProcs;
  return 0;
}
int32_t pdLoad(DllLink* link, void*) {
  link->ProcCount = 9;
  link->pProcedures = gPdProcs;
  link->pData = nullptr;
  return 0;
}
// Both transport entries use procedures that just return 0, so no socket is opened. The null row
// ends the table.
const DriverTableEntry kUdpRefusingTable[] = {
    {"TCP", &pdLoad, 0}, {"RFrame", &pdLoad, 0}, {"RXP 3.0", &wdLoad, 0}, {nullptr, nullptr, 0}};

TEST_F(SdkBridgeStart, ConnectAnswer213PostsOneFailureWithTheAdministratorText) {
  Eng_setDriverTable(kUdpRefusingTable);
  RecordingScreen screen;
  start(screen, launchFile(testsupport::reservedLoopbackPort(), "ZOXOverUDP=On\r\n"));
  // Put back right after the start, before any check, so a failed assertion cannot leave these
  // drivers in place for later tests.
  Eng_setDriverTable(nullptr);
  // The answer is in the low 16 bits of the status, so the rest is masked off.
  EXPECT_EQ(NCS_state().lastLoadStatus.load() & 0xFFFF, 213);
  // The session turns the one notice into the launcher's one status 4.
  expectFailure(screen, {ZOXNot_SessionFailedToConnect});
  auto p = connectionPosts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].object,
            "ZOX over UDP is required by your administrator, but the network or firewall conditions prevented it.");
}

}  // namespace
