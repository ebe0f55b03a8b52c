// The drives of samples/ that add an account on an agent-service store, run
// in a window on a virtual X display as scripts/run runs them headless: the
// store's address verified, the credentials typed, the launch pad's
// applications and the desktop launched on the test host, to the drive's
// end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app_run.h"
#include "ctl_host.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/xvfb.h"
#include "testhost_lib.h"

namespace {

struct DriveCase {
  const char* drive;
  const char* scenario;
  std::vector<std::string> settings;
  bool https;
  const char* apps;  // the picture the drive takes of the launch pad's applications
};

}  // namespace

TEST(WindowDrives, WindowInputEachAgentStoreDriveOfSamplesRunsInAWindowToItsEnd) {
  PORTIVO_REQUIRE_PROGRAM("Xvfb");
  const DriveCase cases[] = {
      {"add-account.drive", "markers+agent", {"root=morvath"}, false, "agent-apps.png"},
      {"add-account-se.drive", "gateway-se+agent", {"gateway_cookie=lume6_user_session"}, true, "se-apps.png"},
      {"add-account-ae.drive", "gateway-ae+agent", {"gateway_cookie=OrvGwyTicket", "domain=corp"}, true,
       "ae-apps.png"},
  };
  testsupport::XvfbDisplay display;
  std::string why = display.start();
  ASSERT_TRUE(why.empty()) << why;
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.drive);
    testsupport::TempDir dir;
    testhost::TestHost host;
    ASSERT_TRUE(host.listen()) << host.error();
    testsupport::TestStore store;
    testsupport::TestStoreOptions o;
    o.scenario = c.scenario;
    o.settings = c.settings;
    o.settings.push_back("host=127.0.0.1:" + std::to_string(host.port()));
    testsupport::TestPki pki;
    if (c.https) {
      ASSERT_EQ(testsupport::makeTestPki(dir.path() / "pki", "localhost", pki), "");
      o.http = false;
      o.https = true;
      o.cert = pki.serverCert;
      o.key = pki.serverKey;
    }
    ASSERT_EQ(store.start(o, dir.path()), "");
    // The test CA names the server "localhost".
    std::string address = c.https ? "https://localhost" + store.httpsBase().substr(store.httpsBase().rfind(':'))
                                  : store.httpBase();
    std::string drive = testsupport::TempDir::read(testsupport::sourcePath(std::string("samples/") + c.drive));
    // The typed address (the comments name it too).
    auto at = drive.find("\"STORE_URL\"");
    ASSERT_NE(at, std::string::npos);
    drive.replace(at, 11, "\"" + address + "\"");
    dir.write("add.drive", drive);

    bool played = false;
    std::thread peer([&] {
      testhost::HostOptions h;
      h.timeoutMs = 60000;
      played = host.accept(h) && testhost::ctl::PlayControlChannels(host, h, "Starting your desktop");
    });
    std::string env = "DISPLAY=" + display.name();
    if (c.https) env += " SSL_CERT_FILE=" + pki.caCert.string();
    auto r = apptest::runAppIn(dir, "--window 1024x768 --add-account --drive add.drive --screens . --timeout 150",
                               true, env);
    apptest::joinHost(peer, played, host.port());
    EXPECT_EQ(r.status, 0) << r.all;
    EXPECT_TRUE(played) << host.error() << "\n" << r.all;
    EXPECT_NE(r.all.find("\nwindow: "), std::string::npos) << r.all;
    EXPECT_TRUE(std::filesystem::exists(dir / c.apps)) << r.all;
    EXPECT_NE(std::find_if(r.lines.begin(), r.lines.end(),
                           [](const std::string& l) { return l.rfind("PortivoiPad: the drive ran ", 0) == 0; }),
              r.lines.end())
        << r.all;
    EXPECT_EQ(r.all.find("AddressSanitizer"), std::string::npos) << r.all;
  }
}
