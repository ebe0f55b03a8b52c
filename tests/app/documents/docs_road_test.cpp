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

#include "../docs_home.h"
#include "../road_checks.h"
#include "desktop_host.h"
#include "documents/docs_manager.h"
#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_thumbnail.h"
#include "documents/qz/qz_utils.h"
#include "platform/image.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "support/file_share.h"
#include "support/xvfb.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "testhost_lib.h"

namespace {

// A drive of samples/ with the test store's address in place of STORE_URL,
// written into dir as name; false when the drive names no STORE_URL.
bool writeDrive(const testsupport::TempDir& dir, const std::string& sample, const std::string& storeBase,
                const std::string& name) {
  std::string script = testsupport::TempDir::read(testsupport::sourcePath(sample));
  const std::string url = "\"STORE_URL\"";
  auto at = script.find(url);
  if (at == std::string::npos) return false;
  script.replace(at, url.size(), "\"" + storeBase + "\"");
  dir.write(name, script);
  return true;
}

// Each named shot of dir loads and is not of one colour; with
// PORTIVO_SNAPSHOT_DIR set, a copy goes there to be looked at.
void checkShots(const std::filesystem::path& dir, const std::vector<std::string>& shots) {
  const char* keep = std::getenv("PORTIVO_SNAPSHOT_DIR");
  for (const auto& name : shots) {
    std::string why;
    auto shot = platform::Image::load(dir / name, &why);
    EXPECT_TRUE(shot) << name << ": " << why;
    if (shot) { EXPECT_TRUE(apptest::notOneColour(*shot)) << name; }
    if (keep && shot)
      std::filesystem::copy_file(dir / name, std::filesystem::path(keep) / name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

// The demo store with no session host, and the preferences of dir's home
// open for the test to set (empty, else why the store did not start).
std::string startDemoStoreWithHome(testsupport::TestStore& store, const testsupport::TempDir& dir) {
  testsupport::TestStoreOptions so;
  so.scenario = "demo";
  so.settings = {"host=127.0.0.1:9"};
  std::string why = store.start(so, dir.path());
  platform::HostPaths::setRootForTesting(dir / "home");
  platform::HostPrefs::resetDomainsForTesting();
  return why;
}

}  // namespace

TEST(DocsRoad, TheSidePanelsDocumentsTabShowsTheBlade) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  ASSERT_EQ(startDemoStoreWithHome(store, dir), "");
  platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
  platform::HostPaths::setRootForTesting(dir.path());
  platform::HostPrefs::resetDomainsForTesting();
  ASSERT_TRUE(writeDrive(dir, "samples/docs-blade.drive", store.httpBase(), "docs.drive"));
  auto r = apptest::runAppIn(dir, "--drive docs.drive --screens . --timeout 120", true);
  EXPECT_EQ(r.status, 0) << r.all;
  // The open panel shows the blade's white table on its left, where the
  // launch pad is dark.
  checkShots(dir.path(), {"docs-blade.png"});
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
std::vector<nlohmann::json> playDocumentsRoad(const std::string& drive, const std::vector<std::string>& shots,
                                              const std::vector<std::string>& shareSettings = {},
                                              const std::filesystem::path& keepShots = {}, bool launches = true) {
  testsupport::TempDir dir;
  testsupport::FileShareService share;
  testsupport::FileShareOptions fo;
  // The account of tools/fileshare/account: the user's folder, two
  // favourites, b.txt in "Alpha" served by "/content/x9".
  fo.settings = {"samlany=1", "content=1", "items=" + testsupport::sourcePath("tools/fileshare/account").string()};
  fo.settings.insert(fo.settings.end(), shareSettings.begin(), shareSettings.end());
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
  // Image tiles ask the service's own host for their thumbnails.
  prefs.setString(qz::QZThumbnailFetcher::kThumbnailHostSetting, share.controlPlane());
  prefs.setBool("settings_client_drive", true);
  prefs.setInteger("settings_log_maxLogLevel", 6);
  prefs.setInteger("settings_log_logDestination", 1);
  platform::HostPaths::setRootForTesting(dir / "unused");
  platform::HostPrefs::resetDomainsForTesting();
  const bool written = writeDrive(dir, drive, store.httpBase(), "documents.drive");
  EXPECT_TRUE(written);
  if (!written) return {};

  bool played = false;
  std::thread peer;
  if (launches)
    peer = std::thread([&] {
      testhost::HostOptions h;
      h.timeoutMs = 120000;
      played = host.accept(h) && testhost::tenvex::PlayDesktopShown(host, h);
    });
  ::setenv("SSL_CERT_FILE", share.caFile().c_str(), 1);
  auto r = apptest::runAppIn(dir, "--drive documents.drive --screens . --timeout 240", true);
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(r.status, 0) << r.all;
  if (launches) {
    apptest::joinHost(peer, played, host.port());
    EXPECT_TRUE(played) << host.error() << "\n" << r.all;
  }

  // The store's documents token, the service's logon by its assertion, the
  // document's download and the documents application's launch.
  auto log = apptest::requests(store);
  bool samlLogon = false, downloaded = false;
  for (const auto& e : share.requestLog()) {
    samlLogon = samlLogon || e.value("path", "") == "/saml-acs.aspx";
    downloaded = downloaded || e.value("path", "") == "/content/x9";
  }
  EXPECT_TRUE(samlLogon);
  if (launches) {
    EXPECT_TRUE(apptest::inOrder(log, {"GET /Orvane/Store/resources", "GET /docs/token",
                                       "POST /Orvane/Store/launch/editor"}))
        << testing::PrintToString(log);
    EXPECT_TRUE(downloaded);
    // The launch file carries the document on the client drive and its
    // mount point, and sharing stays off for a documents launch.
    std::string diagnostics;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir / "home"))
      if (f.path().extension() == ".csv") diagnostics += testsupport::TempDir::read(f.path());
    EXPECT_NE(diagnostics.find("\\\\Client\\C$\\b.txt"), std::string::npos);
    EXPECT_NE(diagnostics.find("MountPoint="), std::string::npos);
  }

  checkShots(dir.path(), shots);
  // The shots the caller looks at further, and the document's copy.
  if (!keepShots.empty()) {
    std::filesystem::create_directories(keepShots);
    for (const auto& name : shots)
      if (std::filesystem::exists(dir / name))
        std::filesystem::copy_file(dir / name, keepShots / name, std::filesystem::copy_options::overwrite_existing);
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir / "home"))
      if (f.path().filename() == "b.txt" && f.path().parent_path().filename() == "st-x9")
        std::filesystem::copy_file(f.path(), keepShots / "b.txt", std::filesystem::copy_options::overwrite_existing);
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

// The same road with no default route, and on the way the image tile's
// thumbnail, the folder's access list, the document's preview (its first
// download cut short and resumed) and its Send.
TEST(DocsLoopbackRoad, OnlyLoopbackUpTheDocumentsOpenPreviewSendAndLaunch) {
  ASSERT_TRUE(onlyLoopbackUp()) << "a network namespace of the test's own: " << std::strerror(errno);
  // The preview's page is drawn by the web engine, which wants a display.
  testsupport::XvfbDisplay display;
  ASSERT_EQ(display.startAsProcessDisplay(), "");
  constexpr int kCut = 300;
  testsupport::TempDir kept;
  const std::filesystem::path keptShots = kept / "shots";
  auto served = playDocumentsRoad("samples/documents-loopback.drive",
                                  {"docs.png", "docs-folder.png", "docs-share.png", "docs-cut.png", "docs-preview.png",
                                   "docs-send.png", "docs-launch.png"},
                                  {"cutcontent=" + std::to_string(kCut)}, keptShots);
  std::vector<std::string> ranges;
  bool thumbnail = false, acl = false, folderInfo = false;
  std::vector<nlohmann::json> sends;
  for (const auto& e : served) {
    const std::string path = e.value("path", "");
    const auto headers = e.value("headers", nlohmann::json::object());
    if (path == "/content/x9") ranges.push_back(headers.value("range", ""));
    // Photo.png's tile asks for a picture its icon's size.
    thumbnail = thumbnail || (path.rfind("/mthumb64x64/", 0) == 0 && path.size() > 4 &&
                              path.compare(path.size() - 4, 4, "/png") == 0);
    acl = acl || headers.value("op", "") == "getacl";
    // The panel's size and date: the folder's own record.
    folderInfo = folderInfo || (path == "/rest/folder.aspx" && headers.value("op", "") == "getex" &&
                                headers.value("id", "") == "s1");
    if (path == "/rest/file.aspx" && headers.value("op", "") == "send") sends.push_back(e);
  }
  // The cut download, then the rest of it from where it stopped.
  ASSERT_GE(ranges.size(), 2u) << testing::PrintToString(ranges);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(kCut) + "-");
  // The copy joined from both is the listed file (the MD5 of the listing).
  EXPECT_TRUE(qz::QZUtils::md5MatchesFileAtPath((keptShots / "b.txt").string(), "1c9eb8ac259c551b193d4dce5f34224a", 1024));
  EXPECT_TRUE(thumbnail);
  EXPECT_TRUE(acl);
  EXPECT_TRUE(folderInfo);
  // The thumbnail's picture where the tile's type plate would be, and the
  // document's text on the preview's white page.
  std::string why;
  if (auto shot = platform::Image::load(keptShots / "docs-folder.png", &why)) {
    const uint8_t* px = shot->pixel(642, 454);
    EXPECT_FALSE(px[0] == 60 && px[1] == 120 && px[2] == 200) << "the type plate, not the thumbnail";
  } else {
    ADD_FAILURE() << why;
  }
  if (auto shot = platform::Image::load(keptShots / "docs-preview.png", &why)) {
    int dark = 0;
    for (int y = 56; y < 76; ++y)
      for (int x = 0; x < 400; ++x) dark += shot->pixel(x, y)[0] < 128 ? 1 : 0;
    EXPECT_GT(dark, 100) << "no text on the preview";
  } else {
    ADD_FAILURE() << why;
  }
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].value("headers", nlohmann::json::object()).value("id", ""), "st-x9");
  EXPECT_NE(sends[0].value("body", "").find("zed%40acme.test"), std::string::npos) << sends[0].dump();
}

