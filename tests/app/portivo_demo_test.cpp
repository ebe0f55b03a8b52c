// The built application driven from a first start to a session, as
// scripts/run drives it: samples/demo.drive against the test store's demo
// account (an accounts service whose one store is behind the token
// service's login form) and the test host's desktop-shown scenario.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "road_checks.h"
#include "desktop_host.h"
#include "platform/image.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/xvfb.h"
#include "testhost_lib.h"

namespace {

using apptest::inOrder;
using apptest::requests;
using apptest::sessionCodes;

// Not one colour: the picture shows a screen.
bool varied(const std::filesystem::path& p) {
  std::string why;
  auto image = platform::Image::load(p, &why);
  return image && image->width > 0 && apptest::notOneColour(*image);
}

// The test host and the demo store that names it, and samples/demo.drive
// with the store's address typed, as scripts/run fills it in.
class PortivoDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.listen()) << host.error();
    testsupport::TestStoreOptions o;
    o.scenario = "demo";
    o.settings = {"host=127.0.0.1:" + std::to_string(host.port())};
    ASSERT_EQ(store.start(o, dir.path()), "");
    script = testsupport::TempDir::read(testsupport::sourcePath("samples/demo.drive"));
    replace("\"STORE_URL\"", "\"" + store.httpBase() + "\"");
  }
  void replace(const std::string& from, const std::string& to) {
    auto at = script.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    script.replace(at, from.size(), to);
  }

  testsupport::TempDir dir;
  testhost::TestHost host;
  testsupport::TestStore store;
  std::string script;
};

TEST_F(PortivoDemo, TheDemoDriveGoesFromTheWelcomeToTheSessionsScreen) {
  dir.write("demo.drive", script);

  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions h;
    h.timeoutMs = 60000;
    played = host.accept(h) && testhost::tenvex::PlayDesktopShown(host, h);
  });
  auto r = apptest::runAppIn(dir, "--drive demo.drive --snapshot session.png --timeout 150", true);
  if (!played) {
    // A drive that never reached the host: a connection that ends at once
    // frees the host's wait.
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  peer.join();
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(played) << host.error() << "\n" << r.all;
  EXPECT_EQ(sessionCodes(r), (std::vector<int>{0, 9, 1, 11, 2, 10, 12, 7})) << r.all;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the drive ran 18 steps") << r.all;

  // The road on the wire: the typed address found to be an accounts
  // service, its logon through the login form with the typed answers, the
  // one store's discovery and resources, its launch file.
  auto log = requests(store);
  EXPECT_TRUE(inOrder(log, {"GET /", "GET /Orvane/Roaming/Accounts", "POST /token/tokens",
                            "POST /token/explicit/Submit", "GET /Orvane/Roaming/Accounts",
                            "GET /Orvane/Store/discovery", "GET /Orvane/Store/endpoints",
                            "GET /Orvane/Store/resources", "POST /Orvane/Store/launch/desktop"}))
      << testing::PrintToString(log);
  for (const auto& body : apptest::bodiesSentTo(store, "/token/explicit/Submit")) {
    EXPECT_NE(body.find("username=user"), std::string::npos) << body;
    EXPECT_NE(body.find("password=secret"), std::string::npos) << body;
  }

  for (const char* name : {"welcome.png", "account.png", "launchpad.png", "launch.png"})
    EXPECT_TRUE(varied(dir / name)) << name;
  EXPECT_EQ(testsupport::TempDir::read(dir / "session.png"),
            testsupport::TempDir::read(testsupport::sourcePath("tests/channels/tenvex/golden/desktop.png")));

  // The account stays, its featured desktop made its first favourite.
  auto stores = apptest::runAppIn(dir, "--stores", false);
  EXPECT_NE(stores.all.find("\nname:    Demo\n"), std::string::npos) << stores.all;
  EXPECT_NE(stores.all.find("\nappHasBeenPopulated:  1\n"), std::string::npos) << stores.all;
}

// The same drive in a window on a virtual X display: the drive's waits (the
// login form's among them) leave the window drawing and taking input, and
// the drive runs to its end.
TEST_F(PortivoDemo, WindowInputTheDemoDriveRunsInAWindowToItsEnd) {
  PORTIVO_REQUIRE_PROGRAM("Xvfb");
  testsupport::XvfbDisplay display;
  std::string why = display.start();
  ASSERT_TRUE(why.empty()) << why;
  dir.write("demo.drive", script);
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions h;
    h.timeoutMs = 60000;
    played = host.accept(h) && testhost::tenvex::PlayDesktopShown(host, h);
  });
  setenv("DISPLAY", display.name().c_str(), 1);
  auto r = apptest::runAppIn(dir, "--window 1024x768 --drive demo.drive --timeout 150", true);
  unsetenv("DISPLAY");
  apptest::joinHost(peer, played, host.port());
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(played) << host.error() << "\n" << r.all;
  EXPECT_NE(r.all.find("\nwindow: "), std::string::npos) << r.all;
  EXPECT_EQ(sessionCodes(r), (std::vector<int>{0, 9, 1, 11, 2, 10, 12, 7})) << r.all;
  // (The leak checker may add its count of suppressed leaks after it.)
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "PortivoiPad: the drive ran 18 steps"), r.lines.end()) << r.all;
  EXPECT_EQ(r.all.find("AddressSanitizer"), std::string::npos) << r.all;
}

// A drive that ends while its session is still open: the program ends with
// the engine's threads still running, and nothing they touch is gone.
TEST_F(PortivoDemo, QuittingWithTheSessionOpenEndsCleanly) {
  replace("session 7 60", "quit");
  dir.write("quit.drive", script);

  std::thread peer([&] {
    testhost::HostOptions h;
    h.timeoutMs = 60000;
    if (host.accept(h)) testhost::tenvex::PlayDesktopShown(host, h);
  });
  auto r = apptest::runAppIn(dir, "--drive quit.drive --timeout 150", true);
  int fd = testsupport::connectToLoopback(host.port());
  if (fd >= 0) ::close(fd);
  peer.join();
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(r.all.find("AddressSanitizer"), std::string::npos) << r.all;
  EXPECT_EQ(r.all.find("runtime error"), std::string::npos) << r.all;
}

}  // namespace
