#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/nginx.h"
#include "support/peer.h"
#include "support/scripted_peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/xvfb.h"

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
  uint16_t port = reservedLoopbackPort();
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

// Peers started side by side in four processes (as ctest -j runs tests), with
// outgoing connections taking local ports all the while: every peer binds
// the port it was given, and no two get the same one.
TEST(Ports, TwoHundredPeersInParallelEachBindTheirOwnPort) {
  PORTIVO_REQUIRE_PROGRAM("socat");
  constexpr int kProcesses = 4, kPeersEach = 50;
  int stopPipe[2];
  ASSERT_EQ(::pipe(stopPipe), 0);
  std::vector<std::pair<pid_t, int>> children;  // pid, its report's read end
  // Forked before this process starts a thread, so each child may start peers.
  for (int c = 0; c < kProcesses; ++c) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      ::close(stopPipe[1]);
      std::string lines;
      std::vector<std::unique_ptr<PeerProcess>> peers;
      for (int i = 0; i < kPeersEach; ++i) {
        uint16_t port = reservedLoopbackPort();
        auto& peer = peers.emplace_back(std::make_unique<PeerProcess>());
        std::string err =
            port == 0 ? "no port left"
                      : peer->start({.argv = {"socat", "-u",
                                              "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                              "OPEN:/dev/null"},
                                     .readyTcpPort = port});
        lines += err.empty() ? "port " + std::to_string(port) + "\n" : "fail " + std::to_string(port) + " " + err + "\n";
      }
      lines += "up\n";
      (void)!::write(report[1], lines.data(), lines.size());
      char byte;
      (void)!::read(stopPipe[0], &byte, 1);  // every peer stays up until the parent has looked
      peers.clear();
      ::_exit(0);
    }
    ::close(report[1]);
    children.emplace_back(child, report[0]);
  }
  ::close(stopPipe[0]);

  // Outgoing connections from this process, each on a local port of the
  // kernel's choosing, while the peers start.
  uint16_t listenPort = 0;
  int listener = listenOnLoopback(&listenPort);
  ASSERT_GE(listener, 0);
  std::atomic<bool> done{false};
  std::atomic<long> connections{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!done) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) ::close(fd);
    }
  });
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      while (!done) {
        int fd = connectToLoopback(listenPort);
        if (fd >= 0) {
          ::close(fd);
          ++connections;
        }
      }
    });

  std::multiset<int> ports;
  std::string failures;
  for (auto& [pid, fd] : children) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.find("up\n") == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, size_t(n));
    ::close(fd);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("port ", 0) == 0) ports.insert(std::stoi(line.substr(5)));
      else if (line != "up") failures += line + "\n";
    }
  }
  // All two hundred listen at once, each where it was told to.
  int accepting = 0;
  for (int port : ports) accepting += tcpPortAccepts(uint16_t(port));
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  range >> low;

  done = true;
  ::shutdown(listener, SHUT_RDWR);
  if (int fd = connectToLoopback(listenPort); fd >= 0) ::close(fd);  // wakes the accepting thread
  for (auto& t : threads) t.join();
  ::close(listener);
  ::close(stopPipe[1]);
  for (auto& [pid, fd] : children) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  EXPECT_EQ(failures, "");
  EXPECT_EQ(ports.size(), size_t(kProcesses * kPeersEach));
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size()) << "a port was handed out twice";
  EXPECT_EQ(accepting, int(ports.size()));
  if (!ports.empty()) { EXPECT_LT(*ports.rbegin(), low) << "a port from the kernel's own range"; }
  EXPECT_GT(connections.load(), 0);
}

// Nothing is bound at port, for TCP nor UDP.
void expectFreeForBoth(uint16_t port) {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    int s = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port << " is taken";
    ::close(s);
  }
}

// A peer that binds the ports after the one it was given (vpcd's second
// reader, a client's port range): every port of the run is reserved, so no
// other test is handed one of them, and each is free for both protocols.
TEST(Ports, EveryPortOfARunIsReserved) {
  for (bool even : {false, true}) {
    SCOPED_TRACE(even ? "even first" : "any first");
    const uint16_t first = reservedLoopbackPorts(10, even);
    ASSERT_NE(first, 0);
    if (even) {
      EXPECT_EQ(first % 2, 0);
    }
    for (uint16_t port = first; port < first + 10; ++port) {
      EXPECT_TRUE(loopbackPortIsReserved(port)) << port << " can be reserved by another test";
      expectFreeForBoth(port);
    }
  }
}

// A test that keeps the port of a peer it has ended (a port where nothing
// listens) must not reach another test's listener there: the in-process
// peer's port and the test store's stay this process's once they end.
TEST(Ports, APeerThatEndedLeavesItsPortReserved) {
  uint16_t scripted;
  {
    ScriptedPeer peer([](int) {});
    scripted = peer.port();
  }
  EXPECT_TRUE(loopbackPortIsReserved(scripted)) << scripted;
  EXPECT_FALSE(tcpPortAccepts(scripted));

  PORTIVO_REQUIRE_PROGRAM("python3");
  TempDir dir;
  uint16_t store;
  {
    TestStore server;
    ASSERT_EQ(server.start({}, dir.path()), "");
    const std::string& base = server.httpBase();
    store = uint16_t(std::stoi(base.substr(base.rfind(':') + 1)));
    EXPECT_TRUE(tcpPortAccepts(store));
  }
  EXPECT_TRUE(loopbackPortIsReserved(store)) << store;
  EXPECT_FALSE(tcpPortAccepts(store));
}