// The documents account by user name and password from Advanced, with no
// single sign-on: the service's logon by password, then its favourites.
TEST(DocsLoopbackRoad, APasswordLogonFromAdvancedOpensTheDocuments) {
  ASSERT_TRUE(onlyLoopbackUp()) << "a network namespace of the test's own: " << std::strerror(errno);
  testsupport::TempDir dir;
  testsupport::FileShareService share;
  testsupport::FileShareOptions fo;
  fo.settings = {"onesubdomain=1", "content=1", "items=" + testsupport::sourcePath("tools/fileshare/account").string()};
  ASSERT_EQ(share.start(fo, dir / "share"), "");
  testsupport::TestStore store;
  ASSERT_EQ(startDemoStoreWithHome(store, dir), "");
  auto& prefs = platform::HostPrefs::standard();
  prefs.setBool(docs::kDocsFeatureEnabledKey, true);
  prefs.setString(qz::QZAPIConnection::kControlPlaneSetting, share.controlPlane());
  prefs.setInteger("settings_log_maxLogLevel", 6);
  prefs.setInteger("settings_log_logDestination", 1);
  platform::HostPaths::setRootForTesting(dir / "unused");
  platform::HostPrefs::resetDomainsForTesting();
  ASSERT_TRUE(writeDrive(dir, "samples/documents-password.drive", store.httpBase(), "password.drive"));
  ::setenv("SSL_CERT_FILE", share.caFile().c_str(), 1);
  auto r = apptest::runAppIn(dir, "--drive password.drive --screens . --timeout 180", true);
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(r.status, 0) << r.all;

  // The subdomains of the name and password, then the logon to the one.
  std::vector<std::string> ops;
  bool saml = false;
  for (const auto& e : share.requestLog()) {
    const auto h = e.value("headers", nlohmann::json::object());
    const std::string op = h.value("op", "");
    saml = saml || e.value("path", "") == "/saml-acs.aspx";
    if (op == "getsubdomainbyuser" || op == "login") {
      ops.push_back(op);
      EXPECT_EQ(h.value("username", ""), "ann%40acme.test") << e.dump();
      if (op == "login") { EXPECT_EQ(e.value("host", "").rfind("acme.", 0), 0u) << e.dump(); }
    }
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"getsubdomainbyuser", "login"}));
  EXPECT_FALSE(saml);
  checkShots(dir.path(), {"docs-advanced.png", "docs-account.png", "docs-password.png"});
  share.stop();
}

