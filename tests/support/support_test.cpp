#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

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

// A test that dies without stopping its peer (an abort) takes the peer with it.
TEST(TestSupport, PeerEndsWhenItsTestDies) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Nothing else runs in this process yet, so the child may start a peer.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    PeerProcess peer;
    pid_t pid = peer.start({.argv = {"sleep", "600"}}).empty() ? peer.pid() : -1;
    (void)!::write(fds[1], &pid, sizeof pid);
    ::_exit(1);
  }
  ::close(fds[1]);
  pid_t peer = -1;
  ASSERT_EQ(::read(fds[0], &peer, sizeof peer), ssize_t(sizeof peer));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GT(peer, 0) << "the child could not start its peer";
  // Gone, or dead and not yet reaped by whoever adopted it.
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(peer) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z" && state != "X";
  };
  for (int i = 0; i < 500 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive()) << "the peer outlived its test";
  if (alive()) ::kill(peer, SIGKILL);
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
