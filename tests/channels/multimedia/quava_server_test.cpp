// The multimedia server on its own thread, the playlist and removal helpers
// and the webroot, against curl and ffmpeg on 127.0.0.1.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "channels/multimedia/http/http_quava_server.h"
#include "channels/multimedia/http/quava_utils.h"
#include "http_fixture.h"
#include "platform/host_paths.h"
#include "platform/webroot.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;


// Runs the one shared server through start, restart, failed start and stop, and checks the files
// and playlists it hands out with real clients. A file is served only if it lies under the
// temporary directory and its top directory is on the white list, so tests create the file, start
// the server, list the directory and then fetch. The port is known only after the start, and
// addresses are built from it. fetch returns the body whatever the HTTP status, so a refusal shows
// up as a body that differs from the expected one.
std::string fetch(uint16_t port, const std::string& path) {
  auto r = httptest::runProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(port) + path});
  return r.exitCode == 0 ? r.output : "curl failed";
}

class QuavaServer : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(platform::HostPaths::temporary() / "quava_1");
    segment = httptest::patternBytes(70'000, 3);
    tmp.write("tmp/quava_1/a.ts", segment);
  }
  std::string segment;
};

TEST_F(QuavaServer, RunsOnItsThreadAndARestartServesOnTheSamePort) {
  PORTIVO_REQUIRE_PROGRAM("curl");
  HTTPQuavaServer* server = HTTPQuavaServer::sharedHTTPQuavaServer();
  EXPECT_EQ(server->state(), HTTPQuavaServer::kStopped);
  EXPECT_EQ(server->documentRoot(), platform::HostPaths::temporary().string());
  QuavaUtils::startHttpQuavaServer();
  // Bound once the call returns: the movie addresses made next name its port.
  ASSERT_EQ(server->state(), HTTPQuavaServer::kRunning);
  // No port was set, so the number has to be read back from the running server.
  uint16_t port = server->port();
  ASSERT_NE(port, 0);
  EXPECT_NE(fetch(port, "/quava_1/a.ts"), segment);  // not listed yet
  server->addToWhiteList("quava_1");
  EXPECT_EQ(fetch(port, "/quava_1/a.ts"), segment);

  // A connection of the first thread lives on through the restart.
  int fd = httptest::connectTo(port);
  ASSERT_GE(fd, 0);
  std::string pending;
  httptest::Response r;
  httptest::sendAll(fd, "GET /quava_1/a.ts HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(httptest::readResponse(fd, pending, false, r));

  server->restart();
  ASSERT_EQ(server->state(), HTTPQuavaServer::kRunning);
  EXPECT_EQ(server->port(), port);
  // The white list outlives the restart: quava_1 is not added again.
  EXPECT_EQ(fetch(port, "/quava_1/a.ts"), segment);
  httptest::sendAll(fd, "GET /quava_1/a.ts HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(httptest::readResponse(fd, pending, false, r));
  EXPECT_EQ(r.body, segment);
  ::close(fd);

  server->stop();
  EXPECT_EQ(server->state(), HTTPQuavaServer::kStopped);
  EXPECT_LT(httptest::connectTo(port), 0);
  // The thread was started once; only a restart starts another.
  QuavaUtils::startHttpQuavaServer();
  EXPECT_EQ(server->state(), HTTPQuavaServer::kStopped);
}

TEST_F(QuavaServer, AFailedStartStaysStartingWithItsErrorUntilARestart) {
  PORTIVO_REQUIRE_PROGRAM("curl");
  uint16_t port = 0;
  // Holding a listener on the port makes the server's bind to it fail.
  int taken = testsupport::listenOnLoopback(&port);
  ASSERT_GE(taken, 0);
  HTTPQuavaServer* server = HTTPQuavaServer::sharedHTTPQuavaServer();
  server->setPort(port);
  QuavaUtils::startHttpQuavaServer();
  ASSERT_TRUE(server->lastError().has_value());
  EXPECT_EQ(server->state(), HTTPQuavaServer::kStarting);
  EXPECT_EQ(server->lastError()->domain, "ZOXTCPServerErrorDomain");
  EXPECT_EQ(server->lastError()->code, 1);
  // While the server is not running there is no address to give out, so the helper returns
  // nothing.
  EXPECT_FALSE(QuavaUtils::playListWithTs("http://localhost/x.ts", 1.0, 1, 0).has_value());

  ::close(taken);
  // The port has to be free by now, since the restart binds the same one; success also clears the
  // stored error.
  server->restart();
  ASSERT_EQ(server->state(), HTTPQuavaServer::kRunning);
  EXPECT_FALSE(server->lastError().has_value());
  server->addToWhiteList("quava_1");
  EXPECT_EQ(fetch(port, "/quava_1/a.ts"), segment);
  server->stop();
}

TEST_F(QuavaServer, IsOneObjectForEveryThread) {
  std::vector<HTTPQuavaServer*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own slot of a vector sized beforehand, so the slots need no lock; they
  // are read only after the joins.
  for (auto& s : seen) threads.emplace_back([&s] { s = HTTPQuavaServer::sharedHTTPQuavaServer(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<HTTPQuavaServer*>(seen.begin(), seen.end()).size(), 1u);
}

// Needs a suite name of its own: googletest does not allow TEST and TEST_F in one suite, and
// QuavaUtils is already the name of the helpers under test.
class QuavaUtilsTest : public testsupport::TempDirTest {};

TEST(QuavaUtils, TheOneEntryPlaylistRoundsTheTargetUpAndPrintsFiveDecimals) {
  EXPECT_EQ(QuavaOneEntryPlaylist("http://localhost:1/d/a.ts", 12.34),
            "#EXTM3U\n#EXT-X-TARGETDURATION:13\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXTINF:12.34000\nhttp://localhost:1/d/a.ts\n#EXT-X-ENDLIST\n");
  // The target is the whole seconds plus one, not a plain ceiling: 10.0 gives 11, and 0.5 gives 1.
  // The newline in the expected text keeps a longer number from matching.
  const struct {
    double duration;
    const char *target, *extinf;
  } cases[] = {{10.0, "TARGETDURATION:11\n", "EXTINF:10.00000\n"}, {0.5, "TARGETDURATION:1\n", "EXTINF:0.50000\n"}};
  for (auto& c : cases) {
    std::string text = QuavaOneEntryPlaylist("u", c.duration);
    EXPECT_NE(text.find(c.target), std::string::npos) << text;
    EXPECT_NE(text.find(c.extinf), std::string::npos) << text;
  }
}

TEST_F(QuavaUtilsTest, RemovalByPrefixIgnoresCaseAndKeepsLongerNumbers) {
  fs::path t = platform::HostPaths::temporary();
  tmp.write("tmp/quava_7_3_Ab12Cd/7_.m3u8", "x");
  tmp.write("tmp/QUAVA_7_x", "x");
  tmp.write("tmp/quava_70_1", "x");
  tmp.write("tmp/quava_7", "x");
  tmp.write("tmp/webroot/app/a.ipa", "x");
  // The trailing underscore is part of the prefix: quava_70_1 differs at that character and
  // quava_7 ends before it, so both stay. A match may be a directory with files in it, which goes
  // as a whole.
  QuavaUtils::removeQuavaFileStartString("quava_7_");
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(t)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"quava_70_1", "quava_7", "webroot"}));
}

// A playlist the helper wrote, served with its segment from the server,
// decodes in ffmpeg exactly as the segment file does.
TEST_F(QuavaUtilsTest, FfmpegPlaysAPlaylistFromTheServer) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("curl");
  fs::path dir = platform::HostPaths::temporary() / "quava_9_0_segs";
  fs::create_directories(dir);
  // One second at 10 frames per second: ten small frames to compare.
  auto made = httptest::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "testsrc=duration=1:size=64x48:rate=10", "-c:v", "mpeg2video", "-f", "mpegts",
                                    (dir / "0.ts").string()});
  ASSERT_EQ(made.exitCode, 0);
  QuavaUtils::startHttpQuavaServer();
  HTTPQuavaServer* server = HTTPQuavaServer::sharedHTTPQuavaServer();
  ASSERT_EQ(server->state(), HTTPQuavaServer::kRunning);
  server->addToWhiteList("quava_9_0_segs");
  std::string ts = "http://127.0.0.1:" + std::to_string(server->port()) + "/quava_9_0_segs/0.ts";
  auto url = QuavaUtils::playListWithTs(ts, 1.0, 9, 0);
  ASSERT_TRUE(url.has_value());
  std::string prefix = "http://localhost:" + std::to_string(server->port()) + "/quava_9_0_";
  ASSERT_EQ(url->substr(0, prefix.size()), prefix);
  EXPECT_EQ(url->substr(url->size() - 8), "/9_.m3u8");
  std::string playlistPath = url->substr(std::string("http://localhost:").size());
  playlistPath = playlistPath.substr(playlistPath.find('/'));
  // The test lists only the segment's directory, so the helper must have left the playlist
  // reachable itself.
  EXPECT_EQ(fetch(server->port(), playlistPath), QuavaOneEntryPlaylist(ts, 1.0));

  std::string served = "http://127.0.0.1:" + std::to_string(server->port()) + playlistPath;
  // framemd5 prints a checksum line per decoded frame, so equal output means the same frames with
  // the same timing.
  auto fromServer = httptest::runProgram({"ffmpeg", "-v", "error", "-i", served, "-f", "framemd5", "-"});
  auto fromFile = httptest::runProgram({"ffmpeg", "-v", "error", "-i", (dir / "0.ts").string(), "-f", "framemd5", "-"});
  ASSERT_EQ(fromServer.exitCode, 0);
  ASSERT_EQ(fromFile.exitCode, 0);
  // Frame lines start with the stream index, so this rules out two outputs that agree only because
  // neither holds a frame.
  EXPECT_NE(fromFile.output.find("0,"), std::string::npos);
  EXPECT_EQ(fromServer.output, fromFile.output);
  server->stop();
}

