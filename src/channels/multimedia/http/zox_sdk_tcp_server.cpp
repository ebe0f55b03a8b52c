/*
 * Opens a listening socket on the loopback address and turns its readiness into accepted,
 * non-blocking connections. start binds and listens, then puts a watch on the calling thread's
 * loop; the watch runs acceptReady, which accepts until no connection waits and passes each socket
 * to handleNewConnectionFromAddress. stop takes the watch off and closes the listener. One mutex
 * guards the listening socket between these threads, and -1 in listenFd_ means not listening.
 */
#include "channels/multimedia/http/zox_sdk_tcp_server.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/log/orv_log.h"

#define TCP_LOG(level, ...) OrvLog("ZoxSdkTcpServer", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {
void setOption(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }
}  // namespace

ZoxSdkTcpServer::ZoxSdkTcpServer() { TCP_LOG(5, "Starting  %p.", static_cast<void*>(this)); }

// In a destructor the call reaches this class's stop, not an override further down; a derived
// class with its own stop work must do it in its own destructor.
ZoxSdkTcpServer::~ZoxSdkTcpServer() { stop(); }

bool ZoxSdkTcpServer::start(std::optional<base::Error>* error) {
  auto fail = [&](long code, int fd) {
    if (fd >= 0) ::close(fd);
    if (error) *error = base::Error(kZOXTCPServerErrorDomain, code);
    return false;
  };
  std::lock_guard<std::mutex> lock(mu_);
  // A second start while listening changes nothing and reports success, so the first thread's loop
  // keeps the watch.
  if (listenFd_ >= 0) return true;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    TCP_LOG(2, "CFSocketCreate() failure");
    return fail(kZOXTCPServerNoSocketsAvailable, -1);
  }
  setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 0);
  setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    TCP_LOG(2, "CFSocketSetAddress() failure %ld.", long(errno));
    return fail(kZOXTCPServerCouldNotBindToIPv4Address, fd);
  }
  // With port 0 the number is known only after bind, so it is read back from the socket.
  if (port_ == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
  }
  loop_ = &platform::MainLoop::current();
  loopHandle_ = platform::MainLoop::currentHandle();
  listenFd_ = fd;
  watch_ = loop_->addWatch(fd, POLLIN, [this](short) { acceptReady(); });
  TCP_LOG(5, "Completed.");
  return true;
}

bool ZoxSdkTcpServer::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (listenFd_ < 0) return true;
  // The loop may be gone with its thread; its watches went with it.
  if (auto loop = loopHandle_.lock()) loop->removeWatch(watch_);
  // A poll of the server's thread may still hold the socket: shut it down
  // so that it stops listening now, not when that poll returns.
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  listenFd_ = -1;
  loop_ = nullptr;
  loopHandle_.reset();
  return true;
}

bool ZoxSdkTcpServer::isListening() const {
  std::lock_guard<std::mutex> lock(mu_);
  return listenFd_ >= 0;
}

std::weak_ptr<platform::MainLoop> ZoxSdkTcpServer::listenerLoop() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loopHandle_;
}

void ZoxSdkTcpServer::acceptReady() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd;
    {
      // Held for the accept alone. The handler below runs unlocked, so it may call stop or
      // isListening without blocking on this non-recursive mutex.
      std::lock_guard<std::mutex> lock(mu_);
      if (listenFd_ < 0) return;
      fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (fd < 0) {
      // An interrupted call or a peer that left early concerns one attempt; others may still wait
      // in the queue.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) TCP_LOG(3, "accept() failure %d.", errno);
      return;
    }
    setOption(fd, SOL_SOCKET, SO_SNDBUF, 65536);
    setOption(fd, SOL_SOCKET, SO_RCVLOWAT, 1);
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    std::vector<uint8_t> address(reinterpret_cast<uint8_t*>(&peer), reinterpret_cast<uint8_t*>(&peer) + len);
    handleNewConnectionFromAddress(address, fd);
  }
}

void ZoxSdkTcpServer::handleNewConnectionFromAddress(const std::vector<uint8_t>& address, int fd) {
  if (delegate_) {
    delegate_->TCPServerDidReceiveConnectionFromAddress(*this, address, fd);
    return;
  }
  ::close(fd);
}