// A folder of 3,000 items through the program: the grid paged on to its
// last page, where the last item's tile takes the tap and opens its menu.
TEST(DocsBigFolderRoad, ADriveTapsTheThreeThousandthItem) {
  ASSERT_TRUE(onlyLoopbackUp()) << "a network namespace of the test's own: " << std::strerror(errno);
  testsupport::TempDir kept;
  auto served = playDocumentsRoad("samples/documents-big.drive",
                                  {"docs-big.png", "docs-big-last.png", "docs-big-menu.png"}, {}, kept / "shots",
                                  false);
  bool listed = false;
  for (const auto& e : served)
    listed = listed || e.value("headers", nlohmann::json::object()).value("id", "") == "big3000";
  EXPECT_TRUE(listed);
}

// The last store deleted from its details ends the documents account: the
// service's session is logged out once, by the account's authid.
TEST(DocsLoopbackRoad, DeletingTheLastStoreLogsTheDocumentsSessionOut) {
  ASSERT_TRUE(onlyLoopbackUp()) << "a network namespace of the test's own: " << std::strerror(errno);
  testsupport::TempDir kept;
  auto served = playDocumentsRoad("samples/documents-delete.drive",
                                  {"docs-before-delete.png", "docs-delete.png", "docs-deleted.png"}, {},
                                  kept / "shots", false);
  std::vector<nlohmann::json> logouts;
  std::string lastAuthid;
  for (const auto& e : served) {
    const auto h = e.value("headers", nlohmann::json::object());
    if (h.value("op", "") == "logout") logouts.push_back(e);
    else if (logouts.empty() && h.contains("authid")) lastAuthid = h.value("authid", "");
  }
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].value("path", ""), "/rest/getAuthID.aspx");
  EXPECT_FALSE(lastAuthid.empty());
  EXPECT_EQ(logouts[0]["headers"].value("authid", ""), lastAuthid) << logouts[0].dump();
}

