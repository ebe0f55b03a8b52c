// The program itself: with samples/docs-blade.drive the side panel's
// documents tab shows the blade; with samples/documents.drive the launch
// pad's documents tab logs on, opens a folder and launches a document on
// the test host.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <thread>

#include "../road_checks.h"
#include "desktop_host.h"
#include "documents/docs_manager.h"
#include "documents/qz/qz_connection.h"
#include "platform/image.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "support/file_share.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "testhost_lib.h"

TEST(DocsRoad, TheSidePanelsDocumentsTabShowsTheBlade) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  testsupport::TestStoreOptions so;
  so.scenario = "demo";
  so.settings = {"host=127.0.0.1:9"};
  ASSERT_EQ(store.start(so, dir.path()), "");
  platform::HostPaths::setRootForTesting(dir / "home");
  platform::HostPrefs::resetDomainsForTesting();
  platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
  platform::HostPaths::setRootForTesting(dir.path());
  platform::HostPrefs::resetDomainsForTesting();
  std::string script = testsupport::TempDir::read(testsupport::sourcePath("samples/docs-blade.drive"));
  const std::string url = "\"STORE_URL\"";
  auto at = script.find(url);
  ASSERT_NE(at, std::string::npos);
  script.replace(at, url.size(), "\"" + store.httpBase() + "\"");
  dir.write("docs.drive", script);
  auto r = apptest::runAppIn(dir, "--drive docs.drive --screens . --timeout 120", true);
  EXPECT_EQ(r.status, 0) << r.all;
  // The open panel shows the blade's white table on its left, where the
  // launch pad is dark.
  std::string why;
  auto shot = platform::Image::load(dir / "docs-blade.png", &why);
  ASSERT_TRUE(shot) << why << r.all;
  for (auto [x, y] : {std::pair{100, 300}, std::pair{300, 600}}) {
    const uint8_t* px = shot->pixel(x, y);
    EXPECT_GT(px[0] + px[1] + px[2], 3 * 240) << x << "," << y;
  }
}

namespace {

// The documents road of a drive: the store's documents account logs on to
// tools/fileshare, a favourite opens, its b.txt is launched on the test host.
// The shots named must show something. Answers the service's request log.
std::vector<nlohmann::json> playDocumentsRoad(const std::string& drive, const std::vector<std::string>& shots) {
  testsupport::TempDir dir;
  testsupport::FileShareService share;
  testsupport::FileShareOptions fo;
  // The account of tools/fileshare/account: the user's folder, two
  // favourites, b.txt in "Alpha" served by "/content/x9".
  fo.settings = {"samlany=1", "content=1", "items=" + testsupport::sourcePath("tools/fileshare/account").string()};
  EXPECT_EQ(share.start(fo, dir / "share"), "");
  testhost::TestHost host;
  EXPECT_TRUE(host.listen()) << host.error();
  testsupport::TestStore store;
  testsupport::TestStoreOptions so;
  so.scenario = "demo+docs-token";
  so.settings = {"host=127.0.0.1:" + std::to_string(host.port()), "docs=1"};
  EXPECT_EQ(store.start(so, dir.path()), "");
  // The home: the documents switch, the service's address, client drives
  // (a documents launch needs them) and the log that shows the launch file.
  platform::HostPaths::setRootForTesting(dir / "home");
  platform::HostPrefs::resetDomainsForTesting();
  auto& prefs = platform::HostPrefs::standard();
  prefs.setBool(docs::kDocsFeatureEnabledKey, true);
  prefs.setString(qz::QZAPIConnection::kControlPlaneSetting, share.controlPlane());
  prefs.setBool("settings_client_drive", true);
  prefs.setInteger("settings_log_maxLogLevel", 6);
  prefs.setInteger("settings_log_logDestination", 1);
  platform::HostPaths::setRootForTesting(dir / "unused");
  platform::HostPrefs::resetDomainsForTesting();
  std::string script = testsupport::TempDir::read(testsupport::sourcePath(drive));
  const std::string url = "\"STORE_URL\"";
  auto at = script.find(url);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return {};
  script.replace(at, url.size(), "\"" + store.httpBase() + "\"");
  dir.write("documents.drive", script);

  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions h;
    h.timeoutMs = 120000;
    played = host.accept(h) && testhost::tenvex::PlayDesktopShown(host, h);
  });
  ::setenv("SSL_CERT_FILE", share.caFile().c_str(), 1);
  auto r = apptest::runAppIn(dir, "--drive documents.drive --screens . --timeout 240", true);
  ::unsetenv("SSL_CERT_FILE");
  apptest::joinHost(peer, played, host.port());
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(played) << host.error() << "\n" << r.all;

  // The store's documents token, the service's logon by its assertion, the
  // document's download and the documents application's launch.
  auto log = apptest::requests(store);
  EXPECT_TRUE(apptest::inOrder(log, {"GET /Orvane/Store/resources", "GET /docs/token",
                                     "POST /Orvane/Store/launch/editor"}))
      << testing::PrintToString(log);
  bool samlLogon = false, downloaded = false;
  for (const auto& e : share.requestLog()) {
    samlLogon = samlLogon || e.value("path", "") == "/saml-acs.aspx";
    downloaded = downloaded || e.value("path", "") == "/content/x9";
  }
  EXPECT_TRUE(samlLogon);
  EXPECT_TRUE(downloaded);

  // The launch file carries the document on the client drive and its mount
  // point, and sharing stays off for a documents launch.
  std::string diagnostics;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir / "home"))
    if (f.path().extension() == ".csv") diagnostics += testsupport::TempDir::read(f.path());
  EXPECT_NE(diagnostics.find("\\\\Client\\C$\\b.txt"), std::string::npos);
  EXPECT_NE(diagnostics.find("MountPoint="), std::string::npos);

  for (const auto& name : shots) {
    std::string why;
    auto shot = platform::Image::load(dir / name, &why);
    EXPECT_TRUE(shot) << name << ": " << why;
    if (shot) EXPECT_TRUE(apptest::notOneColour(*shot)) << name;
  }
  auto served = share.requestLog();
  share.stop();
  return served;
}

// The loopback link alone, as on a device with no network but this host's
// own services: the process (and what it starts) gets a namespace of its own.
bool onlyLoopbackUp() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(DocsRoad, TheDocumentsTabOpensAFolderAndLaunchesADocument) {
  playDocumentsRoad("samples/documents.drive", {"docs.png", "docs-folder.png", "docs-launch.png"});
}

// The same road with no default route, and the document's preview and its
// Send screen on the way.
TEST(DocsLoopbackRoad, OnlyLoopbackUpTheDocumentsOpenPreviewSendAndLaunch) {
  ASSERT_TRUE(onlyLoopbackUp()) << "a network namespace of the test's own: " << std::strerror(errno);
  auto served = playDocumentsRoad("samples/documents-loopback.drive",
                                  {"docs.png", "docs-folder.png", "docs-preview.png", "docs-send.png", "docs-launch.png"});
  size_t downloads = 0;
  for (const auto& e : served) downloads += e.value("path", "") == "/content/x9" ? 1 : 0;
  EXPECT_GE(downloads, 1u);
}
