// Failures that must not pass for success: a proxy that answers CONNECT
// with 200 and then says nothing is no server that answered.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

// An HTTP proxy that takes every CONNECT with 200 and then holds the tunnel
// open without a byte more.
class SilentTunnelProxy {
 public:
  SilentTunnelProxy() {
    fd_ = testsupport::listenOnLoopback(&port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        clients_.push_back(c);
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1) head += ch;
        if (head.rfind("CONNECT ", 0) == 0) ++connects_;
        const char answer[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
      }
    });
  }
  ~SilentTunnelProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : clients_) ::close(c);
  }
  uint16_t port() const { return port_; }
  int connects() const { return connects_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connects_{0};
  std::vector<int> clients_;
  std::thread thread_;
};

TEST(FailureIsFailure, AProxysSilentTunnelFailsTheVerification) {
  testsupport::TempDir home;
  SilentTunnelProxy proxy;
  std::string out;
  int status = testsupport::runCommand("env -u no_proxy -u NO_PROXY https_proxy=http://127.0.0.1:" +
                                           std::to_string(proxy.port()) + " PORTIVO_HOME='" + home.path().string() +
                                           "' " PORTIVO_APP_BINARY " --verify https://localhost:9/Orvane/Store 2>&1",
                                       &out);
  EXPECT_GT(proxy.connects(), 0) << out;
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Server type: 9 FAILED"), std::string::npos) << out;
}

}  // namespace