class Webroot : public testsupport::TempDirTest {};

TEST_F(Webroot, IsMadeOnceAndListedWithTheServer) {
  fs::path t = platform::HostPaths::temporary();
  // Starts without the temporary directory, so the call below has to create it.
  fs::remove_all(t);
  EXPECT_EQ(HttpServer_tempDirectory(), t);
  EXPECT_TRUE(fs::is_directory(t));
  EXPECT_EQ(HttpServer_webrootPath(std::nullopt), t / "webroot");
  EXPECT_TRUE(fs::is_directory(t / "webroot"));
  tmp.write("tmp/webroot/kept", "x");
  EXPECT_EQ(HttpServer_createWebroot(), t / "webroot");
  EXPECT_TRUE(fs::exists(t / "webroot" / "kept"));
  EXPECT_EQ(HttpServer_webrootPath("app1"), t / "webroot" / "app1");
  auto listed = HTTPQuavaServer::sharedHTTPQuavaServer()->whiteList();
  // Several calls above went through the webroot, yet it must be listed once, not once per call.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "webroot"), 1);
}

TEST_F(Webroot, AFileOfItsNameIsNoWebroot) {
  tmp.write("tmp/webroot", "not a directory");
  // With a plain file in the way no directory can be made: both calls return nothing, and the name
  // must not reach the white list.
  EXPECT_EQ(HttpServer_createWebroot(), std::nullopt);
  EXPECT_EQ(HttpServer_webrootPath("app1"), std::nullopt);
  EXPECT_TRUE(HTTPQuavaServer::sharedHTTPQuavaServer()->whiteList().empty());
}

}  // namespace
