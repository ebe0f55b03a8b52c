// SIGTERM in every state of the built program: at start, in a drive's
// wait, in a session, with a store list write pending, with a trace
// message file that never ends, and with the main thread held by a peer
// that never finishes its answer. Each time the program says it ends on the
// signal, ends its session, keeps the store list and exits 143 within
// seconds; no thread dies of the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A listener that takes connections and answers nothing, or a byte a
// second: it holds whoever asks for as long as the test runs.
class SilentPeer {
 public:
  explicit SilentPeer(bool trickle) : trickle_(trickle) {
    fd_ = testsupport::listenOnLoopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentPeer() {
    done_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : clients_) ::close(c);
  }
  uint16_t port() const { return port_; }
  // Until a client has connected.
  void waitForClient() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !clients_.empty(); });
  }

 private:
  void serve() {
    while (!done_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      {
        std::lock_guard lk(mu_);
        clients_.push_back(c);
      }
      cv_.notify_all();
      if (!trickle_) continue;
      // "HTTP/1.1 200 OK" and on, a byte a second, on this connection only.
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      for (size_t i = 0; !done_ && i < answer.size(); ++i) {
        if (::send(c, &answer[i], 1, MSG_NOSIGNAL) != 1) break;
        for (int t = 0; t < 10 && !done_; ++t) std::this_thread::sleep_for(100ms);
      }
    }
  }
  bool trickle_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> clients_;  // under mu_ while the thread runs
  std::thread thread_;
};

