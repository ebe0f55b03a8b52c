#include "support/scripted_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/peer.h"

namespace testsupport {

ScriptedPeer::ScriptedPeer(Script script, int family, uint16_t port) : script_(std::move(script)), family_(family) {
  // A reserved port stays this process's after the peer ends, so a test that
  // keeps the number (a port where nothing listens now) never reaches
  // another test's listener that the kernel gave the same number.
  if (port == 0) port = reservedLoopbackPort();
  if (port == 0) throw std::runtime_error("scripted peer: no loopback port left to reserve");
  listenFd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("scripted peer: socket failed");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    len = sizeof *a;
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listenFd_, 8) != 0)
    throw std::runtime_error(std::string("scripted peer: bind/listen failed: ") + strerror(errno));
  len = sizeof ss;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
  stop_.store(true);
  // Ends a script that still waits on its connection.
  {
    std::lock_guard<std::mutex> g(clientLock_);
    if (clientFd_ >= 0) ::shutdown(clientFd_, SHUT_RDWR);
  }
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string ScriptedPeer::address() const {
  return family_ == AF_INET6 ? "[::1]:" + std::to_string(port_) : "127.0.0.1:" + std::to_string(port_);
}

void ScriptedPeer::run() {
  while (!stop_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_.fetch_add(1);
    {
      std::lock_guard<std::mutex> g(clientLock_);
      clientFd_ = fd;
      if (stop_.load()) ::shutdown(fd, SHUT_RDWR);
    }
    script_(fd);
    std::lock_guard<std::mutex> g(clientLock_);
    clientFd_ = -1;
    ::close(fd);
  }
}

bool ScriptedPeer::readExactly(int fd, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = ::recv(fd, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

bool ScriptedPeer::writeAll(int fd, const void* data, size_t length) {
  auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

void ScriptedPeer::echo(int fd) {
  uint8_t buffer[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !writeAll(fd, buffer, size_t(n))) return;
  }
}

void ScriptedPeer::resetOnClose(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace testsupport