// The reservations outlive any removal of files: a process reserves ports
// with its TMPDIR in a folder that is then emptied (as a sweep of /tmp or of
// leftover test folders would), and every port stays held against every
// other process. Nothing of it lies in the folder to begin with.
TEST(Ports, NoFileRemovalTakesAReservation) {
  TempDir scratch;
  int report[2], stop[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(stop), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::close(stop[1]);
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    std::string lines;
    for (int i = 0; i < 10; ++i) lines += std::to_string(reservedLoopbackPort()) + "\n";
    for (int i = 0; i < 5; ++i) lines += std::to_string(reservedLoopbackUdpPort()) + "\n";
    const uint16_t run = reservedLoopbackPorts(5);
    for (uint16_t p = 0; p < 5; ++p) lines += std::to_string(run == 0 ? 0 : run + p) + "\n";
    lines += "up\n";
    (void)!::write(report[1], lines.data(), lines.size());
    char byte;
    (void)!::read(stop[0], &byte, 1);  // held until the parent has looked
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(stop[0]);
  std::string text;
  char buffer[1024];
  ssize_t n;
  while (text.find("up\n") == std::string::npos && (n = ::read(report[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, size_t(n));
  ::close(report[0]);

  std::vector<uint16_t> held;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && line != "up") held.push_back(uint16_t(std::stoi(line)));
  EXPECT_EQ(held.size(), 20u);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "a reservation left a file to remove";
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) std::filesystem::remove_all(entry);
  for (uint16_t port : held) {
    EXPECT_NE(port, 0);
    EXPECT_TRUE(loopbackPortIsReserved(port)) << port << " could be handed to a second test";
  }
  // This process, reserving on beside it, never gets one of them.
  std::set<uint16_t> mine;
  for (int i = 0; i < 50; ++i) mine.insert(reservedLoopbackPort());
  for (uint16_t port : held) EXPECT_EQ(mine.count(port), 0u) << port << " was handed out twice";

  ::close(stop[1]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// scripts/run reserves gpsd's port by the same names: while its reservation
// is held, no test reserves that port.
TEST(Ports, TheScriptsReservationKeepsTheTestsOff) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  PeerProcess holder;
  ASSERT_EQ(holder.start({.argv = {sourcePath("scripts/reserve-port").string(), "20000"}, .readyText = "\n"}), "");
  const std::string output = holder.output();
  const uint16_t port = uint16_t(std::stoi(output));
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  range >> low;
  EXPECT_GE(port, 20000);
  EXPECT_LT(port, low) << "a port from the kernel's own range";
  EXPECT_TRUE(loopbackPortIsReserved(port)) << output;
  // A port free for both protocols: nothing of the holder's listens there.
  expectFreeForBoth(port);
  holder.stop();
  EXPECT_EQ(holder.exitStatus(), 0) << holder.output();
}

// nginx writes a request's access-log line after the reply has gone; here
// each write of its is held 300 ms, so the line comes well after the reply.
// settle() returns only once it is there.
TEST(TestSupport, AnNginxThatLogsLateHasLoggedEveryAnsweredRequestOnceSettled) {
  PORTIVO_REQUIRE_PROGRAM("nginx");
  PORTIVO_REQUIRE_PROGRAM("strace");
  TempDir tmp;
  const auto slow = tmp.write("bin/nginx", "#!/bin/sh\nexec strace -f -qq -o /dev/null -e trace=write "
                                           "-e inject=write:delay_enter=300000 \"" +
                                               findProgram("nginx").string() + "\" \"$@\"\n");
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", ((tmp / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  tmp.write("www/page.txt", "page");
  const uint16_t port = reservedLoopbackPort();
  Nginx nginx;
  ASSERT_EQ(nginx.start(tmp / "nginx", port,
                        "server { listen 127.0.0.1:" + std::to_string(port) + "; root " + (tmp / "www").string() +
                            "; access_log " + (tmp / "access.log").string() + "; }"),
            "");

  int fd = connectToLoopback(port);
  ASSERT_GE(fd, 0);
  // Kept alive, as a client that reads by the length does: the reply is
  // whole before nginx logs it (a close would come only after the line).
  const std::string request = "GET /page.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  std::string reply;
  char buffer[512];
  for (ssize_t n; reply.find("\r\n\r\npage") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, size_t(n));
  ASSERT_NE(reply.find("\r\n\r\npage"), std::string::npos) << reply;

  nginx.settle();
  EXPECT_NE(TempDir::read(tmp / "access.log").find("GET /page.txt "), std::string::npos);
  ::close(fd);
  nginx.stop();
  ::setenv("PATH", path ? path : "/usr/bin:/bin", 1);
}

}  // namespace
}  // namespace testsupport

// A display keeps nothing in /tmp that another X server could take: one that
// tries a number and gives it up removes the socket file it found there, so
// a display started by a suite in another network namespace once lost its
// file while it ran. It listens only on its abstract name.
TEST(TestSupport, ADisplayListensOnlyOnItsAbstractName) {
  testsupport::XvfbDisplay display;
  ASSERT_EQ(display.start(320, 240), "");
  const std::string path = "/tmp/.X11-unix/X" + display.name().substr(1);
  std::ifstream unixSockets("/proc/net/unix");
  bool abstractName = false, fileName = false;
  auto endsWith = [](const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (std::string line; std::getline(unixSockets, line);) {
    abstractName = abstractName || endsWith(line, " @" + path);
    fileName = fileName || endsWith(line, " " + path);
  }
  EXPECT_TRUE(abstractName);
  EXPECT_FALSE(fileName) << path;
  EXPECT_EQ(display.xdotool("getdisplaygeometry"), 0);
}