class TerminationSignal : public ::testing::Test {
 protected:
  // Starts the program, waits for ready, sends SIGTERM and waits for its
  // end; true when it said so and exited 143 within 10 s of the signal.
  void endsOnSignal(const std::vector<std::string>& args, const std::string& ready,
                    const std::vector<std::string>& env = {}, const std::function<void()>& beforeSignal = {}) {
    testsupport::PeerOptions o;
    o.argv = {PORTIVO_APP_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.readyText = ready;
    o.extraEnv = {"PORTIVO_HOME=" + home.path().string()};
    o.extraEnv.insert(o.extraEnv.end(), env.begin(), env.end());
    ASSERT_EQ(app.start(o), "");
    if (beforeSignal) beforeSignal();
    auto sent = std::chrono::steady_clock::now();
    ::kill(app.pid(), SIGTERM);
    EXPECT_TRUE(app.waitForOutput("PortivoiPad: ending on signal 15", 10s)) << app.output();
    while (app.running() && std::chrono::steady_clock::now() - sent < 10s) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(app.running()) << app.output();
    EXPECT_EQ(app.exitStatus(), 143) << app.output();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  }
  // Whether --stores lists the account.
  bool listsAccount(const std::string& address) {
    testsupport::PeerProcess list;
    testsupport::PeerOptions o;
    o.argv = {PORTIVO_APP_BINARY, "--stores"};
    o.extraEnv = {"PORTIVO_HOME=" + home.path().string()};
    return list.start(o).empty() && list.waitForOutput("address: " + address + "\n", 20s);
  }
  testsupport::TempDir home;
  testsupport::PeerProcess app;
  double seconds = 0;
};

// SIGTERM 1 ms, 2 ms, ... 200 ms after the exec: the program ends in order
// (143), or the signal killed it before its pre-init step blocked the
// signals (the loader's and the sanitizers' start); never anything else,
// and never later than 10 s after the signal. On a loaded machine the start
// can outlast those 200 ms: the signals then go on every 50 ms until one
// comes after the pre-init step (within 5 s).
TEST_F(TerminationSignal, AtEveryMillisecondOfTheStart) {
  auto script = home.write("wait.drive", "wait \"nothing shows this\" 120\n");
  int inOrder = 0, beforePreInit = 0;
  for (int ms = 1; ms <= 200 || (inOrder == 0 && ms <= 5000); ms += ms < 200 ? 1 : 50) {
    SCOPED_TRACE(std::to_string(ms) + " ms");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("PORTIVO_HOME", home.path().c_str(), 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(PORTIVO_APP_BINARY, PORTIVO_APP_BINARY, "--drive", script.c_str(), "--screens", home.path().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The signal's moment is the stimulus here, not a wait for an event.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid, SIGTERM);
    auto sent = std::chrono::steady_clock::now();
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - sent < 10s)
      std::this_thread::sleep_for(5ms);
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "still running 10 s after the signal";
      continue;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 143) {
      ++inOrder;
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) {
      ++beforePreInit;
    } else {
      ADD_FAILURE() << "ended with status " << status;
    }
  }
  // How the window splits depends on the build (a sanitizer's start is long).
  RecordProperty("in_order", inOrder);
  RecordProperty("before_pre_init", beforePreInit);
  EXPECT_GT(inOrder, 0);
}

// At the start's first step, while libraries start their threads.
TEST_F(TerminationSignal, AtStart) {
  auto script = home.write("wait.drive", "wait \"nothing shows this\" 120\n");
  endsOnSignal({"--drive", script.string(), "--screens", home.path().string()}, "startup: ");
}

TEST_F(TerminationSignal, InADrivesWait) {
  auto script = home.write("wait.drive", "wait \"nothing shows this\" 120\n");
  endsOnSignal({"--drive", script.string(), "--screens", home.path().string()}, "drive: wait");
}

// A store road held by a server that never answers: the store it added is
// on disk after the end, whether its write was still pending or not.
TEST_F(TerminationSignal, WithAStoreWritePending) {
  SilentPeer peer(false);
  const std::string address = "http://127.0.0.1:" + std::to_string(peer.port()) + "/Held/Store";
  endsOnSignal({"--store", address}, "store: " + address);
  std::string out;
  testsupport::PeerProcess list;
  testsupport::PeerOptions o;
  o.argv = {PORTIVO_APP_BINARY, "--stores"};
  o.extraEnv = {"PORTIVO_HOME=" + home.path().string()};
  ASSERT_EQ(list.start(o), "");
  EXPECT_TRUE(list.waitForOutput("address: " + address + "\n", 20s)) << list.output();
}

// The trace settings name a device as their message file: it is refused at
// once, and the start goes on to where the signal finds it.
TEST_F(TerminationSignal, WithADeviceForTheTraceMessageFile) {
  home.write("Library/Private/ZoxSdk_VaRodiv.ini",
             "[VaRodiv]\r\nEnabled=yes\r\nAeExtTraceMsgFileName=/dev/zero\r\n");
  SilentPeer peer(false);
  const std::string address = "http://127.0.0.1:" + std::to_string(peer.port()) + "/Held/Store";
  endsOnSignal({"--store", address}, "store: " + address);
  EXPECT_NE(app.output().find("AE Trace: the message file '/dev/zero' is not a regular file"), std::string::npos)
      << app.output();
}

// The message file is a sparse file of 1 TB of zeros: only its first 4 MB
// are read, and the start is where the signal finds it.
TEST_F(TerminationSignal, WithAHugeSparseTraceMessageFile) {
  const auto zeros = home.path() / "Library/Private/zeros.msg";
  std::filesystem::create_directories(zeros.parent_path());
  { std::ofstream(zeros.string()); }
  std::filesystem::resize_file(zeros, uintmax_t(1) << 40);
  home.write("Library/Private/ZoxSdk_VaRodiv.ini",
             "[VaRodiv]\r\nEnabled=yes\r\nAeExtTraceMsgFileName=" + zeros.string() + "\r\n");
  SilentPeer peer(false);
  const std::string address = "http://127.0.0.1:" + std::to_string(peer.port()) + "/Held/Store";
  endsOnSignal({"--store", address}, "store: " + address);
  EXPECT_NE(app.output().find("AE Trace: the message file is longer than"), std::string::npos) << app.output();
  EXPECT_EQ(app.output().find("did not finish in time"), std::string::npos) << app.output();
}

// A session against the test host: the signal ends it (the host sees the
// client close) before the program exits.
TEST_F(TerminationSignal, InASession) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  options.timeoutMs = 30000;
  std::mutex mu;
  std::condition_variable cv;
  bool negotiated = false;
  std::atomic<bool> served{false};
  std::thread peer([&] {
    bool ok = host.accept(options) && host.handshake(options);
    {
      std::lock_guard lk(mu);
      negotiated = true;
    }
    cv.notify_all();
    served = ok && host.runSteps({{testhost::Step::ExpectClose, {}}}, options);
  });
  auto file = home.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                                            std::to_string(host.port()) +
                                            "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n"
                                            "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n");
  endsOnSignal({file.string()}, "status: connect: 0", {}, [&] {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return negotiated; });
  });
  peer.join();
  EXPECT_TRUE(served) << host.error() << "\n" << app.output();
}

// The session's address is a name for the HTTP browser to resolve, and the
// browser answers a byte a second: the signal, sent while the resolution
// reads, ends the session and the program; the account added before is
// still listed.
TEST_F(TerminationSignal, WhileTheNameBrowserTrickles) {
  // An account of its own first, on a port that refuses.
  const std::string account = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/Kept/Store";
  std::string out;
  testsupport::runCommand("PORTIVO_HOME='" + home.path().string() + "' " PORTIVO_APP_BINARY " --store " + account +
                              " 2>&1",
                          &out);
  ASSERT_TRUE(listsAccount(account)) << out;

  SilentPeer browser(true);
  auto file = home.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\n"
                                            "Address=desktop.test.example\r\nTransportDriver=TCP/IP\r\n"
                                            "WinStationDriver=RXP 3.0\r\nBrowserProtocol=HTTPonTCP\r\n"
                                            "HttpBrowserAddress=127.0.0.1:" + std::to_string(browser.port()) +
                                            "\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
                                            "DesiredVRES=600\r\n");
  endsOnSignal({file.string()}, "status: configuration read", {}, [&] { browser.waitForClient(); });
  EXPECT_LT(seconds, 10.0);
  EXPECT_NE(app.output().find("status: engine shut down"), std::string::npos) << app.output();
  EXPECT_TRUE(listsAccount(account));
}

}  // namespace