// A remote wipe of every user through the program, with only loopback up:
// the alert's text, then the documents folder emptied and the wipe's end
// reported for the device.
TEST(DocsLoopbackRoad, AWipeEmptiesTheDocumentsFolderWithItsText) {
  ASSERT_TRUE(onlyLoopbackUp()) << "a network namespace of the test's own: " << std::strerror(errno);
  testsupport::TempDir dir;
  testsupport::FileShareService share;
  ASSERT_EQ(share.start({}, dir / "share"), "");
  platform::HostPaths::setRootForTesting(dir / "home");
  platform::HostPrefs::resetDomainsForTesting();
  platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
  platform::HostPrefs::standard().setString(qz::QZAPIConnection::kControlPlaneSetting, share.controlPlane());
  ASSERT_NO_FATAL_FAILURE(apptest::writeSavedDocsAccount("DEV-ALL"));
  // An offline copy and a cached preview of the account.
  const std::filesystem::path dox = platform::HostPaths::documents() / "dox";
  const auto inDir = [&](const std::filesystem::path& p) { return std::filesystem::relative(p, dir.path()).string(); };
  dir.write(inDir(dox / "u1" / "st-x9" / "b.txt"), "offline copy");
  dir.write(inDir(dox / "u1" / "previews" / "c.txt"), "preview");
  platform::HostPaths::setRootForTesting(dir / "unused");
  platform::HostPrefs::resetDomainsForTesting();
  ASSERT_TRUE(std::filesystem::exists(dox / "u1" / "st-x9" / "b.txt"));
  ::setenv("SSL_CERT_FILE", share.caFile().c_str(), 1);
  auto r = apptest::runAppIn(
      dir, "--drive " + testsupport::sourcePath("samples/documents-wipe.drive").string() + " --screens . --timeout 90",
      true);
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(r.status, 0) << r.all;
  // The drive waited for the text; the alert is on its picture.
  EXPECT_NE(r.all.find("drive: alert \"OK\""), std::string::npos) << r.all;
  checkShots(dir.path(), {"docs-wipe.png", "docs-wiped.png"});
  EXPECT_FALSE(std::filesystem::exists(dox / "u1" / "st-x9" / "b.txt"));
  EXPECT_FALSE(std::filesystem::exists(dox / "u1" / "previews" / "c.txt"));
  if (std::filesystem::exists(dox)) {
    size_t left = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dox))
      if (f.is_regular_file()) ++left;
    EXPECT_EQ(left, 0u);
  }
  size_t checks = 0, done = 0;
  for (const auto& e : share.requestLog()) {
    const auto h = e.value("headers", nlohmann::json::object());
    if (h.value("deviceid", "") != "DEV-ALL") continue;
    checks += h.value("op", "") == "wipecheck";
    done += h.value("op", "") == "wipedone";
  }
  EXPECT_EQ(checks, 1u);
  EXPECT_EQ(done, 1u) << r.all;
  share.stop();
}
