#include <gtest/gtest.h>
#include <signal.h>

#include "support/peer.h"
#include "support/temp_dir.h"

namespace testsupport {
namespace {

TEST(TestSupport, TempDirIsRemovedWithItsContents) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    dir.write("a/b/c.txt", "hello");
    EXPECT_EQ(TempDir::read(dir / "a/b/c.txt"), "hello");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

// A peer's log read while it writes: a line without its newline is not yet a
// record, and empty lines are none.
TEST(TestSupport, OnlyFinishedLinesOfALogAreRead) {
  TempDir dir;
  EXPECT_EQ(TempDir::readCompleteLines(dir.write("log", "{\"a\": 1}\n\n{\"b\": 2}\n{\"method\": ")),
            (std::vector<std::string>{"{\"a\": 1}", "{\"b\": 2}"}));
  EXPECT_TRUE(TempDir::readCompleteLines(dir / "absent").empty());
}

TEST(TestSupport, PeerStartsWhenReadyAndIsAlwaysStopped) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  TempDir dir;
  dir.write("index.html", "ok");
  uint16_t port = freeLoopbackPort();
  ASSERT_NE(port, 0);
  pid_t pid;
  {
    PeerProcess peer;
    std::string err = peer.start({.argv = {"python3", "-m", "http.server", "--bind", "127.0.0.1",
                                           std::to_string(port)},
                                  .readyTcpPort = port,
                                  .workingDirectory = dir.path()});
    ASSERT_EQ(err, "");
    pid = peer.pid();
    EXPECT_TRUE(peer.running());
    EXPECT_TRUE(tcpPortAccepts(port));
  }
  EXPECT_NE(::kill(pid, 0), 0) << "the peer is gone after its owner";
  EXPECT_FALSE(tcpPortAccepts(port));
}

TEST(TestSupport, PeerThatExitsEarlyReportsItsOutput) {
  PeerProcess peer;
  std::string err = peer.start({.argv = {"sh", "-c", "echo bad option >&2; exit 3"}, .readyText = "never"});
  EXPECT_NE(err.find("bad option"), std::string::npos) << err;
}

TEST(TestSupport, MissingProgramIsReported) {
  PeerProcess peer;
  EXPECT_NE(peer.start({.argv = {"no-such-program-portivo"}}).find("not installed"), std::string::npos);
}

}  // namespace
}  // namespace testsupport
